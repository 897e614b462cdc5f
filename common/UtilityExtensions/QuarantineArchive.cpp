// QuarantineArchive.cpp - the quarantine's zip files through libzip.
#include "QuarantineArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>

#include <zip.h>

#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace {

// The NTFS extra field: 4 reserved bytes, then attribute 1 (24 bytes):
// last write, last access and creation time as FILETIMEs.
constexpr zip_uint16_t kNtfsField = 0x000a;
// Only these four DOS attribute bits are stored by Add and restored by Extract; any other bit of
// the item is dropped.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Returns false so callers can write return Fail(...). The code is stored only when the caller
// passed somewhere to put it.
bool Fail(DWORD* error, DWORD code)
{
    if (error)
        *error = code;
    return false;
}

// Maps the Windows path to a host path; a path with no host place fails as ERROR_PATH_NOT_FOUND.
bool HostOf(const std::wstring& path, std::filesystem::path& host, DWORD* error)
{
    if (!platform::fs::ToHostPath(path, host))
        return Fail(error, ERROR_PATH_NOT_FOUND);
    return true;
}

// Little-endian, as the zip format stores numbers: 0x0102 gives p[0] = 0x02, p[1] = 0x01 and six
// zero bytes.
void PutU64(zip_uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = zip_uint8_t(v >> (8 * i));
}

