// DupResultsPage.cpp - the duplicate finder's results list and page.
#include "app/pages/DupResultsPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "platform/counttext.h"
#include "platform/errortext.h"
#include "platform/fs.h"
#include "platform/shellfileop.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "ui/RLIGroup.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

namespace app {

namespace {

// Loaded by the results page's constructor; when the image cannot be loaded, the program exits
// with an installation error instead of showing a page without its header.
constexpr const wchar_t* kHeaderImage = L"images/buttons and headers/header_duplicate.png";
// The heading's action zone: its rightmost pixels; Open Item in the first
// 80, Remove From List from 100 on.
constexpr int kZoneWidth = 240;
// With kRemoveZone, this leaves a 20-pixel gap between the two actions. A click in that gap starts
// neither action, but it is still reported as handled.
constexpr int kOpenZone = 80;
constexpr int kRemoveZone = 100;
// The reason TellLeft gives for each ticked file that was refused because it is no longer a copy
// of any kept file.
constexpr const wchar_t* kNoCopyAnyMore = L"no kept file of its set holds the same bytes any more";

// Runs `work` from the event loop once the current event has finished. Because Qt ties the call to
// `context`, it is dropped if that object is destroyed first.
void Later(QObject* context, std::function<void()> work)
{
    QTimer::singleShot(0, context, std::move(work));
}

// Owns one descriptor and closes it when the scope ends, so every early return in OpenFile and
// IsStillDuplicate releases what it opened.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The host path of a listed file: the one the walk found, else where its
// Windows path leads.
std::optional<std::filesystem::path> HostOf(const platform::shell::WalkedFile& file)
{
    // The walk's own host path wins; otherwise the Windows path is mapped. When neither gives a
    // result, the file cannot be reached and callers treat it as unusable.
    if (!file.host.empty())
        return std::filesystem::path(file.host);
    return platform::fs::HostPath(file.path);
}

// Opens a regular file (no link) and reports its identity.
bool OpenFile(const platform::shell::WalkedFile& walked, Fd& file, struct stat& st)
{
    const auto host = HostOf(walked);
    if (!host)
        return false;
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link. O_NONBLOCK keeps
    // open from waiting on a FIFO or device, which the S_ISREG test then rejects.
    file.fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Returns false on a failed open, a failed fstat or a file that is not regular; on success the
    // caller owns fd.
    return file.fd >= 0 && ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file's Windows path reaches the very file the walk listed
// (same device and inode); true when the walk gave no host path.
bool WindowsPathLeadsToTheWalkedFile(const platform::shell::WalkedFile& walked)
{
    if (walked.host.empty())
        return true;
    // Fails (returns false) when the Windows path does not map, or when either path cannot be
    // stat'ed.
    const auto viaWindows = platform::fs::HostPath(walked.path);
    struct stat listed, reached;
    return viaWindows && ::stat(walked.host.c_str(), &listed) == 0 &&
           ::stat(viaWindows->c_str(), &reached) == 0 && listed.st_dev == reached.st_dev &&
           listed.st_ino == reached.st_ino;
}

// Compares both descriptors from their current offsets to the end. `a` sets the pace in chunks of
// up to 64 KiB, and `b` is read until exactly the same count is gathered. A short or failed read
// of `b` means the files differ.
bool SameBytes(int a, int b)
{
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        const ssize_t n = ::read(a, x.data(), x.size());
        if (n < 0)
            return false;
        std::size_t got = 0;
        while (got < std::size_t(n)) {
            const ssize_t m = ::read(b, y.data() + got, std::size_t(n) - got);
            if (m <= 0)
                return false;
            got += std::size_t(m);
        }
        if (std::memcmp(x.data(), y.data(), std::size_t(n)) != 0)
            return false;
        // `a` is at its end, so the files match only if `b` has nothing more. For example, if `b`
        // is one byte longer, that extra read returns 1 and the result is false.
        if (n == 0)
            return ::read(b, y.data(), 1) == 0;
    }
}

} // namespace

// The file is opened once and compared with each kept file in turn. Kept files that fail to open
// are skipped, so a set whose kept files are all gone or unreadable gives false.
bool IsStillDuplicate(const platform::shell::WalkedFile& candidate,
                      const std::vector<platform::shell::WalkedFile>& kept)
{
    Fd file;
    struct stat st;
    // A candidate that cannot be opened as a regular file is never reported as a copy, so it
    // stays.
    if (!OpenFile(candidate, file, st))
        return false;
    for (const platform::shell::WalkedFile& other : kept) {
        Fd keep;
        struct stat ks;
        if (!OpenFile(other, keep, ks))
            continue;
        // Two names of one file (a link, or two spellings on a file system
        // that tells case apart) are no copy of each other.
        if (ks.st_dev == st.st_dev && ks.st_ino == st.st_ino)
            continue;
        // Sizes are compared before any byte is read, which skips the full read for most files
        // that differ.
        if (ks.st_size != st.st_size)
            continue;
        ::lseek(file.fd, 0, SEEK_SET);
        if (SameBytes(file.fd, keep.fd))
            return true;
    }
    return false;
}

// -------------------------------------------------------------------- rows

CDupItem::CDupItem(const std::wstring& path, std::string host) : host_(std::move(host))
{
    caption = path;
    columns.push_back(L"Recycle Item");
    // The row's own address is its data key. RemoveFile and RecycleOne find rows by this value, so
    // it stays unique while the row exists.
    data = reinterpret_cast<UINT_PTR>(this);
}

platform::shell::WalkedFile CDupItem::Walked() const
{
    return {caption, host_};
}

CDupResultsList* CDupItem::DupList() const
{
    return dynamic_cast<CDupResultsList*>(list);
}

// Only column 0 of `columns` is drawn here: the "Recycle Item" text set in the constructor, with
// the recycle image before it when that image loaded.
int CDupItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    (void)right;
    CDupResultsList* dup = DupList();
    if (index != 0 || dup == nullptr)
        return 1;
    int x = left;
    if (const QImage* image = dup->RecycleImage(); image != nullptr && !image->isNull()) {
        // The image is centred vertically in the row, and the text starts 3 pixels after it.
        dc.drawImage(QPoint(x, top + (bottom - top - image->height()) / 2), *image);
        x += image->width() + 3;
    }
    dc.save();
    dc.setFont(ui::RowFont(dc, 12, 400));
    ui::DrawRowText(dc, QRect(x, top, std::max(0, right - x), bottom - top), columns[0],
                    ui::Theme().list.item_text, Qt::ElideRight);
    dc.restore();
    return 0;
}

