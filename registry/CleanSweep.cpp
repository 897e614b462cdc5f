// CleanSweep.cpp - backed-up deletions of keys, values and shortcut files.
#include "registry/CleanSweep.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/debug.h"
#include "platform/errortext.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/RegistryFixImport.h"

namespace reg = platform::reg;
namespace fs = platform::fs;

namespace {

using platform::reg::Key;

void AddBackslash(std::wstring& folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
}

REGSAM ViewOf(bool is64Bit)
{
    return is64Bit ? KEY_WOW64_64KEY : 0;
}

std::wstring TimeStamp()
{
    static const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                             L"May",       L"June",     L"July",     L"August",
                                             L"September", L"October",  L"November", L"December"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return platform::text::Format(L"_%s_%02d_%02d_%02d_%02d_%02d", kMonths[local.tm_mon % 12], local.tm_mday,
                                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

// The value's name as the key keeps it.
std::wstring StoredValueName(reg::HKEY key, std::wstring_view name)
{
    // Asked of the key, not looked for among its values: a Fix All deletes
    // values by the hundred thousand from one key (SharedDLLs, Run).
    std::wstring stored;
    if (reg::StoredValueName(key, name, &stored) == LONG(ERROR_SUCCESS))
        return stored;
    return std::wstring(name);
}

bool Exists(const std::wstring& path)
{
    return fs::GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

// A backup's new version that a killed process left under its temporary
// name (the backup's name with Tavlo's mark) is no backup: it goes, unless a
// live writer holds it.
void RemoveUnfinishedBackups(const std::wstring& folder)
{
    const auto host = fs::HostPath(folder);
    std::error_code ec;
    if (!host)
        return;
    std::vector<std::filesystem::path> targets;
    for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string target = platform::hostfile::TemporaryFor(it->path().filename().string());
        if (target.rfind("SorvaneBak", 0) == 0 && (target.ends_with(".reg") || target.ends_with(".bak")))
            targets.push_back(*host / target);
    }
    for (const std::filesystem::path& target : targets)
        platform::hostfile::RemoveLeftovers(target);
}

} // namespace

std::wstring CCleanSweep::Location::Full() const
{
    return JoinRegPath(base, rest);
}

CCleanSweep::CCleanSweep(CRegistryCleanerEngine* owner)
    : m_owner(owner), m_reg32(RegBackupHeader()), m_reg64(RegBackupHeader())
{
    // The folder of the running program until the owner names the
    // machine's data folder.
    m_dataFolder = fs::ToWindowsPath(platform::lib::ProgramFolder());
    AddBackslash(m_dataFolder);
}

CCleanSweep::~CCleanSweep()
{
    AbandonBatch();
}

void CCleanSweep::SetDataFolder(std::wstring folder)
{
    AddBackslash(folder);
    std::lock_guard lock(m_lock);
    m_dataFolder = std::move(folder);
}

std::wstring CCleanSweep::DataFolder() const
{
    std::lock_guard lock(m_lock);
    return m_dataFolder;
}

// ------------------------------------------------------------- backup sets

void CCleanSweep::BeginBackupSet()
{
    std::lock_guard lock(m_lock);
    RemoveUnfinishedBackups(m_dataFolder + L"Backup");
    const std::wstring stem = m_dataFolder + L"Backup\\SorvaneBak" + TimeStamp();
    std::wstring base = stem;
    for (int n = 2;; ++n) {
        if (!Exists(base + L".reg") && !Exists(base + L".64Bit.reg") && !Exists(base + L".bak") &&
            !Exists(base))
            break;
        base = stem + L"_" + std::to_wstring(n);
    }
    m_setBase = base;
    m_reg32.SetPath(base + L".reg");
    m_reg64.SetPath(base + L".64Bit.reg");
    m_bakList.SetPath(base + L".bak");
}

void CCleanSweep::EndBackupSet()
{
    std::lock_guard lock(m_lock);
    m_setBase.clear();
    m_reg32.Close();
    m_reg64.Close();
    m_bakList.Close();
}

void CCleanSweep::EnsureBackupSet()
{
    if (!InBackupSet())
        BeginBackupSet();
}

bool CCleanSweep::InBackupSet() const
{
    std::lock_guard lock(m_lock);
    return !m_setBase.empty();
}

std::wstring CCleanSweep::RegBackupPath(bool is64Bit) const
{
    std::lock_guard lock(m_lock);
    return m_setBase.empty() ? std::wstring() : m_setBase + (is64Bit ? L".64Bit.reg" : L".reg");
}

std::wstring CCleanSweep::BakListPath() const
{
    std::lock_guard lock(m_lock);
    return m_setBase.empty() ? std::wstring() : m_setBase + L".bak";
}

std::wstring CCleanSweep::BackupFolder() const
{
    std::lock_guard lock(m_lock);
    return m_setBase;
}

bool CCleanSweep::RegBackupCreated(bool is64Bit) const
{
    return is64Bit ? m_reg64.Created() : m_reg32.Created();
}

bool CCleanSweep::BakListCreated() const
{
    return m_bakList.Created();
}

// ----------------------------------------------------------------- batches

void CCleanSweep::BeginBatch()
{
    m_taken.clear();
    m_items = 0;
    if (!m_hold)
        m_hold.emplace();
}

void CCleanSweep::BeginItem()
{
    ++m_items;
}

void CCleanSweep::Take(const Location& at, bool is64Bit, std::u16string text, std::wstring emptied)
{
    m_taken.push_back({m_items ? m_items - 1 : 0, is64Bit, HiveOf(at), std::move(text), std::move(emptied)});
}

int CCleanSweep::HiveOf(const Location& at)
{
    if (at.root == reg::HKEY_LOCAL_MACHINE)
        return 0;
    if (at.root == reg::HKEY_CURRENT_USER)
        return 1;
    if (at.root == reg::HKEY_USERS) {
        const std::wstring full = at.Full();
        const std::wstring user = full.substr(0, full.find(L'\\'));
        if (platform::text::EqualsNoCase(user, reg::CurrentUserSid()))
            return 1;
        if (platform::text::EqualsNoCase(user, L".Default"))
            return 2;
    }
    return -1;
}

void CCleanSweep::PutBack(std::vector<Taken>& takes)
{
    for (auto it = takes.rbegin(); it != takes.rend(); ++it) {
        const RegImportResult r =
            ImportRegText(RegBackupHeader() + it->text, it->is64Bit ? KEY_WOW64_64KEY : 0);
        if (r.code != LONG(ERROR_SUCCESS))
            platform::debug::OutputF(L"Registry fixes: a deletion could not be put back (error %d): %s",
                                     int(r.code), platform::text::FromUtf16(it->text).c_str());
    }
    takes.clear();
}

void CCleanSweep::AbandonBatch()
{
    // What was deleted without a backup on disk must not reach the hives
    // when the batch's hold ends.
    PutBack(m_taken);
    m_items = 0;
    m_hold.reset();
}

void CCleanSweep::PutBackItem()
{
    if (m_items == 0)
        return;
    const std::size_t item = m_items - 1;
    std::vector<Taken> mine;
    while (!m_taken.empty() && m_taken.back().item == item) {
        mine.insert(mine.begin(), std::move(m_taken.back()));
        m_taken.pop_back();
    }
    PutBack(mine);
}

namespace {

// The three hive files of the prefix; a successful write gives one a new
// inode (a new file renamed over it).
constexpr const char* kHiveFiles[] = {"system.reg", "user.reg", "userdef.reg"};

struct HiveStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const HiveStamp&) const = default;
};

std::array<HiveStamp, 3> HiveStamps()
{
    std::array<HiveStamp, 3> stamps{};
    const std::filesystem::path prefix = platform::prefix::Root();
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        struct stat st {};
        if (::stat((prefix / kHiveFiles[i]).c_str(), &st) == 0)
            stamps[i] = {st.st_dev, st.st_ino};
    }
    return stamps;
}

