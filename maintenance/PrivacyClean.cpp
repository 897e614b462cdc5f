// PrivacyClean.cpp - the clean of a privacy finding: exactly what its scan
// counted, and only while it is still the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "common/SysHelpers.h"
#include "maintenance/PrivacyIni.h"
#include "maintenance/PrivacyModule.h"
#include "platform/debug.h"
#include "platform/errortext.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/prefix.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace reg = platform::reg;
namespace stdfs = std::filesystem;

namespace {

constexpr DWORD kNothingApplied = ERROR_INVALID_DATA; // 13: no step applied

// The clean left some of a finding's files, each named in the account.
constexpr DWORD kSomeLeft = ERROR_GEN_FAILURE;

constexpr wchar_t kNotReached[] =
    L"is no longer reached the way the scan found it (a link or a file is on the way); left as it is.";

void LeaveFailed(CPrivacyTraceResult& result, const std::wstring& why)
{
    result.SetCleanState(kCleanStateFailed);
    result.SetCleanFailure(why);
}

// A walked file's host path below its finding's base, when it is one: names
// joined by "/", none of them "." or "..". Empty otherwise.
stdfs::path HostBelow(const std::string& host)
{
    if (host.empty() || host.front() == '/')
        return {};
    const stdfs::path relative(host);
    for (const stdfs::path& part : relative)
        if (part.empty() || part == "." || part == "..")
            return {};
    return relative;
}

bool IsDeleteAction(const std::wstring& action)
{
    return action == L"Delete" || action == L"All";
}

// The entry `name` of the open folder is still the file the scan counted.
bool IsSameFile(int folder, const std::string& name, const PrivacyTraceFile& file)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::int64_t modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return std::uint64_t(st.st_dev) == file.device && std::uint64_t(st.st_ino) == file.inode &&
           std::uint64_t(st.st_size) == file.size && modified == file.modified;
}

} // namespace

