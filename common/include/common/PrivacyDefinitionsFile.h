// PrivacyDefinitionsFile.h - privacy.db, the privacy cleaner's definitions as
// the program ships them: the definitions XML in the ANSI code page, packed
// and hidden in a SafeStore container (LZMA, then AES-128 under the
// definitions key).
//
// The container only hides the text; it proves nothing about where the file
// came from. What the definitions may delete is bounded by the privacy
// module's own location checks, never by this key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The key text of privacy.db. A setting whose default is the key the existing
// files were written with: SetPrivacyDefinitionsKey wins, else the variable
// TAVLO_PRIVACY_DB_KEY when set and not empty, else the default. An empty
// text drops the override. Never written to a log.
std::string PrivacyDefinitionsKey();
void SetPrivacyDefinitionsKey(std::string_view key);

// Encodes definitions text (UTF-8, as the source file is written) into the
// bytes of privacy.db. Every character must exist in the ANSI code page: the
// program reads the file as ANSI text, so anything else would change on the
// way. False with a message naming the line of the first character that does
// not fit, or the coder's failure.
bool EncodePrivacyDefinitions(std::string_view utf8Text, std::vector<std::uint8_t>& container,
                              std::string& error);

// Reads privacy.db at a Windows path and decodes it to wide text. 0 on
// success; the SafeStore code otherwise (-8 missing, -7 unreadable, -2 wrong
// key or not a container, -5 damaged data, ...), with the text empty.
std::int32_t DecodePrivacyDefinitions(const std::wstring& path, std::wstring& text);
