// SQLiteWrapper.h - CSQLiteWrapper, the plug-in's facade over the SQL engine
// (ISQLiteWrapper.h has the contract).
#pragma once

#include "ExtUnknownImpl.h"
#include "ISQLiteWrapper.h"

// Open, OpenWithKey, ExecFile and ExecScript add logic; the other methods pass their arguments
// straight to the matching SQLite call.
class CSQLiteWrapper : public CExtUnknownImpl<ISQLiteWrapper, IID_ISQLiteWrapper> {
public:
    CSQLiteWrapper() = default;

    // The key is set before the cache size, and the keying code is returned; when keying fails the
    // handle stays open in *db and still needs Close.
    int OpenWithKey(const std::wstring& fileName, sqlite3** db, const void* key, int keyLength) override;
    int Open(const std::wstring& fileName, sqlite3** db) override;
    int Close(sqlite3* db) override;
    // Runs the whole file as one sqlite3_exec; a null db, an unreadable file or a file of
    // 0x7FFFFFFF bytes or more gives FALSE.
    BOOL ExecFile(sqlite3* db, const std::wstring& path) override;
    // Steps each statement once, in order, and stops at the first that does not end with
    // SQLITE_DONE; empty statements such as a lone ";" are skipped.
    BOOL ExecScript(sqlite3* db, const char* sql) override;
    int Prepare16(sqlite3* db, const char16_t* sql, int bytes, sqlite3_stmt** stmt,
                  const void** tail) override;
    int Prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) override;
    int Step(sqlite3_stmt* stmt) override;
    int Finalize(sqlite3_stmt* stmt) override;
    const char16_t* ErrorMessage16(sqlite3* db) override;
    std::int64_t LastInsertRowId(sqlite3* db) override;
    const void* ColumnBlob(sqlite3_stmt* stmt, int column) override;
    int ColumnBytes16(sqlite3_stmt* stmt, int column) override;
    double ColumnDouble(sqlite3_stmt* stmt, int column) override;
    int ColumnInt(sqlite3_stmt* stmt, int column) override;
    std::int64_t ColumnInt64(sqlite3_stmt* stmt, int column) override;
    const char16_t* ColumnText16(sqlite3_stmt* stmt, int column) override;
    const unsigned char* ColumnText(sqlite3_stmt* stmt, int column) override;
    int ColumnType(sqlite3_stmt* stmt, int column) override;
    int BindDouble(sqlite3_stmt* stmt, int parameter, double value) override;
    int BindInt(sqlite3_stmt* stmt, int parameter, int value) override;
    int BindInt64(sqlite3_stmt* stmt, int parameter, std::int64_t value) override;
    // Here and in BindText16, SQLITE_STATIC means the engine keeps the caller's pointer, so the
    // buffer must outlive the statement's use of the binding.
    int BindBlob(sqlite3_stmt* stmt, int parameter, const void* data, int bytes) override;
    int BindText16(sqlite3_stmt* stmt, int parameter, const char16_t* text, int bytes) override;
    int SetCacheSize(sqlite3* db) override;

private:
    ~CSQLiteWrapper() override = default;
};
