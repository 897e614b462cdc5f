// PrivacyResultsPage.h - the privacy results page: the privacy traces the
// scan found, one group per privacy category (with the category's image),
// one root per application, one checked row per entity with its file count,
// size and location. Privacy rows cannot be ignored from here.
// Window thread only.
#pragma once

#include "app/pages/ResultPageBase.h"
#include "ui/RLItem.h"

#include <map>

namespace app {

// A privacy row: a plain row that holds a reference on its result.
class CPrivacyResultsItem : public CScanResultItem {
public:
    explicit CPrivacyResultsItem(IScanResult* result);
};

class CPrivacyResultsList : public ui::CGroupList {
    Q_OBJECT
public:
    CPrivacyResultsList();
    ~CPrivacyResultsList() override;

    // Adds a privacy result (type 2).
    bool AddResult(IScanResult* result);
    // The category's group, made (checkable, collapsible, with its image)
    // when absent.
    ui::CRLIGroup* GetCategoryGroup(const std::wstring& categoryName);
    void ClearCategories() { categories_.clear(); }

    void AddRoot(const std::wstring& caption, bool toExisting) override;
    const QImage* GetRootImage(const std::wstring& rootCaption) override;

    // The image path of a category ("other" for any name not in the map);
    // the privacy settings' groups show the same images.
    static std::wstring CategoryImage(const std::wstring& categoryName);
    // "name (n Files - size)", or the name alone without files.
    static std::wstring EntityText(const std::wstring& entityName, ULONGLONG fileCount, ULONGLONG size);

private:
    std::map<std::wstring, ui::CRLIGroup*> categories_;
    std::unique_ptr<QImage> rootImage_;
};

class CPrivacyResultsPage : public CResultPageBase {
    Q_OBJECT
public:
    CPrivacyResultsPage();
    ~CPrivacyResultsPage() override;

    ui::CGroupList& List() override { return list_; }
    DWORD ScanKind() const override { return 4; }
    CPrivacyResultsList& ResultsList() { return list_; }

    // Empties the list and its category map; the empty text becomes
    // "Not Scanned".
    void Reset();

    // Back: the process results; forward: the overall results.
    void OnNavBack() override;
    void OnNavForward() override;

protected:
    void PrepareList() override;

private:
    CPrivacyResultsList list_;
};

} // namespace app
