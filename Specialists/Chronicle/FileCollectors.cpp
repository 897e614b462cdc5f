// FileCollectors.cpp - the files of the running processes, the programs of
// the scheduled tasks and the files of the browser cache.
//
// Work-item files and cache index files are outside input: their readers
// (platform/scheduler.h, platform/cacheindex.h) check every offset against
// the bytes present, and a file too large to be either is not read.
#include <optional>
#include <string>
#include <vector>

#include "Collectors.h"
#include "FileResolve.h"
#include "IAppPathManager.h"
#include "IProcessListManager.h"
#include "ISwitchyard.h"
#include "LogEntries.h"
#include "Ref.h"
#include "SpecialistHelpers.h"
#include "UtilityIds.h"
#include "platform/cacheindex.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/scheduler.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace text = platform::text;

namespace chronicle {

namespace {

constexpr DWORD kMaxJobFile = 1u << 20;
constexpr DWORD kMaxIndexFile = 1u << 30;

// The whole file, opened for reading with reading and writing shared; none
// when it cannot be opened or read or is larger than `limit`.
std::optional<std::vector<std::uint8_t>> ReadWhole(const std::wstring& path, DWORD limit)
{
    HANDLE file = fs::CreateFile(path, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    DWORD high = 0;
    const DWORD size = fs::GetFileSize(file, &high);
    if (size != INVALID_FILE_SIZE && high == 0 && size <= limit) {
        std::vector<std::uint8_t> buffer(size);
        DWORD read = 0;
        if (size == 0 || (fs::ReadFile(file, buffer.data(), size, &read) && read == size))
            bytes = std::move(buffer);
    }
    fs::CloseHandle(file);
    return bytes;
}

CLogFile* Append(LogFileList& list, ISwitchyard* host, const std::wstring& fileText,
                 const std::wstring& url = {})
{
    auto* entry = new CLogFile();
    list.push_back(entry);
    entry->SetUrl(url);
    ResolveCommandLineFile(entry, host, fileText);
    return entry;
}

// One index file: an entry for every URL record of a requested extension.
void ReadInternetCacheIndex(const std::wstring& indexPath, const std::wstring& cacheFolder, ISwitchyard* host,
                            const LogExtensionList& extensions, LogFileList& list)
{
    if (fs::GetFileAttributes(indexPath) == INVALID_FILE_ATTRIBUTES)
        return;
    const auto bytes = ReadWhole(indexPath, kMaxIndexFile);
    if (!bytes)
        return;
    for (const auto& record : platform::urlcache::UrlRecords(bytes->data(), bytes->size())) {
        const std::wstring fullPath =
            cacheFolder + text::FromAnsi(record.folder) + L"\\" + text::FromAnsi(record.fileName);
        const auto dot = fullPath.rfind(L'.');
        const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fullPath.substr(dot + 1);
        for (const std::wstring& wanted : extensions)
            if (text::EqualsNoCase(extension, wanted)) {
                Append(list, host, fullPath, text::FromAnsi(record.url));
                break;
            }
    }
}

} // namespace

bool CollectProcessFiles(ISwitchyard* host, LogFileList& list)
{
    auto processes =
        Ref<IProcessListManager>::Adopt(GetExtService<IProcessListManager>(host, IID_IProcessListManager));
    if (!processes)
        return false;
    // System files are found in their real folders, not the 32-bit ones.
    specialists::RedirectionOff redirection;
    processes->Refresh();
    std::wstring path;
    for (LONG i = 0; i < processes->GetProcessCount(); ++i) {
        processes->GetProcessPath(i, path);
        Append(list, host, path);
    }
    for (LONG i = 0; i < processes->GetModuleCount(); ++i) {
        processes->GetModulePath(i, path);
        Append(list, host, path);
    }
    return true;
}

void CollectScheduledTasks(ISwitchyard* host, LogFileList& list)
{
    const std::wstring folder = platform::env::WindowsDirectory() + L"\\Tasks\\";
    fs::FindData data;
    std::vector<std::wstring> names;
    {
        const fs::ScopedFind find(fs::FindFirstFile(folder + L"*.job", &data));
        if (!find.IsValid())
            return;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(data.cFileName);
        } while (fs::FindNextFile(find.Get(), &data));
    }
    for (const std::wstring& name : names) {
        const auto bytes = ReadWhole(folder + name, kMaxJobFile);
        if (!bytes)
            continue;
        const auto item = platform::sched::ParseWorkItem(bytes->data(), bytes->size());
        if (item && !item->applicationName.empty())
            Append(list, host, item->applicationName);
    }
}

void CollectInternetCacheFiles(ISwitchyard* host, const LogExtensionList& extensions, LogFileList& list)
{
    auto paths = Ref<IAppPathManager>::Adopt(GetExtService<IAppPathManager>(host, IID_IAppPathManager));
    if (!paths)
        return;
    for (const wchar_t* sub : {L"\\Content.IE5\\", L"\\Low\\Content.IE5\\"}) {
        const std::wstring folder = paths->GetFolderPath(platform::env::CSIDL_INTERNET_CACHE);
        if (folder.empty())
            continue;
        ReadInternetCacheIndex(folder + sub + L"index.dat", folder + sub, host, extensions, list);
    }
}

} // namespace chronicle
