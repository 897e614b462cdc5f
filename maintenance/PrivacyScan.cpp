// PrivacyScan.cpp - the privacy scan: each checked item of each checked
// entity, application and category is looked for and every trace found is
// reported with what it counts.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/SysHelpers.h"
#include "maintenance/PrivacyIni.h"
#include "maintenance/PrivacyModule.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;
namespace text = platform::text;
namespace stdfs = std::filesystem;

namespace {

constexpr wchar_t kRecycleBinLocation[] = L"%recyclebin%\\";
constexpr wchar_t kRecycleBinFound[] = L"Recycle Bin";

// The files below a folder (a host folder with its Windows spelling, ending
// in a backslash) whose names match the pattern, in subfolders too when
// asked. Links are neither reported nor entered, and "desktop.ini" (the
// folder's own look) is never a trace.
//
// The files come in the same order every time: a folder's files as it lists
// them, then each of its subfolders' in the same way. A tree of folders is
// listed on a second thread while this one hands on what is listed (most of
// the time goes to the system's look-up of each file). Each folder is opened relative to its parent's open
// handle, never by its full path, so a folder swapped for a link meanwhile is not followed.
class CFileWalk {
public:
    CFileWalk(std::wstring_view pattern, bool recursive)
        : m_pattern(pattern), m_all(pattern == L"*" || pattern == L"*.*"), m_recursive(recursive)
    {
    }

    // Hands each file found to `take` (as a PrivacyTraceFile&&), in order,
    // on the calling thread.
    template <class Take> void Run(const stdfs::path& host, const std::wstring& windows, Take&& take)
    {
        const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        Folder root;
        root.windows = windows;
        std::vector<Pending> subfolders;
        List(fd, root, subfolders);
        root.listed = true;
        // Declared before the helpers: the folders they list outlive them.
        std::vector<std::unique_ptr<Folder>> stack;
        std::vector<std::jthread> helpers; // they end once every folder is listed
        if (!subfolders.empty()) {
            m_pending.assign(std::make_move_iterator(subfolders.rbegin()),
                             std::make_move_iterator(subfolders.rend())); // taken from the back
            const std::size_t count = std::min<std::size_t>(Workers(), m_pending.size()) - 1;
            for (std::size_t i = 0; i < count; ++i) {
                try {
                    helpers.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    break; // the threads there are do the rest
                }
            }
        }
        // In walk order, without recursion (a deep tree must not run out of
        // stack): each folder's files are handed on as soon as it is listed,
        // while the helpers list the rest; this thread lists too when the
        // next folder is not ready. A folder is let go once handed on.
        for (auto it = root.subfolders.rbegin(); it != root.subfolders.rend(); ++it)
            stack.push_back(std::move(*it));
        Hand(root, take);
        std::unique_lock lock(m_lock);
        while (!stack.empty()) {
            if (!stack.back()->listed) {
                if (!m_pending.empty())
                    ListOne(lock);
                else
                    m_changed.wait(lock, [&] { return stack.back()->listed || !m_pending.empty(); });
                continue;
            }
            std::unique_ptr<Folder> folder = std::move(stack.back());
            stack.pop_back();
            for (auto it = folder->subfolders.rbegin(); it != folder->subfolders.rend(); ++it)
                stack.push_back(std::move(*it));
            lock.unlock();
            Hand(*folder, take);
            folder.reset();
            lock.lock();
        }
    }

private:
    // A file as the walk keeps it until it is handed on: the name alone, the
    // folder's Windows path is kept once.
    struct Found {
        std::string name;
        std::uint64_t size;
        std::int64_t modified;
        std::uint64_t device;
        std::uint64_t inode;
    };
    // One folder's files; its subfolders in the order it lists them.
    struct Folder {
        std::wstring windows;
        std::string host; // below the walk's top folder, by host names, with a final "/"
        std::vector<Found> files;
        std::vector<std::unique_ptr<Folder>> subfolders;
        bool listed = false; // under m_lock once the walk has helpers
    };
    // A parent folder held open until each of its subfolders is opened.
    struct OpenFolder {
        int fd;
        explicit OpenFolder(int f) : fd(f) {}
        OpenFolder(const OpenFolder&) = delete;
        OpenFolder& operator=(const OpenFolder&) = delete;
        ~OpenFolder() { ::close(fd); }
    };
    struct Pending {
        std::shared_ptr<OpenFolder> parent;
        std::string name;
        Folder* folder;
    };

