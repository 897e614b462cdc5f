// IQuarantineManager.h - the quarantine: Quarantine.db in the engine's data
// folder (APP_PATH_DATA) and the entries it records (IQuarantineEntry.h),
// each with its archive in the folder "Quarantine Archives" beside it.
//
// One object per extension manager, made with the host. The archives'
// password is a setting (QuarantinePassword in QuarantineManager.h); it only
// keeps quarantined programs from being started by accident and protects
// nothing. Every operation takes the quarantine's one lock (shared with the
// entries), so entries may be used from more than one thread.
#pragma once

#include <vector>

#include "ExtUnknown.h"
#include "IQuarantineEntry.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IQuarantineManager : public CExtUnknown {
public:
    // A new entry, already stored (its id set); one reference for the caller.
    virtual IQuarantineEntry* NewEntry() = 0;
    // Inserts (id -1) or updates the entry's row: date and archive path.
    virtual void SaveEntry(IQuarantineEntry* entry) = 0;
    // The entry with its items, or null.
    virtual IQuarantineEntry* LoadEntry(LONG id) = 0;
    // Every entry with its items, in the database's order; back through FreeEntries.
    virtual QuarantineEntryList* LoadAllEntries() = 0;
    virtual void FreeEntries(QuarantineEntryList* list) = 0;
    // Deletes the entry's items (rows and archive), then its row.
    virtual void DeleteEntry(IQuarantineEntry* entry) = 0;
    // LoadEntry, then DeleteEntry; nothing when there is no such entry.
    virtual void DeleteEntryById(LONG id) = 0;
};
