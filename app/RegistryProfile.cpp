// RegistryProfile.cpp - profile values in HKCU\Software\<company>\<title>.
#include "app/RegistryProfile.h"

#include "platform/registry.h"
#include "platform/text.h"

namespace app {

namespace reg = platform::reg;

namespace {

struct Key {
    reg::HKEY h = nullptr;
    ~Key()
    {
        if (h != nullptr)
            reg::CloseKey(h);
    }
};

} // namespace

RegistryProfile::RegistryProfile(std::wstring company, std::wstring title)
    : company_(std::move(company)), title_(std::move(title))
{
}

std::wstring RegistryProfile::KeyPath() const
{
    return L"Software\\" + company_ + L"\\" + title_;
}

std::wstring RegistryProfile::Path(const std::wstring& section) const
{
    return section.empty() ? KeyPath() : KeyPath() + L"\\" + section;
}

UINT RegistryProfile::GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, &key.h) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD value = 0;
    if (reg::QueryDword(key.h, entry, &value) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    return value;
}

BOOL RegistryProfile::WriteInt(const std::wstring& section, const std::wstring& entry, int value)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, &key.h) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetDword(key.h, entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

std::wstring RegistryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                        const std::wstring& defaultValue)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, &key.h) != ERROR_SUCCESS)
        return defaultValue;
    std::wstring value;
    if (reg::QueryString(key.h, entry, &value) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

BOOL RegistryProfile::WriteString(const std::wstring& section, const std::wstring& entry,
                                  const std::wstring& value)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, &key.h) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetString(key.h, entry, value) == ERROR_SUCCESS;
}

BOOL RegistryProfile::GetBinary(const std::wstring& section, const std::wstring& entry,
                                std::vector<BYTE>& data)
{
    Key key;
    if (reg::OpenKey(reg::HKEY_CURRENT_USER, Path(section), KEY_READ, &key.h) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    if (reg::QueryValue(key.h, entry, &type, &bytes) != ERROR_SUCCESS || type != REG_BINARY)
        return FALSE;
    data.assign(bytes.begin(), bytes.end());
    return TRUE;
}

BOOL RegistryProfile::WriteBinary(const std::wstring& section, const std::wstring& entry,
                                  const std::vector<BYTE>& data)
{
    Key key;
    if (reg::CreateKey(reg::HKEY_CURRENT_USER, Path(section), KEY_WRITE, &key.h) != ERROR_SUCCESS)
        return FALSE;
    return reg::SetValue(key.h, entry, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) ==
           ERROR_SUCCESS;
}

} // namespace app
