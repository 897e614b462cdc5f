// IBHOList.h - the browser helper objects registered for the web browser
// (HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper
// Objects, in both registry views) and, per user, whether each is switched
// on: a user's "Flags" under Ext\Settings\<class id> in the user's hive.
// Nothing is deleted; switching off writes the user's setting, switching on
// removes it.
//
// One object per extension manager; it enumerates when it is made. No lock:
// callers use it from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

// One object as GetItems hands it out; freed by FreeItems.
struct BHOItemInfo {
    DWORD id = 0;
    DWORD enabled = 0; // for the user asked about; 0 for a user not known
    std::wstring dllPath;
    std::wstring clsid;
};

using BHOItemList = std::vector<BHOItemInfo*>;

class IBHOList : public CExtUnknown {
public:
    // Lists the objects afresh (ids keep counting up). 0, or the error of
    // opening the 64-bit view of the machine's list.
    virtual LONG Refresh() = 0;
    // The objects whose DLL path is not empty, in id order, with the flag of
    // the user with exactly this SID text. Nothing when `list` is null; a null
    // *list when it cannot be made.
    virtual void GetItems(std::wstring sid, BHOItemList** list) = 0;
    virtual void FreeItems(BHOItemList** list) = 0;
    // state 1 on, 0 off, for that user. 0 for an unknown id or SID, a
    // settings key that cannot be opened, a DLL file that is gone (switching
    // off) or a failed write; 1 at once when the state is already so.
    virtual DWORD SetItemState(std::wstring sid, DWORD id, DWORD state) = 0;
};
