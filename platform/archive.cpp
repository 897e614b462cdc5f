#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/hostfile.h"
#include "platform/refcount.h"
#include "platform/text.h"

namespace platform::archive {

namespace stdfs = std::filesystem;

// ------------------------------------------------ the format library's ABI
// Declared outside an anonymous namespace on purpose: the objects come from
// the library, so the compiler must not assume it sees every class that
// implements these tables (it would turn the calls into pure-virtual
// traps).
namespace abi {

// The few interfaces we use, as the library lays them out: reference-counted
// objects whose tables start with QueryInterface, AddRef and Release, with
// no destructor slots (checked at load through the module's interface-type
// property where the library offers it).

using HResult = std::int32_t;
constexpr HResult kOk = 0, kFalse = 1;
constexpr HResult kNoInterface = HResult(0x80004002u), kAbort = HResult(0x80004004u),
                  kFail = HResult(0x80004005u);
// What SetOperationResult hears of an entry the library decoded whole but
// whose data is damaged: a data error, or a checksum that does not match.
constexpr std::int32_t kOperationDataError = 2, kOperationCrcError = 3;

struct Guid {
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::uint8_t d4[8];
    bool operator==(const Guid& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
static_assert(sizeof(Guid) == 16);

constexpr Guid Iid(std::uint8_t group, std::uint8_t sub)
{
    return Guid{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}
constexpr Guid kIidUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid kIidSequentialOutStream = Iid(3, 2);
constexpr Guid kIidInStream = Iid(3, 3);
constexpr Guid kIidSequentialInStream = Iid(3, 1);
constexpr Guid kIidProgress = Iid(0, 5);
constexpr Guid kIidExtractCallback = Iid(6, 0x20);
constexpr Guid kIidInArchive = Iid(6, 0x60);

enum : std::uint16_t { kVtEmpty = 0, kVtBool = 11, kVtBstr = 8, kVtUi4 = 19, kVtUi8 = 21 };

struct PropVariant {
    std::uint16_t vt = kVtEmpty, r1 = 0, r2 = 0, r3 = 0;
    union {
        std::uint64_t u64;
        std::uint32_t u32;
        std::int16_t b;
        wchar_t* bstr;
    };
    PropVariant() : u64(0) {}
};
static_assert(sizeof(PropVariant) == 16);

enum : std::uint32_t {
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidPhySize = 44, // of the archive: how many bytes of the file it takes
    kpidPosixAttrib = 53,
    kpidSymLink = 54,
    kpidErrorFlags = 71, // of the archive: what the handler found wrong while opening
};
// Error flags that mean the archive is not whole: not the format after all,
// damaged or encrypted headers, its start or end missing, a method or
// feature it cannot read, damaged data. (Data after the end, or a start the
// handler could not confirm, leave what it lists whole.)
constexpr std::uint32_t kErrorFlagsNotWhole = 1 | 2 | 4 | 8 | 32 | 128 | 256 | 512 | 1024;
enum : std::uint32_t { kHandlerName = 0, kHandlerClassId = 1 };

struct IUnknown7 {
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};
struct ISequentialInStream7 : IUnknown7 {
    virtual HResult Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};
struct IInStream7 : ISequentialInStream7 {
    virtual HResult Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
};
struct ISequentialOutStream7 : IUnknown7 {
    virtual HResult Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;
};
struct IProgress7 : IUnknown7 {
    virtual HResult SetTotal(std::uint64_t total) = 0;
    virtual HResult SetCompleted(const std::uint64_t* done) = 0;
};
struct IArchiveExtractCallback7 : IProgress7 {
    virtual HResult GetStream(std::uint32_t index, ISequentialOutStream7** out, std::int32_t askMode) = 0;
    virtual HResult PrepareOperation(std::int32_t askMode) = 0;
    virtual HResult SetOperationResult(std::int32_t result) = 0;
};
struct IInArchive7 : IUnknown7 {
    virtual HResult Open(IInStream7* stream, const std::uint64_t* maxCheckStart, IUnknown7* openCallback) = 0;
    virtual HResult Close() = 0;
    virtual HResult GetNumberOfItems(std::uint32_t* count) = 0;
    virtual HResult GetProperty(std::uint32_t index, std::uint32_t propId, PropVariant* value) = 0;
    virtual HResult Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t testMode,
                            IArchiveExtractCallback7* callback) = 0;
    virtual HResult GetArchiveProperty(std::uint32_t propId, PropVariant* value) = 0;
};

} // namespace abi

namespace {

using namespace abi;

using CreateObjectFn = HResult (*)(const Guid*, const Guid*, void**);
using GetNumberOfFormatsFn = HResult (*)(std::uint32_t*);
using GetHandlerProperty2Fn = HResult (*)(std::uint32_t, std::uint32_t, PropVariant*);
using GetModulePropFn = HResult (*)(std::uint32_t, PropVariant*);
using SysFreeStringFn = void (*)(wchar_t*);

struct Library {
    void* handle = nullptr;
    CreateObjectFn createObject = nullptr;
    SysFreeStringFn sysFreeString = nullptr;
    std::vector<std::pair<std::string, Guid>> formats; // name, class id
    std::string error;

    bool Usable() const { return error.empty(); }

    void Clear(PropVariant& v) const
    {
        if (v.vt == kVtBstr && v.bstr && sysFreeString)
            sysFreeString(v.bstr);
        v = PropVariant();
    }

