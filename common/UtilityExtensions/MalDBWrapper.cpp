// MalDBWrapper.cpp - the malware-definition database: its queries, the
// specialists' row access, the join cache, and the checked running of
// definition scripts.
#include "MalDBWrapper.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "CalendarTime.h"
#include "ISQLiteWrapper.h"
#include "ISwitchyard.h"
#include "SecretSetting.h"
#include "SysHelpers.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace text = platform::text;

// --------------------------------------------------------------- the key

namespace {

constexpr char kDefaultDefinitionsKey[] = "C9E31D07B5AA4c83E06B7F1D2C5A91E4";
constexpr char kDefinitionsKeyVariable[] = "TAVLO_DEFINITIONS_DB_KEY";

constinit CSecretSetting g_definitionsKey(kDefaultDefinitionsKey, kDefinitionsKeyVariable);

} // namespace

std::string DefinitionsDatabaseKey()
{
    return g_definitionsKey.Get();
}

void SetDefinitionsDatabaseKey(std::string_view key)
{
    g_definitionsKey.Set(key);
}

// ------------------------------------------------------- row objects

struct DBStatementHolder {
    sqlite3_stmt* stmt = nullptr;
};

namespace {

constexpr wchar_t kNotInitialized[] = L"DBWrapper Error: DBWrapper not initialized\n";
constexpr wchar_t kNoEngine[] = L"DBWrapper Error: Could not access the SQLite DLL\n";

// The tables whose rows the specialists fetch by data id; no other name is
// ever put into a statement.
constexpr const wchar_t* kDataTables[] = {L"MalFiles", L"MalRegKeys", L"MalRegValues"};

const wchar_t* AllowedDataTable(const std::wstring& table)
{
    for (const wchar_t* name : kDataTables)
        if (text::EqualsNoCase(table, name))
            return name;
    return nullptr;
}

std::wstring FromColumn16(const char16_t* value)
{
    return value ? text::FromUtf16(std::u16string_view(value)) : std::wstring();
}

class CSpecialistDataList final : public ISpecialistDataList {
public:
    explicit CSpecialistDataList(const void* owner) : m_owner(owner) {}
    ~CSpecialistDataList() override = default;

    bool Attach(ISQLiteWrapper* sql, sqlite3_stmt* stmt) override
    {
        m_sql = sql;
        m_stmt = stmt;
        return Next();
    }
    bool Next() override { return m_sql && m_stmt && m_sql->Step(m_stmt) == SQLITE_ROW; }
    sqlite3_stmt* GetStatement() override { return m_stmt; }
    ISQLiteWrapper* GetSQLiteWrapper() override { return m_sql; }
    std::wstring GetText(int column) override
    {
        return m_sql && m_stmt ? FromColumn16(m_sql->ColumnText16(m_stmt, column)) : std::wstring();
    }
    LONG GetInt(int column) override { return m_sql && m_stmt ? m_sql->ColumnInt(m_stmt, column) : 0; }
    double GetDouble(int column) override
    {
        return m_sql && m_stmt ? m_sql->ColumnDouble(m_stmt, column) : 0.0;
    }
    std::int64_t GetInt64(int column) override
    {
        return m_sql && m_stmt ? m_sql->ColumnInt64(m_stmt, column) : 0;
    }

