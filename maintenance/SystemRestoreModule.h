// SystemRestoreModule.h - restore points for the restore page and the clean
// manager.
//
// CSystemRestoreClient binds the restore point client library
// ("SRCLIENT.DLL" of the program folder) by name when it is built and frees
// it when it goes; without the library or an export, making and removing
// points fail and say why. CSystemRestoreModule is the restore page's
// ISystemRestoreModule: it lists and rolls back through the platform's
// System Restore calls (no library needed) and makes and removes points
// through the client.
//
// Window thread of the caller; listing and roll back run on a worker thread
// that the call waits for.
#pragma once

#include "MaintEngine/Services.h"
#include "platform/library.h"
#include "platform/restore.h"

#include <string>

class CSystemRestoreClient {
public:
    CSystemRestoreClient();
    ~CSystemRestoreClient();
    CSystemRestoreClient(const CSystemRestoreClient&) = delete;
    CSystemRestoreClient& operator=(const CSystemRestoreClient&) = delete;

    bool CanMakePoints() const { return m_setRestorePoint != nullptr; }
    bool CanRemovePoints() const { return m_removeRestorePoint != nullptr; }

    // Begins a system change of point `type` with the description (cut to
    // the 255 characters the field holds), then ends it. `*sequence` gets
    // the point's number once the begin made it (0 when no point exists).
    // ERROR_SUCCESS when both calls succeeded; else the reason:
    // ERROR_MOD_NOT_FOUND without the library, ERROR_PROC_NOT_FOUND without
    // the export, or the status the library gave.
    DWORD MakePoint(const std::wstring& description, DWORD type, DWORD* sequence);
    // ERROR_SUCCESS, ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, or what the
    // library returned.
    DWORD RemovePoint(DWORD sequence);

    // One line on why a point was not made, for the debug output.
    static std::wstring ReasonText(DWORD code);

private:
    platform::lib::HMODULE m_library = nullptr;
    platform::restore::SetRestorePointFn m_setRestorePoint = nullptr;
    platform::restore::RemoveRestorePointFn m_removeRestorePoint = nullptr;
};

class CSystemRestoreModule final : public ISystemRestoreModule {
public:
    // Appends the points (cancelled ones left out) in the order made. False
    // when the points cannot be read (a damaged index).
    bool EnumerateRestorePoints(std::vector<RestorePointRecord>* points) override;
    bool RemoveRestorePoint(DWORD sequenceNumber) override;
    // True when the registry was rolled back; the caller restarts Windows.
    bool RestoreSystem(DWORD sequenceNumber) override;
    // Makes a point of type 12 (modify settings); `record` may be null.
    bool AddRestorePoint(const std::wstring& description, RestorePointRecord* record) override;
    RestoreFailure LastRestoreFailure() const override { return m_restoreFailure; }
    std::wstring LastAddFailure() const override { return m_addFailure; }

private:
    CSystemRestoreClient m_client;
    RestoreFailure m_restoreFailure;
    std::wstring m_addFailure;
};

// A point's creation time as the page shows it: the WMI date-time text (UTC)
// as local time, "%m/%d/%Y %I:%M:%S %p". Empty when the text has 14
// characters or fewer or its fields are not a time.
std::wstring CreationTimeText(const std::wstring& wmiTime);