// Why a folder cannot be written: the failed call's code, else what its
// file system tells.
std::wstring FolderCause(const std::filesystem::path& folder, LONG code)
{
    struct statvfs fs {};
    const bool known = ::statvfs(folder.c_str(), &fs) == 0;
    if (code == LONG(ERROR_DISK_FULL) || (code != LONG(ERROR_ACCESS_DENIED) && known && fs.f_bavail == 0))
        return L"the disk is full";
    if (code == LONG(ERROR_ACCESS_DENIED) || (known && (fs.f_flag & ST_RDONLY) != 0))
        return L"the folder is read-only";
    if (code == LONG(ERROR_PATH_NOT_FOUND))
        return L"the folder cannot be made there";
    if (code == LONG(ERROR_STOPPED_ON_SYMLINK))
        return L"it is a symbolic link, which is not followed";
    return platform::text::Format(L"write error %d", int(code));
}

// Why a hive file could not be written, in the system's words for the error
// its write met (kept by the registry where it happened); the folder's state
// when the write did not get that far.
std::wstring HiveWriteCause(const char* hiveFile, const std::filesystem::path& prefix, LONG code)
{
    const int error = reg::HiveWriteError(hiveFile);
    if (error == 0)
        return FolderCause(prefix, code);
    const LONG win32 = Win32FromErrno(error);
    if (win32 == LONG(ERROR_WRITE_FAULT)) // no closer code: the host's words
        return platform::text::FromUtf8(std::strerror(error));
    std::wstring text = platform::SystemErrorLine(DWORD(win32));
    while (!text.empty() && text.back() == L'.')
        text.pop_back();
    return text;
}

} // namespace

