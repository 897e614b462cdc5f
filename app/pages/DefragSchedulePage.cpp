// DefragSchedulePage.cpp - the defragmentation schedule page and its volume
// list.
#include "app/pages/DefragSchedulePage.h"

#include "app/AppSettings.h"
#include "app/RegistryProfile.h"
#include "app/pages/DriveName.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "platform/volume.h"
#include "ui/DrawUtils.h"
#include "ui/UiContext.h"

#include <QHeaderView>

namespace app {

using namespace platform::ui;

namespace {

// Column 0 of each line carries its drive letter as a QChar and whether the volume can be
// defragmented, so the check handler can tell choosable lines apart without listing the volumes
// again.
constexpr int kDriveRole = Qt::UserRole;
constexpr int kCanDefragRole = Qt::UserRole + 1;

// The letters of the drives left out of a scheduled run, as OnVolumeCheckChanged stores them in
// the profile.
std::wstring SkippedDrives()
{
    return ui::Profile().GetString(L"", CDefragSchedulePage::kSkipValue, L"");
}

// A letter counts as skipped wherever it stands in the string and in either case: with skip "dE",
// both 'D' and 'e' are found, and a letter stored twice is still just skipped.
bool Skipped(const std::wstring& skip, wchar_t letter)
{
    return platform::text::FindNoCase(skip, std::wstring(1, letter)) != std::wstring::npos;
}

} // namespace

const wchar_t kNotDefragmentableTip[] = L"Only NTFS drives can be defragmented.";

// The name is compared without case, so "ntfs" qualifies too; any other file system name, or none
// at all, is refused.
bool FixedVolume::CanDefragment() const
{
    return platform::text::EqualsNoCase(fileSystem, L"NTFS");
}

std::vector<FixedVolume> ListFixedVolumes()
{
    std::vector<FixedVolume> volumes;
    // Every drive letter, NTFS volumes served from an image among them.
    const DWORD drives = platform::fs::GetLogicalDrives();
    // Bit n of the logical-drive mask is letter 'A' + n: a mask of 0x0C holds C: (bit 2) and D:
    // (bit 3). Letters outside the mask, and drives that are not fixed, are left out.
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (!(drives & (DWORD(1) << (letter - L'A'))))
            continue;
        FixedVolume v;
        v.letter = letter;
        v.root = std::wstring(1, letter) + L":\\";
        if (platform::fs::GetDriveType(v.root) != DRIVE_FIXED)
            continue;
        // When the volume information cannot be read, label and file system stay blank, so the
        // line shows the "Local Disk" name and cannot be defragmented.
        wchar_t label[100] = {}, fileSystem[100] = {};
        if (platform::volume::GetVolumeInformation(v.root, label, 100, nullptr, nullptr, nullptr, fileSystem,
                                                   100)) {
            v.label = label;
            v.fileSystem = fileSystem;
        }
        // The bytes free to the caller are read but dropped; the free figure kept is the volume's
        // total free bytes. When the call fails, sizesKnown is false and the size columns stay
        // blank.
        std::uint64_t toCaller = 0;
        v.sizesKnown = platform::volume::GetDiskFreeSpaceEx(v.root, &toCaller, &v.totalBytes, &v.freeBytes);
        volumes.push_back(v);
    }
    return volumes;
}

std::vector<std::wstring> GetScheduledDefragDrives()
{
    const std::wstring skip = SkippedDrives();
    std::vector<std::wstring> drives;
    for (const FixedVolume& v : ListFixedVolumes())
        if (v.CanDefragment() && !Skipped(skip, v.letter))
            drives.push_back(std::wstring(1, v.letter) + L":");
    return drives;
}

std::wstring FormatVolumeSize(std::int64_t size)
{
    using platform::text::Format;
    // The thresholds are strict: 1024 gives "1024 Bytes", 1536 gives "1.50 KB", and exactly 1 GiB
    // gives "1024.00 MB". Negative sizes are printed as plain bytes.
    if (size < 0)
        return Format(L"%lld Bytes", static_cast<long long>(size));
    if (size > 1073741824)
        return Format(L"%.2f GB", double(size) / 1073741824.0);
    if (size > 1048576)
        return Format(L"%.2f MB", double(size) / 1048576.0);
    if (size > 1024)
        return Format(L"%.2f KB", double(size) / 1024.0);
    return Format(L"%lld Bytes", static_cast<long long>(size));
}

CDefragSchedulePage::CDefragSchedulePage()
    : CScheduleListPage(IDD, L"", L" Defrag", kDefragParameters, 210), volumes_(this)
{
    LoadHeader(L"images/buttons and headers/settings_defrag_schedule.png", LoadAppString(478),
               LoadAppString(479));
    volumes_.setObjectName(QString::number(kVolumeList));
    volumes_.setRootIsDecorated(false);
    volumes_.setSelectionBehavior(QAbstractItemView::SelectRows);
    volumes_.setColumnCount(5);
    volumes_.setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Format"),
                              QStringLiteral("Total Size"), QStringLiteral("Free Space"),
                              QStringLiteral("Used Space")});
    const int widths[5] = {100, 50, 100, 100, 100};
    for (int c = 0; c < 5; ++c)
        volumes_.setColumnWidth(c, widths[c]);
    // Only a change in column 0, where the check box sits, reaches the handler.
    connect(&volumes_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == 0)
            OnVolumeCheckChanged();
    });
}

std::wstring CDefragSchedulePage::GetImage()
{
    return L"images/buttons and headers/button_defrag_schedule.png";
}

