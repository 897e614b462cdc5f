/*
 * Converts between wide strings, whose wchar_t values the code treats as whole code points, and
 * UTF-8, UTF-16 (also as little-endian bytes) and Windows-1252. Malformed input becomes U+FFFD
 * instead of failing, except lone UTF-16 surrogates, which are kept. It also rewrites Windows
 * printf conversions for vswprintf, and it folds case: ASCII by hand and other characters through
 * a lazily made UTF-8 locale. The case-insensitive compare, search and hash all fold through
 * ToUpperChar, so they agree with one another.
 */
#include "platform/text.h"
#include "platform/counttext.h"
#include "platform/wintypes.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>

namespace platform::text {

namespace {
constexpr wchar_t kReplacement = 0xFFFD;

bool IsSurrogate(std::uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string& out, std::uint32_t c)
{
    // UTF-8 cannot carry surrogates, so they become U+FFFD (EF BF BD). Example: U+20AC gives
    // 0xE0|2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
    if (c > 0x10FFFF || IsSurrogate(c))
        c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, std::uint32_t c)
{
    // Unlike AppendUtf8, surrogates pass through unchanged, so a lone surrogate kept by FromUtf16
    // survives the round trip. Example: U+1F600 minus 0x10000 is 0xF600, which gives D800+0x3D =
    // D83D and DC00+0x200 = DE00.
    if (c > 0x10FFFF)
        c = kReplacement;
    if (c >= 0x10000) {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        out += char16_t(c);
    }
}

locale_t Utf8Locale()
{
    // Made once and never freed. It can be null when neither locale exists, and then the case
    // functions leave non-ASCII characters unchanged.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
        return l;
    }();
    return loc;
}

// Windows-1252 bytes 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// iconv does the conversion where it is available; the table above is the
// fallback so a missing iconv module never loses text.
std::string ConvertWithIconv(const char* to, const char* from, const char* in, std::size_t inLen, bool& ok)
{
    ok = false;
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        return {};
    std::string out;
    // A first guess of four output bytes per input byte. E2BIG below doubles the buffer and
    // resumes at the same output offset.
    out.resize(inLen * 4 + 16);
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = inLen;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r == std::size_t(-1)) {
            if (errno == E2BIG) {
                std::size_t used = std::size_t(outPtr - out.data());
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            // Any other error, such as invalid or incomplete input, fails the whole conversion
            // with ok false, so the caller uses its fallback.
            iconv_close(cd);
            return {};
        }
    }
    out.resize(std::size_t(outPtr - out.data()));
    iconv_close(cd);
    ok = true;
    return out;
}
} // namespace

std::string ToUtf8(std::wstring_view s)
{
    std::string out;
    out.reserve(s.size());
    for (wchar_t c : s)
        AppendUtf8(out, std::uint32_t(c));
    return out;
}

std::wstring FromUtf8(std::string_view s)
{
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::uint32_t c;
        int extra;
        if (b < 0x80) {
            out += wchar_t(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // A sequence cut short by the end of input yields one U+FFFD and ends decoding. For
        // example, E2 82 has extra 2 and i+2 >= 2.
        if (i + std::size_t(extra) >= s.size()) {
            out += kReplacement;
            break;
        }
        bool bad = false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + std::size_t(k)]);
            // A bad continuation byte replaces only the lead byte. Decoding resumes at the next
            // byte, which may start a valid sequence.
            if ((cb & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        if (bad) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Rejects overlong forms, such as C0 80 decoding to 0 (below 0x80), as well as values
        // above U+10FFFF from leads F5 to F7, and encoded surrogates.
        static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[extra] || c > 0x10FFFF || IsSurrogate(c))
            c = kReplacement;
        out += wchar_t(c);
        i += std::size_t(extra) + 1;
    }
    return out;
}

std::u16string ToUtf16(std::wstring_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (wchar_t c : s)
        AppendUtf16(out, std::uint32_t(c));
    return out;
}

std::wstring FromUtf16(std::u16string_view s)
{
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        // Joins a high and a low surrogate. Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200
        // = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            // A lone surrogate is kept as is: Windows names may hold them and
            // they must survive a round trip through the registry.
        }
        out += wchar_t(c);
    }
    return out;
}

