// SentinelHelpers.cpp
#include "SentinelHelpers.h"

#include <sqlite3.h>

#include "ISQLiteWrapper.h"
#include "SysHelpers.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace sentinel {

// Each pair of characters is one byte, high digit first: "0a" gives 0*16+10 = 10. A single non-hex
// character anywhere rejects the whole text.
std::optional<std::array<BYTE, 16>> DecodeMd5(const std::wstring& text)
{
    if (text.size() != 32)
        return std::nullopt;
    std::array<BYTE, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = BYTE(high * 16 + low);
    }
    return out;
}

std::wstring EncodeMd5(const BYTE digest[16])
{
    return platform::text::HexOf<wchar_t>(digest, 16, true);
}

std::optional<LONG> JoinIdOfDigest(ISpecialistDBWrapper* definitions, const std::wstring& digestText)
{
    if (!definitions)
        return std::nullopt;
    // The definitions service compiles only whole statements; its connection
    // comes from a list of its own, and the look-up is prepared there with
    // the digest bound.
    QueryRows probe(definitions, L"SELECT MalSpecJoinId FROM MalFiles LIMIT 1");
    if (!probe)
        return std::nullopt;
    std::optional<LONG> result;
    ISQLiteWrapper* sql = probe->GetSQLiteWrapper();
    sqlite3_stmt* probeStatement = probe->GetStatement();
    if (sql && probeStatement) {
        // This is the connection that owns the probe statement. The probe stays alive until the
        // function returns, so the handle stays valid while it is used.
        sqlite3* db = sqlite3_db_handle(probeStatement);
        sqlite3_stmt* stmt = nullptr;
        const char* query = "SELECT MalSpecJoinId FROM MalFiles WHERE MD5 = ?1 COLLATE NOCASE";
        if (sql->Prepare(db, query, -1, &stmt, nullptr) == SQLITE_OK && stmt) {
            const std::string ascii(digestText.begin(), digestText.end());
            // SQLITE_TRANSIENT makes SQLite copy the text. Only the first matching row is read; a
            // step that ends with no row leaves the result empty.
            if (sqlite3_bind_text(stmt, 1, ascii.c_str(), int(ascii.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
                sql->Step(stmt) == SQLITE_ROW)
                result = sql->ColumnInt(stmt, 0);
            // The statement is finalised whether binding or stepping failed, so it never outlives
            // the call. The probe's rows are freed afterwards, when it leaves scope.
            sql->Finalize(stmt);
        }
    }
    return result;
}

} // namespace sentinel