    const void* Owner() const { return m_owner; }
    // Finalizes the statement (once).
    void Finish()
    {
        if (m_sql && m_stmt)
            m_sql->Finalize(m_stmt);
        m_stmt = nullptr;
    }

private:
    const void* m_owner;
    ISQLiteWrapper* m_sql = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class CSpecialistDBData final : public ISpecialistDBData {
public:
    CSpecialistDBData(IDBDataDBWrapper* data, DBStatementHolder* holder) : m_data(data), m_holder(holder) {}
    ~CSpecialistDBData() override { m_data->FreeStatement(m_holder); }
    CSpecialistDBData(const CSpecialistDBData&) = delete;
    CSpecialistDBData& operator=(const CSpecialistDBData&) = delete;

    void GetText(std::wstring& text, int column) override { m_data->GetText(text, m_holder, column); }
    LONG GetInt(int column) override { return m_data->GetInt(m_holder, column); }
    std::int64_t GetInt64(int column) override { return m_data->GetInt64(m_holder, column); }
    bool Next() override { return m_data->Next(m_holder); }

private:
    IDBDataDBWrapper* m_data;
    DBStatementHolder* m_holder;
};

// ------------------------------------------------- checked scripts

// The definition tables: the only tables an outside script may create,
// change, fill, drop or read.
constexpr const char* kDefinitionTables[] = {"DBInfo",       "Malware",      "Specialist",
                                             "MalSpecJoin",  "MalFiles",     "MalRegKeys",
                                             "MalRegValues", "MalHostFiles", "LSPURLs"};
// The engine's own bookkeeping, which DDL and AUTOINCREMENT touch on the
// script's behalf (the engine refuses direct writes to the schema).
constexpr const char* kSchemaTables[] = {"sqlite_master", "sqlite_schema", "sqlite_sequence"};

bool InList(const char* name, const char* const* list, std::size_t count)
{
    if (!name)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (sqlite3_stricmp(name, list[i]) == 0)
            return true;
    return false;
}

bool IsDefinitionTable(const char* name)
{
    return InList(name, kDefinitionTables, std::size(kDefinitionTables));
}

bool IsSchemaTable(const char* name)
{
    return InList(name, kSchemaTables, std::size(kSchemaTables));
}

bool IsMain(const char* database)
{
    return !database || sqlite3_stricmp(database, "main") == 0;
}

// Functions a script may call. Dumps spell line breaks in texts with
// replace() and char() (newer ones with unistr()); nothing else a
// definitions script holds calls a function. Those that build values of
// any size at will (zeroblob, randomblob, printf...) are left out.
constexpr const char* kScriptFunctions[] = {"replace", "char", "unistr"};
// What the engine's own rewriting of the schema calls while it compiles an
// ALTER TABLE of a definition table.
constexpr const char* kAlterFunctions[] = {"printf",
                                           "substr",
                                           "length",
                                           "like",
                                           "sqlite_rename_table",
                                           "sqlite_rename_test",
                                           "sqlite_rename_quotefix",
                                           "sqlite_rename_column",
                                           "sqlite_drop_column"};

struct ScriptCheck {
    // Once set, whatever the engine asks about is refused: a compile that
    // a stop reaches ends at its next question.
    const std::atomic<bool>* stop = nullptr;
    // Set by the authorizer when the statement being compiled is BEGIN,
    // COMMIT or ROLLBACK (the verb the engine names).
    std::string transactionVerb;
    // The statement being compiled is an ALTER TABLE.
    bool alter = false;
    // Why the script was refused when the engine reports no error.
    std::wstring reason;
};

int AuthorizeScript(void* context, int action, const char* a1, const char* a2, const char* database,
                    const char* /*trigger*/)
{
    auto* check = static_cast<ScriptCheck*>(context);
    if (check->stop && check->stop->load())
        return SQLITE_DENY;
    switch (action) {
    case SQLITE_CREATE_TABLE:
        // The engine makes its sequence table for the first AUTOINCREMENT key.
        return IsMain(database) &&
                       (IsDefinitionTable(a1) || (a1 && sqlite3_stricmp(a1, "sqlite_sequence") == 0))
                   ? SQLITE_OK
                   : SQLITE_DENY;
    case SQLITE_DROP_TABLE:
        return IsMain(database) && IsDefinitionTable(a1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
        return IsMain(database) && IsDefinitionTable(a2) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_ALTER_TABLE: // a1 = database, a2 = table
        check->alter = true;
        return IsMain(a1) && IsDefinitionTable(a2) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_READ:
        return IsMain(database) && (IsDefinitionTable(a1) || IsSchemaTable(a1)) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_SELECT:
    case SQLITE_SAVEPOINT:
    // CREATE INDEX fills the new index this way; the only indexes there are
    // belong to definition tables.
    case SQLITE_REINDEX:
        return SQLITE_OK;
    case SQLITE_RECURSIVE:
        // Definitions are rows written out; a recursive query makes rows
        // without end.
        check->reason = L"the script holds a recursive query";
        return SQLITE_DENY;
    case SQLITE_FUNCTION: // a2 = function name
        if (InList(a2, kScriptFunctions, std::size(kScriptFunctions)) ||
            (check->alter && InList(a2, kAlterFunctions, std::size(kAlterFunctions))))
            return SQLITE_OK;
        check->reason = L"the script calls the function " + text::FromUtf8(a2 ? a2 : "?");
        return SQLITE_DENY;
    case SQLITE_TRANSACTION:
        check->transactionVerb = a1 ? a1 : "";
        return SQLITE_OK;
    case SQLITE_PRAGMA:
        // Dumps start with this one; it changes no file and is a no-op
        // inside the script's transaction anyway.
        return a1 && sqlite3_stricmp(a1, "foreign_keys") == 0 ? SQLITE_OK : SQLITE_DENY;
    default:
        // ATTACH, DETACH, views, triggers, virtual and temporary tables,
        // ANALYZE and anything newer.
        return SQLITE_DENY;
    }
}

// Where a running script stands against its budget; the progress handler's
// context.
struct ScriptRun {
    const std::atomic<bool>* stop = nullptr;
    std::uint64_t stepsLeft = 0;
    std::chrono::steady_clock::time_point deadline;
    const wchar_t* reason = nullptr;

    // True (with the reason) once the script is to end.
    bool Over()
    {
        if (stop->load())
            reason = L"the script was stopped";
        else if (stepsLeft == 0)
            reason = L"the script takes more work than any definitions need";
        else if (std::chrono::steady_clock::now() >= deadline)
            reason = L"the script runs longer than any definitions need";
        return reason != nullptr;
    }
};

constexpr int kStepsPerCall = 1000;
// No value of a definitions row comes near this; one the script builds
// bigger fails its statement.
constexpr int kScriptValueBytes = 1 << 20;
// The definition tables have nine columns at most. A row is built in as
// many values as its table has columns, each up to the value cap, before
// the row's own size is checked.
constexpr int kScriptColumns = 64;

// The engine's limits on the connection while a script runs, and the ones
// before it afterwards.
class ScriptConnectionLimits {
public:
    ScriptConnectionLimits(sqlite3* db, std::uint64_t statementBytes)
        : m_db(db), m_value(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kScriptValueBytes)),
          m_statement(sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH,
                                    int(std::min<std::uint64_t>(statementBytes, INT_MAX)))),
          m_columns(sqlite3_limit(db, SQLITE_LIMIT_COLUMN, kScriptColumns))
    {
    }
    ~ScriptConnectionLimits()
    {
        sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, m_value);
        sqlite3_limit(m_db, SQLITE_LIMIT_SQL_LENGTH, m_statement);
        sqlite3_limit(m_db, SQLITE_LIMIT_COLUMN, m_columns);
    }
    ScriptConnectionLimits(const ScriptConnectionLimits&) = delete;
    ScriptConnectionLimits& operator=(const ScriptConnectionLimits&) = delete;

private:
    sqlite3* m_db;
    int m_value;
    int m_statement;
    int m_columns;
};

