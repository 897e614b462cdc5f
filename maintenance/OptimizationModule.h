// OptimizationModule.h - COptimizationModule, the Windows settings the
// optimisation page switches: hibernation, hybrid sleep, error reporting,
// prefetch and superfetch, the search service, clearing the page file at
// shutdown, and the prefetch-folder clean.
//
// Settings are read from and written to the prefix registry; the two
// powercfg commands and the service's start and stop go through the
// platform layer (platform/services.h), which carries them out at once.
// Keys are opened, never created, so a prefix without them reads every
// setting as off and nothing is made.
//
// Before a setter writes, the previous state of every value it touches (its
// type and data, or its absence) is kept as a new registry file in the
// backup folder ("Windows Registry Editor Version 5.00", the 64-bit view),
// so importing it undoes the change. When that file cannot be written
// nothing is changed and the setter answers 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MaintEngine/Services.h"
#include "platform/registry.h"
#include "platform/services.h"

class COptimizationModule final : public IOptimizationModule {
public:
    // `backupFolder`: a Windows folder, made when the first backup is
    // written; empty: no setter writes anything.
    explicit COptimizationModule(std::wstring backupFolder);
    ~COptimizationModule() override;

    DWORD IsHibernationSupported() override;
    DWORD IsHibernationOn() override;
    DWORD SetHibernation(DWORD on) override;
    DWORD IsHybridSleepSupported() override;
    DWORD IsHybridSleepOn() override;
    DWORD SetHybridSleep(DWORD on) override;
    DWORD IsErrorReportingSupported() override;
    DWORD IsErrorReportingOn() override;
    DWORD SetErrorReporting(DWORD on) override;
    DWORD IsPrefetchSupported() override;
    DWORD IsPrefetchOn() override;
    DWORD SetPrefetch(DWORD on) override;
    DWORD CleanPrefetchFolder() override;
    DWORD IsSearchServicePresent() override;
    DWORD IsSearchServiceRunning() override;
    DWORD SetSearchService(DWORD on) override;
    DWORD IsPageFileClearingSupported() override;
    DWORD IsPageFileClearingOn() override;
    DWORD SetPageFileClearing(DWORD on) override;

    // One value a setter touches.
    struct ValueRef {
        platform::reg::HKEY root;
        std::wstring keyPath;
        std::wstring name;
    };
    // The backups written so far, oldest first.
    const std::vector<std::wstring>& Backups() const { return m_backups; }

private:
    struct SearchServiceRecord {
        platform::services::ServiceRecord service;
        DWORD running = 0;
        DWORD automatic = 0;
        DWORD present = 0;
    };

    // Writes the backup of the values as they are now; false when it cannot.
    bool BackUp(const std::vector<ValueRef>& values);
    // Backs the values up, then writes each DWORD; the last write's success.
    DWORD WriteDwords(const std::vector<std::pair<ValueRef, DWORD>>& writes);
    std::wstring ActivePowerScheme();
    std::wstring HybridSleepKey();
    SearchServiceRecord& SearchService();

    std::wstring m_backupFolder;
    std::vector<std::wstring> m_backups;
    std::optional<SearchServiceRecord> m_search;
};
