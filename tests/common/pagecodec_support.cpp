// pagecodec_support.cpp - shared helpers of the page-codec, SQL and XML tests.
#include "pagecodec_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "PageCodec.h"
#include "PageCodecVfs.h"

namespace fsys = std::filesystem;

namespace pagecodec_test {

TempPrefix::TempPrefix() : m_prefixEnv("WINEPREFIX", (Path() / "prefix").string())
{
    const fsys::path prefix = Path() / "prefix";
    fsys::create_directories(prefix / "drive_c");
    fsys::create_directories(prefix / "dosdevices");
    fsys::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fsys::create_directory_symlink("/", prefix / "dosdevices" / "z:");
}

std::wstring TempPrefix::WinPath(const std::string& name) const
{
    // Each byte becomes one wide character, so only ASCII names map one to one.
    return L"C:\\" + std::wstring(name.begin(), name.end());
}

std::string TempPrefix::HostPath(const std::string& name) const
{
    return (Path() / "prefix" / "drive_c" / name).string();
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // The error_code overload returns false on error instead of throwing.
    return fsys::exists(path, ec);
}

void RemoveDatabase(const std::string& path)
{
    std::error_code ec;
    // Removes the database together with its journal, WAL and shared-memory files, and ignores any
    // that are absent.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fsys::remove(path + suffix, ec);
}

sqlite3* OpenDb(const std::string& path, const char* vfs, const std::string* key)
{
    sqlite3* db = nullptr;
    // A failed open is only reported, so the handle is returned to the caller either way.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    EXPECT_EQ(rc, SQLITE_OK) << (db ? sqlite3_errmsg(db) : "no handle");
    if (key) {
        // The key is set on the open handle before any page is read.
        EXPECT_EQ(SetCodecKey(db, key->data(), int(key->size())), 0);
    }
    return db;
}

int Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Rows come back one per line, columns joined by '|', NULL as empty text, and any prepare or step
// failure as "error N".
std::string Query(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return "error " + std::to_string(rc);
    std::string out;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i)
                out += '|';
            const auto* text = sqlite3_column_text(stmt, i);
            out += text ? reinterpret_cast<const char*>(text) : "";
        }
        out += '\n';
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        return "error " + std::to_string(rc);
    return out;
}

