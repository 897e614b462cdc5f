// pagecodec_support.h - what the page-codec, SQL and XML tests share: a
// temporary folder, a runner for outside programs (the sqlite3 shell), small
// SQLite helpers, and a faulting VFS that the codec shim can sit on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace pagecodec_test {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("pc") {}
    std::string File(const std::string& name) const { return (Path() / name).string(); }
};

// TempDir plus a machine prefix inside it: WINEPREFIX points at
// <dir>/prefix with drive C: (drive_c) and Z: (/); restored on destruction.
class TempPrefix : public TempDir {
public:
    TempPrefix();
    // The Windows path of a file in drive_c ("C:\name"), and its host path.
    std::wstring WinPath(const std::string& name) const;
    std::string HostPath(const std::string& name) const;

private:
    testsupport::ScopedEnv m_prefixEnv;
};

using testsupport::RunTool;
using testsupport::ToolResult;

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Removes path, path-journal, path-wal and path-shm.
void RemoveDatabase(const std::string& path);

// Opens `path` through `vfs` (null: the default VFS); with a key, keys it
// with SetCodecKey and expects 0. Fails the test on an open error.
sqlite3* OpenDb(const std::string& path, const char* vfs, const std::string* key = nullptr);
// sqlite3_exec; the result code.
int Exec(sqlite3* db, const std::string& sql);
// The rows of a query as "a|b\n" lines; on error "error <code>".
std::string Query(sqlite3* db, const std::string& sql);
void CloseDb(sqlite3* db);

// The shim under test over the plain default VFS ("pagecodec-test"), and one
// over the faulting VFS ("pagecodec-over-fault"). Registered once.
const char* CodecVfs();
const char* CodecOverFaultVfs();

// ------------------------------------------------------------ faulting VFS
// Counts the I/O calls made through it (open, read, write, sync, truncate,
// file size, delete) and fails one of them on request:
//   Once:  call number `at` fails, later calls work (a transient error);
//   Crash: call number `at` and every later write, sync, truncate, delete
//          and open fail without effect; with `torn`, a failing write first
//          writes the front half of its buffer. Reads keep working, so the
//          connection can be closed; the files are left as a crash leaves them.
namespace fault {
enum class Mode { Off, Once, Crash };
void Arm(Mode mode, int at, bool torn = false);
void Disarm();
bool Fired();
int Calls();
// Open flags of every file opened through the faulting VFS since Arm/Reset.
const std::vector<int>& OpenFlags();
void ResetOpenFlags();
} // namespace fault

} // namespace pagecodec_test
