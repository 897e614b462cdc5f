// DiskCleanup.cpp - the disk hub's two immediate cleans: the temporary
// folders and the recent-documents list. Both empty folders and keep them;
// a folder is emptied only when it really lies inside the machine's own
// drive C (not the host's temporary folder through a link, not a drive root,
// not a folder some link inside drive C points at).
#include <filesystem>
#include <string>

#include "maintenance/DiskCleanup.h"

#include "MaintEngine/Services.h"
#include "common/SysHelpers.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace {

namespace stdfs = std::filesystem;

// True when the Windows folder is a folder strictly inside the prefix's
// drive_c, named on drive C: and reached without passing through a link
// (a link inside drive_c may point at any folder of the machine).
bool InsideDriveC(const std::wstring& folder)
{
    const std::wstring full = platform::fs::FullPath(folder);
    if (full.size() < 4 || (full[0] != L'C' && full[0] != L'c') || full.compare(1, 2, L":\\") != 0)
        return false;
    const auto host = platform::fs::HostPath(full);
    if (!host)
        return false;
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(*host, ec);
    if (ec || !stdfs::is_directory(real, ec))
        return false;
    const stdfs::path driveC = stdfs::canonical(platform::prefix::Root() / "drive_c", ec);
    if (ec)
        return false;
    stdfs::path spelled = driveC;
    std::size_t start = 3;
    while (start < full.size()) {
        std::size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos)
            end = full.size();
        if (end > start)
            spelled /= platform::text::ToUtf8(full.substr(start, end - start));
        start = end + 1;
    }
    // Letter case aside, the folder's real path is the one its name spells.
    if (platform::text::ToLower(platform::text::FromUtf8(real.string())) !=
        platform::text::ToLower(platform::text::FromUtf8(spelled.string())))
        return false;
    const std::string r = real.string(), c = driveC.string() + "/";
    return r.size() > c.size() && r.compare(0, c.size(), c) == 0;
}

} // namespace

DWORD EmptyFolderInsideDriveC(const std::wstring& pattern, DeleteTally* tally)
{
    std::wstring folder = platform::env::Expand(pattern);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty() || folder.find(L'%') != std::wstring::npos || !InsideDriveC(folder))
        return ERROR_INVALID_DATA;
    // Nothing is scheduled for a restart.
    return DeleteDirectoryTree(folder, FALSE, nullptr, FALSE, tally);
}

DWORD CleanTempFolders(FilesCleared* cleared)
{
    DeleteTally tally;
    EmptyFolderInsideDriveC(L"%windir%\\Temp\\", &tally);
    EmptyFolderInsideDriveC(L"%TEMP%", &tally);
    EmptyFolderInsideDriveC(L"%userprofile%\\Local Settings\\Temp\\", &tally);
    std::wstring cache;
    if (platform::env::FolderPath(platform::env::CSIDL_INTERNET_CACHE, 0, cache) == S_OK)
        EmptyFolderInsideDriveC(cache, &tally);
    if (cleared) {
        cleared->files += tally.files;
        cleared->bytes += tally.bytes;
        cleared->leftFiles += tally.leftFiles;
        cleared->leftBytes += tally.leftBytes;
        if (tally.leftFiles > 0)
            cleared->leftError = tally.leftError;
    }
    return 1;
}

DWORD ClearRecentDocuments()
{
    using namespace platform::reg;
    EmptyFolderInsideDriveC(L"%userprofile%\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\");
    EmptyFolderInsideDriveC(L"%USERPROFILE%\\Recent\\");
    constexpr const wchar_t* kRecentDocs =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs";
    // The list goes with its key, which is made again empty; the key is
    // closed again before the tree is deleted.
    const bool listed = Key().Open(HKEY_CURRENT_USER, kRecentDocs, KEY_READ) == ERROR_SUCCESS;
    if (listed && DeleteTree(HKEY_CURRENT_USER, kRecentDocs) == ERROR_SUCCESS)
        Key().Create(HKEY_CURRENT_USER, kRecentDocs, KEY_WRITE);
    return 1;
}