std::vector<QRect> CDupItem::KeyTargets(const ui::RECT& row)
{
    std::vector<QRect> targets = CRLItem::KeyTargets(row);
    CDupResultsList* dup = DupList();
    // The recycle cell is a key target only while list column 1 has a width. It sits right after
    // column 0 and is inset 3 pixels at the top and bottom.
    if (dup != nullptr && dup->GetColumnWidth(1) > 0)
        targets.emplace_back(row.left + dup->GetColumnWidth(0), row.top + 3, dup->GetColumnWidth(1),
                             ui::kRowHeight - 6);
    return targets;
}

int CDupItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)top;
    (void)bottom;
    (void)right;
    (void)y;
    CDupResultsList* dup = DupList();
    if (dup == nullptr)
        return ui::kRowMiss;
    // The recycle cell spans list column 1. A click inside it recycles this file, checked again on
    // disk first by RecycleOne.
    const int cellLeft = left + dup->GetColumnWidth(0);
    const int cellRight = cellLeft + dup->GetColumnWidth(1);
    if (x >= cellLeft && x < cellRight) {
        dup->RecycleOne(this);
        return ui::kRowHandled;
    }
    const int box = ContentX(left);
    // The tick box is 14 pixels wide (box to box + 13 inclusive). Only a click that would tick an
    // unticked row is checked here; unticking is always allowed.
    if (x >= box && x <= box + 13 && checkState == 0) {
        // A set always keeps one file: ticking the last unticked one is
        // refused.
        bool otherUnchecked = false;
        if (ui::CRLIRoot* root = Root())
            for (ui::CRLItem* item : root->items)
                if (item != this && item->checkState == 0)
                    otherUnchecked = true;
        // Returning handled swallows the click, so the row stays unticked. The warning is deferred
        // so the message box does not open inside the hit test.
        if (!otherUnchecked) {
            Later(dup, [dup] {
                platform::ui::MessageBox(dup, LoadAppString(166), L"",
                                         platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
            });
            return ui::kRowHandled;
        }
    }
    return ui::kRowMiss;
}

