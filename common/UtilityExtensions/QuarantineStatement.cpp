// QuarantineStatement.cpp - prepared statements of the quarantine database.
#include "QuarantineStatement.h"

#include <sqlite3.h>

#include "platform/text.h"

namespace {
// The value of SQLITE_DONE; Run compares Step's answer with it.
constexpr int kSqliteDone = 101;
} // namespace

CQuarantineStatement::CQuarantineStatement(ISQLiteWrapper* sql, sqlite3* db, const std::wstring& statement)
    : m_sql(sql)
{
    // Without the service or a database, m_stmt stays null: binds do nothing, Step answers -1 and
    // Run answers false.
    if (!m_sql || !db)
        return;
    const std::u16string text = platform::text::ToUtf16(statement);
    sqlite3_stmt* stmt = nullptr;
    // The length is in bytes and excludes the terminator: 10 code units give 20.
    m_result = m_sql->Prepare16(db, text.c_str(), int(text.size() * 2), &stmt, nullptr);
    // On failure m_result keeps the compile code for FailureCode, and any half-made statement is
    // finalized.
    if (m_result == 0)
        m_stmt = stmt;
    else if (stmt)
        m_sql->Finalize(stmt);
}

CQuarantineStatement::~CQuarantineStatement()
{
    if (m_stmt)
        m_sql->Finalize(m_stmt);
}

void CQuarantineStatement::BindText(int parameter, const std::wstring& text)
{
    if (!m_stmt)
        return;
    // A std::list keeps each earlier buffer where it is when more are added, so every bound
    // pointer stays valid until Finalize.
    m_texts.push_back(platform::text::ToUtf16(text));
    const std::u16string& kept = m_texts.back();
    // The length includes the terminator: "ab" is bound as 6 bytes. A failed bind makes Run refuse
    // to step.
    if (m_sql->BindText16(m_stmt, parameter, kept.c_str(), int(kept.size() * 2 + 2)) != 0)
        m_bindFailed = true;
}

void CQuarantineStatement::BindInt(int parameter, int value)
{
    if (m_stmt && m_sql->BindInt(m_stmt, parameter, value) != 0)
        m_bindFailed = true;
}

void CQuarantineStatement::BindInt64(int parameter, std::int64_t value)
{
    if (m_stmt && m_sql->BindInt64(m_stmt, parameter, value) != 0)
        m_bindFailed = true;
}

void CQuarantineStatement::BindBlob(int parameter, const std::uint8_t* data, std::size_t size)
{
    if (!m_stmt)
        return;
    m_blobs.emplace_back(data, data + size);
    // An empty value is stored as an empty blob, not as NULL: keep a
    // non-null pointer for it.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* bytes = m_blobs.back().empty() ? &kNothing : m_blobs.back().data();
    if (m_sql->BindBlob(m_stmt, parameter, bytes, int(size)) != 0)
        m_bindFailed = true;
}

int CQuarantineStatement::Step()
{
    if (!m_stmt)
        return -1;
    // m_result is replaced by each step, so FailureCode describes the last one.
    m_result = m_sql->Step(m_stmt);
    return m_result;
}

DWORD CQuarantineStatement::FailureCode() const
{
    // Extended result codes are masked down to their primary code. Every other code, including the
    // -1 of an unprepared statement (255 after the mask), counts as a write fault.
    switch (m_result & 0xff) {
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
        return ERROR_WRITE_PROTECT;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_WRITE_FAULT;
    }
}

bool CQuarantineStatement::Run()
{
    // With a failed bind the statement is never stepped.
    return m_stmt && !m_bindFailed && Step() == kSqliteDone;
}

std::wstring CQuarantineStatement::ColumnText(int column)
{
    if (!m_stmt)
        return std::wstring();
    const char16_t* text = m_sql->ColumnText16(m_stmt, column);
    if (!text)
        return std::wstring();
    return platform::text::FromUtf16(std::u16string_view(text)); // up to the first zero
}

int CQuarantineStatement::ColumnInt(int column)
{
    return m_stmt ? m_sql->ColumnInt(m_stmt, column) : 0;
}

std::int64_t CQuarantineStatement::ColumnInt64(int column)
{
    return m_stmt ? m_sql->ColumnInt64(m_stmt, column) : 0;
}

std::vector<std::uint8_t> CQuarantineStatement::ColumnBlob(int column)
{
    if (!m_stmt)
        return {};
    const auto* data = static_cast<const std::uint8_t*>(m_sql->ColumnBlob(m_stmt, column));
    // The service offers only the UTF-16 size of a value, which would cut an
    // odd-sized blob; the blob's own size comes from the engine directly,
    // right after the pointer as the engine asks.
    const int size = sqlite3_column_bytes(m_stmt, column);
    // A NULL or empty blob yields an empty vector.
    if (!data || size <= 0)
        return {};
    return std::vector<std::uint8_t>(data, data + size);
}
