// MainFrameNotices.cpp - the main window's tray icon, its timers and the
// notices they bring: a scan at start, the message after a silent update,
// the product news or the e-mail form, the daily fragmentation warning and
// the malware warning of the Processes tab.
#include "app/AfterRollBack.h"
#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "app/EmailCollectDlg.h"
#include "app/MainFrame.h"
#include "app/MessagesDlg.h"
#include "app/ProfileDefaults.h"
#include "app/RegistryProfile.h"
#include "platform/counttext.h"
#include "platform/debug.h"
#include "platform/http.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <algorithm>
#include <cstring>

namespace app {

using namespace platform::ui;
namespace reg = platform::reg;

namespace {

// A warning shown fewer than this many whole days ago is not shown again; the daily check only
// re-arms itself.
constexpr int kDefragRepeatDays = 7;

// Reads a number from the profile's root section (empty section name), narrowed to int.
int ProfileInt(const wchar_t* name, int defaultValue)
{
    return static_cast<int>(ui::Profile().GetInt(L"", name, defaultValue));
}

// The stored time of the last fragmentation warning; false when it is
// absent, not of 8 bytes, or no time a calendar can show.
bool ReadWarningDate(std::time_t& when)
{
    std::vector<BYTE> data;
    if (!ui::Profile().GetBinary(L"", L"DefragWarningDate", data) || data.size() != 8)
        return false;
    std::int64_t seconds = 0;
    // The eight bytes are little-endian: the loop starts at byte 7 and shifts it up, so byte 0
    // ends lowest. Bytes 10 27 00 00 00 00 00 00 (hex) give 0x2710, that is 10000 seconds.
    for (int i = 7; i >= 0; --i)
        seconds = (seconds << 8) | data[std::size_t(i)];
    when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // A tm_year of 0 to 8099 keeps the years 1900 to 9999. A failed conversion or a year outside
    // them counts as no stored date, and the warning may then show at once.
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 0 || local.tm_year > 8099)
        return false;
    return true;
}

// Whole days from 05:00 local time of the day `when` fell on until `now`.
long long DaysSinceWarning(std::time_t when, std::time_t now)
{
    std::tm local{};
    localtime_r(&when, &local);
    // Counting from 05:00 of the warning's day, not from its exact time, moves the repeat to the
    // morning. Warning at 14:00 on day D: at 06:00 on D+7 the difference is 7 days 1 hour, so 7
    // and it repeats; at 04:00 on D+7 it is 6 days 23 hours, so 6 and it waits.
    local.tm_hour = 5;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving time applies on that day.
    local.tm_isdst = -1;
    const std::time_t morning = std::mktime(&local);
    return (static_cast<long long>(now) - static_cast<long long>(morning)) / 86400;
}

} // namespace

// ------------------------------------------------------------- creation

void CMainFrame::CreateTrayAndTimers()
{
    trayIcon_.Attach(this);
    // Scan and update from the tray are greyed while busy; Exit follows whether the window itself
    // is enabled.
    trayIcon_.SetCommandEnabler([this](UINT command) {
        switch (command) {
        case ID_TRAY_START_SCAN:
        case ID_TRAY_UPDATE:
            return !busy_;
        case ID_TRAY_EXIT:
            return isEnabled();
        default:
            return true;
        }
    });
    // The icon and tooltip are set before any timer can start a scan.
    UpdateTrayIcon();
    if (ProfileInt(L"ScanOnStartup", kScanOnStartupDefault) != 0)
        timers_.SetTimer(kTimerScanOnStartup, 100);
    timers_.SetTimer(kTimerStartNotices, 200);
    // The first fragmentation check comes 10 minutes after creation; ShowDefragWarning re-arms it
    // at the daily interval.
    timers_.SetTimer(kTimerDefragWarning, kDefragFirstCheckMs);
}

// ------------------------------------------------------------ tray icon

const QIcon* CMainFrame::TrayIconResource(int id)
{
    // Each icon file is loaded once and cached by id. A file that fails to load caches an empty
    // icon, so the load is not tried again. The returned pointer stays valid because map entries
    // don't move.
    auto it = trayIcons_.find(id);
    if (it == trayIcons_.end()) {
        QIcon icon;
        if (auto image = ui::LoadSkinImage(L"images/tray/icon" + std::to_wstring(id) + L".png"))
            icon = QIcon(QPixmap::fromImage(*image));
        it = trayIcons_.emplace(id, icon).first;
    }
    return &it->second;
}

