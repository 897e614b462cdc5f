// LoggingManager.h - CLoggingManager, the engine's event log and the settings
// of a technical-support log (ILoggingManager.h has the contract).
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "CorvathManager.h"
#include "ExtUnknownImpl.h"
#include "IAppPathManager.h"
#include "IFileUtil.h"
#include "ILoggingManager.h"
#include "IMalDBWrapper.h"
#include "ISignatureManager.h"
#include "Ref.h"
#include "platform/threadgroup.h"

class ISwitchyard;

// One configured folder of LogSettings.xml ("%NAME%" components allowed).
struct LogDirectoryRecord {
    std::wstring folder;
    LONG recurse = 0;
};

// One queued event: event, data, system message, malware name, old data.
struct LogMessageRecord {
    std::wstring event;
    std::wstring data;
    std::wstring systemMessage;
    std::wstring malwareName;
    std::wstring oldData;
};

class CLoggingManager : public CExtUnknownImpl<ILoggingManager, IID_ILoggingManager> {
public:
    // The log state: queues, masks and the services a support log reads,
    // all guarded by `lock` (a lock of its own, not the controller map's).
    class CThreadSafetyAdvisor : public CCorvathManager::CThreadSafetyAdvisor {
    public:
        explicit CThreadSafetyAdvisor(ISwitchyard* host);
        ~CThreadSafetyAdvisor() override;

        // Empties both queues; then, when the file reads and parses, sets the
        // sections from its attributes and queues its folders and
        // extensions. Takes the lock.
        void LoadLogSettings(const std::wstring& path);

        platform::CriticalSection lock;
        Ref<ISignatureManager> signatureManager;
        Ref<IFileUtil> fileUtil;
        Ref<IAppPathManager> appPathManager;
        Ref<IMalDBWrapper> malDb;
        Ref<CExtUnknown> commonLogger; // the system-state logger, when loaded
        std::deque<std::wstring> extensions;
        std::deque<std::unique_ptr<LogDirectoryRecord>> folders;
        std::deque<std::unique_ptr<LogMessageRecord>> messages;
        DWORD sections = 0;
        DWORD scanSettings = 0;
        LONG initCode = 0; // the storage sink's "CorvathInitCode"
    };

    explicit CLoggingManager(ISwitchyard* host);

    // The most events the queue keeps; older ones make room for newer.
    static constexpr std::size_t kMaxQueuedMessages = 2000;

    LONG StartLog(const std::wstring& outputPath, const std::wstring& appVersion, LONG sectionsOff,
                  ILogObserver* observer, LONG productId, LONG vendorId) override;
    void LogDebugMessage(const std::wstring& event, const std::wstring& data,
                         const std::wstring& systemMessage, const std::wstring& malwareName,
                         const std::wstring& oldData) override;
    void LogEvent(const std::wstring& event, const std::wstring& data, DWORD errorCode,
                  const std::wstring& malwareName, const std::wstring& oldData) override;
    void AddInternetFileExtension(const std::wstring& extension) override;
    void AddDirectory(const std::wstring& folder, LONG recurse) override;
    void SetScanSettings(LONG flag0, LONG flag1, LONG flag2, LONG flag3, LONG flag4, LONG flag5, LONG flag6,
                         LONG flag7, LONG flag8, LONG flag9) override;
    void ApplyScanOptions(IScanOptions* options) override;
    void SetLogSections(LONG registry, LONG processes, LONG hosts, LONG filesystem,
                        LONG internetFiles) override;
    LONG HasQueuedMessages() override;
    LONG HasScanSettings() override;

    // The log state, for a support-log writer and for tests.
    CThreadSafetyAdvisor& State() { return *m_state; }

    // A support-log job's controller: the base's job control, and the
    // completion observer, counted while the controller lives.
    class CLogController : public CCorvathManager::CCorvathController {
    public:
        CLogController(LONG jobId, ILogObserver* observer);
        ILogObserver* Observer() const { return m_observer.get(); }

    private:
        Ref<ILogObserver> m_observer;
    };

    // The system's text for a Win32 code on one line; empty when the system
    // has no text for it.
    static std::wstring SystemMessage(DWORD errorCode);

private:
    ~CLoggingManager() override;

    // One support log: builds the document under the state's lock, writes
    // it outside, tells the observer and removes the controller.
    void RunLogJob(CLogController* controller, std::wstring outputPath, std::wstring appVersion,
                   LONG sectionsOff, LONG productId, LONG vendorId);

    Ref<IAppPathManager> m_appPathManager;
    std::unique_ptr<CThreadSafetyAdvisor> m_state;
    // The support-log jobs; declared last, so they are joined before the
    // state goes.
    platform::ThreadGroup m_jobs;
};
