// volume_private.h - the hooks through which the files module hands calls on
// NTFS drives and raw volume handles to the volume module.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_private.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/volume.h"

namespace platform::volume {

// FSCTL_GET_RETRIEVAL_POINTERS over a stream (null: none).
BOOL RetrievalPointers(const ntfs::Attribute* stream, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned);

namespace detail {

// A handle on an NTFS drive: the raw volume, or a file or folder with the
// stream it reads.
struct VolumeHandle : fs::detail::HandleObject {
    std::shared_ptr<ntfs::Volume> volume;
    wchar_t letter = 0;
    bool raw = false;
    // The raw handle's exclusive writer, opened by its first move.
    std::shared_ptr<ntfs::VolumeWriter> writer;
    bool directory = false;
    ntfs::File file;
    bool hasStream = false;
    ntfs::Attribute stream; // what ReadFile reads and the retrieval pointers map
    bool readable = false;  // false for a folder opened as a folder
    std::uint64_t position = 0;
};

// Runs `fn` on the volume handle under the handle table's lock;
// ERROR_INVALID_HANDLE for anything else.
template <typename Fn> BOOL WithVolumeHandle(HANDLE h, Fn fn)
{
    std::lock_guard lock(fs::detail::HandleMutex());
    auto* v = fs::detail::LookupHandle<VolumeHandle>(h);
    if (!v) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return fn(*v);
}

// The dosdevices entry ("x::") of a drive letter, on the host.
std::string DriveDevicePath(wchar_t letter);

// CreateFile for "\\.\X:" and for paths on an NTFS drive. `handled` is false
// (and nothing happens) for any other path.
HANDLE CreateFile(std::wstring_view path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flags, bool& handled);

// True for a handle made by CreateFile above; the calls below serve it.
bool IsVolumeHandle(HANDLE handle);
BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
BOOL SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE handle, std::int64_t* size);
BOOL CloseHandle(HANDLE handle);

// The attributes of a path on an NTFS drive (false with last error).
bool StatPath(const fs::detail::WinPath& path, fs::detail::EntryInfo& info);
// The names of a folder on an NTFS drive, the volume's own files left out,
// each file once (its Win32 or POSIX name before a DOS one). `self` and
// `parent` get the folder's and its parent's attributes for "." and "..".
bool ListFolder(const fs::detail::WinPath& folder,
                std::vector<std::pair<std::wstring, fs::detail::EntryInfo>>& out, fs::detail::EntryInfo& self,
                fs::detail::EntryInfo& parent);

} // namespace detail
} // namespace platform::volume