    const Guid* Format(const std::string& name) const
    {
        for (const auto& f : formats)
            if (f.first == name)
                return &f.second;
        return nullptr;
    }
};

void LoadLibrary(Library& lib)
{
    const std::string path = LibraryPath();
    lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        lib.error = "the 7-Zip format library " + path + " cannot be loaded";
        return;
    }
    lib.createObject = reinterpret_cast<CreateObjectFn>(::dlsym(lib.handle, "CreateObject"));
    auto count = reinterpret_cast<GetNumberOfFormatsFn>(::dlsym(lib.handle, "GetNumberOfFormats"));
    auto property = reinterpret_cast<GetHandlerProperty2Fn>(::dlsym(lib.handle, "GetHandlerProperty2"));
    auto moduleProp = reinterpret_cast<GetModulePropFn>(::dlsym(lib.handle, "GetModuleProp"));
    lib.sysFreeString = reinterpret_cast<SysFreeStringFn>(::dlsym(lib.handle, "SysFreeString"));
    if (!lib.createObject || !count || !property || !lib.sysFreeString) {
        lib.error = path + " lacks the entry points of a 7-Zip format library";
        return;
    }
    if (moduleProp) {
        // Property 0 names the interface layout; 0 is the one declared here
        // (tables without destructor slots).
        PropVariant v;
        if (moduleProp(0, &v) == kOk && v.vt == kVtUi4 && v.u32 != 0) {
            lib.error = path + " uses another interface layout";
            return;
        }
        lib.Clear(v);
    }
    std::uint32_t n = 0;
    if (count(&n) != kOk)
        n = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        PropVariant name, id;
        if (property(i, kHandlerName, &name) == kOk && name.vt == kVtBstr && name.bstr &&
            property(i, kHandlerClassId, &id) == kOk && id.vt == kVtBstr && id.bstr) {
            Guid g;
            std::memcpy(&g, id.bstr, sizeof g);
            lib.formats.emplace_back(platform::text::ToUtf8(name.bstr), g);
        }
        lib.Clear(name);
        lib.Clear(id);
    }
    // One harmless call through the archive table: an unopened handler
    // answers for itself and holds no items.
    const Guid* zip = lib.Format("zip");
    void* object = nullptr;
    if (!zip || lib.createObject(zip, &kIidInArchive, &object) != kOk || !object) {
        lib.error = path + " offers no zip handler";
        return;
    }
    const auto archive = Ref<IInArchive7>::Adopt(static_cast<IInArchive7*>(object));
    Ref<IInArchive7> again;
    std::uint32_t items = 1;
    const bool same = archive->QueryInterface(kIidInArchive, reinterpret_cast<void**>(again.Put())) == kOk &&
                      again.get() == object;
    const bool empty = archive->GetNumberOfItems(&items) == kOk && items == 0;
    if (!same || !empty)
        lib.error = path + " does not answer as the format library we know";
}

const Library& TheLibrary()
{
    static Library lib;
    static std::once_flag once;
    std::call_once(once, [] { LoadLibrary(lib); });
    return lib;
}

// Reference counts of our own objects, starting at 1 (the creator's): they
// live on the stack or are owned by the extraction, so the count only guards
// against early deletes.
template <class Base> class Counted : public Base {
public:
    std::uint32_t AddRef() override { return std::uint32_t(m_refs.Add()); }
    std::uint32_t Release() override
    {
        const LONG left = m_refs.Drop();
        if (left == 0 && m_heap)
            delete this;
        return std::uint32_t(left);
    }

protected:
    explicit Counted(bool heap) : m_heap(heap) {}
    virtual ~Counted() = default;
    RefCount m_refs;
    bool m_heap;
};

class FileInStream final : public Counted<IInStream7> {
public:
    explicit FileInStream(int fd) : Counted(false), m_fd(fd) {}
    HResult QueryInterface(const Guid& iid, void** out) override
    {
        if (iid == kIidUnknown || iid == kIidInStream || iid == kIidSequentialInStream) {
            *out = this;
            AddRef();
            return kOk;
        }
        *out = nullptr;
        return kNoInterface;
    }
    HResult Read(void* data, std::uint32_t size, std::uint32_t* processed) override
    {
        ssize_t n;
        do
            n = ::read(m_fd, data, size);
        while (n < 0 && errno == EINTR);
        if (processed)
            *processed = n > 0 ? std::uint32_t(n) : 0;
        return n < 0 ? kFail : kOk;
    }
    HResult Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override
    {
        const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
        if (whence < 0)
            return kFail;
        const off_t at = ::lseek(m_fd, off_t(offset), whence);
        if (at < 0)
            return kFail;
        if (position)
            *position = std::uint64_t(at);
        return kOk;
    }

private:
    int m_fd;
};

class FileOutStream final : public Counted<ISequentialOutStream7> {
public:
    FileOutStream(int fd, std::uint64_t limit) : Counted(true), m_fd(fd), m_limit(limit) {}
    HResult QueryInterface(const Guid& iid, void** out) override
    {
        if (iid == kIidUnknown || iid == kIidSequentialOutStream) {
            *out = this;
            AddRef();
            return kOk;
        }
        *out = nullptr;
        return kNoInterface;
    }
    HResult Write(const void* data, std::uint32_t size, std::uint32_t* processed) override
    {
        if (processed)
            *processed = 0;
        if (m_written + size > m_limit) {
            overflow = true;
            return kFail;
        }
        const char* p = static_cast<const char*>(data);
        std::uint32_t left = size;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                return kFail;
            }
            p += n;
            left -= std::uint32_t(n);
        }
        m_written += size;
        if (processed)
            *processed = size;
        return kOk;
    }
    bool overflow = false, failed = false;
    std::uint64_t Written() const { return m_written; }

private:
    ~FileOutStream() override
    {
        if (::close(m_fd) != 0)
            failed = true;
    }
    int m_fd;
    std::uint64_t m_limit, m_written = 0;
};

struct Entry {
    stdfs::path relative;
    bool isDir = false;
    std::uint64_t size = 0;
    bool sizeKnown = false;
};

// The folders inside the target, made component by component and each
// opened as it is made: every later folder and file is made relative to its
// open parent, never by a path walked again from the top, so no component
// can be swapped for a link on the way, and a folder made once costs no
// further calls for the entries inside it.
class TargetFolders {
public:
    explicit TargetFolders(const stdfs::path& target)
        : m_root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
    }
    ~TargetFolders()
    {
        Forget();
        if (m_root >= 0)
            ::close(m_root);
    }
    TargetFolders(const TargetFolders&) = delete;
    TargetFolders& operator=(const TargetFolders&) = delete;

    // The open folder `relative` below the target (the target itself when
    // empty), made where missing; -1 when a component cannot be made or is
    // no real folder. The descriptor stays ours.
    int Folder(const stdfs::path& relative)
    {
        if (m_root < 0 || relative.empty())
            return m_root;
        if (const auto it = m_open.find(relative.native()); it != m_open.end())
            return it->second;
        // Few folders stay open: a package of many folders falls back to
        // making its parents again, which finds them made.
        if (m_open.size() >= kMostOpen)
            Forget();
        int at = m_root;
        std::string prefix;
        for (const stdfs::path& part : relative) {
            if (!prefix.empty())
                prefix += '/';
            prefix += part.native();
            if (const auto it = m_open.find(prefix); it != m_open.end()) {
                at = it->second;
                continue;
            }
            if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
            // An existing component must be a real folder, never a link.
            const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return -1;
            m_open.emplace(prefix, fd);
            at = fd;
        }
        return at;
    }

