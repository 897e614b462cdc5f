// AboutDlg.cpp - the About page and the support-log wait dialog.
#include "app/pages/AboutDlg.h"

#include "app/AppSettings.h"
#include "app/HalvexApp.h"
#include "app/pages/PageHost.h"
#include "platform/fs.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <mutex>

namespace app {

using namespace platform::ui;

namespace {

// Point size of the two version labels, applied in OnInitDialog.
constexpr int kLabelPoints = 9;
// The buttons' sizes on the dialog template.
constexpr int kUpdateButtonWidth = 150;
constexpr int kUpdateButtonHeight = 25;
constexpr int kRowButtonWidth = 130;
constexpr int kRowButtonHeight = 30;
constexpr int kRowGap = 8;

} // namespace

// ------------------------------------------------------------ the wait

// The engine's completion call. The engine keeps the pointer until it calls,
// which it always does once, so the object keeps itself alive until then;
// the dialog only lends it its window, and takes it back when it goes.
class CLogfileDlg::Callback final : public IEngineLogCallback {
public:
    // target_ is the dialog the completion is posted to, until Detach clears it.
    explicit Callback(QObject* target) : target_(target) {}

    // Holding a shared pointer to itself keeps the object alive after the dialog lets go, until
    // OnLogSaved drops that pointer.
    void Arm(std::shared_ptr<Callback> self) { self_ = std::move(self); }
    void Detach()
    {
        // Taking the lock means Detach waits for a post already under way, and no post starts
        // after it returns.
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }
    void OnLogSaved() override
    {
        // keep is declared before the lock, so the lock is released first. Only then may the last
        // owner go, freeing the object with its mutex unlocked.
        std::shared_ptr<Callback> keep = std::move(self_);
        std::lock_guard lock(mutex_);
        if (target_)
            PostMessage(target_, kLogSavedMessage);
    }

private:
    std::mutex mutex_;
    QObject* target_;
    std::shared_ptr<Callback> self_;
};

// The object names are the dialog and label ids; the fixed size is the layout's hint, grown to at
// least 240 by 80.
CLogfileDlg::CLogfileDlg(const std::wstring& folder, IPageHost* host, QWidget* parent)
    : QDialog(parent), folder_(folder), host_(host)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(QStringLiteral("Log File Generation"));
    setModal(true);
    auto* text = new QLabel(QStringLiteral("Generating Logfile...\nPlease wait."), this);
    text->setObjectName(QString::number(kStaticText));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(text);
    setFixedSize(sizeHint().expandedTo(QSize(240, 80)));
}

CLogfileDlg::~CLogfileDlg()
{
    // A completion that arrives after the dialog is gone then posts nothing.
    if (callback_)
        callback_->Detach();
}

std::wstring CLogfileDlg::FileName(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char name[64];
    // The name starts with a backslash so it appends straight to the chosen folder. Its fields are
    // day, month, two-digit year, hour, minute and second of local time, well within 64 bytes.
    std::strftime(name, sizeof name, "\\Support-Log-%d-%m-%y-%H-%M-%S.zip", &local);
    return std::wstring(name, name + std::strlen(name));
}

void CLogfileDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // started_ makes the save begin once, on the first show, even if the dialog is shown again.
    if (!started_) {
        started_ = true;
        Start();
    }
}

void CLogfileDlg::Start()
{
    // Without a host or its engine the dialog waits for the user.
    IMaintEngine* engine = host_ != nullptr ? host_->Engine() : nullptr;
    // With no engine the text stays up until the user closes the dialog, so exec returns something
    // other than 1.
    if (!engine)
        return;
    path_ = folder_ + FileName(std::time(nullptr));
    // callback_ keeps a reference of its own so the destructor can Detach it.
    callback_ = std::make_shared<Callback>(this);
    callback_->Arm(callback_);
    engine->SaveSupportLog(path_, callback_.get());
}

bool CLogfileDlg::event(QEvent* e)
{
    // Every window message is taken as handled here; only the log-saved one ends the dialog, with
    // the result 1 that GenerateLogfile waits for.
    if (auto* m = WindowMessageEvent::From(e)) {
        if (m->message == kLogSavedMessage)
            done(1);
        m->handled = true;
        return true;
    }
    return QDialog::event(e);
}

// ------------------------------------------------------------ the page

CAboutDlg::CAboutDlg()
    : ui::CBaseDlg(IDD, nullptr, LoadAppString(128)),
      versionCaption_(this, kVersionCaption, L"Product version:"), versionValue_(this, kVersionValue),
      checkButton_(this, kCheckForUpdates), optionsButton_(this, kUpdateOptions), webSite_(this, kWebSite),
      techSupport_(this, kTechSupport), generateLogfile_(this, kGenerateLogfile)
{
    // Without the header image the program ends as a broken installation.
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_about.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(105),
              TextOr(205, L"Version information, program updates and technical support."));
    ShowNavButtons(false);

    checkButton_.SetCaption(L"Check for Updates...");
    optionsButton_.SetCaption(L"Update Options...");
    techSupport_.SetCaption(L"Tech Support");
    generateLogfile_.SetCaption(L"Generate Logfile");
    // The update actions are kept as callables, and OnCommand calls each one only when it is set.
    checkForUpdates_ = [] { return CHalvexApp::CheckForUpdates(); };
    updateOptions_ = [](void* owner) { return CHalvexApp::ShowUpdaterSettings(owner); };
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog()
{
    // groupMade_ creates the group box once; resizeEvent lays out only after it exists, since
    // Layout positions it.
    if (!groupMade_) {
        updatesGroup_.Create(LoadAppString(289), QRect(5, 116, std::max(width() - 10, 0), 25), this,
                             kUpdatesGroup);
        groupMade_ = true;
    }
    for (ui::CThemeLabel* label : {&versionCaption_, &versionValue_})
        label->SetFont(kLabelPoints, false);
    versionValue_.SetText(GetAppVersion());
    webSite_.SetCaption(GetCompanyWebButton());

    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b :
         {&checkButton_, &optionsButton_, &webSite_, &techSupport_, &generateLogfile_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }
    ShowWhatIsSetUp();
    Layout(width());
    return true;
}