CDupRoot::CDupRoot(const std::wstring& caption)
{
    rootCaption = caption;
    this->caption = caption;
    // A heading has no box of its own and cannot be folded, so a set's rows are always shown under
    // it.
    checkable = 0;
    collapsible = 0;
    unfolded = 1;
}

int CDupRoot::CheckedFiles() const
{
    return int(std::count_if(items.begin(), items.end(), [](ui::CRLItem* i) { return i->checkState != 0; }));
}

int CDupRoot::Draw(QPainter& dc, const ui::RECT& rect, int bottom)
{
    const int height = ui::CRLIRoot::Draw(dc, rect, bottom);
    auto* dup = dynamic_cast<CDupResultsList*>(list);
    // The action zone is drawn only when the base drew the row and its bottom edge lies below the
    // top of the view.
    if (height == 0 || dup == nullptr || rect.top + ui::kRowHeight <= 0)
        return height;
    // The zone is the rightmost 240 pixels. For example, with right = 800, Open Item is drawn from
    // 560 to 660 and Remove From List from 660 to 800.
    const int zone = rect.right - kZoneWidth;
    const DWORD colour = GetTextColor();
    dc.save();
    dc.setFont(ui::RowFont(dc, 12, 400));
    int x = zone;
    if (const QImage* open = dup->OpenImage(); open != nullptr && !open->isNull()) {
        dc.drawImage(QPoint(x, rect.top + (ui::kRowHeight - open->height()) / 2), *open);
        x += open->width() + 3;
    }
    ui::DrawRowText(dc, QRect(x, rect.top, zone + kRemoveZone - x, ui::kRowHeight), L"Open Item", colour,
                    Qt::ElideRight);
    x = zone + kRemoveZone;
    if (const QImage* del = dup->DeleteImage(); del != nullptr && !del->isNull()) {
        dc.drawImage(QPoint(x, rect.top + (ui::kRowHeight - del->height()) / 2), *del);
        x += del->width() + 3;
    }
    ui::DrawRowText(dc, QRect(x, rect.top, rect.right - x, ui::kRowHeight), L"Remove From List", colour,
                    Qt::ElideRight);
    dc.restore();
    return height;
}

std::vector<QRect> CDupRoot::KeyTargets(const ui::RECT& row)
{
    const int zone = row.right - kZoneWidth;
    // These match HitTestHook: Open from the zone start for 80 pixels, and Remove from zone + 101
    // to the right edge (139 pixels), since that test needs `into` > 100.
    return {QRect(zone, row.top + 3, kOpenZone, ui::kRowHeight - 6),
            QRect(zone + kRemoveZone + 1, row.top + 3, kZoneWidth - kRemoveZone - 1, ui::kRowHeight - 6)};
}