void CMainFrame::UpdateTrayIcon()
{
    // -1 means no scan result is stored. OUTDATED_COUNT includes the malware, so the malware tip
    // counts the rest: 5 outdated with 2 malware reads as 2 malware and 3 problems, and the max(0,
    // …) keeps a smaller outdated count from going negative.
    const int outdated = ProfileInt(L"OUTDATED_COUNT", -1);
    const int malware = ProfileInt(L"MALWARE_COUNT", 0);
    std::wstring tip;
    int icon = 0;
    // The branches go by precedence: rolled back, malware, never scanned, problems, clean. Icon
    // 128 serves both the rolled-back and the never-scanned case.
    if (ScanOutdatedByRollBack()) {
        // The counts are of the machine before its roll back.
        tip = GetAppName() + L" - " + kRolledBackScanAgainText;
        icon = 128;
    } else if (malware > 0) {
        tip = platform::text::Format(
            LoadAppString(1128).c_str(), malware,
            platform::text::CountText(static_cast<unsigned long long>(std::max(0, outdated - malware)),
                                      L"problem", L"problems")
                .c_str());
        icon = 336;
    } else if (outdated == -1) {
        tip = LoadAppString(128);
        icon = 128;
    } else if (outdated > 0) {
        tip = platform::text::Format(
            LoadAppString(269).c_str(),
            platform::text::CountText(static_cast<unsigned long long>(outdated), L"problem", L"problems")
                .c_str());
        icon = 334;
    } else {
        tip = LoadAppString(128);
        icon = 335;
    }
    trayIconId_ = icon;
    trayIcon_.UpdateIcon(TrayIconResource(icon), tip.c_str());
    trayIcon_.SetMenuId(IDR_TRAY_MENU);
}

LRESULT CMainFrame::OnTrayNotify(WPARAM, LPARAM lParam)
{
    // Only a click on the balloon itself acts; what it does depends on balloonKind_, the kind of
    // the last balloon shown.
    if (lParam != NIN_BALLOONUSERCLICK)
        return 0;
    if (busy_ || !isEnabled()) {
        platform::debug::Output(L"main frame: the notice is ignored while busy");
        return 0;
    }
    if (balloonKind_ == kBalloonMalware) {
        RestoreAndRaise();
        StartMalwareScan();
    } else if (balloonKind_ == kBalloonDefrag) {
        // The defragmenter page is put in its tab before its warning run starts.
        RestoreAndRaise();
        ShowDefragPage();
        defragPage_.RunWarningDefrag();
        SetStatus(L"fragmentation notice: the defragmenter runs");
    }
    return 0;
}

// Returns true for the tray commands handled here, so that other commands pass on.
bool CMainFrame::OnNoticeCommand(UINT id)
{
    switch (id) {
    case ID_TRAY_LAUNCH:
    case ID_TRAY_DOUBLECLICK:
        RestoreAndRaise();
        return true;
    case ID_TRAY_START_SCAN:
        // The window comes up even while busy; the scan starts only when it can.
        RestoreAndRaise();
        if (!busy_ && isEnabled())
            StartScan();
        return true;
    case ID_TRAY_UPDATE:
        // The application object runs the updater's check.
        if (!busy_ && commandTarget_)
            commandTarget_(id);
        return true;
    case ID_TRAY_EXIT:
        if (isEnabled()) {
            // The flag is set before the close is posted, so the close it leads to skips the exit
            // question. Posting lets the tray menu's command return first.
            RequestExit();
            PostMessage(this, WM_CLOSE, 0, 0);
        }
        return true;
    default:
        return false;
    }
}

// --------------------------------------------------------------- timers

void CMainFrame::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kTimerScanOnStartup:
        // One-shot: the timer is killed whatever StartScan returns, so a refused scan is not
        // retried.
        StartScan();
        timers_.KillTimer(kTimerScanOnStartup);
        break;
    case kTimerStartNotices:
        timers_.KillTimer(kTimerStartNotices);
        OnStartNotices();
        break;
    case kTimerEmailForm:
        timers_.KillTimer(kTimerEmailForm);
        if (ProfileInt(L"PromptForEmail", 1) != 0)
            PromptForEmail();
        break;
    case kTimerDefragWarning:
        // With the warning switched off nothing re-arms the check, so it stops for this start.
        timers_.KillTimer(kTimerDefragWarning);
        if (ProfileInt(L"ShowDefragWarning", kShowDefragWarningDefault) != 0)
            ShowDefragWarning();
        break;
    default:
        break;
    }
}