std::wstring CDefragSchedulePage::GetDescription()
{
    return LoadAppString(480);
}

bool CDefragSchedulePage::OnInitDialog()
{
    CScheduleListPage::OnInitDialog();
    FillVolumeList();
    return true;
}

void CDefragSchedulePage::FillVolumeList()
{
    // While filling_ is set, the setCheckState calls below raise itemChanged but
    // OnVolumeCheckChanged returns at once, so filling the list never writes the profile.
    filling_ = true;
    volumes_.clear();
    const std::wstring skip = SkippedDrives();
    for (const FixedVolume& v : ListFixedVolumes()) {
        auto* line = new QTreeWidgetItem(&volumes_);
        line->setText(0, QString::fromStdWString(DriveDisplayName(v.label, v.letter)));
        line->setData(0, kDriveRole, QChar(char16_t(v.letter)));
        line->setText(1, QString::fromStdWString(v.fileSystem));
        if (v.sizesKnown) {
            line->setText(2, QString::fromStdWString(FormatVolumeSize(std::int64_t(v.totalBytes))));
            line->setText(3, QString::fromStdWString(FormatVolumeSize(std::int64_t(v.freeBytes))));
            line->setText(
                4, QString::fromStdWString(FormatVolumeSize(std::int64_t(v.totalBytes - v.freeBytes))));
        }
        line->setData(0, kCanDefragRole, v.CanDefragment());
        if (v.CanDefragment()) {
            line->setCheckState(0, Skipped(skip, v.letter) ? Qt::Unchecked : Qt::Checked);
        } else {
            // Shown, never ticked: a scheduled run would only skip it.
            line->setCheckState(0, Qt::Unchecked);
            // The line is disabled and loses its check box, so both the handler's choosable test
            // and the user pass it by; the tip on each column says why.
            line->setFlags(line->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
            for (int c = 0; c < 5; ++c)
                line->setToolTip(c, QString::fromWCharArray(kNotDefragmentableTip));
        }
    }
    // The names and formats are shown whole (the set widths are the least).
    for (int c : {0, 1}) {
        const int width = volumes_.columnWidth(c);
        volumes_.resizeColumnToContents(c);
        if (volumes_.columnWidth(c) < width)
            volumes_.setColumnWidth(c, width);
    }
    filling_ = false;
}

wchar_t CDefragSchedulePage::LineDrive(int line) const
{
    const QTreeWidgetItem* item = volumes_.topLevelItem(line);
    return item ? wchar_t(item->data(0, kDriveRole).toChar().unicode()) : 0;
}

void CDefragSchedulePage::OnVolumeCheckChanged()
{
    if (filling_)
        return;
    // The skip value is rebuilt from scratch out of every choosable unchecked line, so it lists
    // the letters the user left out, in list order.
    const int lines = volumes_.topLevelItemCount();
    auto choosable = [this](int i) { return volumes_.topLevelItem(i)->data(0, kCanDefragRole).toBool(); };
    std::wstring skip;
    int candidates = 0, skipped = 0;
    for (int i = 0; i < lines; ++i) {
        if (!choosable(i))
            continue;
        ++candidates;
        if (volumes_.topLevelItem(i)->checkState(0) == Qt::Unchecked) {
            skip.push_back(LineDrive(i));
            ++skipped;
        }
    }
    // Unchecking the last choosable volume is undone. Example: C: and D: are NTFS and the stored
    // value is "D"; unchecking C: leaves none checked, so C: is ticked again, the recursive call
    // stores "D" once more, and the message is shown.
    if (candidates > 0 && skipped == candidates) {
        // At least one volume stays: the ones the stored value did not skip
        // are checked again (all of them when it skipped every one).
        const std::wstring stored = SkippedDrives();
        filling_ = true;
        int checked = 0;
        for (int i = 0; i < lines; ++i)
            if (choosable(i) && !Skipped(stored, LineDrive(i))) {
                volumes_.topLevelItem(i)->setCheckState(0, Qt::Checked);
                ++checked;
            }
        // When the stored value skipped every choosable drive, all of them are ticked instead, so
        // at least one is checked and the recursive call cannot come back here.
        if (checked == 0)
            for (int i = 0; i < lines; ++i)
                if (choosable(i))
                    volumes_.topLevelItem(i)->setCheckState(0, Qt::Checked);
        filling_ = false;
        OnVolumeCheckChanged();
        MessageBox(this, L"You must have at least one volume selected.", L"", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // A successful write ends the handler; the rest runs only when the profile refused the new
    // value.
    if (ui::Profile().WriteString(L"", kSkipValue, skip))
        return;
    // Not kept: the list shows the stored choice again, and says why.
    const std::wstring why = SettingNotKeptText();
    const std::wstring stored = SkippedDrives();
    filling_ = true;
    for (int i = 0; i < lines; ++i)
        if (choosable(i))
            volumes_.topLevelItem(i)->setCheckState(0, Skipped(stored, LineDrive(i)) ? Qt::Unchecked
                                                                                     : Qt::Checked);
    filling_ = false;
    MessageBox(this, why, L"", MB_OK | MB_ICONHAND);
}

void CDefragSchedulePage::Layout()
{
    CScheduleListPage::Layout();
    // The list fills the glass panel's inner rectangle less a 10-pixel margin on each side.
    const ui::RECT inner = ui::GlassPanelInnerRect(1, 100, width() - 1, 200, true);
    volumes_.setGeometry(inner.left + 10, inner.top + 10, inner.Width() - 20, inner.Height() - 20);
}

} // namespace app
