// text.h - text in memory is std::wstring (UTF-32 here). Every place where
// text leaves memory picks an explicit encoding from this module: UTF-16LE for
// "wide" bytes, the ANSI code page (Windows-1252) for 8-bit files, UTF-8 for
// libraries. wchar_t bytes are never written or hashed directly.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GUID;

namespace platform::text {

// UTF-8 <-> wide. Invalid input bytes become U+FFFD; never throws.
std::string ToUtf8(std::wstring_view s);
std::wstring FromUtf8(std::string_view s);

// A value for an address query or an application/x-www-form-urlencoded
// form: letters, digits and "-._~" as they are, every other byte of the
// UTF-8 text as %XX (upper-case hex), so no value can add or end a field.
std::string PercentEncode(std::wstring_view value);

// UTF-16 (native char16_t) <-> wide; surrogate pairs joined and split.
std::u16string ToUtf16(std::wstring_view s);
std::wstring FromUtf16(std::u16string_view s);

// UTF-16LE bytes. With `terminator` a final 16-bit zero is appended.
std::vector<std::uint8_t> ToUtf16LE(std::wstring_view s, bool terminator = false);
// Decodes `size` bytes of UTF-16LE (an odd final byte is ignored). With
// `stopAtNul` decoding ends at the first zero unit, as a C string reader would.
std::wstring FromUtf16LE(const void* data, std::size_t size, bool stopAtNul = false);

// The ANSI code page (Windows-1252, via iconv). Characters the code page cannot
// hold become '?', as WideCharToMultiByte does by default.
std::string ToAnsi(std::wstring_view s);
std::wstring FromAnsi(std::string_view s);

// printf-style formatting with the Windows wide-format meaning of the
// conversions: %s and %c take wide text, %S and %C narrow text, %I64d/%I64u/
// %I64x take 64-bit values; everything else as in C ("%d", "%08X", "{%s}").
std::wstring Format(const wchar_t* fmt, ...);
std::wstring FormatV(const wchar_t* fmt, std::va_list args);

// The system's copy-out convention for a text: into `buffer` with its end
// mark when `size` characters hold both, returning the length; otherwise
// nothing is written and the size needed, end mark included, comes back.
std::uint32_t CopyOut(std::wstring_view text, wchar_t* buffer, std::uint32_t size);

// A GUID in braces, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}", in upper- or
// lower-case hexadecimal.
std::wstring GuidText(const GUID& guid, bool upperCase);
// Narrow printf (plain C semantics).
std::string FormatA(const char* fmt, ...);

// Windows-style case folding: simple one-to-one upper-casing over all of
// Unicode, as CompareStringOrdinal with ignore-case does.
wchar_t ToUpperChar(wchar_t c);
wchar_t ToLowerChar(wchar_t c);
std::wstring ToUpper(std::wstring_view s);
std::wstring ToLower(std::wstring_view s);
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix);
bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix);
// Position of `needle` in `hay` ignoring case, or npos.
std::size_t FindNoCase(std::wstring_view hay, std::wstring_view needle, std::size_t from = 0);

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return CompareNoCase(a, b) < 0; }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return EqualsNoCase(a, b); }
};
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view s) const;
};

// Trims white space (space, tab, CR, LF) at both ends.
std::wstring Trim(std::wstring_view s);

} // namespace platform::text