LONG CCleanSweep::MakeBackupFolder(const std::wstring& folder) const
{
    // Tavlo's own folder: a link planted in its place (or in the Backup
    // folder) is refused, so no backup and no moved file goes where it leads.
    return fs::CreateOwnFolder(DataFolder(), folder) ? LONG(ERROR_SUCCESS) : LONG(platform::GetLastError());
}

std::wstring CCleanSweep::BackupFailure(LONG code) const
{
    std::wstring folder = DataFolder() + L"Backup";
    const auto host = fs::HostPath(folder);
    // The folder that exists is the one that refused.
    std::filesystem::path at = host ? *host : std::filesystem::path();
    std::error_code ec;
    while (!at.empty() && !std::filesystem::exists(at, ec) && at != at.parent_path())
        at = at.parent_path();
    return L"not changed: its backup could not be written in " + folder + L" (" + FolderCause(at, code) +
           L")";
}

void CCleanSweep::CommitBatch(std::vector<ItemOutcome>& outcomes)
{
    outcomes.assign(m_items, ItemOutcome{});
    if (!m_taken.empty()) {
        std::u16string text32, text64;
        for (const Taken& t : m_taken)
            (t.is64Bit ? text64 : text32) += t.text;
        EnsureBackupSet();
        bool appended32 = false, appended64 = false;
        LONG r = MakeBackupFolder(DataFolder() + L"Backup");
        if (r == LONG(ERROR_SUCCESS) && !text32.empty())
            appended32 = (r = m_reg32.Append(text32)) == LONG(ERROR_SUCCESS);
        if (r == LONG(ERROR_SUCCESS) && !text64.empty())
            appended64 = (r = m_reg64.Append(text64)) == LONG(ERROR_SUCCESS);
        if (r != LONG(ERROR_SUCCESS)) {
            // No backup, no deletion.
            if (appended32)
                m_reg32.TakeBackLast();
            const std::wstring reason = BackupFailure(r);
            for (const Taken& t : m_taken)
                outcomes[t.item] = {r, reason};
            PutBack(m_taken);
        } else {
            const std::array<HiveStamp, 3> before = HiveStamps();
            if (const LONG w = reg::Flush(); w != LONG(ERROR_SUCCESS)) {
                // Each hive file is replaced whole or not at all: what went
                // into a file that was not replaced is put back.
                const std::array<HiveStamp, 3> after = HiveStamps();
                std::vector<Taken> lost;
                std::vector<Taken> kept;
                for (Taken& t : m_taken) {
                    const bool written =
                        t.hive >= 0 && !(before[std::size_t(t.hive)] == after[std::size_t(t.hive)]);
                    (written ? kept : lost).push_back(std::move(t));
                }
                m_taken = std::move(kept);
                const std::filesystem::path prefix = platform::prefix::Root();
                for (const Taken& t : lost) {
                    std::wstring reason;
                    // A running Wine is told about by the clean's end.
                    if (w != LONG(ERROR_SHARING_VIOLATION)) {
                        const std::filesystem::path file = t.hive >= 0 ? prefix / kHiveFiles[t.hive] : prefix;
                        reason = L"not changed: the machine's registry file " +
                                 platform::text::FromUtf8(file.string()) + L" could not be written (" +
                                 (t.hive >= 0 ? HiveWriteCause(kHiveFiles[t.hive], prefix, w)
                                              : FolderCause(prefix, w)) +
                                 L")";
                    }
                    outcomes[t.item] = {w, reason};
                }
                PutBack(lost);
                // Nothing reached a hive: the backups hold nothing it lacks.
                if (m_taken.empty()) {
                    if (appended32)
                        m_reg32.TakeBackLast();
                    if (appended64)
                        m_reg64.TakeBackLast();
                }
            }
        }
        // The empty parents of the items that went are remembered under the
        // identity the empty-key category would report them by.
        for (const Taken& t : m_taken)
            if (!t.emptied.empty() && outcomes[t.item].code == LONG(ERROR_SUCCESS) && m_owner)
                m_owner->AddRepeatDetection(t.emptied, L"(default)", L"", t.is64Bit, REGPROBLEM_EMPTY_KEYS);
    }
    m_taken.clear();
    m_items = 0;
    // Whatever was put back leaves its hive marked changed; its next write
    // gives the file what it holds already.
    m_hold.reset();
}

