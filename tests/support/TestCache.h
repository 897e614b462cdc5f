// TestCache.h - folders that are costly to make and the same for every test
// program of a build tree (a prefix booted by Wine, a sample machine), made
// once per build tree into its test-cache folder and copied by each test.
// ctest runs every case in a process of its own, so a fixture made once per
// process is still made once per case; this one is made once per run. The
// first process to ask makes the folder under a lock while the others wait
// for it, so parallel test programs do not all boot Wine at once, and a
// folder is put in place only whole (a process that dies while making it
// leaves nothing behind that a later one would use).
//
// Header-only; include it as "tests/support/TestCache.h".
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace testsupport {

// build/test-cache beside the build's artifacts; a folder of the user's in
// the temporary folder for a program built without them.
inline std::filesystem::path TestCacheRoot()
{
#ifdef TAVLO_ARTIFACTS_DIR
    return std::filesystem::path(TAVLO_ARTIFACTS_DIR).parent_path() / "test-cache";
#else
    return std::filesystem::temp_directory_path() / ("tavlo-test-cache-" + std::to_string(::getuid()));
#endif
}

// A short name that changes with `text` (FNV-1a, in hex), for a cache folder
// that must be made again when what made it changes.
inline std::string CacheKey(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Where `make` works on the cache folder `name` before it is put in place;
// what it made may name this path (a link to a home folder inside it, say).
inline std::filesystem::path CacheWorkFolder(const std::string& name)
{
    return TestCacheRoot() / (name + ".making");
}

// The cache folder `name`, made by `make` (given an empty folder to fill)
// when it is not there yet. Empty when `make` failed: nothing is kept then,
// and the next caller tries again.
inline std::filesystem::path CachedFolder(const std::string& name,
                                          const std::function<bool(const std::filesystem::path&)>& make)
{
    namespace fs = std::filesystem;
    const fs::path root = TestCacheRoot();
    const fs::path done = root / name;
    std::error_code ec;
    fs::create_directories(root, ec);
    // Close-on-exec: a Wine server started while making must not inherit
    // the lock and hold it past this process.
    const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return {};
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!fs::exists(done / ".complete", ec)) {
        const fs::path work = CacheWorkFolder(name);
        fs::remove_all(done, ec);
        fs::remove_all(work, ec);
        fs::create_directories(work, ec);
        if (make(work)) {
            std::FILE* mark = std::fopen((work / ".complete").c_str(), "w");
            if (mark != nullptr)
                std::fclose(mark);
            fs::rename(work, done, ec);
        }
        fs::remove_all(work, ec);
    }
    const bool ready = fs::exists(done / ".complete", ec);
    ::close(lock); // releases the lock
    return ready ? done : fs::path();
}

// Points every link under `tree` whose target is `from` or lies below it at
// the same place under `to` (a copied prefix's profile folders, which Wine
// links to the home folder of whoever booted it).
inline void RepointLinks(const std::filesystem::path& tree, const std::filesystem::path& from,
                         const std::filesystem::path& to)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string prefix = from.string();
    for (auto it = fs::recursive_directory_iterator(tree, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const std::string target = fs::read_symlink(it->path(), ec).string();
        if (ec || target.compare(0, prefix.size(), prefix) != 0 ||
            (target.size() > prefix.size() && target[prefix.size()] != '/'))
            continue;
        const std::string rest = target.substr(prefix.size());
        fs::remove(it->path(), ec);
        fs::create_symlink(rest.empty() ? to : fs::path(to.string() + rest), it->path(), ec);
    }
}

} // namespace testsupport
