// DriverResultsPage.cpp - the driver results list and page.
#include "app/pages/DriverResultsPage.h"

#include "app/AppSettings.h"
#include "platform/text.h"
#include "ui/RLIBase.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// Root images, in the order they are loaded.
const wchar_t* const kImageNames[12] = {L"mouse_key.png", L"power.png",   L"other.png",  L"printer.png",
                                        L"software.png",  L"display.png", L"cd.png",     L"disk.png",
                                        L"floppy.png",    L"cpu.png",     L"system.png", L"usb.png"};

// Tests on the lower-cased caption, in order; the first match wins. Floppy
// comes before storage: Windows calls the class "Floppy disk drives", which
// would otherwise take the disk image and leave the floppy one unused.
struct ClassRule {
    // Substrings tested with find, so any one found anywhere in the caption matches. The trailing
    // space in "ide " stops it from matching inside "video", where "ide" is followed by "o".
    std::vector<const wchar_t*> words;
    const wchar_t* image;
};
// Order decides ties. "Floppy disk drives" hits the floppy rule before "disk drive". "DVD/CD-ROM
// drives" matches no earlier word and falls through to the cd rule. "Universal Serial Bus
// controllers" reaches the usb rule through "universal serial".
const ClassRule kClassRules[] = {
    {{L"software"}, L"software.png"},
    {{L"mouse", L"mice", L"keyboard", L"human"}, L"mouse_key.png"},
    {{L"display", L"monitor"}, L"display.png"},
    {{L"processor", L"cpu"}, L"cpu.png"},
    {{L"floppy"}, L"floppy.png"},
    {{L"storage", L"disk drive", L"ide "}, L"disk.png"},
    {{L"printer"}, L"printer.png"},
    {{L"battery", L"batteries"}, L"power.png"},
    {{L"system", L"computer"}, L"system.png"},
    {{L"usb", L"universal serial"}, L"usb.png"},
    {{L"cd", L"dvd"}, L"cd.png"},
};

} // namespace

// ------------------------------------------------------- device-type images

std::wstring DriverTypeImageName(const std::wstring& caption)
{
    // The rule words are all written in lower case, so lowering the caption first makes the match
    // case-insensitive: "Disk drives" becomes "disk drives" and matches "disk drive".
    const std::wstring lower = platform::text::ToLower(caption);
    for (const ClassRule& rule : kClassRules)
        for (const wchar_t* word : rule.words)
            if (lower.find(word) != std::wstring::npos)
                return rule.image;
    // A caption that matches no rule, the empty caption included, gets the generic image.
    return L"other.png";
}

// Each image is loaded at the index of its name in kImageNames. ForCaption depends on that pairing
// to turn a file name back into an image.
CDriverTypeImages::CDriverTypeImages()
{
    for (std::size_t i = 0; i < images_.size(); ++i) {
        images_[i] = ui::LoadSkinImage(std::wstring(L"images/list/drivers/") + kImageNames[i]);
        if (!images_[i])
            ui::ExitWithInstallationError();
        // A heading is one row high: a larger image would spill over its
        // caption and the row below.
        constexpr int kSide = ui::kRowHeight - 4;
        // Only the height is tested, so a wide but short image keeps its size. A tall one is
        // fitted inside a kSide square with its proportions kept.
        if (images_[i]->height() > kSide)
            *images_[i] = images_[i]->scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
}

CDriverTypeImages::~CDriverTypeImages() = default;

const QImage* CDriverTypeImages::ForCaption(const std::wstring& caption) const
{
    // Goes from caption to file name, then from name to image by searching kImageNames. Every name
    // DriverTypeImageName returns, other.png included, is in that table. The pointer stays owned
    // by images_ and lives as long as this object.
    const std::wstring name = DriverTypeImageName(caption);
    for (std::size_t i = 0; i < images_.size(); ++i)
        if (name == kImageNames[i])
            return images_[i].get();
    return nullptr;
}

// -------------------------------------------------------------------- row

CDriverResultsItem::CDriverResultsItem(IScanResult* result) : CScanResultItem(result) {}

int CDriverResultsItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    // Clicks are handled by the shared ignore-link hit test, with the driver-specific confirmation
    // question.
    return IgnoreResultHitTest<CDriverResultsList>(L"Are you sure you want to ignore this driver?", left, top,
                                                   right, bottom, x, y);
}

int CDriverResultsItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    // Only column 0, which holds the "Ignore" text that AddResult pushes, is drawn here. Every
    // other index returns 1 without drawing anything.
    if (index != 0)
        return 1;
    DrawIgnoreLink(dc, left, top, right, bottom);
    return 0;
}

// ------------------------------------------------------------------- list

CDriverResultsList::CDriverResultsList() = default;

CDriverResultsList::~CDriverResultsList() = default;

void CDriverResultsList::Prepare(bool withColumns)
{
    // Clears everything from a previous scan, so Prepare can run again. The two groups are made
    // afresh below, and that replaces the old group pointers.
    RemoveAll(true);
    if (withColumns) {
        AddColumn(ui::kColumnShared, 320);
        AddColumn(ui::kColumnFixed, 40);
    }
    Reset();
    // Both groups are rebuilt after Reset, so outdated_ and upToDate_ always point into the
    // current list contents.
    outdated_ =
        AddGroup(LoadAppString(122), 0, ui::LoadSkinImage(L"Images/list/drivers/driver_outdated.png"), 1);
    upToDate_ =
        AddGroup(LoadAppString(124), 0, ui::LoadSkinImage(L"Images/list/drivers/driver_uptodate.png"), 1);
}

int CDriverResultsList::OutdatedCount() const
{
    // Zero before Prepare has created the group.
    return outdated_ != nullptr ? outdated_->GetCount() : 0;
}

bool CDriverResultsList::AddResult(IScanResult* result)
{
    // Only driver results, type 3 (the page's ScanKind), are taken. Anything else, or a null
    // result, returns false and adds nothing.
    if (result == nullptr || result->GetType() != 3)
        return false;
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    if (driver == nullptr)
        return false;
    // Any status other than kDriverOutdated lands in the up-to-date group.
    ui::CRLIGroup* group = driver->GetStatus() == kDriverOutdated ? outdated_ : upToDate_;
    const int root = FindOrAddRoot(driver->GetCategoryText());
    auto* item = new CDriverResultsItem(result);
    item->caption = driver->GetName();
    item->columns.push_back(L"Ignore");
    item->checkState = 0;
    // The group is null only when Prepare has not run. The list never received the item, so it is
    // freed here.
    if (group == nullptr) {
        delete item;
        return false;
    }
    // Success is read as a non-zero return from AddItem.
    return AddItem(item, group, root) != 0;
}

void CDriverResultsList::AddRoot(const std::wstring& caption, bool toExisting)
{
    // The base class adds the root first. When it was added to existing groups, the last root of
    // every group that has roots is then set unfolded, so the heading just added opens expanded.
    ui::CGroupList::AddRoot(caption, toExisting);
    if (!toExisting)
        return;
    for (ui::CRLIGroup* group : Groups())
        if (!group->roots.empty())
            group->roots.back()->unfolded = 1;
}

const QImage* CDriverResultsList::GetRootImage(const std::wstring& rootCaption)
{
    // Uses the same caption rules as DriverTypeImageName, so each device-class heading gets its
    // class image.
    return images_.ForCaption(rootCaption);
}

void CDriverResultsList::IgnoreResult(IScanResult* result)
{
    if (result == nullptr)
        return;
    // The result reaches the engine's ignore list only when an engine is set and supplies one. The
    // row is removed either way, found by the result pointer stored as its data.
    if (IMaintIgnoreManager* ignore = IgnoreListOf(engine_))
        ignore->AddResult(result);
    RemoveByData(reinterpret_cast<UINT_PTR>(result));
}

// ------------------------------------------------------------------- page

CDriverResultsPage::CDriverResultsPage()
    : CResultPageBase(L"images/buttons and headers/header_driver.png", 111, 121, true, true)
{
}

CDriverResultsPage::~CDriverResultsPage() = default;

void CDriverResultsPage::PrepareList()
{
    // The list is prepared before the engine is attached. IgnoreResult needs the engine to record
    // ignored drivers.
    list_.Prepare(true);
    list_.SetEngine(MainEngine());
}

void CDriverResultsPage::OnNavBack()
{
    // With no host, Back does nothing.
    if (IResultsHost* host = Host())
        host->ShowRegistryResults();
}

void CDriverResultsPage::OnNavForward()
{
    if (IResultsHost* host = Host())
        host->ShowProcessResults();
}

} // namespace app