int CDupRoot::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)left;
    (void)top;
    (void)bottom;
    (void)y;
    auto* dup = dynamic_cast<CDupResultsList*>(list);
    // `into` is the click's offset from the left of the action zone; a negative value means a
    // click outside it.
    const int into = x - (right - kZoneWidth);
    if (dup == nullptr || into < 0)
        return ui::kRowMiss;
    // Open Item acts on the set's first row, whether or not that row is ticked.
    if (into < kOpenZone && !items.empty()) {
        auto* first = dynamic_cast<CDupItem*>(items.front());
        // The file is copied by value into the deferred work, because the row or the whole set may
        // be removed before the work runs.
        const platform::shell::WalkedFile walked =
            first ? first->Walked() : platform::shell::WalkedFile{items.front()->caption, {}};
        Later(dup, [dup, walked] {
            // The shell opens what the Windows name leads to; a host name
            // holding "\..\" leads elsewhere, and that file was never listed.
            if (!WindowsPathLeadsToTheWalkedFile(walked)) {
                platform::ui::MessageBox(dup,
                                         L"\"" + walked.path +
                                             L"\" cannot be opened: its Windows name leads to another file "
                                             L"than the one listed.",
                                         L"", platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
                return;
            }
            if (platform::ui::ShellOpen(walked.path) != ERROR_SUCCESS)
                platform::ui::MessageBox(dup, L"There is no application associated with this file type.", L"",
                                         platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        });
    } else if (into > kRemoveZone) {
        // Removal is deferred because RemoveSet deletes this heading, and HitTestHook is still
        // running on it.
        dup->RemoveSetLater(this);
    }
    // The page then runs KeepOneUnchecked and UpdateButtons. This is posted for any click in the
    // zone, including the gap between the two actions.
    Later(dup, [dup] { platform::ui::PostMessage(dup->parentWidget(), ui::WM_GROUPLIST_CHANGED, 0, 0); });
    return ui::kRowHandled;
}

// -------------------------------------------------------------------- list

CDupResultsList::CDupResultsList()
{
    // Any of these images may fail to load; every drawing path tests for null or empty images
    // before using them.
    recycle_ = ui::LoadSkinImage(L"images/general/recycle.png");
    delete_ = ui::LoadSkinImage(L"images/general/delete.png");
    open_ = ui::LoadSkinImage(L"images/general/open.png");
}

CDupResultsList::~CDupResultsList() = default;

void CDupResultsList::Reset(int withColumns)
{
    // Rows, headings and groups go; the columns stay unless set up anew.
    ui::CGroupList::Reset();
    // The group pointers are rebuilt below. The old ones are dropped here so GroupOf never returns
    // a group that the base reset has already discarded.
    groups_.clear();
    if (withColumns) {
        AddColumn(ui::kColumnShared, 300);
        AddColumn(ui::kColumnFixed, 100);
        SizeColumns(false);
    }
    sets_ = 0;
    const struct {
        UINT text;
        const wchar_t* image;
    } groups[] = {{161, L"images/group/dup_image.png"},
                  {162, L"images/group/dup_audio.png"},
                  {163, L"images/group/dup_video.png"},
                  {164, L"images/group/dup_doc.png"},
                  {165, L"images/group/dup_other.png"}};
    // The order here fixes the indexes GroupOf relies on: images, audio, video, documents, then
    // the catch-all group.
    for (const auto& g : groups)
        groups_.push_back(AddGroup(LoadAppString(g.text), 1, ui::LoadSkinImage(g.image), 1));
    Redraw();
}

ui::CRLIGroup* CDupResultsList::GroupOf(DWORD category) const
{
    // Before Reset has built all five groups, no group is returned, so AddDuplicateSet drops the
    // set.
    if (groups_.size() < 5)
        return nullptr;
    switch (category) {
    case 1:
        return groups_[1];
    case 2:
        return groups_[2];
    case 8:
        return groups_[3];
    // Category 4 goes to index 0 (images), 1 to audio, 2 to video and 8 to documents. Any other
    // value, including combined bits, lands in the last group.
    case 4:
        return groups_[0];
    default:
        return groups_[4];
    }
}

void CDupResultsList::AddDuplicateSet(const CDuplicateFileList& set)
{
    ui::CRLIGroup* group = GroupOf(set.category);
    // A set of fewer than two files is not a duplicate set, and it is not counted in sets_.
    if (group == nullptr || set.paths.size() < 2)
        return;
    ++sets_;
    // The size text is capped at 255 characters before it is formatted into the heading.
    std::wstring size = FormatByteSize(set.size);
    if (size.size() > 255)
        size.resize(255);
    auto* root =
        new CDupRoot(platform::text::Format(L"%d files, %s per file", int(set.paths.size()), size.c_str()));
    group->AppendRoot(root);
    // The new heading is the group's last root. Its position is what AddItem uses to place the
    // rows under it.
    const int index = int(group->roots.size()) - 1;
    for (std::size_t i = 0; i < set.paths.size(); ++i) {
        // Host paths pair with paths by index. A path with no matching host entry gets an empty
        // host, and HostOf then maps its Windows path.
        auto* item = new CDupItem(set.paths[i], i < set.hosts.size() ? set.hosts[i] : std::string());
        // Every file starts unticked; the counts follow that one row, so
        // thousands of sets are listed in linear time.
        if (AddItem(item, group, index) != 0)
            root->SetItemCheck(item, 0);
    }
}

std::vector<CDupRoot*> CDupResultsList::Sets() const
{
    std::vector<CDupRoot*> sets;
    for (ui::CRLIGroup* group : groups_)
        for (ui::CRLIRoot* root : group->roots)
            if (auto* dup = dynamic_cast<CDupRoot*>(root); dup != nullptr && !dup->items.empty())
                sets.push_back(dup);
    return sets;
}

std::vector<CDupItem*> CDupResultsList::CheckedItems() const
{
    std::vector<CDupItem*> checked;
    for (CDupRoot* root : Sets())
        for (ui::CRLItem* item : root->items)
            if (item->checkState != 0)
                checked.push_back(static_cast<CDupItem*>(item));
    return checked;
}

void CDupResultsList::SelectAllDuplicates()
{
    for (CDupRoot* root : Sets()) {
        for (std::size_t i = 0; i < root->items.size(); ++i)
            root->items[i]->checkState = i == 0 ? 0 : 1;
        root->RecountChecks();
    }
    // Group totals are recounted after all sets change, so each group is recounted once rather
    // than once per set.
    for (ui::CRLIGroup* group : groups_)
        group->RecountChecked();
    Redraw();
    // The posted message makes the page enable its buttons; its KeepOneUnchecked call then finds
    // nothing to change.
    platform::ui::PostMessage(parentWidget(), ui::WM_GROUPLIST_CHANGED, 0, 0);
}

void CDupResultsList::KeepOneUnchecked()
{
    bool changed = false;
    for (CDupRoot* root : Sets()) {
        // Only fully ticked sets change. For example, a set of three with all rows ticked gets its
        // first row unticked and keeps two ticked.
        if (!root->items.empty() && root->CheckedFiles() == int(root->items.size())) {
            root->items.front()->checkState = 0;
            root->RecountChecks();
            changed = true;
        }
    }
    if (changed) {
        for (ui::CRLIGroup* group : groups_)
            group->RecountChecked();
        Redraw();
    }
}

void CDupResultsList::RemoveSetLater(CDupRoot* root)
{
    Later(this, [this, root] {
        const auto sets = Sets();
        // The heading might already be gone by the time this runs, so it is looked up again before
        // RemoveSet deletes it.
        if (std::find(sets.begin(), sets.end(), root) != sets.end())
            RemoveSet(root);
    });
}

void CDupResultsList::RemoveFile(CDupItem* item)
{
    auto* root = dynamic_cast<CDupRoot*>(item->Root());
    if (root == nullptr)
        return;
    ui::CRLIGroup* group = root->Group();
    // The row is removed by its data key, which is its own address (see the constructor).
    RemoveByData(item->data);
    // The group's item count is clamped so it never goes below zero.
    if (group != nullptr)
        group->itemCount = std::max(0, group->itemCount);
    // A set with a single file left is no longer a duplicate set, so the whole set goes.
    if (root->items.size() == 1) {
        RemoveSet(root);
        return;
    }
    // Removing the only unticked file could leave every remaining file ticked, so the first one is
    // unticked again.
    if (!root->items.empty() && root->CheckedFiles() == int(root->items.size()))
        root->items.front()->checkState = 0;
    root->RecountChecks();
    if (group != nullptr)
        group->RecountChecked();
    Redraw();
}

void CDupResultsList::RemoveSet(CDupRoot* root)
{
    ui::CRLIGroup* group = root->Group();
    // The rows go before the heading itself is taken out of its group and deleted.
    ClearRoot(root);
    if (group != nullptr) {
        group->roots.erase(std::remove(group->roots.begin(), group->roots.end(), root), group->roots.end());
        delete root;
        group->RecountChecked();
    }
    Redraw();
}

void CDupResultsList::RecycleOne(CDupItem* item)
{
    // Only the data key is captured. The row is found again when the work runs, so a row removed
    // in the meantime is simply not found.
    const UINT_PTR data = item->data;
    Later(this, [this, data] {
        for (CDupRoot* root : Sets())
            for (ui::CRLItem* row : root->items)
                if (row->data == data) {
                    std::vector<platform::shell::WalkedFile> kept;
                    // Unlike KeptOf, every other row of the set counts as a kept copy here, ticked
                    // or not, because only this one file is being recycled.
                    for (ui::CRLItem* other : root->items)
                        if (other != row)
                            kept.push_back(static_cast<CDupItem*>(other)->Walked());
                    auto* file = static_cast<CDupItem*>(row);
                    if (!IsStillDuplicate(file->Walked(), kept)) {
                        platform::ui::MessageBox(
                            this,
                            L"This file was not recycled: no other file of its set holds the "
                            L"same bytes any more.",
                            L"", platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
                    } else if (const DWORD error =
                                   platform::shell::RecycleWalkedFiles({file->Walked()}).front().error;
                               error == ERROR_SUCCESS) {
                        // The row leaves the list only after the recycle succeeded. On refusal or
                        // failure, the row stays and the user is told why.
                        RemoveFile(file);
                    } else {
                        platform::ui::MessageBox(
                            this, L"This file was not recycled: " + platform::SystemErrorLine(error), L"",
                            platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
                    }
                    // Posted whatever the outcome, so the page rechecks the sets and updates its
                    // buttons.
                    platform::ui::PostMessage(parentWidget(), ui::WM_GROUPLIST_CHANGED, 0, 0);
                    return;
                }
    });
}

// -------------------------------------------------------------------- page

CDupResultsPage::CDupResultsPage()
    : ui::CBaseDlg(IDD, nullptr, L""), recycle_(nullptr, kRecycle), move_(nullptr, kMove),
      done_(nullptr, kDone), selectAll_(nullptr, kSelectAll)
{
    header_ = ui::LoadSkinImage(kHeaderImage);
    if (!header_)
        ui::ExitWithInstallationError();
    // SetHeader receives a raw pointer; header_ owns the image and keeps it alive for as long as
    // the page exists.
    SetHeader(header_.get(), LoadAppString(201), LoadAppString(203));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
}

CDupResultsPage::~CDupResultsPage() = default;

ui::CGlassButton& CDupResultsPage::Button(UINT id)
{
    // Any id other than the first three returns the Select All button.
    switch (id) {
    case kRecycle:
        return recycle_;
    case kMove:
        return move_;
    case kDone:
        return done_;
    default:
        return selectAll_;
    }
}

bool CDupResultsPage::OnInitDialog()
{
    list_.Create(this);
    list_.setObjectName(QString::number(kList));
    // A nonzero argument also sets up the list's two columns and its five groups before anything
    // is added.
    list_.Reset(1);
    const struct {
        ui::CGlassButton& button;
        const wchar_t* caption;
    } buttons[] = {{recycle_, L"Recycle Items"},
                   {move_, L"Move Items"},
                   {done_, L"Done"},
                   {selectAll_, L"Select All Duplicates"}};
    for (const auto& b : buttons) {
        b.button.setParent(this);
        b.button.SetCaption(b.caption);
        b.button.show();
    }
    moveFolder_ = ui::Profile().GetString(L"", L"DUPLICATE_MOVE_FOLDER", L"");
    // A saved folder that is no longer a directory is forgotten, so the folder browser does not
    // start there.
    if (!moveFolder_.empty() && !platform::fs::PathIsDirectory(moveFolder_))
        moveFolder_.clear();
    // Recycle and Move stay disabled until UpdateButtons sees at least one ticked file.
    recycle_.setEnabled(false);
    move_.setEnabled(false);
    Layout();
    return true;
}

void CDupResultsPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CDupResultsPage::Layout()
{
    // The panel starts at y 142, below the button row at y 97, and ends 45 pixels above the
    // bottom, leaving room for Done. The list sits 10 pixels inside it.
    panel_ = QRect(QPoint(1, 142), QPoint(width() - 1, height() - 45));
    list_.setGeometry(panel_.adjusted(10, 10, -10, -10));
    selectAll_.setGeometry(0, 97, 125, 35);
    recycle_.setGeometry(135, 97, 100, 35);
    move_.setGeometry(245, 97, 100, 35);
    // Done is right-aligned 10 pixels inside the panel. For example, at width 700, panel_.right()
    // is 699 and Done starts at x 619.
    done_.setGeometry(panel_.right() - 10 - 70, height() - 35, 70, 35);
}

void CDupResultsPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    ui::DrawGlassPanel(dc, panel_.left(), panel_.top(), panel_.right(), panel_.bottom(), true, true);
    dc.restore();
}

void CDupResultsPage::UpdateButtons()
{
    // Both buttons are enabled exactly when at least one file row is ticked.
    const bool any = !list_.CheckedItems().empty();
    recycle_.setEnabled(any);
    move_.setEnabled(any);
}

LRESULT CDupResultsPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == ui::WM_GROUPLIST_CHANGED) {
        // A group's own box may have ticked every file of a set.
        list_.KeepOneUnchecked();
        UpdateButtons();
        return 0;
    }
    return ui::CBaseDlg::WindowProc(message, wParam, lParam);
}

