#include "maintenance/MaintEngine.h"
#include "maintenance/DuplicateFileScanner.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "IAppPathManager.h"
#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "common/Interfaces/Ref.h"
#include "common/Md5Digest.h"
#include "maintenance/EngineLogger.h"
#include "maintenance/EngineSettings.h"
#include "maintenance/FileCacheManager.h"
#include "maintenance/StartupAdaptors.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/pe.h"
#include "platform/text.h"

std::map<std::wstring, DWORD> ExtensionCategoryMap;

namespace {

// {6A50209B-BA6F-4C2E-8961-777D075B1DA7}: the logging plug-in's ICommonLogger.
constexpr GUID kCommonLoggerId{0x6A50209B, 0xBA6F, 0x4C2E, {0x89, 0x61, 0x77, 0x7D, 0x07, 0x5B, 0x1D, 0xA7}};

// Appended to the extension before it is digested into the look-up key.
constexpr char kExtensionKeySalt[] = "{3E71DF00-9709-414b-BF6A-E414D977020F}";

void FillExtensionCategoryMap()
{
    struct Group {
        DWORD category;
        const wchar_t* extensions[27];
    };
    static const Group groups[] = {
        {1,
         {L".wav", L".mp3", L".mp2", L".aac", L".aif", L".m3u", L".mid", L".midi", L".mpa", L".ra", L".wma"}},
        {8, {L".doc", L".docx", L".msg", L".rtf", L".txt", L".wpd", L".pdf", L".xls", L".xlsx", L".odt"}},
        {4, {L".jpg", L".img", L".bmp", L".gif", L".pct", L".png", L".tif",  L".ico",  L".nef",
             L".crw", L".psd", L".dcr", L".ai",  L".dwg", L".cd5", L".fits", L".ilbm", L".jpeg",
             L".pcx", L".pbm", L".ppm", L".pgf", L".pgm", L".tga", L".sid",  L".tiff"}},
        {2,
         {L".avi", L".divx", L".flv", L".mov", L".mp4", L".rm", L".swf", L".wmv", L".mpeg", L".mpeg2",
          L".mpg", L".mkv"}},
    };
    for (const Group& group : groups)
        for (const wchar_t* extension : group.extensions)
            if (extension)
                ExtensionCategoryMap[extension] = group.category;
}

std::wstring EncodeQueryValue(const std::wstring& value)
{
    return platform::text::FromUtf8(platform::text::PercentEncode(value));
}

} // namespace

// ------------------------------------------------------------- icon cache

CBitmapCache::CBitmapCache(FileIconSource source) : m_source(std::move(source)) {}

CBitmapCache::~CBitmapCache()
{
    for (auto& [path, icon] : m_icons)
        if (icon && m_source.destroy)
            m_source.destroy(icon);
    m_icons.clear();
}

