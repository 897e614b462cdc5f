// DiskPage.cpp - the disk tools hub.
#include "app/pages/DiskPage.h"

#include "MaintEngine/Services.h"
#include "app/AppSettings.h"
#include "app/MachineInUse.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "platform/errortext.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// The plain and hover backgrounds, set only on the tools that have an icon; the two clean buttons
// keep the button's own look.
constexpr const wchar_t* kButtonImage = L"images/buttons and headers/button.png";
constexpr const wchar_t* kButtonHoverImage = L"images/buttons and headers/button_over.png";

} // namespace

std::wstring TempFilesClearedText(const FilesCleared& cleared)
{
    using platform::text::Format;
    // files(1) gives "1 file" and files(3) gives "3 files".
    auto files = [](ULONGLONG n) { return Format(L"%llu %ls", n, n == 1 ? L"file" : L"files"); };
    // With no file deleted only the first sentence is shown, whatever the byte count; otherwise
    // both the count and the freed size are given.
    std::wstring text = cleared.files == 0
                            ? std::wstring(L"No temporary files were deleted.")
                            : Format(L"Your temporary files have been cleared: %ls deleted, %ls freed.",
                                     files(cleared.files).c_str(), FormatByteSize(cleared.bytes).c_str());
    // When the cleaner listed the files it left, each gets its own error line; with only a count,
    // the single error in leftError is given for all of them.
    if (cleared.leftFiles > 0 && !cleared.left.empty()) {
        // Each one by name, with the system's one-line text for why.
        text += Format(L"\n\n%ls (%ls) could not be deleted and %ls still there:",
                       files(cleared.leftFiles).c_str(), FormatByteSize(cleared.leftBytes).c_str(),
                       cleared.leftFiles == 1 ? L"is" : L"are");
        for (const auto& [path, error] : cleared.left)
            text += L"\n  " + path + L": " + platform::SystemErrorLine(error);
    } else if (cleared.leftFiles > 0) {
        // The system's one-line text for why the last one stayed.
        const std::wstring why = platform::SystemErrorLine(cleared.leftError);
        text += Format(L"\n\n%ls (%ls) could not be deleted and %ls still there: %ls",
                       files(cleared.leftFiles).c_str(), FormatByteSize(cleared.leftBytes).c_str(),
                       cleared.leftFiles == 1 ? L"is" : L"are", why.c_str());
    }
    return text;
}

CDiskPage::CDiskPage()
    : ui::CBaseDlg(IDD, nullptr, LoadAppString(128)), duplicates_(nullptr, kDuplicateFinder),
      restore_(nullptr, kRestorePoints), browser_(nullptr, kDiskBrowser), defrag_(nullptr, kDefrag),
      clearRecent_(nullptr, kClearRecent), clearTemp_(nullptr, kClearTemp)
{
    // A missing header image ends the program with the installation error rather than showing the
    // page without one.
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_disk.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(112), LoadAppString(450));
}

CDiskPage::~CDiskPage() = default;

// Any id not listed, kClearTemp among them, gives the clear-temporary-files button.
ui::CGlassButton& CDiskPage::Button(UINT id)
{
    switch (id) {
    case kDuplicateFinder:
        return duplicates_;
    case kRestorePoints:
        return restore_;
    case kDiskBrowser:
        return browser_;
    case kDefrag:
        return defrag_;
    case kClearRecent:
        return clearRecent_;
    default:
        return clearTemp_;
    }
}

bool CDiskPage::OnInitDialog()
{
    struct Tool {
        ui::CGlassButton& button;
        const wchar_t* caption;
        const wchar_t* icon; // null: an action button without images
        UINT tooltip;
    };
    // The order of this table is the order the buttons are set up in; Layout places them by name,
    // not by this order.
    const Tool tools[] = {
        {duplicates_, L"Duplicate Finder", L"images/buttons and headers/button_duplicate.png", 470},
        {restore_, L"Restore Point Manager", L"images/buttons and headers/button_restore.png", 469},
        {browser_, L"Visual Disk Browser", L"images/buttons and headers/vdb.png", 471},
        {defrag_, L"Defrag", L"images/buttons and headers/button_defrag.png", 476},
        {clearTemp_, L"Clear Temporary Files", nullptr, 458},
        {clearRecent_, L"Clear Recent History", nullptr, 459},
    };
    // Each button is parented here, not in the constructor; only tools with an icon get the
    // background images, and the disk browser's button is hidden.
    for (const Tool& tool : tools) {
        tool.button.setParent(this);
        tool.button.SetCaption(tool.caption);
        if (tool.icon != nullptr) {
            tool.button.SetIcon(tool.icon);
            tool.button.SetImages(kButtonImage, kButtonHoverImage);
        }
        tool.button.setToolTip(QString::fromStdWString(LoadAppString(tool.tooltip)));
        tool.button.setVisible(&tool.button != &browser_);
    }
    Layout();
    return true;
}

void CDiskPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CDiskPage::Layout()
{
    // About the middle; a taller page keeps the block in its middle too.
    const int half = width() / 2;
    const int top = ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    // Buttons are 165 wide with 20 pixels between the columns: the left one spans half-175 to
    // half-10, the right one half+10 to half+175; the hidden browser gets no place.
    duplicates_.setGeometry(half - 175, top + 130, 165, 80);
    restore_.setGeometry(half + 10, top + 130, 165, 80);
    defrag_.setGeometry(half - 175, top + 230, 165, 80);
    clearTemp_.setGeometry(half - 175, top + 330, 165, 50);
    clearRecent_.setGeometry(half + 10, top + 330, 165, 50);
}

BOOL CDiskPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    // Without a host no command is handled and FALSE lets it pass on; the notification code is not
    // used.
    IPageHost* host = host_;
    if (host == nullptr)
        return FALSE;
    using namespace platform::ui;
    // Each tool page is opened through the host; the disk browser's command works even though its
    // button is hidden.
    switch (id) {
    case kDuplicateFinder:
        host->ShowDuplicateFinder();
        return TRUE;
    case kRestorePoints:
        host->ShowDiskTool(kRestorePoints);
        return TRUE;
    case kDiskBrowser:
        host->ShowDiskTool(kDiskBrowser);
        return TRUE;
    case kDefrag:
        host->ShowDiskTool(kDefrag);
        return TRUE;
    case kClearTemp:
        // A refused clean still reports the command as handled.
        if (RefuseWhileMachineInUse(this))
            return TRUE;
        if (MessageBox(this, L"Please confirm you wish to delete Windows temporary files to save disk space.",
                       L"", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            FilesCleared cleared;
            CleanTempFolders(&cleared);
            // The result box carries a warning icon when any file stayed, an information icon
            // otherwise.
            MessageBox(this, TempFilesClearedText(cleared), L"",
                       MB_OK | (cleared.leftFiles > 0 ? MB_ICONWARNING : MB_ICONINFORMATION));
        }
        return TRUE;
    case kClearRecent:
        if (RefuseWhileMachineInUse(this))
            return TRUE;
        if (MessageBox(this, L"Please confirm you wish to delete Windows recent history information.", L"",
                       MB_YESNO | MB_ICONQUESTION) == IDYES) {
            ClearRecentDocuments();
            // Recent history is cleared without a count, so the box shows a fixed message.
            MessageBox(this, LoadAppString(117), L"", MB_OK | MB_ICONINFORMATION);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace app
