// msi.cpp - installer descriptors and component look-ups.
#include "platform/msi.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shelllink.h"
#include "platform/text.h"

namespace platform::msi {

namespace {

// The 85 digits of compressed codes, in value order.
constexpr wchar_t kDigits[] =
    L"!$%&'()*+,-.0123456789=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{}~";
// A compressed GUID is 20 characters: four groups of five base-85 digits, each group holding 32
// bits, least significant digit first.
constexpr std::size_t kCompressedChars = 20;

int DigitValue(wchar_t c)
{
    // Linear search; a character outside the alphabet yields -1, which the decoder treats as
    // failure.
    for (int i = 0; i < 85; ++i)
        if (kDigits[i] == c)
            return i;
    return -1;
}

// Lays the GUID out as 16 bytes: Data1, Data2 and Data3 least significant byte first, then Data4
// as stored; GuidFromBytes is the exact inverse.
void GuidBytes(const GUID& g, std::uint8_t out[16])
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t(g.Data1 >> (8 * i));
    out[4] = std::uint8_t(g.Data2);
    out[5] = std::uint8_t(g.Data2 >> 8);
    out[6] = std::uint8_t(g.Data3);
    out[7] = std::uint8_t(g.Data3 >> 8);
    std::copy_n(g.Data4, 8, out + 8);
}

GUID GuidFromBytes(const std::uint8_t b[16])
{
    GUID g{};
    g.Data1 = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
              (std::uint32_t(b[3]) << 24);
    g.Data2 = std::uint16_t(b[4] | (b[5] << 8));
    g.Data3 = std::uint16_t(b[6] | (b[7] << 8));
    std::copy_n(b + 8, 8, g.Data4);
    return g;
}

void CopyOut(wchar_t* buffer, std::size_t chars, std::wstring_view text)
{
    if (!buffer)
        return;
    // Copies at most chars-1 characters and always terminates, truncating silently; chars must be
    // at least 1.
    const std::size_t n = std::min(text.size(), chars - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
}

const wchar_t kComponentsRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\";

// The key path recorded for the component of the product, looked for in the
// machine-wide records first, then in the user's.
bool FindKeyPath(const std::wstring& packedProduct, const std::wstring& packedComponent,
                 std::wstring& keyPath)
{
    // The machine's record (S-1-5-18) is tried before the current user's, and the first key
    // holding the value wins.
    for (const std::wstring& sid : {std::wstring(L"S-1-5-18"), reg::CurrentUserSid()}) {
        reg::HKEY key = nullptr;
        const std::wstring path = kComponentsRoot + sid + L"\\Components\\" + packedComponent;
        // The installer's records live in the 64-bit view on 64-bit Windows.
        if (reg::OpenKey(reg::HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            continue;
        std::wstring value;
        // The value is named by the packed product code and holds the key path.
        const LONG rc = reg::QueryString(key, packedProduct, &value);
        reg::CloseKey(key);
        if (rc == ERROR_SUCCESS) {
            keyPath = value;
            return true;
        }
    }
    return false;
}

// "NN:..." with two digits: a registry key path (00 HKCR, 01 HKCU, 02 HKLM,
// 03 HKU; 20 to 23 the same in the 64-bit view).
bool IsRegistryKeyPath(std::wstring_view keyPath)
{
    // Only the shape of two digits and a colon is checked, not which root the digits name.
    return keyPath.size() >= 3 && keyPath[0] >= L'0' && keyPath[0] <= L'9' && keyPath[1] >= L'0' &&
           keyPath[1] <= L'9' && keyPath[2] == L':';
}

} // namespace

bool DecodeCompressedGuid(std::wstring_view text, GUID& guid)
{
    // Characters after the first 20 are ignored here, which lets DecomposeDescriptor pass the
    // whole descriptor.
    if (text.size() < kCompressedChars)
        return false;
    std::uint8_t bytes[16];
    for (int part = 0; part < 4; ++part) {
        std::uint64_t value = 0;
        std::uint64_t scale = 1;
        for (int i = 0; i < 5; ++i) {
            const int d = DigitValue(text[part * 5 + i]);
            if (d < 0)
                return false;
            // For example, "$!!!!" decodes to 1, since '$' is digit 1 and '!' is digit 0.
            value += std::uint64_t(d) * scale;
            scale *= 85;
        }
        // Five digits can reach 85^5-1 = 4437053124, which is above 2^32-1 = 4294967295, so larger
        // values are refused.
        if (value > 0xFFFFFFFFu)
            return false;
        for (int i = 0; i < 4; ++i)
            bytes[part * 4 + i] = std::uint8_t(value >> (8 * i));
    }
    guid = GuidFromBytes(bytes);
    return true;
}

std::wstring EncodeCompressedGuid(const GUID& guid)
{
    std::uint8_t bytes[16];
    GuidBytes(guid, bytes);
    std::wstring text;
    for (int part = 0; part < 4; ++part) {
        std::uint32_t value = std::uint32_t(bytes[part * 4]) | (std::uint32_t(bytes[part * 4 + 1]) << 8) |
                              (std::uint32_t(bytes[part * 4 + 2]) << 16) |
                              (std::uint32_t(bytes[part * 4 + 3]) << 24);
        for (int i = 0; i < 5; ++i) {
            // Always exactly five digits per group, so the result is always 20 characters and
            // DecodeCompressedGuid reverses it.
            text += kDigits[value % 85];
            value /= 85;
        }
    }
    return text;
}

std::wstring GuidText(const GUID& g)
{
    return text::GuidText(g, true);
}

bool ParseGuid(std::wstring_view text, GUID& guid)
{
    // Accepts only the braced form: 38 = 2 braces + 32 hex digits + 4 hyphens. Hex digits may be
    // in either case.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}')
        return false;
    std::uint8_t hex[16];
    std::size_t n = 0;
    for (std::size_t i = 1; i < 37; ++i) {
        const wchar_t c = text[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-')
                return false;
            continue;
        }
        int v;
        if (c >= L'0' && c <= L'9')
            v = c - L'0';
        else if (c >= L'a' && c <= L'f')
            v = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            v = c - L'A' + 10;
        else
            return false;
        // Each pair of hex digits fills one byte, high nibble first; n ends at 32.
        if (n % 2 == 0)
            hex[n / 2] = std::uint8_t(v << 4);
        else
            hex[n / 2] |= std::uint8_t(v);
        ++n;
    }
    // Data1 to Data3 are read most significant first, as written in the text, unlike
    // GuidFromBytes.
    guid.Data1 =
        (std::uint32_t(hex[0]) << 24) | (std::uint32_t(hex[1]) << 16) | (std::uint32_t(hex[2]) << 8) | hex[3];
    guid.Data2 = std::uint16_t((hex[4] << 8) | hex[5]);
    guid.Data3 = std::uint16_t((hex[6] << 8) | hex[7]);
    std::copy_n(hex + 8, 8, guid.Data4);
    return true;
}

std::wstring PackedGuid(const GUID& guid)
{
    // The text form with its first three groups reversed and the digits of
    // every later byte swapped.
    const std::wstring t = GuidText(guid); // {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}
    std::wstring packed;
    // Offsets 1, 10, 15, 20 and 25 skip the brace and the hyphens of the form shown. For example,
    // "12345678" becomes "87654321" and a later byte "AB" becomes "BA", giving 32 characters.
    for (const auto& [start, count] : {std::pair{1, 8}, std::pair{10, 4}, std::pair{15, 4}}) {
        std::wstring group = t.substr(start, count);
        std::reverse(group.begin(), group.end());
        packed += group;
    }
    const std::wstring rest = t.substr(20, 4) + t.substr(25, 12);
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        packed += rest[i + 1];
        packed += rest[i];
    }
    return packed;
}

bool DecomposeDescriptor(std::wstring_view text, Descriptor& d)
{
    // Reset first, so a failed decode leaves a default descriptor.
    d = Descriptor{};
    if (!DecodeCompressedGuid(text, d.product))
        return false;
    std::wstring_view rest = text.substr(kCompressedChars);
    const std::size_t gt = rest.find(L'>');
    if (gt != std::wstring_view::npos) {
        d.feature = std::wstring(rest.substr(0, gt));
        // The call still succeeds when the text after '>' is not a valid compressed code;
        // hasComponent is then false.
        d.hasComponent = DecodeCompressedGuid(rest.substr(gt + 1), d.component);
        return true;
    }
    const std::size_t lt = rest.find(L'<');
    // Without '>', the feature runs up to '<', or to the end when there is none.
    d.feature = std::wstring(rest.substr(0, lt));
    return true;
}

std::wstring ComposeDescriptor(const Descriptor& d)
{
    std::wstring text = EncodeCompressedGuid(d.product) + d.feature;
    if (d.hasComponent)
        text += L">" + EncodeCompressedGuid(d.component);
    else
        text += L"<";
    return text;
}

UINT MsiGetShortcutTarget(std::wstring_view shortcutPath, wchar_t* productCode, wchar_t* featureId,
                          wchar_t* componentCode)
{
    shell::ShellLinkData link;
    if (shell::ReadShellLinkFile(shortcutPath, link) != ERROR_SUCCESS)
        return ERROR_FUNCTION_FAILED;
    // Needs both the flag and a non-empty identifier.
    if (!(link.linkFlags & shell::SLDF_HAS_DARWINID) || link.darwinId.empty())
        return ERROR_FUNCTION_FAILED;
    Descriptor d;
    if (!DecomposeDescriptor(link.darwinId, d))
        return ERROR_FUNCTION_FAILED;
    // Each buffer is assumed to hold its maximum plus a terminator; a null buffer is skipped.
    CopyOut(productCode, MAX_GUID_CHARS + 1, GuidText(d.product));
    CopyOut(featureId, MAX_FEATURE_CHARS + 1, d.feature);
    CopyOut(componentCode, MAX_GUID_CHARS + 1, d.hasComponent ? GuidText(d.component) : std::wstring());
    return ERROR_SUCCESS;
}

INSTALLSTATE MsiGetComponentPath(std::wstring_view productCode, std::wstring_view componentCode,
                                 wchar_t* path, DWORD* pathChars)
{
    GUID product{}, component{};
    if (!ParseGuid(productCode, product) || !ParseGuid(componentCode, component))
        return INSTALLSTATE_INVALIDARG;
    // A size without a buffer is allowed and only reports the length; a buffer without a size is
    // not.
    if (path && !pathChars)
        return INSTALLSTATE_INVALIDARG;
    std::wstring keyPath;
    if (!FindKeyPath(PackedGuid(product), PackedGuid(component), keyPath))
        return INSTALLSTATE_UNKNOWN;

    INSTALLSTATE state;
    // An empty key path is NOTUSED. A registry key path counts as LOCAL without the key being
    // opened. A file path is LOCAL only if the file exists.
    if (keyPath.empty())
        state = INSTALLSTATE_NOTUSED;
    else if (IsRegistryKeyPath(keyPath))
        state = INSTALLSTATE_LOCAL;
    else
        state = fs::PathFileExists(keyPath) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;

    if (pathChars) {
        const DWORD size = *pathChars;
        *pathChars = DWORD(keyPath.size());
        if (path) {
            // For example, a 10-character key path in a 10-character buffer is cut to 9 characters
            // and reported as MOREDATA with a length of 10. A buffer of 11 receives all of it.
            if (size <= keyPath.size()) {
                // A zero-size buffer receives nothing.
                if (size > 0)
                    CopyOut(path, size, keyPath);
                return INSTALLSTATE_MOREDATA;
            }
            CopyOut(path, size, keyPath);
        }
    }
    return state;
}

} // namespace platform::msi
