// MaintEngine.h - CMaintEngine, the single entry point of the maintenance
// engine. The main window creates one from the engine configuration and
// deletes it when it closes; the pages reach the scan and clean machinery,
// the modules and the small services below through it.
//
// The facade loads the extension manager ("Switchyard.dll") from the program
// folder, asks it for the logging plug-in's interface, builds the managers,
// and tears everything down in a fixed order: the extension manager first,
// then the modules, whose plug-in objects stay callable because the plug-in
// libraries are never unloaded. Without the extension manager every module
// is still built and runs without the extension services.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ExtUnknown.h"
#include "MaintEngine/IMaintEngine.h"
#include "maintenance/FileCacheManager.h"
#include "maintenance/MaintCleanManager.h"
#include "maintenance/MaintScanManager.h"
#include "maintenance/ScanModules.h"
#include "maintenance/TaskManager.h"
#include "platform/clock.h"
#include "platform/library.h"

class ISwitchyard;

// The process-wide map from a file extension (lower case, with its dot) to
// its category: 1 audio, 2 video, 4 images, 8 documents. The duplicate-file
// scanner counts an extension it does not hold as 16 (other). Filled by the
// facade's constructor, read afterwards.
extern std::map<std::wstring, DWORD> ExtensionCategoryMap;

// Where file icons come from: the shell's icon of a file (null when it has
// none) and how a cached icon is destroyed.
struct FileIconSource {
    std::function<void*(const std::wstring& path)> get;
    std::function<void(void* icon)> destroy;
};

// Icons by file path (exact text, compared with case). The cache owns the
// icons: callers never destroy them.
class CBitmapCache {
public:
    explicit CBitmapCache(FileIconSource source);
    // Destroys every cached icon.
    virtual ~CBitmapCache();
    CBitmapCache(const CBitmapCache&) = delete;
    CBitmapCache& operator=(const CBitmapCache&) = delete;

    // Null, and nothing cached, for a path that names nothing (so a file made
    // later is looked up then); otherwise the cached icon, asking the source
    // once per path and caching its answer, null included.
    void* GetFileIcon(const std::wstring& path);

private:
    FileIconSource m_source;
    std::map<std::wstring, void*> m_icons;
};

// Holds nothing; the facade creates and deletes it.
class CDiskBrowser {
public:
    virtual ~CDiskBrowser() = default;
};

// What the program leaves at its defaults and tests replace.
struct MaintEngineOptions {
    // Builds the scan manager's modules; empty: the program's own.
    ScanModuleFactory scanModules;
    // Null: the system clock.
    IEngineClock* clock = nullptr;
    // Empty: no file has an icon.
    FileIconSource icons;
    // Empty: the restore point before a clean goes through the client library.
    RestorePointMaker restorePoint;
    // The file cache's clock and save hook; empty: the program's own.
    FileCacheOptions fileCache;
};

class CMaintEngine final : public IMaintEngine {
public:
    // Throws std::invalid_argument when the configuration has no program
    // folder.
    explicit CMaintEngine(const EngineConfig& config, MaintEngineOptions options = {});
    ~CMaintEngine() override;

    CMaintEngine(const CMaintEngine&) = delete;
    CMaintEngine& operator=(const CMaintEngine&) = delete;

    CMaintScanManager* GetScanManager() override;
    CMaintCleanManager* GetCleanManager() override;
    // The file-information cache, made on first use.
    CFileCacheManager* GetFileCache();
    ITaskManager* GetTaskManager() override;
    IStartupListAdaptor* GetStartupList() override;
    IBHOAdaptor* GetBHOList() override;
    IOptimizationModule* GetOptimizationModule() override;
    void SetOptimizationModule(IOptimizationModule* module) override;
    IDriverManager* GetDriverManager() override;

    void StartScan(const DWORD* kinds) override;
    void AddCleanEventReciever(ICleanEventReciever* receiver) override;
    IDuplicateFileScanner* CreateDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver) override;
    void* GetFileIcon(const std::wstring& path) override;
    void SaveSupportLog(const std::wstring& path, IEngineLogCallback* callback) override;
    bool ServesKind(ScanKind kind) override;
    std::wstring BuildFileExtensionUrl(const std::wstring& text, int productId,
                                       const std::wstring& vendorId) override;

    // The facade's own configuration copy; modules point at it.
    const EngineConfig& Config() const { return m_config; }
    // The loaded extension manager, or null.
    ISwitchyard* GetExtensionManager() const { return m_pSwitchyard; }
    // The logging plug-in's interface, or null.
    CExtUnknown* GetCommonLogger() const { return m_pCommonLogger.get(); }
    // The support-log builder the cleaning modules record into.
    CEngineLogger* GetEngineLogger() const { return m_pLogger; }

    // The look-up page address for a base address (scheme, host and path,
    // e.g. "https://host/"); empty when the base is empty. Each query value
    // is percent-encoded.
    static std::wstring MakeFileExtensionUrl(const std::wstring& baseUrl, const std::wstring& text,
                                             int productId, const std::wstring& vendorId);
    // The look-up key: MD5 of the extension's ANSI bytes, lower-cased, and
    // the salt, as 32 lower-case hexadecimal digits.
    static std::wstring FileExtensionKey(const std::wstring& extension);

private:
    void LoadExtensionManager(const std::wstring& folder);
    // Gives the extension manager's Utility services the engine's data folder.
    void ShareDataFolder();

    EngineConfig m_config;
    MaintEngineOptions m_options;
    // The setting FILE_EXTENSION_LOOKUP_URL of settings.xml; empty: none.
    std::wstring m_extensionLookupUrl;
    // The program folder with its trailing backslash.
    std::wstring m_programFolder;

    CMaintScanManager* m_pScanManager = nullptr;
    CMaintCleanManager* m_pCleanManager = nullptr;
    CTaskManager* m_pTaskManager = nullptr;
    CFileCacheManager* m_pFileCache = nullptr;
    IStartupListAdaptor* m_pStartupList = nullptr;
    IBHOAdaptor* m_pBHOList = nullptr;
    IOptimizationModule* m_pOptimization = nullptr;

    ISwitchyard* m_pSwitchyard = nullptr;
    platform::lib::HMODULE m_hSwitchyard = nullptr;
    // The facade's own reference; the support-log builder holds another.
    Ref<CExtUnknown> m_pCommonLogger;
    CEngineLogger* m_pLogger = nullptr;

    CDiskBrowser* m_pDiskBrowser = nullptr;
    CBitmapCache* m_pIconCache = nullptr;
};
