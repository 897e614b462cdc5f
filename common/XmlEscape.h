// XmlEscape.h - the XML text escaping shared by every writer of XML-style
// text: the registry technical-support log, the support-log package, the
// file-information cache and the privacy, malware and ignore-list writers.
//
// Both routines produce text that is safe inside an attribute value in double
// or single quotes and inside element content: nothing they write can open or
// close a tag, end an attribute or start an entity of its own.
#pragma once

#include <string>
#include <string_view>

// Replaces "&" by "&amp;", "'" by "&apos;", "\"" by "&quot;", "<" by "&lt;"
// and ">" by "&gt;" (the ampersand first, so the entities written are not
// escaped again). Control characters (below 32) become "&#x%04X;" references:
// a raw one would make the document ill-formed, and tabs and line ends in an
// attribute would otherwise be folded into blanks by the reader. Every other
// character is kept as it is.
std::wstring EscapeXmlEntities(std::wstring_view text);

// Appends `source` to `destination` character by character:
// - a character reference already written ("&#x", hexadecimal digits, ";")
//   is copied unchanged, so text escaped once is not escaped again;
// - "&", "<", ">", the double quote and the apostrophe become "&amp;",
//   "&lt;", "&gt;", "&quot;" and "&apos;";
// - every other character below 32 or from 128 upward becomes "&#x%04X;"
//   (at least four upper-case hexadecimal digits);
// - all other characters are copied.
// An ampersand that does not start a complete hexadecimal reference is
// escaped like any other, so "&#x<" cannot smuggle a tag through.
void EscapeXmlText(std::wstring_view source, std::wstring& destination);
