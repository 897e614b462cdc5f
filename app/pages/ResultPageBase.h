// ResultPageBase.h - what the results pages of a scan share: the counts the
// scan page hands out, the scan page's face as the results pages see it
// (IResultsHost), the frame of the four category result pages
// (CResultPageBase: header, back and forward, the list in a glass panel),
// the ignore action of a result row and the byte-size text of the shell.
//
// The result pages are children of the scan page, which implements
// IResultsHost; a page finds it as its parent window. Window thread only.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/pages/PageHost.h"
#include "common/Interfaces/Ref.h"
#include "ui/BaseDlg.h"
#include "ui/GroupList.h"
#include "ui/RLIBase.h"
#include "ui/RLItem.h"

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

class CHealthRating;
class CRegResultsPage;
class CDriverResultsPage;
class CProcessResultsPage;
class CPrivacyResultsPage;

// Six counts, in the order registry, privacy, malware, startup items,
// processes, outdated drivers.
struct ResultCounts {
    DWORD registry = 0;
    DWORD privacy = 0;
    DWORD malware = 0;
    DWORD startup = 0;
    DWORD processes = 0;
    DWORD drivers = 0;
};

// Why a kind of the last scan was not scanned to its end.
inline constexpr const wchar_t* kSwitchedOffText = L"Switched off in Scan Settings";
inline constexpr const wchar_t* kNotInstalledText = L"Not part of this installation";
inline constexpr const wchar_t* kStoppedBeforeText = L"The scan was stopped before this";
inline constexpr const wchar_t* kStoppedDuringText = L"The scan was stopped during this";
inline constexpr const wchar_t* kEndedBeforeText = L"The scan ended before this";
inline constexpr const wchar_t* kEndedDuringText = L"The scan ended during this";

// The scan page as the results pages use it (window thread).
class IResultsHost {
public:
    virtual ~IResultsHost() = default;

    // Page switching: exactly one of the five result pages shows.
    virtual void ShowSummary() = 0;
    virtual void ShowRegistryResults() = 0;
    virtual void ShowDriverResults() = 0;
    virtual void ShowProcessResults() = 0;
    virtual void ShowPrivacyResults() = 0;

    // Cleans the given results (the list stays the caller's).
    virtual void FixResults(const std::vector<IScanResult*>& results) = 0;
    // Empties the result lists and opens the driver page.
    virtual void GoToDriverPage() = 0;

    // All, checked and not yet cleaned results per category.
    virtual ResultCounts GetResultCounts() = 0;
    virtual ResultCounts GetCheckedCounts() = 0;
    virtual ResultCounts GetRemainingCounts() = 0;
    // The main window's health record takes the remaining counts, unless a
    // scan left it at "scan required".
    virtual void UpdateHealthRating() = 0;
    // Whether the last scan scanned this kind (a ScanKind) to its end: a
    // kind the engine has no module for, or a scan stopped before the kind
    // ended, did not.
    virtual bool KindScanned(DWORD kind) = 0;
    // Why the last scan did not scan a kind to its end, in words for the
    // user ("Switched off in Scan Settings"); empty when it did.
    virtual std::wstring NotScannedReason(DWORD) { return {}; }
    // Quiet remarks on the last scan, one line each: what it could not ask
    // or left out on purpose. None by default.
    virtual std::vector<std::wstring> ScanNotes() { return {}; }
    // What the last scan could not look at, with the cause (a registry file
    // it could not read): said before the results. None by default.
    virtual std::vector<std::wstring> ScanWarnings() { return {}; }
    // The main window's health record the summary draws; none by default.
    virtual CHealthRating* HealthRecord() { return nullptr; }

    // The category pages the host holds.
    virtual CRegResultsPage* RegistryResultsPage() = 0;
    virtual CDriverResultsPage* DriverResultsPage() = 0;
    virtual CProcessResultsPage* ProcessResultsPage() = 0;
    virtual CPrivacyResultsPage* PrivacyResultsPage() = 0;
};

// The host of a page: its parent window when that is one.
IResultsHost* ResultsHostOf(const QWidget* page);

// What a row's ignore action answers when it took the click (the row has
// asked the list to remove it; the removal runs once the click is done).
inline constexpr int kRowIgnored = ui::kRowHandled;

// The ignore action of a result row (registry, driver and process rows): the
// check box zone lets the row's own handling run (-1); the "Ignore" column
// asks `question` and, on Yes, calls `ignore` and answers kRowIgnored; any
// other point, and No, answer -1. `checkable`: the row's root has check boxes.
int IgnoreHitTest(bool checkable, int left, int top, int right, int bottom, int x, int y,
                  const std::wstring& question, const std::function<void()>& ignore);
