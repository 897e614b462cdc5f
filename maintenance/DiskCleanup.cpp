// DiskCleanup.cpp - the disk hub's two immediate cleans: the temporary
// folders and the recent-documents list. Both empty folders and keep them;
// a folder is emptied only when it really lies inside the machine's own
// drive C (not the host's temporary folder through a link, not a drive root).
#include <filesystem>
#include <string>

#include "MaintEngine/Services.h"
#include "common/SysHelpers.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/registry.h"

namespace {

namespace stdfs = std::filesystem;

// True when the Windows folder resolves, links and all, to a folder strictly
// inside the prefix's drive_c.
bool InsideDriveC(const std::wstring& folder)
{
    const auto host = platform::fs::HostPath(folder);
    if (!host)
        return false;
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(*host, ec);
    if (ec || !stdfs::is_directory(real, ec))
        return false;
    const stdfs::path driveC = stdfs::canonical(platform::prefix::Root() / "drive_c", ec);
    if (ec)
        return false;
    const std::string r = real.string(), c = driveC.string() + "/";
    return r.size() > c.size() && r.compare(0, c.size(), c) == 0;
}

void EmptyFolder(const std::wstring& pattern)
{
    std::wstring folder = platform::env::Expand(pattern);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty() || folder.find(L'%') != std::wstring::npos || !InsideDriveC(folder))
        return;
    // Files in use stay; nothing is scheduled for a restart.
    DeleteDirectoryTree(folder, FALSE, nullptr, FALSE);
}

} // namespace

DWORD CleanTempFolders()
{
    EmptyFolder(L"%windir%\\Temp\\");
    EmptyFolder(L"%TEMP%");
    EmptyFolder(L"%userprofile%\\Local Settings\\Temp\\");
    std::wstring cache;
    if (platform::env::FolderPath(platform::env::CSIDL_INTERNET_CACHE, 0, cache) == S_OK)
        EmptyFolder(cache);
    return 1;
}

DWORD ClearRecentDocuments()
{
    using namespace platform::reg;
    EmptyFolder(L"%userprofile%\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\");
    EmptyFolder(L"%USERPROFILE%\\Recent\\");
    constexpr const wchar_t* kRecentDocs =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs";
    HKEY key = nullptr;
    if (platform::reg::OpenKey(HKEY_CURRENT_USER, kRecentDocs, KEY_READ, &key) == ERROR_SUCCESS) {
        platform::reg::CloseKey(key);
        if (platform::reg::DeleteTree(HKEY_CURRENT_USER, kRecentDocs) == ERROR_SUCCESS &&
            platform::reg::CreateKey(HKEY_CURRENT_USER, kRecentDocs, KEY_WRITE, &key) == ERROR_SUCCESS)
            platform::reg::CloseKey(key);
    }
    return 1;
}