// Caps the engine's heap while a script runs: the engine keeps one count
// of its heap for the whole process, so the cap is what was in use when the
// script started and the script's budget over it. Scripts running at once
// share the highest of their caps; a lower cap set before stays, and comes
// back when the last script ends.
class ScriptHeapCap {
public:
    explicit ScriptHeapCap(std::uint64_t budget)
    {
        std::lock_guard lock(s_lock);
        const auto used = std::uint64_t(std::max<sqlite3_int64>(sqlite3_memory_used(), 0));
        const std::uint64_t room = std::uint64_t(INT64_MAX) - used;
        const auto cap = sqlite3_int64(used + std::min(budget, room));
        if (s_running++ == 0) {
            s_before = sqlite3_hard_heap_limit64(-1);
            s_cap = 0;
        }
        s_cap = std::max(s_cap, cap);
        sqlite3_hard_heap_limit64(s_before > 0 ? std::min(s_before, s_cap) : s_cap);
    }
    ~ScriptHeapCap()
    {
        std::lock_guard lock(s_lock);
        if (--s_running == 0)
            sqlite3_hard_heap_limit64(s_before);
    }
    ScriptHeapCap(const ScriptHeapCap&) = delete;
    ScriptHeapCap& operator=(const ScriptHeapCap&) = delete;

private:
    static inline std::mutex s_lock;
    static inline int s_running = 0;
    static inline sqlite3_int64 s_before = 0;
    static inline sqlite3_int64 s_cap = 0;
};

// Called by the engine every kStepsPerCall virtual-machine steps of a
// statement; non-zero interrupts it.
int ScriptProgress(void* context)
{
    auto* run = static_cast<ScriptRun*>(context);
    run->stepsLeft -= std::min<std::uint64_t>(run->stepsLeft, kStepsPerCall);
    return run->Over() ? 1 : 0;
}

std::wstring GetErrorText(sqlite3* db)
{
    const void* message = sqlite3_errmsg16(db);
    return message ? text::FromUtf16(static_cast<const char16_t*>(message)) : std::wstring();
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::wstring OutOfMemory(std::uint64_t budget)
{
    return L"the script needs more than " + std::to_wstring(budget >> 20) +
           L" MB of memory, more than any definitions need, or the memory is short";
}

bool OnlyWhitespace(const char* text)
{
    for (; text && *text; ++text)
        if (!IsSpace(*text))
            return false;
    return true;
}

// What the words of one statement say before the engine compiles it.
struct StatementScan {
    // Bytes up to and including the ';' that ends it, or to the end of the
    // text.
    std::size_t length = 0;
    // Why it is refused uncompiled; null when it may be compiled.
    const wchar_t* refusal = nullptr;
};

bool IsWordByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '$' || c >= 0x80;
}

