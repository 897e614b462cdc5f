// msi.h - the two Windows Installer calls that resolve advertised shortcuts:
// which product, feature and component a shortcut stands for, and where that
// component is installed.
//
// An advertised shortcut carries no target path. Its extra data holds an
// installer descriptor: the product code in compressed form (20 characters),
// the feature name, then ">" and the component code in compressed form; a
// descriptor ending in "<" names no component (the product's feature has only
// one). A compressed code spells the GUID's 16 bytes as four little-endian
// 32-bit numbers, each in five base-85 digits, least significant first.
//
// Installed components are found where the installer records them: under
// HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\<SID>
// \Components\<packed component code>, a value named by the packed product
// code whose data is the component's key path (a file path, or "NN:..." for a
// registry key path). SID is S-1-5-18 for machine-wide installs, then the
// prefix user's SID. A packed code is the GUID's hexadecimal digits without
// braces and dashes, the first three groups reversed and each byte of the rest
// with its two digits swapped.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace platform::msi {

enum INSTALLSTATE : int {
    INSTALLSTATE_NOTUSED = -7,
    INSTALLSTATE_BADCONFIG = -6,
    INSTALLSTATE_INCOMPLETE = -5,
    INSTALLSTATE_SOURCEABSENT = -4,
    INSTALLSTATE_MOREDATA = -3,
    INSTALLSTATE_INVALIDARG = -2,
    INSTALLSTATE_UNKNOWN = -1,
    INSTALLSTATE_BROKEN = 0,
    INSTALLSTATE_ADVERTISED = 1,
    INSTALLSTATE_ABSENT = 2,
    INSTALLSTATE_LOCAL = 3,
    INSTALLSTATE_SOURCE = 4,
    INSTALLSTATE_DEFAULT = 5,
};

inline constexpr DWORD MAX_GUID_CHARS = 38;
inline constexpr DWORD MAX_FEATURE_CHARS = 38;

// Compressed codes (20 characters) and packed codes (32 hexadecimal digits).
bool DecodeCompressedGuid(std::wstring_view text, GUID& guid);
std::wstring EncodeCompressedGuid(const GUID& guid);
std::wstring PackedGuid(const GUID& guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the installer
// writes product and component codes; ParseGuid accepts either case.
std::wstring GuidText(const GUID& guid);
bool ParseGuid(std::wstring_view text, GUID& guid);

struct Descriptor {
    GUID product{};
    std::wstring feature;
    bool hasComponent = false;
    GUID component{};
};
// Splits a descriptor; false when it does not start with a valid compressed
// product code.
bool DecomposeDescriptor(std::wstring_view text, Descriptor& descriptor);
// The descriptor text: product, feature, then ">" and the component, or "<"
// when there is no component.
std::wstring ComposeDescriptor(const Descriptor& descriptor);

// MsiGetShortcutTargetW: the product code (buffer of 39 characters), feature
// (39) and component code (39) of an advertised shortcut; any out buffer may
// be null. ERROR_SUCCESS, or ERROR_FUNCTION_FAILED when the file is no
// shortcut or carries no descriptor. A descriptor without a component code
// gives an empty component text.
UINT MsiGetShortcutTarget(std::wstring_view shortcutPath, wchar_t* productCode, wchar_t* featureId,
                          wchar_t* componentCode);

// MsiGetComponentPathW: the key path of an installed component into `path`
// (size in characters in `*pathChars`, which receives the length; either may
// be null). INSTALLSTATE_LOCAL when the key path is a file or folder that
// exists or a registry key path, INSTALLSTATE_ABSENT when its file is gone,
// INSTALLSTATE_NOTUSED when the component has no key path, INSTALLSTATE_UNKNOWN
// when the product has no record of the component, INSTALLSTATE_INVALIDARG
// for codes that are not GUIDs, INSTALLSTATE_MOREDATA when the buffer is too
// small.
INSTALLSTATE MsiGetComponentPath(std::wstring_view productCode, std::wstring_view componentCode,
                                 wchar_t* path, DWORD* pathChars);

} // namespace platform::msi
