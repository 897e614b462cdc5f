// BHOList.h - CBHOList, the browser helper objects and their per-user
// switches (IBHOList.h has the contract), with CBHOItem, one object.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExtUnknownImpl.h"
#include "IBHOList.h"
#include "StartupList.h"

class CBHOItem {
public:
    // `view`: KEY_WOW64_32KEY or KEY_WOW64_64KEY, the view the object was
    // registered in (0 on a 32-bit system); its class is read in the same one.
    CBHOItem(std::wstring clsid, REGSAM view, const UserProfileList& profiles);
    virtual ~CBHOItem() = default;

    // InProcServer32's default value, environment-expanded; empty when it
    // cannot be read.
    virtual std::wstring GetDllPath();
    virtual std::wstring GetClsid();
    virtual DWORD SetState(const std::wstring& sid, DWORD state);

    // 1 on, 0 off for that user; 0 for a user not known.
    DWORD StateFor(const std::wstring& sid) const;

private:
    std::wstring m_clsid;
    REGSAM m_view;
    std::map<std::wstring, DWORD> m_userStates;
};

class CBHOList : public CExtUnknownImpl<IBHOList, IID_IBHOList> {
public:
    explicit CBHOList(ISwitchyard* host = nullptr);

    LONG Refresh() override;
    void GetItems(std::wstring sid, BHOItemList** list) override;
    void FreeItems(BHOItemList** list) override;
    DWORD SetItemState(std::wstring sid, DWORD id, DWORD state) override;

private:
    ~CBHOList() override = default;

    LONG AddObjects(REGSAM view);

    DWORD m_nextId = 0;
    std::map<DWORD, std::unique_ptr<CBHOItem>> m_items;
    UserProfileList m_profiles;
};