void CDupResultsPage::OnNavBack()
{
    // Without a host, going back does nothing.
    if (IPageHost* host = host_)
        host->ShowDiskPage();
}

BOOL CDupResultsPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    switch (id) {
    case kDone:
        OnNavBack();
        return TRUE;
    case kSelectAll:
        list_.SelectAllDuplicates();
        return TRUE;
    case kRecycle:
        RecycleChecked();
        return TRUE;
    case kMove:
        MoveChecked();
        return TRUE;
    default:
        // Returning FALSE leaves unknown commands unhandled.
        return FALSE;
    }
}

std::vector<CDupItem*> CDupResultsPage::VerifiedChecked(std::vector<LeftFile>& refused)
{
    std::vector<CDupItem*> ok;
    for (CDupRoot* root : list_.Sets()) {
        // The kept files are gathered once per set. Each ticked file is compared only with the
        // unticked ones, never with another ticked file.
        const std::vector<platform::shell::WalkedFile> kept = KeptOf(*root);
        for (ui::CRLItem* item : root->items) {
            // Unticked rows are the kept copies, so they are never candidates for removal.
            if (item->checkState == 0)
                continue;
            auto* file = static_cast<CDupItem*>(item);
            if (IsStillDuplicate(file->Walked(), kept))
                ok.push_back(file);
            else
                refused.push_back({file->caption, kNoCopyAnyMore});
        }
    }
    return ok;
}

