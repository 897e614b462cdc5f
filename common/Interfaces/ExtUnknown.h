// ExtUnknown.h - the base of every service object that crosses a library
// boundary: the engine services of the Utility plug-in, the specialists, the
// system-state logger.
//
// Contract (every plug-in and every host keeps it):
//   - A new object has a reference count of 1, owned by whoever created it.
//   - Whoever receives an object (CreateInstance, ISwitchyard::GetInterface,
//     QueryInterface, or any operation that returns one) owns one reference
//     and calls Release once when done. An object that keeps another keeps
//     its own reference.
//   - Release deletes the object when the count reaches 0. Counts are atomic,
//     so references may be taken and dropped on any thread.
//   - QueryInterface: the caller clears *out first. An object answers its own
//     id only: it stores itself in *out and adds a reference. Any other id
//     leaves *out as it was.
//   - No exception leaves any operation: failures are results (null objects,
//     integer codes, booleans).
//   - The plug-in libraries stay mapped until the process ends, so an object
//     released after its extension manager is gone still runs its own code.
//
// The operations keep this order in every library, since hosts and plug-ins
// call each other through the same declarations.
#pragma once

#include "platform/wintypes.h"

class CExtUnknown {
public:
    virtual ~CExtUnknown() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // The object's own interface id; the GUID lives as long as its library.
    virtual const GUID* GetId() = 0;
    virtual void QueryInterface(const GUID& id, CExtUnknown** out) = 0;
};
