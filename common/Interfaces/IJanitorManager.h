// IJanitorManager.h - makes janitors (IJanitor.h), one per clean job. A new
// manager for every request, made with the host; it holds the quarantine
// service for the janitors it makes.
#pragma once

#include "ExtUnknown.h"
#include "IJanitor.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IJanitorManager : public CExtUnknown {
public:
    // A new janitor with its own quarantine entry (stored at once, its
    // archive name chosen); one reference for the caller. Null when the
    // janitor cannot be made.
    virtual IJanitor* CreateJanitor() = 0;
};