private:
    static constexpr std::size_t kMostOpen = 128;

    void Forget()
    {
        for (const auto& [path, fd] : m_open)
            ::close(fd);
        m_open.clear();
    }

    int m_root;
    std::unordered_map<std::string, int> m_open;
};

// A new file named `name` in the open folder, made exclusively and never
// through a link; -1 with errno set otherwise.
int CreateIn(int folder, const stdfs::path& name)
{
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

class ExtractCallback final : public Counted<IArchiveExtractCallback7> {
public:
    ExtractCallback(const stdfs::path& target, const std::vector<Entry>& entries, const Options& options)
        : Counted(false), m_folders(target), m_entries(entries), m_options(options)
    {
    }
    ~ExtractCallback() override { DropStream(); }

    HResult QueryInterface(const Guid& iid, void** out) override
    {
        if (iid == kIidUnknown || iid == kIidExtractCallback || iid == kIidProgress) {
            *out = this;
            AddRef();
            return kOk;
        }
        *out = nullptr; // no password is ever offered
        return kNoInterface;
    }
    HResult SetTotal(std::uint64_t) override { return Cancelled() ? kAbort : kOk; }
    HResult SetCompleted(const std::uint64_t*) override { return Cancelled() ? kAbort : kOk; }

    HResult GetStream(std::uint32_t index, ISequentialOutStream7** out, std::int32_t askMode) override
    {
        *out = nullptr;
        DropStream();
        if (Cancelled())
            return kFalse;
        if (askMode != 0)
            return kOk;
        if (index >= m_entries.size())
            return Fail(Result::DataError, "the library named an entry it did not list");
        const Entry& e = m_entries[index];
        if (e.isDir) {
            if (m_folders.Folder(e.relative) < 0)
                return Fail(Result::WriteFailed, "cannot make the folder " + e.relative.string());
            return kOk;
        }
        const int folder = m_folders.Folder(e.relative.parent_path());
        if (folder < 0)
            return Fail(Result::WriteFailed, "cannot make the folder of " + e.relative.string());
        const int fd = CreateIn(folder, e.relative.filename());
        if (fd < 0)
            return Fail(Result::WriteFailed,
                        "cannot create " + e.relative.string() + ": " + std::strerror(errno));
        const std::uint64_t limit = e.sizeKnown ? e.size : m_budget;
        m_stream = Ref<FileOutStream>::Adopt(new FileOutStream(fd, limit)); // our reference
        *out = Ref(m_stream).Detach();                                      // the library's
        m_entry = &e;
        ++files;
        return kOk;
    }
    HResult PrepareOperation(std::int32_t) override { return Cancelled() ? kFalse : kOk; }
    HResult SetOperationResult(std::int32_t result) override
    {
        const Entry* entry = m_entry;
        DropStream();
        if (Cancelled())
            return kFalse;
        if (result == kOperationDataError || result == kOperationCrcError) {
            // The library decoded the entry and its check failed: the data
            // is damaged, whichever reader would take it.
            checkFailed = true;
            return Fail(Result::DataError,
                        "the entry " + Named(entry) + "fails its check: the data is damaged");
        }
        if (result != 0)
            return Fail(Result::DataError, "the entry " + Named(entry) +
                                               "cannot be unpacked (damaged, cut short, an unknown "
                                               "method or a password)");
        if (entry != nullptr)
            ++m_whole;
        return m_result == Result::Ok ? kOk : kFail;
    }
    // How many files came out whole (their data to the announced end, and
    // the library's check passed).
    std::size_t Whole() const { return m_whole; }

    bool Cancelled() const { return m_options.cancel && m_options.cancel->load(); }
    Result result() const { return m_result; }
    const std::string& error() const { return m_error; }
    void SetBudget(std::uint64_t budget) { m_budget = budget; }
    std::size_t files = 0;
    // An entry's data was decoded and failed its check.
    bool checkFailed = false;

private:
    HResult Fail(Result r, const std::string& why)
    {
        if (m_result == Result::Ok) {
            m_result = r;
            m_error = why;
        }
        return kFail;
    }
    static std::string Named(const Entry* entry)
    {
        return entry != nullptr ? "\"" + entry->relative.string() + "\" " : std::string();
    }
    void DropStream()
    {
        if (!m_stream)
            return;
        const Entry* entry = std::exchange(m_entry, nullptr);
        if (m_stream->overflow)
            Fail(Result::DataError, "the entry " + Named(entry) + "is larger than the archive announced");
        else if (m_stream->failed)
            Fail(Result::WriteFailed, "a file could not be written");
        else if (entry != nullptr && entry->sizeKnown && m_stream->Written() != entry->size)
            // The data ended before the size the archive gave.
            Fail(Result::DataError, "the entry " + Named(entry) + "ends early");
        m_stream.reset();
    }

    TargetFolders m_folders;
    const std::vector<Entry>& m_entries;
    const Options& m_options;
    Ref<FileOutStream> m_stream;
    const Entry* m_entry = nullptr; // the entry m_stream writes
    std::size_t m_whole = 0;
    std::uint64_t m_budget = 0;
    Result m_result = Result::Ok;
    std::string m_error;
};

// The format by the file's first bytes.
const char* FormatOf(int fd)
{
    unsigned char head[8] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 4)
        return nullptr;
    if (std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0)
        return "zip";
    if (n >= 6 && std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0)
        return "7z";
    if (std::memcmp(head, "MSCF", 4) == 0)
        return "Cab";
    if (n >= 8 && std::memcmp(head, "Rar!\x1A\x07\x01\x00", 8) == 0)
        return "Rar5";
    if (n >= 7 && std::memcmp(head, "Rar!\x1A\x07\x00", 7) == 0)
        return "Rar";
    return nullptr;
}

constexpr const char* kCutShort = "the archive is cut short: its end-of-archive block is missing";
constexpr const char* kDamagedHeaders = "the archive's headers are damaged";
constexpr const char* kUnlisted = "the archive's headers hold more entries than could be read";

// The CRC-32 of `n` bytes following bytes whose CRC-32 was `crc` (0 for
// none before).
std::uint32_t Crc32(const unsigned char* p, std::size_t n, std::uint32_t crc = 0)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The data check of each file header of a RAR archive, in the archive's
// order (folders included), as the readers list the entries; none where a
// RAR 5 header carries no check.
using DataChecks = std::vector<std::optional<std::uint32_t>>;