// The engine spends what it likes while it compiles a statement: neither
// the progress handler nor the budget reaches that work, and a stop reaches
// it only at the spaces between the statement's words. A few hundred bytes
// of WITH clauses, each naming the one before twice, compile into
// gigabytes (each name gets its own copy of the table it names); generated
// columns are coded again wherever they are named; sub-selects, compound
// selects and long conditions cost more than their length. A definitions dump needs
// none of that: it creates tables and indexes and writes rows of values.
// So each statement's words are read first: one with a WITH clause, a
// compound select, a sub-select or a query outside an INSERT, a generated
// column, or more words than the limits allow is refused without being
// compiled. What remains compiles in time and memory in step with its
// length, which the engine caps per statement.
StatementScan ScanStatement(const char* sql, const DefinitionsScriptLimits& limits)
{
    StatementScan scan;
    const char* p = sql;
    std::size_t words = 0;
    std::size_t selects = 0;
    std::size_t depth = 0;
    bool query = false;
    // What the statement's first word makes it, and whether the last word
    // was AS.
    bool schema = false; // CREATE or ALTER
    bool insert = false; // INSERT or REPLACE
    bool afterAs = false;
    const auto refuse = [&](const wchar_t* why) {
        scan.refusal = why;
        return scan;
    };
    while (*p) {
        const char c = *p;
        if (IsSpace(c)) {
            ++p;
            continue;
        }
        if (c == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
            continue;
        }
        if (c == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
            continue;
        }
        if (c == ';') {
            ++p;
            break;
        }
        if (++words > (query ? limits.queryWords : limits.statementWords))
            return refuse(L"a statement of the script is longer than any definitions need");
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // A text or a quoted name: never a keyword. A doubled quote
            // stays inside.
            const char close = c == '[' ? ']' : c;
            for (++p; *p; ++p) {
                if (*p != close)
                    continue;
                if (close != ']' && p[1] == close) {
                    ++p;
                    continue;
                }
                ++p;
                break;
            }
            afterAs = false;
            continue;
        }
        if (!IsWordByte(static_cast<unsigned char>(c))) {
            // CREATE TABLE t(c AS (...)) and ALTER TABLE ... ADD c AS (...):
            // a generated column.
            if (schema && afterAs && c == '(')
                return refuse(L"the script holds a generated column");
            if (c == '(')
                ++depth;
            else if (c == ')' && depth > 0)
                --depth;
            afterAs = false;
            ++p;
            continue;
        }
        const char* start = p;
        while (*p && IsWordByte(static_cast<unsigned char>(*p)))
            ++p;
        // The word upper-cased when it may be a keyword looked for (none
        // is longer than 9 letters), else empty.
        char word[10] = {};
        if (std::size_t(p - start) < sizeof word)
            for (std::size_t i = 0; start + i < p; ++i)
                word[i] = start[i] >= 'a' && start[i] <= 'z' ? char(start[i] - 'a' + 'A') : start[i];
        const auto is = [&word](const char* keyword) { return std::strcmp(word, keyword) == 0; };
        if (words == 1) {
            schema = is("CREATE") || is("ALTER");
            insert = is("INSERT") || is("REPLACE");
        }
        if (is("WITH"))
            return refuse(L"the script holds a WITH clause");
        if (is("UNION") || is("INTERSECT") || is("EXCEPT"))
            return refuse(L"the script holds a compound select");
        // The one query a script may hold is the rows of an INSERT.
        const bool select = is("SELECT");
        if (select && (++selects > 1 || depth > 0))
            return refuse(L"the script holds a sub-select");
        if (select && !insert)
            return refuse(L"the script holds a query outside an INSERT");
        if (select || is("WHERE") || is("ON") || is("CASE")) {
            query = true;
            if (words > limits.queryWords)
                return refuse(L"a statement of the script is longer than any definitions need");
        }
        if (schema && is("GENERATED"))
            return refuse(L"the script holds a generated column");
        afterAs = is("AS");
    }
    scan.length = std::size_t(p - sql);
    return scan;
}

// The definitions database and its update databases never attach anything,
// never need a writable schema, and must not run code from a database's
// schema with side effects.
void HardenConnection(sqlite3* db)
{
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

} // namespace

// ------------------------------------------------------------- service

CMalDBWrapper::CMalDBWrapper(ISwitchyard* host)
{
    m_sql = ExtService<ISQLiteWrapper>(host, IID_ISQLiteWrapper);
}

CMalDBWrapper::~CMalDBWrapper()
{
    CloseDatabase();
    m_sql.reset();
    ClearCache();
}

bool CMalDBWrapper::CloseDatabase()
{
    std::lock_guard lock(m_dbLock);
    const bool closed = m_sql && m_db && m_sql->Close(m_db) == SQLITE_OK;
    m_db = nullptr;
    return closed;
}

sqlite3_stmt* CMalDBWrapper::Compile(const std::wstring& sql)
{
    if (!m_sql || !m_db)
        return nullptr;
    const std::u16string statement = text::ToUtf16(sql);
    sqlite3_stmt* stmt = nullptr;
    if (m_sql->Prepare16(m_db, statement.c_str(), int(statement.size() * 2), &stmt, nullptr) != SQLITE_OK) {
        m_sql->Finalize(stmt);
        return nullptr;
    }
    return stmt;
}

std::wstring CMalDBWrapper::Text16(sqlite3_stmt* stmt, int column)
{
    return FromColumn16(m_sql->ColumnText16(stmt, column));
}

LONG CMalDBWrapper::SingleInt(const std::wstring& sql, LONG fallback)
{
    sqlite3_stmt* stmt = Compile(sql);
    if (!stmt)
        return fallback;
    LONG value = fallback;
    if (m_sql->Step(stmt) == SQLITE_ROW)
        value = m_sql->ColumnInt(stmt, 0);
    m_sql->Finalize(stmt);
    return value;
}

LONG CMalDBWrapper::GetVersion()
{
    return NoThrow<LONG>(-1, [&]() -> LONG { return SingleInt(L"SELECT version FROM DBInfo", -1); });
}

