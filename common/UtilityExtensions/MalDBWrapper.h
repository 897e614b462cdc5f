// MalDBWrapper.h - CMalDBWrapper, the malware-definition database with its
// four views (IMalDBWrapper.h has the contract).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ExtUnknownImpl.h"
#include "IMalDBWrapper.h"
#include "ISQLiteWrapper.h"
#include "Ref.h"

class ISwitchyard;
struct sqlite3;

// The key of database.db and of its update databases. It is a setting whose
// default is the built-in key the existing files were written with:
// SetDefinitionsDatabaseKey (from the host's settings) wins, else the
// environment variable TAVLO_DEFINITIONS_DB_KEY when set and non-empty, else
// the default. An empty text drops the override. The key is never written to
// any log or trace.
std::string DefinitionsDatabaseKey();
void SetDefinitionsDatabaseKey(std::string_view key);

// What one definitions script may spend before it is stopped and refused.
struct DefinitionsScriptLimits {
    // Steps of the database engine's virtual machine.
    std::uint64_t steps;
    std::chrono::milliseconds time;
    // How much one script may grow the database file by.
    std::uint64_t databaseBytes;
    // The words (names, values, keywords, signs) and bytes of one statement.
    // A dump's statement holds rows of values: a thousand rows of a dozen
    // values make some 25,000 words, and its bytes are as many as its
    // values, each under a megabyte, take quoted.
    std::size_t statementWords = 65536;
    std::uint64_t statementBytes = std::uint64_t(4) << 20;
    // The words of a statement that selects, filters or branches (SELECT,
    // WHERE, ON, CASE), whose compile grows faster than its length.
    std::size_t queryWords = 4096;
    // The database engine's memory over what it held when the script
    // started (the engine counts it for the whole process).
    std::uint64_t heapBytes = std::uint64_t(256) << 20;
};
// Sized from the largest definitions a look-up reply can carry: 64 MiB of
// script run in some 12.5 million steps and 3 to 6 seconds into a file of
// 46 MB. The budget leaves several times that.
inline constexpr DefinitionsScriptLimits kDefinitionsScriptLimits{100'000'000, std::chrono::seconds(60),
                                                                  std::uint64_t(128) << 20};

class CMalDBWrapper : public CExtUnknownImpl<IMalDBWrapper, IID_IMalDBWrapper>,
                      public IMilitiaDBWrapper,
                      public ISpecialistDBWrapper,
                      public IDBDataDBWrapper,
                      public ILSPDBWrapper {
public:
    // Fetches the SQL service from the host (none without a host: the
    // database then never opens).
    explicit CMalDBWrapper(ISwitchyard* host);

    // IMalDBWrapper
    LONG GetVersion() override;
    FILETIME GetLastUpdate() override;
    std::wstring GetLastError() override;
    BOOL Open(const std::wstring& path) override;
    BOOL Close() override;
    MalwareIdList* GetMalwareIds() override;
    void FreeMalwareIds(MalwareIdList* list) override;
    MalwareRecordList* GetMalwareList() override;
    void FreeMalwareList(MalwareRecordList* list) override;
    IMilitiaDBWrapper* GetMilitiaDBWrapper() override { return this; }
    ISpecialistDBWrapper* GetSpecialistDBWrapper() override { return this; }
    IDBDataDBWrapper* GetDBDataDBWrapper() override { return this; }
    ILSPDBWrapper* GetLSPDBWrapper() override { return this; }
    BOOL ApplyIncrementalUpdates(const UpdatePathList& paths, LONG* version) override;
    BOOL ExecSql(const char* sql) override;
    void ClearCache() override;
    void StopScripts() override;

    // The budget of the scripts run from now on (the tests' smaller ones).
    void SetScriptLimits(const DefinitionsScriptLimits& limits) { m_limits = limits; }

    // IMilitiaDBWrapper
    const SpecialistJoinList* GetSpecialistJoins(LONG malwareId) override;
    void FreeSpecialistJoins(const SpecialistJoinList* list) override;
    void GetMalwareInfo(LONG malwareId, MalwareInfo* record) override;
    void GetTableName(int kind, std::wstring& name) override;

    // ISpecialistDBWrapper
    void Query(const std::wstring& sql, ISpecialistDataList** list) override;
    void FreeList(ISpecialistDataList* list) override;
    ISpecialistDBData* GetRowById(const std::wstring& table, DWORD id) override;
    ISpecialistDBData* QueryRow(const std::wstring& sql) override;
    LONG CountRows(const std::wstring& table, DWORD id) override;
    void FreeRow(ISpecialistDBData* row) override;
    SpecialistGuidList* GetSpecialistGuids() override;
    void FreeSpecialistGuids(SpecialistGuidList* list) override;

    // IDBDataDBWrapper
    void FreeStatement(DBStatementHolder* holder) override;
    void GetText(std::wstring& text, DBStatementHolder* holder, int column) override;
    LONG GetInt(DBStatementHolder* holder, int column) override;
    std::int64_t GetInt64(DBStatementHolder* holder, int column) override;
    bool Next(DBStatementHolder* holder) override;

    // ILSPDBWrapper
    LONG IsLSPURLKnown(const std::wstring& url) override;

private:
    ~CMalDBWrapper() override;

    // A compiled statement of the held database; null when there is no
    // database or the statement does not compile.
    sqlite3_stmt* Compile(const std::wstring& sql);
    // The first row's column 0, or `fallback`.
    LONG SingleInt(const std::wstring& sql, LONG fallback);
    std::wstring Text16(sqlite3_stmt* stmt, int column);
    // A new list of what `row` makes of each row of `sql` (as many as memory
    // allows); null only when the list itself cannot be made.
    template <typename List, typename Row> List* CollectRows(const wchar_t* sql, Row row);
    // Closes the held database (under m_dbLock, which a stop from another
    // thread takes too); whether it closed.
    bool CloseDatabase();
    void SetScriptRunning(bool running);
    // Runs an outside script on `db` as one checked transaction.
    bool RunCheckedScript(sqlite3* db, const char* sql);
    // The row of an allowed table by data id, or null.
    ISpecialistDBData* RowOf(sqlite3_stmt* stmt);

    Ref<ISQLiteWrapper> m_sql;
    sqlite3* m_db = nullptr;
    // Held while m_db is opened or closed, and by StopScripts.
    std::mutex m_dbLock;
    // A script's statements run on m_db (under m_dbLock): a stop interrupts
    // them, and nothing else.
    bool m_scriptRunning = false;
    std::atomic<bool> m_stopScripts{false};
    // Why the last script was refused; empty after one that ran.
    std::wstring m_scriptFailure;
    DefinitionsScriptLimits m_limits = kDefinitionsScriptLimits;
    std::mutex m_cacheLock;
    std::map<LONG, SpecialistJoinList> m_joinCache;
};