// The data checks of the RAR 4 archive whose signature is at `base`. Null:
// a block whose own check fails, or blocks that cannot be walked to the end
// block. (The format library skips a block of a type it does not know
// without checking it, so a damaged header could hide an entry from it.)
std::optional<DataChecks> Rar4DataChecks(int fd, std::int64_t base, std::int64_t fileSize)
{
    DataChecks checks;
    std::vector<unsigned char> block;
    for (std::int64_t at = base + 7;;) {
        // CRC16 (of the rest of the header), type, flags, size; a file
        // header goes on with its packed size, unpacked size, host, data
        // CRC32 ..., and the high half of the packed size at 32 when flag
        // 0x100 is set.
        unsigned char head[7];
        if (::pread(fd, head, sizeof head, off_t(at)) != ssize_t(sizeof head))
            return std::nullopt;
        const std::size_t size = std::size_t(head[5] | head[6] << 8);
        if (size < sizeof head || at + std::int64_t(size) > fileSize)
            return std::nullopt;
        block.resize(size);
        if (::pread(fd, block.data(), size, off_t(at)) != ssize_t(size) ||
            (Crc32(block.data() + 2, size - 2) & 0xFFFFu) != std::uint32_t(head[0] | head[1] << 8))
            return std::nullopt;
        const unsigned char* h = block.data();
        const unsigned type = h[2], flags = unsigned(h[3] | h[4] << 8);
        if (type == 0x7B)
            return checks;
        const bool file = type == 0x74 || type == 0x7A; // a file or a service header
        std::uint64_t data = 0;
        if (file || (flags & 0x8000) != 0) {
            if (size < 11)
                return std::nullopt;
            data = Le32(h + 7);
        }
        if (file && (flags & 0x100) != 0) {
            if (size < 36)
                return std::nullopt;
            data |= std::uint64_t(Le32(h + 32)) << 32;
        }
        if (type == 0x74) {
            if (size < 32)
                return std::nullopt;
            checks.push_back(Le32(h + 16));
        }
        if (data > std::uint64_t(fileSize))
            return std::nullopt;
        at += std::int64_t(size) + std::int64_t(data);
    }
}

// A RAR 5 variable-length number from p[at] on, ending before p[end]: seven
// bits a byte, the lowest first, the high bit telling that another byte
// follows; at most 64 bits.
bool Vint(const unsigned char* p, std::size_t end, std::size_t& at, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
        const unsigned char b = p[at++];
        if (shift == 63 && (b & 0xFEu) != 0)
            return false;
        value |= std::uint64_t(b & 0x7Fu) << shift;
        if ((b & 0x80u) == 0)
            return true;
    }
    return false;
}

// The data checks of the RAR 5 archive whose signature is at `base`: every
// header is walked to the end-of-archive header, which must end the file.
// Each header's CRC32 must hold and every number in it must fit inside it;
// a header (2 MiB at most) is read whole, its data skipped. libarchive
// takes a header it cannot read for the end of the archive and lists the
// entries before it as if they were all. Null with `why` otherwise.
std::optional<DataChecks> Rar5DataChecks(int fd, std::int64_t base, std::int64_t fileSize, std::string& why)
{
    why = kDamagedHeaders;
    DataChecks checks;
    std::vector<unsigned char> block;
    bool mainSeen = false;
    for (std::int64_t at = base + 8;;) {
        // CRC32 (of what follows it up to the header's end), the size of the
        // rest (a number of three bytes at most), type, flags, and then
        // the size of the extra area (flag 1) and of the data after the
        // header (flag 2).
        unsigned char head[7];
        if (::pread(fd, head, sizeof head, off_t(at)) != ssize_t(sizeof head))
            return std::nullopt;
        std::size_t pos = 4;
        std::uint64_t rest = 0;
        if (!Vint(head, sizeof head, pos, rest) || rest < 2 || rest > std::uint64_t(fileSize - at))
            return std::nullopt;
        const std::size_t size = pos + std::size_t(rest);
        if (std::int64_t(size) > fileSize - at)
            return std::nullopt;
        block.resize(size);
        const unsigned char* h = block.data();
        if (::pread(fd, block.data(), size, off_t(at)) != ssize_t(size) || Crc32(h + 4, size - 4) != Le32(h))
            return std::nullopt;
        std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
        if (!Vint(h, size, pos, type) || !Vint(h, size, pos, flags) ||
            ((flags & 1) != 0 && !Vint(h, size, pos, extra)) ||
            ((flags & 2) != 0 && !Vint(h, size, pos, data)))
            return std::nullopt;
        if (extra > size - pos || data > std::uint64_t(fileSize - at) - size)
            return std::nullopt;
        // The extra area ends the header: records of a size (of its type
        // and data) and a type.
        const std::size_t fieldsEnd = size - std::size_t(extra);
        for (std::size_t r = fieldsEnd; r < size;) {
            std::uint64_t recordSize = 0, recordType = 0;
            if (!Vint(h, size, r, recordSize) || recordSize == 0 || recordSize > size - r)
                return std::nullopt;
            std::size_t t = r;
            if (!Vint(h, r + std::size_t(recordSize), t, recordType))
                return std::nullopt;
            r += std::size_t(recordSize);
        }
        const std::int64_t next = at + std::int64_t(size) + std::int64_t(data);
        auto number = [&](std::uint64_t& v) { return Vint(h, fieldsEnd, pos, v); };
        auto fixed = [&](std::uint32_t& v) {
            if (fieldsEnd - pos < 4)
                return false;
            v = Le32(h + pos);
            pos += 4;
            return true;
        };
        if (type == 4) {
            why = "the archive's headers are encrypted, and no password is ever offered";
            return std::nullopt;
        }
        // The main archive header comes first, once.
        if ((type == 1) == mainSeen)
            return std::nullopt;
        std::uint64_t v = 0;
        switch (type) {
        case 1: // archive flags, and a volume number when flag 2 says so
            if (!number(v) || ((v & 2) != 0 && !number(v)))
                return std::nullopt;
            mainSeen = true;
            break;
        case 2:   // a file
        case 3: { // a service header (a comment, a stream, ...) of the same layout
            // File flags, unpacked size, attributes, a modification time
            // (flag 2), the data's CRC32 (flag 4), compression, host
            // system, the name's length and the name.
            std::uint64_t fileFlags = 0, nameLength = 0;
            std::uint32_t time = 0, crc = 0;
            if (!number(fileFlags) || !number(v) || !number(v) || ((fileFlags & 2) != 0 && !fixed(time)) ||
                ((fileFlags & 4) != 0 && !fixed(crc)) || !number(v) || !number(v) || !number(nameLength) ||
                nameLength > fieldsEnd - pos)
                return std::nullopt;
            if (type == 2)
                checks.push_back((fileFlags & 4) != 0 ? std::optional<std::uint32_t>(crc) : std::nullopt);
            break;
        }
        case 5: // end-of-archive flags; nothing may follow
            if (!number(v) || next != fileSize)
                return std::nullopt;
            return checks;
        default:
            // A header of a type we do not know is passed over only when
            // its flag 4 says readers may skip it.
            if ((flags & 4) == 0)
                return std::nullopt;
        }
        at = next;
    }
}

