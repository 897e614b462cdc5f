// EngineLogger.h - CEngineLogger, the builder of the technical-support
// package the user saves from the log page and sends to support: one zip
// file holding
//   "logfile.xml"  root "Support_Log": the info sections, "common_logging"
//                  (the system-state logger's registry hooks, settings,
//                  processes and scheduled tasks), the result nodes the
//                  cleaning modules recorded since the previous package, and
//                  "sorvane_logging", the registry cleaner's log;
//   "server.txt"   the driver service's cached reply, decoded from its
//                  SafeStore container (left out when missing or damaged);
//   "client.txt"   the last driver request as it stands (left out when
//                  missing).
// Every text in logfile.xml is escaped and the document holds only ASCII,
// so it reads the same in the code page and in UTF-8. The registry log is
// embedded as elements when it is well-formed, else as escaped text: no
// outside text can change the document's structure.
//
// The package is built in memory and written in one step (temporary file
// beside it, then rename): the path holds the old file or the whole new one.
//
// Threads: AddResultNode runs on the clean thread, the package on a worker
// thread of its own; the lists are locked. Worker threads are joined by
// WaitForSaves and the destructor.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MaintEngine/EngineConfig.h"
#include "common/Interfaces/Ref.h"
#include "platform/threadgroup.h"

class CExtUnknown;
class IEngineLogCallback;
class IRegistryModule;

// An element a cleaning module records: a name and its attributes in order,
// values as they are (the logger escapes them).
struct LogResultNode {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
};

class CEngineLogger {
public:
    // Takes a reference on the registry module and on the system-state
    // logger (both may be null); `config` (may be null) must outlive it.
    CEngineLogger(IRegistryModule* registry, CExtUnknown* commonLogger, const EngineConfig* config);
    virtual ~CEngineLogger();
    CEngineLogger(const CEngineLogger&) = delete;
    CEngineLogger& operator=(const CEngineLogger&) = delete;

    void AddInfo(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    // The logger owns the node from now on; null is ignored.
    void AddResultNode(std::unique_ptr<LogResultNode> node);

    // Starts a worker thread that writes the package to `zipPath` (a Windows
    // path) and then calls `callback` (may be null) once, whatever happened.
    // Returns at once.
    void SaveSupportLog(const std::wstring& zipPath, IEngineLogCallback* callback);
    // Joins every package thread started so far.
    void WaitForSaves();

    // logfile.xml's text (takes the result nodes: the next one holds only
    // what is added after).
    std::string BuildDocument();
    // The package's bytes; empty when the zip could not be made.
    std::string BuildPackage();

private:
    void WritePackage(const std::wstring& zipPath);

    Ref<IRegistryModule> m_registry;
    Ref<CExtUnknown> m_commonLogger;
    const EngineConfig* m_config;

    std::mutex m_mutex; // the sections and the result nodes
    std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> m_sections;
    std::vector<std::unique_ptr<LogResultNode>> m_nodes;

    std::mutex m_saveMutex; // one package at a time (the registry log has no lock)
    platform::ThreadGroup m_threads;
};