void* CBitmapCache::GetFileIcon(const std::wstring& path)
{
    if (platform::fs::GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    auto found = m_icons.find(path);
    if (found != m_icons.end())
        return found->second;
    void* icon = m_source.get ? m_source.get(path) : nullptr;
    m_icons.emplace(path, icon);
    return icon;
}

// ---------------------------------------------------------------- facade

CMaintEngine::CMaintEngine(const EngineConfig& config, MaintEngineOptions options)
    : m_config(config), m_options(std::move(options))
{
    FillExtensionCategoryMap();

    std::wstring folder = m_config.programFolder;
    if (folder.empty())
        throw std::invalid_argument("the engine configuration names no program folder");
    if (folder.back() != L'\\')
        folder += L'\\';

    LoadExtensionManager(folder);
    if (m_pSwitchyard)
        m_pSwitchyard->GetInterface(kCommonLoggerId, m_pCommonLogger.Put());
    ShareDataFolder();
    m_extensionLookupUrl = ReadProgramSetting(folder, "FILE_EXTENSION_LOOKUP_URL");
    m_programFolder = folder;
    // Trust for every web request and for code signers: a CA file of this
    // installation, else the system's trust store.
    platform::http::SetDefaultCaFile(platform::text::ToUtf8(ReadProgramSetting(folder, "TLS_CA_FILE")));
    platform::pe::SetTrustStore(platform::text::ToUtf8(ReadProgramSetting(folder, "SIGNER_CA_FILE")));

    // Creates the file cache, the process manager and the scan manager with
    // its modules; the support-log builder shares the registry module and the
    // logging plug-in's interface, and the cleaning modules record into it.
    CMaintScanManager* scanManager = GetScanManager();
    m_pLogger = new CEngineLogger(scanManager->GetRegistryModule(), m_pCommonLogger.get(), &m_config);
    if (IMalwareModule* malware = scanManager->GetMalwareModule())
        malware->SetLogSink(m_pLogger);
    if (IPrivacyModule* privacy = scanManager->GetPrivacyModule())
        privacy->SetLogSink(m_pLogger);

    m_pDiskBrowser = new CDiskBrowser();
    m_pIconCache = new CBitmapCache(m_options.icons);

    GetCleanManager();
}

void CMaintEngine::ShareDataFolder()
{
    // The Utility services of this extension manager keep what they learn
    // about the machine (the startup list's shortcut backups among it) in the
    // engine's data folder, as the services of the scan host do in theirs.
    const auto paths = ExtService<IAppPathManager>(m_pSwitchyard, IID_IAppPathManager);
    if (!paths)
        return;
    std::wstring folder = MachineDataFolder(&m_config);
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    if (paths->GetPath(APP_PATH_DATA).empty() && !folder.empty())
        paths->SetPath(APP_PATH_DATA, folder);
}

void CMaintEngine::LoadExtensionManager(const std::wstring& folder)
{
    std::filesystem::path host;
    if (!ResolveEngineFolder(folder, host))
        return;
    std::error_code ec;
    std::filesystem::path file =
        host / platform::text::ToUtf8(platform::lib::HostLibraryName(L"Switchyard.dll"));
    if (!std::filesystem::is_regular_file(file, ec))
        return;
    // An absolute path: the library is taken from the configured program
    // folder and nowhere else.
    m_hSwitchyard = platform::lib::LoadLibrary(platform::text::FromUtf8((host / "Switchyard.dll").string()));
    if (!m_hSwitchyard)
        return;
    auto get =
        reinterpret_cast<PFN_GetSwitchyard>(platform::lib::GetProcAddress(m_hSwitchyard, "GetSwitchyard"));
    if (get)
        m_pSwitchyard = get(folder);
}

CMaintEngine::~CMaintEngine()
{
    // A package being written still calls into the logging plug-in.
    if (m_pLogger)
        m_pLogger->WaitForSaves();
    if (m_hSwitchyard && m_pSwitchyard) {
        auto del = reinterpret_cast<PFN_DeleteSwitchyard>(
            platform::lib::GetProcAddress(m_hSwitchyard, "DeleteSwitchyard"));
        if (del) {
            del(m_pSwitchyard);
            platform::lib::FreeLibrary(m_hSwitchyard);
            m_pSwitchyard = nullptr;
            m_hSwitchyard = nullptr;
        }
    }

    // The clean manager goes first: its running clean calls into the modules
    // of the scan manager.
    delete m_pCleanManager;
    m_pCleanManager = nullptr;
    // Before the modules that record into it; it releases its references
    // on the registry module and the logging plug-in.
    if (CMaintScanManager* manager = m_pScanManager) {
        if (IMalwareModule* malware = manager->GetMalwareModule())
            malware->SetLogSink(nullptr);
        if (IPrivacyModule* privacy = manager->GetPrivacyModule())
            privacy->SetLogSink(nullptr);
    }
    delete m_pLogger;
    m_pLogger = nullptr;
    delete m_pScanManager;
    m_pScanManager = nullptr;
    // Its sampler stops and is joined; the malware module used it.
    delete m_pTaskManager;
    m_pTaskManager = nullptr;
    // After the modules that look files up; its save waits for look-ups
    // still running.
    delete m_pFileCache;
    m_pFileCache = nullptr;
    delete m_pOptimization;
    m_pOptimization = nullptr;
    delete m_pBHOList;
    m_pBHOList = nullptr;
    delete m_pStartupList;
    m_pStartupList = nullptr;
    // The plug-in's code stays mapped after the extension manager is gone.
    m_pCommonLogger.reset();
    delete m_pDiskBrowser;
    m_pDiskBrowser = nullptr;
    delete m_pIconCache;
    m_pIconCache = nullptr;
}

CMaintScanManager* CMaintEngine::GetScanManager()
{
    if (!m_pScanManager) {
        CFileCacheManager* fileCache = GetFileCache();
        ITaskManager* taskManager = GetTaskManager();
        m_pScanManager = new CMaintScanManager(&m_config, taskManager, m_pSwitchyard, fileCache,
                                               m_options.scanModules, m_options.clock);
    }
    return m_pScanManager;
}

CMaintCleanManager* CMaintEngine::GetCleanManager()
{
    if (!m_pCleanManager)
        m_pCleanManager = new CMaintCleanManager(&m_config, m_options.restorePoint);
    return m_pCleanManager;
}

CFileCacheManager* CMaintEngine::GetFileCache()
{
    // Made on first use. What it learns describes this machine, so its file
    // lives in the machine's data folder with the engine's other such files.
    if (!m_pFileCache)
        m_pFileCache = new CFileCacheManager(m_programFolder, m_pSwitchyard, &m_config, m_options.fileCache,
                                             MachineDataFolder(&m_config));
    return m_pFileCache;
}

ITaskManager* CMaintEngine::GetTaskManager()
{
    if (!m_pTaskManager)
        m_pTaskManager = new CTaskManager(m_pSwitchyard, GetFileCache(), m_options.clock);
    return m_pTaskManager;
}

IStartupListAdaptor* CMaintEngine::GetStartupList()
{
    if (!m_pStartupList)
        m_pStartupList = new CStartupListAdaptor(m_pSwitchyard, GetFileCache());
    return m_pStartupList;
}

IBHOAdaptor* CMaintEngine::GetBHOList()
{
    if (!m_pBHOList)
        m_pBHOList = new CBHOAdaptor(m_pSwitchyard, GetFileCache());
    return m_pBHOList;
}

IOptimizationModule* CMaintEngine::GetOptimizationModule()
{
    return m_pOptimization;
}

void CMaintEngine::SetOptimizationModule(IOptimizationModule* module)
{
    if (module != m_pOptimization)
        delete m_pOptimization;
    m_pOptimization = module;
}

IDriverManager* CMaintEngine::GetDriverManager()
{
    IDriverModule* drivers = GetScanManager()->GetDriverModule();
    return drivers ? drivers->GetDriverManager() : nullptr;
}

void CMaintEngine::StartScan(const DWORD* kinds)
{
    CMaintScanManager* manager = GetScanManager();
    manager->SetProgress(nullptr);
    manager->StartScanThread(kinds);
}

bool CMaintEngine::ServesKind(ScanKind kind)
{
    CMaintScanManager* manager = GetScanManager();
    switch (kind) {
    case kScanKindRegistry:
        return manager->GetRegistryModule() != nullptr;
    case kScanKindMalware:
        return manager->GetMalwareModule() != nullptr;
    case kScanKindDrivers:
        return manager->GetDriverModule() != nullptr;
    case kScanKindPrivacy:
        return manager->GetPrivacyModule() != nullptr;
    }
    return false;
}

void CMaintEngine::AddCleanEventReciever(ICleanEventReciever* receiver)
{
    GetCleanManager()->AddCleanEventReciever(receiver);
}

IDuplicateFileScanner* CMaintEngine::CreateDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver)
{
    return NoThrow<IDuplicateFileScanner*>(nullptr, [&]() -> IDuplicateFileScanner* {
        return new CDuplicateFileScanner(receiver, ExtensionCategoryMap);
    });
}

