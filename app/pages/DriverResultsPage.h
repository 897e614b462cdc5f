// DriverResultsPage.h - the driver results page: the drivers the scan's
// driver stage reported, outdated ones in one group and up-to-date ones in
// another, one root per device class with an image chosen from the class
// name. Driver rows have no check boxes (Fix All never cleans drivers) and
// an "Ignore" link. Window thread only.
#pragma once

#include "app/pages/ResultPageBase.h"
#include "ui/RLItem.h"

#include <array>

namespace app {

// The image file (under images/list/drivers/) for a device-type or
// device-class caption; both driver lists show their headings with it.
std::wstring DriverTypeImageName(const std::wstring& caption);

// The twelve device-type images of a driver list, loaded at construction
// (each required: a missing one is an installation error).
class CDriverTypeImages {
public:
    CDriverTypeImages();
    ~CDriverTypeImages();
    // The image for a heading's caption (DriverTypeImageName).
    const QImage* ForCaption(const std::wstring& caption) const;

private:
    std::array<std::unique_ptr<QImage>, 12> images_;
};

class CDriverResultsItem : public CScanResultItem {
public:
    // Takes a reference on the result.
    explicit CDriverResultsItem(IScanResult* result);

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    std::vector<QRect> KeyTargets(const ui::RECT& row) override { return IgnoreKeyTargets(row); }
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;
};

class CDriverResultsList : public ui::CGroupList {
    Q_OBJECT
public:
    CDriverResultsList();
    ~CDriverResultsList() override;

    // Empties the list, adds the columns when asked, and makes the two
    // groups. The empty text stays.
    void Prepare(bool withColumns);
    // Adds a driver result (type 3) under its group and device class.
    bool AddResult(IScanResult* result);

    void AddRoot(const std::wstring& caption, bool toExisting) override;
    const QImage* GetRootImage(const std::wstring& rootCaption) override;

    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    ui::CRLIGroup* OutdatedGroup() const { return outdated_; }
    ui::CRLIGroup* UpToDateGroup() const { return upToDate_; }
    // Items of the "Outdated Drivers" group.
    int OutdatedCount() const;

    void IgnoreResult(IScanResult* result);

private:
    IMaintEngine* engine_ = nullptr;
    ui::CRLIGroup* outdated_ = nullptr;
    ui::CRLIGroup* upToDate_ = nullptr;
    CDriverTypeImages images_;
};

class CDriverResultsPage : public CResultPageBase {
    Q_OBJECT
public:
    CDriverResultsPage();
    ~CDriverResultsPage() override;

    ui::CGroupList& List() override { return list_; }
    DWORD ScanKind() const override { return 3; }
    CDriverResultsList& ResultsList() { return list_; }

    // Back: the registry results; forward: the process results.
    void OnNavBack() override;
    void OnNavForward() override;

protected:
    void PrepareList() override;

private:
    CDriverResultsList list_;
};

} // namespace app
