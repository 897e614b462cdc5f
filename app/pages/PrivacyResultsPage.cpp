// PrivacyResultsPage.cpp - the privacy results list and page.
#include "app/pages/PrivacyResultsPage.h"

#include "app/AppSettings.h"
#include "platform/counttext.h"
#include "platform/text.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

namespace app {

// -------------------------------------------------------------------- row

CPrivacyResultsItem::CPrivacyResultsItem(IScanResult* result) : CScanResultItem(result) {}

// ------------------------------------------------------------------- list

CPrivacyResultsList::CPrivacyResultsList()
{
    // Every application root shows this one image, whatever its caption, through GetRootImage.
    rootImage_ = ui::LoadSkinImage(L"images/general/x.png");
}

CPrivacyResultsList::~CPrivacyResultsList() = default;

std::wstring CPrivacyResultsList::CategoryImage(const std::wstring& categoryName)
{
    // Matching needs the exact category caption. Any other name, such as "Games", falls back to
    // the "other" entry, which is in the map, so found is always valid when dereferenced.
    static const std::map<std::wstring, std::wstring> images = {
        {L"Windows Cache & History", L"images\\group\\priv_windows.png"},
        {L"Internet Browsing History", L"images\\group\\priv_browser.png"},
        {L"Chat and Instant Messaging History", L"images\\group\\priv_im.png"},
        {L"MS Office History", L"images\\group\\priv_office.png"},
        {L"Multimedia History", L"images\\group\\priv_multi.png"},
        {L"File Sharing History", L"images\\group\\priv_fs.png"},
        {L"Third-Party Application History", L"images\\group\\priv_3rd.png"},
        {L"Email Trash", L"images\\group\\priv_email.png"},
        {L"other", L"images\\group\\priv_other.png"},
    };
    auto found = images.find(categoryName);
    if (found == images.end())
        found = images.find(L"other");
    return found->second;
}

ui::CRLIGroup* CPrivacyResultsList::GetCategoryGroup(const std::wstring& categoryName)
{
    // There is one group per category name, made on first use with its category image. PrepareList
    // and Reset clear this map whenever they empty the list, so lookups start afresh together with
    // the list's groups.
    if (auto found = categories_.find(categoryName); found != categories_.end())
        return found->second;
    ui::CRLIGroup* group = AddGroup(categoryName, 1, ui::LoadSkinImage(CategoryImage(categoryName)), 1);
    categories_[categoryName] = group;
    return group;
}

std::wstring CPrivacyResultsList::EntityText(const std::wstring& entityName, ULONGLONG fileCount,
                                             ULONGLONG size)
{
    // With no files, the row shows the entity name alone, without a count or size.
    if (fileCount == 0)
        return entityName;
    std::wstring sizeText = FormatByteSize(size);
    // The size text is cut to at most 255 characters.
    if (sizeText.size() > 255)
        sizeText.resize(255);
    // Only the low 32 bits of the count are shown. CountText chooses between "File" and "Files",
    // giving for example "Cookies (3 Files - <size>)".
    return entityName + L" (" + platform::text::CountText(fileCount & 0xFFFFFFFFu, L"File", L"Files") +
           L" - " + sizeText + L")";
}

bool CPrivacyResultsList::AddResult(IScanResult* result)
{
    // Only type 2 results that carry a privacy record are added. Anything else, including null,
    // returns false and adds nothing.
    if (result == nullptr || result->GetType() != 2)
        return false;
    auto* privacy = dynamic_cast<IScanResultPrivacy*>(result);
    const PrivacyItemRecord* record = privacy != nullptr ? privacy->GetPrivacyItem() : nullptr;
    if (record == nullptr)
        return false;
    // The caption is the entity text, the second column is the location, and every privacy row
    // starts checked.
    auto* item = new CPrivacyResultsItem(result);
    item->caption = EntityText(record->entityName, record->count, record->size);
    item->columns.push_back(record->location);
    ui::CRLIGroup* group = GetCategoryGroup(record->categoryName);
    // Rows are rooted by application name. The root is found or added by caption, and its index is
    // passed to AddItem together with the category group.
    const int root = FindOrAddRoot(record->applicationName);
    item->checkState = 1;
    return AddItem(item, group, root) != 0;
}

void CPrivacyResultsList::AddRoot(const std::wstring& caption, bool toExisting)
{
    // When a root is added to existing groups, each group's last root is then set folded and
    // checked. Groups with no roots are skipped.
    ui::CGroupList::AddRoot(caption, toExisting);
    if (!toExisting)
        return;
    for (ui::CRLIGroup* group : Groups()) {
        if (group->roots.empty())
            continue;
        group->roots.back()->unfolded = 0;
        group->roots.back()->checkState = 1;
    }
}

const QImage* CPrivacyResultsList::GetRootImage(const std::wstring&)
{
    return rootImage_.get();
}

// ------------------------------------------------------------------- page

CPrivacyResultsPage::CPrivacyResultsPage()
    : CResultPageBase(L"images/buttons and headers/header_privacy.png", 191, 192, true, true)
{
}

CPrivacyResultsPage::~CPrivacyResultsPage() = default;

void CPrivacyResultsPage::PrepareList()
{
    // The category map is cleared together with the list's groups. The list then gets two columns:
    // a fixed 350 px column for the entity text and a shared 300 px column for the location.
    list_.RemoveAll(true);
    list_.ClearCategories();
    list_.AddColumn(ui::kColumnFixed, 350);
    list_.AddColumn(ui::kColumnShared, 300);
    list_.Reset();
}

void CPrivacyResultsPage::Reset()
{
    list_.RemoveAll(true);
    list_.ClearCategories();
    list_.Reset();
    // The list's empty text is string 172.
    list_.SetEmptyText(LoadAppString(172));
}

void CPrivacyResultsPage::OnNavBack()
{
    // Host here is the results host of the page base, not a page host. Without a host, Back and
    // Forward do nothing.
    if (IResultsHost* host = Host())
        host->ShowProcessResults();
}

void CPrivacyResultsPage::OnNavForward()
{
    if (IResultsHost* host = Host())
        host->ShowSummary();
}

} // namespace app
