// archive.h - unpacking of zip, 7z and cabinet archives through the 7-Zip
// format library of the system (7z.so, loaded with dlopen; its few
// interfaces are declared by us and its layout is checked when it is
// loaded), and of RAR archives (4 and 5, also behind a self-extracting
// program) through libarchive where the format library cannot decode them.
//
// Extraction never leaves its target folder: every entry name is checked
// before anything is written, and an archive that holds an absolute, drive
// or UNC name, a ".." part, a ':' (a drive or a stream name) or a link is
// refused whole. Files are created exclusively and never through a link;
// sizes beyond the free space of the target's volume are refused first, and
// no entry may write more than the archive announced for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform::archive {

enum class Result {
    Ok,
    Cancelled,    // the cancel flag stopped it
    NoLibrary,    // 7z.so is missing or its layout is not the one we know
    NotAnArchive, // no format we unpack (or the library cannot open it)
    UnsafeEntry,  // a name or link that would leave the folder
    NoSpace,      // the entries need more than the free space
    WriteFailed,  // the target folder or a file could not be made
    DataError,    // damaged data, an unsupported method, a password
};

struct Options {
    const std::atomic<bool>* cancel = nullptr;
    // The space available on the target's volume; empty: the file system's
    // answer.
    std::function<bool(const std::filesystem::path&, std::uint64_t&)> freeSpace;
};

struct Report {
    Result result = Result::DataError;
    std::string error;     // readable, for logs
    std::size_t files = 0; // files written
};

// Unpacks every entry of `archivePath` into `target`, which must not exist
// yet (it is made here). On any failure the target folder is removed again.
Report ExtractAll(const std::filesystem::path& archivePath, const std::filesystem::path& target,
                  const Options& options = {});

// The folder-relative path of an entry name ("a/b\\c.txt" -> a/b/c.txt);
// false for a name that is empty, absolute, drive-qualified, UNC, holds a
// ':' or a ".." part.
bool SafeEntryPath(std::wstring_view name, std::filesystem::path& relative);

// Where the format library is looked for: /usr/lib/p7zip/7z.so.
std::string LibraryPath();

const char* ResultName(Result result);

} // namespace platform::archive
