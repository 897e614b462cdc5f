// StartupList.h - CStartupList, the startup items of the machine and of its
// users (IStartupList.h has the contract), with CRunItem, one item, and the
// profile list it shares with the browser-helper-object list.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExtUnknownImpl.h"
#include "IRegistryUtil.h"
#include "IStartupList.h"
#include "IThreatSuppressionManager.h"
#include "Ref.h"
#include "platform/registry.h"

class ISwitchyard;

// One subkey of ProfileList: the SID text as stored and the profile folder
// ("ProfileImagePath" expanded; empty when it cannot be read).
struct UserProfileEntry {
    std::wstring sid;
    std::wstring profileFolder;
};

using UserProfileList = std::vector<std::unique_ptr<UserProfileEntry>>;

// Rebuilds the list from the machine's ProfileList key (Windows NT
// CurrentVersion), in enumeration order; an entry is added even when its subkey
// cannot be opened.
void RefreshProfiles(UserProfileList& profiles);

// HKEY_USERS\<sid> opened for reading, when that user's hive is loaded.
bool OpenUserHive(const std::wstring& sid, REGSAM view, platform::reg::HKEY* key);

class CStartupList;

class CRunItem {
public:
    // `backupKey`: for a disabled item, its backup key's path below HKLM as
    // found (empty: the usual "<backup>\<group>\<name>").
    CRunItem(CStartupList* owner, std::wstring name, DWORD kind, const UserProfileEntry* user, DWORD enabled,
             DWORD wow64Redirected, std::wstring backupKey = {});
    virtual ~CRunItem() = default;

    // The command, lower-cased: the Run value's data, the backup's
    // "command", or for a shortcut the target and its arguments.
    virtual std::wstring GetCommand();
    virtual std::wstring GetFilePath();
    virtual std::wstring GetArguments();
    virtual DWORD SetEnabled(DWORD state);
    virtual DWORD Delete();

    // Backup key path below HKLM (64-bit view): "<backup>\<group>\<name>".
    std::wstring GetBackupKeyPath() const;
    // "AllUser" or the user's SID text.
    std::wstring GroupName() const;
    // The Startup folder this item's file lives in; empty for a value.
    std::wstring StartupFolder() const;
    // KEY_WOW64_32KEY / KEY_WOW64_64KEY as the item was found; 0 on a 32-bit system.
    REGSAM ViewFlag() const;

    const std::wstring& Name() const { return m_name; }
    DWORD Kind() const { return m_kind; }
    const UserProfileEntry* User() const { return m_user; }
    DWORD Enabled() const { return m_enabled; }
    DWORD Wow64Redirected() const { return m_wow64Redirected; }
    // A disabled item of a user no longer in ProfileList: listed as the
    // machine's, deleted on request, never enabled.
    void SetOwnerGone(bool gone) { m_ownerGone = gone; }

private:
    bool OpenRoot(platform::reg::HKEY* root) const;
    std::wstring RunKeyPath() const;
    // The end of a disable: on success the item's backup key is `backupKey`;
    // otherwise that key is deleted again. 1 or 0.
    DWORD FinishDisable(bool done, const std::wstring& backupKey);
    DWORD DisableValue();
    DWORD EnableValue();
    DWORD DisableShortcut();
    DWORD EnableShortcut();
    void SuppressValue(DWORD type, const std::vector<std::uint8_t>& data);

    std::wstring m_name;
    DWORD m_kind;
    const UserProfileEntry* m_user;
    DWORD m_enabled;
    CStartupList* m_owner;
    DWORD m_wow64Redirected;
    std::wstring m_backupKey;
    bool m_ownerGone = false;
};

class CStartupList : public CExtUnknownImpl<IStartupList, IID_IStartupList> {
public:
    explicit CStartupList(ISwitchyard* host);

    void Refresh() override;
    DWORD GetItems(std::wstring sid, StartupItemList** list) override;
    void FreeItems(StartupItemList** list) override;
    DWORD DeleteItem(DWORD id) override;
    DWORD SetItemState(DWORD id, DWORD state) override;
    void Clear() override;

    const std::wstring& BackupKeyPath() const { return m_backupKeyPath; }
    // The backup folder for shortcuts, made (mode 0700) when missing. Empty
    // when the engine has no data folder, or the folder is not a real folder
    // of ours: shortcuts are then not disabled.
    std::wstring EnsureBackupFolder() const;
    const std::wstring& BackupFolder() const { return m_backupFolder; }
    IThreatSuppressionManager* Suppression() const { return m_suppression.get(); }
    IRegistryUtil* RegistryUtil() const { return m_registry.get(); }

    // Shortcut file -> "target args" as the shell link gives them (target
    // quoted when it holds a space); empty when it is no shortcut.
    static std::wstring GetShortcutCommand(const std::wstring& path);
    // Splits a command into an existing file and its arguments; both left
    // as they were when no existing file is found.
    static void SplitCommandLine(const std::wstring& command, std::wstring& path, std::wstring& arguments);
    static bool ResolveExecutablePath(std::wstring& path);

private:
    ~CStartupList() override;

    void AddItem(std::unique_ptr<CRunItem> item);
    void AddRunValues(platform::reg::HKEY root, const std::wstring& keyPath, DWORD kind, REGSAM view,
                      const UserProfileEntry* user, DWORD wow64Redirected);
    void AddFolderFiles(const std::wstring& folder, const UserProfileEntry* user);
    void AddDisabledItems();

    DWORD m_nextId = 1;
    std::map<DWORD, std::unique_ptr<CRunItem>> m_items;
    UserProfileList m_profiles;
    std::wstring m_backupKeyPath;
    std::wstring m_backupFolder;
    Ref<IThreatSuppressionManager> m_suppression;
    Ref<IRegistryUtil> m_registry;
};