    // This thread and one helper. Each further thread was found to cost more
    // than it saves: it brings a heap of its own to fill, and the threads'
    // look-ups in the system contend with each other, most of all on a busy
    // machine.
    static std::size_t Workers()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return std::size_t(std::clamp(cpus, 1, 2));
    }

    template <class Take> static void Hand(Folder& folder, Take& take)
    {
        for (Found& found : folder.files) {
            PrivacyTraceFile file;
            const std::wstring name = text::FromUtf8(found.name);
            file.path.reserve(folder.windows.size() + name.size());
            file.path += folder.windows;
            file.path += name;
            file.host.reserve(folder.host.size() + found.name.size());
            file.host += folder.host;
            file.host += found.name;
            file.size = found.size;
            file.modified = found.modified;
            file.device = found.device;
            file.inode = found.inode;
            take(std::move(file));
        }
        folder.files = {};
    }

    // Takes folders off the shared list until none is left and no other
    // thread can add more.
    void Work()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_pending.empty() || m_busy == 0; });
            if (m_pending.empty())
                return;
            ListOne(lock);
        }
    }

    // Lists the folder last added to the shared list; `lock` is held on
    // entry and on return, not meanwhile.
    void ListOne(std::unique_lock<std::mutex>& lock)
    {
        Pending next = std::move(m_pending.back());
        m_pending.pop_back();
        ++m_busy;
        lock.unlock();
        const int fd =
            ::openat(next.parent->fd, next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        next.parent.reset();
        std::vector<Pending> found;
        if (fd >= 0)
            List(fd, *next.folder, found);
        lock.lock();
        // The last listed on top: the walk stays near depth first, which
        // keeps few folders open at once.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            m_pending.push_back(std::move(*it));
        next.folder->listed = true;
        --m_busy;
        m_changed.notify_all();
    }

    // Lists the folder `fd` (taken over) into `folder`; each subfolder, when
    // searched, gets its place there and an entry in `subfolders`.
    void List(int fd, Folder& folder, std::vector<Pending>& subfolders)
    {
        const auto open = std::make_shared<OpenFolder>(fd);
        alignas(8) char buffer[32768];
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                Entry(open, entry->d_name, entry->d_type, folder, subfolders);
            }
        }
    }

    void Entry(const std::shared_ptr<OpenFolder>& dir, const char* name, unsigned char type, Folder& folder,
               std::vector<Pending>& subfolders)
    {
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            return;
        struct stat st {};
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_DIR) {
            if (!m_recursive)
                return;
            auto sub = std::make_unique<Folder>();
            sub->windows.reserve(folder.windows.size() + std::strlen(name) + 1);
            sub->windows += folder.windows;
            sub->windows += text::FromUtf8(name);
            sub->windows += L'\\';
            sub->host.reserve(folder.host.size() + std::strlen(name) + 1);
            sub->host += folder.host;
            sub->host += name;
            sub->host += '/';
            subfolders.push_back({dir, name, sub.get()});
            folder.subfolders.push_back(std::move(sub));
            return;
        }
        if (type != DT_REG)
            return;
        if (!m_all || std::strchr(name, '.') != nullptr) {
            const std::wstring wide = text::FromUtf8(name);
            if (text::EqualsNoCase(wide, L"desktop.ini"))
                return;
            if (!m_all && !platform::fs::MatchesWildcard(m_pattern, wide))
                return;
        }
        folder.files.push_back({name, std::uint64_t(st.st_size),
                                std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
    }

    std::wstring m_pattern;
    bool m_all;
    bool m_recursive;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Pending> m_pending;
    int m_busy = 0;
};

