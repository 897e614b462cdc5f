// RegistryProfile.cpp - profile values in HKCU\Software\<company>\<title>.
#include "app/RegistryProfile.h"

#include "platform/errortext.h"
#include "platform/lasterror.h"
#include "platform/regpending.h"
#include "platform/text.h"

#include <cstring>

namespace app {

namespace reg = platform::reg;

// The constructor only scopes the pending store to this profile's key. Every read and write below
// goes through that store (reg::pending) rather than straight to the registry.
RegistryProfile::RegistryProfile(std::wstring company, std::wstring title)
    : company_(std::move(company)), title_(std::move(title))
{
    // Settings changed while Wine ran, by an earlier run, go in now if the
    // server has ended since.
    reg::pending::SetScope(KeyPath());
}

RegistryProfile::~RegistryProfile()
{
    // The result of Apply is not looked at here; ApplyPending is the call that reports whether
    // anything is still left.
    reg::pending::Apply();
}

std::filesystem::path RegistryProfile::JournalPath(const std::filesystem::path& prefix)
{
    return reg::pending::JournalPath(prefix);
}

bool RegistryProfile::ApplyPending()
{
    return reg::pending::Apply();
}

std::size_t RegistryProfile::PendingCount()
{
    return reg::pending::Count();
}

std::wstring ProfileKeyPath(const std::wstring& company, const std::wstring& title)
{
    return L"Software\\" + company + L"\\" + title;
}

std::wstring RegistryProfile::KeyPath() const
{
    return ProfileKeyPath(company_, title_);
}

std::wstring RegistryProfile::Path(const std::wstring& section) const
{
    // An empty section names the profile key itself; a section "Scan" would give
    // "Software\<company>\<title>\Scan".
    return section.empty() ? KeyPath() : KeyPath() + L"\\" + section;
}

// Every Write function and DeleteValue comes through here. On refusal, the registry code becomes
// the thread's last error, which SettingNotKeptText can later word.
BOOL RegistryProfile::Change(const std::wstring& section, const std::wstring& entry, DWORD type,
                             const void* data, std::size_t size)
{
    const LONG rc = reg::pending::Set(reg::HKEY_CURRENT_USER, Path(section), entry, type, data, size);
    if (rc == LONG(ERROR_SUCCESS))
        return TRUE;
    platform::SetLastError(DWORD(rc));
    return FALSE;
}

std::wstring SettingNotKeptText(std::wstring why)
{
    // Reasons are tried in order: the caller's own words, then the pending store's refusal, then a
    // sharing violation (Wine holding the registry), then the system's text for the last error.
    if (why.empty())
        why = reg::pending::Refusal();
    if (why.empty() && platform::GetLastError() == ERROR_SHARING_VIOLATION)
        why = L"Wine is using this machine. Close its programs (or run \"wineserver -k\") and try again";
    if (why.empty()) {
        why = platform::SystemErrorLine(platform::GetLastError());
        // Trailing full stops are cut because the sentence adds its own "." at the end, so a
        // system line ending in "." does not end in "..".
        while (!why.empty() && why.back() == L'.')
            why.pop_back();
    }
    return L"The change was not kept: " + why + L".";
}

bool RegistryProfile::Query(const std::wstring& section, const std::wstring& entry, DWORD* type,
                            std::vector<std::uint8_t>* data)
{
    return reg::pending::Query(reg::HKEY_CURRENT_USER, Path(section), entry, type, data) ==
           LONG(ERROR_SUCCESS);
}

UINT RegistryProfile::GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    DWORD value = 0;
    // A missing value, any type but REG_DWORD, or a size other than four bytes all give the
    // default. The default is cast to UINT, so -1 comes back as 0xFFFFFFFF, which reads as -1
    // again when stored in an int.
    if (!Query(section, entry, &type, &data) || type != REG_DWORD || data.size() != sizeof value)
        return static_cast<UINT>(defaultValue);
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

BOOL RegistryProfile::WriteInt(const std::wstring& section, const std::wstring& entry, int value)
{
    // A negative value is stored as the same bits in a DWORD; -1 is written as 0xFFFFFFFF and
    // GetInt returns those bits unchanged.
    const DWORD v = static_cast<DWORD>(value);
    return Change(section, entry, REG_DWORD, &v, sizeof v);
}

std::wstring RegistryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                        const std::wstring& defaultValue)
{
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    // REG_EXPAND_SZ is read like REG_SZ; no variables in it are expanded.
    if (!Query(section, entry, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return defaultValue;
    return platform::text::FromUtf16LE(data.data(), data.size(), true);
}

BOOL RegistryProfile::WriteString(const std::wstring& section, const std::wstring& entry,
                                  const std::wstring& value)
{
    const std::vector<std::uint8_t> bytes = platform::text::ToUtf16LE(value, true);
    return Change(section, entry, REG_SZ, bytes.data(), bytes.size());
}

BOOL RegistryProfile::GetBinary(const std::wstring& section, const std::wstring& entry,
                                std::vector<BYTE>& data)
{
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    // On a missing value or any type but REG_BINARY, `data` is left as the caller passed it.
    if (!Query(section, entry, &type, &bytes) || type != REG_BINARY)
        return FALSE;
    data.assign(bytes.begin(), bytes.end());
    return TRUE;
}

BOOL RegistryProfile::WriteBinary(const std::wstring& section, const std::wstring& entry,
                                  const std::vector<BYTE>& data)
{
    return Change(section, entry, REG_BINARY, data.data(), data.size());
}

BOOL RegistryProfile::DeleteValue(const std::wstring& section, const std::wstring& entry)
{
    // A delete goes through Change like a write, as REG_NONE with no data, so it is refused or
    // kept waiting in the same way a write is.
    return Change(section, entry, REG_NONE, nullptr, 0);
}

} // namespace app
