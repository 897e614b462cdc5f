// PrivacyModule.h - the privacy cleaner: its definitions tree (read from
// privacy.db in the program folder), the path variables its locations are
// written with, the scan that reports each trace found, the clean of a
// finding and the user's selection of categories, applications and entities
// (kept in the registry under the profile key's ScanSettings).
//
// Every file-system location passes CPrivacyLocationGuard before it is
// searched or anything in it is deleted. A finding keeps what the scan
// counted (each file with its identity, or the recycle bin's items), and its
// clean removes exactly those that are still the same, with the folders they
// leave empty; nothing made after the scan, no desktop.ini and no link.
//
// Threads: loading and the selection run on the window thread (and at
// shutdown); the scan runs on the scan thread, the clean on the clean
// thread. The checked flags are single 32-bit values read and written
// atomically; the tree itself does not change after loading.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MaintEngine/MaintRecords.h"
#include "MaintEngine/Receivers.h"
#include "maintenance/PrivacyLocations.h"
#include "maintenance/ScanModules.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/recyclebin.h"
#include "platform/registry.h"

struct PRIVACY_ITEM {
    std::wstring type;
    std::wstring location; // expanded and lower-cased
    std::wstring action;
    DWORD defaultValue = 0;
    std::wstring valueName;
};

struct PRIVACY_ENTITY final : IPrivacyEntity {
    std::wstring name;
    DWORD defaultValue = 0;
    std::atomic<DWORD> checked{0};
    std::wstring help;
    std::multimap<std::wstring, PRIVACY_ITEM> items; // by location

    std::wstring GetName() override { return name; }
    std::wstring GetHelp() override { return help; }
    void SetChecked(DWORD value) override { checked.store(value); }
    DWORD IsChecked() override { return checked.load(); }
};

struct PRIVACY_APPLICATION final : IPrivacyApplication {
    std::wstring name;
    DWORD defaultValue = 0;
    std::atomic<DWORD> checked{0};
    std::wstring help; // the definitions never fill it
    std::vector<std::unique_ptr<PRIVACY_ENTITY>> entities;

    std::wstring GetName() override { return name; }
    DWORD GetEntityCount() override { return DWORD(entities.size()); }
    IPrivacyEntity* GetEntity(DWORD index) override
    {
        return index < entities.size() ? entities[index].get() : nullptr;
    }
    void SetChecked(DWORD value) override { checked.store(value); }
    DWORD IsChecked() override { return checked.load(); }
};

struct PRIVACY_CATEGORY final : IPrivacyCatagory {
    std::wstring name;
    std::wstring help;
    std::atomic<DWORD> checked{1};
    std::vector<std::unique_ptr<PRIVACY_APPLICATION>> applications;

    std::wstring GetName() override { return name; }
    std::wstring GetHelp() override { return help; }
    DWORD GetApplicationCount() override { return DWORD(applications.size()); }
    IPrivacyApplication* GetApplication(DWORD index) override
    {
        return index < applications.size() ? applications[index].get() : nullptr;
    }
    void SetChecked(DWORD value) override { checked.store(value); }
    DWORD IsChecked() override { return checked.load(); }
};

// One file a finding counted, with what makes it the same file at clean time.
struct PrivacyTraceFile {
    std::wstring path; // Windows path, as Wine shows it
    // Its host path below the finding's base folder, by the host names the
    // walk found ("sub/a:b.tmp"): the file is cleaned by it, as a name Wine
    // shows may not be spelled by a Windows path, or may lead elsewhere.
    std::string host;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// A privacy finding with what its scan counted.
class CPrivacyTraceResult final : public CScanResultPrivacy {
public:
    CPrivacyTraceResult(PrivacyItemRecord record, IPrivacyModule* module)
        : CScanResultPrivacy(std::move(record), module)
    {
    }
    // The folder the files were found under (the item's folder or search base).
    std::wstring base;
    std::vector<PrivacyTraceFile> files;
    std::vector<platform::shell::RecycleBinItem> recycled;
};

class CPrivacyModule final : public IPrivacyModule {
public:
    CPrivacyModule(IScanResultReciever* results, IScanProgressReciever* progress, const EngineConfig* config);
    // Saves the selection, then drops the definitions.
    ~CPrivacyModule() override;

    void SetDefinitionsPath(std::wstring path) { m_definitionsPath = std::move(path); }
    // Resets, builds the path variables, reads the definitions, then the saved
    // selection.
    void Load();

    // IPrivacyModule
    void Scan() override;
    DWORD Clean(IScanResult* result, ICleanProgressReciever* receiver) override;
    DWORD GetCategoryCount() override { return DWORD(m_categories.size()); }
    IPrivacyCatagory* GetCategory(DWORD index) override;
    void ResetSelectionToDefaults() override;
    LONG SaveSelection() override;
    void SetLogSink(CEngineLogger* logger) override { m_logSink = logger; }

    // The path variables replaced, then the environment expanded (at most 259
    // characters; a longer text expands to nothing).
    std::wstring ExpandLocation(const std::wstring& text) const;
    void ReadSelection();
    const std::map<std::wstring, std::wstring>& PathVariables() const { return m_variables; }
    // Opens the key of an item location ("HKCU\..." or "HKLM\...") for the
    // scan and the clean, in the 64-bit view when asked.
    static LONG OpenItemKey(const std::wstring& location, bool view64, platform::reg::HKEY* key);
    // The same opening with the given access (the location variables read).
    static LONG OpenLocationKey(const std::wstring& location, REGSAM access, platform::reg::HKEY* key);

private:
    struct LocationVariable {
        std::wstring name, location, valueName, type;
    };

    void ResetDefinitions();
    void BuildPathVariables();
    void LoadDefinitions();
    void ConfigureGuard();
    std::wstring ReadIniLocation(const std::wstring& path, const std::wstring& key,
                                 const std::wstring& section);
    std::wstring ReadRegistryLocation(bool view64, const std::wstring& location,
                                      const std::wstring& valueName);
    // A variable's value read from the registry or an INI file becomes a path;
    // it must pass the guard, else the variable is left out.
    void AddReadVariable(const std::wstring& name, const std::wstring& value);

    void ScanItem(PRIVACY_CATEGORY& category, PRIVACY_APPLICATION& application, PRIVACY_ENTITY& entity,
                  const PRIVACY_ITEM& item);
    void Report(PRIVACY_CATEGORY& category, PRIVACY_APPLICATION& application, PRIVACY_ENTITY& entity,
                const PRIVACY_ITEM& item, const std::wstring& location, CPrivacyTraceResult* result);
    bool IsProtectedFolder(std::wstring location) const;

    DWORD CleanFiles(CPrivacyTraceResult& result, bool removeBase, ICleanProgressReciever* receiver);

    std::wstring m_version;
    std::wstring m_date;
    std::wstring m_definitionsPath;
    std::vector<LocationVariable> m_locationVariables;
    std::vector<std::unique_ptr<PRIVACY_CATEGORY>> m_categories;
    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    std::map<std::wstring, std::wstring> m_variables;
    std::atomic<LONG> m_stop{0};
    CEngineLogger* m_logSink = nullptr;
    const EngineConfig* m_config;
    CPrivacyLocationGuard m_guard;
};

// The module of the program: definitions from privacy.db in the program folder.
std::unique_ptr<IPrivacyModule> CreatePrivacyModule(const ScanModuleContext& context);