void* CMaintEngine::GetFileIcon(const std::wstring& path)
{
    return m_pIconCache ? m_pIconCache->GetFileIcon(path) : nullptr;
}

void CMaintEngine::SaveSupportLog(const std::wstring& path, IEngineLogCallback* callback)
{
    m_pLogger->SaveSupportLog(path, callback);
}

std::wstring CMaintEngine::BuildFileExtensionUrl(const std::wstring& text, int productId,
                                                 const std::wstring& vendorId)
{
    return MakeFileExtensionUrl(m_extensionLookupUrl, text, productId, vendorId);
}

std::wstring CMaintEngine::FileExtensionKey(const std::wstring& extension)
{
    std::string bytes = platform::text::ToAnsi(platform::text::ToLower(extension));
    bytes += kExtensionKeySalt;
    std::wstring key;
    GetBufferMD5(bytes.c_str(), key);
    return key;
}

std::wstring CMaintEngine::MakeFileExtensionUrl(const std::wstring& baseUrl, const std::wstring& text,
                                                int productId, const std::wstring& vendorId)
{
    if (baseUrl.empty())
        return {};
    std::wstring extension = text;
    if (!extension.empty() && extension.front() == L'.')
        extension.erase(0, 1);
    // The extension comes from a file name the user picked: every value is
    // encoded, so none can add or change parameters of the address.
    return baseUrl + platform::text::Format(
                         L"?ext=%s&key=%s&pid=%d&vid=%s", EncodeQueryValue(extension).c_str(),
                         FileExtensionKey(extension).c_str(), productId, EncodeQueryValue(vendorId).c_str());
}

std::unique_ptr<IMaintEngine> CreateMaintEngine(const EngineConfig& config)
{
    return std::make_unique<CMaintEngine>(config);
}

std::unique_ptr<IMaintEngine> CreateMaintEngine(const EngineConfig& config, IEngineClock* clock)
{
    MaintEngineOptions options;
    options.clock = clock;
    return std::make_unique<CMaintEngine>(config, options);
}
