// UiContext.h - what the toolkit needs of the application, handed in rather
// than reached for: the user's profile (window placement, remembered answers)
// and the program's string table (the message box's button captions).
//
// The profile is the application's registry key (Software\<company>\<title>
// of the current user); section names are subkeys, the empty section is the
// key itself. Until the application installs its own, an in-memory profile
// serves, so the toolkit can be used and tested on its own.
#pragma once

#include "platform/wintypes.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

class IProfile {
public:
    virtual ~IProfile() = default;
    // The integer of a REG_DWORD value; `defaultValue` when it is missing or
    // of another type.
    virtual UINT GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue) = 0;
    virtual BOOL WriteInt(const std::wstring& section, const std::wstring& entry, int value) = 0;
    // The text of a REG_SZ value; `defaultValue` when missing or of another type.
    virtual std::wstring GetString(const std::wstring& section, const std::wstring& entry,
                                   const std::wstring& defaultValue) = 0;
    virtual BOOL WriteString(const std::wstring& section, const std::wstring& entry,
                             const std::wstring& value) = 0;
    // REG_BINARY values; FALSE when missing.
    virtual BOOL GetBinary(const std::wstring& section, const std::wstring& entry,
                           std::vector<BYTE>& data) = 0;
    virtual BOOL WriteBinary(const std::wstring& section, const std::wstring& entry,
                             const std::vector<BYTE>& data) = 0;
    // Removes the value; TRUE when it is gone (also when it was not there).
    virtual BOOL DeleteValue(const std::wstring& section, const std::wstring& entry) = 0;
};

// The current profile.
IProfile& Profile();
// Installs a profile (null: back to the in-memory one). The caller keeps it
// alive while installed.
void SetProfile(IProfile* profile);

// The program's string table as the toolkit sees it: the text of a string id
// (empty when there is none). Until the application installs its own table,
// every id is missing and the toolkit's built-in texts apply.
using StringTable = std::function<std::wstring(UINT id)>;
std::wstring LoadToolkitString(UINT id);
// Installs the table (an empty function: none).
void SetStringTable(StringTable table);

// A profile in memory (tests, and the toolkit before the application starts).
class MemoryProfile : public IProfile {
public:
    UINT GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue) override;
    BOOL WriteInt(const std::wstring& section, const std::wstring& entry, int value) override;
    std::wstring GetString(const std::wstring& section, const std::wstring& entry,
                           const std::wstring& defaultValue) override;
    BOOL WriteString(const std::wstring& section, const std::wstring& entry,
                     const std::wstring& value) override;
    BOOL GetBinary(const std::wstring& section, const std::wstring& entry, std::vector<BYTE>& data) override;
    BOOL WriteBinary(const std::wstring& section, const std::wstring& entry,
                     const std::vector<BYTE>& data) override;
    BOOL DeleteValue(const std::wstring& section, const std::wstring& entry) override;

private:
    struct Value {
        DWORD type = REG_NONE;
        int number = 0;
        std::wstring text{};
        std::vector<BYTE> bytes{};
    };
    // Under the lock: the entry's value when it has `type`, else null.
    const Value* FindLocked(const std::wstring& section, const std::wstring& entry, DWORD type) const;
    // Replaces the entry's value, whatever type it had.
    BOOL Put(const std::wstring& section, const std::wstring& entry, Value value);

    std::mutex mutex_;
    std::map<std::pair<std::wstring, std::wstring>, Value> values_;
};

} // namespace ui
