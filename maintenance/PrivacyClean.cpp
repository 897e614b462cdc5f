// PrivacyClean.cpp - the clean of a privacy finding: exactly what its scan
// counted, and only while it is still the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/SysHelpers.h"
#include "maintenance/PrivacyIni.h"
#include "maintenance/PrivacyModule.h"
#include "platform/debug.h"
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
        return kNothingApplied;
    }
    DWORD code = kNothingApplied;
    bool failed = false;
    std::set<stdfs::path> emptied; // folders that may be left empty
    for (const PrivacyTraceFile& file : result.files) {
        stdfs::path host;
        if (!fs::ToHostPath(file.path, host))
            continue;
        host = host.lexically_normal();
        // A folder on the way replaced by a link since the scan would lead the
        // deletion elsewhere: the file is checked and deleted through its
        // folder, reached from the base without following any link, so a
        // link swapped in after the check cannot redirect the deletion.
        if (!CPrivacyLocationGuard::NoLinksBelow(base, host))
            continue;
        const stdfs::path relative = host.lexically_relative(base);
        const std::string name = relative.filename().string();
        const int folder = platform::hostfile::OpenFolderBelow(base, relative.parent_path());
        if (folder < 0)
            continue;
        if (!IsSameFile(folder, name, file)) {
            ::close(folder);
            continue;
        }
        const BOOL deleted = fs::DeleteFileAt(folder, name);
        ::close(folder);
        if (deleted) {
            if (!failed)
                code = ERROR_SUCCESS;
            for (stdfs::path folder = host.parent_path();
                 folder != base && folder.string().size() > base.string().size();
                 folder = folder.parent_path())
                emptied.insert(folder);
            continue;
        }
        failed = true;
        code = platform::GetLastError();
        if (fs::MoveFileEx(file.path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) && receiver)
            receiver->SetRebootRequired(1);
    }
    // Deepest first; rmdir removes only empty folders and never a link.
    std::vector<stdfs::path> folders(emptied.begin(), emptied.end());
    std::sort(folders.begin(), folders.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const stdfs::path& folder : folders) {
        const stdfs::path relative = folder.lexically_relative(base);
        const int parent = platform::hostfile::OpenFolderBelow(base, relative.parent_path());
        if (parent >= 0) {
            ::unlinkat(parent, relative.filename().c_str(), AT_REMOVEDIR);
            ::close(parent);
        }
    }
    if (removeBase && code == ERROR_SUCCESS)
        ::rmdir(base.c_str());
    return code;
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
