// SysHelpersFolders.cpp - file and folder utilities kept for tools: trailing
// backslashes, file sizes and times, folder contents deleted, sized, created,
// copied and moved, short paths, shortcuts and class-root values.
//
// The walks here never enter a reparse point and never delete one: a link
// leads out of the tree being worked on, and what it points at is not ours
// to copy, count or delete.
#include "SysHelpers.h"

#include <ctime>

#include "SysHelpersPrivate.h"
#include "platform/civil_date.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace reg = platform::reg;

using syshelpers::ScopedFile;
using syshelpers::TreeStep;
using syshelpers::WalkEnd;
using syshelpers::WalkTree;
using syshelpers::WithBackslash;

namespace {

bool IsTrailingSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

void TrimTrailingSpace(std::wstring& text)
{
    // Spaces, tabs and line breaks go before any backslash test, so "C:\dir \r\n" is seen as
    // "C:\dir".
    while (!text.empty() && IsTrailingSpace(text.back()))
        text.pop_back();
}

bool MatchesPattern(std::wstring_view pattern, const std::wstring& name)
{
    // An empty pattern takes every name.
    return pattern.empty() || fs::MatchesWildcard(pattern, name);
}

// Every entry seen; an empty listing (a drive root with nothing in it) is no
// error.
bool Completed(WalkEnd end)
{
    return end == WalkEnd::Done || end == WalkEnd::Empty;
}

void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day)
{
    // Days count from 1970-01-01, the zero day of the civil conversion.
    const platform::civil::Date date = platform::civil::CivilFromDays(days);
    year = int(date.year);
    month = date.month;
    day = date.day;
}

