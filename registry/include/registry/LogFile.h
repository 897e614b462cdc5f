// LogFile.h - the registry cleaner's technical-support and system-information
// log: the settings that choose what it collects, the registry items it
// records (ignored and found) and the log itself, which renders everything
// under the root element "Sorvane".
//
// The registry module owns one LogFile for its whole life. Found items are
// added on the clean thread; the text is collected and rendered on the
// support-log thread. The log has no lock: the two never run at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "registry/LogElements.h"
#include "registry/RegistryProblem.h"

// A folder the log lists.
struct LogDirectorySetting {
    std::wstring name;
    DWORD recurse = 0;
};

// A registry key the log dumps.
struct LogRegKeySetting {
    platform::reg::HKEY rootKey = nullptr;
    std::wstring subKey;
    DWORD recurse = 0;
};

// What the log collects (logsettings.xml; all zero without it). The setting
// lists run in the order the registry module built them.
struct LogSettings {
    DWORD registry = 0;
    DWORD hosts = 0;
    DWORD processes = 0;
    DWORD filesystem = 0;
    DWORD binary = 0;
    DWORD dword = 0;
    DWORD regsz = 0;
    std::vector<LogDirectorySetting> directories;
    std::vector<LogRegKeySetting> regKeys;
};

// The name of a category in the log's item lines ("COM/ActiveX", ...); empty
// for a number outside 0-10.
std::wstring RegLogCategoryName(LONG category);

// A registry item that was ignored. Built from an ignore text and its
// category: the key is the text up to its first backslash, the value the text
// after that backslash up to the next "|", the value name the text after that
// "|" up to the following one (or the end).
class CRegIgnoredLogItem {
public:
    CRegIgnoredLogItem(std::wstring_view text, LONG category);
    // <IgnoredItem key="..." value="..." valuename="..." type="..."/>
    std::wstring Render() const;

    std::wstring key; // escaped
    std::wstring value;
    std::wstring valueName;
    LONG category;
};

// A registry problem that was found (and perhaps cleaned).
class CRegFoundLogItem {
public:
    explicit CRegFoundLogItem(const CRegistryProblem& problem);
    // <FoundItem key="..." (key_64bit for the 64-bit view) value="..."
    // valuename="..." type="..." checkedforcleaning="yes|no" cleaned="yes|no"/>
    std::wstring Render() const;

    std::wstring key; // escaped
    std::wstring value;
    std::wstring valueName;
    LONG category;
    LONG cleaned = 0;
    LONG checked;
    LONG is64Bit;
};

class LogFile : public LogElement {
public:
    explicit LogFile(const LogSettings& settings);
    ~LogFile() override;

    const LogSettings& Settings() const { return m_settings; }

    // Items; ownership passes to the log, entries stay in the order added.
    void AddIgnoredItem(std::unique_ptr<CRegIgnoredLogItem> item);
    void AddDetectedItem(std::unique_ptr<CRegFoundLogItem> item);

    // The system sections, filled by the collection.
    void SetMetaInfo(std::unique_ptr<MetaInfo> meta);
    void AddProcess(std::unique_ptr<MyProcess> process);
    void AddRegistryKey(std::unique_ptr<RegKey> key);
    void AddHost(std::unique_ptr<Host> host);
    void AddDirectory(std::unique_ptr<Directory> folder);
    // Empties the Processes, Registry, Hosts and FileSystem sections (the
    // items stay), so that a new collection replaces the previous one instead
    // of repeating it.
    void ClearSystemSections();

    // Gathers the system sections the settings switch on (the registry keys
    // in both views, the hosts files, the processes, the folders) after a
    // new Meta element, appending to each section. Reads only.
    void Collect();

    // The whole log: "<Sorvane>", the Meta line (once collected), each
    // non-empty section, the ignored and found items, "</Sorvane>".
    const std::wstring& Render() override;

    // Writes the rendered text, in the ANSI code page, to the Logs folder as
    // "Sorvane-dd-mm-yy-HH-MM-SS.log", or "SystemInfo.log" with the flag.
    // The Logs folder is the machine's data folder's (SetDataFolder; made on
    // first use), else the program folder's (not created). False when the
    // file could not be written.
    bool Save(bool systemInformation);

    // The machine's data folder (a Windows path) whose Logs folder Save uses.
    void SetDataFolder(std::wstring folder) { m_dataFolder = std::move(folder); }

private:
    std::wstring m_dataFolder;
    LogSettings m_settings;
    std::unique_ptr<MetaInfo> m_meta;
    std::vector<std::unique_ptr<MyProcess>> m_processes;
    std::vector<std::unique_ptr<RegKey>> m_registry;
    std::vector<std::unique_ptr<Host>> m_hosts;
    std::vector<std::unique_ptr<Directory>> m_fileSystem;
    std::vector<std::unique_ptr<CRegFoundLogItem>> m_detected;
    std::vector<std::unique_ptr<CRegIgnoredLogItem>> m_ignored;
};
