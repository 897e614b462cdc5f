// HiveReadNotes.h - what the results say about registry files that could
// not be read whole.
#pragma once

#include <string>
#include <vector>

#include "MaintEngine/IMaintEngine.h"

namespace app {

// One remark for each registry file read so far whose lines could not all
// be read: the file and those lines. None when every file read whole.
std::vector<std::wstring> HiveReadNotes();

// One remark for each registry file that could not be read at all, with the
// cause: nothing of it was scanned, which the results say before anything
// else.
std::vector<std::wstring> UnreadHiveNotes();

// What the results say when the scan's registry walks stopped at the depth
// below which none goes at `count` keys, of which `first` are the first few
// (IMaintScanManager::GetWalksStopped): each of those with its depth, then
// how many other keys.
std::wstring StoppedWalksNote(const std::vector<StoppedWalk>& first, unsigned long count);

// Whether every registry file read so far was read whole: a machine whose
// registry could not be read is not called healthy.
bool RegistryReadWhole();

} // namespace app
