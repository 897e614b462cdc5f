// CppSQLite3.cpp - the SQL wrapper classes.
#include "CppSQLite3.h"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

#include "PageCodecVfs.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace text = platform::text;

namespace {

// Turns UTF-16 text from the engine into a wide string. Null gives an empty string; a negative
// byte count means the text ends at its terminator, otherwise bytes / 2 code units are taken, so
// 10 bytes give 5 units.
std::wstring FromEngine16(const void* p, int bytes = -1)
{
    if (!p)
        return {};
    const auto* s = static_cast<const char16_t*>(p);
    if (bytes < 0)
        return text::FromUtf16(std::u16string_view(s));
    return text::FromUtf16(std::u16string_view(s, std::size_t(bytes) / 2));
}

// Latest error text of the connection; callers that finalize a failed statement read it first, so
// it still describes the failed call.
std::wstring EngineMessage(sqlite3* db)
{
    return FromEngine16(sqlite3_errmsg16(db));
}

[[noreturn]] void ThrowEngine(int code, sqlite3* db)
{
    throw CppSQLite3Exception(code, EngineMessage(db).c_str());
}

// Binds params in order to the placeholders numbered 1, 2, 3 and so on. On a failed bind it
// finalizes the statement itself before throwing, so the caller never holds a statement that is
// gone.
void Bind(sqlite3* db, sqlite3_stmt* stmt, const CppSQLite3Params& params)
{
    int index = 1;
    for (const auto& p : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(p)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (const auto* i = std::get_if<std::int64_t>(&p)) {
            rc = sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto* d = std::get_if<double>(&p)) {
            rc = sqlite3_bind_double(stmt, index, *d);
        } else {
            const std::u16string s = text::ToUtf16(std::get<std::wstring>(p));
            // SQLITE_TRANSIENT makes the engine copy the text, since s ends with this iteration;
            // the length is in bytes, two per UTF-16 unit.
            rc = sqlite3_bind_text16(stmt, index, s.data(), int(s.size() * 2), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            const std::wstring message = EngineMessage(db);
            sqlite3_finalize(stmt);
            throw CppSQLite3Exception(rc, message.c_str());
        }
        ++index;
    }
}

} // namespace

// ---------------------------------------------------------------- exception

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const wchar_t* message) : m_nErrCode(errorCode)
{
    // Reads like SQLITE_BUSY[5]: followed by the message; a null message leaves that part empty.
    m_szErrMessage =
        text::Format(L"%s[%d]: %s", ErrorCodeAsString(errorCode), errorCode, message ? message : L"");
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_nErrCode(other.m_nErrCode), m_szErrMessage(other.m_szErrMessage)
{
}

CppSQLite3Exception::~CppSQLite3Exception() = default;

// Names only the primary result codes and this wrapper's own; extended codes and any other value
// give UNKNOWN_ERROR.
const wchar_t* CppSQLite3Exception::ErrorCodeAsString(int errorCode)
{
    switch (errorCode) {
    case SQLITE_OK:
        return L"SQLITE_OK";
    case SQLITE_ERROR:
        return L"SQLITE_ERROR";
    case SQLITE_INTERNAL:
        return L"SQLITE_INTERNAL";
    case SQLITE_PERM:
        return L"SQLITE_PERM";
    case SQLITE_ABORT:
        return L"SQLITE_ABORT";
    case SQLITE_BUSY:
        return L"SQLITE_BUSY";
    case SQLITE_LOCKED:
        return L"SQLITE_LOCKED";
    case SQLITE_NOMEM:
        return L"SQLITE_NOMEM";
    case SQLITE_READONLY:
        return L"SQLITE_READONLY";
    case SQLITE_INTERRUPT:
        return L"SQLITE_INTERRUPT";
    case SQLITE_IOERR:
        return L"SQLITE_IOERR";
    case SQLITE_CORRUPT:
        return L"SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
        return L"SQLITE_NOTFOUND";
    case SQLITE_FULL:
        return L"SQLITE_FULL";
    case SQLITE_CANTOPEN:
        return L"SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
        return L"SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
        return L"SQLITE_EMPTY";
    case SQLITE_SCHEMA:
        return L"SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
        return L"SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
        return L"SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
        return L"SQLITE_MISMATCH";
    case SQLITE_MISUSE:
        return L"SQLITE_MISUSE";
    case SQLITE_NOLFS:
        return L"SQLITE_NOLFS";
    case SQLITE_AUTH:
        return L"SQLITE_AUTH";
    case SQLITE_FORMAT:
        return L"SQLITE_FORMAT";
    case SQLITE_RANGE:
        return L"SQLITE_RANGE";
    case SQLITE_ROW:
        return L"SQLITE_ROW";
    case SQLITE_DONE:
        return L"SQLITE_DONE";
    case CPPSQLITE_ERROR:
        return L"CPPSQLITE_ERROR";
    default:
        return L"UNKNOWN_ERROR";
    }
}

// -------------------------------------------------------------------- query

CppSQLite3Query::CppSQLite3Query() = default;

// eof tells whether the first step already found no row; ownVM decides whether this query
// finalizes the statement. The column count is cached, 0 when there is no statement.
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownVM)
    : m_pDB(db), m_pVM(stmt), m_bEof(eof), m_nCols(stmt ? sqlite3_column_count(stmt) : 0), m_bOwnVM(ownVM)
{
}