void CloseDb(sqlite3* db)
{
    // Closing must succeed here, so statements still open fail the test.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// ------------------------------------------------------------ faulting VFS

namespace fault {
namespace {

// calls counts every checked call, and at is the 1-based call to fail. dead is set after a crash,
// and openFlags keeps the flags of every open until cleared.
struct State {
    Mode mode = Mode::Off;
    int at = 0;
    bool torn = false;
    int calls = 0;
    bool fired = false;
    bool dead = false;
    std::vector<int> openFlags;
} g;

// True when this call is to fail. `mutating` calls also fail after a crash.
bool Hit(bool mutating)
{
    // The count advances even while disarmed, so Calls() can measure a workload.
    ++g.calls;
    if (g.mode == Mode::Off)
        return false;
    // After a crash, only mutating calls fail, so reads still see what reached the file before it.
    if (g.dead)
        return mutating;
    if (g.calls == g.at) {
        g.fired = true;
        if (g.mode == Mode::Crash)
            g.dead = true;
        return true;
    }
    return false;
}

struct FaultFile {
    sqlite3_file file;
    // The base VFS's file object sits right after this struct, in the space that szOsFile
    // reserves.
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* Base()
{
    static sqlite3_vfs* base = sqlite3_vfs_find("unix");
    return base;
}

sqlite3_file* R(sqlite3_file* p)
{
    return reinterpret_cast<FaultFile*>(p)->Real();
}

int fClose(sqlite3_file* p)
{
    return R(p)->pMethods->xClose(R(p));
}
int fRead(sqlite3_file* p, void* b, int n, sqlite3_int64 o)
{
    if (Hit(false))
        return SQLITE_IOERR_READ;
    return R(p)->pMethods->xRead(R(p), b, n, o);
}
int fWrite(sqlite3_file* p, const void* b, int n, sqlite3_int64 o)
{
    if (Hit(true)) {
        // Only the firing write of a torn crash writes its first half, e.g. 2048 of 4096 bytes;
        // later writes fail outright.
        if (g.torn && g.mode == Mode::Crash && g.calls == g.at)
            R(p)->pMethods->xWrite(R(p), b, n / 2, o);
        return SQLITE_IOERR_WRITE;
    }
    return R(p)->pMethods->xWrite(R(p), b, n, o);
}
int fTruncate(sqlite3_file* p, sqlite3_int64 s)
{
    if (Hit(true))
        return SQLITE_IOERR_TRUNCATE;
    return R(p)->pMethods->xTruncate(R(p), s);
}
int fSync(sqlite3_file* p, int f)
{
    if (Hit(true))
        return SQLITE_IOERR_FSYNC;
    return R(p)->pMethods->xSync(R(p), f);
}
int fFileSize(sqlite3_file* p, sqlite3_int64* s)
{
    if (Hit(false))
        return SQLITE_IOERR_FSTAT;
    return R(p)->pMethods->xFileSize(R(p), s);
}
// Locking, file control and shared-memory calls pass straight through and are not counted.
int fLock(sqlite3_file* p, int l)
{
    return R(p)->pMethods->xLock(R(p), l);
}
int fUnlock(sqlite3_file* p, int l)
{
    return R(p)->pMethods->xUnlock(R(p), l);
}
int fCheck(sqlite3_file* p, int* o)
{
    return R(p)->pMethods->xCheckReservedLock(R(p), o);
}
int fControl(sqlite3_file* p, int op, void* a)
{
    return R(p)->pMethods->xFileControl(R(p), op, a);
}
int fSector(sqlite3_file* p)
{
    return R(p)->pMethods->xSectorSize(R(p));
}
int fCaps(sqlite3_file* p)
{
    return R(p)->pMethods->xDeviceCharacteristics(R(p));
}
int fShmMap(sqlite3_file* p, int a, int b, int c, void volatile** d)
{
    return R(p)->pMethods->xShmMap(R(p), a, b, c, d);
}
int fShmLock(sqlite3_file* p, int a, int b, int c)
{
    return R(p)->pMethods->xShmLock(R(p), a, b, c);
}
void fShmBarrier(sqlite3_file* p)
{
    R(p)->pMethods->xShmBarrier(R(p));
}
int fShmUnmap(sqlite3_file* p, int d)
{
    return R(p)->pMethods->xShmUnmap(R(p), d);
}

// Version 2 has no memory-mapped fetch, so the last two slots are null.
const sqlite3_io_methods kFaultMethods = {
    2,        fClose,  fRead, fWrite,  fTruncate, fSync,       fFileSize, fLock,   fUnlock, fCheck,
    fControl, fSector, fCaps, fShmMap, fShmLock,  fShmBarrier, fShmUnmap, nullptr, nullptr};

int vOpen(sqlite3_vfs*, const char* name, sqlite3_file* p, int flags, int* out)
{
    auto* f = reinterpret_cast<FaultFile*>(p);
    // Clearing pMethods first means a failed open leaves nothing for SQLite to close.
    f->file.pMethods = nullptr;
    g.openFlags.push_back(flags);
    if (Hit(true))
        return SQLITE_CANTOPEN;
    const int rc = Base()->xOpen(Base(), name, f->Real(), flags, out);
    // The fault methods are installed only when the base open set its own.
    f->file.pMethods = f->Real()->pMethods ? &kFaultMethods : nullptr;
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int sync)
{
    if (Hit(true))
        return SQLITE_IOERR_DELETE;
    return Base()->xDelete(Base(), name, sync);
}
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    // Access, path, randomness, sleep, time and error calls are not counted.
    return Base()->xAccess(Base(), name, flags, out);
}
int vFull(sqlite3_vfs*, const char* name, int n, char* out)
{
    return Base()->xFullPathname(Base(), name, n, out);
}
int vRandom(sqlite3_vfs*, int n, char* out)
{
    return Base()->xRandomness(Base(), n, out);
}
int vSleep(sqlite3_vfs*, int us)
{
    return Base()->xSleep(Base(), us);
}
int vTime(sqlite3_vfs*, double* out)
{
    return Base()->xCurrentTime(Base(), out);
}
int vTime64(sqlite3_vfs*, sqlite3_int64* out)
{
    return Base()->xCurrentTimeInt64(Base(), out);
}
int vLastError(sqlite3_vfs*, int n, char* out)
{
    return Base()->xGetLastError(Base(), n, out);
}

sqlite3_vfs* FaultVfs()
{
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v{};
        v.iVersion = 2;
        // Room for this wrapper's struct followed by the base file object.
        v.szOsFile = int(sizeof(FaultFile)) + Base()->szOsFile;
        v.mxPathname = Base()->mxPathname;
        v.zName = "pagecodec-fault";
        v.xOpen = vOpen;
        v.xDelete = vDelete;
        v.xAccess = vAccess;
        v.xFullPathname = vFull;
        v.xRandomness = vRandom;
        v.xSleep = vSleep;
        v.xCurrentTime = vTime;
        v.xGetLastError = vLastError;
        v.xCurrentTimeInt64 = vTime64;
        return v;
    }();
    return &vfs;
}

} // namespace

void Arm(Mode mode, int at, bool torn)
{
    g.mode = mode;
    g.at = at;
    g.torn = torn;
    // The count restarts here, so at counts calls made after arming.
    g.calls = 0;
    g.fired = false;
    g.dead = false;
}

void Disarm()
{
    // calls and fired are kept, so they can still be read after disarming.
    g.mode = Mode::Off;
    g.dead = false;
}

bool Fired()
{
    return g.fired;
}

int Calls()
{
    return g.calls;
}

const std::vector<int>& OpenFlags()
{
    return g.openFlags;
}

void ResetOpenFlags()
{
    // Open flags accumulate across runs until cleared here.
    g.openFlags.clear();
}

} // namespace fault

namespace {
std::once_flag g_registered;

void RegisterAll()
{
    // call_once keeps repeated calls from registering the VFSes twice; the fault VFS is
    // registered, not as default, before the codec is layered on it.
    std::call_once(g_registered, [] {
        sqlite3_initialize();
        sqlite3_vfs* plain = sqlite3_vfs_find("unix");
        PageCodecVfsRegister("pagecodec-test", plain, false);
        sqlite3_vfs_register(fault::FaultVfs(), 0);
        PageCodecVfsRegister("pagecodec-over-fault", fault::FaultVfs(), false);
    });
}
} // namespace

const char* CodecVfs()
{
    RegisterAll();
    // The name is passed to sqlite3_open_v2 as the VFS.
    return "pagecodec-test";
}

const char* CodecOverFaultVfs()
{
    RegisterAll();
    return "pagecodec-over-fault";
}

} // namespace pagecodec_test