// The data checks of the RAR archive (4 or 5) whose signature is at `base`.
// Null with `why` when its headers cannot be walked.
std::optional<DataChecks> RarDataChecks(int fd, std::int64_t base, std::string& why)
{
    why = kDamagedHeaders;
    unsigned char mark[8];
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::pread(fd, mark, sizeof mark, off_t(base)) != ssize_t(sizeof mark))
        return std::nullopt;
    if (std::memcmp(mark, "Rar!\x1A\x07\x01\x00", 8) == 0)
        return Rar5DataChecks(fd, base, std::int64_t(st.st_size), why);
    if (std::memcmp(mark, "Rar!\x1A\x07\x00", 7) == 0)
        return Rar4DataChecks(fd, base, std::int64_t(st.st_size));
    return std::nullopt;
}

// Whether the file ends with a RAR end-of-archive block whose check holds.
// RAR writes that block last, and nothing else tells that an archive cut
// between two entries misses the rest: its reader takes the cut for the end.
bool EndsWithRarEnd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    unsigned char tail[32];
    const std::size_t n = std::size_t(std::min<off_t>(off_t(sizeof tail), st.st_size));
    if (::pread(fd, tail, n, st.st_size - off_t(n)) != ssize_t(n))
        return false;
    // RAR 4: CRC16 (of what follows it), type 0x7B, flags, its size (7, and
    // what its flags add).
    for (std::size_t size = 7; size <= n; ++size) {
        const unsigned char* h = tail + n - size;
        if (h[2] == 0x7B && std::size_t(h[5] | h[6] << 8) == size &&
            (Crc32(h + 2, size - 2) & 0xFFFFu) == std::uint32_t(h[0] | h[1] << 8))
            return true;
    }
    // RAR 5: CRC32 (of what follows it), its size as a variable-length
    // number, type 5, flags.
    for (std::size_t k = 7; k <= n; ++k) {
        const unsigned char* h = tail + n - k;
        std::uint64_t size = 0;
        std::size_t at = 4;
        bool more = true;
        for (int shift = 0; more && at < k && shift < 63; shift += 7) {
            size |= std::uint64_t(h[at] & 0x7F) << shift;
            more = (h[at++] & 0x80) != 0;
        }
        if (more || size == 0 || at + size != k || h[at] != 0x05)
            continue;
        if (Crc32(h + 4, k - 4) == Le32(h))
            return true;
    }
    return false;
}

// Where RAR data may start in a self-extracting program: every place of a
// RAR signature within the first megabytes (the program part may hold the
// signature itself, so the caller tries them in turn).
std::vector<std::int64_t> RarSignaturesAfterStub(int fd)
{
    std::vector<std::int64_t> found;
    unsigned char head[2] = {};
    if (::pread(fd, head, 2, 0) != 2 || head[0] != 'M' || head[1] != 'Z')
        return found;
    constexpr std::size_t kSearched = 8u << 20, kChunk = 1u << 16;
    static const unsigned char sig[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    std::vector<unsigned char> buf(kChunk + sizeof sig);
    for (std::size_t at = 0; at < kSearched && found.size() < 8; at += kChunk) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), off_t(at));
        if (n < ssize_t(sizeof sig) + 1)
            break;
        for (ssize_t i = 0; i + ssize_t(sizeof sig) < n && i < ssize_t(kChunk); ++i)
            if (std::memcmp(&buf[std::size_t(i)], sig, sizeof sig) == 0 &&
                (buf[std::size_t(i) + 6] == 0x00 || buf[std::size_t(i) + 6] == 0x01))
                found.push_back(std::int64_t(at) + i);
    }
    return found;
}

bool IsLink(const Library& lib, IInArchive7* archive, std::uint32_t i)
{
    bool link = false;
    PropVariant v;
    if (archive->GetProperty(i, kpidAttrib, &v) == kOk && v.vt == kVtUi4) {
        const std::uint32_t a = v.u32;
        // A reparse point, or a Unix mode kept in the high half.
        link = (a & 0x400) != 0 || ((a & 0x8000) != 0 && S_ISLNK(a >> 16));
    }
    lib.Clear(v);
    if (archive->GetProperty(i, kpidPosixAttrib, &v) == kOk && v.vt == kVtUi4 && S_ISLNK(v.u32))
        link = true;
    lib.Clear(v);
    if (archive->GetProperty(i, kpidSymLink, &v) == kOk && v.vt == kVtBstr && v.bstr && v.bstr[0])
        link = true;
    lib.Clear(v);
    return link;
}

} // namespace

std::string LibraryPath()
{
    // Fixed: a library the environment could name would run inside the
    // program with its rights.
    return "/usr/lib/p7zip/7z.so";
}

const char* ResultName(Result result)
{
    switch (result) {
    case Result::Ok:
        return "unpacked";
    case Result::Cancelled:
        return "cancelled";
    case Result::NoLibrary:
        return "no format library";
    case Result::NotAnArchive:
        return "not an archive";
    case Result::UnsafeEntry:
        return "an entry would leave the folder";
    case Result::NoSpace:
        return "not enough disk space";
    case Result::WriteFailed:
        return "cannot write";
    case Result::DataError:
        return "damaged or unsupported data";
    }
    return "?";
}

