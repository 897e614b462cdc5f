/*
 * CBHOList reads every CLSID subkey of the machine's Browser Helper Objects key into a CBHOItem,
 * reading both registry views on WOW64 and only the default view otherwise. Items are numbered by
 * m_nextId, which only ever grows, so a Refresh never reuses an earlier id. Each item caches, per
 * user profile, whether the object is switched on: it is off when that user's Ext\Settings\<clsid>
 * key has a nonzero Flags value. GetItems hands out heap records for one user and FreeItems
 * releases them. SetItemState finds the item by id and lets CBHOItem::SetState write the user's
 * key.
 */
#include "BHOList.h"

#include <new>

#include "common/SysHelpers.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace {

using namespace platform::reg;

constexpr wchar_t kBrowserHelperObjects[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr wchar_t kExtSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings";

// Path relative to HKEY_USERS, e.g. sid S and clsid C give
// S\Software\Microsoft\Windows\CurrentVersion\Ext\Settings\C.
std::wstring SettingKeyPath(const std::wstring& sid, const std::wstring& clsid)
{
    return sid + L"\\" + kExtSettings + L"\\" + clsid;
}

} // namespace

CBHOItem::CBHOItem(std::wstring clsid, REGSAM view, const UserProfileList& profiles)
    : m_clsid(std::move(clsid)), m_view(view)
{
    for (const auto& profile : profiles) {
        DWORD enabled = 1;
        Key setting;
        DWORD flags = 0;
        // enabled stays 1 when the key or the Flags value is missing or Flags is 0; only a
        // readable nonzero Flags marks the object off for that profile.
        if (setting.Open(HKEY_USERS, SettingKeyPath(profile->sid, m_clsid), KEY_READ) == ERROR_SUCCESS &&
            QueryDword(setting.get(), L"Flags", &flags) == ERROR_SUCCESS && flags != 0)
            enabled = 0;
        m_userStates[profile->sid] = enabled;
    }
}

std::wstring CBHOItem::GetDllPath()
{
    Key server;
    if (server.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + m_clsid + L"\\InProcServer32", KEY_READ | m_view) !=
        ERROR_SUCCESS)
        return {};
    std::wstring path;
    // The empty value name reads the key's default value.
    if (QueryString(server.get(), L"", &path) != ERROR_SUCCESS)
        return {};
    if (!path.empty())
        ExpandEnvVars(path);
    return path;
}

std::wstring CBHOItem::GetClsid()
{
    return m_clsid;
}

DWORD CBHOItem::StateFor(const std::wstring& sid) const
{
    auto found = m_userStates.find(sid);
    // A sid with no cached profile reads as off.
    return found == m_userStates.end() ? 0 : found->second;
}

DWORD CBHOItem::SetState(const std::wstring& sid, DWORD state)
{
    // Normalised so that, e.g., a request of 5 compares equal to a cached 1.
    state = state ? 1 : 0;
    auto found = m_userStates.find(sid);
    // Only users cached at construction can be switched; nothing is written for any other sid.
    if (found == m_userStates.end())
        return 0;
    // Already in the requested state: success with no registry write.
    if (found->second == state)
        return 1;
    Key settings;
    if (settings.Create(HKEY_USERS, sid + L"\\" + kExtSettings, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return 0;
    DWORD success = 0;
    if (state) {
        // Switching on removes the clsid's settings subtree; a subtree that is already gone also
        // counts as success.
        const LONG r = DeleteTree(settings.get(), m_clsid);
        success = r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
    } else {
        const std::wstring dll = GetDllPath();
        // Switching off is only written for an object whose DLL file exists.
        if (!dll.empty() && platform::fs::PathFileExists(dll)) {
            Key setting;
            if (setting.Create(settings.get(), m_clsid, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
                // "*" and its terminator: 4 bytes of UTF-16.
                const std::vector<std::uint8_t> version = platform::text::ToUtf16LE(L"*", true);
                success = SetDword(setting.get(), L"Flags", 1) == ERROR_SUCCESS &&
                          SetValue(setting.get(), L"Version", REG_SZ, version) == ERROR_SUCCESS;
                setting.Close();
                // A half-written key is removed again, so a failed switch leaves no Flags or
                // Version behind.
                if (!success)
                    DeleteTree(settings.get(), m_clsid);
            }
        }
    }
    // The cache follows the registry only after a successful write.
    if (success)
        found->second = state;
    return success;
}

CBHOList::CBHOList(ISwitchyard*)
{
    Refresh();
}

LONG CBHOList::AddObjects(REGSAM view)
{
    Key list;
    const LONG opened = list.Open(HKEY_LOCAL_MACHINE, kBrowserHelperObjects, KEY_READ | view);
    // The open error is returned as it stands.
    if (opened != ERROR_SUCCESS)
        return opened;
    for (DWORD i = 0;; ++i) {
        std::wstring clsid;
        // Enumeration stops at the first failure, the end of the subkeys included.
        if (EnumKey(list.get(), i, &clsid) != ERROR_SUCCESS)
            break;
        // A clsid registered in both views becomes two items with different ids and views.
        m_items.emplace(m_nextId++, std::make_unique<CBHOItem>(clsid, view, m_profiles));
    }
    return ERROR_SUCCESS;
}

LONG CBHOList::Refresh()
{
    // An exception anywhere in the refresh makes the result 0.
    return NoThrow<LONG>(0, [&]() -> LONG {
        m_items.clear();
        RefreshProfiles(m_profiles);
        // Without WOW64 the result is 0 whatever AddObjects returned; with it, only the 64-bit
        // view's result is returned.
        if (!IsWow64()) {
            AddObjects(0);
            return 0;
        }
        AddObjects(KEY_WOW64_32KEY);
        return AddObjects(KEY_WOW64_64KEY);
    });
}

void CBHOList::GetItems(std::wstring sid, BHOItemList** list)
{
    if (!list)
        return;
    *list = nullptr;
    // Out of memory: no list.
    NoThrow([&] {
        auto items = std::make_unique<BHOItemList>();
        for (const auto& [id, item] : m_items) {
            std::wstring dll = item->GetDllPath();
            // Objects whose DLL path cannot be read are left out, so the ids in a list can have
            // gaps.
            if (dll.empty())
                continue;
            auto info = std::make_unique<BHOItemInfo>();
            info->id = id;
            info->enabled = item->StateFor(sid);
            info->dllPath = std::move(dll);
            info->clsid = item->GetClsid();
            // The record now belongs to the list; the caller gives it back through FreeItems.
            items->push_back(info.release());
        }
        *list = items.release();
    });
}

void CBHOList::FreeItems(BHOItemList** list)
{
    NoThrow([&] {
        if (!list || !*list)
            return;
        // Each record is deleted before the list that holds it.
        for (BHOItemInfo* info : **list)
            delete info;
        delete *list;
        *list = nullptr;
    });
}

DWORD CBHOList::SetItemState(std::wstring sid, DWORD id, DWORD state)
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        auto found = m_items.find(id);
        // An unknown id fails with 0 and touches nothing.
        if (found == m_items.end())
            return 0;
        return found->second->SetState(sid, state);
    });
}
