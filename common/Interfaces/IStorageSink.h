// IStorageSink.h - named integers shared by everything that talks to one
// extension manager: the engine host's init code ("CorvathInitCode") and the
// count of running jobs that blocks definition updates ("DBUpdateLockCount").
//
// One object per extension manager (the Utility factory keeps it). Names are
// compared exactly, code unit by code unit; values are signed 32-bit. Nothing
// is persisted. Every operation is safe from any thread: a read-modify-write
// happens entirely under the object's lock.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IStorageSink : public CExtUnknown {
public:
    // +1; a new name starts at 1.
    virtual void IncrementValue(const std::wstring& name) = 0;
    // -1 when the name is present (it may go below 0); an absent name stays absent.
    virtual void DecrementValue(const std::wstring& name) = 0;
    // Creates or replaces.
    virtual void SetValue(const std::wstring& name, LONG value) = 0;
    // Writes the value to *value when the name is present; otherwise leaves
    // *value as the caller preset it.
    virtual void GetValue(const std::wstring& name, LONG* value) = 0;
};