bool SafeEntryPath(std::wstring_view name, stdfs::path& relative)
{
    relative.clear();
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of(L"/\\", start);
        if (end == std::wstring_view::npos)
            end = name.size();
        const std::wstring_view part = name.substr(start, end - start);
        if (part == L"..")
            return false;
        if (part.find(L'\0') != std::wstring_view::npos)
            return false;
        if (!part.empty() && part != L".")
            relative /= platform::text::ToUtf8(std::wstring(part));
        start = end + 1;
    }
    return !relative.empty();
}

namespace {

// The space check every way of unpacking makes before it writes: the
// entries' announced sizes must fit the free space of the target's volume.
// Makes the target folder; the budget left for entries of unknown size goes
// to `budget`.
bool ReserveAndMakeTarget(const stdfs::path& target, std::uint64_t total, const Options& options,
                          std::uint64_t& budget, Report& report)
{
    std::error_code ec;
    const stdfs::path parent = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    std::uint64_t available = 0;
    bool known = false;
    if (options.freeSpace) {
        known = options.freeSpace(parent, available);
    } else {
        const stdfs::space_info space = stdfs::space(parent, ec);
        known = !ec;
        available = space.available;
    }
    if (!known || total > available) {
        report.result = Result::NoSpace;
        report.error = "the entries need " + std::to_string(total) + " bytes";
        return false;
    }
    if (::mkdir(target.c_str(), 0755) != 0) {
        report.result = Result::WriteFailed;
        report.error = "cannot make " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    budget = available - total;
    return true;
}

// `checkFailed`: an entry was decoded and failed its check. `headerEntries`:
// how many entries the archive's own headers hold, where they were walked.
Report ExtractWith7Zip(int fd, const char* format, const stdfs::path& archivePath, const stdfs::path& target,
                       const Options& options, std::size_t headerEntries, bool& checkFailed)
{
    Report report;
    const Library& lib = TheLibrary();
    if (!lib.Usable()) {
        report.result = Result::NoLibrary;
        report.error = lib.error;
        return report;
    }
    const Guid* clsid = lib.Format(format);
    if (!clsid) {
        report.result = Result::NotAnArchive;
        report.error = std::string("the format library cannot unpack ") + format;
        return report;
    }
    void* object = nullptr;
    if (lib.createObject(clsid, &kIidInArchive, &object) != kOk || !object) {
        report.result = Result::NoLibrary;
        report.error = "the format library made no handler";
        return report;
    }
    const auto archive = Ref<IInArchive7>::Adopt(static_cast<IInArchive7*>(object));
    FileInStream in(fd);
    const std::uint64_t maxCheck = 1 << 20;
    if (archive->Open(&in, &maxCheck, nullptr) != kOk) {
        report.result = Result::NotAnArchive;
        report.error = archivePath.filename().string() + " cannot be opened as " + format;
        return report;
    }
    struct Closer {
        IInArchive7* a;
        ~Closer() { a->Close(); }
    } closer{archive.get()};
    {
        // A handler opens what it can of a damaged archive (a zip cut short
        // lists its entries from their own headers) and says so here.
        PropVariant v;
        bool damaged = archive->GetArchiveProperty(kpidErrorFlags, &v) == kOk && v.vt == kVtUi4 &&
                       (v.u32 & kErrorFlagsNotWhole) != 0;
        lib.Clear(v);
        // A RAR is unpacked only when the file ends with its end block, so
        // a handler that took less of the file stopped at a header it could
        // not read (it says no more than "data after the end"), and what it
        // lists is not the whole archive.
        struct stat st {};
        const bool rar = std::strcmp(format, "Rar") == 0 || std::strcmp(format, "Rar5") == 0;
        if (rar && ::fstat(fd, &st) == 0 && archive->GetArchiveProperty(kpidPhySize, &v) == kOk &&
            (v.vt == kVtUi8 || v.vt == kVtUi4) &&
            (v.vt == kVtUi8 ? v.u64 : v.u32) < std::uint64_t(st.st_size))
            damaged = true;
        lib.Clear(v);
        if (damaged) {
            report.result = Result::DataError;
            report.error = archivePath.filename().string() + " is damaged or cut short";
            return report;
        }
    }

    // Every name and size is checked before anything is written.
    std::uint32_t count = 0;
    archive->GetNumberOfItems(&count);
    if (count < headerEntries) {
        report.result = Result::DataError;
        report.error = kUnlisted;
        return report;
    }
    std::vector<Entry> entries(count);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry& e = entries[i];
        PropVariant v;
        std::wstring name;
        if (archive->GetProperty(i, kpidPath, &v) == kOk && v.vt == kVtBstr && v.bstr)
            name = v.bstr;
        lib.Clear(v);
        if (!SafeEntryPath(name, e.relative) || IsLink(lib, archive.get(), i)) {
            report.result = Result::UnsafeEntry;
            report.error = "the entry \"" + platform::text::ToUtf8(name) + "\" would leave the folder";
            return report;
        }
        if (archive->GetProperty(i, kpidIsDir, &v) == kOk && v.vt == kVtBool)
            e.isDir = v.b != 0;
        lib.Clear(v);
        if (archive->GetProperty(i, kpidSize, &v) == kOk && (v.vt == kVtUi8 || v.vt == kVtUi4)) {
            e.size = v.vt == kVtUi8 ? v.u64 : v.u32;
            e.sizeKnown = true;
        }
        lib.Clear(v);
        if (!e.isDir)
            total += e.size;
    }
    std::uint64_t budget = 0;
    if (!ReserveAndMakeTarget(target, total, options, budget, report))
        return report;

    ExtractCallback callback(target, entries, options);
    callback.SetBudget(budget);
    const HResult hr = archive->Extract(nullptr, 0xFFFFFFFFu, 0, &callback);
    report.files = callback.files;
    checkFailed = callback.checkFailed;
    if (callback.Cancelled()) {
        report.result = Result::Cancelled;
    } else if (callback.result() != Result::Ok) {
        report.result = callback.result();
        report.error = callback.error();
    } else if (hr != kOk) {
        report.result = Result::DataError;
        report.error = "the format library reported an error";
    } else if (callback.Whole() != std::size_t(std::count_if(entries.begin(), entries.end(),
                                                             [](const Entry& e) { return !e.isDir; }))) {
        // An entry the library listed but never handed out whole.
        report.result = Result::DataError;
        report.error = "the archive ends before all of its entries";
    } else {
        report.result = Result::Ok;
    }
    std::error_code ec;
    if (report.result != Result::Ok)
        stdfs::remove_all(target, ec);
    return report;
}

// ------------------------------------------------------------ RAR by libarchive
// Debian's format library decodes stored RAR entries only; compressed RAR 4
// and 5 archives, and those behind a self-extracting program, are read by
// libarchive under the same rules: every header is checked in a first pass
// before the second pass writes anything.

bool WriteAll(int fd, const char* p, std::size_t left)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

struct RarSource {
    int fd;
    std::int64_t base; // where the RAR data starts in the file
    std::vector<char> buffer = std::vector<char>(1 << 16);
};

la_ssize_t RarRead(struct archive*, void* data, const void** out)
{
    auto* s = static_cast<RarSource*>(data);
    ssize_t n;
    do
        n = ::read(s->fd, s->buffer.data(), s->buffer.size());
    while (n < 0 && errno == EINTR);
    *out = s->buffer.data();
    return n;
}

la_int64_t RarSeek(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* s = static_cast<RarSource*>(data);
    const off_t at = ::lseek(s->fd, whence == SEEK_SET ? off_t(s->base + offset) : off_t(offset), whence);
    return at < 0 ? ARCHIVE_FATAL : la_int64_t(at) - s->base;
}

la_int64_t RarSkip(struct archive* a, void* data, la_int64_t request)
{
    return RarSeek(a, data, request, SEEK_CUR) < 0 ? 0 : request;
}

// libarchive (and the compression libraries it brings) is loaded on the
// first RAR archive, not at the start of every program that links this
// library: few ever open one.
struct ArchiveApi {
    bool loaded = false;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
    decltype(&::archive_entry_size) entry_size = nullptr;
    decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&::archive_entry_symlink) entry_symlink = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_open1) read_open1 = nullptr;
    decltype(&::archive_read_set_callback_data) read_set_callback_data = nullptr;
    decltype(&::archive_read_set_read_callback) read_set_read_callback = nullptr;
    decltype(&::archive_read_set_seek_callback) read_set_seek_callback = nullptr;
    decltype(&::archive_read_set_skip_callback) read_set_skip_callback = nullptr;
    decltype(&::archive_read_support_format_rar) read_support_format_rar = nullptr;
    decltype(&::archive_read_support_format_rar5) read_support_format_rar5 = nullptr;
};

