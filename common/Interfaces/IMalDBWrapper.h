// IMalDBWrapper.h - the malware-definition database "database.db": a keyed
// SQLite file (every page coded by the page codec) in the definitions folder.
//
// One object per extension manager, reached under IID_IMalDBWrapper; it also
// serves four views of itself, which have no reference count of their own
// and live as long as the object:
//   IMilitiaDBWrapper     the engine host's malware entries: which
//                         specialists detect a malware, a malware's data;
//   ISpecialistDBWrapper  the specialists: their own queries over the
//                         definition tables, single rows by data id;
//   IDBDataDBWrapper      the row objects' statement holders;
//   ILSPDBWrapper         known layered-service-provider URLs.
//
// Tables (created by the definitions script; column names are not case
// sensitive):
//   DBInfo(version, lastUpdate)
//   Malware(MalwareID, Name, ThreatLevel, RemoveByDefault)
//   Specialist(SpecialistID, GUID)                 GUID: 36 characters, no braces
//   MalSpecJoin(MalSpecJoinId, SpecialistId, MalwareId)
//   MalFiles(MalFileId, Path, MD5, FileSize, Name, Adler, First4Bytes, MalSpecJoinId, MalDataID)
//   MalRegKeys(MalRegKeyID, KeyPath, SectionID, MalSpecJoinID, MalDataID)
//   MalRegValues(MalRegValueID, MalRegKeyID, ValueName, GoodData, HijackedData, MalSpecJoinID, MalDataID)
//   MalHostFiles(MalHostFileID, LHS, RHS, MalSpecJoinID)
//   LSPURLs(LSPURL)
// and, in an update database, IncrementalUpdate(Version_From_To, IncrementalData).
//
// Definition scripts come from outside. ExecSql (and each step of
// ApplyIncrementalUpdates) runs a script as one transaction and lets it touch
// only the definition tables above: creating, altering, dropping, indexing,
// filling and reading them. Anything else (ATTACH, PRAGMAs, views, triggers,
// virtual tables, other tables, extension loading) refuses the whole script,
// as does a statement that fails or yields a row; a refused script changes
// nothing. A script's own BEGIN/COMMIT merge into that transaction. A script
// runs within a budget of work and time, may grow the database file to a
// fixed size only, builds no value over a megabyte, holds no recursive
// query and calls only the few functions dumps use; past any of these it is
// stopped and refused whole. Statements are read before they are compiled:
// one with a WITH clause, a compound select, a sub-select or a query
// outside an INSERT, a generated column, or more words than a dump's
// statement needs is refused uncompiled. A script's tables and rows have
// 64 columns at most, and the database engine's memory is capped while it
// runs.
//
// Query operations compile their statements when called; on a closed
// database they give their empty result. The service has no lock of its own
// apart from the join cache's: rebuilds and updates must not overlap scans
// (the engine host sees to that).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class ISQLiteWrapper;
struct sqlite3_stmt;

// ------------------------------------------------------------------ records

struct MalwareRecord {
    LONG MalwareID = 0;
    std::wstring Name;
    LONG ThreatLevel = 0;
    LONG RemoveByDefault = 0;
};

struct SpecialistJoin {
    LONG SpecialistId = 0;
    LONG Unused1 = 0; // not set by the service, not read by the host
    LONG Unused2 = 0;
    GUID ClassId{};
    LONG MalSpecJoinId = 0;
};

struct MalwareInfo {
    std::wstring Name;
    LONG Reserved = 0;    // left untouched
    LONG ThreatLevel = 0; // the low 16 bits of the column
    LONG RemoveByDefault = 0;
};

using MalwareIdList = std::vector<LONG>;
using MalwareRecordList = std::vector<MalwareRecord>;
using SpecialistJoinList = std::vector<SpecialistJoin>;
using SpecialistGuidList = std::vector<GUID>;
using UpdatePathList = std::vector<std::wstring>;

// A compiled statement held for a row object; opaque to callers.
struct DBStatementHolder;

// ------------------------------------------------------------ row objects

// Rows of a specialist's own query (ISpecialistDBWrapper::Query): the current
// row, then Next until it is false, then ISpecialistDBWrapper::FreeList.
class ISpecialistDataList {
public:
    // Steps to the first row; true when one is ready.
    virtual bool Attach(ISQLiteWrapper* sql, sqlite3_stmt* stmt) = 0;
    // True when the next row is ready.
    virtual bool Next() = 0;
    virtual sqlite3_stmt* GetStatement() = 0;
    virtual ISQLiteWrapper* GetSQLiteWrapper() = 0;
    // Column values of the current row; empty, 0 or 0.0 when the list holds
    // no statement (or for NULL).
    virtual std::wstring GetText(int column) = 0;
    virtual LONG GetInt(int column) = 0;
    virtual double GetDouble(int column) = 0;
    virtual std::int64_t GetInt64(int column) = 0;

protected:
    virtual ~ISpecialistDataList() = default;
};

// One row (and the rows after it) from GetRowById or QueryRow; freed by
// ISpecialistDBWrapper::FreeRow.
class ISpecialistDBData {
public:
    virtual void GetText(std::wstring& text, int column) = 0;
    virtual LONG GetInt(int column) = 0;
    virtual std::int64_t GetInt64(int column) = 0;
    virtual bool Next() = 0;
    virtual ~ISpecialistDBData() = default;
};