// Reads from p[7] down, so p[0] ends in the lowest byte and PutU64's bytes read back unchanged.
std::uint64_t GetU64(const zip_uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Any libzip code not listed is reported as ERROR_FILE_CORRUPT. Add turns that one into
// ERROR_WRITE_FAULT when the final write fails.
DWORD ErrorFromZip(int code)
{
    switch (code) {
    case ZIP_ER_NOENT:
        return ERROR_FILE_NOT_FOUND;
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_NOPASSWD:
        return quarantine_archive::ERROR_INVALID_PASSWORD;
    case ZIP_ER_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
        return ERROR_READ_FAULT;
    case ZIP_ER_WRITE:
    case ZIP_ER_RENAME:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_CLOSE:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_FILE_CORRUPT;
    }
}

// Entry names are stored as UTF-8, and Add and Extract both pass ZIP_FL_ENC_UTF_8 so the same name
// is found again.
std::string ItemName(const std::wstring& name)
{
    return platform::text::ToUtf8(name);
}

// An item's bytes as a libzip source dated with the item's own time. The
// traditional encryption makes its password check byte from the source's
// time while the entry records the time set for it: a buffer source, dated
// when it is made, gave a file last written in another hour than its clean
// an archive that no reader opens. The bytes are the caller's: the archive
// is written or given up before Add returns.
struct DatedSource {
    const std::vector<std::uint8_t>& data;
    time_t mtime = 0;
    // Position of the next read. OPEN resets it, so libzip can read the bytes again from the
    // start.
    std::size_t offset = 0;
    zip_error_t error{};
};

// libzip calls this for each command on the source. Errors are kept in the source's own
// zip_error_t and handed back on ZIP_SOURCE_ERROR.
zip_int64_t DatedSourceCall(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<DatedSource*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Copies no more than what is left: with 10 bytes, offset 8 and length 4, n is 2. The next
        // read returns 0, which marks the end of the data.
        const std::size_t n =
            std::min<std::size_t>(std::size_t(length), source->data.size() - source->offset);
        if (n != 0)
            std::memcpy(data, source->data.data() + source->offset, n);
        source->offset += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    // Marks size and mtime valid, so libzip takes the item's own date instead of one of its own.
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = source->data.size();
        st->mtime = source->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    // Frees the DatedSource that Add allocated. libzip sends this once, when it releases the
    // source.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
    // The list of commands ends at -1.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        // Every other command is refused as not supported.
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

namespace quarantine_archive {

bool Create(const std::wstring& path, DWORD* error)
{
    std::filesystem::path host;
    if (!HostOf(path, host, error))
        return false;
    // O_EXCL fails when the file already exists, and O_NOFOLLOW refuses a symbolic link as the
    // last part. Mode 0600 is owner-only. The file stays empty until Add fills it.
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(error, errno == EEXIST ? ERROR_FILE_EXISTS
                                           : (errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED));
    ::close(fd);
    return true;
}

// Adds or replaces one entry: deflated, encrypted with the traditional PKWARE method, with the
// kept attributes and optional times. libzip writes only at zip_close, so each failure before that
// discards every change.
bool Add(const std::wstring& path, const std::wstring& name, const QuarantineArchiveItem& item,
         const std::string& password, DWORD* error)
{
    std::filesystem::path host;
    if (!HostOf(path, host, error))
        return false;
    struct stat st;
    // lstat does not follow a link. Anything but a regular file is refused as not found.
    if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(error, ERROR_FILE_NOT_FOUND);
    // The file Create made is empty, which libzip takes as no archive: start
    // it afresh then.
    int zipError = 0;
    // An archive that already has bytes is opened with ZIP_CHECKCONS, so a damaged one is refused
    // instead of extended.
    zip_t* archive = zip_open(host.c_str(), st.st_size == 0 ? ZIP_TRUNCATE : ZIP_CHECKCONS, &zipError);
    if (!archive)
        return Fail(error, ErrorFromZip(zipError));

    const std::uint64_t write = FileTimeToU64(item.lastWrite);
    // The item's time is used only when it has times and its last write is no earlier than the
    // Unix epoch. Otherwise the source is dated now.
    const bool dated = item.hasTimes && write >= platform::filetime::kUnixEpoch;
    // A failed allocation gives null and is reported below as out of memory.
    auto* dating = new (std::nothrow) DatedSource{item.data};
    if (dating) {
        dating->mtime = dated ? time_t(platform::filetime::ToUnixSeconds(write)) : std::time(nullptr);
        zip_error_init(&dating->error);
    }
    // Once made, the source owns the dating (libzip frees it).
    zip_source_t* source = dating ? zip_source_function(archive, DatedSourceCall, dating) : nullptr;
    // When zip_source_function fails, libzip does not own the dating, so it is freed here.
    if (!source) {
        if (dating) {
            zip_error_fini(&dating->error);
            delete dating;
        }
        zip_discard(archive);
        return Fail(error, ERROR_NOT_ENOUGH_MEMORY);
    }
    const std::string itemName = ItemName(name);
    const zip_int64_t index =
        zip_file_add(archive, itemName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // A source that was not added still belongs to the caller and must be freed.
        zip_source_free(source);
        zip_discard(archive);
        return Fail(error, ERROR_WRITE_FAULT);
    }
    const auto i = zip_uint64_t(index);
    // Compression, then encryption with the password, then the attributes; the first failure skips
    // the rest.
    bool ok = zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) == 0 &&
              zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, password.c_str()) == 0 &&
              zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_DOS,
                                               item.attributes & kKeptAttributes) == 0;
    if (ok && item.hasTimes) {
        if (dated)
            zip_file_set_mtime(archive, i, time_t(platform::filetime::ToUnixSeconds(write)), 0);
        // Bytes 0 to 3 stay zero (reserved). The attribute tag 1 goes at 4 and the size 24 at 6,
        // then last write, last access and creation at offsets 8, 16 and 24: 32 bytes in all, set
        // in both the central and local headers.
        zip_uint8_t field[32] = {};
        field[4] = 1;
        field[6] = 24;
        PutU64(field + 8, write);
        PutU64(field + 16, FileTimeToU64(item.lastAccess));
        PutU64(field + 24, FileTimeToU64(item.creation));
        ok = zip_file_extra_field_set(archive, i, kNtfsField, ZIP_EXTRA_FIELD_NEW, field, sizeof(field),
                                      ZIP_FL_CENTRAL | ZIP_FL_LOCAL) == 0;
    }
    if (!ok) {
        zip_discard(archive);
        return Fail(error, ERROR_WRITE_FAULT);
    }
    if (zip_close(archive) != 0) {
        // After a failed zip_close the handle is still open, so the error is read before
        // discarding it. A corrupt code there means the write failed.
        const DWORD code = ErrorFromZip(zip_error_code_zip(zip_get_error(archive)));
        zip_discard(archive);
        return Fail(error, code == ERROR_FILE_CORRUPT ? ERROR_WRITE_FAULT : code);
    }
    return true;
}