// ---------------------------------------------------------------- deletions

std::vector<CCleanSweep::Location> CCleanSweep::Locate(HKEY root, std::wstring_view path, REGSAM view)
{
    std::vector<Location> found;
    std::vector<Location> candidates;
    if (root == reg::HKEY_CLASSES_ROOT) {
        candidates.push_back({reg::HKEY_CURRENT_USER, L"Software\\Classes", std::wstring(path)});
        candidates.push_back({reg::HKEY_LOCAL_MACHINE, L"Software\\Classes", std::wstring(path)});
    } else {
        candidates.push_back({root, L"", std::wstring(path)});
    }
    for (Location& c : candidates) {
        Key key;
        if (key.Open(c.root, c.Full(), KEY_READ | view, REG_OPTION_OPEN_LINK) == LONG(ERROR_SUCCESS)) {
            c.rest = StoredRegPath(c.root, c.base, c.rest, view);
            found.push_back(std::move(c));
        }
    }
    return found;
}

LONG CCleanSweep::ExportKeyTree(HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text)
{
    const std::vector<Location> at = Locate(root, path, ViewOf(is64Bit));
    if (at.empty())
        return LONG(ERROR_FILE_NOT_FOUND);
    std::u16string all;
    for (const Location& loc : at)
        if (LONG r = ExportRegTree(loc.root, loc.Full(), ViewOf(is64Bit), all))
            return r;
    text += all;
    return LONG(ERROR_SUCCESS);
}

