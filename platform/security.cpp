// security.cpp - tokens of the prefix's users and their shell folders.
#include "platform/security.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::security {
namespace {

// A token handle is the address of one of these. It holds the sid and profile path captured when
// the token was opened, and the access the opener asked for.
struct TokenObject {
    std::wstring sid;
    std::wstring profilePath;
    DWORD access = 0;
};

// The open tokens. A handle is looked up here before anything is read
// through it, so a closed or foreign handle is refused, never read.
std::mutex g_tokenLock;
// Entries are inserted only by MakeToken and deleted only by CloseToken, always under g_tokenLock.
std::unordered_set<const TokenObject*> g_tokens;

// A copy of what the token holds; nothing when `handle` is not an open token.
std::optional<TokenObject> FromHandle(HANDLE handle)
{
    // A null or invalid handle is rejected before locking. The caller gets a copy, so it reads
    // outside the lock and is unaffected by a later close.
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::lock_guard lock(g_tokenLock);
    const auto* token = static_cast<const TokenObject*>(handle);
    if (!g_tokens.contains(token))
        return std::nullopt;
    return *token;
}

// Allocates the token, registers it under the lock, and only then hands ownership to the caller
// through out. If allocation or insertion throws, the unique_ptr frees the object and nothing
// stays registered. Without an explicit access, the token allows only queries.
BOOL MakeToken(const std::wstring& sid, const std::wstring& profilePath, HANDLE* out,
               DWORD access = TOKEN_QUERY)
{
    try {
        auto token = std::make_unique<TokenObject>(TokenObject{sid, profilePath, access});
        std::lock_guard lock(g_tokenLock);
        g_tokens.insert(token.get());
        *out = token.release();
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

// The prefix's own user: the profile listed for its SID, else its profile
// folder as the shell resolves it.
BOOL MakePrefixUserToken(HANDLE* out, DWORD access)
{
    std::wstring sid = env::UserSid();
    // Matches the SID ignoring case and skips profiles whose SID is empty.
    for (const auto& profile : env::UserProfiles())
        if (!profile.sid.empty() && text::EqualsNoCase(profile.sid, sid))
            return MakeToken(sid, profile.profilePath, out, access);
    std::wstring profilePath;
    // DONT_VERIFY returns the path even when the folder does not exist. The result is not checked,
    // so profilePath may end up empty.
    env::FolderPath(env::CSIDL_PROFILE | env::CSIDL_FLAG_DONT_VERIFY, env::SHGFP_TYPE_CURRENT, profilePath);
    return MakeToken(sid, profilePath, out, access);
}

// The privileges a user of the prefix holds, by name; the id is the place
// in this list plus 2, as Windows numbers its well-known ones from 2.
const wchar_t* const kPrivileges[] = {
    L"SeCreateTokenPrivilege",
    L"SeAssignPrimaryTokenPrivilege",
    L"SeLockMemoryPrivilege",
    L"SeIncreaseQuotaPrivilege",
    L"SeMachineAccountPrivilege",
    L"SeTcbPrivilege",
    L"SeSecurityPrivilege",
    L"SeTakeOwnershipPrivilege",
    L"SeLoadDriverPrivilege",
    L"SeSystemProfilePrivilege",
    L"SeSystemtimePrivilege",
    L"SeProfileSingleProcessPrivilege",
    L"SeIncreaseBasePriorityPrivilege",
    L"SeCreatePagefilePrivilege",
    L"SeCreatePermanentPrivilege",
    L"SeBackupPrivilege",
    L"SeRestorePrivilege",
    L"SeShutdownPrivilege",
    L"SeDebugPrivilege",
    L"SeAuditPrivilege",
    L"SeSystemEnvironmentPrivilege",
    L"SeChangeNotifyPrivilege",
    L"SeRemoteShutdownPrivilege",
    L"SeUndockPrivilege",
};
// Maps list position to id. For example, SeCreateTokenPrivilege is id 2, and SeUndockPrivilege,
// the 24th entry, is id 25.
constexpr std::uint64_t kFirstPrivilege = 2;
constexpr std::uint64_t kPrivilegeCount = sizeof kPrivileges / sizeof kPrivileges[0];

std::mutex g_privilegeLock;
// One process-wide set of enabled privilege ids, shared by every token rather than kept per token.
std::unordered_set<std::uint64_t> g_enabledPrivileges;

std::wstring HostAccountName(uid_t uid)
{
    // sysconf may return -1 when there is no limit; a 16384-byte buffer is used then. The function
    // returns an empty name when the lookup fails or the uid has no entry.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return text::FromUtf8(found->pw_name);
}

} // namespace

// Opens a token for the process whose /proc entry has the given id, based on that entry's owner.
// The process's own effective uid gets the prefix user's token. Any other host user gets the
// profile whose user name matches the host account name, ignoring case. Otherwise the call fails
// with ACCESS_DENIED. *token is cleared first, so every failure after the null check leaves it
// null.
BOOL OpenProcessToken(DWORD processId, DWORD desiredAccess, HANDLE* token)
{
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    struct stat st {};
    std::string procPath = "/proc/" + std::to_string(processId);
    // Process id 0 is refused, as is any id with no /proc entry.
    if (processId == 0 || ::stat(procPath.c_str(), &st) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (st.st_uid == ::geteuid())
        return MakePrefixUserToken(token, desiredAccess);

    std::wstring account = HostAccountName(st.st_uid);
    if (!account.empty()) {
        for (const auto& profile : env::UserProfiles())
            if (!profile.sid.empty() && text::EqualsNoCase(profile.userName, account))
                return MakeToken(profile.sid, profile.profilePath, token, desiredAccess);
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Opens a token for the profile listed under the given SID, with query access only. Fails with
// NONE_MAPPED when no profile lists that SID.
BOOL OpenUserToken(std::wstring_view sid, HANDLE* token)
{
    if (!token || sid.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    for (const auto& profile : env::UserProfiles())
        if (!profile.sid.empty() && text::EqualsNoCase(profile.sid, sid))
            return MakeToken(profile.sid, profile.profilePath, token);
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
}

BOOL GetTokenUserSid(HANDLE handle, std::wstring* sid)
{
    // The handle is checked before the output pointer, so a bad handle reports INVALID_HANDLE even
    // when sid is null.
    const auto token = FromHandle(handle);
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *sid = token->sid;
    return TRUE;
}

BOOL GetTokenProfilePath(HANDLE handle, std::wstring* path)
{
    // Follows the same order of checks as GetTokenUserSid: the handle first, then the output
    // pointer.
    const auto token = FromHandle(handle);
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *path = token->profilePath;
    return TRUE;
}

// Unregisters the token under the lock; the unique_ptr deletes it after the lock is released.
// Closing the same handle a second time fails with INVALID_HANDLE, because erase then removes
// nothing.
BOOL CloseToken(HANDLE handle)
{
    std::unique_ptr<const TokenObject> token;
    {
        std::lock_guard lock(g_tokenLock);
        const auto* p = static_cast<const TokenObject*>(handle);
        if (handle && g_tokens.erase(p))
            token.reset(p);
    }
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL LookupPrivilegeValue(std::wstring_view name, std::uint64_t* luid)
{
    if (!luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Matches the name ignoring case; the id is the list index plus 2.
    for (std::uint64_t i = 0; i < kPrivilegeCount; ++i) {
        if (text::EqualsNoCase(name, kPrivileges[i])) {
            *luid = kFirstPrivilege + i;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

// Needs TOKEN_ADJUST_PRIVILEGES in the access requested when the token was opened.
BOOL AdjustTokenPrivilege(HANDLE handle, std::uint64_t luid, DWORD attributes)
{
    const auto token = FromHandle(handle);
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(token->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (luid < kFirstPrivilege || luid >= kFirstPrivilege + kPrivilegeCount) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    // Only the process's own user holds privileges this process can turn on.
    if (!text::EqualsNoCase(token->sid, env::UserSid())) {
        // For another user's token nothing changes, and the call returns TRUE with
        // NOT_ALL_ASSIGNED as the last error.
        SetLastError(ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    }
    std::lock_guard lock(g_privilegeLock);
    // Because the enabled privileges are kept in a set, enabling or disabling the same privilege
    // twice leaves the same state.
    if (attributes & SE_PRIVILEGE_ENABLED)
        g_enabledPrivileges.insert(luid);
    else
        g_enabledPrivileges.erase(luid);
    // Setting success explicitly lets a caller that checks the last error after TRUE tell a real
    // change from NOT_ALL_ASSIGNED.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool IsPrivilegeEnabled(std::uint64_t luid)
{
    std::lock_guard lock(g_privilegeLock);
    return g_enabledPrivileges.contains(luid);
}

// A null handle means the current user's folder. Any other handle must be a registered token, or
// E_HANDLE is returned. A token for the process's own SID is answered directly by env.
HRESULT FolderPath(int csidl, HANDLE handle, DWORD flags, std::wstring& path)
{
    path.clear();
    if (!handle)
        return env::FolderPath(csidl, flags, path);
    const auto token = FromHandle(handle);
    if (!token)
        return E_HANDLE;
    if (text::EqualsNoCase(token->sid, env::UserSid()))
        return env::FolderPath(csidl, flags, path);

    // Another user: take the prefix user's layout and move what lies inside
    // that user's profile into the other one's.
    const int folder = csidl & ~env::CSIDL_FLAG_MASK;
    std::wstring mine;
    HRESULT hr = env::FolderPath(folder | env::CSIDL_FLAG_DONT_VERIFY, flags, mine);
    if (FAILED(hr))
        return hr;
    std::wstring myProfile;
    env::FolderPath(env::CSIDL_PROFILE | env::CSIDL_FLAG_DONT_VERIFY, flags, myProfile);

    std::wstring result;
    if (folder == env::CSIDL_PROFILE) {
        result = token->profilePath;
    } else if (!myProfile.empty() && text::StartsWithNoCase(mine, myProfile) &&
               (mine.size() == myProfile.size() || mine[myProfile.size()] == L'\\')) {
        result = token->profilePath + mine.substr(myProfile.size());
    } else {
        result = mine;
    }
    // Paths of MAX_PATH characters or more are refused, because SHGetFolderPath copies into a
    // MAX_PATH buffer.
    if (result.empty() || result.size() >= MAX_PATH)
        return E_FAIL;

    // With the CREATE flag the folder tree is created. Otherwise, unless DONT_VERIFY is set, the
    // folder must already exist.
    if (csidl & env::CSIDL_FLAG_CREATE) {
        if (!fs::CreateFolderTree(result))
            return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
    } else if (!(csidl & env::CSIDL_FLAG_DONT_VERIFY) && !fs::PathIsDirectory(result)) {
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    path = result;
    return S_OK;
}

// Writes into a caller buffer of at least MAX_PATH characters. The buffer is emptied first, so a
// failure leaves an empty string.
HRESULT SHGetFolderPath(int csidl, HANDLE token, DWORD flags, wchar_t* path)
{
    if (!path)
        return E_INVALIDARG;
    path[0] = L'\0';
    std::wstring text;
    HRESULT hr = FolderPath(csidl, token, flags, text);
    if (SUCCEEDED(hr)) {
        std::size_t n = std::min<std::size_t>(text.size(), MAX_PATH - 1);
        std::wmemcpy(path, text.data(), n);
        path[n] = L'\0';
    }
    return hr;
}

} // namespace platform::security
