// security.h - the users of the machine prefix as access tokens: which user a
// process runs as, that user's SID text, and the shell folders of a user
// named by a token.
//
// A user of the prefix is an entry of the ProfileList key
// (HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList, as
// platform::env::UserProfiles lists it). Processes of this
// host account run as the prefix's own user (the one user.reg belongs to), as
// they do under Wine; a process of another host account runs as the prefix
// user whose profile folder bears that account's name, and cannot be opened
// when there is none.
//
// A token handle is a small object of its own; close it with CloseToken.
// Failures set the thread's last error (platform/lasterror.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace platform::security {

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD TOKEN_QUERY = 0x0008;
// No user of the prefix answers to the name or SID.
constexpr DWORD ERROR_NONE_MAPPED = 1332;

// OpenProcess (query access) and OpenProcessToken of that process in one
// step: the token of the user the process runs as. FALSE with
// ERROR_INVALID_PARAMETER when no such process exists, ERROR_ACCESS_DENIED
// when its account is no user of the prefix.
BOOL OpenProcessToken(DWORD processId, DWORD desiredAccess, HANDLE* token);

// A token for the prefix user with this SID text (as a log-on of that user
// would give it). FALSE with ERROR_NONE_MAPPED when the SID names no user
// with a profile.
BOOL OpenUserToken(std::wstring_view sid, HANDLE* token);

// GetTokenInformation(TokenUser) and ConvertSidToStringSidW together: the
// SID of the token's user in its string form ("S-1-5-21-0-0-0-1000").
BOOL GetTokenUserSid(HANDLE token, std::wstring* sid);

// The profile folder of the token's user (a Windows path, "C:\users\bob").
BOOL GetTokenProfilePath(HANDLE token, std::wstring* path);

BOOL CloseToken(HANDLE token);

// ------------------------------------------------------------- privileges
//
// A user of the prefix holds the privileges Wine gives every process (an
// administrator's set); whether each is enabled is the process's own state,
// as adjusting the process token is on Windows. Nothing is enforced by them
// here: they are bookkeeping for code that asks for one before a step.
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

// LookupPrivilegeValueW: the locally unique id of a privilege name
// ("SeTakeOwnershipPrivilege"); ERROR_NO_SUCH_PRIVILEGE for an unknown name.
BOOL LookupPrivilegeValue(std::wstring_view name, std::uint64_t* luid);
// AdjustTokenPrivileges for one privilege: SE_PRIVILEGE_ENABLED or 0. TRUE
// when the call went through; the last error is then ERROR_SUCCESS, or
// ERROR_NOT_ALL_ASSIGNED when the token's user does not hold it (nothing
// changed). The token needs TOKEN_ADJUST_PRIVILEGES.
BOOL AdjustTokenPrivilege(HANDLE token, std::uint64_t luid, DWORD attributes);
// Whether the privilege is enabled for this process now.
bool IsPrivilegeEnabled(std::uint64_t luid);

// SHGetFolderPathW with a token: the folder for csidl (with the CSIDL_FLAG_*
// bits) as the token's user sees it; a null token means the calling
// process's user (platform::env::SHGetFolderPath). For another user, folders
// inside the profile are that user's (their layout taken from the prefix
// user's, since the other user's registry hive is not loaded), and the
// machine-wide folders are the same for everyone. Results as
// platform::env::SHGetFolderPath; E_HANDLE for a handle that is no token.
// path receives at most MAX_PATH characters.
HRESULT SHGetFolderPath(int csidl, HANDLE token, DWORD flags, wchar_t* path);
HRESULT FolderPath(int csidl, HANDLE token, DWORD flags, std::wstring& path);

} // namespace platform::security