FILETIME CMalDBWrapper::GetLastUpdate()
{
    return NoThrow<FILETIME>(FILETIME{}, [&]() -> FILETIME {
        FILETIME result{0, 0};
        sqlite3_stmt* stmt = Compile(L"SELECT lastUpdate FROM DBInfo");
        if (!stmt)
            return result;
        if (m_sql->Step(stmt) == SQLITE_ROW) {
            const std::wstring value = Text16(stmt, 0);
            // Month, day, year, hour, minute, second; runs of separators count
            // as one, and fields not given stay 0.
            int fields[6] = {0, 0, 0, 0, 0, 0};
            std::size_t count = 0, at = 0;
            while (at < value.size() && count < 6) {
                while (at < value.size() && (value[at] == L':' || value[at] == L' ' || value[at] == L'/'))
                    ++at;
                const std::size_t start = at;
                while (at < value.size() && value[at] != L':' && value[at] != L' ' && value[at] != L'/')
                    ++at;
                if (at > start)
                    fields[count++] = int(std::wcstol(value.substr(start, at - start).c_str(), nullptr, 10));
            }
            SYSTEMTIME time{};
            auto word = [](int v) { return WORD(v < 0 || v > 0xFFFF ? 0xFFFF : v); };
            time.wMonth = word(fields[0]);
            time.wDay = word(fields[1]);
            time.wYear = word(fields[2]);
            time.wHour = word(fields[3]);
            time.wMinute = word(fields[4]);
            time.wSecond = word(fields[5]);
            ULONGLONG fileTime = 0;
            if (calendar::SystemTimeToFileTime(time, &fileTime))
                result = U64ToFileTime(fileTime);
        }
        m_sql->Finalize(stmt);
        return result;
    });
}

std::wstring CMalDBWrapper::GetLastError()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        if (!m_sql)
            return kNotInitialized;
        if (!m_scriptFailure.empty())
            return m_scriptFailure;
        const char16_t* message = m_db ? m_sql->ErrorMessage16(m_db) : nullptr;
        return message ? FromColumn16(message) : std::wstring(kNoEngine);
    });
}

BOOL CMalDBWrapper::Open(const std::wstring& path)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!m_sql)
            return FALSE;
        // A database held before would otherwise stay open for the rest of the
        // process.
        if (m_db) {
            CloseDatabase();
            ClearCache();
        }
        const std::string key = DefinitionsDatabaseKey();
        sqlite3* db = nullptr;
        const int rc = m_sql->OpenWithKey(path, &db, key.data(), int(key.size()));
        if (rc != SQLITE_OK) {
            // A key that did not take must not leave a plain connection that the
            // next rebuild would fill unencrypted.
            if (db)
                m_sql->Close(db);
            return FALSE;
        }
        HardenConnection(db);
        std::lock_guard lock(m_dbLock);
        m_db = db;
        return TRUE;
    });
}

BOOL CMalDBWrapper::Close()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const BOOL closed = CloseDatabase() ? TRUE : FALSE;
        ClearCache();
        return closed;
    });
}

template <typename List, typename Row> List* CMalDBWrapper::CollectRows(const wchar_t* sql, Row row)
{
    std::unique_ptr<List> list(new (std::nothrow) List);
    if (!list)
        return nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (!NoThrow([&] {
            stmt = Compile(sql);
            if (stmt) {
                while (m_sql->Step(stmt) == SQLITE_ROW)
                    list->push_back(row(stmt));
                m_sql->Finalize(std::exchange(stmt, nullptr));
            }
        })) {
        // A table short of rows would pass for the whole definitions:
        // no list at all tells the caller the load failed.
        if (stmt)
            m_sql->Finalize(stmt);
        platform::debug::OutputF(L"CMalDBWrapper: out of memory reading \"%s\"\n", sql);
        return nullptr;
    }
    return list.release();
}

MalwareIdList* CMalDBWrapper::GetMalwareIds()
{
    return NoThrow<MalwareIdList*>(nullptr, [&]() -> MalwareIdList* {
        return CollectRows<MalwareIdList>(L"SELECT MalwareID FROM Malware",
                                          [this](sqlite3_stmt* stmt) { return m_sql->ColumnInt(stmt, 0); });
    });
}

void CMalDBWrapper::FreeMalwareIds(MalwareIdList* list)
{
    delete list;
}

MalwareRecordList* CMalDBWrapper::GetMalwareList()
{
    return NoThrow<MalwareRecordList*>(nullptr, [&]() -> MalwareRecordList* {
        return CollectRows<MalwareRecordList>(
            L"SELECT MalwareID, Name, ThreatLevel, RemoveByDefault FROM Malware", [this](sqlite3_stmt* stmt) {
                MalwareRecord record;
                record.MalwareID = m_sql->ColumnInt(stmt, 0);
                record.Name = Text16(stmt, 1);
                record.ThreatLevel = m_sql->ColumnInt(stmt, 2);
                record.RemoveByDefault = m_sql->ColumnInt(stmt, 3);
                return record;
            });
    });
}

void CMalDBWrapper::FreeMalwareList(MalwareRecordList* list)
{
    delete list;
}

void CMalDBWrapper::ClearCache()
{
    NoThrow([&] {
        std::lock_guard lock(m_cacheLock);
        m_joinCache.clear();
    });
}

// --------------------------------------------------------- militia view

