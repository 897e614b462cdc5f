// DriverPage.cpp - the Driver Manager page.
#include "app/pages/DriverPage.h"

#include "app/AppSettings.h"
#include "app/HealthRating.h"
#include "app/pages/DriverDownloadDlg.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "platform/ui/services.h"
#include "ui/GlassButton.h"
#include "ui/ThemeColors.h"
#include "ui/ThemeLabel.h"

#include <QMetaObject>
#include <QPainter>

namespace app {

using namespace platform::ui;

namespace {

// The one way to a new driver scan: the page scans whenever it is opened.
constexpr wchar_t kScanAgain[] =
    L"To scan again, click the back arrow at the top right and open Driver Manager.";

} // namespace

CDriverPage::CDriverPage() : ui::CBaseDlg(IDD, nullptr, L"")
{
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/header_driver.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    // Without the header image, the installation is treated as broken and the program exits.
    SetHeader(headerImage_.get(), LoadAppString(439), LoadAppString(440));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    description_ = LoadAppString(467);
}

CDriverPage::~CDriverPage()
{
    // No posted work of a scan may reach the page once it is gone.
    following_ = 0;
    ++generation_;
}

void CDriverPage::SetHost(IPageHost* host)
{
    CHostedPage::SetHost(host);
    // The list gets the same host, so its message boxes and folder questions go to the host's
    // window.
    list_.SetHost(host);
}

bool CDriverPage::OnInitDialog()
{
    if (IPageHost* host = host_)
        engine_ = host->Engine();
    list_.Create(this);
    // The columns are laid out only here; later displays reset the rows and groups but keep the
    // columns.
    list_.Reset(true);
    list_.SetEngine(engine_);
    list_.SetEmptyText(L"Outdated drivers are listed here after a driver scan.\nOpen Driver Manager from the "
                       L"Optimize tab or the home screen to start one.");

    // The scan controls start hidden; Layout shows them only while the page follows its own scan.
    progress_.setParent(this);
    progress_.setObjectName(QString::number(kProgressBar));
    progress_.setTextVisible(false);
    progress_.hide();
    status_ = new ui::CThemeLabel(this, kStatusLabel);
    status_->hide();
    cancel_ = new ui::CGlassButton(this, kCancelButton);
    cancel_->SetCaption(L"Cancel");
    cancel_->resize(90, 20);
    cancel_->hide();
    Layout();
    return true;
}

IMaintScanManager* CDriverPage::Scans() const
{
    return engine_ != nullptr ? engine_->GetScanManager() : nullptr;
}

void CDriverPage::Open()
{
    if (IPageHost* host = host_)
        host->ShowDriverPage(0);
}

// ------------------------------------------------------------- display

void CDriverPage::ShowDrivers(int lastResults)
{
    lastResults_ = lastResults;
    // A new generation drops work that the scan thread posted for the previous display, and both
    // timers of that display are stopped.
    ++generation_;
    timers_.KillTimer(kProgressTimer);
    timers_.KillTimer(kEndTimer);
    list_.Reset(false);
    // The rows are removed before the references are released, so no row is left pointing at a
    // released result.
    kept_.clear();
    // Set before Layout, so a request for a new scan shows the progress view at once.
    following_ = lastResults == 0 ? 1 : 0;
    Layout();

    if (lastResults == 1) {
        IDriverManager* drivers = engine_ != nullptr ? engine_->GetDriverManager() : nullptr;
        std::unique_ptr<std::vector<IScanResult*>> stored(drivers != nullptr ? drivers->GetLastScanResults()
                                                                             : nullptr);
        if (stored) {
            IMaintIgnoreManager* ignore = IgnoreListOf(engine_);
            for (IScanResult* result : *stored) {
                // Adopt takes over the reference that each stored result comes with. Ignored
                // results are kept as well, so every reference is released in one place.
                Ref<IScanResult> held = Ref<IScanResult>::Adopt(result);
                if (ignore == nullptr || ignore->IsIgnored(result) == 0)
                    list_.AddDriverRow(result, 0);
                kept_.push_back(std::move(held));
            }
            SayWhyEmpty(L"The last driver scan found no outdated drivers that are not ignored.");
            return;
        }
    }

    // A request for the stored results without any becomes a new scan.
    lastResults_ = 0;
    IMaintScanManager* scans = Scans();
    // One scan at a time: a page that cannot start its own stays idle.
    if (scans == nullptr || scans->IsRunning()) {
        // The page does not follow another caller's scan, so its receivers stay quiet.
        following_ = 0;
        list_.SetEmptyText(
            L"Another scan is running, so your drivers were not scanned.\nWhen it has finished, "
            L"click the back arrow at the top right and open Driver Manager again.");
        Layout();
        return;
    }
    // Following is set before StartScan so the first receiver calls are accepted. engine_ is
    // non-null here because Scans() returned a manager. kinds_ lists the drivers kind alone, ended
    // by 0.
    following_ = 1;
    outcome_ = Outcome::Finished;
    IPageHost* host = host_;
    if (host != nullptr) {
        host->EnableNavigation(false);
        host->SetBusy(true);
    }
    EnableNavButtons(false, false);
    update();
    engine_->StartScan(kinds_);
}

void CDriverPage::CancelScan()
{
    // Cancel only asks for the stop; the page ends through OnScanCancelled. StopScan below also
    // halts the stage polling for the closing window.
    if (following_.load() != 0)
        if (IMaintScanManager* scans = Scans())
            scans->StopScan();
}

void CDriverPage::StopScan()
{
    if (following_.load() == 0)
        return;
    timers_.KillTimer(kProgressTimer);
    if (IMaintScanManager* scans = Scans())
        scans->StopScan();
}

void CDriverPage::CancelDownload(std::function<void()> then)
{
    CDriverDownloadDlg* dialog = list_.RunningDownload();
    // With no dialog running, `then` runs at once.
    if (dialog == nullptr) {
        if (then)
            then();
        return;
    }
    afterDownload_ = std::move(then);
    // The wrapper runs the earlier callback first. `then` is taken from afterDownload_ by
    // exchange, so it runs once, and it is queued so that it runs after Download has returned and
    // the dialog is gone.
    list_.onDownloadEnded = [this, before = list_.onDownloadEnded](int state) {
        // Putting the earlier callback back ends this one: nothing of it is
        // used afterwards.
        CDriverPage* page = this;
        const std::function<void(int)> earlier = before;
        page->list_.onDownloadEnded = earlier;
        if (earlier)
            earlier(state);
        if (auto after = std::exchange(page->afterDownload_, nullptr))
            QMetaObject::invokeMethod(page, after, Qt::QueuedConnection);
    };
    dialog->RequestCancel();
}

void CDriverPage::AbandonDownload()
{
    if (CDriverDownloadDlg* dialog = list_.RunningDownload())
        dialog->Abandon();
}

// ------------------------------------------------ receivers (scan thread)

void CDriverPage::ToWindowThread(std::function<void()> work)
{
    // The generation is captured when the work is posted. For example, work posted at generation 3
    // is dropped if ShowDrivers has moved it to 4 before the queue reaches it.
    const unsigned generation = generation_.load();
    // Queued on the page, so posted work runs in the order the receivers were called.
    QMetaObject::invokeMethod(
        this,
        [this, generation, work = std::move(work)] {
            if (generation == generation_.load() && following_.load() != 0)
                work();
        },
        Qt::QueuedConnection);
}

void CDriverPage::OnScanResult(IScanResult* result)
{
    if (following_.load() == 0 || result == nullptr)
        return;
    // A reference for the trip, given back also when the trip never ends.
    Ref<IScanResult> held = Ref<IScanResult>::Share(result);
    // The lambda's copy of the reference keeps the result alive until the work runs or is dropped.
    ToWindowThread([this, held] { HandleScanResult(held.get()); });
}

void CDriverPage::OnScanStarted()
{
    if (following_.load() == 0)
        return;
    ToWindowThread([this] {
        Layout();
        SetMarquee(true);
        // The stage text is polled every 100 ms while the scan runs.
        timers_.SetTimer(kProgressTimer, 100);
    });
}

void CDriverPage::OnScanFinished(DWORD code)
{
    if (following_.load() == 0)
        return;
    ToWindowThread([this, code] {
        timers_.KillTimer(kProgressTimer);
        // Code 1 is the service error; any other code counts as a finished scan.
        outcome_ = code == 1 ? Outcome::ServiceError : Outcome::Finished;
        if (code == 1)
            MessageBox(this, LoadAppString(423), L"", MB_OK);
        else if (!DriverServiceConfigured())
            MessageBox(this, kNoDriverServiceNote, L"", MB_OK | MB_ICONINFORMATION);
        // EndOfScan runs from the end timer in WindowProc, after any message box above has closed.
        timers_.SetTimer(kEndTimer, 1);
    });
}

void CDriverPage::OnScanCancelled()
{
    if (following_.load() == 0)
        return;
    ToWindowThread([this] {
        timers_.KillTimer(kProgressTimer);
        outcome_ = Outcome::Cancelled;
        timers_.SetTimer(kEndTimer, 1);
    });
}

// -------------------------------------------------- on the window thread

void CDriverPage::HandleScanResult(IScanResult* result)
{
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    // Only outdated drivers that are not on the ignore list become rows; each row's result is held
    // in kept_ for as long as the list shows it.
    if (driver == nullptr || driver->GetStatus() != kDriverOutdated)
        return;
    if (IMaintIgnoreManager* ignore = IgnoreListOf(engine_))
        if (ignore->IsIgnored(result) != 0)
            return;
    list_.AddDriverRow(result, 0);
    kept_.push_back(Ref<IScanResult>::Share(result));
}

LRESULT CDriverPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_TIMER)
        return ui::CBaseDlg::WindowProc(message, wParam, lParam);
    switch (wParam) {
    case kProgressTimer:
        UpdateStageText();
        break;
    case kEndTimer:
        // The end timer is killed first, so it fires once.
        timers_.KillTimer(kEndTimer);
        EndOfScan();
        break;
    default:
        break;
    }
    return 0;
}

