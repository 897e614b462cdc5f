// RegistryProfile.cpp - profile values in HKCU\Software\<company>\<title>.
#include "app/RegistryProfile.h"

#include "platform/debug.h"
#include "platform/hex.h"
#include "platform/hostfile.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

#include <fcntl.h>

#include <cstring>
#include <cwctype>
#include <sstream>

namespace app {

namespace reg = platform::reg;

namespace {

using platform::reg::Key;

constexpr const char* kJournalHeader = "tavlo pending settings 1";
// A journal is a few lines; anything much larger is not ours.
constexpr std::size_t kJournalLimit = 1 << 20;
// Reads look for the end of the Wine server at most this often.
constexpr std::chrono::seconds kReadRetry{2};

std::wstring Folded(const std::wstring& name)
{
    std::wstring out(name);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

std::string Hex(std::string_view bytes)
{
    if (bytes.empty())
        return "-";
    return platform::text::HexOf(bytes.data(), bytes.size());
}

bool Unhex(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

} // namespace

RegistryProfile::RegistryProfile(std::wstring company, std::wstring title)
    : company_(std::move(company)), title_(std::move(title)), prefix_(platform::prefix::Root())
{
    // Settings changed while Wine ran, by an earlier run, go in now if the
    // server has ended since.
    std::lock_guard lock(mu_);
    LoadJournal();
    ApplyPendingLocked();
}

RegistryProfile::~RegistryProfile()
{
    std::lock_guard lock(mu_);
    ApplyPendingLocked();
}

std::filesystem::path RegistryProfile::JournalPath(const std::filesystem::path& prefix)
{
    return prefix / "tavlo-pending-settings";
}

const RegistryProfile::Pending* RegistryProfile::FindPending(const std::wstring& section,
                                                             const std::wstring& entry)
{
    if (pending_.empty())
        return nullptr;
    MaybeApplyPending();
    const auto it = pending_.find({Folded(section), Folded(entry)});
    return it == pending_.end() ? nullptr : &it->second;
}

LONG RegistryProfile::WriteToRegistry(const Pending& value)
{
    Key key;
    if (value.type == REG_NONE) {
        const LONG opened =
            reg::OpenKey(reg::HKEY_CURRENT_USER, Path(value.section), KEY_SET_VALUE, key.Put());
        if (opened == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (opened != ERROR_SUCCESS)
            return opened;
        const LONG rc = reg::DeleteValue(key.get(), value.entry);
        return rc == ERROR_FILE_NOT_FOUND ? LONG(ERROR_SUCCESS) : rc;
    }
    if (const LONG rc = reg::CreateKey(reg::HKEY_CURRENT_USER, Path(value.section), KEY_WRITE, key.Put()))
        return rc;
    return reg::SetValue(key.get(), value.entry, value.type, value.data.data(),
                         static_cast<DWORD>(value.data.size()));
}

BOOL RegistryProfile::Change(Pending value)
{
    // An older pending setting must not land after this one.
    if (pending_.empty()) {
        const LONG rc = WriteToRegistry(value);
        if (rc == LONG(ERROR_SUCCESS))
            return TRUE;
        // Refused for another reason than a Wine server holding the prefix
        // (a hive another program rewrote, a damaged one): said, not kept.
        if (rc != LONG(ERROR_SHARING_VIOLATION) || !reg::WineServerHolds(prefix_))
            return FALSE;
    }
    const PendingKey at{Folded(value.section), Folded(value.entry)};
    pending_[at] = std::move(value);
    if (!SaveJournal())
        platform::debug::Output(L"settings: a setting changed while Wine runs is kept in memory only: " +
                                JournalPath(prefix_).wstring() + L" cannot be written");
    ApplyPendingLocked();
    return TRUE;
}

bool RegistryProfile::ApplyPendingLocked()
{
    lastTry_ = std::chrono::steady_clock::now();
    if (pending_.empty())
        return true;
    if (reg::WineServerHolds(prefix_))
        return false;
    std::vector<PendingKey> written;
    for (const auto& [at, value] : pending_) {
        const LONG rc = WriteToRegistry(value);
        if (rc == LONG(ERROR_SHARING_VIOLATION))
            break;
        // A setting the registry refuses for good (a damaged hive) stays
        // pending rather than vanish.
        if (rc == LONG(ERROR_SUCCESS))
            written.push_back(at);
    }
    // Only what reached the file leaves the journal.
    if (written.empty() || reg::Flush() != LONG(ERROR_SUCCESS))
        return false;
    for (const PendingKey& at : written)
        pending_.erase(at);
    SaveJournal();
    return pending_.empty();
}

void RegistryProfile::MaybeApplyPending()
{
    if (std::chrono::steady_clock::now() - lastTry_ >= kReadRetry)
        ApplyPendingLocked();
}

bool RegistryProfile::ApplyPending()
{
    std::lock_guard lock(mu_);
    return ApplyPendingLocked();
}

std::size_t RegistryProfile::PendingCount()
{
    std::lock_guard lock(mu_);
    return pending_.size();
}

void RegistryProfile::LoadJournal()
{
    const std::filesystem::path file = JournalPath(prefix_);
    std::string bytes;
    if (!platform::hostfile::ReadRegularFile(file, bytes, kJournalLimit, O_NOFOLLOW))
        return;
    std::istringstream in(bytes);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader) {
        platform::debug::Output(L"settings: " + file.wstring() +
                                L" is not a journal of settings; left alone");
        return;
    }
    const std::wstring own = Folded(KeyPath());
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, key, entry, data, keyText, entryText, dataBytes;
        if (!(fields >> type >> key >> entry >> data) || !Unhex(key, keyText) || !Unhex(entry, entryText) ||
            !Unhex(data, dataBytes))
            continue;
        Pending value;
        value.type = type == "dword"    ? REG_DWORD
                     : type == "sz"     ? REG_SZ
                     : type == "binary" ? REG_BINARY
                     : type == "delete" ? REG_NONE
                                        : REG_LINK;
        if (value.type == REG_LINK || (value.type == REG_DWORD && dataBytes.size() != 4))
            continue;
        // Only this program's own key: the file sits where a Windows
        // program could have written it.
        const std::wstring path = platform::text::FromUtf8(keyText);
        const std::wstring folded = Folded(path);
        if (folded != own && folded.rfind(own + L"\\", 0) != 0)
            continue;
        value.section = folded == own ? std::wstring() : path.substr(own.size() + 1);
        value.entry = platform::text::FromUtf8(entryText);
        value.data.assign(dataBytes.begin(), dataBytes.end());
        pending_[{Folded(value.section), Folded(value.entry)}] = std::move(value);
    }
}

bool RegistryProfile::SaveJournal()
{
    const std::filesystem::path file = JournalPath(prefix_);
    if (pending_.empty()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return !ec;
    }
    std::string text = std::string(kJournalHeader) + "\n";
    for (const auto& [at, value] : pending_) {
        const char* type = value.type == REG_DWORD    ? "dword"
                           : value.type == REG_SZ     ? "sz"
                           : value.type == REG_BINARY ? "binary"
                                                      : "delete";
        text += std::string(type) + " " + Hex(platform::text::ToUtf8(Path(value.section))) + " " +
                Hex(platform::text::ToUtf8(value.entry)) + " " +
                Hex(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size())) +
                "\n";
    }
    return platform::hostfile::ReplaceFile(file, text, 0600);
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
    std::lock_guard lock(mu_);
    if (const Pending* p = FindPending(section, entry)) {
        DWORD value = 0;
        if (p->type != REG_DWORD || p->data.size() != sizeof value)
            return static_cast<UINT>(defaultValue);
        std::memcpy(&value, p->data.data(), sizeof value);
        return value;
    }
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
    std::lock_guard lock(mu_);
    const DWORD v = static_cast<DWORD>(value);
    Pending p{REG_DWORD, section, entry, {}};
    p.data.resize(sizeof v);
    std::memcpy(p.data.data(), &v, sizeof v);
    return Change(std::move(p));
}

std::wstring RegistryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                        const std::wstring& defaultValue)
{
    std::lock_guard lock(mu_);
    if (const Pending* p = FindPending(section, entry)) {
        if (p->type != REG_SZ)
            return defaultValue;
        return platform::text::FromUtf16LE(p->data.data(), p->data.size(), true);
    }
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
    std::lock_guard lock(mu_);
    const std::vector<std::uint8_t> bytes = platform::text::ToUtf16LE(value, true);
    return Change(Pending{REG_SZ, section, entry, {bytes.begin(), bytes.end()}});
}

BOOL RegistryProfile::GetBinary(const std::wstring& section, const std::wstring& entry,
                                std::vector<BYTE>& data)
{
    std::lock_guard lock(mu_);
    if (const Pending* p = FindPending(section, entry)) {
        if (p->type != REG_BINARY)
            return FALSE;
        data = p->data;
        return TRUE;
    }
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
    std::lock_guard lock(mu_);
    return Change(Pending{REG_BINARY, section, entry, data});
}

BOOL RegistryProfile::DeleteValue(const std::wstring& section, const std::wstring& entry)
{
    std::lock_guard lock(mu_);
    return Change(Pending{REG_NONE, section, entry, {}});
}

} // namespace app
