// PrivacyIni.h - the INI values of the privacy definitions: a key line inside
// a named section, found and removed without touching anything else.
//
// The value name is "[section]key". A key matches a line whose text, from
// the start of the line (blanks allowed before it), is the key, optional
// blanks and "="; both names compare without regard to ASCII case, as the
// profile functions of Windows do. Only the first such line of the first
// section of that name counts. Lines end with LF or CRLF; the last line may
// have no end at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace privacyini {

// Splits "[section]key" (a "]" after the first character, the key after the
// last "]"). False when the name has no such form or the key is empty.
bool SplitValueName(std::wstring_view valueName, std::wstring& section, std::wstring& key);

struct KeyLine {
    std::size_t begin = 0; // first byte of the line
    std::size_t end = 0;   // one past its line end (or the end of the text)
    std::string value;     // the text after "=", blanks and CR trimmed
};

// The key's line in `text` (the file's bytes, ANSI).
bool FindKeyLine(std::string_view text, std::string_view section, std::string_view key, KeyLine& line);

// The scan's question: the key's line exists and its value is not empty.
bool IsValuePresent(const std::filesystem::path& file, std::wstring_view valueName);

// Removes the key's line (with its line end) and writes the file again: a new
// file beside it with the old mode, flushed, then renamed over it, so the file
// is either the old or the new one, and every other byte stays as it was.
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when the line is not there, or the
// system's code of the failing step (a link or non-regular file is refused
// with ERROR_ACCESS_DENIED).
DWORD RemoveValue(const std::filesystem::path& file, std::wstring_view valueName);

} // namespace privacyini
