// volume_files.cpp - files, folders and the raw volume of NTFS drives, as
// the files module's calls hand them over.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/text.h"
#include "platform/volume_private.h"

namespace platform::volume::detail {

namespace {

using fs::detail::EntryInfo;
using fs::detail::WinPath;

// The HANDLE-returning counterpart of Fail: it sets the last error and returns
// INVALID_HANDLE_VALUE.
HANDLE FailHandle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Sets the last error and returns FALSE.
BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Access bits that would change the volume.
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | 0x2 /*FILE_WRITE_DATA*/ |
                               0x4 /*FILE_APPEND_DATA*/ | 0x10 /*FILE_WRITE_EA*/ |
                               0x100 /*FILE_WRITE_ATTRIBUTES*/ | 0x10000 /*DELETE*/;

// "\\.\X:" (the raw volume): the letter, else 0.
wchar_t RawVolumeLetter(std::wstring_view path)
{
    // Exactly six characters of the form "\\.\X:": "\\.\c:" gives 'C', while "\\.\c:\" is seven
    // characters long and gives 0.
    if (path.size() != 6 || path.substr(0, 4) != L"\\\\.\\" || path[5] != L':')
        return 0;
    const wchar_t c = text::ToUpperChar(path[4]);
    return c >= L'A' && c <= L'Z' ? c : 0;
}

// Unknown means a colon suffix was present but is not one of the three recognised forms, for
// example a named stream such as "file:alt".
enum class StreamKind { Default, Data, IndexAllocation, AttributeList, Unknown };

// Splits a stream suffix ("name::$DATA", "name:$I30:$INDEX_ALLOCATION",
// "name::$ATTRIBUTE_LIST") off the last component.
StreamKind SplitStream(std::wstring_view path, std::wstring_view& plain)
{
    plain = path;
    const std::size_t sep = path.find_last_of(L"\\/");
    // Without any separator, the search skips the first two characters, so the drive's own colon
    // in "C:name::$DATA" is not taken for a stream suffix.
    const std::size_t from = sep == std::wstring_view::npos ? 2 : sep + 1;
    const std::size_t colon = path.find(L':', from);
    if (colon == std::wstring_view::npos || from > path.size())
        return StreamKind::Default;
    plain = path.substr(0, colon);
    // The suffix keeps its leading colon and is compared without regard to case, so "::$data"
    // counts as Data.
    const std::wstring_view suffix = path.substr(colon);
    if (text::EqualsNoCase(suffix, L"::$DATA"))
        return StreamKind::Data;
    if (text::EqualsNoCase(suffix, L":$I30:$INDEX_ALLOCATION"))
        return StreamKind::IndexAllocation;
    if (text::EqualsNoCase(suffix, L"::$ATTRIBUTE_LIST"))
        return StreamKind::AttributeList;
    return StreamKind::Unknown;
}

// Reads $STANDARD_INFORMATION: creation time at 0, modification time at 0x08, access time at 0x18,
// and file attributes at 0x20, kept to their low 16 bits. The value needs at least 0x24 bytes, or
// the times and attributes are left as EntryInfo's defaults.
EntryInfo InfoOf(const ntfs::File& f)
{
    EntryInfo info;
    if (const ntfs::Attribute* si = f.Find(ntfs::kAttrStandardInformation); si && si->value.size() >= 0x24) {
        const std::uint8_t* v = si->value.data();
        info.creation = U64ToFileTime(ntfs::Le64(v));
        info.write = U64ToFileTime(ntfs::Le64(v + 0x08));
        info.access = U64ToFileTime(ntfs::Le64(v + 0x18));
        info.attributes = ntfs::Le32(v + 0x20) & 0xFFFF;
    }
    // A folder gets the directory bit and no size. A file gets the size of its unnamed $DATA
    // stream, and FILE_ATTRIBUTE_NORMAL when no other attribute bit is set.
    if (f.directory) {
        info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        if (const ntfs::Attribute* data = f.Find(ntfs::kAttrData))
            info.size = data->dataSize;
        if (info.attributes == 0)
            info.attributes = FILE_ATTRIBUTE_NORMAL;
    }
    return info;
}

// Walks the components from the root folder. Missing last component:
// ERROR_FILE_NOT_FOUND; anything above it: ERROR_PATH_NOT_FOUND. The volume's
// own files are not reachable by name. A folder met a second time on the way
// is a loop in a damaged volume (a folder has no second name): its folders
// would nest without end, so the path is refused with ERROR_FILE_CORRUPT.
bool Walk(ntfs::Volume& v, const std::vector<std::wstring>& parts, ntfs::File& out, ntfs::File* parent,
          DWORD& error)
{
    ntfs::File current;
    if (!v.LoadFile(ntfs::kRootRecord, current, error))
        return false;
    // Starts as the root, so an empty path yields the root as its own parent.
    ntfs::File above = current;
    // Record numbers of the folders passed so far; the root itself is not added.
    std::set<std::uint64_t> folders;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        ntfs::DirEntry entry;
        ntfs::File next;
        const std::u16string name = text::ToUtf16(parts[i]);
        // An entry counts as found only if the current record is a folder, the name is in it, the
        // record is not a metafile below kFirstUserRecord, and it loads. Its sequence must also
        // match the entry's, unless the entry's sequence is 0.
        const bool found =
            current.directory && v.FindInFolder(current, name, entry, error) &&
            ntfs::RefRecord(entry.ref) >= ntfs::kFirstUserRecord &&
            v.LoadFile(ntfs::RefRecord(entry.ref), next, error) &&
            (ntfs::RefSequence(entry.ref) == 0 || ntfs::RefSequence(entry.ref) == next.sequence);
        if (!found) {
            // For "a\b", a missing "a" or a file named "a" gives ERROR_PATH_NOT_FOUND, while a
            // missing "b" inside folder "a" gives ERROR_FILE_NOT_FOUND.
            error = last && current.directory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return false;
        }
        if (next.directory && !folders.insert(next.number).second) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        // After the loop, `above` is the folder holding the last component.
        above = std::move(current);
        current = std::move(next);
    }
    out = std::move(current);
    if (parent)
        *parent = std::move(above);
    return true;
}

// Null when the drive is not an NTFS image; the reason is dropped.
std::shared_ptr<ntfs::Volume> VolumeFor(const WinPath& path)
{
    DWORD error = 0;
    return NtfsVolume(path.drive, error);
}

} // namespace

