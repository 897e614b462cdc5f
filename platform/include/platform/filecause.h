// filecause.h - why a file of the machine could not be opened, in words the
// user can act on.
#pragma once

#include <filesystem>
#include <string>

namespace platform::hostfile {

// The cause of a failed open of `file`, given the errno it met: a chain of
// symbolic links that leads round in a loop is told apart from one longer
// than the system follows (40 links), a refused open from something other
// than a plain file standing there; other errors in the system's words.
// Lower case, no full stop, ready to follow "could not be read (".
std::string OpenFailureCause(const std::filesystem::path& file, int error);

} // namespace platform::hostfile
