// ISQLiteWrapper.h - the Utility plug-in's facade over the SQL engine. Every
// database the plug-in keeps (definitions, ignore list, statistics,
// quarantine) is opened, queried and closed through it, and it is the only
// place where a key reaches the page codec (PageCodec.h).
//
// A new object for every request. The object keeps no handle: every
// operation takes the engine's database or statement handle from the caller,
// who owns it. A database made by Open or OpenWithKey goes back through
// Close; a statement made by Prepare or Prepare16 goes back through Finalize
// (a database with statements that were not finalized cannot be closed).
//
// Text: file names are Windows paths ("C:\ProgramData\...\Ignore.db"), mapped
// onto the machine prefix; the statements of Prepare16 and the texts of
// ColumnText16/BindText16/ErrorMessage16 are UTF-16 (char16_t), and their
// lengths are in bytes; Prepare, ExecScript and ExecFile take 8-bit (UTF-8)
// SQL. Result codes are the engine's own: 0 success, 100 a row is ready, 101
// the statement has finished, the engine's error codes otherwise.
//
// Operations that pass straight to the engine (Close, Prepare16 ... BindText16)
// return its result unchanged. BindBlob and BindText16 bind without a copy:
// the caller keeps the buffer alive until the statement has been stepped for
// the last time or finalized.
//
// ExecScript and ExecFile run the caller's SQL as it stands: they are for the
// plug-in's own statements. SQL that comes from outside (definition scripts)
// goes through IMalDBWrapper::ExecSql, which checks every statement.
#pragma once

#include <cstdint>
#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

struct sqlite3;
struct sqlite3_stmt;

class ISQLiteWrapper : public CExtUnknown {
public:
    // Open, then the key's bytes to the page codec (SetCodecKey) for the main
    // database, then SetCacheSize. The open's code when it fails (no key is
    // set, *db is null); else the key entry's code (a failing key entry leaves
    // the handle open: the caller closes it).
    virtual int OpenWithKey(const std::wstring& fileName, sqlite3** db, const void* key, int keyLength) = 0;
    // Opens (creating a missing file; a new database gets UTF-16 as its text
    // encoding) and sets the page cache to 24,000 pages. The open's code; on
    // failure *db is null and nothing stays open.
    virtual int Open(const std::wstring& fileName, sqlite3** db) = 0;
    virtual int Close(sqlite3* db) = 0;
    // Runs every statement of an 8-bit SQL file to its end, rows included,
    // stopping at the first error. 1 when all ran; 0 when the file is missing,
    // cannot be opened (no sharing) or read, or a statement fails.
    virtual BOOL ExecFile(sqlite3* db, const std::wstring& path) = 0;
    // Runs the statements of the text one by one, each stepped exactly once.
    // 1 when every statement finished (an empty text or trailing whitespace
    // included); 0 at the first statement that fails to compile or to run,
    // or that yields a row. Statements that ran before stay applied: no
    // transaction is opened here.
    virtual BOOL ExecScript(sqlite3* db, const char* sql) = 0;
    // bytes: the statement's length in bytes (twice the character count), -1
    // up to the terminator. tail (may be null): where the next statement begins.
    virtual int Prepare16(sqlite3* db, const char16_t* sql, int bytes, sqlite3_stmt** stmt,
                          const void** tail) = 0;
    virtual int Prepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail) = 0;
    virtual int Step(sqlite3_stmt* stmt) = 0;
    // Null is accepted (0).
    virtual int Finalize(sqlite3_stmt* stmt) = 0;
    // The latest error's text; owned by the engine, valid until the next call
    // on the handle.
    virtual const char16_t* ErrorMessage16(sqlite3* db) = 0;
    virtual std::int64_t LastInsertRowId(sqlite3* db) = 0;
    // Columns count from 0; the pointers belong to the statement and stay
    // valid until the next step or finalize.
    virtual const void* ColumnBlob(sqlite3_stmt* stmt, int column) = 0;
    virtual int ColumnBytes16(sqlite3_stmt* stmt, int column) = 0;
    virtual double ColumnDouble(sqlite3_stmt* stmt, int column) = 0;
    virtual int ColumnInt(sqlite3_stmt* stmt, int column) = 0;
    virtual std::int64_t ColumnInt64(sqlite3_stmt* stmt, int column) = 0;
    virtual const char16_t* ColumnText16(sqlite3_stmt* stmt, int column) = 0;
    virtual const unsigned char* ColumnText(sqlite3_stmt* stmt, int column) = 0;
    virtual int ColumnType(sqlite3_stmt* stmt, int column) = 0;
    // Parameters count from 1.
    virtual int BindDouble(sqlite3_stmt* stmt, int parameter, double value) = 0;
    virtual int BindInt(sqlite3_stmt* stmt, int parameter, int value) = 0;
    virtual int BindInt64(sqlite3_stmt* stmt, int parameter, std::int64_t value) = 0;
    virtual int BindBlob(sqlite3_stmt* stmt, int parameter, const void* data, int bytes) = 0;
    // bytes: -1 up to the terminator.
    virtual int BindText16(sqlite3_stmt* stmt, int parameter, const char16_t* text, int bytes) = 0;
    // "PRAGMA cache_size = 24000;" on the handle.
    virtual int SetCacheSize(sqlite3* db) = 0;
};