void CMainFrame::OnStartNotices()
{
    reg::Key key;
    DWORD silent = 0;
    const std::wstring path = ProfileKeyPath(GetCompanyName(), GetAppName());
    // The HKLM key is opened with write access because the flag is cleared after use. If the key
    // can't be opened, or the value can't be read, silent stays 0.
    if (key.Open(reg::HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE) == ERROR_SUCCESS &&
        reg::QueryDword(key.get(), L"Silent", &silent) != ERROR_SUCCESS)
        silent = 0;
    if (silent != 0) {
        // Cleared first, so the update message shows only once. That start then offers neither
        // news nor the e-mail form.
        reg::SetDword(key.get(), L"Silent", 0);
        const std::wstring text = platform::text::Format(
            L"Congratulations. Your installation of %s has been successfully updated to version %s!",
            GetAppName().c_str(), GetAppVersion().c_str());
        MessageBox(this, text, GetAppName(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    // A service left unset in settings.xml is not offered: a window that can
    // only fail would be the first thing a new user meets.
    if (ProfileInt(L"RunCount", 0) > 2 && ProfileInt(L"ShowMessages", kShowMessagesDefault) != 0 &&
        ProductNewsConfigured())
        ShowServerMessages();
    else
        OfferEmailFormSoon();
}

// Only arms the timer; when it fires, the PromptForEmail setting still decides.
void CMainFrame::OfferEmailFormSoon()
{
    if (EmailFormConfigured())
        timers_.SetTimer(kTimerEmailForm, 20);
}

void CMainFrame::ShowServerMessages()
{
    ++newsOffered_;
    SetStatus(L"product news offered");
    // The QPointer is null once the old window is gone, and deleting null does nothing, so a
    // second offer replaces the first window.
    delete messagesDlg_.data();
    auto* dlg = new CMessagesDlg(this);
    messagesDlg_ = dlg;
    // Without a news server the window fails at once and asks nothing.
    const std::string base = platform::http::HttpsBase(platform::text::ToUtf8(GetProductNewsUrl()));
    // An empty base gives an empty address, and the window then fails without asking any server.
    const std::wstring address =
        base.empty() ? std::wstring() : platform::text::FromUtf8(base) + L"/product_news.aspx";
    dlg->Show(address, GetPidNumber(), GetVendorId(), GetCpid(), GetAppVersion(), GetLanguageId(),
              ProfileKeyPath(GetCompanyName(), GetAppName()));
}

void CMainFrame::PromptForEmail()
{
    // A form nobody sees would wait for ever; it is offered at a start
    // somebody sees.
    if (platform::ui::NobodySees())
        return;
    ++emailOffered_;
    SetStatus(L"e-mail form offered");
    // Modal on the stack; emailDlg_ points at it only while exec runs. The answer stored here is
    // what the timer reads at the next start.
    CEmailCollectDlg dlg(this);
    emailDlg_ = &dlg;
    dlg.exec();
    emailDlg_ = nullptr;
    ui::Profile().WriteInt(L"", L"PromptForEmail", dlg.GetPromptAgain());
}

// --------------------------------------------------------------- notices

void CMainFrame::ShowDefragWarning()
{
    const std::time_t now = clock_();
    std::time_t last = 0;
    // An unreadable or missing date counts as never warned, so the warning may show now.
    if (ReadWarningDate(last)) {
        const long long days = DaysSinceWarning(last, now);
        if (days < kDefragRepeatDays) {
            timers_.SetTimer(kTimerDefragWarning, kDefragCheckMs);
            return;
        }
    }
    const std::wstring drive = ui::Profile().GetString(L"", L"DefragWarningDrive", L"");
    // Without a stored drive nothing is shown and no date is written; the daily check is armed
    // again all the same.
    if (!drive.empty()) {
        const int limit = ProfileInt(L"DefragWarningLimit", kDefragWarningLimitDefault);
        // The percent defaults to one above the limit, so a missing value still reads as over it.
        const int percent = ProfileInt(L"DefragWarningPercent", limit + 1);
        const std::wstring text =
            platform::text::Format(LoadAppString(427).c_str(), drive.c_str(), percent, limit);
        trayIcon_.ShowBalloon(text.c_str(), LoadAppString(426).c_str());
        balloonKind_ = kBalloonDefrag;
        std::vector<BYTE> stamp(8);
        const auto seconds = static_cast<std::int64_t>(now);
        for (int i = 0; i < 8; ++i)
            stamp[std::size_t(i)] = BYTE(std::uint64_t(seconds) >> (8 * i));
        ui::Profile().WriteBinary(L"", L"DefragWarningDate", stamp);
        SetStatus(L"fragmentation warning shown");
    }
    timers_.SetTimer(kTimerDefragWarning, kDefragCheckMs);
}

void CMainFrame::ShowMalwareWarning()
{
    // Shown only when the setting is exactly 1, not any non-zero value.
    if (ProfileInt(L"ShowMalwareWarning", kShowMalwareWarningDefault) != 1 || IsBusy())
        return;
    trayIcon_.ShowBalloon(LoadAppString(425).c_str(), LoadAppString(424).c_str());
    balloonKind_ = kBalloonMalware;
    SetStatus(L"malware warning shown");
}

} // namespace app
