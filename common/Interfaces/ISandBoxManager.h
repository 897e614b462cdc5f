// ISandBoxManager.h - the hand-over to the outside sandbox helper library
// "Velmoth.dll", run at most once per object before a deletion at restart
// is scheduled or start-up entries are reverted.
//
// The library is not part of this program. It is bound by name from the
// program folder only (platform::lib::LoadLibrary), used in place and never
// copied; when it is absent, or lacks its "SandBox" export, the hand-over
// reports "not available" on the debug output and leaves nothing behind.
// One object per extension manager.
#pragma once

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class ISandBoxManager : public CExtUnknown {
public:
    // 1 for the first call on this object (whatever the hand-over did), 0
    // for every later one, which does nothing.
    virtual LONG Prepare() = 0;
};