const SpecialistJoinList* CMalDBWrapper::GetSpecialistJoins(LONG malwareId)
{
    // The loading thread and scanning threads may ask at once: the cache is
    // built and read under its lock.
    std::lock_guard lock(m_cacheLock);
    if (m_joinCache.empty()) {
        sqlite3_stmt* stmt =
            Compile(L"SELECT m.MalSpecJoinId, m.SpecialistId, m.MalwareId, s.SpecialistId, s.GUID "
                    L"FROM MalSpecJoin AS m, Specialist AS s WHERE s.SpecialistID=m.SpecialistId");
        if (stmt) {
            if (!NoThrow([&] {
                    while (m_sql->Step(stmt) == SQLITE_ROW) {
                        SpecialistJoin join;
                        join.SpecialistId = m_sql->ColumnInt(stmt, 3);
                        join.ClassId = StringToGuid(Text16(stmt, 4));
                        join.MalSpecJoinId = m_sql->ColumnInt(stmt, 0);
                        m_joinCache[m_sql->ColumnInt(stmt, 2)].push_back(join);
                    }
                })) {
                // A part of the pairings, cached, would stay short for good:
                // the next call builds the cache again.
                m_joinCache.clear();
                platform::debug::OutputF(L"CMalDBWrapper: out of memory reading the specialist pairings\n");
            }
            m_sql->Finalize(stmt);
        }
    }
    auto it = m_joinCache.find(malwareId);
    return it == m_joinCache.end() ? nullptr : &it->second;
}

void CMalDBWrapper::FreeSpecialistJoins(const SpecialistJoinList*) {}

void CMalDBWrapper::GetMalwareInfo(LONG malwareId, MalwareInfo* record)
{
    NoThrow([&] {
        if (!record)
            return;
        sqlite3_stmt* stmt =
            Compile(L"SELECT Name, ThreatLevel, RemoveByDefault FROM Malware WHERE MalwareID=?");
        if (!stmt)
            return;
        m_sql->BindInt64(stmt, 1, std::int64_t(std::uint32_t(malwareId)));
        while (m_sql->Step(stmt) == SQLITE_ROW) {
            record->Name = Text16(stmt, 0);
            record->ThreatLevel = LONG(m_sql->ColumnInt(stmt, 1) & 0xFFFF);
            record->RemoveByDefault = m_sql->ColumnInt(stmt, 2);
        }
        m_sql->Finalize(stmt);
    });
}

void CMalDBWrapper::GetTableName(int kind, std::wstring& name)
{
    NoThrow([&] {
        if (kind >= 1 && kind <= 3)
            name = kDataTables[kind - 1];
    });
}

// ------------------------------------------------------ specialist view

void CMalDBWrapper::Query(const std::wstring& sql, ISpecialistDataList** list)
{
    NoThrow([&] {
        sqlite3_stmt* stmt = Compile(sql);
        if (!stmt)
            return;
        auto* data = new (std::nothrow) CSpecialistDataList(this);
        if (!data) {
            m_sql->Finalize(stmt);
            return;
        }
        if (!data->Attach(m_sql.get(), stmt)) {
            data->Finish();
            delete data;
            if (list)
                *list = nullptr;
            return;
        }
        if (!list) {
            data->Finish();
            delete data;
            return;
        }
        *list = data;
    });
}

void CMalDBWrapper::FreeList(ISpecialistDataList* list)
{
    NoThrow([&] {
        auto* data = dynamic_cast<CSpecialistDataList*>(list);
        if (!data || data->Owner() != this)
            return;
        data->Finish();
        delete data;
    });
}

ISpecialistDBData* CMalDBWrapper::RowOf(sqlite3_stmt* stmt)
{
    if (!stmt)
        return nullptr;
    if (m_sql->Step(stmt) != SQLITE_ROW) {
        m_sql->Finalize(stmt);
        return nullptr;
    }
    auto* holder = new (std::nothrow) DBStatementHolder{stmt};
    if (!holder) {
        m_sql->Finalize(stmt);
        return nullptr;
    }
    auto* row = new (std::nothrow) CSpecialistDBData(this, holder);
    if (!row)
        FreeStatement(holder);
    return row;
}

ISpecialistDBData* CMalDBWrapper::GetRowById(const std::wstring& table, DWORD id)
{
    return NoThrow<ISpecialistDBData*>(nullptr, [&]() -> ISpecialistDBData* {
        const wchar_t* name = AllowedDataTable(table);
        if (!name)
            return nullptr;
        sqlite3_stmt* stmt = Compile(std::wstring(L"SELECT * FROM ") + name + L" WHERE MalDataID=?");
        if (!stmt)
            return nullptr;
        m_sql->BindInt64(stmt, 1, std::int64_t(id));
        return RowOf(stmt);
    });
}

ISpecialistDBData* CMalDBWrapper::QueryRow(const std::wstring& sql)
{
    return NoThrow<ISpecialistDBData*>(nullptr, [&]() -> ISpecialistDBData* { return RowOf(Compile(sql)); });
}

LONG CMalDBWrapper::CountRows(const std::wstring& table, DWORD id)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const wchar_t* name = AllowedDataTable(table);
        if (!name)
            return 0;
        sqlite3_stmt* stmt = Compile(std::wstring(L"SELECT count(*) FROM ") + name + L" WHERE MalDataID=?");
        if (!stmt)
            return 0;
        m_sql->BindInt64(stmt, 1, std::int64_t(id));
        LONG count = 0;
        if (m_sql->Step(stmt) == SQLITE_ROW)
            count = m_sql->ColumnInt(stmt, 0);
        m_sql->Finalize(stmt);
        return count;
    });
}

