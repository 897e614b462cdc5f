// recyclebin.h - what the recycle bin holds and emptying it: the
// freedesktop Trash that Wine's shell uses for it (TrashFolder of
// shellfileop.h), with a files/ folder holding the deleted items and an
// info/ folder holding one "<name>.trashinfo" per item.
//
// An item is one entry of files/ (a file, a folder with all it holds, or a
// link, which counts as itself and is never followed). Sizes are the bytes of
// the regular files inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace platform::shell {

struct RecycleBinItem {
    std::string name;         // the entry's name in files/
    std::uint64_t bytes = 0;  // regular-file bytes below it
    std::uint64_t device = 0; // identity of the entry itself
    std::uint64_t inode = 0;
};

// The items in the bin now, in name order. Empty when there is no bin.
std::vector<RecycleBinItem> RecycleBinItems();

// SHQueryRecycleBinW for every drive (root null or empty): the number of items
// and their total size. S_OK, also for a missing or empty bin.
HRESULT SHQueryRecycleBin(const wchar_t* rootPath, ULONGLONG* size, ULONGLONG* items);

// Removes the given items (and their .trashinfo files), each only when the
// entry of that name is still the same one (device and inode): an item put in
// the bin later under a reused name stays. S_OK when every item still there
// was removed, else the HRESULT of the last failure.
HRESULT RemoveRecycleBinItems(const std::vector<RecycleBinItem>& items);

} // namespace platform::shell
