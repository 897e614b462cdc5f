// DupFinderPage.cpp - the duplicate finder's host, options and progress
// pages.
#include "app/pages/DupFinderPage.h"

#include <cmath>

#include "MaintEngine/IMaintEngine.h"
#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

namespace app {

namespace {

constexpr const wchar_t* kHeaderImage = L"images/buttons and headers/header_duplicate.png";

std::unique_ptr<QImage> HeaderImage()
{
    // Each page loads its own copy of the header. A missing file ends the program through the
    // installation-error path rather than returning null.
    auto image = ui::LoadSkinImage(kHeaderImage);
    if (!image)
        ui::ExitWithInstallationError();
    return image;
}

// Light text on the page's dark glass; the box itself keeps the style's
// white face so its state reads at a glance.
void TransparentText(QWidget& w)
{
    QPalette palette = w.palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    // Disabled boxes, such as the type boxes while "Scan all files" is chosen, keep a muted
    // blue-grey caption instead of the style's default.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(170, 185, 200));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    w.setPalette(palette);
    // No background fill, so the parent's painted background shows behind each caption.
    w.setAutoFillBackground(false);
}

} // namespace

// ------------------------------------------------------------------ options

CDupStartPage::CDupStartPage(CDupFinderPage* host)
    : ui::CBaseDlg(IDD, nullptr, L""), host_(host), browse_(nullptr, kBrowse), find_(nullptr, kFind),
      instruction_(nullptr, kInstruction)
{
    // header_ is kept as a member because SetHeader receives only the raw pointer, which must
    // outlive the call.
    header_ = HeaderImage();
    SetHeader(header_.get(), LoadAppString(445), LoadAppString(446));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
}

CDupStartPage::~CDupStartPage()
{
    // Saves only if OnInitDialog ran. Before that the boxes hold their default states, and writing
    // them would overwrite the stored choices.
    if (initialised_)
        SaveSettings();
}

QCheckBox& CDupStartPage::Box(UINT id)
{
    // kSubfolders and any unknown id both fall to the default branch and return the subfolders
    // box.
    switch (id) {
    case kImages:
        return images_;
    case kAudio:
        return audio_;
    case kVideo:
        return video_;
    case kDocuments:
        return documents_;
    default:
        return subfolders_;
    }
}

QRadioButton& CDupStartPage::Radio(UINT id)
{
    // Any id other than kAllFiles gives the specific-types radio.
    return id == kAllFiles ? allFiles_ : someTypes_;
}

bool CDupStartPage::OnInitDialog()
{
    ui::IProfile& profile = ui::Profile();
    // Binds each control to its id and caption, so a single loop gives all seven the same parent,
    // name, text, palette and visibility.
    const struct {
        QAbstractButton& button;
        UINT id;
        const wchar_t* text;
    } boxes[] = {{subfolders_, kSubfolders, L"Scan all subfolders"},
                 {allFiles_, kAllFiles, L"Scan all files"},
                 {someTypes_, kSomeTypes, L"Scan specific file types"},
                 {images_, kImages, L"Images"},
                 {audio_, kAudio, L"Audio"},
                 {video_, kVideo, L"Video"},
                 {documents_, kDocuments, L"Documents"}};
    for (const auto& b : boxes) {
        b.button.setParent(this);
        b.button.setObjectName(QString::number(b.id));
        b.button.setText(QString::fromWCharArray(b.text));
        TransparentText(b.button);
        b.button.show();
    }
    // Routes mouse clicks through OnCommand, so clicking and the command path share the same radio
    // handling.
    connect(&allFiles_, &QRadioButton::clicked, this, [this] { OnCommand(kAllFiles, 0); });
    connect(&someTypes_, &QRadioButton::clicked, this, [this] { OnCommand(kSomeTypes, 0); });

    // With no stored value the default is 1, "all files". Any stored value other than 1 selects
    // specific types.
    const bool allFiles = profile.GetInt(L"", L"DUPLICATE_SCAN_RADIO", 1) == 1;
    allFiles_.setChecked(allFiles);
    someTypes_.setChecked(!allFiles);
    // Also writes the radio choice straight back to the profile. The check boxes are written only
    // by SaveSettings.
    ApplyRadio(allFiles);
    subfolders_.setChecked(profile.GetInt(L"", L"DUPLICATE_SCAN_FOLDERS", 1) != 0);
    images_.setChecked(profile.GetInt(L"", L"DUPLICATE_SCAN_IMAGE", 1) != 0);
    audio_.setChecked(profile.GetInt(L"", L"DUPLICATE_SCAN_AUDIO", 1) != 0);
    video_.setChecked(profile.GetInt(L"", L"DUPLICATE_SCAN_VIDEO", 1) != 0);
    documents_.setChecked(profile.GetInt(L"", L"DUPLICATE_SCAN_DOCS", 1) != 0);

    folderBox_.setParent(this);
    folderBox_.setObjectName(QString::number(kFolderBox));
    // Read-only, not disabled: the chosen folder stays readable.
    folderBox_.setReadOnly(true);
    folderBox_.setFocusPolicy(Qt::NoFocus);
    folderBox_.setPlaceholderText(QStringLiteral("Click Browse to choose a folder"));
    folderBox_.show();
    std::wstring folder = profile.GetString(L"", L"DUPLICATE_FOLDER", L"");
    // A saved folder that is no longer a directory is dropped, so Find stays disabled until the
    // user picks a folder again.
    if (!folder.empty() && !platform::fs::PathIsDirectory(folder))
        folder.clear();
    SetFolder(folder);

    for (ui::CGlassButton* button : {&browse_, &find_}) {
        button->setParent(this);
        button->show();
    }
    browse_.SetCaption(L"Browse...");
    find_.SetCaption(L"Find Duplicates");
    instruction_.setParent(this);
    instruction_.SetText(L"Choose the folder to search and the kinds of files to compare.");
    instruction_.SetFont(9, false);
    instruction_.show();
    // The rectangles given here are only starting values; Layout sets the real ones just below.
    folders_.Create(LoadAppString(206), QRect(10, 110, 400, 100), this, 1126);
    types_.Create(LoadAppString(207), QRect(10, 220, 400, 150), this, 1126);
    // Sent to the back so the frames sit behind the controls they enclose and do not cover them.
    folders_.lower();
    types_.lower();
    // Set only after every control holds its stored state, so the destructor saves real choices.
    initialised_ = true;
    Layout();
    return true;
}

void CDupStartPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CDupStartPage::Layout()
{
    // Laid out for the default page; a larger page holds the form at that
    // width in its middle instead of stretching one line across the screen
    // and leaving the rest empty.
    const QPoint at = ui::GainedRoomShift(size());
    const int x = at.x(), y = at.y();
    // The form width is the page width, capped at the default width, less 20, and never under 300.
    // For a page 250 wide, min gives at most 250, minus 20 is 230 or less, raised to 300.
    const int w = std::max(300, std::min(width(), ui::kDefaultPageWidth) - 20);
    instruction_.setGeometry(x + 15, y + 95, w - 10, 18);
    folders_.setGeometry(x + 10, y + 118, w, 92);
    // The folder box takes the width less 140, at least 100. Browse starts 10 pixels after its
    // right edge, so the two never overlap.
    folderBox_.setGeometry(x + 25, y + 150, std::max(100, w - 140), 24);
    browse_.setGeometry(x + 25 + std::max(100, w - 140) + 10, y + 146, 100, 32);
    subfolders_.setGeometry(x + 25, y + 180, 250, 22);
    types_.setGeometry(x + 10, y + 220, w, 130);
    allFiles_.setGeometry(x + 25, y + 252, 220, 22);
    someTypes_.setGeometry(x + 25, y + 276, 220, 22);
    // The four type boxes share one row, indented under the radios, at steps of 120 pixels.
    images_.setGeometry(x + 50, y + 302, 110, 22);
    audio_.setGeometry(x + 170, y + 302, 110, 22);
    video_.setGeometry(x + 290, y + 302, 110, 22);
    documents_.setGeometry(x + 410, y + 302, 120, 22);
    find_.setGeometry(x + 10, y + 365, 150, 40);
}

void CDupStartPage::SetFolder(const std::wstring& folder)
{
    folder_ = folder;
    folderBox_.setText(QString::fromStdWString(folder));
    folderBox_.setCursorPosition(0);
    // Find is enabled only while a folder is set; the empty string disables it.
    find_.setEnabled(!folder.empty());
}

void CDupStartPage::ApplyRadio(bool allFiles)
{
    ui::Profile().WriteInt(L"", L"DUPLICATE_SCAN_RADIO", allFiles ? 1 : 0);
    // "All files" greys out the type boxes, since Categories ignores them in that case.
    for (QCheckBox* box : {&images_, &audio_, &video_, &documents_})
        box->setEnabled(!allFiles);
}

DWORD CDupStartPage::Categories() const
{
    // 16 stands for all files and overrides the boxes. Otherwise the bits are OR-ed: audio 1,
    // video 2, images 4, documents 8. Images plus documents gives 4|8 = 12, and no boxes gives 0.
    if (allFiles_.isChecked())
        return 16;
    return (images_.isChecked() ? 4 : 0) | (audio_.isChecked() ? 1 : 0) | (video_.isChecked() ? 2 : 0) |
           (documents_.isChecked() ? 8 : 0);
}

void CDupStartPage::SaveSettings()
{
    ui::IProfile& profile = ui::Profile();
    // The folder is written even when empty.
    profile.WriteString(L"", L"DUPLICATE_FOLDER", folder_);
    profile.WriteInt(L"", L"DUPLICATE_SCAN_FOLDERS", subfolders_.isChecked() ? 1 : 0);
    profile.WriteInt(L"", L"DUPLICATE_SCAN_IMAGE", images_.isChecked() ? 1 : 0);
    profile.WriteInt(L"", L"DUPLICATE_SCAN_AUDIO", audio_.isChecked() ? 1 : 0);
    profile.WriteInt(L"", L"DUPLICATE_SCAN_VIDEO", video_.isChecked() ? 1 : 0);
    profile.WriteInt(L"", L"DUPLICATE_SCAN_DOCS", documents_.isChecked() ? 1 : 0);
}

void CDupStartPage::OnNavBack()
{
    // Back leads to the disk page through the host's host. Nothing happens if either is missing.
    if (host_ != nullptr)
        if (IPageHost* page = host_->Host())
            page->ShowDiskPage();
}

BOOL CDupStartPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    switch (id) {
    case kAllFiles:
    case kSomeTypes:
        // Both radios are set from the id, so exactly one is checked whichever path, click or
        // command, got here.
        allFiles_.setChecked(id == kAllFiles);
        someTypes_.setChecked(id != kAllFiles);
        ApplyRadio(id == kAllFiles);
        return TRUE;
    case kBrowse: {
        std::wstring chosen;
        // The folder changes only when the picker is confirmed and returns a non-empty path that
        // is an existing directory. Otherwise the old folder stays.
        if (platform::ui::BrowseForFolder(this, LoadAppString(159), folder_, chosen) && !chosen.empty() &&
            platform::fs::PathIsDirectory(chosen))
            SetFolder(chosen);
        return TRUE;
    }
    case kFind: {
        const DWORD mask = Categories();
        // With no category chosen the user gets a message and no scan starts.
        if (mask == 0) {
            platform::ui::MessageBox(this, LoadAppString(460), L"", platform::ui::MB_OK);
            return TRUE;
        }
        // Saved before the scan starts, so the choices persist even if the scan is cancelled or
        // fails.
        SaveSettings();
        if (host_ != nullptr)
            host_->StartScan({folder_, DWORD(subfolders_.isChecked() ? 1 : 0), mask});
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ----------------------------------------------------------------- progress

CDupProgPage::CDupProgPage(CDupFinderPage* host)
    : ui::CBaseDlg(IDD, nullptr, L""), host_(host), scanning_(nullptr, kScanning),
      scanned_(nullptr, kScanned), duplicates_(nullptr, kDuplicates), cancel_(nullptr, kCancel)
{
    header_ = HeaderImage();
    SetHeader(header_.get(), LoadAppString(208), LoadAppString(209));
    ShowNavButtons(false);
}

CDupProgPage::~CDupProgPage() = default;

ui::CThemeLabel& CDupProgPage::Label(UINT id)
{
    // Any id other than kScanning or kScanned returns the duplicates label.
    return id == kScanning ? scanning_ : id == kScanned ? scanned_ : duplicates_;
}

bool CDupProgPage::OnInitDialog()
{
    for (ui::CThemeLabel* label : {&scanning_, &scanned_, &duplicates_}) {
        label->setParent(this);
        label->SetFont(9, false);
        label->show();
    }
    bar_.setParent(this);
    bar_.setObjectName(QString::number(kProgress));
    // The bar works in whole percent; ShowProgress converts the scanner's fraction to that range.
    bar_.setRange(0, 100);
    bar_.setValue(0);
    bar_.setTextVisible(false);
    bar_.show();
    group_.Create(L"Duplicate Scan Progress", QRect(5, 110, 400, 25), this, kGroup);
    cancel_.setParent(this);
    cancel_.SetCaption(L"Cancel");
    cancel_.show();
    return true;
}

void CDupProgPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    const int w = width();
    group_.setGeometry(5, 110, std::max(10, w - 10), 25);
    scanning_.setGeometry(20, 145, std::max(10, w - 40), 20);
    scanned_.setGeometry(20, 170, 300, 20);
    duplicates_.setGeometry(20, 195, 300, 20);
    bar_.setGeometry(20, 225, std::max(10, w - 40), 22);
    // Cancel is pinned 10 pixels above the bottom edge, whatever the page height.
    cancel_.setGeometry(10, height() - 40 - 10, 100, 40);
}

void CDupProgPage::ShowProgress(DWORD scanned, DWORD duplicates, double fraction, const std::wstring& path)
{
    // The scanner gives 0 to 1 while it works and 100 at the end.
    const int position = fraction <= 0 ? 0 : int(std::min(100.0, std::trunc(fraction * 100)));
    bar_.setValue(position);
    // Each line fills a resource format string: the path being scanned, then the two counts as
    // ints.
    scanning_.SetText(platform::text::Format(LoadAppString(307).c_str(), path.c_str()));
    scanned_.SetText(platform::text::Format(LoadAppString(308).c_str(), int(scanned)));
    duplicates_.SetText(platform::text::Format(LoadAppString(309).c_str(), int(duplicates)));
}

BOOL CDupProgPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    // Only Cancel is handled. It asks the running scanner, if any, to stop; the page does not
    // change here.
    if (id != kCancel)
        return FALSE;
    if (host_ != nullptr)
        host_->CancelScan();
    return TRUE;
}

// --------------------------------------------------------------------- host

CDupFinderPage::CDupFinderPage()
    : ui::CBaseDlg(IDD, nullptr, L""), start_(this), progress_(this), description_(LoadAppString(470)),
      timers_(this)
{
}

// The body runs before any member is destroyed, so the reset happens ahead of the child pages'
// destruction whatever the member order.
CDupFinderPage::~CDupFinderPage()
{
    // The scanner joins its thread before the pages it reports to go.
    scanner_.reset();
}

void CDupFinderPage::SetHost(IPageHost* host)
{
    // The results page gets the host too, because its own navigation needs it and nothing else
    // sets it.
    CHostedPage::SetHost(host);
    results_.SetHost(host);
}

bool CDupFinderPage::OnInitDialog()
{
    // The three pages take the host's place in the tab in turn, so each lies
    // over the main window's own background as every other page does.
    QWidget* owner = parentWidget() != nullptr ? parentWidget() : this;
    // Any page that fails to create aborts initialisation with false; later pages are then not
    // created.
    for (ui::CBaseDlg* page : std::initializer_list<ui::CBaseDlg*>{&start_, &progress_, &results_})
        if (!page->Create(owner))
            return false;
    return true;
}

void CDupFinderPage::Restart()
{
    // Clears the progress display and the results list, then goes back to the options page for a
    // new search.
    progress_.ShowProgress(0, 0, 0, L"");
    results_.List().Reset(0);
    results_.UpdateButtons();
    ShowChild(&start_);
}

void CDupFinderPage::ShowChild(ui::CBaseDlg* page)
{
    // The previous page is hidden only when a different page is coming in, so reshowing the
    // current page does not flicker.
    if (current_ != nullptr && current_ != page)
        current_->hide();
    current_ = page;
    // A page parented to the host window is placed into the disk tab. Otherwise it is laid over
    // this page's whole area and shown.
    if (IPageHost* host = host_; host != nullptr && page->parentWidget() == host->Window()) {
        host->SetTabPage(kTabDisk, page);
    } else {
        page->setGeometry(rect());
        page->show();
    }
    page->raise();
    page->setFocus();
}

void CDupFinderPage::StartScan(const DupScanOptions& options)
{
    // Stops the progress polling and releases any earlier scanner before a new one is made.
    timers_.KillTimer(kProgressTimer);
    scanner_.reset();
    IPageHost* host = host_;
    IMaintEngine* engine = host != nullptr ? host->Engine() : nullptr;
    // With no engine, or no scanner from it, the call returns with pages and navigation unchanged.
    if (engine == nullptr)
        return;
    // This page is handed to the scanner, which reports the finish through
    // OnDuplicateScanFinished.
    scanner_.reset(engine->CreateDuplicateFileScanner(this));
    if (!scanner_)
        return;
    // Navigation is turned off and the host is marked busy for the length of the scan.
    host->EnableNavigation(false);
    host->SetBusy(true);
    progress_.ShowProgress(0, 0, 0, L"");
    results_.List().Reset(0);
    scanner_->AddFolder(options.folder, options.includeSubfolders, options.categories);
    // Progress is polled every 200 ms through WM_TIMER in WindowProc.
    timers_.SetTimer(kProgressTimer, 200);
    ShowChild(&progress_);
}

void CDupFinderPage::CancelScan()
{
    if (scanner_)
        scanner_->CancelScan();
}

void CDupFinderPage::OnDuplicateScanFinished()
{
    // Called by the scanner, which may be on its own thread. Posting the message moves the finish
    // onto the window thread, where OnScanDone runs.
    platform::ui::PostMessage(this, WM_DUPLICATE_SCAN_DONE, 0, 0);
}

void CDupFinderPage::Open()
{
    if (IPageHost* host = host_)
        host->ShowDuplicateFinder();
}

void CDupFinderPage::OnScanDone()
{
    // A done message that arrives with no scanner is dropped.
    if (!scanner_)
        return;
    std::vector<CDuplicateFileList> groups;
    scanner_->GetResults(&groups);
    CDupResultsList& list = results_.List();
    {
        // Laid out and drawn once for all the sets.
        ui::CGroupList::Batch batch(list);
        for (const CDuplicateFileList& group : groups)
            list.AddDuplicateSet(group);
    }
    // The timer stops only after the results have been read, so polling cannot race the final
    // display.
    timers_.KillTimer(kProgressTimer);
    results_.UpdateButtons();
    ShowChild(&results_);
}

LRESULT CDupFinderPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DUPLICATE_SCAN_DONE) {
        OnScanDone();
        return 0;
    }
    if (message == platform::ui::WM_TIMER && wParam == kProgressTimer) {
        // A timer tick with no scanner is still consumed and changes nothing.
        if (scanner_) {
            DWORD stage = 0, scanned = 0, duplicates = 0;
            double fraction = 0;
            std::wstring path;
            scanner_->GetScanProgress(&stage, &scanned, &duplicates, &fraction, &path);
            progress_.ShowProgress(scanned, duplicates, fraction, path);
        }
        return 0;
    }
    // All other messages go to the base dialog.
    return ui::CBaseDlg::WindowProc(message, wParam, lParam);
}

} // namespace app