SYSTEMTIME SystemTimeFromFileTime(ULONGLONG fileTime)
{
    constexpr ULONGLONG kTicksPerMs = 10000;
    constexpr ULONGLONG kMsPerDay = 86400000;
    constexpr std::int64_t kDays1601To1970 = 134774;
    // File time counts 100-nanosecond ticks from 1601-01-01 UTC. For 116444736000000000 ticks: ms
    // is 11644473600000, days is 134774 and msOfDay is 0, so the civil date is 1970-01-01 at
    // 00:00:00.000.
    ULONGLONG ms = fileTime / kTicksPerMs;
    std::int64_t days = std::int64_t(ms / kMsPerDay);
    ULONGLONG msOfDay = ms % kMsPerDay;

    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days - kDays1601To1970, year, month, day);
    SYSTEMTIME st{};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    // Sunday is 0 in a SYSTEMTIME; for days 134774, (134774 + 1) % 7 is 4, a Thursday, which
    // 1970-01-01 was.
    st.wDayOfWeek = WORD((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = WORD(msOfDay / 3600000);
    st.wMinute = WORD(msOfDay / 60000 % 60);
    st.wSecond = WORD(msOfDay / 1000 % 60);
    st.wMilliseconds = WORD(msOfDay % 1000);
    return st;
}

// UTC file time -> local wall-clock time, by the time zone the machine runs in.
bool LocalSystemTimeFromFileTime(ULONGLONG fileTime, SYSTEMTIME& st)
{
    // The conversion works in whole seconds; the milliseconds are put back from the ticks below.
    if (!platform::filetime::ToLocalSystemTime(platform::filetime::ToUnixSeconds(fileTime), st))
        return false;
    st.wMilliseconds = WORD(fileTime / 10000 % 1000);
    return true;
}

// The walk of GetFolderSizeEx; false when cancelled. A folder that cannot
// be listed adds nothing.
bool AddFolderSize(const std::wstring& folder, bool recursive, std::wstring_view pattern,
                   const platform::Event* cancelEvent, double& total)
{
    // Only a cancelled walk answers Stopped: the visitor never answers Stop, and leave goes on
    // after an unlistable subfolder, whose files then add nothing.
    return WalkTree(
               WithBackslash(folder), cancelEvent, false,
               [&](const fs::FindData& data, const std::wstring&) {
                   // The pattern is tested on file names only; folder names never filter what is
                   // entered.
                   if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                       return recursive ? TreeStep::Enter : TreeStep::Next;
                   if (MatchesPattern(pattern, data.cFileName))
                       total += double(MakeUInt64(data.nFileSizeLow, data.nFileSizeHigh));
                   return TreeStep::Next;
               },
               [](const std::wstring&, WalkEnd end) { return end != WalkEnd::Stopped; }) != WalkEnd::Stopped;
}

// Little-endian reads inside a byte buffer; false when out of range.
bool ReadU16(const std::string& b, std::size_t pos, std::uint32_t& v)
{
    // The first test keeps b.size() - pos from wrapping below zero.
    if (pos > b.size() || b.size() - pos < 2)
        return false;
    // The lower byte comes first: bytes 34 12 give 0x1234.
    v = std::uint32_t(std::uint8_t(b[pos])) | std::uint32_t(std::uint8_t(b[pos + 1])) << 8;
    return true;
}

bool ReadU32(const std::string& b, std::size_t pos, std::uint32_t& v)
{
    if (pos > b.size() || b.size() - pos < 4)
        return false;
    v = 0;
    // Bytes are taken from the highest down: 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b[pos + std::size_t(i)]);
    return true;
}

// A zero-terminated ANSI or UTF-16LE string that must end inside [pos, end).
bool ReadCString(const std::string& b, std::size_t pos, std::size_t end, bool wide, std::wstring& out)
{
    if (pos >= end || end > b.size())
        return false;
    if (!wide) {
        std::size_t zero = b.find('\0', pos);
        // A terminator past `end` belongs to another block and does not count.
        if (zero == std::string::npos || zero >= end)
            return false;
        out = platform::text::FromAnsi(std::string_view(b).substr(pos, zero - pos));
        return true;
    }
    // Code units are taken in pairs from `pos`, and i + 1 < end keeps both bytes of a pair inside
    // the block.
    for (std::size_t i = pos; i + 1 < end; i += 2) {
        if (b[i] == 0 && b[i + 1] == 0) {
            out = platform::text::FromUtf16LE(b.data() + pos, i - pos);
            return true;
        }
    }
    return false;
}

// The target path that a shell link file records in its link-info block
// (local base path + common path suffix), as the shell answers GetPath for a
// link to a file. Every offset is checked: a damaged link gives "".
std::wstring ShortcutTargetFromLinkInfo(const std::string& b)
{
    constexpr std::uint32_t kHeaderSize = 0x4C;
    constexpr std::uint32_t kHasTargetIdList = 0x1, kHasLinkInfo = 0x2, kForceNoLinkInfo = 0x100;
    constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
    static const unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    std::uint32_t headerSize = 0, flags = 0;
    // A link file starts with its own header size, 0x4C, then the 16 bytes of kLinkClsid at offset
    // 4; its flags are at 0x14.
    if (!ReadU32(b, 0, headerSize) || headerSize != kHeaderSize || b.size() < kHeaderSize ||
        b.compare(4, 16, reinterpret_cast<const char*>(kLinkClsid), 16) != 0 || !ReadU32(b, 0x14, flags))
        return std::wstring();
    // Without a link-info block, or with one the flags say to ignore, there is no recorded path to
    // answer.
    if (!(flags & kHasLinkInfo) || (flags & kForceNoLinkInfo))
        return std::wstring();
    std::size_t pos = kHeaderSize;
    if (flags & kHasTargetIdList) {
        std::uint32_t idListSize = 0;
        if (!ReadU16(b, pos, idListSize))
            return std::wstring();
        // The ID list is skipped: its 16-bit size does not count its own two bytes, so a size of
        // 0x120 moves pos from 0x4C to 0x16E. A pos past the end fails the next read.
        pos += 2 + idListSize;
    }
    std::uint32_t infoSize = 0, infoHeaderSize = 0, infoFlags = 0, baseOffset = 0, suffixOffset = 0;
    // The read at pos succeeds first, so b.size() - pos cannot wrap; the size, header size, flags,
    // base offset and suffix offset sit at pos + 0, 4, 8, 16 and 24.
    if (!ReadU32(b, pos, infoSize) || infoSize > b.size() - pos || !ReadU32(b, pos + 4, infoHeaderSize) ||
        !ReadU32(b, pos + 8, infoFlags) || !ReadU32(b, pos + 16, baseOffset) ||
        !ReadU32(b, pos + 24, suffixOffset))
        return std::wstring();
    if (!(infoFlags & kVolumeIdAndLocalBasePath))
        return std::wstring();
    // `end` stays inside the buffer, and every string must end inside the link-info block.
    const std::size_t end = pos + infoSize;
    std::wstring base, suffix;
    std::uint32_t baseOffsetW = 0, suffixOffsetW = 0;
    // A header of 0x24 bytes or more carries UTF-16 offsets at pos + 28 and 32; a nonzero wide
    // base offset is used in place of the ANSI pair. All offsets count from the start of the
    // block.
    if (infoHeaderSize >= 0x24 && ReadU32(b, pos + 28, baseOffsetW) && ReadU32(b, pos + 32, suffixOffsetW) &&
        baseOffsetW != 0) {
        if (!ReadCString(b, pos + baseOffsetW, end, true, base))
            return std::wstring();
        if (suffixOffsetW != 0 && !ReadCString(b, pos + suffixOffsetW, end, true, suffix))
            return std::wstring();
        return base + suffix;
    }
    if (!ReadCString(b, pos + baseOffset, end, false, base))
        return std::wstring();
    // A suffix offset of zero means no suffix.
    if (suffixOffset != 0 && !ReadCString(b, pos + suffixOffset, end, false, suffix))
        return std::wstring();
    return base + suffix;
}

} // namespace

