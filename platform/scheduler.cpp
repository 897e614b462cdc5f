// scheduler.cpp - the work items of the prefix's "windows\Tasks" folder and
// the accounts file beside them.
#include "platform/scheduler.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace platform::sched {

namespace {

// Both the job files and the accounts file are replaced with this mode, so only the owner can read
// or write them.
constexpr mode_t kOwnerOnly = 0600;
// The accounts file sits in the Tasks folder itself; its name lacks the ".job" ending, so
// Enumerate never lists it as a work item.
const char* const kAccountsFile = "accounts";

// Maps an errno value to an HRESULT, and any value not listed becomes E_FAIL. Callers pass errno
// straight after the failing call, before anything else can change it.
HRESULT FromErrno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
    case ELOOP:
        return E_ACCESSDENIED;
    case ENOSPC:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
        return E_FAIL;
    }
}

// A name must be one plain component. Empty names, names holding a backslash, slash or colon, and
// "." or ".." are refused, so "..\\x" or "a/b" never reach outside the folder.
bool ValidName(std::wstring_view name)
{
    return !name.empty() && name.find_first_of(L"\\/:") == std::wstring_view::npos && name != L"." &&
           name != L"..";
}

// Reads a plain file of the folder without following a link; errno on
// failure (EACCES for anything but a plain file). A job file is a few
// kilobytes; the bound keeps a huge one planted in its place out of memory.
bool ReadRegular(const std::filesystem::path& file, std::string* bytes)
{
    // The limit is 16 << 20 bytes. O_NOFOLLOW makes a link in the file's place fail instead of
    // being read through.
    if (hostfile::ReadRegularFile(file, *bytes, std::size_t(16) << 20, O_NOFOLLOW))
        return true;
    if (errno == EINVAL)
        errno = EACCES;
    return false;
}

// A path of the folder may be written when it is absent or a regular file.
bool WritablePlace(const std::filesystem::path& file)
{
    // lstat sees a link itself rather than its target, so a link, directory or other special file
    // is refused. A stat error other than ENOENT also refuses.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// An existing path must be a real directory; a link to one fails, since lstat does not follow it.
// A missing folder is created with all its parents.
bool EnsureFolder(const std::filesystem::path& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return !ec;
}

using Accounts = std::vector<std::pair<std::wstring, std::wstring>>;

// The file holds one "file<TAB>account" line per item, split at the first tab, so an account may
// hold further tabs. Lines without a tab are skipped, and a missing or unreadable file yields no
// accounts.
Accounts ReadAccounts()
{
    Accounts accounts;
    std::string bytes;
    if (!ReadRegular(TasksFolder() / kAccountsFile, &bytes))
        return accounts;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            accounts.emplace_back(text::FromUtf8(line.substr(0, tab)), text::FromUtf8(line.substr(tab + 1)));
        pos = end + 1;
    }
    return accounts;
}

// The whole file is rebuilt from the list and replaced in one go. A link or non-regular file in
// its place gives E_ACCESSDENIED without writing.
HRESULT WriteAccounts(const Accounts& accounts)
{
    std::string bytes;
    for (const auto& [file, account] : accounts)
        bytes += text::ToUtf8(file) + '\t' + text::ToUtf8(account) + '\n';
    const auto path = TasksFolder() / kAccountsFile;
    if (!WritablePlace(path))
        return E_ACCESSDENIED;
    return hostfile::ReplaceFile(path, bytes, kOwnerOnly) ? S_OK : FromErrno(errno);
}

// Sets (or with an empty account removes) the item's line.
HRESULT SetAccount(const std::wstring& file, const std::wstring& account)
{
    // The item is matched ignoring case. Take "Backup.job" with "alice" already present. Setting
    // "alice" again writes nothing. Setting "bob" drops the old line and appends a new one at the
    // end. An empty account drops the line, and an empty account for an item with no line writes
    // nothing.
    Accounts accounts = ReadAccounts();
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const auto& a) { return text::EqualsNoCase(a.first, file); });
    if (it != accounts.end()) {
        if (!account.empty() && it->second == account)
            return S_OK;
        accounts.erase(it);
    } else if (account.empty()) {
        return S_OK;
    }
    if (!account.empty())
        accounts.emplace_back(file, account);
    return WriteAccounts(accounts);
}

// The item's file in the folder as it is spelled there (the folder is read
// without regard to case, as Windows names files).
ChangeHook& Hook()
{
    // One hook serves the whole process and is made on first use. SetChangeHook replaces it and
    // Notify reads it.
    static ChangeHook hook;
    return hook;
}

void Notify(const std::filesystem::path& path, const WorkItem* item)
{
    // The hook gets the file name as spelled on disk, with the saved item, or with null after a
    // delete.
    if (Hook())
        Hook()(text::FromUtf8(path.filename().string()), item);
}

