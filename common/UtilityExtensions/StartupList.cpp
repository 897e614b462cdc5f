#include "StartupList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "IAppPathManager.h"
#include "ISwitchyard.h"
#include "common/SysHelpers.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/pathlimit.h"
#include "platform/regkey.h"
#include "platform/shelllink.h"
#include "platform/text.h"

namespace {

using namespace platform::reg;
namespace text = platform::text;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr wchar_t kProfileList[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kUserStartupTail[] = L"\\Start Menu\\Programs\\Startup";
constexpr wchar_t kAllUsersGroup[] = L"AllUser";
// Backup keys of items that share group and name get " (2)", " (3)" ...;
// the real name is then kept in the key's "name" value.
constexpr int kMaxBackupSuffix = 1000;
constexpr REGSAM kBackupAccess = KEY_ALL_ACCESS | KEY_WOW64_64KEY;

std::wstring Trim(const std::wstring& s)
{
    const auto first = s.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return {};
    const auto last = s.find_last_not_of(L" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::vector<std::uint8_t> StringBytes(const std::wstring& s)
{
    return text::ToUtf16LE(s, true);
}

// The string a value holds (REG_SZ or REG_EXPAND_SZ), whole.
std::wstring ReadString(HKEY key, const std::wstring& name)
{
    std::wstring value;
    if (QueryString(key, name, &value) != ERROR_SUCCESS)
        return {};
    return value;
}

// The command a value holds; empty when it is longer than any command line
// could be. The size is asked first, so such a value is never copied.
std::wstring ReadCommand(HKEY key, const std::wstring& name)
{
    DWORD bytes = 0;
    if (QueryValue(key, name, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes > (platform::fs::kMaxPathChars + 1) * sizeof(char16_t))
        return {};
    return ReadString(key, name);
}

// Replaces every occurrence of `from` (lower case) in the text, whatever its case there.
void ReplaceAllNoCase(std::wstring& textValue, const std::wstring& from, const std::wstring& to)
{
    if (from.empty())
        return;
    std::wstring lower = text::ToLower(textValue);
    for (std::size_t at = lower.find(from); at != std::wstring::npos; at = lower.find(from, at + to.size())) {
        textValue.replace(at, from.size(), to);
        lower.replace(at, from.size(), text::ToLower(to));
    }
}

// The host file behind a Windows path, not followed if it is a link.
bool HostStat(const std::wstring& path, struct stat& st)
{
    const auto host = platform::fs::HostPath(path);
    return host && ::lstat(host->c_str(), &st) == 0;
}

// A plain file on a disk: not a link, and not one of the kernel's files,
// which call themselves regular too.
bool IsPlainFile(const std::wstring& path)
{
    const auto host = platform::fs::HostPath(path);
    struct stat st {};
    return host && ::lstat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           platform::hostfile::OnStoredFileSystem(*host, st.st_dev);
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix)
{
    return s.size() >= prefix.size() && text::ToLower(s.substr(0, prefix.size())) == text::ToLower(prefix);
}

// Creates a backup key that did not exist before: the item's name, else the
// name with " (n)". The key stays open in `key`; `keyName` gets its name.
bool CreateFreshBackupKey(const std::wstring& groupPath, const std::wstring& name, Key& key,
                          std::wstring& keyName)
{
    for (int n = 1; n <= kMaxBackupSuffix; ++n) {
        std::wstring candidate = n == 1 ? name : name + L" (" + std::to_wstring(n) + L")";
        DWORD disposition = 0;
        if (key.Create(HKEY_LOCAL_MACHINE, groupPath + L"\\" + candidate, kBackupAccess, &disposition) !=
            ERROR_SUCCESS)
            return false;
        if (disposition == REG_CREATED_NEW_KEY) {
            keyName = candidate;
            return true;
        }
        key.Close();
    }
    return false;
}

// Deletes an item's backup key, then the keys of the backup it leaves empty
// (its group, the backup's own keys) below Software: a machine whose items
// are all back keeps nothing of their backup.
LONG DeleteBackupKey(const std::wstring& path)
{
    const LONG r = DeleteRegistryKeyView(HKEY_LOCAL_MACHINE, path, kBackupAccess);
    if (r != ERROR_SUCCESS)
        return r;
    std::wstring parent = path;
    for (std::size_t cut = parent.rfind(L'\\'); cut != std::wstring::npos; cut = parent.rfind(L'\\')) {
        parent.resize(cut);
        if (parent.find(L'\\') == std::wstring::npos)
            break;
        Key key;
        KeyInfo info;
        if (key.Open(HKEY_LOCAL_MACHINE, parent, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS ||
            QueryInfoKey(key.get(), &info) != ERROR_SUCCESS || info.subKeys != 0 || info.values != 0)
            break;
        key.Close();
        if (DeleteRegistryKeyView(HKEY_LOCAL_MACHINE, parent, kBackupAccess) != ERROR_SUCCESS)
            break;
    }
    return ERROR_SUCCESS;
}

// A backup file name in the folder that nothing holds yet.
std::wstring FreshBackupFile(const std::wstring& folder, const std::wstring& name)
{
    for (int n = 1; n <= kMaxBackupSuffix; ++n) {
        std::wstring candidate = folder + L"\\" + (n == 1 ? name : name + L" (" + std::to_wstring(n) + L")");
        struct stat st {};
        if (!HostStat(candidate, st))
            return candidate;
    }
    return {};
}

} // namespace

// ------------------------------------------------------------- profiles

namespace {

// Loaded hives that ProfileList does not name (a prefix made by hand) are
// users all the same; the prefix's own user gets its profile folder.
void AddLoadedHives(UserProfileList& profiles)
{
    Key users;
    if (users.Open(HKEY_USERS, L"", KEY_READ) != ERROR_SUCCESS)
        return;
    const std::wstring me = platform::env::UserSid();
    for (DWORD i = 0;; ++i) {
        std::wstring sid;
        if (EnumKey(users.get(), i, &sid) != ERROR_SUCCESS)
            break;
        if (sid == L".Default" || sid.size() < 4 || sid.compare(0, 4, L"S-1-") != 0 ||
            (sid.size() > 8 && sid.compare(sid.size() - 8, 8, L"_Classes") == 0))
            continue;
        if (std::any_of(profiles.begin(), profiles.end(), [&](const auto& p) { return p->sid == sid; }))
            continue;
        auto entry = std::make_unique<UserProfileEntry>();
        entry->sid = sid;
        if (sid == me) {
            std::wstring folder = L"%USERPROFILE%";
            ExpandEnvVars(folder);
            if (folder.find(L'%') == std::wstring::npos)
                entry->profileFolder = folder;
        }
        profiles.push_back(std::move(entry));
    }
}

} // namespace

void RefreshProfiles(UserProfileList& profiles)
{
    profiles.clear();
    Key list;
    // ProfileList describes the machine, not a view of it.
    if (list.Open(HKEY_LOCAL_MACHINE, kProfileList, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) {
        AddLoadedHives(profiles);
        return;
    }
    for (DWORD i = 0;; ++i) {
        std::wstring sid;
        if (EnumKey(list.get(), i, &sid) != ERROR_SUCCESS)
            break;
        auto entry = std::make_unique<UserProfileEntry>();
        entry->sid = sid;
        Key profile;
        if (profile.Open(list.get(), sid, KEY_READ) == ERROR_SUCCESS) {
            std::wstring folder = ReadString(profile.get(), L"ProfileImagePath");
            if (!folder.empty())
                ExpandEnvVars(folder);
            entry->profileFolder = folder;
        }
        profiles.push_back(std::move(entry));
    }
    AddLoadedHives(profiles);
}

bool OpenUserHive(const std::wstring& sid, REGSAM view, HKEY* key)
{
    if (sid.empty())
        return false;
    return OpenKey(HKEY_USERS, sid, KEY_READ | view, key) == ERROR_SUCCESS;
}

namespace {

// The Startup folder of a user: the prefix user's known folder; for another
// user whose hive is loaded, that hive's "Startup" shell folder with its
// %USERPROFILE% taken from the profile; else the profile's
// "Start Menu\Programs\Startup".
std::wstring UserStartupFolder(const UserProfileEntry& user)
{
    std::wstring folder;
    if (user.sid == platform::env::UserSid() &&
        platform::env::FolderPath(platform::env::CSIDL_STARTUP | platform::env::CSIDL_FLAG_DONT_VERIFY,
                                  platform::env::SHGFP_TYPE_CURRENT, folder) == S_OK &&
        !folder.empty())
        return folder;
    HKEY hive = nullptr;
    if (OpenUserHive(user.sid, 0, &hive)) {
        Key holder(hive);
        Key shell;
        if (shell.Open(hive, kUserShellFolders, KEY_READ) == ERROR_SUCCESS) {
            folder = ReadString(shell.get(), L"Startup");
            const std::wstring token = L"%userprofile%";
            if (!folder.empty() && StartsWithNoCase(folder, token) && !user.profileFolder.empty())
                folder = user.profileFolder + folder.substr(token.size());
            if (!folder.empty())
                ExpandEnvVars(folder);
            if (!folder.empty() && folder.find(L'%') == std::wstring::npos)
                return folder;
        }
    }
    if (user.profileFolder.empty())
        return {};
    folder = user.profileFolder + kUserStartupTail;
    ExpandEnvVars(folder);
    return folder;
}

std::wstring AllUsersStartupFolder()
{
    std::wstring folder;
    if (platform::env::FolderPath(platform::env::CSIDL_COMMON_STARTUP | platform::env::CSIDL_FLAG_DONT_VERIFY,
                                  platform::env::SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    return folder;
}

} // namespace

// ---------------------------------------------------------------- item

CRunItem::CRunItem(CStartupList* owner, std::wstring name, DWORD kind, const UserProfileEntry* user,
                   DWORD enabled, DWORD wow64Redirected, std::wstring backupKey)
    : m_name(std::move(name)), m_kind(kind), m_user(user), m_enabled(enabled), m_owner(owner),
      m_wow64Redirected(wow64Redirected), m_backupKey(std::move(backupKey))
{
}

REGSAM CRunItem::ViewFlag() const
{
    if (!IsWow64())
        return 0;
    return m_wow64Redirected ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

std::wstring CRunItem::GroupName() const
{
    return m_user ? m_user->sid : std::wstring(kAllUsersGroup);
}

std::wstring CRunItem::GetBackupKeyPath() const
{
    if (!m_backupKey.empty())
        return m_backupKey;
    return m_owner->BackupKeyPath() + L"\\" + GroupName() + L"\\" + m_name;
}

std::wstring CRunItem::RunKeyPath() const
{
    return m_kind == RunOnceValue ? kRunOnceKey : kRunKey;
}

std::wstring CRunItem::StartupFolder() const
{
    if (m_kind != StartupFolderFile)
        return {};
    return m_user ? UserStartupFolder(*m_user) : AllUsersStartupFolder();
}

bool CRunItem::OpenRoot(HKEY* root) const
{
    if (!m_user)
        return OpenKey(HKEY_LOCAL_MACHINE, L"", KEY_READ | ViewFlag(), root) == ERROR_SUCCESS;
    return OpenUserHive(m_user->sid, ViewFlag(), root);
}

std::wstring CRunItem::GetCommand()
{
    std::wstring command;
    if (m_kind == RunValue || m_kind == RunOnceValue) {
        if (m_enabled) {
            HKEY rootKey = nullptr;
            if (OpenRoot(&rootKey)) {
                Key root(rootKey);
                Key run;
                if (run.Open(root.get(), RunKeyPath(), KEY_READ | ViewFlag()) == ERROR_SUCCESS)
                    command = ReadCommand(run.get(), m_name);
            }
        } else {
            Key backup;
            if (backup.Open(HKEY_LOCAL_MACHINE, GetBackupKeyPath(), KEY_READ | KEY_WOW64_64KEY) ==
                ERROR_SUCCESS)
                command = ReadCommand(backup.get(), L"command");
        }
    } else if (m_enabled) {
        const std::wstring folder = StartupFolder();
        if (!folder.empty()) {
            const std::wstring file = folder + L"\\" + m_name;
            if (platform::fs::PathFileExists(file)) {
                command = CStartupList::GetShortcutCommand(file);
                if (command.empty())
                    command = file;
            }
        }
    } else {
        Key backup;
        if (backup.Open(HKEY_LOCAL_MACHINE, GetBackupKeyPath(), KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS)
            command = ReadCommand(backup.get(), L"command");
    }
    // As stored: a 32-bit item's "Program Files (x86)" is where its files
    // really are, and the case is the user's.
    return command;
}

std::wstring CRunItem::GetFilePath()
{
    std::wstring command = GetCommand();
    if (command.empty())
        return command;
    // %ProgramFiles% means the folder of the item's own view: a 64-bit item
    // read by a 32-bit process names the native folder, a 32-bit item the
    // 32-bit one, which the variable already is in a 32-bit process.
    if (IsWow64() && !m_wow64Redirected)
        ReplaceAllNoCase(command, L"%programfiles%", GetProgramFilesW6432());
    ExpandEnvVars(command);
    std::wstring path = command, arguments;
    CStartupList::SplitCommandLine(command, path, arguments);
    CStartupList::ResolveExecutablePath(path);
    return path;
}

std::wstring CRunItem::GetArguments()
{
    const std::wstring command = GetCommand();
    std::wstring path, arguments;
    if (!command.empty())
        CStartupList::SplitCommandLine(command, path, arguments);
    return arguments;
}

void CRunItem::SuppressValue(DWORD type, const std::vector<std::uint8_t>& data)
{
    IThreatSuppressionManager* suppression = m_owner->Suppression();
    IRegistryUtil* registry = m_owner->RegistryUtil();
    if (!suppression || !registry)
        return;
    // The value as it really is: its key (a user's under HKEY_USERS) and its
    // data, so a later scan recognises exactly this change.
    const HKEY root = m_user ? HKEY_USERS : HKEY_LOCAL_MACHINE;
    const std::wstring keyPath = m_user ? m_user->sid + L"\\" + RunKeyPath() : RunKeyPath();
    const auto value = Ref<IRegistryValue>::Adopt(
        registry->OpenValue(root, keyPath, m_name, type, m_wow64Redirected ? 0 : 1));
    if (!value)
        return;
    value->SetData(data.data(), DWORD(data.size()), type);
    if (value->GetSize() != DWORD(data.size()))
        return; // a suppression of other data would let this change be reported
    suppression->AddValueSuppression(value.get());
}

DWORD CRunItem::FinishDisable(bool done, const std::wstring& backupKey)
{
    // A half-made backup goes again; the item stays as it was.
    if (!done) {
        DeleteBackupKey(backupKey);
        return 0;
    }
    m_backupKey = backupKey;
    return 1;
}

DWORD CRunItem::DisableValue()
{
    HKEY rootKey = nullptr;
    if (!OpenRoot(&rootKey))
        return 0;
    Key root(rootKey);
    Key run;
    if (run.Open(root.get(), RunKeyPath(), KEY_READ | KEY_SET_VALUE | ViewFlag()) != ERROR_SUCCESS)
        return 0;
    // The value is kept exactly: its type and every byte, at any length.
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (QueryValue(run.get(), m_name, &type, &data) != ERROR_SUCCESS)
        return 0;

    const std::wstring groupPath = m_owner->BackupKeyPath() + L"\\" + GroupName();
    Key backup;
    std::wstring keyName;
    if (!CreateFreshBackupKey(groupPath, m_name, backup, keyName))
        return 0;
    bool written = SetValue(backup.get(), L"command", type, data) == ERROR_SUCCESS &&
                   SetDword(backup.get(), L"source", m_kind) == ERROR_SUCCESS;
    if (written && m_user)
        written = SetValue(backup.get(), L"sid", REG_SZ, StringBytes(m_user->sid)) == ERROR_SUCCESS;
    if (written && IsWow64())
        written = SetDword(backup.get(), L"wow64redirected", m_wow64Redirected) == ERROR_SUCCESS;
    if (written && keyName != m_name)
        written = SetValue(backup.get(), L"name", REG_SZ, StringBytes(m_name)) == ERROR_SUCCESS;
    backup.Close();
    if (written) {
        SuppressValue(type, data);
        written = DeleteValue(run.get(), m_name) == ERROR_SUCCESS;
    }
    return FinishDisable(written, groupPath + L"\\" + keyName);
}

DWORD CRunItem::EnableValue()
{
    HKEY rootKey = nullptr;
    if (!OpenRoot(&rootKey))
        return 0;
    Key root(rootKey);
    Key backup;
    if (backup.Open(HKEY_LOCAL_MACHINE, GetBackupKeyPath(), kBackupAccess) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (QueryValue(backup.get(), L"command", &type, &data) != ERROR_SUCCESS)
        return 0;
    backup.Close();
    Key run;
    if (run.Create(root.get(), RunKeyPath(), KEY_ALL_ACCESS | ViewFlag()) != ERROR_SUCCESS)
        return 0;
    // A value of that name that came back meanwhile is somebody's live
    // entry: it is not written over.
    if (QueryValue(run.get(), m_name, nullptr, nullptr) == ERROR_SUCCESS)
        return 0;
    SuppressValue(type, data);
    if (SetValue(run.get(), m_name, type, data) != ERROR_SUCCESS)
        return 0;
    if (DeleteBackupKey(GetBackupKeyPath()) != ERROR_SUCCESS) {
        // Two live copies would come back on the next refresh; take the value
        // back out so the item stays as it was.
        DeleteValue(run.get(), m_name);
        return 0;
    }
    m_backupKey.clear();
    return 1;
}

DWORD CRunItem::DisableShortcut()
{
    const std::wstring folder = StartupFolder();
    if (folder.empty())
        return 0;
    const std::wstring shortcut = folder + L"\\" + m_name;
    // A link is never moved: only the file itself.
    if (!IsPlainFile(shortcut))
        return 0;
    const std::wstring command = CStartupList::GetShortcutCommand(shortcut);
    if (command.empty())
        return 0;
    const std::wstring backupFolder = m_owner->EnsureBackupFolder();
    if (backupFolder.empty())
        return 0;
    const std::wstring target = FreshBackupFile(backupFolder, m_name);
    if (target.empty())
        return 0;

    const std::wstring groupPath = m_owner->BackupKeyPath() + L"\\" + GroupName();
    Key backup;
    std::wstring keyName;
    if (!CreateFreshBackupKey(groupPath, m_name, backup, keyName))
        return 0;
    bool done =
        SetValue(backup.get(), L"backup", REG_SZ, StringBytes(target)) == ERROR_SUCCESS &&
        SetValue(backup.get(), L"command", REG_SZ, StringBytes(command)) == ERROR_SUCCESS &&
        SetValue(backup.get(), L"sid", REG_SZ, StringBytes(m_user ? m_user->sid : L"")) == ERROR_SUCCESS &&
        SetDword(backup.get(), L"source", m_kind) == ERROR_SUCCESS;
    if (done && keyName != m_name)
        done = SetValue(backup.get(), L"name", REG_SZ, StringBytes(m_name)) == ERROR_SUCCESS;
    backup.Close();
    if (done) {
        if (IThreatSuppressionManager* suppression = m_owner->Suppression())
            suppression->AddText(shortcut);
        // Same drive, no copy: a rename that never follows a link.
        done = platform::fs::MoveFileEx(shortcut, target.c_str(), 0) != FALSE;
    }
    return FinishDisable(done, groupPath + L"\\" + keyName);
}

DWORD CRunItem::EnableShortcut()
{
    const std::wstring folder = StartupFolder();
    const std::wstring backupFolder = m_owner->BackupFolder();
    if (folder.empty() || backupFolder.empty())
        return 0;
    Key backup;
    if (backup.Open(HKEY_LOCAL_MACHINE, GetBackupKeyPath(), kBackupAccess) != ERROR_SUCCESS)
        return 0;
    const std::wstring saved = ReadString(backup.get(), L"backup");
    backup.Close();
    // Only a file of our own backup folder goes back into a Startup folder.
    if (saved.empty() || !StartsWithNoCase(saved, backupFolder + L"\\") || !IsPlainFile(saved))
        return 0;
    const std::wstring shortcut = folder + L"\\" + m_name;
    if (IThreatSuppressionManager* suppression = m_owner->Suppression())
        suppression->AddText(shortcut);
    if (!platform::fs::MoveFileEx(saved, shortcut.c_str(), 0))
        return 0;
    DeleteBackupKey(GetBackupKeyPath());
    m_backupKey.clear();
    return 1;
}

DWORD CRunItem::SetEnabled(DWORD state)
{
    state = state ? 1 : 0;
    if (state == m_enabled)
        return 1;
    if (m_ownerGone)
        return 0;
    DWORD success = 0;
    if (m_kind == StartupFolderFile)
        success = state ? EnableShortcut() : DisableShortcut();
    else
        success = state ? EnableValue() : DisableValue();
    if (success)
        m_enabled = state;
    return success;
}

DWORD CRunItem::Delete()
{
    if (m_kind == RunValue || m_kind == RunOnceValue) {
        if (!m_enabled)
            return DeleteBackupKey(GetBackupKeyPath()) == ERROR_SUCCESS;
        HKEY rootKey = nullptr;
        if (!OpenRoot(&rootKey))
            return 0;
        Key root(rootKey);
        Key run;
        if (run.Open(root.get(), RunKeyPath(), KEY_READ | KEY_SET_VALUE | ViewFlag()) != ERROR_SUCCESS)
            return 0;
        return DeleteValue(run.get(), m_name) == ERROR_SUCCESS;
    }
    if (m_enabled) {
        const std::wstring folder = StartupFolder();
        if (folder.empty())
            return 0;
        const std::wstring file = folder + L"\\" + m_name;
        return platform::fs::PathFileExists(file) && platform::fs::DeleteFile(file);
    }
    std::wstring saved;
    {
        Key backup;
        if (backup.Open(HKEY_LOCAL_MACHINE, GetBackupKeyPath(), KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS)
            saved = ReadString(backup.get(), L"backup");
    }
    const std::wstring backupFolder = m_owner->BackupFolder();
    if (!saved.empty() && !backupFolder.empty() && StartsWithNoCase(saved, backupFolder + L"\\") &&
        IsPlainFile(saved))
        platform::fs::DeleteFile(saved);
    return DeleteBackupKey(GetBackupKeyPath()) == ERROR_SUCCESS;
}

// ---------------------------------------------------------------- list

CStartupList::CStartupList(ISwitchyard* host) : m_backupKeyPath(L"Software\\Trelmar\\Backup")
{
    if (const auto paths = ExtService<IAppPathManager>(host, IID_IAppPathManager)) {
        const std::wstring data = paths->GetPath(APP_PATH_DATA);
        // Without the engine's data folder there is no backup folder: a
        // folder at a drive's root could be anybody's.
        std::wstring folder = data;
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        if (folder.size() > 2)
            m_backupFolder = folder + L"\\backup";
    }
    m_suppression = ExtService<IThreatSuppressionManager>(host, IID_IThreatSuppressionManager);
    m_registry = ExtService<IRegistryUtil>(host, IID_IRegistryUtil);
    Refresh();
}

CStartupList::~CStartupList()
{
    Clear();
}

std::wstring CStartupList::EnsureBackupFolder() const
{
    if (m_backupFolder.empty())
        return {};
    const auto host = platform::fs::HostPath(m_backupFolder);
    if (!host)
        return {};
    // The data folder is made on first use by whoever writes there.
    platform::fs::CreateFolderTree(
        m_backupFolder.substr(0, m_backupFolder.size() - std::wstring(L"\\backup").size()));
    // Made and opened without following a link in its place, and given its
    // mode through that descriptor: a link planted there makes nothing and
    // changes nothing where it leads.
    const int fd = platform::hostfile::MakeFolderBelow(host->parent_path(), host->filename(), 0700);
    if (fd < 0)
        return {};
    // Ours, a real folder, and only ours to read and write: what lies in it
    // is started at a user's next log-on once it is moved back.
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours ? m_backupFolder : std::wstring();
}

std::wstring CStartupList::GetShortcutCommand(const std::wstring& path)
{
    platform::shell::ShellLink link;
    if (link.Load(path) != S_OK)
        return {};
    // Looked up without writing the shortcut back: reading a command must
    // not change the file.
    link.Resolve(platform::shell::SLR_NO_UI);
    std::wstring target = link.Path(platform::shell::SLGP_UNCPRIORITY);
    if (target.empty())
        return {};
    std::wstring command = target.find(L' ') != std::wstring::npos ? L"\"" + target + L"\"" : target;
    const std::wstring& arguments = link.Data().arguments;
    if (!arguments.empty())
        command += L" " + arguments;
    return command;
}

namespace {

// A program is a file: the folder that the first words of an unquoted path
// name ("C:\Program Files") is none.
bool IsFile(const std::wstring& path)
{
    return platform::fs::PathFileExists(path) && !platform::fs::PathIsDirectory(path);
}

} // namespace

void CStartupList::SplitCommandLine(const std::wstring& command, std::wstring& path, std::wstring& arguments)
{
    std::wstring copy;
    for (wchar_t c : command)
        if (c != L'"')
            copy += c;
    std::wstring words;
    bool spaceFound = true;
    while (!IsFile(copy) && !copy.empty() && spaceFound) {
        const auto space = copy.rfind(L' ');
        spaceFound = space != std::wstring::npos;
        if (!spaceFound)
            break;
        const std::wstring word = copy.substr(space + 1);
        words = words.empty() ? word : word + L" " + words;
        copy.erase(space);
    }
    if (!copy.empty() && IsFile(copy)) {
        path = copy;
        arguments = words;
    }
}

bool CStartupList::ResolveExecutablePath(std::wstring& path)
{
    if (platform::fs::PathFileExists(path))
        return true;
    std::wstring expanded = path;
    ExpandEnvVars(expanded);
    if (platform::fs::PathFileExists(expanded)) {
        path = expanded;
        return true;
    }
    std::wstring searchPath;
    if (!platform::env::GetVariable(L"path", searchPath))
        return false;
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        auto end = searchPath.find(L';', start);
        if (end == std::wstring::npos)
            end = searchPath.size();
        std::wstring folder = searchPath.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        ExpandEnvVars(folder);
        if (folder.back() != L'\\')
            folder += L'\\';
        std::wstring candidate = folder + path;
        if (platform::fs::PathFileExists(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

void CStartupList::AddItem(std::unique_ptr<CRunItem> item)
{
    m_items.emplace(m_nextId++, std::move(item));
}

void CStartupList::AddRunValues(HKEY root, const std::wstring& keyPath, DWORD kind, REGSAM view,
                                const UserProfileEntry* user, DWORD wow64Redirected)
{
    Key run;
    if (run.Open(root, keyPath, KEY_READ | view) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        if (EnumValue(run.get(), i, &name) != ERROR_SUCCESS)
            break;
        AddItem(std::make_unique<CRunItem>(this, name, kind, user, 1, wow64Redirected));
    }
}

void CStartupList::AddFolderFiles(const std::wstring& folder, const UserProfileEntry* user)
{
    if (folder.empty() || !platform::fs::PathIsDirectory(folder))
        return;
    platform::fs::FindData found;
    const platform::fs::ScopedFind find(platform::fs::FindFirstFile(folder + L"\\*", &found));
    if (!find.IsValid())
        return;
    do {
        const std::wstring& name = found.cFileName;
        if (name == L"." || name == L".." || name == L"desktop.ini" ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        AddItem(std::make_unique<CRunItem>(this, name, StartupFolderFile, user, 1, 0));
    } while (platform::fs::FindNextFile(find.Get(), &found));
}

void CStartupList::AddDisabledItems()
{
    Key backups;
    if (backups.Open(HKEY_LOCAL_MACHINE, m_backupKeyPath, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return;
    for (DWORD g = 0;; ++g) {
        std::wstring group;
        if (EnumKey(backups.get(), g, &group) != ERROR_SUCCESS)
            break;
        Key groupKey;
        if (groupKey.Open(backups.get(), group, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            std::wstring keyName;
            if (EnumKey(groupKey.get(), i, &keyName) != ERROR_SUCCESS)
                break;
            Key item;
            if (item.Open(groupKey.get(), keyName, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
                continue;
            DWORD source = 0;
            if (QueryDword(item.get(), L"source", &source) != ERROR_SUCCESS || source > StartupFolderFile)
                continue;
            const UserProfileEntry* user = nullptr;
            const std::wstring sid = ReadString(item.get(), L"sid");
            if (!sid.empty())
                for (const auto& profile : m_profiles)
                    if (profile->sid == sid)
                        user = profile.get();
            DWORD wow64 = 0;
            QueryDword(item.get(), L"wow64redirected", &wow64);
            std::wstring name = ReadString(item.get(), L"name");
            if (name.empty())
                name = keyName;
            // The key is remembered as found: an item whose user is gone is
            // listed as the machine's but its backup stays where it was, and
            // it is not switched on for every user in that user's place.
            auto disabled = std::make_unique<CRunItem>(this, name, source, user, 0, wow64 ? 1 : 0,
                                                       m_backupKeyPath + L"\\" + group + L"\\" + keyName);
            disabled->SetOwnerGone(!sid.empty() && !user);
            AddItem(std::move(disabled));
        }
    }
}

void CStartupList::Refresh()
{
    NoThrow([&] {
        Clear();
        RefreshProfiles(m_profiles);
        const DWORD wow64 = IsWow64() ? 1 : 0;
        AddRunValues(HKEY_LOCAL_MACHINE, kRunKey, RunValue, 0, nullptr, wow64);
        AddRunValues(HKEY_LOCAL_MACHINE, kRunOnceKey, RunOnceValue, 0, nullptr, wow64);
        if (wow64) {
            AddRunValues(HKEY_LOCAL_MACHINE, kRunKey, RunValue, KEY_WOW64_64KEY, nullptr, 0);
            AddRunValues(HKEY_LOCAL_MACHINE, kRunOnceKey, RunOnceValue, KEY_WOW64_64KEY, nullptr, 0);
        }
        AddFolderFiles(AllUsersStartupFolder(), nullptr);
        for (const auto& profile : m_profiles) {
            HKEY hive = nullptr;
            if (!OpenUserHive(profile->sid, 0, &hive))
                continue;
            Key holder(hive);
            AddRunValues(hive, kRunKey, RunValue, 0, profile.get(), 0);
            AddRunValues(hive, kRunOnceKey, RunOnceValue, 0, profile.get(), 0);
            AddFolderFiles(UserStartupFolder(*profile), profile.get());
        }
        AddDisabledItems();
    });
}

DWORD CStartupList::GetItems(std::wstring sid, StartupItemList** list)
{
    if (!list)
        return 0;
    *list = nullptr;
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        auto items = std::make_unique<StartupItemList>();
        for (const auto& [id, item] : m_items) {
            if (item->User() && item->User()->sid != sid)
                continue;
            std::wstring path = Trim(item->GetFilePath());
            if (path.empty())
                continue;
            auto info = std::make_unique<StartupItemInfo>();
            info->id = id;
            info->path = std::move(path);
            info->arguments = item->GetArguments();
            info->kind = item->Kind();
            info->allUsers = item->User() ? 0 : 1;
            info->enabled = item->Enabled();
            items->push_back(info.release());
        }
        *list = items.release();
        return 1;
    });
}

void CStartupList::FreeItems(StartupItemList** list)
{
    NoThrow([&] {
        if (!list || !*list)
            return;
        for (StartupItemInfo* info : **list)
            delete info;
        delete *list;
        *list = nullptr;
    });
}

DWORD CStartupList::DeleteItem(DWORD id)
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        auto found = m_items.find(id);
        if (found == m_items.end() || !found->second->Delete())
            return 0;
        m_items.erase(found);
        return 1;
    });
}

DWORD CStartupList::SetItemState(DWORD id, DWORD state)
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        auto found = m_items.find(id);
        if (found == m_items.end())
            return 0;
        return found->second->SetEnabled(state);
    });
}

void CStartupList::Clear()
{
    NoThrow([&] { m_items.clear(); });
}
