// QuarantineArchive.h - the zip file of one quarantine entry: items named by
// the decimal row ids of their file rows, each encrypted with the quarantine
// password (traditional PKWARE encryption, which Info-ZIP's `unzip -P`
// reads), each keeping the file's DOS attributes and its times (the NTFS
// time field), so a restore gives the file back as it was.
//
// Every Add writes the archive to disk before it returns (libzip writes a
// temporary file beside the archive and renames it over), so a caller may
// delete the original as soon as an Add succeeded. The archive file itself
// is created exclusively by Create: an existing file is never taken over.
// Paths are Windows paths of the machine prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

// The content and metadata of one archived file.
struct QuarantineArchiveItem {
    std::vector<std::uint8_t> data;
    DWORD attributes = 0; // read-only, hidden, system, archive
    FILETIME lastWrite{};
    FILETIME lastAccess{};
    FILETIME creation{};
    bool hasTimes = false;
};

namespace quarantine_archive {

// Creates an empty archive file at the path, exclusively. False with the
// Win32 code in *error (ERROR_FILE_EXISTS when something is there already).
bool Create(const std::wstring& path, DWORD* error);

// Adds (or replaces) the item `name` and writes the archive. False with a
// Win32 code in *error; the archive on disk is then unchanged.
bool Add(const std::wstring& path, const std::wstring& name, const QuarantineArchiveItem& item,
         const std::string& password, DWORD* error);

// Puts the archive and its name in the folder on disk (fsync of both): what
// it holds outlasts a crash before the original is deleted.
bool Sync(const std::wstring& path, DWORD* error);

// The names of the items, in archive order; false when the file is no
// readable archive.
bool List(const std::wstring& path, std::vector<std::wstring>& names);

// Reads the item `name` (content checked against its CRC). False with a
// Win32 code: ERROR_FILE_NOT_FOUND (no such item), ERROR_INVALID_PASSWORD
// (1216, a wrong password), ERROR_FILE_CORRUPT (damaged archive or data).
bool Extract(const std::wstring& path, const std::wstring& name, const std::string& password,
             QuarantineArchiveItem& item, DWORD* error);

inline constexpr DWORD ERROR_INVALID_PASSWORD = 1216;

} // namespace quarantine_archive