// An existing file whose name matches ignoring case is used as it is spelled, so "BACKUP.JOB"
// finds "Backup.job". With no match, the given name is used for a new file. Each call lists the
// whole folder.
std::filesystem::path ItemPath(const std::wstring& file)
{
    for (const std::wstring& existing : Enumerate())
        if (text::EqualsNoCase(existing, file))
            return TasksFolder() / text::ToUtf8(existing);
    return TasksFolder() / text::ToUtf8(file);
}

} // namespace

void SetChangeHook(ChangeHook hook)
{
    Hook() = std::move(hook);
}

// "Backup" becomes "Backup.job", while "Backup.JOB" keeps its own ending.
std::wstring JobFileName(std::wstring_view name)
{
    std::wstring file(name);
    if (!text::EndsWithNoCase(file, L".job"))
        file += L".job";
    return file;
}

// The path is empty when the Windows directory cannot be mapped to a host path; Save refuses that
// case with ERROR_PATH_NOT_FOUND.
std::filesystem::path TasksFolder()
{
    std::filesystem::path host;
    if (!fs::ToHostPath(env::WindowsDirectory() + L"\\Tasks", host))
        return {};
    return host;
}

std::vector<std::wstring> Enumerate()
{
    std::vector<std::wstring> names;
    std::error_code ec;
    // A listing error ends the loop quietly, so a missing folder yields an empty list.
    for (std::filesystem::directory_iterator it(TasksFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        // Links and non-regular entries are skipped, and a name must be longer than ".job" alone.
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        const std::wstring name = text::FromUtf8(it->path().filename().string());
        if (name.size() > 4 && text::EndsWithNoCase(name, L".job"))
            names.push_back(name);
    }
    // The names are sorted ignoring case, so the order does not depend on the directory's own
    // order.
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return text::CompareNoCase(a, b) < 0; });
    return names;
}

// The name is checked, given ".job" when it lacks it, looked up with ItemPath, read and parsed.
HRESULT Load(std::wstring_view name, WorkItem* item)
{
    if (!item)
        return E_POINTER;
    if (!ValidName(name))
        return E_INVALIDARG;
    const std::wstring file = JobFileName(name);
    std::string bytes;
    if (!ReadRegular(ItemPath(file), &bytes))
        return FromErrno(errno);
    auto parsed = ParseWorkItem(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Bytes that do not parse give ERROR_INVALID_DATA and leave *item unchanged.
    if (!parsed)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *item = std::move(*parsed);
    // The account comes from the accounts file, not from the job bytes; when several lines match,
    // the last one wins.
    for (const auto& [f, account] : ReadAccounts())
        if (text::EqualsNoCase(f, file))
            item->account = account;
    return S_OK;
}

HRESULT Save(std::wstring_view name, const WorkItem& item, SaveMode mode)
{
    if (!ValidName(name))
        return E_INVALIDARG;
    const std::wstring file = JobFileName(name);
    const std::vector<std::uint8_t> bytes = SerializeWorkItem(item);
    // An item that serializes to nothing is refused as an invalid argument.
    if (bytes.empty())
        return E_INVALIDARG;
    const std::filesystem::path folder = TasksFolder();
    if (folder.empty() || !EnsureFolder(folder))
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::filesystem::path path = ItemPath(file);
    struct stat st {};
    // With CreateNew, any existing entry, even a link, is an error. With Replace, only a regular
    // file may be overwritten.
    if (::lstat(path.c_str(), &st) == 0) {
        if (mode == SaveMode::CreateNew)
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        if (!S_ISREG(st.st_mode))
            return E_ACCESSDENIED;
    }
    if (!hostfile::ReplaceFile(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kOwnerOnly))
        return FromErrno(errno);
    // The account is keyed by the name as spelled on disk. The hook runs only when the accounts
    // file was updated too. An error there is returned even though the job file was already
    // replaced.
    const HRESULT hr = SetAccount(text::FromUtf8(path.filename().string()), item.account);
    if (SUCCEEDED(hr))
        Notify(path, &item);
    return hr;
}

HRESULT Delete(std::wstring_view name)
{
    if (!ValidName(name))
        return E_INVALIDARG;
    const std::filesystem::path path = ItemPath(JobFileName(name));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return FromErrno(errno);
    // A directory is refused. A link is removed itself, since unlink does not follow it.
    if (S_ISDIR(st.st_mode))
        return E_ACCESSDENIED;
    if (::unlink(path.c_str()) != 0)
        return FromErrno(errno);
    // After the unlink the folder is synced and the account line is dropped; that result is not
    // checked, and the hook is told with a null item.
    hostfile::SyncFolder(path.parent_path());
    SetAccount(text::FromUtf8(path.filename().string()), L"");
    Notify(path, nullptr);
    return S_OK;
}

} // namespace platform::sched