void CDriverPage::UpdateStageText()
{
    IMaintScanManager* scans = Scans();
    Ref<IScanProgress> progress =
        Ref<IScanProgress>::Adopt(scans != nullptr ? scans->GetProgress() : nullptr);
    if (!progress || progress->GetType() != kProgressDrivers)
        return;
    auto* drivers = dynamic_cast<IScanProgressDrivers*>(progress.get());
    if (drivers == nullptr)
        return;
    std::wstring text;
    // Stage 1 adds the text the scan reports; an unknown stage clears the label.
    switch (drivers->GetStage()) {
    case 1:
        text = L"Scanning Hardware:  " + drivers->GetText();
        break;
    case 2:
        text = L"Scanning Software:  ";
        break;
    case 3:
        text = L"Connecting to Server...";
        break;
    case 4:
        text = L"Retrieving Results...";
        break;
    default:
        break;
    }
    status_->SetText(text);
}

void CDriverPage::EndOfScan()
{
    // Following is cleared first, so receiver calls arriving later are ignored.
    following_ = 0;
    if (IPageHost* host = host_) {
        host->EnableNavigation(true);
        host->SetBusy(false);
    }
    EnableNavButtons(true, false);
    SetMarquee(false);
    switch (outcome_) {
    case Outcome::Cancelled:
        SayWhyEmpty(L"The driver scan was cancelled before it found an outdated driver.");
        break;
    case Outcome::ServiceError:
        SayWhyEmpty(
            L"The driver service could not be reached, so your drivers were not checked for updates.");
        break;
    case Outcome::Finished:
        SayWhyEmpty(DriverServiceConfigured() ? L"The driver scan found no outdated drivers."
                                              : kNoDriverServiceNote);
        break;
    }
    Layout();
    update();
}

