// HiveReadNotes.h - what the results say about registry files that could
// not be read whole.
#pragma once

#include <string>
#include <vector>

namespace app {

// One remark for each registry file read so far that could not be read
// whole: the file, and the lines that could not be read or why the file
// could not be read at all. None when every file read whole.
std::vector<std::wstring> HiveReadNotes();

// Whether every registry file read so far was read whole: a machine whose
// registry could not be read is not called healthy.
bool RegistryReadWhole();

} // namespace app
