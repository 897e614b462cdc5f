/*
 * COptimizationModule reads and switches Windows settings through registry values, powercfg
 * commands and the search service. Readers answer 1 or 0, and the OS version picks which value is
 * consulted (6.0 and 6.1 are the thresholds). Each setter first hands the values it will touch to
 * BackUp, directly or through WriteDwords, which writes a new .reg file holding their current data
 * or their absence; when that fails the setter answers 0 before changing anything. The search
 * service is queried once and cached in m_search, and SetSearchService keeps that cache's running
 * flag current.
 */
#include "maintenance/OptimizationModule.h"

#include <chrono>
#include <ctime>

#include "common/RegBackup.h"
#include "common/SysHelpers.h"
#include "maintenance/DiskCleanup.h"
#include "maintenance/ScanModules.h"
#include "platform/regkey.h"

namespace {

using namespace platform::reg;

// KEY_WOW64_64KEY makes every open use the 64-bit view of the registry; kReadWrite adds only
// KEY_SET_VALUE, so a key can be written but never created.
constexpr REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;
constexpr REGSAM kReadWrite = KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY;

constexpr wchar_t kOldPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
constexpr wchar_t kErrorReportingKey[] = L"Software\\Microsoft\\Windows\\Windows Error Reporting\\";
constexpr wchar_t kOldErrorReportingKey[] = L"Software\\Microsoft\\PCHealth\\ErrorReporting";
constexpr wchar_t kPrefetchKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters";
constexpr wchar_t kMemoryKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\";
constexpr wchar_t kSearchService[] = L"WSearch";
constexpr wchar_t kServicesKey[] = L"System\\CurrentControlSet\\Services\\";

// A key path as the backup names it: no trailing backslash.
std::wstring KeyName(std::wstring path)
{
    // Drops every trailing backslash, so kErrorReportingKey and kMemoryKey, which end in one,
    // yield the same key name in the backup as a path without it.
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// A missing key or value yields false, and callers treat that as the setting being off.
bool ReadDword(HKEY root, const std::wstring& keyPath, const wchar_t* name, DWORD* value)
{
    Key key;
    return key.Open(root, keyPath, kRead) == ERROR_SUCCESS &&
           QueryDword(key.get(), name, value) == ERROR_SUCCESS;
}

// Gives 1 only when the value exists and equals `wanted`; an absent key, an absent value or any
// other number all give 0.
DWORD DwordIs(HKEY root, const std::wstring& keyPath, const wchar_t* name, DWORD wanted)
{
    DWORD value = 0;
    return ReadDword(root, keyPath, name, &value) && value == wanted ? 1 : 0;
}

// "name" with '\' and '"' escaped, as registry files spell names.
std::u16string QuotedName(const std::wstring& name)
{
    // For example, the name a"b\c comes out as "a\"b\\c", quotes included.
    std::u16string out = u"\"";
    for (wchar_t c : name) {
        if (c == L'\\' || c == L'"')
            out += u'\\';
        out += char16_t(c);
    }
    return out + u"\"";
}

} // namespace

COptimizationModule::COptimizationModule(std::wstring backupFolder) : m_backupFolder(std::move(backupFolder))
{
    // Trailing backslashes are removed so BackUp can append "\\Tweaks-..." without doubling them;
    // an empty folder stays empty, and BackUp then refuses.
    while (!m_backupFolder.empty() && m_backupFolder.back() == L'\\')
        m_backupFolder.pop_back();
}

COptimizationModule::~COptimizationModule() = default;

// ----------------------------------------------------------------- backups

bool COptimizationModule::BackUp(const std::vector<ValueRef>& values)
{
    // With no backup folder nothing can be backed up, so every setter that backs up answers 0
    // here.
    if (m_backupFolder.empty())
        return false;
    std::u16string text;
    std::wstring lastKey;
    for (const ValueRef& ref : values) {
        const std::wstring keyName = RegRootName(ref.root) + L"\\" + KeyName(ref.keyPath);
        // A key header is written only when the key differs from the previous ref's key.
        // Prefetch's two values under kPrefetchKey therefore share one header, and a blank line
        // separates key sections.
        if (keyName != lastKey) {
            if (!lastKey.empty())
                text += u"\r\n";
            if (!RenderRegKeyLine(text, keyName))
                return false;
            lastKey = keyName;
        }
        Key key;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (key.Open(ref.root, ref.keyPath, kRead) == ERROR_SUCCESS &&
            QueryValue(key.get(), ref.name, &type, &data) == ERROR_SUCCESS) {
            if (!RenderRegValueLine(text, ref.name, type, data))
                return false;
        } else {
            // Absent before: importing the backup removes it again.
            text += (ref.name.empty() ? u"@" : QuotedName(ref.name)) + u"=-\r\n";
        }
    }
    text += u"\r\n";

    // The stamp is UTC from gmtime_r, formatted as %Y%m%d-%H%M%S.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    wchar_t stamp[32] = {};
    std::wcsftime(stamp, 32, L"%Y%m%d-%H%M%S", &parts);
    // A name nothing holds yet: no backup is ever written over.
    for (int n = 1; n < 1000; ++n) {
        // The candidate names run from "Tweaks-<stamp>-1.64Bit.reg" up to -999.
        const std::wstring path =
            m_backupFolder + L"\\Tweaks-" + stamp + L"-" + std::to_wstring(n) + L".64Bit.reg";
        CBackupTextFile file(RegBackupHeader());
        file.SetPath(path);
        const LONG r = file.Append(text);
        if (r == ERROR_SUCCESS) {
            m_backups.push_back(path);
            return true;
        }
        // Only a name clash moves on to the next number; any other Append failure ends the backup
        // as false, and so does running out of numbers after 999.
        if (r != ERROR_FILE_EXISTS && r != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

DWORD COptimizationModule::WriteDwords(const std::vector<std::pair<ValueRef, DWORD>>& writes)
{
    // The first pass opens every key for writing without writing anything. A key that cannot be
    // opened stops the setter before the backup, so nothing is changed.
    std::vector<ValueRef> refs;
    for (const auto& [ref, value] : writes) {
        // Opened, never created.
        Key key;
        if (key.Open(ref.root, ref.keyPath, kReadWrite) != ERROR_SUCCESS)
            return 0;
        refs.push_back(ref);
    }
    if (!BackUp(refs))
        return 0;
    DWORD success = 0;
    // `success` is overwritten on each pass, so only the last write's result comes back; an
    // earlier failure followed by a later success still gives 1.
    for (const auto& [ref, value] : writes) {
        Key key;
        success = key.Open(ref.root, ref.keyPath, kReadWrite) == ERROR_SUCCESS &&
                  SetDword(key.get(), ref.name, value) == ERROR_SUCCESS;
    }
    return success;
}

// ------------------------------------------------------------ hibernation

DWORD COptimizationModule::IsHibernationSupported()
{
    return 1;
}

DWORD COptimizationModule::IsHibernationOn()
{
    // From 6.1 the HibernateEnabled value is read; older versions read byte 6 of the binary
    // Heuristics value.
    if (GetOSVersion() >= 6.1)
        return DwordIs(HKEY_LOCAL_MACHINE, platform::services::kPowerKey, L"HibernateEnabled", 1);
    Key key;
    std::vector<std::uint8_t> heuristics;
    if (key.Open(HKEY_LOCAL_MACHINE, kOldPowerKey, kRead) != ERROR_SUCCESS ||
        QueryValue(key.get(), L"Heuristics", nullptr, &heuristics) != ERROR_SUCCESS)
        return 0;
    // A Heuristics value shorter than 7 bytes reads as off.
    return heuristics.size() > 6 && heuristics[6] == 1 ? 1 : 0;
}

DWORD COptimizationModule::SetHibernation(DWORD on)
{
    // Turning hibernation on first turns hybrid sleep off, and that happens before the open and
    // the backup below, whatever their outcome.
    if (on)
        SetHybridSleep(0);
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, platform::services::kPowerKey, kReadWrite) != ERROR_SUCCESS)
        return 0;
    if (!BackUp({{HKEY_LOCAL_MACHINE, platform::services::kPowerKey, L"HibernateEnabled"}}))
        return 0;
    return platform::services::RunPowerCfg({L"-h", on ? L"on" : L"off"}) == ERROR_SUCCESS ? 1 : 0;
}

// ----------------------------------------------------------- hybrid sleep

std::wstring COptimizationModule::ActivePowerScheme()
{
    Key key;
    std::wstring scheme;
    if (key.Open(HKEY_LOCAL_MACHINE, platform::services::kPowerSchemesKey, kRead) != ERROR_SUCCESS ||
        QueryString(key.get(), L"ActivePowerScheme", &scheme) != ERROR_SUCCESS)
        return {};
    return scheme;
}

std::wstring COptimizationModule::HybridSleepKey()
{
    const std::wstring scheme = ActivePowerScheme();
    // Joined into the path, a scheme containing a backslash would reach another key, so it is
    // refused like an absent one.
    if (scheme.empty() || scheme.find(L'\\') != std::wstring::npos)
        return {};
    // The result is <power schemes key>\<scheme>\<sleep group>\<hybrid sleep setting>, under HKLM.
    return std::wstring(platform::services::kPowerSchemesKey) + L"\\" + scheme + L"\\" +
           platform::services::kSleepGroup + L"\\" + platform::services::kHybridSleepSetting;
}

DWORD COptimizationModule::IsHybridSleepSupported()
{
    const std::wstring path = HybridSleepKey();
    Key key;
    return !path.empty() && key.Open(HKEY_LOCAL_MACHINE, path, kRead) == ERROR_SUCCESS ? 1 : 0;
}

DWORD COptimizationModule::IsHybridSleepOn()
{
    // Only the AC index counts; the battery setting is not looked at.
    return IsHybridSleepSupported() && DwordIs(HKEY_LOCAL_MACHINE, HybridSleepKey(), L"ACSettingIndex", 1);
}

DWORD COptimizationModule::SetHybridSleep(DWORD on)
{
    if (!IsHybridSleepSupported())
        return 0;
    // The backed-up value is the same ACSettingIndex that the powercfg call below changes for the
    // active scheme.
    if (!BackUp({{HKEY_LOCAL_MACHINE, HybridSleepKey(), L"ACSettingIndex"}}))
        return 0;
    // Only the AC value; the scheme is not applied again.
    return platform::services::RunPowerCfg({L"-setacvalueindex", ActivePowerScheme(), L"SUB_SLEEP",
                                            L"HYBRIDSLEEP", on ? L"1" : L"0"}) == ERROR_SUCCESS
               ? 1
               : 0;
}

// -------------------------------------------------------- error reporting

DWORD COptimizationModule::IsErrorReportingSupported()
{
    return 1;
}

DWORD COptimizationModule::IsErrorReportingOn()
{
    if (GetOSVersion() >= 6.0)
        return DwordIs(HKEY_CURRENT_USER, kErrorReportingKey, L"Disabled", 0);
    return DwordIs(HKEY_LOCAL_MACHINE, kOldErrorReportingKey, L"DoReport", 1);
}

DWORD COptimizationModule::SetErrorReporting(DWORD on)
{
    // From 6.0 the per-user Disabled value works inverted (on writes 0); older systems use the
    // machine-wide DoReport value (on writes 1).
    if (GetOSVersion() >= 6.0)
        return WriteDwords({{{HKEY_CURRENT_USER, kErrorReportingKey, L"Disabled"}, on ? 0u : 1u}});
    return WriteDwords({{{HKEY_LOCAL_MACHINE, kOldErrorReportingKey, L"DoReport"}, on ? 1u : 0u}});
}

// --------------------------------------------------------------- prefetch

DWORD COptimizationModule::IsPrefetchSupported()
{
    return 1;
}

DWORD COptimizationModule::IsPrefetchOn()
{
    DWORD value = 0;
    // Any non-zero value counts as on; from 6.0 only EnableSuperfetch is judged, even though
    // SetPrefetch writes both values.
    const wchar_t* name = GetOSVersion() >= 6.0 ? L"EnableSuperfetch" : L"EnablePrefetcher";
    return ReadDword(HKEY_LOCAL_MACHINE, kPrefetchKey, name, &value) && value != 0 ? 1 : 0;
}

DWORD COptimizationModule::SetPrefetch(DWORD on)
{
    // On writes 3 and off writes 0. From 6.0 both values are written, and both go into one backup
    // file through WriteDwords.
    const DWORD value = on ? 3 : 0;
    std::vector<std::pair<ValueRef, DWORD>> writes = {
        {{HKEY_LOCAL_MACHINE, kPrefetchKey, L"EnablePrefetcher"}, value}};
    if (GetOSVersion() >= 6.0)
        writes.push_back({{HKEY_LOCAL_MACHINE, kPrefetchKey, L"EnableSuperfetch"}, value});
    return WriteDwords(writes);
}

DWORD COptimizationModule::CleanPrefetchFolder()
{
    return EmptyFolderInsideDriveC(L"%windir%\\Prefetch\\");
}

// --------------------------------------------------------- search service

COptimizationModule::SearchServiceRecord& COptimizationModule::SearchService()
{
    // The first call queries the service and caches the result; later calls reuse it, including
    // one where the query failed and `present` stayed 0.
    if (!m_search) {
        SearchServiceRecord record;
        if (platform::services::QueryService(kSearchService, &record.service) == ERROR_SUCCESS) {
            record.present = 1;
            record.running = record.service.state == L"Running";
            record.automatic = record.service.startMode == L"Auto";
        }
        m_search = record;
    }
    return *m_search;
}

DWORD COptimizationModule::IsSearchServicePresent()
{
    return SearchService().present;
}

DWORD COptimizationModule::IsSearchServiceRunning()
{
    return SearchService().running;
}

DWORD COptimizationModule::SetSearchService(DWORD on)
{
    SearchServiceRecord& record = SearchService();
    if (!record.present)
        return 0;
    // The service's Start value is what the start-mode change rewrites, so that value is the one
    // backed up.
    if (!BackUp({{HKEY_LOCAL_MACHINE, kServicesKey + record.service.name, L"Start"}}))
        return 0;
    platform::services::ChangeStartMode(record.service.name, on ? L"Automatic" : L"Disabled");
    // The answer depends only on the start or stop result. On success the cached running flag
    // follows `on`, so IsSearchServiceRunning reflects the change without a new query.
    const LONG r = on ? platform::services::StartService(record.service.name)
                      : platform::services::StopService(record.service.name);
    if (r != ERROR_SUCCESS)
        return 0;
    record.running = on ? 1 : 0;
    return 1;
}

// -------------------------------------------------------------- page file

DWORD COptimizationModule::IsPageFileClearingSupported()
{
    return 1;
}

DWORD COptimizationModule::IsPageFileClearingOn()
{
    return DwordIs(HKEY_LOCAL_MACHINE, kMemoryKey, L"ClearPageFileAtShutdown", 1);
}

DWORD COptimizationModule::SetPageFileClearing(DWORD on)
{
    return WriteDwords({{{HKEY_LOCAL_MACHINE, kMemoryKey, L"ClearPageFileAtShutdown"}, on ? 1u : 0u}});
}

// ---------------------------------------------------------------- factory

IOptimizationModule* CreateOptimizationModule(const EngineConfig* config)
{
    // Without a machine data folder the backup folder is empty, so every setter that backs up
    // answers 0.
    const std::wstring data = MachineDataFolder(config);
    return new COptimizationModule(data.empty() ? std::wstring() : data + L"Backup\\Tweaks");
}