void PumpMessages()
{
    // The shared foundation has no window system of its own: a thread that
    // made no window has no message queue, so there is nothing to dispatch.
    // The interface toolkit pumps its own queue.
}

void AddTrailingBackslash(std::wstring& path)
{
    // An empty path becomes "\".
    TrimTrailingSpace(path);
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
}

void RemoveTrailingBackslash(std::wstring& path)
{
    // Only one backslash goes: "C:\dir\\" becomes "C:\dir\", and "C:\" becomes "C:".
    TrimTrailingSpace(path);
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
}

ULONGLONG GetFileSize64(std::wstring_view path)
{
    fs::FileAttributeData data;
    // A missing path, a folder and a failed query all give 0, as an empty file does.
    if (!fs::GetFileAttributesEx(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return MakeUInt64(data.nFileSizeLow, data.nFileSizeHigh);
}

bool GetFileLastWriteTime(std::wstring_view path, SYSTEMTIME& time, bool toLocalTime)
{
    fs::FileAttributeData data;
    if (!fs::GetFileAttributesEx(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    ULONGLONG fileTime = FileTimeToU64(data.ftLastWriteTime);
    // The local time uses the machine's time zone; otherwise the UTC time is answered.
    if (toLocalTime)
        return LocalSystemTimeFromFileTime(fileTime, time);
    time = SystemTimeFromFileTime(fileTime);
    return true;
}

bool TouchFile(std::wstring_view path)
{
    // Resetting the attributes to normal first clears read-only so the file opens for writing; any
    // other attributes it had are cleared too.
    if (!fs::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL))
        return false;
    ScopedFile file(fs::CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL));
    if (!file.IsValid())
        return false;
    FILETIME now = U64ToFileTime(GetCurrentFileTime());
    // The creation time is passed as null, and the other two times are set to the current clock.
    return fs::SetFileTime(file.Get(), nullptr, &now, &now) != FALSE;
}

bool DeleteFolderContents(std::wstring_view folder, bool recursive, std::wstring_view pattern,
                          const platform::Event* cancelEvent, bool pumpMessages)
{
    // A path that is not a folder gives false before any walk.
    if (!fs::PathIsDirectory(folder))
        return false;
    return Completed(WalkTree(
        WithBackslash(folder), cancelEvent, pumpMessages,
        [&](const fs::FindData& data, const std::wstring& base) {
            // Names such as ".svn" are left alone too.
            if (data.cFileName.empty() || data.cFileName[0] == L'.')
                return TreeStep::Next;
            const std::wstring path = base + data.cFileName;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!recursive)
                    return TreeStep::Next;
                // The entry is checked again before it is entered; one that is no longer a folder
                // stops the walk.
                return fs::PathIsDirectory(path) ? TreeStep::Enter : TreeStep::Stop;
            }
            if (MatchesPattern(pattern, data.cFileName)) {
                // Read-only is cleared first so the delete can succeed; a file that still cannot
                // be deleted stops the walk.
                fs::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
                return fs::DeleteFile(path) ? TreeStep::Next : TreeStep::Stop;
            }
            return TreeStep::Next;
        },
        [&](const std::wstring& path, WalkEnd end) {
            // An emptied subfolder goes too, unless only some names were asked for.
            if (!Completed(end))
                return false;
            // With a pattern, subfolders are kept. The top folder is never removed here, since
            // leave runs only for entered folders.
            if (!pattern.empty())
                return true;
            fs::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
            return fs::RemoveDirectory(path) != FALSE;
        }));
}

bool DeleteFolder(std::wstring_view folder)
{
    // A folder that is not there counts as deleted.
    if (!fs::PathIsDirectory(folder))
        return true;
    if (!DeleteFolderContents(folder, true))
        return false;
    fs::SetFileAttributes(folder, FILE_ATTRIBUTE_NORMAL);
    return fs::RemoveDirectory(folder) != FALSE;
}

double GetFolderSizeEx(std::wstring_view folder, bool recursive, std::wstring_view pattern,
                       const platform::Event* cancelEvent)
{
    // 0 means no such folder, and -1 means the walk was cancelled.
    if (!fs::PathIsDirectory(folder))
        return 0;
    double total = 0;
    if (!AddFolderSize(std::wstring(folder), recursive, pattern, cancelEvent, total))
        return -1;
    return total;
}

bool CreateFolderPath(std::wstring_view path)
{
    return fs::CreateFolderTree(path) != FALSE;
}