// ------------------------------------------------------------------- views

class IMilitiaDBWrapper {
public:
    // The specialists that detect the malware, in row order; null when there
    // are none. The list stays the cache's: it is valid until the cache is
    // cleared (Close, ClearCache, ApplyIncrementalUpdates).
    virtual const SpecialistJoinList* GetSpecialistJoins(LONG malwareId) = 0;
    // Nothing to do: the list stays in the cache.
    virtual void FreeSpecialistJoins(const SpecialistJoinList* list) = 0;
    // Fills Name, ThreatLevel and RemoveByDefault; a missing row leaves the
    // record as it was.
    virtual void GetMalwareInfo(LONG malwareId, MalwareInfo* record) = 0;
    // 1 "MalFiles", 2 "MalRegKeys", 3 "MalRegValues"; any other kind leaves
    // the text as it was.
    virtual void GetTableName(int kind, std::wstring& name) = 0;

protected:
    ~IMilitiaDBWrapper() = default;
};

class ISpecialistDBWrapper {
public:
    // Compiles the caller's statement. With a first row, *list is a new data
    // list on it; with none, the statement is finalized and *list set to
    // null; a statement that does not compile leaves *list untouched (the
    // caller presets it to null).
    virtual void Query(const std::wstring& sql, ISpecialistDataList** list) = 0;
    // Finalizes the list's statement and deletes it; anything that is not a
    // data list of this service is left alone.
    virtual void FreeList(ISpecialistDataList* list) = 0;
    // The row of "MalFiles", "MalRegKeys" or "MalRegValues" (no other table
    // is answered) whose MalDataID is the id; null when there is none.
    virtual ISpecialistDBData* GetRowById(const std::wstring& table, DWORD id) = 0;
    // The first row of the caller's statement; null when there is none.
    virtual ISpecialistDBData* QueryRow(const std::wstring& sql) = 0;
    // Rows of the table (as GetRowById) with that MalDataID; 0 on failure.
    virtual LONG CountRows(const std::wstring& table, DWORD id) = 0;
    virtual void FreeRow(ISpecialistDBData* row) = 0;
    // Class ids of every Specialist row; a new list (empty on failure).
    virtual SpecialistGuidList* GetSpecialistGuids() = 0;
    virtual void FreeSpecialistGuids(SpecialistGuidList* list) = 0;

protected:
    ~ISpecialistDBWrapper() = default;
};

class IDBDataDBWrapper {
public:
    // Finalizes the holder's statement and deletes the holder.
    virtual void FreeStatement(DBStatementHolder* holder) = 0;
    virtual void GetText(std::wstring& text, DBStatementHolder* holder, int column) = 0;
    virtual LONG GetInt(DBStatementHolder* holder, int column) = 0;
    virtual std::int64_t GetInt64(DBStatementHolder* holder, int column) = 0;
    virtual bool Next(DBStatementHolder* holder) = 0;

protected:
    ~IDBDataDBWrapper() = default;
};

class ILSPDBWrapper {
public:
    // 5 when the URL is listed in LSPURLs, else 0.
    virtual LONG IsLSPURLKnown(const std::wstring& url) = 0;

protected:
    ~ILSPDBWrapper() = default;
};

// --------------------------------------------------------------- service

class IMalDBWrapper : public CExtUnknown {
public:
    // DBInfo's version; -1 when none can be read.
    virtual LONG GetVersion() = 0;
    // DBInfo's lastUpdate ("month/day/year hour:minute:second", any of ":",
    // " ", "/" separating) as a FILETIME of those fields; 0 when there is none
    // or the fields are no valid date.
    virtual FILETIME GetLastUpdate() = 0;
    // Why the last script was refused when it was; else the database
    // engine's last error message.
    virtual std::wstring GetLastError() = 0;
    // Opens the keyed database (a database held before is closed first).
    virtual BOOL Open(const std::wstring& path) = 0;
    // 1 when an open database was closed without error; clears the cache.
    virtual BOOL Close() = 0;
    virtual MalwareIdList* GetMalwareIds() = 0;
    virtual void FreeMalwareIds(MalwareIdList* list) = 0;
    virtual MalwareRecordList* GetMalwareList() = 0;
    virtual void FreeMalwareList(MalwareRecordList* list) = 0;
    virtual IMilitiaDBWrapper* GetMilitiaDBWrapper() = 0;
    virtual ISpecialistDBWrapper* GetSpecialistDBWrapper() = 0;
    virtual IDBDataDBWrapper* GetDBDataDBWrapper() = 0;
    virtual ILSPDBWrapper* GetLSPDBWrapper() = 0;
    // Applies, in order, the updates of each update database (opened with the
    // definitions key) whose from-version is the current version; each
    // update is one checked script (see above). *version ends as the
    // database's version. 1 when the last update step succeeded, else 0.
    virtual BOOL ApplyIncrementalUpdates(const UpdatePathList& paths, LONG* version) = 0;
    // Runs a definitions script (8-bit SQL) as one checked transaction;
    // 1 when every statement ran, 0 when the script was refused.
    virtual BOOL ExecSql(const char* sql) = 0;
    virtual void ClearCache() = 0;
    // Stops the script that runs now, its statement's compile included
    // (from any thread; its changes are taken back) and refuses every later
    // one of this object: a stopped engine host rebuilds and updates
    // nothing more.
    virtual void StopScripts() = 0;
};