void CDriverPage::SayWhyEmpty(const std::wstring& why)
{
    // Rows the user ignores one by one can empty a list that had some.
    const std::wstring what = kept_.empty() ? why : L"No outdated drivers are left in the list.";
    list_.SetEmptyText(what + L"\n" + kScanAgain);
    list_.Redraw();
}

void CDriverPage::SetMarquee(bool on)
{
    // A range of 0 to 0 is the bar's marquee.
    progress_.setRange(0, on ? 0 : 100);
    progress_.setValue(0);
}

BOOL CDriverPage::OnCommand(UINT id, UINT code)
{
    // Only code 0 from the Cancel button counts as its click.
    if (id == kCancelButton && code == 0) {
        CancelScan();
        return TRUE;
    }
    return FALSE;
}

void CDriverPage::OnNavBack()
{
    if (IPageHost* host = host_) {
        host->SetBusy(false);
        // The hub opens on the Optimize tab, and the busy state is cleared first.
        host->ShowHub(kTabOptimize);
    }
}

void CDriverPage::hideEvent(QHideEvent* e)
{
    ui::CBaseDlg::hideEvent(e);
    // What the user left in the list is what the home page rates.
    if (IPageHost* host = host_)
        host->HealthRating().SetOutdatedDrivers(static_cast<DWORD>(list_.OutdatedCount()));
}

void CDriverPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CDriverPage::Layout()
{
    if (!IsCreated())
        return;
    // Each layout clears the stage text; while scanning, the next poll refills it within 100 ms.
    status_->SetText(L"");
    const int right = width();
    panel_ = ui::RECT{1, 100, right - 1, height() - 10};
    // The progress view appears only for a scan the page follows, never for stored results. For
    // example, at width 800 the bar spans x 10..789 and Cancel sits at x 700.
    const bool scanning = following_.load() != 0 && lastResults_ == 0;
    progress_.setVisible(scanning);
    status_->setVisible(scanning);
    cancel_->setVisible(scanning);
    list_.setVisible(!scanning);
    if (scanning) {
        status_->setGeometry(10, 115, right - 20, 20);
        progress_.setGeometry(10, 145, right - 20, 20);
        cancel_->setGeometry(right - 10 - cancel_->width(), 175, cancel_->width(), 20);
    }
    // The list is inset 10 px inside the panel, which runs from y 100 down to 10 px above the
    // bottom.
    list_.setGeometry(panel_.left + 10, panel_.top + 10, panel_.Width() - 20, panel_.Height() - 20);
}

void CDriverPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel shift puts antialiased one-pixel lines on pixel centres.
    dc.translate(0.5, 0.5);
    ui::DrawGlassPanel(dc, panel_.left, panel_.top, panel_.right, panel_.bottom, true, true);
    dc.restore();
}

} // namespace app
