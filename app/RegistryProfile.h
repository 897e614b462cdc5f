// RegistryProfile.h - the user's profile values in the prefix registry:
// HKEY_CURRENT_USER\Software\<company>\<application title>, a section being
// a subkey (the empty section is the key itself).
#pragma once

#include "ui/UiContext.h"

namespace app {

// The one profile key of the program and its engine, below HKCU or HKLM:
// "Software\<company>\<title>".
std::wstring ProfileKeyPath(const std::wstring& company, const std::wstring& title);

class RegistryProfile : public ui::IProfile {
public:
    RegistryProfile(std::wstring company, std::wstring title);

    // "Software\<company>\<title>".
    std::wstring KeyPath() const;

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
    std::wstring Path(const std::wstring& section) const;

    std::wstring company_;
    std::wstring title_;
};

} // namespace app