// The source gives up its statement, so only one of the two ever finalizes it.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_pDB(other.m_pDB), m_pVM(std::exchange(other.m_pVM, nullptr)), m_bEof(other.m_bEof),
      m_nCols(other.m_nCols), m_bOwnVM(other.m_bOwnVM)
{
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this == &other)
        return *this;
    // Finalizes a statement this query still owns before taking the other one's.
    Discard();
    // The statement's own connection comes along: its errors are read there.
    m_pDB = other.m_pDB;
    m_pVM = std::exchange(other.m_pVM, nullptr);
    m_bEof = other.m_bEof;
    m_nCols = other.m_nCols;
    m_bOwnVM = other.m_bOwnVM;
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    Discard();
}

// Finalizes only an owned statement and ignores the result, but forgets the pointer in every case,
// so a borrowed statement is never touched again.
void CppSQLite3Query::Discard() noexcept
{
    if (m_pVM && m_bOwnVM)
        sqlite3_finalize(m_pVM);
    m_pVM = nullptr;
}

void CppSQLite3Query::CheckVM() const
{
    if (!m_pVM)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, L"Null Virtual Machine pointer");
}

void CppSQLite3Query::CheckField(int field) const
{
    CheckVM();
    // Valid fields run from 0 to the column count less one; a query with no statement fails in
    // CheckVM first.
    if (field < 0 || field >= m_nCols)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, L"Invalid field index requested");
}

int CppSQLite3Query::GetIntField(int field) const
{
    CheckField(field);
    if (m_bEof)
        return 0; // no row: nothing to read
    return sqlite3_column_int(m_pVM, field);
}

std::wstring CppSQLite3Query::GetStringField(int field) const
{
    CheckField(field);
    if (m_bEof)
        return {};
    // The text is fetched before its byte count, so the count measures the UTF-16 form just
    // produced.
    const void* p = sqlite3_column_text16(m_pVM, field);
    return FromEngine16(p, sqlite3_column_bytes16(m_pVM, field));
}

void CppSQLite3Query::NextRow()
{
    CheckVM();
    if (m_bEof)
        return; // stepping on would start the statement over
    // A row leaves eof false; any result but a row or the end finalizes the statement and throws
    // with finalize's code, or the step's when finalize reports none.
    const int rc = sqlite3_step(m_pVM);
    if (rc == SQLITE_DONE) {
        m_bEof = true;
    } else if (rc != SQLITE_ROW) {
        const int code = sqlite3_finalize(m_pVM);
        m_pVM = nullptr;
        sqlite3* db = m_pDB;
        throw CppSQLite3Exception(code ? code : rc, EngineMessage(db).c_str());
    }
}

void CppSQLite3Query::Finalize()
{
    if (m_pVM && m_bOwnVM) {
        // Unlike Discard, a failing finalize throws; the pointer is cleared first, so the
        // destructor does not finalize the statement again.
        const int rc = sqlite3_finalize(m_pVM);
        m_pVM = nullptr;
        if (rc != SQLITE_OK)
            ThrowEngine(rc, m_pDB);
    }
}

// --------------------------------------------------------------- connection

CppSQLite3DB::CppSQLite3DB(int busyTimeoutMs) : m_nBusyTimeoutMs(busyTimeoutMs) {}

CppSQLite3DB::~CppSQLite3DB()
{
    Close();
}

