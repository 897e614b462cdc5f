// IStartupList.h - the programs Windows starts at log-on: the Run and RunOnce
// values of the machine (both registry views) and of every user whose hive
// is loaded, and the files of the all-users and the users' Startup folders.
// Items are enabled, disabled and deleted one by one. Disabling loses
// nothing: the value's type and bytes, or the shortcut file itself, go into a
// backup (a key per item below HKLM\Software\Trelmar\Backup in the 64-bit
// view, and the shortcut into the "backup" folder of the engine's data
// folder), and enabling puts them back exactly. Disabled items are listed
// beside the live ones, read from that backup.
//
// One object per extension manager; it enumerates when it is made. No lock:
// callers use it from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

enum StartupItemKind : DWORD {
    RunValue = 0,          // a value of a Run key
    RunOnceValue = 1,      // a value of a RunOnce key
    StartupFolderFile = 2, // a file in a Startup folder
};

// One item as GetItems hands it out; freed by FreeItems.
struct StartupItemInfo {
    DWORD id = 0;
    // The program's file (white space trimmed), or the whole command when no
    // existing file was found in it.
    std::wstring path;
    std::wstring arguments;
    DWORD kind = RunValue;
    DWORD allUsers = 0; // 1 for an item of the whole machine
    DWORD enabled = 0;
};

using StartupItemList = std::vector<StartupItemInfo*>;

class IStartupList : public CExtUnknown {
public:
    // Forgets every item and lists them afresh; ids keep counting up.
    virtual void Refresh() = 0;
    // The items of the machine and of the user with exactly this SID text, in
    // id order, without those whose path is empty. 0 when `list` is null or
    // the list cannot be made; else 1 and *list a new list (maybe empty).
    virtual DWORD GetItems(std::wstring sid, StartupItemList** list) = 0;
    // Frees a list of GetItems and sets *list to null; nothing for null.
    virtual void FreeItems(StartupItemList** list) = 0;
    // Deletes the value, the shortcut or (for a disabled item) the backup.
    // 1 and the item dropped; 0 for an unknown id or a failure.
    virtual DWORD DeleteItem(DWORD id) = 0;
    // state 1 enables, 0 disables. 0 for an unknown id; 1 at once when the
    // item already has that state; else 1 when every step succeeded.
    virtual DWORD SetItemState(DWORD id, DWORD state) = 0;
    // Forgets every item; ids keep counting up.
    virtual void Clear() = 0;
};
