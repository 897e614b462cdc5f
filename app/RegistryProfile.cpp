// RegistryProfile.cpp - profile values in HKCU\Software\<company>\<title>.
#include "app/RegistryProfile.h"

#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace app {

namespace reg = platform::reg;

namespace {

using platform::reg::Key;

} // namespace

RegistryProfile::RegistryProfile(std::wstring company, std::wstring title)
    : company_(std::move(company)), title_(std::move(title))
{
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
    return section.empty() ? KeyPath() : KeyPath() + L"\\" + section;
}

UINT RegistryProfile::GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, key.Put()) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD value = 0;
    if (reg::QueryDword(key.get(), entry, &value) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    return value;
}

BOOL RegistryProfile::WriteInt(const std::wstring& section, const std::wstring& entry, int value)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, key.Put()) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetDword(key.get(), entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

std::wstring RegistryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                        const std::wstring& defaultValue)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, key.Put()) != ERROR_SUCCESS)
        return defaultValue;
    std::wstring value;
    if (reg::QueryString(key.get(), entry, &value) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

BOOL RegistryProfile::WriteString(const std::wstring& section, const std::wstring& entry,
                                  const std::wstring& value)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, key.Put()) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetString(key.get(), entry, value) == ERROR_SUCCESS;
}

BOOL RegistryProfile::GetBinary(const std::wstring& section, const std::wstring& entry,
                                std::vector<BYTE>& data)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, key.Put()) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    if (reg::QueryValue(key.get(), entry, &type, &bytes) != ERROR_SUCCESS || type != REG_BINARY)
        return FALSE;
    data.assign(bytes.begin(), bytes.end());
    return TRUE;
}

BOOL RegistryProfile::WriteBinary(const std::wstring& section, const std::wstring& entry,
                                  const std::vector<BYTE>& data)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, key.Put()) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetValue(key.get(), entry, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) ==
           ERROR_SUCCESS;
}

BOOL RegistryProfile::DeleteValue(const std::wstring& section, const std::wstring& entry)
{
    Key key;
    const LONG opened = reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_SET_VALUE, key.Put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return TRUE;
    if (opened != ERROR_SUCCESS)
        return FALSE;
    const LONG rc = reg::DeleteValue(key.get(), entry);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

} // namespace app