const ArchiveApi& Libarchive()
{
    static const ArchiveApi api = [] {
        ArchiveApi loaded;
        void* lib = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return loaded;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            return fn != nullptr;
        };
        loaded.loaded = bind(loaded.entry_filetype, "archive_entry_filetype") &&
                        bind(loaded.entry_hardlink, "archive_entry_hardlink") &&
                        bind(loaded.entry_pathname_utf8, "archive_entry_pathname_utf8") &&
                        bind(loaded.entry_size, "archive_entry_size") &&
                        bind(loaded.entry_size_is_set, "archive_entry_size_is_set") &&
                        bind(loaded.entry_symlink, "archive_entry_symlink") &&
                        bind(loaded.error_string, "archive_error_string") &&
                        bind(loaded.read_data, "archive_read_data") &&
                        bind(loaded.read_free, "archive_read_free") &&
                        bind(loaded.read_new, "archive_read_new") &&
                        bind(loaded.read_next_header, "archive_read_next_header") &&
                        bind(loaded.read_open1, "archive_read_open1") &&
                        bind(loaded.read_set_callback_data, "archive_read_set_callback_data") &&
                        bind(loaded.read_set_read_callback, "archive_read_set_read_callback") &&
                        bind(loaded.read_set_seek_callback, "archive_read_set_seek_callback") &&
                        bind(loaded.read_set_skip_callback, "archive_read_set_skip_callback") &&
                        bind(loaded.read_support_format_rar, "archive_read_support_format_rar") &&
                        bind(loaded.read_support_format_rar5, "archive_read_support_format_rar5");
        return loaded;
    }();
    return api;
}

struct RarReader {
    struct archive* a = Libarchive().loaded ? Libarchive().read_new() : nullptr;
    RarSource source;
    RarReader(int fd, std::int64_t base) : source{fd, base} {}
    ~RarReader()
    {
        if (a)
            Libarchive().read_free(a);
    }
    RarReader(const RarReader&) = delete;
    RarReader& operator=(const RarReader&) = delete;

    bool Open()
    {
        if (!a || ::lseek(source.fd, off_t(source.base), SEEK_SET) < 0)
            return false;
        Libarchive().read_support_format_rar(a);
        Libarchive().read_support_format_rar5(a);
        Libarchive().read_set_read_callback(a, RarRead);
        Libarchive().read_set_seek_callback(a, RarSeek);
        Libarchive().read_set_skip_callback(a, RarSkip);
        Libarchive().read_set_callback_data(a, &source);
        return Libarchive().read_open1(a) == ARCHIVE_OK;
    }
    std::string Error() const
    {
        const char* e = Libarchive().error_string(a);
        return e ? e : "libarchive reported an error";
    }
};