bool CopyFolder(std::wstring_view source, std::wstring_view target, std::wstring_view pattern,
                const platform::Event* cancelEvent, bool pumpMessages)
{
    // The target is created first; a folder's twin is created before its files are copied, even
    // when the pattern then matches none of them.
    if (!fs::PathIsDirectory(source) || !CreateFolderPath(target))
        return false;
    const std::wstring sourceBase = WithBackslash(source);
    const std::wstring targetBase = WithBackslash(target);
    // Each source path below `source` has its twin below `target`.
    auto twin = [&](const std::wstring& from) { return targetBase + from.substr(sourceBase.size()); };
    return Completed(WalkTree(
        sourceBase, cancelEvent, pumpMessages,
        [&](const fs::FindData& data, const std::wstring& base) {
            const std::wstring from = base + data.cFileName;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                return fs::PathIsDirectory(from) && CreateFolderPath(twin(from)) ? TreeStep::Enter
                                                                                 : TreeStep::Stop;
            if (MatchesPattern(pattern, data.cFileName))
                return fs::CopyFile(from, twin(from), FALSE) ? TreeStep::Next : TreeStep::Stop;
            return TreeStep::Next;
        },
        [](const std::wstring&, WalkEnd end) { return Completed(end); }));
}

bool CopyFolderAll(std::wstring_view source, std::wstring_view target, const platform::Event* cancelEvent,
                   bool pumpMessages)
{
    return CopyFolder(source, target, {}, cancelEvent, pumpMessages);
}

bool MoveFolder(std::wstring_view source, std::wstring_view target, std::wstring_view pattern,
                const platform::Event* cancelEvent, bool pumpMessages)
{
    // The source is emptied only once every file has its copy.
    if (!CopyFolder(source, target, pattern, cancelEvent, pumpMessages))
        return false;
    // Dot-named entries are copied but left in the source, since DeleteFolderContents skips them.
    return DeleteFolderContents(source, true, pattern, cancelEvent, pumpMessages);
}

bool MoveFolderAll(std::wstring_view source, std::wstring_view target, const platform::Event* cancelEvent,
                   bool pumpMessages)
{
    return MoveFolder(source, target, {}, cancelEvent, pumpMessages);
}

double GetFileSizeAsDouble(std::wstring_view path)
{
    ScopedFile file(
        fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    // An unopenable file gives 0, as an empty one does.
    if (!file.IsValid())
        return 0;
    std::int64_t size = 0;
    if (!fs::GetFileSizeEx(file.Get(), &size))
        return 0;
    return double(size);
}

std::wstring GetShortPath(std::wstring_view path)
{
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = fs::GetShortPathName(path, buffer.data(), DWORD(buffer.size()));
    // A return larger than the buffer is the size needed, counting the terminator, so the call is
    // made once more with that size.
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = fs::GetShortPathName(path, buffer.data(), DWORD(buffer.size()));
    }
    // On any failure the path is answered unchanged.
    if (length == 0 || length >= buffer.size())
        return std::wstring(path);
    buffer.resize(length);
    return buffer;
}

bool IsPathPrefixOf(std::wstring_view prefix, std::wstring_view path)
{
    std::wstring shortPrefix = GetShortPath(prefix);
    std::wstring shortPath = GetShortPath(path);
    // Short forms are compared so long and 8.3 spellings of one folder match. The test is a plain
    // prefix with case kept, so "C:\ab" is a prefix of "C:\abc".
    return shortPath.starts_with(shortPrefix);
}

std::wstring ResolveShortcut(std::wstring_view shortcutPath)
{
    // ".lnk" may stand anywhere in the path, in any case.
    if (platform::text::FindNoCase(shortcutPath, L".lnk") == std::wstring_view::npos)
        return std::wstring();
    ScopedFile file(
        fs::CreateFile(shortcutPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file.IsValid())
        return std::wstring();
    // A shell link is a few kilobytes; anything far larger is not one.
    constexpr DWORD kMaxLinkSize = 1 << 20;
    DWORD sizeHigh = 0;
    DWORD size = fs::GetFileSize(file.Get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE || sizeHigh != 0 || size > kMaxLinkSize)
        return std::wstring();
    std::string bytes(size, '\0');
    DWORD read = 0;
    // The file was just opened, so reading starts at its first byte.
    if (size != 0 && (!fs::ReadFile(file.Get(), bytes.data(), size, &read) || read != size))
        return std::wstring();
    return ShortcutTargetFromLinkInfo(bytes);
}

std::wstring ReadClassesRootValue(std::wstring_view subKey, std::wstring_view valueName)
{
    reg::Key key;
    // A missing key or value gives an empty string.
    if (key.Open(reg::HKEY_CLASSES_ROOT, subKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring value;
    if (reg::QueryString(key.get(), valueName, &value) != ERROR_SUCCESS)
        value.clear();
    return value;
}
