// CppSQLite3.h - a thin class layer over SQLite's UTF-16 interface that turns
// every engine error into a CppSQLite3Exception.
//
// CppSQLite3DB is a connection, CppSQLite3Query a cursor over one compiled
// statement, CppSQLite3Exception an error code with its formatted message.
// Codes are SQLite's primary result codes, plus CPPSQLITE_ERROR (1000) for
// the wrapper's own errors ("Database not open", "Null Virtual Machine
// pointer", "Invalid field index requested").
//
// Files are named with Windows paths ("C:\ProgramData\...\drv_db.db"), mapped
// onto the machine prefix by platform::fs. Every connection is opened through
// the page-codec shim (PageCodecVfs.h), so a handle made here can be keyed by
// the page codec's key entries; without a key the database is plain. New
// databases get UTF-16 as their text encoding.
//
// Statements are compiled with sqlite3_prepare16_v2: a schema change is
// recompiled by the engine itself, and a failing step reports its own code.
// Any step result other than "row" or "done" is thrown, SQLITE_BUSY and
// constraint failures included: a failed write never looks like success.
//
// Values can be spliced into statement text with EscapeSQLQuotes, or bound
// as parameters ("?") with the overloads taking CppSQLite3Params; outside text
// (names, paths, data read from the machine) should go the bound way.
//
// One connection object per thread. A query keeps its statement until it is
// finalized or destroyed; destroying the connection first is harmless (the
// engine closes it when its last statement goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    // Message "%s[%d]: %s": the code's name, the code, the message (empty
    // when null).
    CppSQLite3Exception(int errorCode, const wchar_t* message);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other) = default;
    virtual ~CppSQLite3Exception();

    int ErrorCode() const { return m_nErrCode; }
    const wchar_t* ErrorMessage() const { return m_szErrMessage.c_str(); }

    // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR", else "UNKNOWN_ERROR".
    static const wchar_t* ErrorCodeAsString(int errorCode);

private:
    int m_nErrCode;
    std::wstring m_szErrMessage;
};

// A bound parameter: NULL, an integer, a real or a text.
using CppSQLite3Param = std::variant<std::nullptr_t, std::int64_t, double, std::wstring>;
using CppSQLite3Params = std::vector<CppSQLite3Param>;

class CppSQLite3Query {
public:
    CppSQLite3Query();
    // Takes over the other's statement, end flag, column count and owns flag;
    // the other is left without a statement.
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    // Finalizes its own statement first (see Discard), then takes over.
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    // Finalizes as Discard does.
    virtual ~CppSQLite3Query();

    bool Eof() const { return m_bEof; }
    int NumFields() const { return m_nCols; }

    // Column values of the current row by position (from 0): an integer (0
    // for NULL) and a text (empty for NULL). 1000 "Null Virtual Machine
    // pointer" without a statement, 1000 "Invalid field index requested"
    // outside the row.
    int GetIntField(int field) const;
    std::wstring GetStringField(int field) const;

    // Steps to the next row; sets the end flag after the last one (and stays
    // at the end when called again). Throws 1000 "Null Virtual Machine
    // pointer" without a statement; any other failure finalizes the statement
    // and throws its code.
    void NextRow();
    // Finalizes an owned statement; throws a non-zero finalize code.
    void Finalize();

private:
    friend class CppSQLite3DB;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownVM);
    // Finalizes an owned statement without a code: a step that failed has
    // finalized and thrown already, so one still held here has only ever
    // succeeded and its finalize has nothing new to tell.
    void Discard() noexcept;
    void CheckVM() const;
    void CheckField(int field) const;

    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pVM = nullptr;
    bool m_bEof = true;
    int m_nCols = 0;
    bool m_bOwnVM = false;
};

class CppSQLite3DB {
public:
    explicit CppSQLite3DB(int busyTimeoutMs = 60000);
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    // Closes the connection; a failure is written to the debug output.
    virtual ~CppSQLite3DB();

    // Opens (creating when missing) the database at a Windows path; an open
    // connection is closed first. Throws the engine's code and message
    // (SQLITE_CANTOPEN when the path cannot be mapped), then sets the busy
    // time-out.
    void Open(const std::wstring& path);

    // Runs a statement that returns no rows; the number of rows it changed.
    int ExecDML(const std::wstring& sql);
    int ExecDML(const std::wstring& sql, const CppSQLite3Params& params);
    // A query on its first row, or at its end when there is none.
    CppSQLite3Query ExecQuery(const std::wstring& sql);
    CppSQLite3Query ExecQuery(const std::wstring& sql, const CppSQLite3Params& params);

    // The row id of the connection's latest successful insert.
    std::int64_t LastRowId() const;

    // The engine's handle (null while closed), for the page codec's key entries.
    sqlite3* Handle() const { return m_pDB; }

private:
    void CheckDB() const;
    sqlite3_stmt* Compile(const std::wstring& sql, const CppSQLite3Params* params) const;
    void Close();

    sqlite3* m_pDB = nullptr;
    int m_nBusyTimeoutMs;
};

// The text with every "'" doubled, for use inside a SQL string literal.
std::wstring EscapeSQLQuotes(const std::wstring& text);
