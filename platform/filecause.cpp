// filecause.cpp - why a file of the machine could not be opened.
#include "platform/filecause.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/hostfile.h"

namespace platform::hostfile {

namespace {

namespace stdfs = std::filesystem;

// The kernel's limit on the links it follows for one path.
constexpr int kMostLinks = 40;

enum class Chain { Loop, TooLong, Other };

// Follows the links from `file` as the kernel would: a name met twice is a
// loop; more than kMostLinks names without one is a chain too long. Links
// in the folders on the way are not looked at (the kernel's own ELOOP then
// stands as it is).
Chain WalkLinks(const stdfs::path& file)
{
    std::vector<stdfs::path> seen;
    stdfs::path at = file.lexically_normal();
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return Chain::Other;
        if (std::find(seen.begin(), seen.end(), at) != seen.end())
            return Chain::Loop;
        seen.push_back(at);
        stdfs::path next;
        if (!NextLink(at, st.st_size, next))
            return Chain::Other;
        // Normalised only to tell names met before.
        at = next.lexically_normal();
    }
    return Chain::TooLong;
}

std::string SystemWords(int error)
{
    std::string words = error != 0 ? std::strerror(error) : "the system gave no reason";
    if (!words.empty())
        words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

} // namespace

std::string OpenFailureCause(const std::filesystem::path& file, int error)
{
    switch (error) {
    case ELOOP:
        switch (WalkLinks(file)) {
        case Chain::Loop:
            return SystemWords(error) + ": its links lead round in a loop";
        case Chain::TooLong:
            return SystemWords(error) + ": a chain of more than " + std::to_string(kMostLinks) + " links";
        case Chain::Other:
            break;
        }
        break;
    case EACCES:
    case EPERM:
        return "access is denied";
    case EINVAL: {
        // The gate refuses what is no plain file on a stored file system.
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return "it is a folder, not a file";
            if (!S_ISREG(st.st_mode))
                return "it is not a plain file (a FIFO, socket or device)";
            return "it is not a stored file (a file of the kernel's views)";
        }
        break;
    }
    default:
        break;
    }
    return SystemWords(error);
}

} // namespace platform::hostfile
