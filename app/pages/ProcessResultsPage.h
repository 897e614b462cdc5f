// ProcessResultsPage.h - the process results page: the malware check's
// running processes, startup entries and browser helper objects, grouped by
// recommendation (malware, unwanted, user installed, system, other) and by
// where they were found (startup items, browser helper objects, running
// processes, other). Malware and unwanted rows start checked. Each row shows
// the file's icon and name, a threat label, CPU and memory of a running
// process and an "Ignore" link; ignoring a file removes every row of it.
// Window thread only.
#pragma once

#include "app/pages/ResultPageBase.h"
#include "ui/RLItem.h"

#include <array>

namespace app {

class CProcessResultsItem : public CScanResultItem {
public:
    // Takes a reference on the result. `icon` is the engine's (not owned).
    CProcessResultsItem(IScanResult* result, const QImage* icon);

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    std::vector<QRect> KeyTargets(const ui::RECT& row) override { return IgnoreKeyTargets(row); }
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;

    const QImage* fileIcon = nullptr;
    // Whether the row was checked when it was added.
    bool initiallyChecked = false;
};

class CProcessResultsList : public ui::CGroupList {
    Q_OBJECT
public:
    // Loads the four root images (each required).
    CProcessResultsList();
    ~CProcessResultsList() override;

    void Prepare(bool withColumns);
    bool AddResult(IScanResult* result);

    void AddRoot(const std::wstring& caption, bool toExisting) override;
    const QImage* GetRootImage(const std::wstring& rootCaption) override;

    // Checked results that are malware (recommendation 4), startup entries
    // (record kind 1) or running processes (record kind 3), in row order.
    std::vector<IScanResult*> GetCheckedMalware();
    std::vector<IScanResult*> GetCheckedStartupItems();
    std::vector<IScanResult*> GetCheckedProcesses();
    // The findings over all rows (CountsAsFound): malware, and the startup
    // entries and running programs proposed for a change.
    DWORD CountMalware();
    DWORD CountStartupItems();
    DWORD CountProcesses();
    // Every startup entry (running program) that is not malware, proposed
    // or listed for review.
    DWORD CountListedStartupItems();
    DWORD CountListedProcesses();
    // Every finding of the list, as the scan counted it.
    DWORD CountCounted();
    // The findings not cleaned.
    DWORD CountRemainingMalware();
    DWORD CountRemainingStartupItems();
    DWORD CountRemainingProcesses();

    // Ignores the result's file and removes every row the ignore list now
    // reports as ignored.
    void IgnoreResult(IScanResult* result);

    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    ui::CRLIGroup* Group(int index) const { return groups_[index]; }

    // The name column and threat label of a result.
    static std::wstring NameText(const std::wstring& filePath, const std::wstring& malwareName);
    static std::wstring ThreatLabel(const std::wstring& malwareName, DWORD threatLevel);

private:
    template <class Pred> DWORD CountRows(Pred pred);
    template <class Pred> std::vector<IScanResult*> CheckedWhere(Pred pred);

    IMaintEngine* engine_ = nullptr;
    std::array<ui::CRLIGroup*, 5> groups_{};
    std::array<std::unique_ptr<QImage>, 4> rootImages_;
};

class CProcessResultsPage : public CResultPageBase {
    Q_OBJECT
public:
    CProcessResultsPage();
    ~CProcessResultsPage() override;

    ui::CGroupList& List() override { return list_; }
    DWORD ScanKind() const override { return 2; }
    CProcessResultsList& ResultsList() { return list_; }

    // Back: the driver results; forward: the privacy results.
    void OnNavBack() override;
    void OnNavForward() override;

protected:
    void PrepareList() override;

private:
    CProcessResultsList list_;
};

} // namespace app
