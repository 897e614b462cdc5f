// MaintIgnoreManager.h - CMaintIgnoreManager: the engine's ignore list of
// registry problems, malware files (processes) and privacy items that the
// user told the program to stop reporting.
//
// The scan manager asks it about every result before the pages see it; the
// results pages add results; the process page adds and tests processes; the
// ignore settings list and remove entries. Entries live in ignorelist.db, an
// XML file in the program's folder:
//
//     <ignorelist>
//     	<registry key="..." value="..." valuename="..." 64bit="1" />
//     	<privacy application="..." category="..." entry="..." />
//     	<process filepath="..." md5="..." version="..." />
//     </ignorelist>
//
// Attribute values are escaped to ASCII (EscapeXmlText). The file is saved
// whole, through a temporary file that replaces it, after every change and
// at destruction, so an ignore survives a program that ends abnormally and
// a failed save never loses the file that was there. A file that cannot be
// parsed is reported and kept beside the new one as
// "ignorelist.db.damaged" before anything is written over it.
//
// Driver entries belong to the driver back end's database, reached through
// the driver module: they are read from it with the list and after each
// driver added, and removed from it with their entry. Without a driver
// module, driver results cannot be added.
//
// Threads: every operation takes the manager's one lock. IsIgnored runs on
// the scan's module threads, everything else on the window thread.
#pragma once

#include "MaintEngine/Services.h"
#include "common/Interfaces/Ref.h"
#include "platform/sync.h"

#include <atomic>
#include <string>
#include <vector>

class IDriverModule;

// Entry kinds.
inline constexpr DWORD kIgnoreProcess = 0;
inline constexpr DWORD kIgnoreRegistry = 1;
inline constexpr DWORD kIgnorePrivacy = 2;
inline constexpr DWORD kIgnoreDriver = 3;

// Base of the entry kinds: the type and an atomic reference count from 1.
class CIgnoreEntry : public RefCounted<IIgnoreEntry> {
public:
    DWORD GetType() override { return m_type; }

protected:
    explicit CIgnoreEntry(DWORD type) : m_type(type) {}

private:
    DWORD m_type;
};

class CIgnoreProcessEntry final : public CIgnoreEntry, public IIgnoreProcessEntry {
public:
    // The path is kept lower-cased: process entries compare without case.
    CIgnoreProcessEntry(const std::wstring& filePath, std::wstring md5, std::wstring version);
    std::wstring GetKeyText() override { return m_filePath; }
    std::wstring GetMD5() override { return m_md5; }
    std::wstring GetFilePath() override { return m_filePath; }
    std::wstring GetVersion() override { return m_version; }

private:
    std::wstring m_md5, m_filePath, m_version;
};

class CIgnoreRegistryEntry final : public CIgnoreEntry, public IIgnoreRegistryEntry {
public:
    CIgnoreRegistryEntry(std::wstring key, std::wstring value, std::wstring valueName, DWORD is64Bit);
    // key@@value@@valuename@@64BIT (or @@32BIT).
    std::wstring GetKeyText() override;
    std::wstring GetKey() override { return m_key; }
    std::wstring GetValueName() override { return m_valueName; }
    std::wstring GetValue() override { return m_value; }
    DWORD Is64Bit() override { return m_is64Bit; }

private:
    std::wstring m_key, m_value, m_valueName;
    DWORD m_is64Bit;
};

class CIgnorePrivacyEntry final : public CIgnoreEntry, public IIgnorePrivacyEntry {
public:
    CIgnorePrivacyEntry(std::wstring application, std::wstring category, std::wstring entry);
    // application@@category@@entry.
    std::wstring GetKeyText() override;
    std::wstring GetApplication() override { return m_application; }
    std::wstring GetCategory() override { return m_category; }
    std::wstring GetEntry() override { return m_entry; }

private:
    std::wstring m_application, m_category, m_entry;
};

// An ignored driver of the driver database. The entry keeps its own copy
// of the record, so it stays valid however long a page holds it.
class CIgnoreDriverEntry final : public CIgnoreEntry, public IIgnoreDriverEntry {
public:
    explicit CIgnoreDriverEntry(const CIgnoredItem& record);
    // The record's id as decimal text.
    std::wstring GetKeyText() override { return std::to_wstring(m_id); }
    DWORD GetId() override { return DWORD(m_id); }
    std::wstring GetHardwareId() override { return m_hardwareId; }
    std::wstring GetName() override { return m_name; }
    std::wstring GetCompany() override { return m_company; }
    std::wstring GetTypeText() override { return m_type; }

private:
    std::int32_t m_id;
    std::wstring m_hardwareId, m_name, m_company, m_type;
};

class CMaintIgnoreManager final : public IMaintIgnoreManager {
public:
    // `dataFolder` is the machine's data folder (MachineDataFolder) as a
    // Windows path (a trailing backslash or not), made when the list is
    // first written; the list is read at once. The driver module may be null.
    CMaintIgnoreManager(IDriverModule* drivers, const std::wstring& dataFolder);
    // Saves the list, then releases the entries.
    ~CMaintIgnoreManager() override;

    CMaintIgnoreManager(const CMaintIgnoreManager&) = delete;
    CMaintIgnoreManager& operator=(const CMaintIgnoreManager&) = delete;

    DWORD IsIgnored(IScanResult* result) override;
    DWORD AddResult(IScanResult* result) override;
    DWORD AddEntry(IProcess* process) override;
    DWORD Contains(IProcess* process) override;
    void GetEntries(std::vector<IIgnoreEntry*>& entries) override;
    DWORD RemoveEntry(IIgnoreEntry* entry) override;

    // The list file (Windows path).
    const std::wstring& FilePath() const { return m_path; }
    // False when the last save failed (the list in memory is kept).
    bool LastSaveSucceeded() const { return m_lastSaveOk; }

    // An entry for a scan result (registry, malware, privacy), or null.
    static IIgnoreEntry* MakeIgnoreEntry(IScanResult* result);
    // An entry for a process with a file record, or null.
    static IIgnoreEntry* MakeProcessEntry(IProcess* process);
    // The document text of a list, as it is written.
    static std::string BuildDocument(const std::vector<Ref<IIgnoreEntry>>& entries);

private:
    // Under the lock.
    bool IsListedLocked(IIgnoreEntry* entry);
    void ReadIgnoreList();
    bool SaveLocked();
    // Takes over `entry` (may be null): listed and saved unless an equal
    // entry is listed already; 1 when it was added.
    DWORD AddNewEntry(IIgnoreEntry* entry);
    // Under the lock: the driver entries anew from the driver module, ahead
    // of the others.
    void ReloadDriverEntriesLocked();

    IDriverModule* m_drivers;
    platform::CriticalSection m_lock;
    std::vector<Ref<IIgnoreEntry>> m_entries;
    std::wstring m_path;
    bool m_damaged = false;
    bool m_lastSaveOk = true;
};