void CMalDBWrapper::FreeRow(ISpecialistDBData* row)
{
    delete row;
}

SpecialistGuidList* CMalDBWrapper::GetSpecialistGuids()
{
    return NoThrow<SpecialistGuidList*>(nullptr, [&]() -> SpecialistGuidList* {
        return CollectRows<SpecialistGuidList>(L"SELECT GUID FROM Specialist", [this](sqlite3_stmt* stmt) {
            return StringToGuid(Text16(stmt, 0));
        });
    });
}

void CMalDBWrapper::FreeSpecialistGuids(SpecialistGuidList* list)
{
    delete list;
}

// ------------------------------------------------------------ row data

void CMalDBWrapper::FreeStatement(DBStatementHolder* holder)
{
    NoThrow([&] {
        if (!holder)
            return;
        if (m_sql)
            m_sql->Finalize(holder->stmt);
        delete holder;
    });
}

void CMalDBWrapper::GetText(std::wstring& text, DBStatementHolder* holder, int column)
{
    NoThrow([&] {
        if (holder && holder->stmt && m_sql)
            text = Text16(holder->stmt, column);
    });
}

LONG CMalDBWrapper::GetInt(DBStatementHolder* holder, int column)
{
    return holder && holder->stmt && m_sql ? m_sql->ColumnInt(holder->stmt, column) : 0;
}

std::int64_t CMalDBWrapper::GetInt64(DBStatementHolder* holder, int column)
{
    return holder && holder->stmt && m_sql ? m_sql->ColumnInt64(holder->stmt, column) : 0;
}

bool CMalDBWrapper::Next(DBStatementHolder* holder)
{
    return holder && holder->stmt && m_sql && m_sql->Step(holder->stmt) == SQLITE_ROW;
}

// ------------------------------------------------------------- LSP view

LONG CMalDBWrapper::IsLSPURLKnown(const std::wstring& url)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // The URL is read from the machine: it is bound, never spliced in.
        sqlite3_stmt* stmt = Compile(L"SELECT * FROM LSPURLs WHERE LSPURL=?;");
        if (!stmt)
            return 0;
        const std::u16string value = text::ToUtf16(url);
        m_sql->BindText16(stmt, 1, value.c_str(), int(value.size() * 2));
        const LONG known = m_sql->Step(stmt) == SQLITE_ROW ? 5 : 0;
        m_sql->Finalize(stmt);
        return known;
    });
}

// -------------------------------------------------------------- scripts

namespace {

// Lets one script grow the database file by the limit at most (in whole
// pages). The cap is counted from the file's present size: definitions grow
// update by update, and a machine that has taken many of them must still
// take the next.
void CapDatabaseGrowth(sqlite3* db, std::uint64_t bytes)
{
    const auto pragma = [db](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::uint64_t value = 0;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = std::uint64_t(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return value;
    };
    const std::uint64_t pageSize = std::max<std::uint64_t>(pragma("PRAGMA page_size"), 512);
    const std::uint64_t pages = pragma("PRAGMA page_count") + std::max<std::uint64_t>(1, bytes / pageSize);
    const std::string cap = "PRAGMA max_page_count=" + std::to_string(pages);
    sqlite3_exec(db, cap.c_str(), nullptr, nullptr, nullptr);
}

} // namespace

bool CMalDBWrapper::RunCheckedScript(sqlite3* db, const char* sql)
{
    if (!m_sql || !db || !sql)
        return false;
    // A stopped host runs no script at all, however short.
    if (m_stopScripts.load()) {
        platform::debug::Output(L"Definitions script refused: scripts were stopped\n");
        m_scriptFailure = L"scripts were stopped";
        return false;
    }
    // The script's transaction must be ours alone, so that a refusal can
    // take everything back.
    if (!sqlite3_get_autocommit(db))
        return false;
    CapDatabaseGrowth(db, m_limits.databaseBytes);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;

    ScriptCheck check;
    check.stop = &m_stopScripts;
    ScriptRun run;
    run.stop = &m_stopScripts;
    run.stepsLeft = m_limits.steps;
    run.deadline = std::chrono::steady_clock::now() + m_limits.time;
    std::optional<ScriptConnectionLimits> limits(std::in_place, db, m_limits.statementBytes);
    std::optional<ScriptHeapCap> heap(std::in_place, m_limits.heapBytes);
    sqlite3_set_authorizer(db, &AuthorizeScript, &check);
    sqlite3_progress_handler(db, kStepsPerCall, &ScriptProgress, &run);
    SetScriptRunning(true);
    bool ok = true;
    const char* rest = sql;
    for (;;) {
        // Short statements never reach the progress handler: the budget is
        // also looked at between them.
        if (run.Over()) {
            ok = false;
            break;
        }
        check.transactionVerb.clear();
        check.alter = false;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const StatementScan scan = ScanStatement(rest, m_limits);
        if (scan.refusal) {
            check.reason = scan.refusal;
            ok = false;
            break;
        }
        // The engine compiles no further than the words read; a statement
        // refused by the authorizer fails to compile (SQLITE_AUTH), as does
        // one that a stop reached (SQLITE_INTERRUPT or SQLITE_AUTH).
        if (const int rc =
                m_sql->Prepare(db, rest, int(std::min<std::size_t>(scan.length, INT_MAX)), &stmt, &tail);
            rc != SQLITE_OK) {
            m_sql->Finalize(stmt);
            if (rc == SQLITE_NOMEM && check.reason.empty())
                check.reason = OutOfMemory(m_limits.heapBytes);
            ok = false;
            break;
        }
        if (!stmt) {
            if (!tail || tail == rest || OnlyWhitespace(tail))
                break;
            rest = tail; // an empty statement
            continue;
        }
        if (!check.transactionVerb.empty()) {
            m_sql->Finalize(stmt);
            // The script's own BEGIN and COMMIT merge into ours; a script
            // that rolls back asks for nothing to be kept.
            if (sqlite3_stricmp(check.transactionVerb.c_str(), "ROLLBACK") == 0) {
                check.reason = L"the script rolls back";
                ok = false;
                break;
            }
            rest = tail;
            continue;
        }
        const std::uint64_t stepsBefore = run.stepsLeft;
        const int rc = m_sql->Step(stmt);
        const auto used = std::uint64_t(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0));
        run.stepsLeft = stepsBefore - std::min(stepsBefore, used);
        m_sql->Finalize(stmt);
        // Each statement is stepped once: one that fails or yields a row
        // ends the script.
        if (rc != SQLITE_DONE) {
            if (rc == SQLITE_ROW)
                check.reason = L"a statement yields rows";
            else if (rc == SQLITE_FULL && check.reason.empty())
                check.reason = L"the definitions would grow by more than " +
                               std::to_wstring(m_limits.databaseBytes >> 20) + L" MB or the disk is full";
            else if (rc == SQLITE_NOMEM && check.reason.empty())
                check.reason = OutOfMemory(m_limits.heapBytes);
            ok = false;
            break;
        }
        rest = tail;
    }
    // From here a stop interrupts nothing: the roll back must run.
    SetScriptRunning(false);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    heap.reset();
    limits.reset();

    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        ok = false;
    if (!ok) {
        // A stop interrupts the statement it reaches, which then fails
        // whatever the engine says.
        if (m_stopScripts.load())
            run.Over();
        const std::wstring why = run.reason              ? std::wstring(run.reason)
                                 : !check.reason.empty() ? check.reason
                                                         : GetErrorText(db);
        platform::debug::OutputF(L"Definitions script refused: %s\n", why.c_str());
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_scriptFailure = why;
    } else {
        m_scriptFailure.clear();
    }
    return ok;
}

