// SysHelpersFiles.cpp - whole-file text reads and writes, the recursive
// delete and folder size of a tree, and the file-name part of a path.
#include "SysHelpers.h"

#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "SysHelpersPrivate.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/text.h"

namespace fs = platform::fs;

using syshelpers::ScopedFile;
using syshelpers::TreeStep;
using syshelpers::WalkEnd;

namespace {

// Hands a path that could not be deleted to the delete-at-restart list and
// notes in the caller's flag that a restart is due when that worked.
void ScheduleForRestart(const std::wstring& path, BOOL* pbRebootNeeded)
{
    BOOL scheduled = fs::MoveFileEx(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (pbRebootNeeded)
        *pbRebootNeeded |= scheduled;
}

} // namespace

// ---------------------------------------------------------- file texts

BOOL WriteStringToHandle(HANDLE file, std::wstring_view text)
{
    std::string bytes = platform::text::ToAnsi(text);
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return 0;
    if (fs::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    DWORD written = 0;
    if (!fs::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written) || written != bytes.size())
        return 0;
    if (!fs::SetEndOfFile(file))
        return 0;
    return 1;
}

BOOL WriteStringToFile(std::wstring_view path, std::wstring_view text)
{
    ScopedFile file(fs::CreateFile(path, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file.IsValid())
        return 0;
    return WriteStringToHandle(file.Get(), text) ? 1 : 0;
}

BOOL ReadHandleToString(HANDLE file, std::wstring& text)
{
    DWORD sizeHigh = 0;
    platform::SetLastError(ERROR_SUCCESS);
    DWORD size = fs::GetFileSize(file, &sizeHigh);
    if (size == INVALID_FILE_SIZE && platform::GetLastError() != ERROR_SUCCESS)
        return 0;
    // A file of 4 GiB or more would be read as its first (size mod 4 GiB)
    // bytes and look complete; refuse it instead.
    if (sizeHigh != 0 || size == INVALID_FILE_SIZE)
        return 0;

    std::string bytes;
    try {
        bytes.assign(size, '\0');
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (fs::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 0;
    if (size != 0) {
        DWORD read = 0;
        if (!fs::ReadFile(file, bytes.data(), size, &read) || read != size)
            return 0;
    }
    // The text ends at the first zero byte, as a C string would.
    std::size_t end = bytes.find('\0');
    if (end != std::string::npos)
        bytes.resize(end);
    text = platform::text::FromAnsi(bytes);
    return 1;
}

BOOL ReadFileToString(std::wstring_view path, std::wstring& text)
{
    ScopedFile file(fs::CreateFile(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file.IsValid())
        return 0;
    return ReadHandleToString(file.Get(), text) ? 1 : 0;
}

// --------------------------------------------------------------- folders

DWORD DeleteDirectoryTree(std::wstring_view folder, BOOL bRemoveFolder, BOOL* pbRebootNeeded,
                          BOOL bScheduleOnFailure, DeleteTally* tally)
{
    // The last failure of each folder on the way down, the deepest last. A
    // subfolder that deleted cleanly does not hide an earlier failure: the
    // result keeps the last failure.
    std::vector<DWORD> results{ERROR_SUCCESS};
    auto removeFolder = [&](const std::wstring& target, DWORD& result) {
        if (!fs::RemoveDirectory(target)) {
            result = platform::GetLastError();
            if (bScheduleOnFailure)
                ScheduleForRestart(target, pbRebootNeeded);
        }
    };
    const WalkEnd end = syshelpers::WalkTree(
        syshelpers::WithBackslash(folder), nullptr, false,
        [&](const fs::FindData& data, const std::wstring& base) {
            // A link (junction, symbolic link) is neither followed nor
            // deleted (the walk hands none on): what it points at is not part
            // of this tree.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                results.push_back(ERROR_SUCCESS);
                return TreeStep::Enter;
            }
            const std::wstring path = base + data.cFileName;
            const ULONGLONG bytes = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            if (fs::DeleteFile(path)) {
                if (tally) {
                    ++tally->files;
                    tally->bytes += bytes;
                }
            } else {
                results.back() = platform::GetLastError();
                if (tally) {
                    ++tally->leftFiles;
                    tally->leftBytes += bytes;
                    tally->leftError = results.back();
                }
                if (bScheduleOnFailure)
                    ScheduleForRestart(path, pbRebootNeeded);
            }
            return TreeStep::Next;
        },
        [&](const std::wstring& path, WalkEnd walked) {
            DWORD sub = results.back();
            results.pop_back();
            // A subfolder that cannot be listed is left as it is.
            if (walked != WalkEnd::Done)
                sub = ERROR_INVALID_DATA;
            else
                removeFolder(path, sub);
            if (sub != ERROR_SUCCESS)
                results.back() = sub;
            return true;
        });
    if (end != WalkEnd::Done)
        return ERROR_INVALID_DATA;
    DWORD result = results.back();
    if (bRemoveFolder)
        removeFolder(std::wstring(folder), result);
    return result;
}

ULONGLONG GetFolderSize(std::wstring_view folder, ULONGLONG* pFileCount)
{
    std::wstring base(folder);
    while (!base.empty() && base.back() == L'\\')
        base.pop_back();
    base += L'\\';

    ULONGLONG total = 0;
    syshelpers::WalkTree(
        std::move(base), nullptr, false,
        [&](const fs::FindData& data, const std::wstring&) {
            // The shell's folder settings file is not the user's data.
            if (platform::text::EqualsNoCase(data.cFileName, L"desktop.ini"))
                return TreeStep::Next;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                return TreeStep::Enter;
            if (pFileCount)
                ++*pFileCount;
            total += MakeUInt64(data.nFileSizeLow, data.nFileSizeHigh);
            return TreeStep::Next;
        },
        [](const std::wstring&, WalkEnd) { return true; });
    return total;
}

std::wstring GetFileNameFromPath(std::wstring_view path)
{
    // The name starts after the last separator that is followed by a name
    // character; a separator at the end or before another one does not count.
    auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        wchar_t c = path[i];
        if ((isSeparator(c) || c == L':') && !isSeparator(path[i + 1]))
            start = i + 1;
    }
    return std::wstring(path.substr(start));
}
