// IQuarantineData.h - one recorded change of a quarantine entry (an archived
// file's content, a renamed file, a hosts-file line, a registry key, a
// registry value), able to put the machine back as it was.
//
// An entity: AddRef and Release first, the implementing class's deleting
// destructor after the operations. Items live in their entry's list; each
// has its row in Quarantine.db from the moment it is made.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// GetItemType: the registry kinds answer their action type.
enum : LONG {
    QUARANTINE_REGVALUE_REPLACED = 1,
    QUARANTINE_REGVALUE_CREATED = 2,
    QUARANTINE_REGVALUE_DELETED = 3,
    QUARANTINE_REGKEY_CREATED = 4,
    QUARANTINE_REGKEY_DELETED = 5,
    // The value was not there when its data was replaced: a restore takes
    // it away again.
    QUARANTINE_REGVALUE_ABSENT = 6,
    QUARANTINE_HOSTS_LINE = 7,
    QUARANTINE_ARCHIVED_FILE = 8,
    QUARANTINE_RENAMED_FILE = 9,
};

// GetCategory.
enum : LONG {
    QUARANTINE_CATEGORY_FILE = 0,
    QUARANTINE_CATEGORY_REGISTRY = 1,
    QUARANTINE_CATEGORY_HOSTS = 2,
};

class IQuarantineData {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Puts the recorded state back; on success the item deletes its row (and
    // leaves its entry; the entry's last item takes the entry along). The
    // renamed-file kind answers the rename's code, 0 when put back; every
    // other kind answers non-zero when put back and 0 when not. A restore
    // writes only to absolute local paths, never through a link, and reads
    // file contents only from archives in the "Quarantine Archives" folder.
    virtual LONG Restore() = 0;
    // Deletes the item's row and takes the item off its entry.
    virtual void DeleteRow() = 0;
    virtual LONG GetCategory() = 0;
    virtual LONG GetItemType() = 0;
    // Archived file: its full path; renamed file: its old path; hosts line:
    // the line; registry key or value: its display path.
    virtual std::wstring GetDisplayText() = 0;

protected:
    ~IQuarantineData() = default;
};

using QuarantineItemList = std::vector<IQuarantineData*>;
