// SmallDisk.h - a folder of the test put on a tmpfs of its own (its files
// copied in), which the test can shrink to what its files take and a little
// more, so that a write of the program meets a full disk where the test
// chooses. Mounting needs root: Why() says why not otherwise, and the test
// skips. Unmounted again when it goes, and the folder is as it was before.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include "tests/support/TestDeadline.h"
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace e2e {

class SmallDisk {
public:
    // `size` as tmpfs takes it ("8m").
    SmallDisk(const std::filesystem::path& folder, const std::string& size)
        : folder_(folder), aside_(folder.string() + ".aside")
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(folder);
        fs::rename(folder, aside_, ec);
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            why_ = "a tmpfs cannot be mounted on " + folder.string() + " (" + std::strerror(errno) + ")";
            PutBack();
            return;
        }
        mounted_ = true;
        // Links as links: a prefix's drive links lead out of it.
        fs::copy(aside_, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    ~SmallDisk()
    {
        if (!mounted_)
            return;
        ::umount2(folder_.c_str(), MNT_DETACH);
        PutBack();
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Empty when mounted, else why not.
    const std::string& Why() const { return why_; }
    // Leaves room for `spare` bytes more than the files take now.
    bool LeaveRoom(std::uint64_t spare)
    {
        struct statvfs now {};
        if (::statvfs(folder_.c_str(), &now) != 0)
            return false;
        const std::uint64_t used = std::uint64_t(now.f_blocks - now.f_bfree) * now.f_frsize;
        const std::string options = "size=" + std::to_string((used + spare) / 1024) + "k";
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

private:
    // The folder as it was before the disk.
    void PutBack()
    {
        std::error_code ec;
        std::filesystem::remove(folder_, ec);
        std::filesystem::rename(aside_, folder_, ec);
    }

    std::filesystem::path folder_;
    std::filesystem::path aside_;
    bool mounted_ = false;
    std::string why_;
};

// Waits (as long as the test may) until the file exists: the mark a
// scripted program leaves where the test is to fill its disk.
inline bool WaitForFile(const std::filesystem::path& file)
{
    return testsupport::WaitUntil([&] { return std::filesystem::exists(file); },
                                  std::chrono::milliseconds(20));
}

} // namespace e2e