std::vector<platform::shell::WalkedFile> CDupResultsPage::KeptOf(const CDupRoot& root)
{
    std::vector<platform::shell::WalkedFile> kept;
    for (ui::CRLItem* item : root.items)
        if (item->checkState == 0)
            kept.push_back(static_cast<CDupItem*>(item)->Walked());
    return kept;
}

bool CDupResultsPage::VerifiedOne(CDupItem* row)
{
    auto* root = dynamic_cast<CDupRoot*>(row->Root());
    // A row outside a set, or one the user unticked in the meantime, is refused.
    if (root == nullptr || row->checkState == 0)
        return false;
    // The kept files are read again at the moment of the call, so changes made since
    // VerifiedChecked are taken into account.
    return IsStillDuplicate(row->Walked(), KeptOf(*root));
}

void CDupResultsPage::RemoveGoneRows(const std::vector<CDupItem*>& rows)
{
    std::vector<UINT_PTR> gone;
    for (CDupItem* row : rows) {
        // A row is dropped only if its file is really gone (lstat fails with ENOENT). Rows that
        // were refused, failed, or could not be resolved stay.
        const auto host = HostOf(row->Walked());
        struct stat st;
        if (host && ::lstat(host->c_str(), &st) != 0 && errno == ENOENT)
            gone.push_back(row->data);
    }
    // Laid out and drawn once, after the last row went.
    ui::CGroupList::Batch batch(list_);
    // Rows are found again by data key for each removal, because RemoveFile may delete other rows
    // or whole sets, which makes stored pointers unsafe.
    auto removeRow = [this](UINT_PTR data) {
        for (CDupRoot* root : list_.Sets())
            for (ui::CRLItem* item : root->items)
                if (item->data == data) {
                    list_.RemoveFile(static_cast<CDupItem*>(item));
                    return;
                }
    };
    for (UINT_PTR data : gone)
        removeRow(data);
    list_.Redraw();
    UpdateButtons();
}

