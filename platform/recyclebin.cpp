// recyclebin.cpp - the freedesktop Trash as the machine's recycle bin.
#include "platform/recyclebin.h"
#include "platform/shellfileop.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace platform::shell {

namespace stdfs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link is described as itself and never as its target; false when the
// call fails for any reason.
bool LinkStat(const stdfs::path& path, struct stat& st)
{
    return ::lstat(path.c_str(), &st) == 0;
}

// Regular-file bytes below an entry; links are counted as nothing and never
// followed.
std::uint64_t EntryBytes(const stdfs::path& entry, const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return std::uint64_t(st.st_size);
    // Links, devices, sockets and pipes add no bytes; only a directory is walked.
    if (!S_ISDIR(st.st_mode))
        return 0;
    std::uint64_t total = 0;
    std::error_code ec;
    // With directory_options::none, links to directories are not entered; an error stops the walk
    // and keeps the total counted so far.
    for (auto it = stdfs::recursive_directory_iterator(entry, stdfs::directory_options::none, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat inner {};
        if (LinkStat(it->path(), inner) && S_ISREG(inner.st_mode))
            total += std::uint64_t(inner.st_size);
    }
    return total;
}

} // namespace

std::vector<RecycleBinItem> RecycleBinItems()
{
    std::vector<RecycleBinItem> items;
    const stdfs::path files = stdfs::path(TrashFolder()) / "files";
    struct stat st {};
    // An absent files/ folder, or one that is a link, gives an empty list.
    if (!LinkStat(files, st) || !S_ISDIR(st.st_mode))
        return items;
    std::error_code ec;
    for (auto it = stdfs::directory_iterator(files, ec); !ec && it != stdfs::directory_iterator();
         it.increment(ec)) {
        struct stat entry {};
        // An entry that vanished between listing and lstat is skipped.
        if (!LinkStat(it->path(), entry))
            continue;
        RecycleBinItem item;
        item.name = it->path().filename().string();
        item.bytes = EntryBytes(it->path(), entry);
        // Device and inode let RemoveRecycleBinItems tell whether a name still refers to this same
        // entry.
        item.device = std::uint64_t(entry.st_dev);
        item.inode = std::uint64_t(entry.st_ino);
        items.push_back(std::move(item));
    }
    // Byte-wise name order, so repeated calls list the bin the same way.
    std::sort(items.begin(), items.end(),
              [](const RecycleBinItem& a, const RecycleBinItem& b) { return a.name < b.name; });
    return items;
}

HRESULT SHQueryRecycleBin(const wchar_t* rootPath, ULONGLONG* size, ULONGLONG* items)
{
    (void)rootPath; // one bin serves every drive
    if (size == nullptr || items == nullptr)
        return E_INVALIDARG;
    *size = 0;
    *items = 0;
    // The bin is walked afresh on every call; for example, two entries of 10 and 5 bytes give a
    // size of 15 and a count of 2.
    for (const RecycleBinItem& item : RecycleBinItems()) {
        *size += item.bytes;
        ++*items;
    }
    return S_OK;
}

HRESULT RemoveRecycleBinItems(const std::vector<RecycleBinItem>& items)
{
    const stdfs::path bin = stdfs::path(TrashFolder());
    HRESULT result = S_OK;
    for (const RecycleBinItem& item : items) {
        // A name is one entry of files/, never a path leading elsewhere.
        if (item.name.empty() || item.name == "." || item.name == ".." ||
            item.name.find('/') != std::string::npos)
            continue;
        const stdfs::path entry = bin / "files" / item.name;
        struct stat st {};
        if (!LinkStat(entry, st))
            continue;
        // An entry replaced since it was listed is left in place.
        if (std::uint64_t(st.st_dev) != item.device || std::uint64_t(st.st_ino) != item.inode)
            continue;
        std::error_code ec;
        stdfs::remove_all(entry, ec); // removes links themselves, never their targets
        if (ec) {
            // A failed removal sets the result but does not stop the remaining items.
            result = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
            continue;
        }
        // The .trashinfo removal's error is not checked.
        stdfs::remove(bin / "info" / (item.name + ".trashinfo"), ec);
    }
    return result;
}

} // namespace platform::shell
