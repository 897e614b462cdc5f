// RegistryProfile.h - the user's profile values in the prefix registry:
// HKEY_CURRENT_USER\Software\<company>\<application title>, a section being
// a subkey (the empty section is the key itself).
//
// While a Wine server holds the prefix it owns the registry and writes its
// own copy when it exits, so the registry layer refuses every change then.
// A setting changed meanwhile is not dropped: it waits in the registry
// layer's store of pending settings (platform/regpending.h), whose scope is
// this profile's key, and reaches the registry once no server holds the
// prefix. The engine's modules keep their settings below the same key the
// same way. A change that can be neither written nor kept to wait is
// refused: the Write functions return FALSE with the thread's last error
// set, and SettingNotKeptText says why.
#pragma once

#include "ui/UiContext.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace app {

// The one profile key of the program and its engine, below HKCU or HKLM:
// "Software\<company>\<title>".
std::wstring ProfileKeyPath(const std::wstring& company, const std::wstring& title);

// What the user is told after a change of setting that was not kept: that
// it was not kept, and why: `why`, else the words of the refusal of this
// thread's last profile write or engine save (platform/regpending.h), else
// those of the thread's last error.
std::wstring SettingNotKeptText(std::wstring why = {});

class RegistryProfile : public ui::IProfile {
public:
    RegistryProfile(std::wstring company, std::wstring title);
    // A last try to write what is pending; what is left stays in the journal.
    ~RegistryProfile() override;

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

    // Writes the pending settings to the registry when no Wine server holds
    // the prefix; true when none is left pending.
    bool ApplyPending();
    // How many settings wait for the Wine server to end.
    std::size_t PendingCount();
    // The journal of pending settings of the prefix `prefix`.
    static std::filesystem::path JournalPath(const std::filesystem::path& prefix);

private:
    std::wstring Path(const std::wstring& section) const;
    BOOL Change(const std::wstring& section, const std::wstring& entry, DWORD type, const void* data,
                std::size_t size);
    bool Query(const std::wstring& section, const std::wstring& entry, DWORD* type,
               std::vector<std::uint8_t>* data);

    std::wstring company_;
    std::wstring title_;
};

} // namespace app