std::vector<std::uint8_t> ToUtf16LE(std::wstring_view s, bool terminator)
{
    std::u16string u = ToUtf16(s);
    std::vector<std::uint8_t> out;
    // The extra unit is room for the optional terminator.
    out.reserve((u.size() + 1) * 2);
    for (char16_t c : u) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    if (terminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::wstring FromUtf16LE(const void* data, std::size_t size, bool stopAtNul)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::u16string u;
    u.reserve(size / 2);
    // An odd trailing byte is ignored. With stopAtNul, everything from the first zero unit on is
    // dropped.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char16_t c = char16_t(p[i] | (p[i + 1] << 8));
        if (stopAtNul && c == 0)
            break;
        u += c;
    }
    return FromUtf16(u);
}

std::string PercentEncode(std::wstring_view value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Encodes the UTF-8 bytes and keeps only the unreserved characters. Example: a space gives
    // %20, and é gives %C3%A9.
    for (const unsigned char c : ToUtf8(value)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ToAnsi(std::wstring_view s)
{
    std::string out;
    out.reserve(s.size());
    for (wchar_t wc : s) {
        std::uint32_t c = std::uint32_t(wc);
        // ASCII and U+00A0 to U+00FF map to the same byte. Everything else is looked up among the
        // 0x80 to 0x9F entries and otherwise becomes '?', including the C1 controls U+0080 to
        // U+009F. Example: U+20AC gives 0x80.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += char(c);
            continue;
        }
        char mapped = '?';
        for (int i = 0; i < 32; ++i) {
            // The U+FFFD test keeps a U+FFFD input from being mapped to one of the byte slots the
            // table marks with U+FFFD.
            if (kCp1252High[i] != 0xFFFD && kCp1252High[i] == c) {
                mapped = char(0x80 + i);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

std::wstring FromAnsi(std::string_view s)
{
    bool ok = false;
    // iconv is tried first. If it is missing or rejects the input, the table is used, and there a
    // byte whose entry is U+FFFD becomes the code point of the same value.
    std::string utf8 = ConvertWithIconv("UTF-8", "WINDOWS-1252", s.data(), s.size(), ok);
    if (ok)
        return FromUtf8(utf8);
    std::wstring out;
    out.reserve(s.size());
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0)
            out += wchar_t(kCp1252High[b - 0x80] == 0xFFFD ? b : kCp1252High[b - 0x80]);
        else
            out += wchar_t(b);
    }
    return out;
}

std::wstring FormatV(const wchar_t* fmt, std::va_list args)
{
    // Rewrite the Windows conversions into their C library spelling, then let
    // vswprintf do the work.
    std::wstring cfmt;
    for (const wchar_t* p = fmt; *p; ++p) {
        cfmt += *p;
        if (*p != L'%')
            continue;
        ++p;
        // "%%" is copied whole, so its second '%' is not read as a conversion.
        if (*p == L'%') {
            cfmt += L'%';
            continue;
        }
        while (*p && std::wcschr(L"-+ #0", *p))
            cfmt += *p++;
        while (*p && ((*p >= L'0' && *p <= L'9') || *p == L'*' || *p == L'.'))
            cfmt += *p++;
        bool sized = false;
        // I64 becomes ll and I32 is dropped. Either one counts as a size, so %I64d becomes %lld.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            cfmt += L"ll";
            p += 3;
            sized = true;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
            sized = true;
        }
        while (*p && std::wcschr(L"hlLqjzt", *p)) {
            cfmt += *p++;
            sized = true;
        }
        // A format that ends partway through a conversion stops the rewrite. The partial
        // conversion is left as copied.
        if (!*p)
            break;
        wchar_t conv = *p;
        // Without a size, Windows %s and %c take wide arguments, so they become %ls and %lc, while
        // %S and %C take narrow ones and become %s and %c. With a size, S and C become s and c and
        // the size is kept, so %hS becomes %hs.
        if (!sized && (conv == L's' || conv == L'c')) {
            cfmt += L'l';
            cfmt += conv;
        } else if (!sized && conv == L'S') {
            cfmt += L's';
        } else if (!sized && conv == L'C') {
            cfmt += L'c';
        } else if (sized && (conv == L'S' || conv == L'C')) {
            cfmt += wchar_t(conv == L'S' ? L's' : L'c');
        } else {
            cfmt += conv;
        }
    }
    // vswprintf returns a negative value when the buffer is too small and gives no needed length,
    // so the buffer doubles from 256. Once it passes 2^26 characters, the result is empty, which
    // also covers formats that fail for other reasons.
    std::wstring out(256, L'\0');
    for (;;) {
        std::va_list copy;
        // Each attempt consumes the list, so every try works on a fresh copy.
        va_copy(copy, args);
        int n = std::vswprintf(out.data(), out.size(), cfmt.c_str(), copy);
        va_end(copy);
        if (n >= 0 && std::size_t(n) < out.size()) {
            out.resize(std::size_t(n));
            return out;
        }
        if (out.size() > (1u << 26))
            return {};
        out.resize(out.size() * 2);
    }
}

std::wstring CountText(unsigned long long count, std::wstring_view one, std::wstring_view many)
{
    // Example: 1 with "file" and "files" gives "1 file", while 0 or 2 gives "0 files" or "2
    // files".
    return std::to_wstring(count) + L" " + std::wstring(count == 1 ? one : many);
}

std::wstring Format(const wchar_t* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::wstring s = FormatV(fmt, args);
    va_end(args);
    return s;
}

std::string FormatA(const char* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::va_list copy;
    va_copy(copy, args);
    // A first pass with a null buffer measures the length. A result of zero or less, whether empty
    // or an error, leaves out empty.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(std::size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(std::size_t(n));
    }
    va_end(args);
    return out;
}

wchar_t ToUpperChar(wchar_t c)
{
    // ASCII is folded by hand, so it gives the same result whatever locale is present.
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    locale_t l = Utf8Locale();
    return l ? wchar_t(towupper_l(wint_t(c), l)) : c;
}

wchar_t ToLowerChar(wchar_t c)
{
    if (c < 0x80)
        return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
    locale_t l = Utf8Locale();
    return l ? wchar_t(towlower_l(wint_t(c), l)) : c;
}

// ASCII letters are folded here; only other characters ask the locale.
std::wstring ToUpper(std::wstring_view s)
{
    std::wstring out(s);
    for (auto& c : out)
        c = c < 0x80 ? ((c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c) : ToUpperChar(c);
    return out;
}

std::wstring ToLower(std::wstring_view s)
{
    std::wstring out(s);
    for (auto& c : out)
        c = c < 0x80 ? ((c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c) : ToLowerChar(c);
    return out;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b)
{
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Equal characters skip the fold. Order comes from the upper-cased values, and when one
        // string is a prefix of the other, the shorter one sorts first.
        wchar_t x = ToUpperChar(a[i]), y = ToUpperChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b)
{
    // The size test comes first, so strings of different lengths are never walked.
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix)
{
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::size_t FindNoCase(std::wstring_view hay, std::wstring_view needle, std::size_t from)
{
    // An empty needle matches at from, as long as from is within the string.
    if (needle.empty())
        return from <= hay.size() ? from : std::wstring_view::npos;
    // Only where the first character matches is the rest compared.
    const wchar_t first = ToUpperChar(needle[0]);
    // Returns the first match at or after from. The whole needle is compared only where the first
    // character matches.
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if ((hay[i] == needle[0] || ToUpperChar(hay[i]) == first) &&
            EqualsNoCase(hay.substr(i, needle.size()), needle))
            return i;
    return std::wstring_view::npos;
}

std::size_t NoCaseHash::operator()(std::wstring_view s) const
{
    // FNV-1a over the folded characters.
    std::uint64_t h = 1469598103934665603ull;
    for (wchar_t c : s) {
        h ^= std::uint64_t(std::uint32_t(ToUpperChar(c)));
        h *= 1099511628211ull;
    }
    return std::size_t(h);
}

std::wstring Trim(std::wstring_view s)
{
    // Only space, tab, CR and LF are trimmed.
    auto ws = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && ws(s[b]))
        ++b;
    while (e > b && ws(s[e - 1]))
        --e;
    return std::wstring(s.substr(b, e - b));
}

std::uint32_t CopyOut(std::wstring_view text, wchar_t* buffer, std::uint32_t size)
{
    // On success it returns the length without the terminator. When the buffer is null or too
    // small, it returns the size needed with the terminator and leaves the buffer untouched.
    // Example for "abc": size 4 writes and returns 3, while size 3 returns 4.
    if (buffer != nullptr && size > text.size()) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        return std::uint32_t(text.size());
    }
    return std::uint32_t(text.size() + 1);
}

std::wstring GuidText(const GUID& g, bool upperCase)
{
    // Gives the 38-character braced form. Data4's first two bytes come before the last dash and
    // the other six after it. The %X and %x conversions pass through FormatV unchanged.
    const wchar_t* fmt = upperCase ? L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                                   : L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
    return Format(fmt, unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), unsigned(g.Data4[0]),
                  unsigned(g.Data4[1]), unsigned(g.Data4[2]), unsigned(g.Data4[3]), unsigned(g.Data4[4]),
                  unsigned(g.Data4[5]), unsigned(g.Data4[6]), unsigned(g.Data4[7]));
}

} // namespace platform::text