LONG CCleanSweep::DeleteRegistryKey(HKEY root, std::wstring_view path, bool is64Bit)
{
    // An empty path would name the root itself.
    if (path.empty() || RegRootName(root).empty())
        return LONG(ERROR_INVALID_PARAMETER);
    if (!InBatch())
        return LONG(ERROR_INVALID_FUNCTION);
    const REGSAM view = ViewOf(is64Bit);
    const std::vector<Location> at = Locate(root, path, view);
    if (at.empty())
        return LONG(ERROR_FILE_NOT_FOUND);

    // Everything that goes can be written as a backup, or nothing goes.
    std::vector<std::u16string> texts(at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        if (LONG r = ExportRegTree(at[i].root, at[i].Full(), view, texts[i]))
            return r;

    LONG result = LONG(ERROR_SUCCESS);
    for (std::size_t i = 0; i < at.size(); ++i) {
        LONG r = reg::DeleteTree(at[i].root, at[i].Full(), view);
        if (r == LONG(ERROR_SUCCESS)) {
            Take(at[i], is64Bit, std::move(texts[i]));
            DeleteEmptyParentKeys(root, at[i], false, is64Bit);
        } else if (r != LONG(ERROR_FILE_NOT_FOUND)) {
            result = r;
        }
    }
    return result;
}

LONG CCleanSweep::DeleteRegistryValue(HKEY root, std::wstring_view keyPath, std::wstring_view valueName,
                                      bool is64Bit)
{
    if (RegRootName(root).empty())
        return LONG(ERROR_INVALID_PARAMETER);
    if (!InBatch())
        return LONG(ERROR_INVALID_FUNCTION);
    const REGSAM view = ViewOf(is64Bit);
    struct Found {
        Location loc;
        std::wstring name;
        std::u16string text;
    };
    std::vector<Found> values;
    for (Location& loc : Locate(root, keyPath, view)) {
        Key key;
        if (LONG r = key.Open(loc.root, loc.Full(), KEY_READ | view, REG_OPTION_OPEN_LINK))
            return r;
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        LONG r = reg::QueryValue(key.get(), valueName, &type, &data);
        if (r == LONG(ERROR_FILE_NOT_FOUND))
            continue;
        if (r != LONG(ERROR_SUCCESS))
            return r;
        Found f{std::move(loc), StoredValueName(key.get(), valueName), u"\r\n"};
        if (!RenderRegKeyLine(f.text, RegBackupKeyPath(f.loc.root, f.loc.Full(), view)) ||
            !RenderRegValueLine(f.text, f.name, type, data))
            return LONG(ERROR_NOT_SUPPORTED);
        values.push_back(std::move(f));
    }
    if (values.empty())
        return LONG(ERROR_FILE_NOT_FOUND);

    LONG result = LONG(ERROR_SUCCESS);
    for (Found& f : values) {
        Key key;
        LONG r = key.Open(f.loc.root, f.loc.Full(), KEY_READ | KEY_WRITE | view, REG_OPTION_OPEN_LINK);
        if (r == LONG(ERROR_SUCCESS))
            r = reg::DeleteValue(key.get(), f.name);
        key.Close();
        if (r == LONG(ERROR_SUCCESS)) {
            Take(f.loc, is64Bit, std::move(f.text));
            DeleteEmptyParentKeys(root, f.loc, true, is64Bit);
        } else if (r != LONG(ERROR_FILE_NOT_FOUND)) {
            result = r;
        }
    }
    return result;
}

void CCleanSweep::DeleteEmptyParentKeys(HKEY logicalRoot, const Location& at, bool startAtKey, bool is64Bit)
{
    const REGSAM view = ViewOf(is64Bit);
    std::wstring rest = at.rest;
    if (!startAtKey) {
        const std::size_t cut = rest.rfind(L'\\');
        if (cut == std::wstring::npos)
            return;
        rest.resize(cut);
    }
    while (!rest.empty()) {
        const Location parent{at.root, at.base, rest};
        const std::wstring full = parent.Full();
        {
            Key key;
            if (key.Open(parent.root, full, KEY_READ | view, REG_OPTION_OPEN_LINK) != LONG(ERROR_SUCCESS))
                return;
            // Empty when it has no first subkey and no first value: counting
            // them would walk all of a large parent for every deletion below it.
            std::wstring name;
            DWORD type = 0;
            std::vector<std::uint8_t> data;
            if (reg::EnumKey(key.get(), 0, &name) != LONG(ERROR_NO_MORE_ITEMS) ||
                reg::EnumValue(key.get(), 0, &name, &type, &data) != LONG(ERROR_NO_MORE_ITEMS))
                return;
        }
        if (IsMachineSetupKey(parent.root, full, view))
            return;
        // Named where its view keeps it, read before it goes.
        std::u16string text = u"\r\n";
        if (!RenderRegKeyLine(text, RegBackupKeyPath(parent.root, full, view)))
            return;
        if (reg::DeleteKey(parent.root, full, view) != LONG(ERROR_SUCCESS))
            return;
        // The identity under which the empty-key category would report the
        // key, under the root the fix named.
        Take(parent, is64Bit, std::move(text), JoinRegPath(RegRootName(logicalRoot), rest));
        const std::size_t cut = rest.rfind(L'\\');
        if (cut == std::wstring::npos)
            return;
        rest.resize(cut);
    }
}

LONG CCleanSweep::MoveFileToBackup(std::wstring_view filePath)
{
    if (filePath.empty())
        return LONG(ERROR_INVALID_PARAMETER);
    if (!Exists(std::wstring(filePath)))
        return LONG(ERROR_FILE_NOT_FOUND);
    EnsureBackupSet();
    const std::wstring folder = BackupFolder();
    if (const LONG r = MakeBackupFolder(folder))
        return r;
    // A unique name in the folder: the file made to reserve it is removed
    // at once, the name is what counts.
    wchar_t temp[MAX_PATH + 1] = {};
    if (fs::GetTempFileName(folder, L"", 0, temp) == 0)
        return LONG(platform::GetLastError());
    const std::wstring target = temp;
    fs::DeleteFile(target);

    const std::u16string line = platform::text::ToUtf16(std::wstring(filePath) + L"," + target) + u"\r\n";
    if (LONG r = m_bakList.Append(line))
        return r;
    if (!fs::MoveFile(filePath, target)) {
        const LONG r = LONG(platform::GetLastError());
        // The list names only what moved.
        m_bakList.TakeBackLast();
        return r;
    }
    return LONG(ERROR_SUCCESS);
}