void CppSQLite3DB::Close()
{
    if (!m_pDB)
        return;
    // close_v2: a query still holding a statement keeps the connection alive
    // until it finalizes, instead of failing the close.
    const int rc = sqlite3_close_v2(m_pDB);
    // Only logged: Close also runs from the destructor, where an exception would end the program.
    if (rc != SQLITE_OK)
        platform::debug::OutputF(L"CppSQLite3DB: close failed with %d\n", rc);
    m_pDB = nullptr;
}

void CppSQLite3DB::Open(const std::wstring& path)
{
    // Reopening closes the current connection first; the page codec layer is installed before
    // every open.
    Close();
    PageCodecVfsInstall();
    std::filesystem::path host;
    if (!platform::fs::ToHostPath(path, host))
        throw CppSQLite3Exception(SQLITE_CANTOPEN, L"unable to open database file");
    const std::u16string name = text::ToUtf16(text::FromUtf8(host.string()));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open16(name.c_str(), &db);
    if (rc != SQLITE_OK) {
        // The engine leaves db null only when it could not allocate the handle, hence the out of
        // memory text; a path that exists but is not a plain file gets its own message.
        std::wstring message = db ? EngineMessage(db) : L"out of memory";
        if (rc == SQLITE_CANTOPEN && !platform::hostfile::PlainOrMissing(host))
            message = text::FromUtf8(host.string()) + L" is not a file";
        // A failed open can still return a handle, which must be closed.
        sqlite3_close(db);
        throw CppSQLite3Exception(rc, message.c_str());
    }
    m_pDB = db;
    // Busy waits on this connection give up after the timeout given to the constructor.
    sqlite3_busy_timeout(m_pDB, m_nBusyTimeoutMs);
}

void CppSQLite3DB::CheckDB() const
{
    if (!m_pDB)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, L"Database not open");
}

sqlite3_stmt* CppSQLite3DB::Compile(const std::wstring& sql, const CppSQLite3Params* params) const
{
    CheckDB();
    const std::u16string s = text::ToUtf16(sql);
    sqlite3_stmt* stmt = nullptr;
    // The length is passed in bytes; a null statement with OK means the text held no statement,
    // such as only a comment.
    const int rc = sqlite3_prepare16_v2(m_pDB, s.c_str(), int(s.size() * 2), &stmt, nullptr);
    if (rc != SQLITE_OK)
        ThrowEngine(rc, m_pDB);
    if (stmt && params)
        Bind(m_pDB, stmt, *params);
    return stmt;
}

int CppSQLite3DB::ExecDML(const std::wstring& sql)
{
    return ExecDML(sql, {});
}

int CppSQLite3DB::ExecDML(const std::wstring& sql, const CppSQLite3Params& params)
{
    sqlite3_stmt* stmt = Compile(sql, &params);
    if (!stmt)
        return 0; // only white space or comments
    const int rc = sqlite3_step(stmt);
    // A statement that returns a row is still run only one step and counts as done.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        const std::wstring message = EngineMessage(m_pDB);
        sqlite3_finalize(stmt);
        throw CppSQLite3Exception(rc, message.c_str());
    }
    const int frc = sqlite3_finalize(stmt);
    if (frc != SQLITE_OK)
        ThrowEngine(frc, m_pDB);
    // Rows changed by the latest finished insert, update or delete on this connection, which may
    // be an earlier statement's count when this one changes none.
    return sqlite3_changes(m_pDB);
}

CppSQLite3Query CppSQLite3DB::ExecQuery(const std::wstring& sql)
{
    return ExecQuery(sql, {});
}

CppSQLite3Query CppSQLite3DB::ExecQuery(const std::wstring& sql, const CppSQLite3Params& params)
{
    sqlite3_stmt* stmt = Compile(sql, &params);
    if (!stmt)
        return CppSQLite3Query(m_pDB, nullptr, true, false);
    const int rc = sqlite3_step(stmt);
    // The first step is taken here, so a new query already stands on its first row, or at eof when
    // there is none.
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(m_pDB, stmt, true, true);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(m_pDB, stmt, false, true);
    const std::wstring message = EngineMessage(m_pDB);
    sqlite3_finalize(stmt);
    throw CppSQLite3Exception(rc, message.c_str());
}

std::int64_t CppSQLite3DB::LastRowId() const
{
    CheckDB();
    return sqlite3_last_insert_rowid(m_pDB);
}

// Doubles each single quote for use inside an SQL string literal, so it's becomes it''s.
std::wstring EscapeSQLQuotes(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out += c;
        if (c == L'\'')
            out += L'\'';
    }
    return out;
}
