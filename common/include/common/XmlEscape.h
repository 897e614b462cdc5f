// XmlEscape.h - the XML text escaping shared by every writer of XML-style
// text: the registry technical-support log, the support-log package, the
// file-information cache and the privacy, malware and ignore-list writers.
//
// Both routines produce text that is safe inside an attribute value in double
// or single quotes and inside element content: nothing they write can open or
// close a tag, end an attribute or start an entity of its own.
//
// Characters that no XML 1.0 document may hold, raw or as a reference, are
// replaced so that every reader takes the file: a control character other
// than tab, line feed and carriage return becomes its Unicode control
// picture (U+2400 + code: U+0001 is written as U+2401 "SOH", U+001B as
// U+241B "ESC"), which a reader shows and a person recognises; a lone
// surrogate, U+FFFE, U+FFFF or a value past U+10FFFF becomes U+FFFD. Tab,
// line feed and carriage return are written as references, so a reader
// keeps them.
#pragma once

#include <string>
#include <string_view>

// Replaces "&" by "&amp;", "'" by "&apos;", "\"" by "&quot;", "<" by "&lt;"
// and ">" by "&gt;" (the ampersand first, so the entities written are not
// escaped again). Tab, line feed and carriage return become "&#x%04X;"
// references (in an attribute a reader would otherwise fold them into
// blanks); other control characters become their pictures, as above. Every
// other character is kept as it is.
std::wstring EscapeXmlEntities(std::wstring_view text);

// Appends `source` to `destination` character by character:
// - a character reference already written ("&#x", hexadecimal digits, ";")
//   to a character a document may hold is copied unchanged, so text escaped
//   once is not escaped again; a reference to any other character is data
//   and its "&" is escaped;
// - "&", "<", ">", the double quote and the apostrophe become "&amp;",
//   "&lt;", "&gt;", "&quot;" and "&apos;";
// - every other character below 32 or from 128 upward becomes "&#x%04X;"
//   (at least four upper-case hexadecimal digits), after the replacement
//   above ("&#x2401;" for U+0001);
// - all other characters are copied.
// An ampersand that does not start a complete hexadecimal reference is
// escaped like any other, so "&#x<" cannot smuggle a tag through.
void EscapeXmlText(std::wstring_view source, std::wstring& destination);

// The inverse of the five named entities above, in one pass from left to
// right: "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;" become their
// characters, and what a replacement writes is never read again, so
// "&amp;lt;" gives "&lt;" back, not "<". Any other "&" is kept as it is.
std::wstring UnescapeXmlEntities(std::wstring_view text);