// `handled` stays false when the path is not on an NTFS drive, or fails to parse, so the caller
// can take the path elsewhere. Once it is true, the outcome is this module's. The share-mode
// argument is ignored.
HANDLE CreateFile(std::wstring_view path, DWORD desiredAccess, DWORD, DWORD creationDisposition, DWORD flags,
                  bool& handled)
{
    handled = false;
    DWORD error = 0;
    if (const wchar_t letter = RawVolumeLetter(path)) {
        auto volume = NtfsVolume(letter, error);
        // Returns without setting a last error of its own, with `handled` still false.
        if (!volume)
            return INVALID_HANDLE_VALUE;
        handled = true;
        // The raw volume can only be opened as it is, and only for reading.
        if (creationDisposition != OPEN_EXISTING)
            return FailHandle(ERROR_INVALID_PARAMETER);
        if (desiredAccess & kWriteAccess)
            return FailHandle(ERROR_WRITE_PROTECT);
        auto h = std::make_unique<VolumeHandle>();
        h->volume = std::move(volume);
        h->letter = letter;
        h->raw = true;
        h->readable = true;
        SetLastError(ERROR_SUCCESS);
        return fs::detail::RegisterHandle(std::move(h));
    }
    std::wstring_view plain;
    // The stream suffix is split off before parsing, so the parser sees a plain path.
    const StreamKind kind = SplitStream(path, plain);
    WinPath parsed;
    if (!fs::detail::ParseWindowsPath(plain, parsed))
        return INVALID_HANDLE_VALUE;
    auto volume = VolumeFor(parsed);
    if (!volume)
        return INVALID_HANDLE_VALUE;
    handled = true;
    // Only after the drive is known to be NTFS is an unknown suffix reported, as a missing file.
    if (kind == StreamKind::Unknown)
        return FailHandle(ERROR_FILE_NOT_FOUND);
    ntfs::File file;
    const bool exists = Walk(*volume, parsed.parts, file, nullptr, error);
    // Only a missing last component goes on, so the disposition can decide the error; every other
    // walk failure is returned as is.
    if (!exists && error != ERROR_FILE_NOT_FOUND)
        return FailHandle(error);
    // Accepts the five Win32 dispositions, CREATE_NEW (1) through TRUNCATE_EXISTING (5).
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    // For a missing file, opening or truncating reports it as not found, and any request to create
    // reports write protection, since nothing can be made here.
    if (!exists)
        return FailHandle(creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING
                              ? ERROR_FILE_NOT_FOUND
                              : ERROR_WRITE_PROTECT);
    if (creationDisposition == CREATE_NEW)
        return FailHandle(ERROR_FILE_EXISTS);
    // For an existing file, CREATE_ALWAYS and TRUNCATE_EXISTING would rewrite it, so they are
    // refused.
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)
        return FailHandle(ERROR_WRITE_PROTECT);
    if (desiredAccess & kWriteAccess)
        return FailHandle(ERROR_WRITE_PROTECT);

    auto h = std::make_unique<VolumeHandle>();
    h->letter = text::ToUpperChar(parsed.drive);
    h->directory = file.directory;
    const ntfs::Attribute* stream = nullptr;
    switch (kind) {
    case StreamKind::Default:
        // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS. It carries its $I30 index
        // allocation, if it has one, for retrieval pointers, but it is not readable through
        // ReadFile.
        if (file.directory) {
            if (!(flags & FILE_FLAG_BACKUP_SEMANTICS))
                return FailHandle(ERROR_ACCESS_DENIED);
            stream = file.Find(ntfs::kAttrIndexAllocation, u"$I30");
        } else {
            stream = file.Find(ntfs::kAttrData);
            h->readable = true;
        }
        break;
    case StreamKind::Data:
        if (file.directory)
            return FailHandle(ERROR_FILE_NOT_FOUND);
        stream = file.Find(ntfs::kAttrData);
        h->readable = true;
        break;
    case StreamKind::IndexAllocation:
        if (!file.directory)
            return FailHandle(ERROR_FILE_NOT_FOUND);
        stream = file.Find(ntfs::kAttrIndexAllocation, u"$I30");
        h->readable = true;
        break;
    case StreamKind::AttributeList:
        stream = file.Find(ntfs::kAttrAttributeList);
        // An attribute list must exist to be opened. For the other kinds a missing stream just
        // leaves hasStream false, as with a small folder that has no index allocation.
        if (!stream)
            return FailHandle(ERROR_FILE_NOT_FOUND);
        h->readable = true;
        break;
    case StreamKind::Unknown:
        break;
    }
    // The stream is copied by value before `file` is moved into the handle, because the pointer
    // points into `file`.
    if (stream) {
        h->hasStream = true;
        h->stream = *stream;
    }
    h->file = std::move(file);
    h->volume = std::move(volume);
    // As with Win32, OPEN_ALWAYS on an existing file succeeds with ERROR_ALREADY_EXISTS.
    SetLastError(creationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return fs::detail::RegisterHandle(std::move(h));
}

