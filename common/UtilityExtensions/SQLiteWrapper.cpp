// SQLiteWrapper.cpp - opening, keying and scripting SQLite databases for the
// plug-in's services; the remaining operations pass straight to the engine.
#include "SQLiteWrapper.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PageCodec.h"
#include "PageCodecVfs.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace fs = platform::fs;

namespace {

constexpr char kCacheSizeStatement[] = "PRAGMA cache_size = 24000;";

// True when nothing but blanks and line ends remain.
bool OnlyWhitespace(const char* text)
{
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n' && *text != '\f' && *text != '\v')
            return false;
    return true;
}

// Opens through the page-codec shim (so that any connection can take a key;
// an unkeyed one reads and writes plain pages) with the engine's UTF-16 open,
// which gives a new database UTF-16 as its text encoding. On failure *db is
// null and nothing stays open.
int OpenHandle(const std::wstring& fileName, sqlite3** db)
{
    if (!db)
        return SQLITE_MISUSE;
    *db = nullptr;
    const int vfs = PageCodecVfsInstall();
    if (vfs != SQLITE_OK)
        return vfs;
    std::filesystem::path host;
    if (fileName.empty() || !fs::ToHostPath(fileName, host))
        return SQLITE_CANTOPEN;
    const std::u16string name = platform::text::ToUtf16(platform::text::FromUtf8(host.string()));
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open16(name.c_str(), &handle);
    if (rc != SQLITE_OK) {
        sqlite3_close(handle);
        return rc;
    }
    // No SQL run on these connections may load code into the process.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    *db = handle;
    return SQLITE_OK;
}

} // namespace

int CSQLiteWrapper::Open(const std::wstring& fileName, sqlite3** db)
{
    return NoThrow<int>(SQLITE_NOMEM, [&]() -> int {
        const int rc = OpenHandle(fileName, db);
        if (rc == SQLITE_OK)
            SetCacheSize(*db);
        return rc;
    });
}

int CSQLiteWrapper::OpenWithKey(const std::wstring& fileName, sqlite3** db, const void* key, int keyLength)
{
    return NoThrow<int>(SQLITE_NOMEM, [&]() -> int {
        const int rc = OpenHandle(fileName, db);
        if (rc != SQLITE_OK)
            return rc;
        // The key goes in before any page is read: the cache must never hold a
        // page decoded without it.
        const int keyed = SetCodecKey(*db, key, keyLength);
        SetCacheSize(*db);
        return keyed;
    });
}

int CSQLiteWrapper::Close(sqlite3* db)
{
    return sqlite3_close(db);
}

BOOL CSQLiteWrapper::ExecFile(sqlite3* db, const std::wstring& path)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!db)
            return FALSE;
        HANDLE file = fs::CreateFile(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE)
            return FALSE;
        BOOL result = FALSE;
        std::int64_t size = 0;
        if (fs::GetFileSizeEx(file, &size) && size >= 0 && size < 0x7FFFFFFF) {
            std::vector<char> text(std::size_t(size) + 1, '\0');
            DWORD read = 0;
            if (fs::ReadFile(file, text.data(), DWORD(size), &read) && read == DWORD(size))
                result = sqlite3_exec(db, text.data(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        fs::CloseHandle(file);
        return result;
    });
}

BOOL CSQLiteWrapper::ExecScript(sqlite3* db, const char* sql)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!db || !sql)
            return FALSE;
        const char* rest = sql;
        int rc = SQLITE_OK;
        for (;;) {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            rc = Prepare(db, rest, -1, &stmt, &tail);
            if (rc == SQLITE_OK && stmt)
                rc = Step(stmt);
            Finalize(stmt);
            if (rc == SQLITE_OK && !stmt) {
                // No statement in this piece: the end of the text, or an empty
                // statement (a lone ";") with more text after it, which must not
                // end the script early and report the rest as done.
                if (!tail || tail == rest || OnlyWhitespace(tail))
                    break;
                rest = tail;
                continue;
            }
            if (rc != SQLITE_DONE)
                break;
            rest = tail;
        }
        return rc == SQLITE_OK || rc == SQLITE_DONE;
    });
}

int CSQLiteWrapper::Prepare16(sqlite3* db, const char16_t* sql, int bytes, sqlite3_stmt** stmt,
                              const void** tail)
{
    return sqlite3_prepare16_v2(db, sql, bytes, stmt, tail);
}

int CSQLiteWrapper::Prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail)
{
    return sqlite3_prepare_v2(db, sql, bytes, stmt, tail);
}

int CSQLiteWrapper::Step(sqlite3_stmt* stmt)
{
    return sqlite3_step(stmt);
}

int CSQLiteWrapper::Finalize(sqlite3_stmt* stmt)
{
    return sqlite3_finalize(stmt);
}

const char16_t* CSQLiteWrapper::ErrorMessage16(sqlite3* db)
{
    return static_cast<const char16_t*>(sqlite3_errmsg16(db));
}

std::int64_t CSQLiteWrapper::LastInsertRowId(sqlite3* db)
{
    return sqlite3_last_insert_rowid(db);
}

const void* CSQLiteWrapper::ColumnBlob(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_blob(stmt, column);
}

int CSQLiteWrapper::ColumnBytes16(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_bytes16(stmt, column);
}

double CSQLiteWrapper::ColumnDouble(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_double(stmt, column);
}

int CSQLiteWrapper::ColumnInt(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_int(stmt, column);
}

std::int64_t CSQLiteWrapper::ColumnInt64(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_int64(stmt, column);
}

const char16_t* CSQLiteWrapper::ColumnText16(sqlite3_stmt* stmt, int column)
{
    return static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
}

const unsigned char* CSQLiteWrapper::ColumnText(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_text(stmt, column);
}

int CSQLiteWrapper::ColumnType(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_type(stmt, column);
}

int CSQLiteWrapper::BindDouble(sqlite3_stmt* stmt, int parameter, double value)
{
    return sqlite3_bind_double(stmt, parameter, value);
}

int CSQLiteWrapper::BindInt(sqlite3_stmt* stmt, int parameter, int value)
{
    return sqlite3_bind_int(stmt, parameter, value);
}

int CSQLiteWrapper::BindInt64(sqlite3_stmt* stmt, int parameter, std::int64_t value)
{
    return sqlite3_bind_int64(stmt, parameter, value);
}

int CSQLiteWrapper::BindBlob(sqlite3_stmt* stmt, int parameter, const void* data, int bytes)
{
    return sqlite3_bind_blob(stmt, parameter, data, bytes, SQLITE_STATIC);
}

int CSQLiteWrapper::BindText16(sqlite3_stmt* stmt, int parameter, const char16_t* text, int bytes)
{
    return sqlite3_bind_text16(stmt, parameter, text, bytes, SQLITE_STATIC);
}

int CSQLiteWrapper::SetCacheSize(sqlite3* db)
{
    return sqlite3_exec(db, kCacheSizeStatement, nullptr, nullptr, nullptr);
}
