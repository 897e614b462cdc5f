// process_private.h - what the process module knows of the host's Wine
// installation, shared by its sources.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

namespace platform::process::detail {

// The folders Wine's programs are installed in: the usual system places and
// where the ones on PATH really live. Wine's loader and server count as such
// only there, and only as the system's own files (owned by root, writable by
// nobody else); a program that merely has their name is an ordinary host
// program.
struct WineFolders {
    std::mutex lock;
    std::set<std::filesystem::path> system;
};

WineFolders& KnownWineFolders();

} // namespace platform::process::detail