std::wstring WithoutTrailingBackslashes(std::wstring s)
{
    while (!s.empty() && s.back() == L'\\')
        s.pop_back();
    return s;
}

} // namespace

LONG CPrivacyModule::OpenLocationKey(const std::wstring& location, REGSAM access, reg::HKEY* key)
{
    reg::HKEY root = nullptr;
    if (text::StartsWithNoCase(location, L"HKCU"))
        root = reg::HKEY_CURRENT_USER;
    else if (text::StartsWithNoCase(location, L"HKLM"))
        root = reg::HKEY_LOCAL_MACHINE;
    if (root == nullptr || location.size() < 6 || location[4] != L'\\')
        return ERROR_FILE_NOT_FOUND;
    return reg::OpenKey(root, location.substr(5), access, key);
}

LONG CPrivacyModule::OpenItemKey(const std::wstring& location, bool view64, reg::HKEY* key)
{
    return OpenLocationKey(location,
                           DELETE | READ_CONTROL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS |
                               KEY_NOTIFY | (view64 ? KEY_WOW64_64KEY : 0),
                           key);
}

bool CPrivacyModule::IsProtectedFolder(std::wstring location) const
{
    while (!location.empty() && location.front() == L'\\')
        location.erase(0, 1);
    location = WithoutTrailingBackslashes(location);
    for (const wchar_t* name : {L"%systemroot%", L"%system%", L"%programfiles%", L"%windir%",
                                L"%userprofile%", L"%mypictures%", L"%myvideos%", L"%mymusic%"}) {
        auto it = m_variables.find(name);
        if (text::EqualsNoCase(location, it == m_variables.end() ? std::wstring() : it->second))
            return true;
    }
    return false;
}

void CPrivacyModule::Scan()
{
    m_stop = 0;
    const bool wow64 = IsWow64();
    if (wow64)
        DisableWow64FsRedirection();
    // How far the scan is goes by the items ticked: counted before the walk.
    std::size_t total = 0, begun = 0;
    for (auto& category : m_categories)
        if (category->checked.load() != 0)
            for (auto& application : category->applications)
                if (application->checked.load() != 0)
                    for (auto& entity : application->entities)
                        if (entity->checked.load() != 0)
                            total += entity->items.size();
    for (auto& category : m_categories) {
        if (category->checked.load() == 0)
            continue;
        for (auto& application : category->applications) {
            if (application->checked.load() == 0)
                continue;
            for (auto& entity : application->entities) {
                if (entity->checked.load() == 0)
                    continue;
                for (const auto& [location, item] : entity->items) {
                    const double percent = 100.0 * double(begun++) / double(total);
                    if (m_progress)
                        m_progress->SetProgress(new CScanProgressPrivacy(category->name, application->name,
                                                                         entity->name, location, percent));
                    ScanItem(*category, *application, *entity, item);
                    if (m_stop.load() != 0)
                        break;
                }
            }
        }
    }
    if (wow64)
        EnableWow64FsRedirection();
}

