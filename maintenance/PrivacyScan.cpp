// PrivacyScan.cpp - the privacy scan: each checked item of each checked
// entity, application and category is looked for and every trace found is
// reported with what it counts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
class CFileWalk {
public:
    CFileWalk(std::wstring_view pattern, bool recursive, std::vector<PrivacyTraceFile>& out)
        : m_pattern(pattern), m_all(pattern == L"*" || pattern == L"*.*"), m_recursive(recursive), m_out(out)
    {
    }

    void Run(const stdfs::path& host, const std::wstring& windows)
    {
        int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            Walk(fd, windows);
    }

private:
    // Takes over `fd`.
    void Walk(int fd, const std::wstring& windows)
    {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::pair<std::string, std::wstring>> subfolders;
        while (dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            struct stat st {};
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
            }
            if (type == DT_DIR) {
                if (m_recursive)
                    subfolders.emplace_back(name, text::FromUtf8(name));
                continue;
            }
            if (type != DT_REG)
                continue;
            std::wstring wide = text::FromUtf8(name);
            if (text::EqualsNoCase(wide, L"desktop.ini"))
                continue;
            if (!m_all && !platform::fs::MatchesWildcard(m_pattern, wide))
                continue;
            PrivacyTraceFile file;
            file.path = windows + wide;
            file.size = std::uint64_t(st.st_size);
            file.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            file.device = std::uint64_t(st.st_dev);
            file.inode = std::uint64_t(st.st_ino);
            m_out.push_back(std::move(file));
        }
        for (const auto& [name, wide] : subfolders) {
            int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                Walk(child, windows + wide + L'\\');
        }
        ::closedir(dir);
    }

    std::wstring m_pattern;
    bool m_all;
    bool m_recursive;
    std::vector<PrivacyTraceFile>& m_out;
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
                    if (m_progress)
                        m_progress->SetProgress(new CScanProgressPrivacy(category->name, application->name,
                                                                         entity->name, location));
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
    auto newResult = [&](const std::wstring& found, ULONGLONG count, ULONGLONG size) {
        PrivacyItemRecord record;
        record.categoryName = category.name;
        record.applicationDefault = application.defaultValue;
        record.applicationName = application.name;
        record.entityName = entity.name;
        record.entityDefault = entity.defaultValue;
        record.entityHelp = entity.help;
        record.itemType = item.type;
        record.location = found;
        record.action = item.action;
        record.itemDefault = item.defaultValue;
        record.valueName = item.valueName;
        record.count = count;
        record.size = size;
        return new CPrivacyTraceResult(record, this);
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
            std::vector<PrivacyTraceFile> files;
            CFileWalk(pattern, recursive, files).Run(host, base);
            for (PrivacyTraceFile& file : files) {
                CPrivacyTraceResult* result = newResult(file.path, 1, file.size);
                result->base = base;
                result->files.push_back(std::move(file));
                report(result);
            }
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
            PrivacyTraceFile file{location, std::uint64_t(st.st_size),
                                  std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                  std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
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
            CFileWalk(L"*", true, files).Run(host, WithoutTrailingBackslashes(location) + L'\\');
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
