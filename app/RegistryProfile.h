// RegistryProfile.h - the user's profile values in the prefix registry:
// HKEY_CURRENT_USER\Software\<company>\<application title>, a section being
// a subkey (the empty section is the key itself).
//
// While a Wine server holds the prefix it owns the registry and writes its
// own copy when it exits, so the registry layer refuses every change then.
// A setting changed meanwhile is not dropped: it is kept as pending, in
// memory and in a small journal file in the prefix folder (so it outlives
// this process too), answered from there by the reads, and written to the
// registry at the first chance once no server holds the prefix (the next
// write, a read a moment later, ApplyPending, the next start).
#pragma once

#include "ui/UiContext.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace app {

// The one profile key of the program and its engine, below HKCU or HKLM:
// "Software\<company>\<title>".
std::wstring ProfileKeyPath(const std::wstring& company, const std::wstring& title);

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
    // A setting waiting to be written: a REG_DWORD, REG_SZ or REG_BINARY
    // value, or the removal of the value.
    struct Pending {
        DWORD type = REG_NONE; // REG_NONE: remove
        std::wstring section, entry;
        std::vector<BYTE> data;
    };
    using PendingKey = std::pair<std::wstring, std::wstring>;

    std::wstring Path(const std::wstring& section) const;
    // The pending setting of (section, entry), if any. `mu_` held.
    const Pending* FindPending(const std::wstring& section, const std::wstring& entry);
    // Writes `value` now, or keeps it pending while a Wine server holds the
    // prefix. `mu_` held.
    BOOL Change(Pending value);
    LONG WriteToRegistry(const Pending& value);
    bool ApplyPendingLocked();
    void MaybeApplyPending();
    void LoadJournal();
    bool SaveJournal();

    std::wstring company_;
    std::wstring title_;
    std::mutex mu_;
    std::filesystem::path prefix_;
    std::map<PendingKey, Pending> pending_;
    std::chrono::steady_clock::time_point lastTry_{};
};

} // namespace app
