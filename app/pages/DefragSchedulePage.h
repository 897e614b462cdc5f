// DefragSchedulePage.h - CDefragSchedulePage, the user's scheduled
// defragmentations ("-defrag" tasks named APPNAME + " Defrag_sch_" + id) and,
// above them, the prefix's fixed volumes with a check box each: the checked
// volumes are the ones a scheduled defragmentation works on. The unchecked
// ones are kept in the profile value SkipScheduleDefrag (their drive
// letters), which GetScheduledDefragDrives reads, so the defragmenter page
// gets the same drives whether or not this page was ever shown.
//
// Window thread only.
#pragma once

#include "app/pages/SchedulePage.h"

#include <QTreeWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// A fixed volume of the prefix, as the volume list shows it.
struct FixedVolume {
    wchar_t letter = L'C';
    std::wstring root; // "C:\"
    std::wstring label;
    std::wstring fileSystem;
    bool sizesKnown = false;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    // Only NTFS volumes can be defragmented.
    bool CanDefragment() const;
};

// The tip of a volume line that cannot be chosen.
extern const wchar_t kNotDefragmentableTip[];

// The fixed drives of the prefix in letter order (Z:, the host's "/", and
// removable, network and optical drives are not fixed).
std::vector<FixedVolume> ListFixedVolumes();

// The fixed drives a scheduled defragmentation works on ("C:", "D:", ...):
// every NTFS fixed drive whose letter is not in SkipScheduleDefrag.
std::vector<std::wstring> GetScheduledDefragDrives();

// A size as the volume lists show it: "%.2f GB" above 1 GiB, "%.2f MB"
// above 1 MiB, "%.2f KB" above 1 KiB, else "<n> Bytes".
std::wstring FormatVolumeSize(std::int64_t size);

class CDefragSchedulePage : public CScheduleListPage {
    Q_OBJECT
public:
    enum { IDD = 416 };
    static constexpr UINT kVolumeList = 1000;
    static constexpr const wchar_t* kSkipValue = L"SkipScheduleDefrag";

    CDefragSchedulePage();

    std::wstring GetTitle() override { return L"Defrag Schedule"; }
    std::wstring GetImage() override;
    std::wstring GetDescription() override;

    QTreeWidget& VolumeList() { return volumes_; }
    // The drive letter of a line of the volume list.
    wchar_t LineDrive(int line) const;
    void OnVolumeCheckChanged();

protected:
    bool OnInitDialog() override;
    void Layout() override;

private:
    void FillVolumeList();

    QTreeWidget volumes_;
    bool filling_ = false;
};

} // namespace app
