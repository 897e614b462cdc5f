// QuarantineStatement.h - one prepared statement of the quarantine database
// through ISQLiteWrapper: prepare, bind, step, read columns, finalize on
// destruction. A statement that fails to prepare is a no-op whose steps all
// fail, which is how the quarantine passes over an unusable database.
//
// Texts are bound as UTF-16 with their terminator (twice the code units plus
// 2 bytes), so every stored text ends in one zero character; column texts
// are read up to their first zero character. Bound buffers live as long as
// the statement.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "ISQLiteWrapper.h"
#include "platform/wintypes.h"

class CQuarantineStatement {
public:
    CQuarantineStatement(ISQLiteWrapper* sql, sqlite3* db, const std::wstring& statement);
    ~CQuarantineStatement();
    CQuarantineStatement(const CQuarantineStatement&) = delete;
    CQuarantineStatement& operator=(const CQuarantineStatement&) = delete;

    bool Prepared() const { return m_stmt != nullptr; }

    void BindText(int parameter, const std::wstring& text);
    void BindInt(int parameter, int value);
    void BindInt64(int parameter, std::int64_t value);
    void BindBlob(int parameter, const std::uint8_t* data, std::size_t size);

    // The engine's step code; -1 when the statement did not prepare.
    int Step();
    // Steps once; true when the statement finished (101) and every bind
    // before it succeeded.
    bool Run();
    // The system error that stands for why the statement failed to compile
    // or to finish: a full disk, a read-only one, or a write fault.
    DWORD FailureCode() const;

    std::wstring ColumnText(int column);
    int ColumnInt(int column);
    std::int64_t ColumnInt64(int column);
    std::vector<std::uint8_t> ColumnBlob(int column);

private:
    ISQLiteWrapper* m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    int m_result = 0; // of the compile, then of the last step
    bool m_bindFailed = false;
    std::list<std::u16string> m_texts;
    std::list<std::vector<std::uint8_t>> m_blobs;
};