Report ExtractRar(int fd, std::int64_t base, const stdfs::path& archivePath, const stdfs::path& target,
                  const Options& options)
{
    Report report;
    auto cancelled = [&options] { return options.cancel && options.cancel->load(); };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::optional<DataChecks> dataChecks; // by entry
    {
        if (!Libarchive().loaded) {
            report.result = Result::NoLibrary;
            report.error = "RAR archives need libarchive, which could not be loaded";
            return report;
        }
        RarReader reader(fd, base);
        if (!reader.Open()) {
            report.result = Result::NotAnArchive;
            report.error = archivePath.filename().string() + " cannot be opened as RAR";
            return report;
        }
        struct archive_entry* entry = nullptr;
        int rc;
        while ((rc = Libarchive().read_next_header(reader.a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
            if (cancelled()) {
                report.result = Result::Cancelled;
                return report;
            }
            const char* utf8 = Libarchive().entry_pathname_utf8(entry);
            const std::wstring name = platform::text::FromUtf8(utf8 ? utf8 : "");
            Entry e;
            const auto type = Libarchive().entry_filetype(entry);
            const bool link = type == AE_IFLNK || Libarchive().entry_symlink(entry) != nullptr ||
                              Libarchive().entry_hardlink(entry) != nullptr;
            if (!SafeEntryPath(name, e.relative) || link || (type != AE_IFREG && type != AE_IFDIR)) {
                report.result = Result::UnsafeEntry;
                report.error = "the entry \"" + platform::text::ToUtf8(name) + "\" would leave the folder";
                return report;
            }
            e.isDir = type == AE_IFDIR;
            if (Libarchive().entry_size_is_set(entry) && Libarchive().entry_size(entry) >= 0) {
                e.size = std::uint64_t(Libarchive().entry_size(entry));
                e.sizeKnown = true;
            }
            if (!e.isDir)
                total += e.size;
            entries.push_back(std::move(e));
        }
        if (rc != ARCHIVE_EOF) {
            // Headers that cannot be read at all: not this RAR (a stub's
            // copy of the signature), else damaged.
            report.result = entries.empty() ? Result::NotAnArchive : Result::DataError;
            report.error = reader.Error();
            return report;
        }
        if (!EndsWithRarEnd(fd)) {
            report.result = entries.empty() ? Result::NotAnArchive : Result::DataError;
            report.error = kCutShort;
            return report;
        }
        // libarchive checks what it decompresses, but hands out the bytes
        // of a stored entry unchecked, and may take a damaged header for the
        // end: the headers are walked here, every entry is checked against
        // its header, and a listing that misses one is refused.
        std::string why;
        dataChecks = RarDataChecks(fd, base, why);
        if (!dataChecks || dataChecks->size() != entries.size()) {
            report.result = Result::DataError;
            report.error = dataChecks ? kUnlisted : why;
            return report;
        }
    }
    std::uint64_t budget = 0;
    if (!ReserveAndMakeTarget(target, total, options, budget, report))
        return report;
    auto fail = [&](Result r, const std::string& why) {
        report.result = r;
        report.error = why;
        std::error_code ec;
        stdfs::remove_all(target, ec);
        return report;
    };
    RarReader reader(fd, base);
    if (!reader.Open())
        return fail(Result::DataError, reader.Error());
    TargetFolders folders(target);
    std::vector<char> block(1 << 16);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& e = entries[index];
        struct archive_entry* entry = nullptr;
        const int rc = Libarchive().read_next_header(reader.a, &entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(Result::DataError, reader.Error());
        if (cancelled())
            return fail(Result::Cancelled, {});
        if (e.isDir) {
            if (folders.Folder(e.relative) < 0)
                return fail(Result::WriteFailed, "cannot make the folder " + e.relative.string());
            continue;
        }
        const int folder = folders.Folder(e.relative.parent_path());
        if (folder < 0)
            return fail(Result::WriteFailed, "cannot make the folder of " + e.relative.string());
        const int out = CreateIn(folder, e.relative.filename());
        if (out < 0)
            return fail(Result::WriteFailed,
                        "cannot create " + e.relative.string() + ": " + std::strerror(errno));
        ++report.files;
        const std::uint64_t limit = e.sizeKnown ? e.size : budget;
        std::uint64_t written = 0;
        std::uint32_t crc = 0;
        Result bad = Result::Ok;
        std::string why;
        for (;;) {
            if (cancelled()) {
                bad = Result::Cancelled;
                break;
            }
            const la_ssize_t n = Libarchive().read_data(reader.a, block.data(), block.size());
            if (n == 0)
                break;
            if (n < 0) {
                bad = Result::DataError;
                why = "an entry cannot be unpacked (damaged, an unknown method or a password): " +
                      reader.Error();
                break;
            }
            if (written + std::uint64_t(n) > limit) {
                bad = Result::DataError;
                why = "an entry is larger than the archive announced";
                break;
            }
            if (!WriteAll(out, block.data(), std::size_t(n))) {
                bad = Result::WriteFailed;
                why = "a file could not be written";
                break;
            }
            crc = Crc32(reinterpret_cast<const unsigned char*>(block.data()), std::size_t(n), crc);
            written += std::uint64_t(n);
        }
        if (bad == Result::Ok && e.sizeKnown && written != e.size) {
            // The data ended before the size the archive gave.
            bad = Result::DataError;
            why = "the entry \"" + e.relative.string() + "\" ends early";
        }
        if (bad == Result::Ok && (*dataChecks)[index] && crc != *(*dataChecks)[index]) {
            bad = Result::DataError;
            why = "the entry \"" + e.relative.string() + "\" fails its check: the data is damaged";
        }
        if (::close(out) != 0 && bad == Result::Ok) {
            bad = Result::WriteFailed;
            why = "a file could not be written";
        }
        if (bad != Result::Ok)
            return fail(bad, why);
    }
    report.result = Result::Ok;
    return report;
}

} // namespace

Report ExtractAll(const stdfs::path& archivePath, const stdfs::path& target, const Options& options)
{
    Report report;
    const int fd = hostfile::OpenRegularForReading(archivePath);
    if (fd < 0) {
        report.result = Result::NotAnArchive;
        report.error = "cannot open " + archivePath.string();
        return report;
    }
    std::unique_ptr<int, void (*)(int*)> closeFd(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    const char* format = FormatOf(fd);
    std::vector<std::int64_t> rarStarts;
    if (format) {
        const bool rar = std::strcmp(format, "Rar") == 0 || std::strcmp(format, "Rar5") == 0;
        if (rar && !EndsWithRarEnd(fd)) {
            report.result = Result::DataError;
            report.error = kCutShort;
            return report;
        }
        std::string why;
        std::optional<DataChecks> headers;
        if (rar && !(headers = RarDataChecks(fd, 0, why))) {
            report.result = Result::DataError;
            report.error = why;
            return report;
        }
        bool checkFailed = false;
        report = ExtractWith7Zip(fd, format, archivePath, target, options, headers ? headers->size() : 0,
                                 checkFailed);
        // What the format library cannot decode of a RAR goes to libarchive;
        // a refusal (an entry, the space, the target) stands, and so does
        // an entry whose data failed its check: another reader would only
        // hand out the same damaged bytes.
        if (!rar || checkFailed ||
            (report.result != Result::NoLibrary && report.result != Result::NotAnArchive &&
             report.result != Result::DataError))
            return report;
        rarStarts = {0};
    } else {
        rarStarts = RarSignaturesAfterStub(fd);
        report.result = Result::NotAnArchive;
        report.error = archivePath.filename().string() + " is no archive we unpack";
    }
    for (const std::int64_t start : rarStarts) {
        report = ExtractRar(fd, start, archivePath, target, options);
        if (report.result != Result::NotAnArchive)
            break;
    }
    return report;
}

} // namespace platform::archive