void CMalDBWrapper::StopScripts()
{
    m_stopScripts.store(true);
    // The progress handler runs only while a statement steps; the interrupt
    // also reaches a statement being compiled. The lock keeps the
    // connection open meanwhile.
    std::lock_guard lock(m_dbLock);
    if (m_db && m_scriptRunning)
        sqlite3_interrupt(m_db);
}

void CMalDBWrapper::SetScriptRunning(bool running)
{
    std::lock_guard lock(m_dbLock);
    m_scriptRunning = running;
}

BOOL CMalDBWrapper::ExecSql(const char* sql)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL { return RunCheckedScript(m_db, sql) ? TRUE : FALSE; });
}

BOOL CMalDBWrapper::ApplyIncrementalUpdates(const UpdatePathList& paths, LONG* version)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        BOOL result = FALSE;
        if (m_sql) {
            LONG current = GetVersion();
            if (version)
                *version = current;
            const std::string key = DefinitionsDatabaseKey();
            for (const std::wstring& path : paths) {
                sqlite3* update = nullptr;
                // A missing update database is one that fails to open; opening
                // it would leave an empty file behind.
                const bool opened =
                    platform::fs::PathFileExists(path) &&
                    m_sql->OpenWithKey(path, &update, key.data(), int(key.size())) == SQLITE_OK;
                if (update && opened)
                    HardenConnection(update);
                if (opened) {
                    sqlite3_stmt* stmt = nullptr;
                    static const char kRows[] =
                        "SELECT Version_From_To, IncrementalData FROM IncrementalUpdate;";
                    if (m_sql->Prepare(update, kRows, -1, &stmt, nullptr) == SQLITE_OK && stmt) {
                        while (m_sql->Step(stmt) == SQLITE_ROW) {
                            const unsigned char* fromTo = m_sql->ColumnText(stmt, 0);
                            const long from =
                                fromTo ? std::strtol(reinterpret_cast<const char*>(fromTo), nullptr, 10) : 0;
                            if (fromTo && from == current) {
                                const unsigned char* data = m_sql->ColumnText(stmt, 1);
                                const std::string script = data ? reinterpret_cast<const char*>(data) : "";
                                result = RunCheckedScript(m_db, script.c_str()) ? TRUE : FALSE;
                                // The next row of the same file continues from
                                // the version this one made.
                                if (result)
                                    current = GetVersion();
                            } else {
                                result = FALSE;
                            }
                            if (!result)
                                break;
                        }
                    }
                    m_sql->Finalize(stmt);
                }
                if (update)
                    m_sql->Close(update);
                if (!result)
                    break;
                current = GetVersion();
                if (version)
                    *version = current;
            }
            if (version)
                *version = current;
        }
        ClearCache();
        return result;
    });
}
