// AppSettings.cpp - settings.xml, the string table and the web links.
#include "app/AppSettings.h"

#include "platform/debug.h"
#include "platform/hostfile.h"
#include "platform/text.h"
#include "ui/UiContext.h"

#include <QFile>

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, which is why this wrapper sits at file scope.
static void InitStringTableResource()
{
    // The string table is compiled into the program, as a resource table is.
    Q_INIT_RESOURCE(strings);
}

namespace app {

namespace {

// One snapshot of what settings.xml gave, plus values derived from it: the PID number, the scan
// lists, the feature texts and the links. g_settings is the shared copy; readers copy fields out
// under a shared lock, and writers replace them under a unique lock.
struct Settings {
    std::wstring appName, appVersion, exeName, companyName, companyUrl, companyWebButton, vendorId,
        languageId, cpid, pid, windowClass, updaterPath, redirectHost, redirectHostVendor1, productNewsUrl,
        emailFormUrl, lookupScanHost, driverServiceUrl;
    // Index 0 to 5 holds HOME_SCREEN_ICON1 to HOME_SCREEN_ICON6.
    std::wstring homeIcons[6];
    // The raw texts are kept beside their parsed lists so a later read can parse them again.
    std::wstring scanOrderText, scanTypesText;
    std::vector<int> scanOrder, scanTypes;
    int pidNumber = 0;
    // Feature text ids 431 to 480 that have non-empty table text, with the name placeholders
    // already filled.
    std::map<UINT, std::wstring> features;
    // Filled only by BuildLinkUrls, and empty until it runs.
    std::wstring linkPattern, aboutLink, emailLink, helpLink;
};

std::shared_mutex g_mutex;
Settings g_settings;

// Returns a copy made under the shared lock, so no caller ever holds a reference into g_settings
// that a reload could replace.
template <class T> T Read(T Settings::*member)
{
    std::shared_lock lock(g_mutex);
    return g_settings.*member;
}

const std::map<UINT, std::wstring>& StringTable()
{
    // Built once, at the first call. A missing or damaged resource leaves the table empty for the
    // rest of the process, and every lookup then returns empty text.
    static const std::map<UINT, std::wstring> table = [] {
        std::map<UINT, std::wstring> t;
        InitStringTableResource();
        QFile file(QStringLiteral(":/tavlo/strings.xml"));
        if (!file.open(QIODevice::ReadOnly)) {
            platform::debug::Output(L"string table: resource missing");
            return t;
        }
        const QByteArray bytes = file.readAll();
        pugi::xml_document doc;
        if (!doc.load_buffer(bytes.constData(), std::size_t(bytes.size()), pugi::parse_default,
                             pugi::encoding_utf8)) {
            platform::debug::Output(L"string table: resource damaged");
            return t;
        }
        // A string without a numeric id attribute is stored under 0 (pugixml's default), and a
        // repeated id keeps the last text.
        for (pugi::xml_node s : doc.child("strings").children("string"))
            t[s.attribute("id").as_uint()] = platform::text::FromUtf8(s.child_value());
        return t;
    }();
    return table;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. For example, "%A%" replaced by "x%A%" gives "x%A%" once. An empty pattern would
// never advance, hence the early return.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    if (from.empty())
        return;
    for (std::size_t pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// The first element of that name in document order (pre-order, depth first).
pugi::xml_node FindElement(const pugi::xml_node& root, const char* name)
{
    return root.find_node([name](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
    });
}

// The element's text when it has a text child, cut to 255 characters.
bool ElementText(const pugi::xml_node& root, const char* name, std::wstring& value)
{
    // Only the first element with that name counts; later ones with the same name are ignored.
    const pugi::xml_node e = FindElement(root, name);
    if (!e)
        return false;
    // The first text or CDATA child wins. When there is none, false is returned and value is left
    // as it was, so the caller keeps its earlier setting.
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            value = platform::text::FromUtf8(c.value());
            if (value.size() > 255)
                value.resize(255);
            return true;
        }
    }
    return false;
}

// The bounds of the feature texts that LoadFeatureTexts copies into the settings.
constexpr UINT kFirstFeatureText = 431;
constexpr UINT kLastFeatureText = 480;

} // namespace

// Works like atoi: leading whitespace (space and tab to carriage return) is skipped, then an
// optional sign is read, then digits up to the first other character. " -42x" gives -42, and text
// without digits gives 0. The sum is kept unsigned, so too many digits wrap instead of
// overflowing.
int TextToInt(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    std::uint32_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        v = v * 10u + std::uint32_t(text[i] - L'0');
    return static_cast<int>(negative ? 0u - v : v);
}

// Splits the text on ';' and skips empty pieces: "3;;1;" gives {3, 1}. The <= test lets the piece
// after the last separator be read. A piece that is not a number becomes 0.
std::vector<int> ParseIntList(const std::wstring& text)
{
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            out.push_back(TextToInt(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The raw table text with placeholders left as they are; an id that is not in the table gives
// empty text.
std::wstring LoadStringResource(UINT id)
{
    const auto& table = StringTable();
    auto it = table.find(id);
    return it == table.end() ? std::wstring() : it->second;
}

// The fallback is also used when the table has the id but its text is empty after filling.
std::wstring TextOr(UINT id, const wchar_t* fallback)
{
    std::wstring text = LoadAppString(id);
    return text.empty() ? std::wstring(fallback) : text;
}

// The names are copied under the lock and replaced outside it. Before the settings are read, both
// names are empty, so the placeholders simply vanish.
std::wstring LoadAppString(UINT id)
{
    std::wstring text = LoadStringResource(id);
    std::wstring appName, companyName;
    {
        std::shared_lock lock(g_mutex);
        appName = g_settings.appName;
        companyName = g_settings.companyName;
    }
    ReplaceAll(text, L"%APPNAME%", appName);
    ReplaceAll(text, L"%COMPANYNAME%", companyName);
    return text;
}

// This also empties the feature texts and the links, so everything reads as empty until
// ReadAppSettings and BuildLinkUrls run again.
void ResetAppSettings()
{
    std::unique_lock lock(g_mutex);
    g_settings = Settings{};
}

namespace {

// Far more than any settings file; a larger one is not read.
constexpr std::size_t kMaxSettingsBytes = std::size_t(4) << 20;

// The texts are built outside the lock using the names current at that moment, which is why every
// exit of ReadAppSettings calls this after updating g_settings. The finished map is then swapped
// in in one step.
void LoadFeatureTexts()
{
    // The feature texts, in id order, with the names just read.
    std::map<UINT, std::wstring> features;
    for (UINT id = kFirstFeatureText; id <= kLastFeatureText; ++id)
        if (!LoadStringResource(id).empty())
            features[id] = LoadAppString(id);
    std::unique_lock lock(g_mutex);
    g_settings.features = std::move(features);
}

} // namespace

// Returns true when the file was read and parsed, and also when it does not exist (earlier values
// stay). It returns false, with the reason in problem, when the file cannot be read or is damaged.
bool ReadAppSettings(const std::wstring& programFolder, std::wstring* problem)
{
    if (problem)
        problem->clear();
    const std::filesystem::path file = std::filesystem::path(programFolder) / "settings.xml";
    const std::wstring where = platform::text::FromUtf8(file.string());
    std::string bytes;
    if (!platform::hostfile::ReadRegularFile(file, bytes, kMaxSettingsBytes)) {
        // Only a missing file counts as "nothing is set"; any other read failure is reported as a
        // problem.
        if (errno == ENOENT) {
            platform::debug::Output(L"settings.xml cannot be opened: nothing is set");
            LoadFeatureTexts();
            return true;
        }
        const std::wstring why = L"The settings file " + where + L" cannot be read (" +
                                 platform::text::FromUtf8(std::strerror(errno)) + L").";
        platform::debug::Output(why);
        if (problem)
            *problem = why;
        LoadFeatureTexts();
        return false;
    }
    const std::wstring text = platform::text::FromAnsi(bytes);

    // s starts as a copy of the current settings, so an element missing from the file keeps its
    // earlier value instead of being cleared. The copy is written back only after a successful
    // parse.
    Settings s;
    {
        std::shared_lock lock(g_mutex);
        s = g_settings;
    }
    pugi::xml_document doc;
    // encoding_wchar makes pugixml take the buffer as wide characters instead of guessing its
    // encoding.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size() * sizeof(wchar_t),
                                                          pugi::parse_default, pugi::encoding_wchar);
    if (parsed) {
        struct Field {
            const char* name;
            std::wstring* value;
        };
        const Field fields[] = {
            {"APPNAME", &s.appName},
            {"APPVER", &s.appVersion},
            {"EXENAME", &s.exeName},
            {"COMPANYNAME", &s.companyName},
            {"COMPANYURL", &s.companyUrl},
            {"COMPANY_WEB_BUTTON", &s.companyWebButton},
            {"VENDID", &s.vendorId},
            {"LANGID", &s.languageId},
            {"CPID", &s.cpid},
            {"PID", &s.pid},
            {"UCN", &s.windowClass},
            {"UUSPATH", &s.updaterPath},
            {"HOME_SCREEN_ICON1", &s.homeIcons[0]},
            {"HOME_SCREEN_ICON2", &s.homeIcons[1]},
            {"HOME_SCREEN_ICON3", &s.homeIcons[2]},
            {"HOME_SCREEN_ICON4", &s.homeIcons[3]},
            {"HOME_SCREEN_ICON5", &s.homeIcons[4]},
            {"HOME_SCREEN_ICON6", &s.homeIcons[5]},
            {"SCAN_ORDER", &s.scanOrderText},
            {"SCAN_TYPES", &s.scanTypesText},
            {"REDIRECT_HOST_VENDOR1", &s.redirectHostVendor1},
            {"REDIRECT_HOST", &s.redirectHost},
            {"PRODUCT_NEWS_URL", &s.productNewsUrl},
            {"EMAIL_FORM_URL", &s.emailFormUrl},
            {"LOOKUP_SCAN_HOST", &s.lookupScanHost},
            {"DRIVER_SERVICE_URL", &s.driverServiceUrl},
        };
        for (const Field& f : fields) {
            const bool found = ElementText(doc, f.name, *f.value);
            // The number is recomputed only when the PID element had text.
            if (f.value == &s.pid && found)
                s.pidNumber = TextToInt(s.pid);
            // When the element exists but has no text, the list is parsed again from the text kept
            // from before.
            if (f.value == &s.scanOrderText && FindElement(doc, f.name))
                s.scanOrder = ParseIntList(s.scanOrderText);
            if (f.value == &s.scanTypesText && FindElement(doc, f.name))
                s.scanTypes = ParseIntList(s.scanTypesText);
        }
    } else {
        // Nothing of a damaged file is taken: a file cut short parses up to
        // the cut and would pass for a whole one with values missing.
        const std::string utf8 = platform::text::ToUtf8(text);
        const std::size_t upTo =
            std::min<std::size_t>(std::size_t(std::max<std::ptrdiff_t>(parsed.offset, 0)), utf8.size());
        const std::size_t line = 1 + std::size_t(std::count(utf8.begin(), utf8.begin() + upTo, '\n'));
        // A file with no root element, for example one that is empty, gets its own wording instead
        // of the parser's description.
        const std::wstring why = L"The settings file " + where + L" is damaged: " +
                                 platform::text::FromUtf8(parsed.status == pugi::status_no_document_element
                                                              ? "it holds no settings"
                                                              : parsed.description()) +
                                 L" (line " + std::to_wstring(line) + L").";
        platform::debug::Output(why);
        if (problem)
            *problem = why;
        LoadFeatureTexts();
        return false;
    }
    {
        // The whole snapshot is swapped in at once, so a reader sees either all the old values or
        // all the new ones.
        std::unique_lock lock(g_mutex);
        g_settings = s;
    }
    LoadFeatureTexts();
    return true;
}

std::wstring GetAppName()
{
    return Read(&Settings::appName);
}
std::wstring GetAppVersion()
{
    return Read(&Settings::appVersion);
}
std::wstring GetExeName()
{
    return Read(&Settings::exeName);
}
std::wstring GetCompanyName()
{
    return Read(&Settings::companyName);
}
std::wstring GetCompanyUrl()
{
    return Read(&Settings::companyUrl);
}
std::wstring GetCompanyWebButton()
{
    return Read(&Settings::companyWebButton);
}
std::wstring GetVendorId()
{
    return Read(&Settings::vendorId);
}
std::wstring GetLanguageId()
{
    return Read(&Settings::languageId);
}
std::wstring GetCpid()
{
    return Read(&Settings::cpid);
}
std::wstring GetPidText()
{
    return Read(&Settings::pid);
}
int GetPidNumber()
{
    return Read(&Settings::pidNumber);
}
std::wstring GetWindowClassName()
{
    return Read(&Settings::windowClass);
}
std::wstring GetUpdaterPath()
{
    return Read(&Settings::updaterPath);
}
std::wstring GetRedirectHost()
{
    return Read(&Settings::redirectHost);
}
std::wstring GetProductNewsUrl()
{
    return Read(&Settings::productNewsUrl);
}
std::wstring GetEmailFormUrl()
{
    return Read(&Settings::emailFormUrl);
}
bool OnlineLookupsConfigured()
{
    // True when the value has any character other than space, tab, CR or LF, so " \t" counts as
    // not configured.
    return Read(&Settings::lookupScanHost).find_first_not_of(L" \t\r\n") != std::wstring::npos;
}
bool DriverServiceConfigured()
{
    return Read(&Settings::driverServiceUrl).find_first_not_of(L" \t\r\n") != std::wstring::npos;
}
// Only 1 gets the singular wording; 0 reads "0 registry problems …".
std::wstring RepeatsLeftOutNote(unsigned long count)
{
    return count == 1
               ? std::wstring(L"1 registry problem that was fixed before has come back and is not listed "
                              L"again.")
               : std::to_wstring(count) +
                     L" registry problems that were fixed before have come back and are not listed again.";
}
bool ProductNewsConfigured()
{
    return Read(&Settings::productNewsUrl).find_first_not_of(L" \t\r\n") != std::wstring::npos;
}
bool EmailFormConfigured()
{
    return Read(&Settings::emailFormUrl).find_first_not_of(L" \t\r\n") != std::wstring::npos;
}
std::wstring GetRedirectHostVendor1()
{
    return Read(&Settings::redirectHostVendor1);
}
std::vector<int> GetScanOrder()
{
    return Read(&Settings::scanOrder);
}
std::wstring GetScanOrderText()
{
    return Read(&Settings::scanOrderText);
}

// Callers pass 0 to 5; the index is not checked.
static std::wstring HomeIcon(int i)
{
    std::shared_lock lock(g_mutex);
    return g_settings.homeIcons[i];
}
std::wstring GetHomeScreenIcon1()
{
    return HomeIcon(0);
}
std::wstring GetHomeScreenIcon2()
{
    return HomeIcon(1);
}
std::wstring GetHomeScreenIcon3()
{
    return HomeIcon(2);
}
std::wstring GetHomeScreenIcon4()
{
    return HomeIcon(3);
}
std::wstring GetHomeScreenIcon5()
{
    return HomeIcon(4);
}
std::wstring GetHomeScreenIcon6()
{
    return HomeIcon(5);
}

// Returns 1 only when the kind appears in SCAN_TYPES; an empty or missing list gives 0 for every
// kind.
int IsScanTypeListed(int kind)
{
    std::shared_lock lock(g_mutex);
    for (int t : g_settings.scanTypes)
        if (t == kind)
            return 1;
    return 0;
}

// Gives empty text for ids without an entry, and for every id before the settings were read.
std::wstring GetFeatureText(UINT id)
{
    std::shared_lock lock(g_mutex);
    auto it = g_settings.features.find(id);
    return it == g_settings.features.end() ? std::wstring() : it->second;
}

std::wstring GetRestorePointTitle()
{
    return GetFeatureText(431);
}
std::wstring GetRestorePointDescription()
{
    return GetFeatureText(432);
}
std::wstring GetStartupTitle()
{
    return GetFeatureText(433);
}
std::wstring GetStartupDescription()
{
    return GetFeatureText(434);
}
std::wstring GetProcessTitle()
{
    return GetFeatureText(435);
}
std::wstring GetProcessDescription()
{
    return GetFeatureText(436);
}
std::wstring GetBhoTitle()
{
    return GetFeatureText(437);
}
std::wstring GetBhoDescription()
{
    return GetFeatureText(438);
}
std::wstring GetDriverTitle()
{
    return GetFeatureText(439);
}
std::wstring GetDriverDescription()
{
    return GetFeatureText(440);
}
std::wstring GetFileExtensionTitle()
{
    return GetFeatureText(441);
}
std::wstring GetFileExtensionDescription()
{
    return GetFeatureText(442);
}
std::wstring GetDiskBrowserTitle()
{
    return GetFeatureText(443);
}
std::wstring GetDiskBrowserDescription()
{
    return GetFeatureText(444);
}
std::wstring GetDuplicateTitle()
{
    return GetFeatureText(445);
}
std::wstring GetDuplicateDescription()
{
    return GetFeatureText(446);
}
std::wstring GetOptimizeHubDescription()
{
    return GetFeatureText(447);
}
std::wstring GetScanScheduleDescription()
{
    return GetFeatureText(448);
}
std::wstring GetResultsTitle()
{
    return GetFeatureText(449);
}
std::wstring GetDiskHubDescription()
{
    return GetFeatureText(450);
}
std::wstring GetCleaningTitle()
{
    return GetFeatureText(451);
}
std::wstring GetDontFixLinkText()
{
    return GetFeatureText(452);
}
std::wstring GetOptimizeWindowsTitle()
{
    return GetFeatureText(457);
}
std::wstring GetDeleteTempFilesText()
{
    return GetFeatureText(458);
}
std::wstring GetDeleteRecentHistoryText()
{
    return GetFeatureText(459);
}
std::wstring GetSelectFileTypeText()
{
    return GetFeatureText(460);
}
std::wstring GetSelectMoveFolderText()
{
    return GetFeatureText(461);
}
std::wstring GetChooseMoveFolderPrompt()
{
    return GetFeatureText(462);
}
std::wstring GetOptimizeProcessesItem()
{
    return GetFeatureText(463);
}
std::wstring GetOptimizeStartupItem()
{
    return GetFeatureText(464);
}
std::wstring GetOptimizeBhoItem()
{
    return GetFeatureText(465);
}
std::wstring GetOptimizeWindowsItem()
{
    return GetFeatureText(466);
}
std::wstring GetOptimizeDriversItem()
{
    return GetFeatureText(467);
}
std::wstring GetOptimizeExtensionsItem()
{
    return GetFeatureText(468);
}
std::wstring GetDiskRestorePointsItem()
{
    return GetFeatureText(469);
}
std::wstring GetDiskDuplicatesItem()
{
    return GetFeatureText(470);
}
std::wstring GetDiskFileTypesItem()
{
    return GetFeatureText(471);
}
std::wstring GetSettingsScheduleItem()
{
    return GetFeatureText(472);
}
std::wstring GetSettingsRegistryItem()
{
    return GetFeatureText(473);
}
std::wstring GetDefragDescription()
{
    return GetFeatureText(474);
}
std::wstring GetDefragTitle()
{
    return GetFeatureText(475);
}
std::wstring GetDiskDefragItem()
{
    return GetFeatureText(476);
}
std::wstring GetDefragScheduleTitle()
{
    return GetFeatureText(478);
}
std::wstring GetDefragScheduleDescription()
{
    return GetFeatureText(479);
}
std::wstring GetSettingsDefragItem()
{
    return GetFeatureText(480);
}

// ---------------------------------------------------------------- web links

void BuildLinkUrls()
{
    // An AffiliateID that is missing or empty both end up as "0".
    std::wstring affiliate = ui::Profile().GetString(L"", L"AffiliateID", L"0");
    if (affiliate.empty())
        affiliate = L"0";
    // The copy is taken under the shared lock and the links are built without it. Afterwards only
    // the four link fields are written back, so other fields changed in the meantime are kept.
    Settings s;
    {
        std::shared_lock lock(g_mutex);
        s = g_settings;
    }
    // Links travel in the clear no longer: every one is an https address.
    const bool vendor1 = platform::text::EqualsNoCase(s.vendorId, L"1");
    const std::wstring host = vendor1 ? s.redirectHostVendor1 : s.redirectHost;
    std::wstring base, pattern;
    // Without a host, the links and the pattern are all left empty.
    if (!host.empty()) {
        base = L"https://" + host + (vendor1 ? L"/redirect/?aid=" : L"/?aid=");
        const std::wstring query = L"&vid=" + s.vendorId + L"&lid=" + s.languageId + L"&uid=" + affiliate;
        // The pattern keeps "%d" for a caller to fill in with a link id.
        pattern = base + L"%d" + query;
        // The link id goes into its own place only: the filled-in values are
        // never read as a format.
        auto link = [&](int id) {
            return base + std::to_wstring(id) + query + L"&cpid=" + s.cpid + L"&pid=" + s.pid;
        };
        s.aboutLink = link(2);
        s.emailLink = link(10);
        s.helpLink = link(18);
    } else {
        s.aboutLink.clear();
        s.emailLink.clear();
        s.helpLink.clear();
    }
    std::unique_lock lock(g_mutex);
    g_settings.linkPattern = pattern;
    g_settings.aboutLink = s.aboutLink;
    g_settings.emailLink = s.emailLink;
    g_settings.helpLink = s.helpLink;
}

// Empty until BuildLinkUrls has run with a host set.
std::wstring GetLinkPattern()
{
    return Read(&Settings::linkPattern);
}
std::wstring GetAboutPageLink()
{
    return Read(&Settings::aboutLink);
}
std::wstring GetEmailFormLink()
{
    return Read(&Settings::emailLink);
}
std::wstring GetHelpLink()
{
    return Read(&Settings::helpLink);
}

} // namespace app