// True only for handles this module registered.
bool IsVolumeHandle(HANDLE handle)
{
    std::lock_guard lock(fs::detail::HandleMutex());
    return fs::detail::LookupHandle<VolumeHandle>(handle) != nullptr;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    // The raw volume is read outside the handle table's lock: the volume is
    // shared and only read, and a table read on several threads at once,
    // each through a handle of its own, would otherwise read one at a time.
    std::shared_ptr<ntfs::Volume> raw;
    std::uint64_t position = 0;
    // The first phase checks the handle under WithVolumeHandle. Stream reads finish entirely
    // inside it. A raw read only records the volume and position here and does the device read
    // after the lambda returns.
    const BOOL checked = WithVolumeHandle(handle, [&](VolumeHandle& h) -> BOOL {
        if (!h.readable)
            return Fail(ERROR_ACCESS_DENIED);
        // A null buffer is allowed only for a zero-byte read.
        if (!buffer && bytesToRead)
            return Fail(ERROR_NOACCESS);
        std::size_t done = 0;
        DWORD error = 0;
        if (h.raw) {
            // A volume is read in whole sectors, as a disk is.
            const std::uint32_t sector = h.volume->Boot().bytesPerSector;
            // With 512-byte sectors, position 1024 and a read of 4096 bytes pass, while position
            // 100 fails.
            if (h.position % sector != 0 || bytesToRead % sector != 0)
                return Fail(ERROR_INVALID_PARAMETER);
            raw = h.volume;
            position = h.position;
            return TRUE;
        }
        if (!h.hasStream) {
            return TRUE; // a file without data reads as empty
        }
        // The stream read advances the handle's position by the bytes actually read.
        if (!h.volume->ReadStream(h.stream, h.position, buffer, bytesToRead, done, error))
            return Fail(error);
        h.position += done;
        if (bytesRead)
            *bytesRead = DWORD(done);
        return TRUE;
    });
    // A null `raw` means the lambda either failed or finished a stream read, so its result stands.
    if (!checked || !raw)
        return checked;
    std::size_t done = 0;
    DWORD error = 0;
    // Reaching the device's end is not an error: the bytes read up to it are returned with TRUE.
    if (!raw->Dev().ReadAt(position, buffer, bytesToRead, done, error) && error != ERROR_HANDLE_EOF)
        return Fail(error);
    {
        // Unless the handle was closed meanwhile.
        std::lock_guard lock(fs::detail::HandleMutex());
        // The position is stored only if the handle still exists and is still a raw one.
        if (auto* h = fs::detail::LookupHandle<VolumeHandle>(handle); h != nullptr && h->raw)
            h->position = position + done;
    }
    if (bytesRead)
        *bytesRead = DWORD(done);
    return TRUE;
}

