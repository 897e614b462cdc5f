// ILoggingManager.h - the engine's event log: every finding, quarantine and
// clean outcome that the specialists, the janitor and the engine host report
// (LogEvent), each with the system's text for its error code, plus the
// settings of a technical-support log (sections, scan settings, folders and
// browser-cache extensions, the latter two from LogSettings.xml in the
// program folder).
//
// One object per extension manager, made with the host. Events are queued in
// memory in arrival order and kept for the object's life; only a
// technical-support log writes them out. Every operation that touches the
// queues or masks takes the object's lock, so events may come from any
// thread.
//
// Event names used by the Utility services (the data text in brackets):
//   FILE_QUARANTINE_SUCCESS / FILE_QUARANTINE_FAILED          (file path)
//   REGVALUE_QUARANTINE_SUCCESS / REGVALUE_QUARANTINE_FAILED  (root\key\value)
//   REGKEY_QUARANTINE_SUCCESS / REGKEY_QUARANTINE_FAILED      (root\key)
//   BEGINE_CHANGE_FILE_SUCCESS / BEGINE_CHANGE_FILE_FAILED    (file path)
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "IScanOptions.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

// Told once when a technical-support log has been written; counted like an
// entity (AddRef and Release first).
class ILogObserver {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual void OnLogComplete() = 0;

protected:
    ~ILogObserver() = default;
};

// Section bits (SetLogSections, the attributes of LogSettings.xml).
enum : DWORD {
    LOG_SECTION_REGISTRY = 0x1,       // "registry": RegHooks and SysSettings
    LOG_SECTION_HOSTS = 0x2,          // "hosts"
    LOG_SECTION_PROCESSES = 0x4,      // "processes"
    LOG_SECTION_FILESYSTEM = 0x8,     // "filesystem"
    LOG_SECTION_INTERNETFILES = 0x10, // "internetfiles"
};

class ILoggingManager : public CExtUnknown {
public:
    // Starts a technical-support log job writing `outputPath` and answers
    // its job id; 0 when no log can be started.
    virtual LONG StartLog(const std::wstring& outputPath, const std::wstring& appVersion, LONG sectionsOff,
                          ILogObserver* observer, LONG productId, LONG vendorId) = 0;
    // Queues a record of the five texts as given.
    virtual void LogDebugMessage(const std::wstring& event, const std::wstring& data,
                                 const std::wstring& systemMessage, const std::wstring& malwareName,
                                 const std::wstring& oldData) = 0;
    // Queues a record whose system message is the system's text for the
    // Win32 code on one line (empty when the system has no text for it).
    virtual void LogEvent(const std::wstring& event, const std::wstring& data, DWORD errorCode,
                          const std::wstring& malwareName, const std::wstring& oldData) = 0;
    virtual void AddInternetFileExtension(const std::wstring& extension) = 0;
    virtual void AddDirectory(const std::wstring& folder, LONG recurse) = 0;
    // Scan settings: bit n set when flag n (0 to 9, in argument order) is non-zero.
    virtual void SetScanSettings(LONG flag0, LONG flag1, LONG flag2, LONG flag3, LONG flag4, LONG flag5,
                                 LONG flag6, LONG flag7, LONG flag8, LONG flag9) = 0;
    // SetScanSettings with the options 0, 1, 4, 2, 5, 9, 6, 8, 7 and 10.
    virtual void ApplyScanOptions(IScanOptions* options) = 0;
    // Sections 0x1, 0x4, 0x2, 0x8, 0x10 for the non-zero arguments.
    virtual void SetLogSections(LONG registry, LONG processes, LONG hosts, LONG filesystem,
                                LONG internetFiles) = 0;
    virtual LONG HasQueuedMessages() = 0;
    virtual LONG HasScanSettings() = 0;
};