DWORD CPrivacyModule::CleanFiles(CPrivacyTraceResult& result, bool removeBase,
                                 ICleanProgressReciever* receiver)
{
    stdfs::path base;
    const bool allowed =
        removeBase ? m_guard.AllowsFolder(result.base, base) : m_guard.AllowsSearch(result.base, base);
    if (!allowed) {
        platform::debug::OutputF(L"Privacy: \"%s\" is outside the allowed folders; nothing deleted",
                                 result.base.c_str());
        LeaveFailed(result, result.base + L" is outside the folders the privacy clean may change");
        return kNothingApplied;
    }
    // What stayed, each with why; a file gone since the scan is no trace any
    // more and needs nothing.
    std::wstring left;
    DWORD lastError = kSomeLeft;
    auto stay = [&](const PrivacyTraceFile& file, const std::wstring& why) {
        left += (left.empty() ? L"" : L"\n    ") + file.path + L" " + why;
    };
    std::vector<platform::hostfile::FolderId> way; // the folders down to one file, reused
    for (const PrivacyTraceFile& file : result.files) {
        // The host names the walk found; a file named by the definitions
        // alone is reached by its Windows path.
        stdfs::path relative = HostBelow(file.host);
        if (relative.empty()) {
            stdfs::path host;
            if (!file.host.empty() || !fs::ToHostPath(file.path, host)) {
                stay(file, L"could not be reached by its name; left as it is.");
                continue;
            }
            relative = host.lexically_normal().lexically_relative(base);
            if (relative.empty() || *relative.begin() == "..") {
                stay(file, L"leads outside " + result.base + L"; left as it is.");
                continue;
            }
        }
        const stdfs::path host = base / relative;
        // A folder on the way replaced by a link since the scan would lead the
        // deletion elsewhere: the file is checked and deleted through its
        // folder, reached from the base one folder at a time without
        // following any link, so a link swapped in after the check cannot
        // redirect the deletion.
        const std::string name = relative.filename().string();
        const stdfs::path below = relative.parent_path();
        const int folder = platform::hostfile::OpenFolderBelow(base, below, way);
        if (folder < 0) {
            if (errno != ENOENT)
                stay(file, kNotReached);
            continue;
        }
        if (!IsSameFile(folder, name, file)) {
            struct stat st {};
            const bool found = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool gone = !found && errno == ENOENT;
            ::close(folder);
            if (found && S_ISLNK(st.st_mode))
                stay(file, kNotReached);
            else if (!gone)
                stay(file, L"has changed since the scan; left as it is.");
            continue;
        }
        if (fs::DeleteFileAt(folder, name)) {
            // Right away, while the way down is known: the last deletion
            // below a folder leaves it empty, so climbing from each deleted
            // file until a folder holds something removes every folder the
            // clean empties, and no other.
            platform::hostfile::RemoveEmptiedFolders(folder, below, way);
            continue;
        }
        ::close(folder);
        const DWORD error = platform::GetLastError();
        // A file another handle holds is no sign that Wine holds the
        // machine, which that code tells the clean.
        lastError = error == ERROR_SHARING_VIOLATION ? kSomeLeft : error;
        // The restart takes it by the path Wine shows, which leads to this
        // very file only where that path spells its host name.
        const bool later = fs::HostPath(file.path) == std::optional<stdfs::path>(host) &&
                           fs::MoveFileEx(file.path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        if (later && receiver)
            receiver->SetRebootRequired(1);
        stay(file, L"could not be deleted: " + platform::SystemErrorLine(error) +
                       (later ? L" It is deleted when the machine restarts." : L""));
    }
    if (!left.empty()) {
        LeaveFailed(result, left);
        return lastError;
    }
    if (removeBase)
        ::rmdir(base.c_str());
    return ERROR_SUCCESS;
}

DWORD CPrivacyModule::Clean(IScanResult* scanResult, ICleanProgressReciever* receiver)
{
    auto* result = dynamic_cast<CPrivacyTraceResult*>(scanResult);
    if (result == nullptr || result->GetPrivacyItem() == nullptr)
        return kNothingApplied;
    const PrivacyItemRecord& record = *result->GetPrivacyItem();
    // While Wine runs on the machine its programs may hold these files and
    // keys (and its server writes its own copy of the registry when it
    // ends): the clean refuses as a whole, as every tool that writes the
    // machine does then, rather than take the files and fail on the keys.
    if (reg::WineServerHolds(platform::prefix::Root())) {
        result->SetCleanState(kCleanStateFailed);
        return ERROR_SHARING_VIOLATION;
    }
    // The support log's entry for the item goes to the log sink; this build
    // has no engine logger, so there is nothing to write into.

    const bool wow64 = IsWow64();
    bool redirectionOff = wow64 && DisableWow64FsRedirection();
    auto redirectionOn = [&] {
        if (redirectionOff) {
            EnableWow64FsRedirection();
            redirectionOff = false;
        }
    };
    if (receiver)
        receiver->SetProgress(new CCleanProgress(5, record.entityName));

    DWORD code = kNothingApplied;
    const std::wstring& type = record.itemType;
    if (type == L"File" || type == L"RecFile") {
        if (IsDeleteAction(record.action))
            code = CleanFiles(*result, false, receiver);
    } else if (type == L"Folder") {
        if (record.location == L"Recycle Bin" && !result->recycled.empty()) {
            redirectionOn();
            HRESULT hr = platform::shell::RemoveRecycleBinItems(result->recycled);
            code = DWORD(hr);
        } else if (IsDeleteAction(record.action) && !IsProtectedFolder(record.location)) {
            code = CleanFiles(*result, true, receiver);
        }
    } else if (type == L"RegKey" || type == L"RegKey64") {
        reg::Key key;
        if (record.action == L"All" &&
            OpenItemKey(record.location, type == L"RegKey64", key.Put()) == ERROR_SUCCESS) {
            redirectionOn();
            code = DWORD(reg::DeleteTree(key.get(), L""));
            key.Close();
        }
    } else if (type == L"RegValue" || type == L"RegValue64") {
        reg::Key key;
        if (IsDeleteAction(record.action) &&
            OpenItemKey(record.location, type == L"RegValue64", key.Put()) == ERROR_SUCCESS) {
            code = DWORD(reg::DeleteValue(key.get(), record.valueName));
            key.Close();
        }
    } else if (type == L"IniValue") {
        stdfs::path host;
        if (m_guard.AllowsSearch(record.location, host))
            code = privacyini::RemoveValue(host, record.valueName);
    }

    if (code == ERROR_SUCCESS)
        result->SetCleanState(1);
    redirectionOn();
    return code;
}