// FILE_END counts from the device size for a raw volume, from the stream's data size for a file,
// or from 0 when there is no stream. A target below zero fails with ERROR_NEGATIVE_SEEK, while a
// position past the end is accepted.
BOOL SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition, DWORD moveMethod)
{
    return WithVolumeHandle(handle, [&](VolumeHandle& h) -> BOOL {
        std::int64_t base = 0;
        switch (moveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = std::int64_t(h.position);
            break;
        case FILE_END:
            base = h.raw         ? std::int64_t(h.volume->Dev().Size())
                   : h.hasStream ? std::int64_t(h.stream.dataSize)
                                 : 0;
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
        const std::int64_t target = base + distance;
        if (target < 0)
            return Fail(ERROR_NEGATIVE_SEEK);
        h.position = std::uint64_t(target);
        if (newPosition)
            *newPosition = target;
        return TRUE;
    });
}

// A folder opened without a named stream is not readable, so it reports size 0 even when it holds
// an index allocation.
BOOL GetFileSizeEx(HANDLE handle, std::int64_t* size)
{
    return WithVolumeHandle(handle, [&](VolumeHandle& h) -> BOOL {
        if (!size)
            return Fail(ERROR_INVALID_PARAMETER);
        if (h.raw)
            *size = std::int64_t(h.volume->Dev().Size());
        else
            *size = h.hasStream && h.readable ? std::int64_t(h.stream.dataSize) : 0;
        return TRUE;
    });
}

// `object` is declared before the lock guard, so it is destroyed after the guard releases the
// lock, and the handle object is torn down outside the table lock.
BOOL CloseHandle(HANDLE handle)
{
    std::unique_ptr<fs::detail::HandleObject> object;
    std::lock_guard lock(fs::detail::HandleMutex());
    if (!fs::detail::LookupHandle<VolumeHandle>(handle))
        return Fail(ERROR_INVALID_HANDLE);
    object = fs::detail::UnregisterHandle(handle);
    return TRUE;
}

// Returns false without setting the last error when the drive is not NTFS. A failed walk sets the
// walk's own error.
bool StatPath(const WinPath& path, EntryInfo& info)
{
    auto volume = VolumeFor(path);
    if (!volume)
        return false;
    ntfs::File file;
    DWORD error = 0;
    if (!Walk(*volume, path.parts, file, nullptr, error)) {
        SetLastError(error);
        return false;
    }
    info = InfoOf(file);
    return true;
}

// Fills `self` and `parent` from the folder and the folder above it; for the root, both describe
// the root.
bool ListFolder(const WinPath& folder, std::vector<std::pair<std::wstring, EntryInfo>>& out, EntryInfo& self,
                EntryInfo& parent)
{
    auto volume = VolumeFor(folder);
    if (!volume)
        return false;
    ntfs::File dir, above;
    DWORD error = 0;
    if (!Walk(*volume, folder.parts, dir, &above, error)) {
        // Damage (a loop, a torn root folder) is told as what it is; anything
        // else as a folder that is not there.
        SetLastError(error == ERROR_FILE_CORRUPT ? error : ERROR_PATH_NOT_FOUND);
        return false;
    }
    // A path that names a file, not a folder, is reported as a missing folder.
    if (!dir.directory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    self = InfoOf(dir);
    parent = InfoOf(above);
    std::vector<ntfs::DirEntry> entries;
    if (!volume->ListFolder(dir, entries, error)) {
        SetLastError(error);
        return false;
    }
    // Every name a file has (hard links are names of their own), but a DOS
    // name only for a file that has no other.
    std::map<std::uint64_t, bool> hasLongName;
    // Marks every record that has at least one name outside the DOS namespace.
    for (const ntfs::DirEntry& e : entries)
        if (e.name.nameSpace != ntfs::kNameDos)
            hasLongName[ntfs::RefRecord(e.ref)] = true;
    // Each record is loaded once, though it may appear under several names.
    std::map<std::uint64_t, ntfs::File> loaded;
    out.clear();
    for (const ntfs::DirEntry& e : entries) {
        const std::uint64_t record = ntfs::RefRecord(e.ref);
        // Skips metafiles, an entry that points back at the folder itself, and the DOS name of any
        // record that also has a long name.
        if (record < ntfs::kFirstUserRecord || record == dir.number ||
            (e.name.nameSpace == ntfs::kNameDos && hasLongName.count(record)))
            continue;
        auto it = loaded.find(record);
        if (it == loaded.end()) {
            ntfs::File file;
            if (!volume->LoadFile(record, file, error))
                continue; // a stale entry of a damaged index
            it = loaded.emplace(record, std::move(file)).first;
        }
        // An entry whose nonzero sequence no longer matches the record's sequence points at a
        // record that has since been reused, so it is skipped.
        if (ntfs::RefSequence(e.ref) != 0 && ntfs::RefSequence(e.ref) != it->second.sequence)
            continue;
        // Every name of a record gets the same info, taken from that one record.
        out.emplace_back(text::FromUtf16(e.name.name), InfoOf(it->second));
    }
    return true;
}

} // namespace platform::volume::detail
