// registry_pending.cpp - settings kept while a Wine server holds the prefix.
#include "platform/regpending.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "fs_private.h"
#include "platform/debug.h"
#include "platform/hex.h"
#include "platform/hostfile.h"
#include "platform/prefix.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace platform::reg::pending {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kJournalHeader = "tavlo pending settings 1";
// A journal is a few lines; anything much larger is not ours.
constexpr std::size_t kJournalLimit = 1 << 20;
// Reads look for the end of the Wine server at most this often.
constexpr std::chrono::seconds kReadRetry{2};

// Why the last Set or batch of this thread kept nothing (Refusal).
std::wstring& Refused()
{
    thread_local std::wstring why;
    return why;
}

std::wstring Folded(const std::wstring& name)
{
    std::wstring out(name);
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

std::wstring WithoutTrailingBackslashes(std::wstring path)
{
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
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

// A setting waiting to be written: a value with its bytes, or (REG_NONE)
// the removal of the value.
struct Setting {
    DWORD type = REG_NONE;
    std::wstring keyPath, name; // as the caller spelled them
    std::vector<std::uint8_t> data;
};
using SettingKey = std::pair<std::wstring, std::wstring>; // folded

SettingKey KeyOf(const std::wstring& keyPath, const std::wstring& name)
{
    return {Folded(WithoutTrailingBackslashes(keyPath)), Folded(name)};
}

LONG WriteToRegistry(HKEY root, const Setting& value)
{
    Key key;
    if (value.type == REG_NONE) {
        const LONG opened = key.Open(root, value.keyPath, KEY_SET_VALUE);
        if (opened == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (opened != ERROR_SUCCESS)
            return opened;
        const LONG rc = DeleteValue(key.get(), value.name);
        return rc == ERROR_FILE_NOT_FOUND ? LONG(ERROR_SUCCESS) : rc;
    }
    if (const LONG rc = key.Create(root, value.keyPath, KEY_WRITE))
        return rc;
    return SetValue(key.get(), value.name, value.type, value.data.data(), DWORD(value.data.size()));
}

// Whether the registry holds the value as `value` would leave it.
bool RegistryHolds(HKEY root, const Setting& value)
{
    Key key;
    const LONG opened = key.Open(root, value.keyPath, KEY_READ);
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    const LONG queried = opened == ERROR_SUCCESS ? QueryValue(key.get(), value.name, &type, &data) : opened;
    if (value.type == REG_NONE)
        return queried == ERROR_FILE_NOT_FOUND;
    return queried == ERROR_SUCCESS && type == value.type && data == value.data;
}

class Store {
public:
    void SetScope(const std::wstring& keyPath)
    {
        std::lock_guard lock(mu_);
        scope_ = Folded(WithoutTrailingBackslashes(keyPath));
        Follow(true);
        ApplyLocked();
    }

    LONG Set(HKEY root, Setting value)
    {
        value.keyPath = WithoutTrailingBackslashes(value.keyPath);
        if (!InScope(root, value.keyPath))
            return RegistryHolds(root, value) ? LONG(ERROR_SUCCESS) : WriteToRegistry(root, value);
        std::lock_guard lock(mu_);
        Follow(false);
        const SettingKey at = KeyOf(value.keyPath, value.name);
        const auto waiting = pending_.find(at);
        if (waiting != pending_.end()
                ? waiting->second.type == value.type && waiting->second.data == value.data
                : RegistryHolds(root, value))
            return ERROR_SUCCESS;
        // An older waiting setting must not land after this one.
        if (pending_.empty()) {
            const LONG rc = WriteToRegistry(root, value);
            if (rc == LONG(ERROR_SUCCESS))
                return rc;
            // Refused for another reason than a Wine server holding the
            // prefix (a hive another program rewrote, a damaged one): the
            // caller hears it, nothing is kept.
            if (rc != LONG(ERROR_SHARING_VIOLATION) || !WineServerHolds(prefix_))
                return rc;
        }
        std::optional<Setting> before;
        if (waiting != pending_.end())
            before = waiting->second;
        pending_[at] = std::move(value);
        if (batchDepth_ > 0) {
            journalBehind_ = true;
        } else if (const LONG rc = SaveOrRefuse(); rc != LONG(ERROR_SUCCESS)) {
            // Kept in memory only, the change would be lost if the program
            // ended before Wine: it is not kept at all, and the caller says so.
            if (before)
                pending_[at] = std::move(*before);
            else
                pending_.erase(at);
            return rc;
        }
        ApplyLocked();
        return ERROR_SUCCESS;
    }

    void BeginBatch()
    {
        std::lock_guard lock(mu_);
        if (batchDepth_++ == 0)
            beforeBatch_ = pending_;
    }

    LONG EndBatch()
    {
        std::lock_guard lock(mu_);
        if (--batchDepth_ > 0 || !journalBehind_)
            return ERROR_SUCCESS;
        journalBehind_ = false;
        Follow(false);
        const LONG rc = SaveOrRefuse();
        // What the batch kept is taken back when the journal cannot hold it.
        if (rc != LONG(ERROR_SUCCESS))
            pending_ = std::move(beforeBatch_);
        beforeBatch_.clear();
        return rc;
    }

    LONG Query(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD* type,
               std::vector<std::uint8_t>* data)
    {
        if (InScope(root, WithoutTrailingBackslashes(keyPath))) {
            std::lock_guard lock(mu_);
            Follow(false);
            if (!pending_.empty() && std::chrono::steady_clock::now() - lastTry_ >= kReadRetry)
                ApplyLocked();
            const auto it = pending_.find(KeyOf(keyPath, name));
            if (it != pending_.end()) {
                if (it->second.type == REG_NONE)
                    return ERROR_FILE_NOT_FOUND;
                if (type)
                    *type = it->second.type;
                if (data)
                    *data = it->second.data;
                return ERROR_SUCCESS;
            }
        }
        Key key;
        if (const LONG rc = key.Open(root, keyPath, KEY_READ))
            return rc;
        return QueryValue(key.get(), name, type, data);
    }

    bool Apply()
    {
        std::lock_guard lock(mu_);
        Follow(false);
        return ApplyLocked();
    }

    std::size_t Count()
    {
        std::lock_guard lock(mu_);
        Follow(false);
        return pending_.size();
    }

private:
    bool InScope(HKEY root, const std::wstring& keyPath)
    {
        if (root != HKEY_CURRENT_USER)
            return false;
        std::lock_guard lock(mu_);
        if (scope_.empty())
            return false;
        const std::wstring folded = Folded(keyPath);
        return folded == scope_ || folded.rfind(scope_ + L"\\", 0) == 0;
    }

    // The store belongs to the prefix the process maintains now: another
    // prefix starts it afresh from that prefix's journal. `reload` takes
    // the journal again for the same prefix too (what memory holds wins).
    void Follow(bool reload)
    {
        const stdfs::path root = prefix::Root();
        if (root != prefix_) {
            prefix_ = root;
            pending_.clear();
            reload = true;
        }
        if (reload)
            LoadJournal();
    }

    bool ApplyLocked()
    {
        lastTry_ = std::chrono::steady_clock::now();
        if (pending_.empty())
            return true;
        if (WineServerHolds(prefix_))
            return false;
        std::vector<SettingKey> written;
        for (const auto& [at, value] : pending_) {
            const LONG rc = WriteToRegistry(HKEY_CURRENT_USER, value);
            if (rc == LONG(ERROR_SHARING_VIOLATION))
                break;
            // A setting the registry refuses for good (a damaged hive) stays
            // waiting rather than vanish.
            if (rc == LONG(ERROR_SUCCESS))
                written.push_back(at);
        }
        // Only what reached the file leaves the journal.
        if (written.empty() || Flush() != LONG(ERROR_SUCCESS))
            return false;
        for (const SettingKey& at : written)
            pending_.erase(at);
        SaveJournal();
        return pending_.empty();
    }

    void LoadJournal()
    {
        if (scope_.empty())
            return;
        const stdfs::path file = JournalPath(prefix_);
        std::string bytes;
        if (!hostfile::ReadRegularFile(file, bytes, kJournalLimit, O_NOFOLLOW))
            return;
        std::istringstream in(bytes);
        std::string line;
        if (!std::getline(in, line) || line != kJournalHeader) {
            debug::Output(L"settings: " + file.wstring() + L" is not a journal of settings; left alone");
            return;
        }
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string type, key, entry, data, keyText, entryText, dataBytes;
            if (!(fields >> type >> key >> entry >> data) || !Unhex(key, keyText) ||
                !Unhex(entry, entryText) || !Unhex(data, dataBytes))
                continue;
            Setting value;
            value.type = type == "dword"    ? REG_DWORD
                         : type == "sz"     ? REG_SZ
                         : type == "binary" ? REG_BINARY
                         : type == "delete" ? REG_NONE
                                            : REG_LINK;
            if (value.type == REG_LINK || (value.type == REG_DWORD && dataBytes.size() != 4))
                continue;
            // Only the program's own key: the file sits where a Windows
            // program could have written it.
            value.keyPath = WithoutTrailingBackslashes(platform::text::FromUtf8(keyText));
            const std::wstring folded = Folded(value.keyPath);
            if (folded != scope_ && folded.rfind(scope_ + L"\\", 0) != 0)
                continue;
            value.name = platform::text::FromUtf8(entryText);
            value.data.assign(dataBytes.begin(), dataBytes.end());
            pending_.try_emplace(KeyOf(value.keyPath, value.name), std::move(value));
        }
    }

    // Writes the journal; when it cannot be written, the Win32 code of the
    // cause, and this thread's Refusal() says it in words.
    LONG SaveOrRefuse()
    {
        if (SaveJournal())
            return ERROR_SUCCESS;
        const int cause = errno;
        const std::wstring journal = JournalPath(prefix_).wstring();
        Refused() = L"Wine is using this machine, and " + journal +
                    L", which keeps a change until Wine ends, cannot be written: " +
                    platform::text::FromUtf8(std::strerror(cause));
        debug::Output(L"settings: a setting changed while Wine runs is not kept: " + Refused());
        const LONG rc = LONG(platform::fs::detail::ErrorFromErrno(cause));
        return rc == LONG(ERROR_SUCCESS) ? LONG(ERROR_WRITE_FAULT) : rc;
    }

    bool SaveJournal()
    {
        const stdfs::path file = JournalPath(prefix_);
        if (pending_.empty()) {
            std::error_code ec;
            stdfs::remove(file, ec);
            return !ec;
        }
        std::string text = std::string(kJournalHeader) + "\n";
        for (const auto& [at, value] : pending_) {
            const char* type = value.type == REG_DWORD    ? "dword"
                               : value.type == REG_SZ     ? "sz"
                               : value.type == REG_BINARY ? "binary"
                               : value.type == REG_NONE   ? "delete"
                                                          : nullptr;
            // A kind of value the journal has no word for waits in memory.
            if (type == nullptr)
                continue;
            text +=
                std::string(type) + " " + Hex(platform::text::ToUtf8(value.keyPath)) + " " +
                Hex(platform::text::ToUtf8(value.name)) + " " +
                Hex(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size())) +
                "\n";
        }
        return hostfile::ReplaceFile(file, text, 0600);
    }

    std::recursive_mutex mu_;
    std::wstring scope_; // folded; empty: nothing waits
    stdfs::path prefix_;
    std::map<SettingKey, Setting> pending_;
    std::map<SettingKey, Setting> beforeBatch_; // pending_ when the outermost batch began
    std::chrono::steady_clock::time_point lastTry_{};
    int batchDepth_ = 0;
    bool journalBehind_ = false; // kept in a batch, not yet in the journal
};

Store& TheStore()
{
    static Store store;
    return store;
}

} // namespace

Batch::Batch()
{
    TheStore().BeginBatch();
}

Batch::~Batch()
{
    End();
}

LONG Batch::End()
{
    if (ended_)
        return ERROR_SUCCESS;
    ended_ = true;
    Refused().clear();
    return TheStore().EndBatch();
}

void SetScope(const std::wstring& keyPath)
{
    TheStore().SetScope(keyPath);
}

LONG Set(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD type, const void* data,
         std::size_t size)
{
    Setting value;
    value.type = type;
    value.keyPath = keyPath;
    value.name = name;
    if (type != REG_NONE && size > 0)
        value.data.assign(static_cast<const std::uint8_t*>(data),
                          static_cast<const std::uint8_t*>(data) + size);
    Refused().clear();
    return TheStore().Set(root, std::move(value));
}

std::wstring Refusal()
{
    return Refused();
}

LONG Query(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD* type,
           std::vector<std::uint8_t>* data)
{
    return TheStore().Query(root, keyPath, name, type, data);
}

bool Apply()
{
    return TheStore().Apply();
}

std::size_t Count()
{
    return TheStore().Count();
}

std::filesystem::path JournalPath(const std::filesystem::path& prefix)
{
    return prefix / "tavlo-pending-settings";
}

} // namespace platform::reg::pending
