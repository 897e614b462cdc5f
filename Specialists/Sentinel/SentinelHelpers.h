// SentinelHelpers.h - small pieces the specialists share: MD5 texts, the rows
// of a definitions query, and a look-up with a bound parameter over the
// definitions' own connection.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "IMalDBWrapper.h"
#include "platform/wintypes.h"

namespace sentinel {

// The 16 bytes of a 32-digit MD5 text (either case); nothing for any other
// text.
std::optional<std::array<BYTE, 16>> DecodeMd5(const std::wstring& text);
std::wstring EncodeMd5(const BYTE digest[16]);

// The rows of one definitions query, handed back to the definitions service
// however the reading ends: a pass that stops early or runs out of memory
// half-way would otherwise keep the statement (and its read lock) for good.
class QueryRows {
public:
    QueryRows(ISpecialistDBWrapper* definitions, const std::wstring& sql) : m_definitions(definitions)
    {
        if (m_definitions)
            m_definitions->Query(sql, &m_rows);
    }
    ~QueryRows()
    {
        if (m_rows)
            m_definitions->FreeList(m_rows);
    }
    QueryRows(const QueryRows&) = delete;
    QueryRows& operator=(const QueryRows&) = delete;

    // False when the query gave no row (or did not compile).
    explicit operator bool() const { return m_rows != nullptr; }
    ISpecialistDataList* operator->() const { return m_rows; }
    ISpecialistDataList* get() const { return m_rows; }

private:
    ISpecialistDBWrapper* m_definitions;
    ISpecialistDataList* m_rows = nullptr;
};

// The MalSpecJoinId of the first MalFiles row whose MD5 text equals the
// digest text (ignoring case); the text is bound, never spliced into the
// statement. Nothing when no row matches or the definitions cannot be read.
std::optional<LONG> JoinIdOfDigest(ISpecialistDBWrapper* definitions, const std::wstring& digestText);

} // namespace sentinel
