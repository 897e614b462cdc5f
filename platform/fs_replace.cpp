// Whole-file replacement through a temporary file and a rename: the one
// writer in hostfile.cpp.
#include "platform/fs.h"
#include "platform/hostfile.h"

namespace platform::fs {

bool ReplaceFileContents(const std::filesystem::path& hostPath, std::string_view bytes,
                         const std::function<void()>& beforeRename)
{
    return hostfile::ReplaceFile(
        hostPath, 0600, [bytes](int fd) { return hostfile::WriteAll(fd, bytes); }, beforeRename);
}

} // namespace platform::fs
