// RegResultsPage.h - the registry results page: the registry problems of the
// last scan in a grouped list, one group per registry category (0 to 10),
// each holding one folded, checked select-all root and the problems below
// it. Every row starts checked and has an "Ignore" link that puts the
// problem on the engine's ignore list and takes the row away.
//
// A row holds a reference on its result for as long as it exists.
// Window thread only.
#pragma once

#include "app/pages/ResultPageBase.h"
#include "ui/RLItem.h"

#include <array>

namespace app {

class CRegResultsList;

// One registry problem; its data word is the IScanResult.
class CRegResultsItem : public CScanResultItem {
public:
    // Takes a reference on the result.
    explicit CRegResultsItem(IScanResult* result);

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    std::vector<QRect> KeyTargets(const ui::RECT& row) override { return IgnoreKeyTargets(row); }
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;
};

class CRegResultsList : public ui::CGroupList {
    Q_OBJECT
public:
    CRegResultsList();
    ~CRegResultsList() override;

    // Empties the list, adds the columns when asked, and makes the eleven
    // category groups; the empty text is emptied.
    void Prepare(bool withColumns);
    // Adds a registry result (type 0) under its category; other results and
    // categories outside 0 to 10 add nothing. False when nothing was added.
    bool AddResult(IScanResult* result);

    void AddRoot(const std::wstring& caption, bool toExisting) override;
    const QImage* GetRootImage(const std::wstring& rootCaption) override;

    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    IMaintEngine* Engine() const { return engine_; }
    ui::CRLIGroup* CategoryGroup(int category) const
    {
        return category >= 0 && category < 11 ? groups_[category] : nullptr;
    }

    // The caption of a problem's row.
    static std::wstring RowCaption(const std::wstring& key, const std::wstring& valueName,
                                   const std::wstring& value, int category);

    // The ignore action of a row: the result goes to the ignore list and the
    // row away.
    void IgnoreResult(IScanResult* result);

private:
    std::array<ui::CRLIGroup*, 11> groups_{};
    IMaintEngine* engine_ = nullptr;
    std::unique_ptr<QImage> rootImage_;
};

class CRegResultsPage : public CResultPageBase {
    Q_OBJECT
public:
    CRegResultsPage();
    ~CRegResultsPage() override;

    ui::CGroupList& List() override { return list_; }
    DWORD ScanKind() const override { return 1; }
    CRegResultsList& ResultsList() { return list_; }

    // Back is off; forward: the driver results.
    void OnNavBack() override {}
    void OnNavForward() override;

protected:
    void PrepareList() override;

private:
    CRegResultsList list_;
};

} // namespace app