void CAboutDlg::ShowWhatIsSetUp()
{
    // updaterGiven_ enables the update buttons even without a configured path. Each button whose
    // target is missing is disabled and carries a tooltip saying why; a working one has its
    // tooltip cleared.
    const bool updater = updaterGiven_ || !GetUpdaterPath().empty();
    const struct {
        ui::CGlassButton* button;
        bool works;
        const wchar_t* why;
    } buttons[] = {
        {&checkButton_, updater, kNoUpdaterText},
        {&optionsButton_, updater, kNoUpdaterText},
        {&webSite_, !GetCompanyUrl().empty(), kNoWebsiteText},
        {&techSupport_, !GetAboutPageLink().empty(), kNoSupportText},
    };
    for (const auto& b : buttons) {
        b.button->setEnabled(b.works);
        b.button->setToolTip(b.works ? QString() : QString::fromWCharArray(b.why));
    }
}

void CAboutDlg::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    if (groupMade_)
        Layout(e->size().width());
}

void CAboutDlg::Layout(int width)
{
    // Laid out for the default page; a larger page holds the same block in
    // its middle rather than in its top-left corner.
    const int left = ui::GainedRoomOffset(width, ui::kDefaultPageWidth);
    const int top = ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    // Widths are capped at the default page width, so the widgets keep their default sizes on a
    // wider page.
    const int w = std::min(width, ui::kDefaultPageWidth);
    updatesGroup_.setGeometry(left + 5, top + 116, std::max(w - 10, 0), 25);
    versionCaption_.setGeometry(left + 5, top + 141, 150, 20);
    versionValue_.setGeometry(left + 163, top + 141, std::max(w - 165, 0), 20);
    checkButton_.setGeometry(left + 163, top + 166, kUpdateButtonWidth, kUpdateButtonHeight);
    // The options button sits at 174 + 25 = 199 below top, 8 below the end of the check button at
    // 166 + 25 = 191.
    optionsButton_.setGeometry(left + 163, top + 174 + kUpdateButtonHeight, kUpdateButtonWidth,
                               kUpdateButtonHeight);
    // The row of links and the support log, a band below the update buttons.
    const int rowY = top + 174 + 2 * kUpdateButtonHeight + 24;
    // rowY is top + 248 (174 + 50 + 24); the three row buttons start at left + 5, left + 143 and
    // left + 281, each 138 after the last.
    int x = left + 5;
    for (ui::CGlassButton* b : {&webSite_, &techSupport_, &generateLogfile_}) {
        b->setGeometry(x, rowY, kRowButtonWidth, kRowButtonHeight);
        x += kRowButtonWidth + kRowGap;
    }
}

BOOL CAboutDlg::OnCommand(UINT id, UINT)
{
    // Ids handled here return TRUE even when an empty address means nothing is opened; any other
    // id returns FALSE.
    switch (id) {
    case kTechSupport:
        // The redirect address carries its "&cpid=...&pid=..." already.
        if (const std::wstring link = GetAboutPageLink(); !link.empty())
            ShellOpen(link);
        return TRUE;
    case kWebSite:
        if (const std::wstring url = GetCompanyUrl(); !url.empty())
            ShellOpen(url);
        return TRUE;
    case kCheckForUpdates:
        if (checkForUpdates_)
            checkForUpdates_();
        return TRUE;
    case kUpdateOptions:
        if (updateOptions_) {
            IPageHost* host = host_;
            // The host window's native id goes to the settings action as its owner, or null when
            // there is no host.
            updateOptions_(host ? reinterpret_cast<void*>(host->Window()->winId()) : nullptr);
        }
        return TRUE;
    case kGenerateLogfile:
        GenerateLogfile();
        return TRUE;
    default:
        return FALSE;
    }
}

void CAboutDlg::GenerateLogfile()
{
    std::wstring folder;
    // A cancelled browse, an empty choice or a folder that does not exist ends the command without
    // a message.
    if (!BrowseForFolder(this, LoadStringResource(232), L"", folder) || folder.empty())
        return;
    if (!platform::fs::PathFileExists(folder))
        return;
    CLogfileDlg dialog(folder, host_, this);
    // Only a result of 1, sent on the engine's completion, goes on; a dialog closed any other way
    // reports nothing.
    if (dialog.exec() != 1)
        return;
    // The engine reports its end, not whether the file got written.
    if (platform::fs::PathFileExists(dialog.Path())) {
        // What was made and where, so the user can find it to send it.
        const std::wstring path = dialog.Path();
        // Because the file name begins with a backslash, the text after the last one is the bare
        // Support-Log name.
        const std::size_t slash = path.find_last_of(L'\\');
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        MessageBox(this,
                   LoadAppString(238) + L"\n\nIt was saved as " + name + L" in the folder " + folder + L".",
                   L"", MB_OK);
    } else
        MessageBox(this,
                   L"The logfile could not be written to " + folder + L".\nPlease choose another folder.",
                   L"", MB_OK | MB_ICONERROR);
}

} // namespace app