// Flushes the file's data, then its directory, so the archive's bytes and its name both reach the
// disk.
bool Sync(const std::wstring& path, DWORD* error)
{
    std::filesystem::path host;
    if (!HostOf(path, host, error))
        return false;
    const int fd = platform::hostfile::OpenRegularForReading(host, O_NOFOLLOW);
    if (fd < 0)
        return Fail(error, ERROR_FILE_NOT_FOUND);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return Fail(error, ERROR_WRITE_FAULT);
    // Without this fsync of the directory, the entry that names a newly created archive might not
    // persist.
    const int dir = ::open(host.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return Fail(error, ERROR_WRITE_FAULT);
    const bool named = ::fsync(dir) == 0;
    ::close(dir);
    return named || Fail(error, ERROR_WRITE_FAULT);
}

bool List(const std::wstring& path, std::vector<std::wstring>& names)
{
    // Names are cleared first, so a false result always leaves the list empty. Entries whose name
    // libzip cannot give are skipped.
    names.clear();
    std::filesystem::path host;
    // libzip opens by path and waits at a FIFO's open: nothing but a plain
    // file reaches it.
    if (!platform::fs::ToHostPath(path, host) || !platform::hostfile::PlainOrMissing(host))
        return false;
    int zipError = 0;
    zip_t* archive = zip_open(host.c_str(), ZIP_RDONLY, &zipError);
    if (!archive)
        return false;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(archive, zip_uint64_t(i), 0))
            names.push_back(platform::text::FromUtf8(name));
    zip_discard(archive);
    return true;
}

bool Extract(const std::wstring& path, const std::wstring& name, const std::string& password,
             QuarantineArchiveItem& item, DWORD* error)
{
    std::filesystem::path host;
    if (!HostOf(path, host, error))
        return false;
    // A FIFO or other non-plain file is refused as corrupt before libzip opens it by path.
    if (!platform::hostfile::PlainOrMissing(host))
        return Fail(error, ERROR_FILE_CORRUPT);
    int zipError = 0;
    zip_t* archive = zip_open(host.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError);
    if (!archive)
        return Fail(error, zipError == ZIP_ER_NOENT ? ERROR_FILE_NOT_FOUND : ERROR_FILE_CORRUPT);
    bool ok = false;
    const zip_int64_t index = zip_name_locate(archive, ItemName(name).c_str(), ZIP_FL_ENC_UTF_8);
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0) {
        // An entry missing from the archive is ERROR_FILE_NOT_FOUND, and a failed stat is
        // ERROR_FILE_CORRUPT.
        Fail(error, ERROR_FILE_NOT_FOUND);
    } else if (zip_stat_index(archive, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        Fail(error, ERROR_FILE_CORRUPT);
    } else if (zip_file_t* file =
                   zip_fopen_index_encrypted(archive, zip_uint64_t(index), 0, password.c_str())) {
        try {
            // A size too large to allocate throws, and the catch reports it as corrupt.
            item.data.assign(std::size_t(st.size), 0);
            std::size_t got = 0;
            // Read one byte past the end, so the library reaches the end of
            // the data and checks its CRC.
            char probe = 0;
            zip_int64_t n = 0;
            while (got < item.data.size() &&
                   (n = zip_fread(file, item.data.data() + got, item.data.size() - got)) > 0)
                got += std::size_t(n);
            const zip_int64_t tail = zip_fread(file, &probe, 1);
            // Succeeds only with exactly the stated size read and the probe read returning 0. A
            // probe result of 1 means more data than stated; -1 means a read or CRC error.
            ok = got == item.data.size() && tail == 0;
        } catch (...) {
            ok = false;
        }
        zip_fclose(file);
        if (!ok)
            Fail(error, ERROR_FILE_CORRUPT);
    } else {
        // A failed open is mapped through libzip's error, so a wrong or missing password gives
        // ERROR_INVALID_PASSWORD.
        Fail(error, ErrorFromZip(zip_error_code_zip(zip_get_error(archive))));
    }
    // Metadata is read only after the data, and only where present. Attributes need a DOS opsys,
    // and times need the exact field layout Add writes; otherwise the item keeps what the caller
    // gave it.
    if (ok) {
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, zip_uint64_t(index), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_DOS)
            item.attributes = attributes & kKeptAttributes;
        zip_uint16_t length = 0;
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(archive, zip_uint64_t(index), kNtfsField, 0,
                                                                  &length, ZIP_FL_CENTRAL);
        if (field && length >= 32 && field[4] == 1 && field[6] == 24) {
            item.lastWrite = U64ToFileTime(GetU64(field + 8));
            item.lastAccess = U64ToFileTime(GetU64(field + 16));
            item.creation = U64ToFileTime(GetU64(field + 24));
            item.hasTimes = true;
        }
    }
    // Opened read-only, so discarding writes nothing.
    zip_discard(archive);
    return ok;
}

} // namespace quarantine_archive