namespace {

// Names every file that stayed, each with why.
void TellLeft(QWidget* parent, const std::vector<LeftFile>& left)
{
    // When nothing was left, no message is shown.
    if (left.empty())
        return;
    std::wstring text =
        platform::text::CountText(static_cast<unsigned long long>(left.size()), L"file was", L"files were") +
        L" left alone:";
    for (const LeftFile& file : left)
        text += L"\n  " + file.path + L": " + file.why;
    platform::ui::MessageBox(parent, text, L"", platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

std::vector<platform::shell::WalkedFile> WalkedOf(const std::vector<CDupItem*>& rows)
{
    std::vector<platform::shell::WalkedFile> files;
    for (CDupItem* row : rows)
        files.push_back(row->Walked());
    return files;
}

// The files of an operation that failed, with the system's reason.
void AddFailed(const std::vector<platform::shell::FileOpResult>& results, std::vector<LeftFile>& left)
{
    // Only results with an error are added; files that succeeded are not reported.
    for (const platform::shell::FileOpResult& r : results)
        if (r.error != ERROR_SUCCESS)
            left.push_back({r.path, platform::SystemErrorLine(r.error)});
}

} // namespace

void CDupResultsPage::RecycleChecked()
{
    std::vector<LeftFile> left;
    // The first pass filters before the question, so the count asked about is only files that were
    // still copies at that point.
    const std::vector<CDupItem*> rows = VerifiedChecked(left);
    if (!rows.empty()) {
        const std::wstring question =
            rows.size() == 1 ? L"Are you sure you want to move this file to the Recycle Bin?"
                             : platform::text::Format(L"Are you sure you want to move these %d items to the "
                                                      L"Recycle Bin?",
                                                      int(rows.size()));
        if (platform::ui::MessageBox(this, question, L"Delete Multiple Items",
                                     platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION) ==
            platform::ui::IDYES) {
            // The kept copies may have changed while the question was open:
            // each file is checked against them again just before it goes.
            std::vector<CDupItem*> going;
            // A file whose set changed in the meantime is added to the refused list and stays.
            for (CDupItem* row : rows) {
                if (VerifiedOne(row))
                    going.push_back(row);
                else
                    left.push_back({row->caption, kNoCopyAnyMore});
            }
            AddFailed(platform::shell::RecycleWalkedFiles(WalkedOf(going)), left);
        }
        // This also runs after No; then nothing has gone, so no row is removed.
        RemoveGoneRows(rows);
    }
    UpdateButtons();
    // Refusals from the first pass are reported even when the user answered No.
    TellLeft(this, left);
}

void CDupResultsPage::MoveChecked()
{
    std::wstring chosen;
    // When the user cancels the browser, nothing happens and the folder is left unchanged.
    if (!platform::ui::BrowseForFolder(this, LoadAppString(462), moveFolder_, chosen))
        return;
    moveFolder_ = chosen;
    // The choice is saved before it is validated, so an invalid choice is also written to the
    // profile.
    ui::Profile().WriteString(L"", L"DUPLICATE_MOVE_FOLDER", moveFolder_);
    if (moveFolder_.empty() || !platform::fs::PathIsDirectory(moveFolder_)) {
        platform::ui::MessageBox(this, LoadAppString(461), L"",
                                 platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        return;
    }
    std::vector<LeftFile> left;
    const std::vector<CDupItem*> rows = VerifiedChecked(left);
    if (!rows.empty()) {
        // Files are moved without a confirmation question and are checked only once. Moved files
        // no longer exist at their old path, so RemoveGoneRows drops their rows.
        AddFailed(platform::shell::MoveWalkedFiles(WalkedOf(rows), moveFolder_), left);
        RemoveGoneRows(rows);
    }
    UpdateButtons();
    TellLeft(this, left);
}

} // namespace app