// Where a row's "Ignore" link stands in its line (its middle is where
// IgnoreHitTest takes the click).
QRect IgnoreZone(bool checkable, const ui::RECT& row);

// Draws a row's action text as a link (theme "link_text", underlined
// 9-point font), vertically centred in the rectangle; DrawIgnoreLink draws
// "Ignore".
void DrawLinkText(QPainter& dc, const std::wstring& text, int left, int top, int right, int bottom);
void DrawIgnoreLink(QPainter& dc, int left, int top, int right, int bottom);
// The name column of a file's row: the file's icon (when there is one) in a
// square of the row's height less 4, then the name, cut with an ellipsis.
void DrawFileIconAndName(QPainter& dc, const QImage* icon, int left, int top, int right, int bottom,
                         const std::wstring& name, DWORD argb);

// A result row: its data word is the IScanResult, on which the row holds a
// reference for its life.
class CScanResultItem : public ui::CRLItem {
public:
    // Takes a reference on the result (may be null).
    explicit CScanResultItem(IScanResult* result);
    ~CScanResultItem() override;

    // The keyboard's zones of a row with an Ignore action: its box (when
    // shown), then "Ignore".
    std::vector<QRect> IgnoreKeyTargets(const ui::RECT& row)
    {
        std::vector<QRect> targets = CRLItem::KeyTargets(row);
        targets.push_back(IgnoreZone(RootCheckable(), row));
        return targets;
    }

    IScanResult* Result() const { return result_.get(); }

protected:
    // IgnoreHitTest for this row: Yes hands the result to the row's list, a
    // `List` (its IgnoreResult).
    template <typename List>
    int IgnoreResultHitTest(const std::wstring& question, int left, int top, int right, int bottom, int x,
                            int y)
    {
        auto* owner = dynamic_cast<List*>(list);
        IScanResult* result = Result();
        return IgnoreHitTest(RootCheckable(), left, top, right, bottom, x, y, question, [owner, result] {
            if (owner != nullptr)
                owner->IgnoreResult(result);
        });
    }

private:
    Ref<IScanResult> result_;
};

// The ignore list of the engine's scan manager, or null.
IMaintIgnoreManager* IgnoreListOf(IMaintEngine* engine);

// A byte count as the shell writes it: "532 bytes", "1.30 KB", "22.9 KB",
// "2.28 MB" (three significant digits, cut, not rounded).
std::wstring FormatByteSize(ULONGLONG bytes);

// The frame of the four category result pages (dialog template 290): the
// header image, title and description, back and forward to the neighbouring
// pages, and the page's list in a glass panel below the header.
class CResultPageBase : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 290 };
    // The header image is required (else the installation message ends the
    // program); `backEnabled`/`forwardEnabled` as the page's place in the row.
    CResultPageBase(const std::wstring& headerImage, UINT titleId, UINT descriptionId, bool backEnabled,
                    bool forwardEnabled);
    ~CResultPageBase() override;

    // The page's list.
    virtual ui::CGroupList& List() = 0;
    // The scan kind whose results the page shows.
    virtual DWORD ScanKind() const = 0;
    // Where the list's glass panel is (client coordinates).
    const ui::RECT& ListRect() const { return listRect_; }
    IResultsHost* Host() const { return ResultsHostOf(this); }

    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    // The host's engine facade, or null.
    IMaintEngine* MainEngine() const;
    // Creates the list and gives it the engine facade of the host.
    bool OnInitDialog() override;
    // After the list exists: its columns and groups, its engine.
    virtual void PrepareList() = 0;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // Places the list in its panel (on every size change and when shown,
    // since a hidden page learns its size only then).
    void LayoutList();

    std::unique_ptr<QImage> headerImage_;
    ui::RECT listRect_;
};

// What a scan "found": the one rule behind the counters while it runs, the
// summary's rows, the Detected Items box, the tray, the health and the
// account after a clean. Registry problems and privacy traces count; a
// driver counts when it is outdated; a finding of the process check counts
// when it is proposed for a fix (ProposedToFix) and belongs to a summary row
// (malware anywhere, else a startup entry or a running program). A finding
// counts once, in one category.
bool CountsAsFound(IScanResult* result);
// A finding of the process check the results propose to change (its row
// starts ticked): malware, unwanted programs, and programs the user
// installed that start with Windows. The others are listed for review.
bool ProposedToFix(IScanResultMalware* file);

// Whether the engine can scan a kind (1 registry, 2 process and malware,
// 3 drivers, 4 privacy): false when the program's engine lacks the kind's
// module, whose stage then runs empty. True for any other engine.
bool ScanKindHasModule(IMaintEngine* engine, DWORD kind);

} // namespace app