void CPrivacyModule::ScanItem(PRIVACY_CATEGORY& category, PRIVACY_APPLICATION& application,
                              PRIVACY_ENTITY& entity, const PRIVACY_ITEM& item)
{
    const std::wstring& type = item.type;
    const std::wstring& location = item.location;
    // What every finding of the item shares, filled once: a folder search
    // can find many thousands of files.
    PrivacyItemRecord shared;
    shared.categoryName = category.name;
    shared.applicationDefault = application.defaultValue;
    shared.applicationName = application.name;
    shared.entityName = entity.name;
    shared.entityDefault = entity.defaultValue;
    shared.entityHelp = entity.help;
    shared.itemType = item.type;
    shared.action = item.action;
    shared.itemDefault = item.defaultValue;
    shared.valueName = item.valueName;
    auto newResult = [&](const std::wstring& found, ULONGLONG count, ULONGLONG size) {
        PrivacyItemRecord record = shared;
        record.location = found;
        record.count = count;
        record.size = size;
        return new CPrivacyTraceResult(std::move(record), this);
    };
    auto report = [&](CPrivacyTraceResult* result) {
        if (m_results)
            m_results->OnScanResult(result);
        else
            result->Release();
    };

    if (type == L"File" || type == L"Folder" || type == L"RecFile") {
        if (location.find(L'*') != std::wstring::npos || type == L"RecFile") {
            std::wstring base = location;
            std::wstring pattern = item.valueName;
            const bool recursive = !pattern.empty();
            if (pattern.empty()) {
                const std::size_t slash = location.rfind(L'\\');
                if (slash == std::wstring::npos)
                    return;
                base = location.substr(0, slash + 1);
                pattern = location.substr(slash + 1);
            }
            base = WithoutTrailingBackslashes(base) + L'\\';
            stdfs::path host;
            if (!m_guard.AllowsSearch(base, host)) {
                platform::debug::OutputF(L"Privacy: \"%s\" is outside the allowed folders; not searched",
                                         base.c_str());
                return;
            }
            CFileWalk(pattern, recursive).Run(host, base, [&](PrivacyTraceFile&& file) {
                CPrivacyTraceResult* result = newResult(file.path, 1, file.size);
                result->base = base;
                result->files.push_back(std::move(file));
                report(result);
            });
        } else if (location == kRecycleBinLocation) {
            std::vector<platform::shell::RecycleBinItem> items = platform::shell::RecycleBinItems();
            if (items.empty())
                return;
            ULONGLONG bytes = 0;
            for (const auto& binItem : items)
                bytes += binItem.bytes;
            CPrivacyTraceResult* result = newResult(kRecycleBinFound, items.size(), bytes);
            result->recycled = std::move(items);
            report(result);
        } else if (type == L"File") {
            stdfs::path host;
            struct stat st {};
            if (!m_guard.AllowsSearch(location, host) || ::lstat(host.c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode) || st.st_size == 0)
                return;
            PrivacyTraceFile file{location,
                                  host.filename().string(),
                                  std::uint64_t(st.st_size),
                                  std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                  std::uint64_t(st.st_dev),
                                  std::uint64_t(st.st_ino)};
            CPrivacyTraceResult* result = newResult(location, 1, file.size);
            const std::size_t slash = location.rfind(L'\\');
            result->base = location.substr(0, slash + 1);
            result->files.push_back(std::move(file));
            report(result);
        } else {
            stdfs::path host;
            if (IsProtectedFolder(location) || !m_guard.AllowsFolder(location, host))
                return;
            std::vector<PrivacyTraceFile> files;
            CFileWalk(L"*", true)
                .Run(host, WithoutTrailingBackslashes(location) + L'\\',
                     [&](PrivacyTraceFile&& file) { files.push_back(std::move(file)); });
            std::uint64_t total = 0;
            for (const PrivacyTraceFile& file : files)
                total += file.size;
            if (total == 0)
                return;
            CPrivacyTraceResult* result = newResult(location, files.size(), total);
            result->base = WithoutTrailingBackslashes(location) + L'\\';
            result->files = std::move(files);
            report(result);
        }
        return;
    }

    if (type == L"RegValue" || type == L"RegValue64" || type == L"RegKey" || type == L"RegKey64") {
        const bool view64 = type.back() == L'4';
        reg::Key key;
        if (OpenItemKey(location, view64, key.Put()) != ERROR_SUCCESS)
            return;
        bool found = false;
        if (type.starts_with(L"RegValue")) {
            found = reg::QueryValue(key.get(), item.valueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        } else {
            reg::KeyInfo info;
            found = reg::QueryInfoKey(key.get(), &info) == ERROR_SUCCESS && info.subKeys + info.values > 0;
        }
        key.Close();
        if (found)
            report(newResult(location, 0, 0));
        return;
    }

    if (type == L"IniValue") {
        stdfs::path host;
        if (m_guard.AllowsSearch(location, host) && privacyini::IsValuePresent(host, item.valueName))
            report(newResult(location, 0, 0));
    }
}
