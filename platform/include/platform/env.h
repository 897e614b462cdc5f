// env.h - the Windows environment of the machine prefix: environment
// variables and their expansion, the system folders, the shell's special
// folders (CSIDL), the Windows version, and facts about the user and the
// computer.
//
// Everything comes from the prefix registry, as Windows builds it for a new
// process: HKLM\System\CurrentControlSet\Control\Session Manager\Environment,
// then HKCU\Environment, then HKCU\Volatile Environment, over the variables
// Windows sets itself (SystemRoot, ProgramFiles, USERPROFILE, ...). The
// process is 32-bit on 64-bit Windows: %ProgramFiles% is the x86 folder and
// %ProgramW6432% the 64-bit one, PROCESSOR_ARCHITECTURE is "x86". The host's
// own environment (HOME, PATH, ...) never shows through.
//
// Failures set the thread's last error (platform/lasterror.h); the shell
// calls answer HRESULTs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform::env {

// ------------------------------------------------------------- variables

// The process environment as Windows would hand it to this program, names in
// the case the registry spells them, sorted case-insensitively.
std::vector<std::pair<std::wstring, std::wstring>> Variables();

// GetEnvironmentVariableW: case-insensitive name. Returns the length without
// the terminator, or the size needed including it when the buffer is too
// small; 0 with ERROR_ENVVAR_NOT_FOUND when unset.
DWORD GetEnvironmentVariable(std::wstring_view name, wchar_t* buffer, DWORD size);
bool GetVariable(std::wstring_view name, std::wstring& value);

// ExpandEnvironmentStringsW: every %NAME% of a defined variable is replaced;
// an undefined one, a lone % and "%%" stay as written. Returns the size of
// the expanded text in characters INCLUDING the terminator; when that exceeds
// size, the buffer is left untouched (or partly filled) and the caller must
// retry. 0 on failure.
DWORD ExpandEnvironmentStrings(std::wstring_view source, wchar_t* destination, DWORD size);
std::wstring Expand(std::wstring_view source);

// --------------------------------------------------------- system folders

// GetWindowsDirectoryW / GetSystemDirectoryW / GetSystemWow64DirectoryW:
// "C:\windows", "C:\windows\system32", "C:\windows\SysWOW64" from the prefix.
// Return the length without terminator, or the size needed including it.
UINT GetWindowsDirectory(wchar_t* buffer, UINT size);
UINT GetSystemDirectory(wchar_t* buffer, UINT size);
UINT GetSystemWow64Directory(wchar_t* buffer, UINT size);
std::wstring WindowsDirectory();
std::wstring SystemDirectory();
std::wstring SystemWow64Directory();

// The process runs as 32-bit on 64-bit Windows.
bool IsWow64();

// ------------------------------------------------------- special folders

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_SENDTO = 0x0009;
inline constexpr int CSIDL_STARTMENU = 0x000b;
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_DRIVES = 0x0011; // virtual: no path
inline constexpr int CSIDL_NETHOOD = 0x0013;
inline constexpr int CSIDL_FONTS = 0x0014;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_PRINTHOOD = 0x001b;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_FAVORITES = 0x001f;
inline constexpr int CSIDL_INTERNET_CACHE = 0x0020;
inline constexpr int CSIDL_COOKIES = 0x0021;
inline constexpr int CSIDL_HISTORY = 0x0022;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_SYSTEMX86 = 0x0029;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002c;
inline constexpr int CSIDL_COMMON_TEMPLATES = 0x002d;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
inline constexpr int CSIDL_COMMON_ADMINTOOLS = 0x002f;
inline constexpr int CSIDL_ADMINTOOLS = 0x0030;
inline constexpr int CSIDL_COMMON_MUSIC = 0x0035;
inline constexpr int CSIDL_COMMON_PICTURES = 0x0036;
inline constexpr int CSIDL_COMMON_VIDEO = 0x0037;
inline constexpr int CSIDL_RESOURCES = 0x0038;
inline constexpr int CSIDL_CDBURN_AREA = 0x003b;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xff00;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0; // the folder as the user has it now
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1; // the folder's default location

// SHGetFolderPathW (no window, no token): the folder for csidl (with the
// CSIDL_FLAG_* bits). Current paths come from the prefix registry's "User
// Shell Folders" (expanded), then "Shell Folders", then the default location.
// path receives at most MAX_PATH characters. S_OK; E_INVALIDARG for an
// unknown CSIDL, E_FAIL for a virtual one (CSIDL_DRIVES: no folder on disk);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the
// folder does not exist and neither CSIDL_FLAG_CREATE nor
// CSIDL_FLAG_DONT_VERIFY is given (path then empty).
HRESULT SHGetFolderPath(int csidl, DWORD flags, wchar_t* path);
HRESULT FolderPath(int csidl, DWORD flags, std::wstring& path);
// SHGetSpecialFolderPathW: TRUE when the folder exists (or was created).
BOOL SHGetSpecialFolderPath(wchar_t* path, int csidl, BOOL create);

// --------------------------------------------------------------- version

struct OsVersion {
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 2;    // VER_PLATFORM_WIN32_NT
    std::wstring szCSDVersion; // "Service Pack 1" or empty
    WORD wServicePackMajor = 0;
    WORD wServicePackMinor = 0;
    WORD wSuiteMask = 0;
    BYTE wProductType = 1; // 1 workstation, 2 domain controller, 3 server
};

// GetVersionExW of the prefix: HKLM\Software\Microsoft\Windows NT\CurrentVersion
// ("CurrentMajorVersionNumber"/"CurrentMinorVersionNumber" when present, else
// "CurrentVersion"; "CurrentBuildNumber"; "CSDVersion"), the service-pack
// numbers from HKLM\System\CurrentControlSet\Control\Windows "CSDVersion",
// the product type from ...\Control\ProductOptions "ProductType". FALSE with
// ERROR_FILE_NOT_FOUND when the prefix has no version key.
BOOL GetVersionEx(OsVersion* version);

// ------------------------------------------------------ user and machine

// The prefix's user: the profile of the user SID in HKLM ...\ProfileList (its
// last path component), else USERNAME of HKCU\Volatile Environment, else the
// host account name.
std::wstring UserName();
BOOL GetUserName(wchar_t* buffer, DWORD* size); // size in/out incl. terminator
// The SID string of the prefix's user, as user.reg names it
// ("S-1-5-21-0-0-0-1000").
std::wstring UserSid();
// HKLM\System\CurrentControlSet\Control\ComputerName\ComputerName
// "ComputerName", upper-cased; the host name when absent.
std::wstring ComputerName();
BOOL GetComputerName(wchar_t* buffer, DWORD* size);

struct UserProfile {
    std::wstring sid;         // empty for a folder without a ProfileList entry
    std::wstring profilePath; // Windows path, "C:\users\name"
    std::wstring userName;    // last component of profilePath
};
// ProfileList entries (in key order) and then every other folder under the
// profiles folder (C:\users) except "Public".
std::vector<UserProfile> UserProfiles();

} // namespace platform::env
