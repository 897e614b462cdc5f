// SupportLog.cpp - the technical-support log's document.
#include "SupportLog.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IAppPathManager.h"
#include "ICommonLogger.h"
#include "IFileEntry.h"
#include "IFileUtil.h"
#include "IMalDBWrapper.h"
#include "ISignatureManager.h"
#include "LoggingManager.h"
#include "Ref.h"
#include "SysHelpers.h"
#include "common/CommandFile.h"
#include "common/LogXmlTree.h"
#include "common/Md5Context.h"
#include "common/XmlEscape.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/shellpath.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace text = platform::text;

namespace supportlog {

namespace {

using logxml::Element;
using logxml::Processes;
using logxml::RegHooks;

constexpr wchar_t kNoMd5[] = L"could not open file for md5 calculation";

// ------------------------------------------------------------ sections

void InternetFiles(Element& root, ICommonLogger* logger, const std::deque<std::wstring>& extensions)
{
    // The caller's extensions are copied into the list type the logger expects, so the logger gets
    // a filter it can read.
    const LogExtensionList wanted(extensions.begin(), extensions.end());
    LogFileList* list = logger->GetInternetCacheEntries(&wanted);
    // If the logger returns no list, the section is left out of the document entirely.
    if (!list)
        return;
    Element& section = root.Add(L"TemporaryInternetFiles");
    for (ILogFile* file : *list) {
        Element& e = section.Add(L"tempinetfile");
        e.AttrIfAny(L"fullpath", file->GetFullPath());
        e.AttrIfAny(L"md5", file->GetMD5());
        e.NumberIfAny(L"adler", file->GetAdler());
        e.NumberIfAny(L"filesize", file->GetFileSize());
        e.NumberIfAny(L"f4b", file->GetFirst4Bytes());
        e.AttrIfAny(L"url", file->GetUrl());
    }
    // The logger owns the list it returned and must be given it back once every entry has been
    // written.
    logger->FreeInternetCacheEntries(list);
}

void Hosts(Element& root)
{
    // The section is added before any file is read, so it appears, possibly empty, even when none
    // of the four candidate files exists.
    Element& section = root.Add(L"Hosts");
    const std::wstring windows = platform::env::WindowsDirectory();
    const std::wstring system = platform::env::SystemDirectory();
    for (const std::wstring& path :
         {windows + L"\\hosts", windows + L"\\hosts.new", system + L"\\drivers\\etc\\hosts",
          system + L"\\drivers\\etc\\hosts.new"}) {
        // Each of the four candidate locations is read on its own; a file that cannot be opened or
        // read is skipped, and the entries of all readable files go into the one section.
        HANDLE file =
            fs::CreateFile(path, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        std::wstring contents;
        const bool read = ReadHandleToString(file, contents);
        fs::CloseHandle(file);
        if (!read)
            continue;
        for (const auto& [address, name] : HostsEntries(contents)) {
            Element& e = section.Add(L"Host");
            e.Attr(L"name", name);
            e.Attr(L"ip", address);
        }
    }
}

void StripTrailingBackslashes(std::wstring& path)
{
    // Strips every trailing backslash, so "C:\Dir\\" becomes "C:\Dir" and "\\" becomes empty.
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
}

struct FolderWalk {
    IFileUtil* files;
    ISignatureManager* signatures;

    void FileElement(Element& dir, const std::wstring& path)
    {
        // The path is expanded with environment variables only, since no path manager is passed,
        // and the digest is taken from the expanded form.
        const std::wstring expanded = ExpandLogPath(path, nullptr);
        Element& e = dir.Add(L"File");
        e.NameAttr(L"name", path);
        e.NameAttr(L"expanded-name", expanded);
        e.Attr(L"md5", GetFileMD5Text(expanded, files, signatures));
    }

    // A file the walk found, under the name the machine's programs see, its
    // digest taken from its host name, which no Windows path may spell ("a:b",
    // "a?b", a name holding a backslash).
    void ListedFileElement(Element& dir, const std::wstring& path, const std::string& host)
    {
        Element& e = dir.Add(L"File");
        e.NameAttr(L"name", path);
        e.NameAttr(L"expanded-name", path);
        e.Attr(L"md5", ListedFileMD5Text(path, host));
    }

    std::wstring ListedFileMD5Text(const std::wstring& path, const std::string& host)
    {
        struct stat st {};
        // If the host path cannot be examined by lstat, or either service is missing, the failure
        // text is returned in place of a digest.
        if (!files || !signatures || ::lstat(host.c_str(), &st) != 0)
            return kNoMd5;
        std::wstring named = path;
        auto entry = Ref<IFileEntry>::Adopt(files->NewFileEntry(named, FALSE));
        if (!entry)
            return kNoMd5;
        entry->SetHostPath(host);
        // The size from lstat is split into its low and high 32 bits, the form the entry takes.
        // For example, 5 GiB gives low 0x40000000 and high 1.
        entry->SetSize(DWORD(std::uint64_t(st.st_size) & 0xFFFFFFFF), DWORD(std::uint64_t(st.st_size) >> 32));
        BYTE digest[16] = {};
        // ToText turns the 16 digest bytes into text; a failed digest yields the same failure text
        // as an unreadable file.
        return signatures->ComputeMD5(entry.get(), digest) ? CMd5Context::ToText(digest)
                                                           : std::wstring(kNoMd5);
    }

    // A folder that cannot be listed gives no element. The folder is listed
    // by its host path (or the one its Windows path maps to), every entry
    // under the name the machine's programs see; links are left out. The
    // folders on the way down are kept on a list of the walk's own, not on
    // the stack: the machine's folders may nest deeper than any stack
    // reaches.
    void Directory(Element& parent, const std::wstring& configured, const std::wstring& expanded,
                   bool recurse)
    {
        // Each Level is one folder being walked: its element, its Windows path, its host path
        // (empty when none is known), its listing, and the index of the next entry to handle, so
        // the walk resumes where it left off after a subfolder is done.
        struct Level {
            Element* dir;
            std::wstring expanded;
            std::string host;
            std::vector<fs::HostFolderEntry> entries;
            std::size_t next = 0;
        };
        std::vector<Level> levels;
        // Lists a folder onto the walk, with its element in `into`.
        auto enter = [&](Element& into, const std::wstring& name, const std::wstring& path,
                         std::string host) {
            // A bare drive such as "C:" is treated as a drive root; "C:\Dir" is not.
            const bool atRoot = path.size() == 2 && path[1] == L':';
            std::vector<fs::HostFolderEntry> entries;
            if (!fs::ListWalkedFolder(path, host, entries))
                return;
            // A drive root lists no "." first: only folders are written.
            if (atRoot &&
                (entries.empty() || !(entries.front().data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
                return;
            Element& dir = into.Add(L"Directory");
            dir.NameAttr(L"name", name);
            dir.NameAttr(L"expanded-name", path);
            // The host path is passed in by value and moved into the level once the listing
            // succeeds.
            levels.push_back(Level{&dir, path, std::move(host), std::move(entries), 0});
        };
        // The top folder starts with no host path, so its files are digested by Windows path
        // unless the listing supplies a host path for it.
        enter(parent, configured, expanded, {});
        while (!levels.empty()) {
            // Only the deepest level is worked on, so entries are written depth first: a
            // subfolder's whole content comes before its parent's next entry.
            Level& level = levels.back();
            if (level.next == level.entries.size()) {
                levels.pop_back();
                continue;
            }
            // The index is advanced before any child is entered, so returning to this level
            // continues with the following entry.
            const fs::HostFolderEntry& listed = level.entries[level.next++];
            const fs::FindData& entry = listed.data;
            const std::wstring path = level.expanded + L"\\" + entry.cFileName;
            // The walk stays inside the folder it was given: a link leads
            // elsewhere (perhaps back up the tree) and is neither listed nor
            // entered.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            // A child's host path is its parent's host path plus "/" and the entry's host name;
            // with no parent host path the child has none either.
            const std::string childHost =
                level.host.empty() ? std::string() : level.host + '/' + listed.hostName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                if (childHost.empty())
                    FileElement(*level.dir, path);
                else
                    ListedFileElement(*level.dir, path, childHost);
                // Besides the shortcut file itself, the file it points to is added as a further
                // File element in the same folder, digested by its resolved path.
                if (text::ToLower(path).find(L".lnk") != std::wstring::npos)
                    if (const std::wstring target = ResolveShortcut(path); !target.empty())
                        FileElement(*level.dir, target);
                continue;
            }
            // Without recursion, subfolders of the top folder are skipped, and only its files are
            // written.
            if (!recurse)
                continue;
            // A redirected folder name drops the host path, so that folder is listed again from
            // its Windows path rather than by joining names onto the parent's host path.
            enter(*level.dir, path, path,
                  fs::IsRedirectedFolderName(entry.cFileName) ? std::string() : childHost);
        }
    }
};

void FileSystem(Element& root, CLoggingManager::CThreadSafetyAdvisor& state)
{
    Element& section = root.Add(L"FileSystem");
    // One walker serves every configured folder; it only borrows the file and signature services
    // from the shared state.
    FolderWalk walk{state.fileUtil.get(), state.signatureManager.get()};
    for (const auto& record : state.folders) {
        bool changed = false;
        // The configured name shows the expanded text only when a numbered folder was substituted;
        // an environment variable alone leaves the name as configured.
        std::wstring expanded = ExpandLogPath(record->folder, state.appPathManager.get(), &changed);
        std::wstring configured = changed ? expanded : record->folder;
        StripTrailingBackslashes(configured);
        StripTrailingBackslashes(expanded);
        walk.Directory(section, configured, expanded, record->recurse != 0);
    }
}

std::wstring LocalTimeText()
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (!::localtime_r(&now, &local))
        return {};
    char buffer[128];
    // The stamp reads day-month-year-hour-minute-second, for example 05-03-2024-14-07-09 at
    // 14:07:09; a failed local-time conversion gives an empty stamp.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%d-%m-%Y-%H-%M-%S", &local);
    return text::FromUtf8(std::string(buffer, n));
}

void ScanSettings(Element& e, DWORD mask, LONG initCode)
{
    // A zero mask writes no attributes at all, not even "false" ones.
    if (mask == 0)
        return;
    // Each flag is written as "true" or "false". For example, mask 0x5 gives scanActive and
    // scanSysFolders "true", and scanRegistry and scanHosts "false".
    auto flag = [&](const wchar_t* name, DWORD bit) { e.Attr(name, (mask & bit) ? L"true" : L"false"); };
    flag(L"scanActive", 0x1);
    flag(L"scanRegistry", 0x2);
    flag(L"scanSysFolders", 0x4);
    flag(L"scanHosts", 0x8);
    // The six scanAV flags are written only when bit 0x2 of the init code is set; otherwise the
    // element carries just the first four flags.
    if (initCode & 0x2) {
        flag(L"scanAVFiles", 0x10);
        flag(L"scanAVLogicalSector", 0x20);
        flag(L"scanAVMBR", 0x40);
        flag(L"scanAVPhysicalSector", 0x80);
        flag(L"scanAVRAM", 0x100);
        flag(L"scanAVArchive", 0x200);
    }
}

// The "Version" value of the browser's key, opened for reading only.
std::wstring BrowserVersion()
{
    namespace reg = platform::reg;
    reg::Key key;
    if (key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_READ) != 0)
        return {};
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    // A missing value, or one that is not string-typed, yields an empty version.
    if (reg::QueryValue(key.get(), L"Version", &type, &data) == 0 &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
        return text::FromUtf16LE(data.data(), data.size(), true);
    return {};
}

void SystemSettings(Element& e, CLoggingManager::CThreadSafetyAdvisor& state, const std::wstring& appVersion,
                    LONG productId, LONG vendorId)
{
    platform::env::OsVersion version;
    const bool known = platform::env::GetVersionEx(&version);
    const std::wstring os = known ? OsCode(version) : std::wstring(L"OS_UNKNOWN");
    e.Attr(L"OS", os);
    // The service-pack text is reported only for platform 2 with a recognised version; every other
    // case, including a failed version query, gets "Unknown or None".
    const bool nt = version.dwPlatformId == 2 && os != L"OS_UNKNOWN";
    e.Attr(L"ServicePack", nt ? version.szCSDVersion : std::wstring(L"Unknown or None"));
    // With no database wrapper, the version is written as 0 and the last-update date as empty.
    e.Attr(L"DBVersion", std::to_wstring(state.malDb ? state.malDb->GetVersion() : 0));
    std::wstring updated;
    if (state.malDb) {
        const FILETIME last = state.malDb->GetLastUpdate();
        updated = LongDateTime(ULONGLONG(last.dwHighDateTime) << 32 | last.dwLowDateTime);
    }
    e.Attr(L"DBLastUpdateDate", updated);
    IAppPathManager* paths = state.appPathManager.get();
    e.Attr(L"DBPath", paths ? paths->GetPath(APP_PATH_DATA_COPY) : std::wstring());
    e.Attr(L"CorvathSupportDBPath", paths ? paths->GetPath(APP_PATH_DATA) : std::wstring());
    e.Attr(L"CorvathComponents", paths ? paths->GetPath(APP_PATH_PROGRAM) : std::wstring());
    e.Attr(L"App-Version", appVersion);
    e.Attr(L"App-ProductID", std::to_wstring(productId));
    e.Attr(L"App-VendorID", std::to_wstring(vendorId));
    e.Attr(L"IE-Version", BrowserVersion());
}

} // namespace

// --------------------------------------------------------------- pieces

std::wstring OsCode(const platform::env::OsVersion& v)
{
    switch (v.dwPlatformId) {
    case 0:
        return L"OS_WIN31";
    case 1: {
        DWORD minor = v.dwMinorVersion;
        // On platform 1 the minor version may also sit in bits 16–23 of the build number; the
        // larger of the two is used. For example, minor 0 with build 0x0A0008AE gives minor 10,
        // which is reported as OS_WIN98.
        if (((v.dwBuildNumber >> 16) & 0xFF) > minor)
            minor = (v.dwBuildNumber >> 16) & 0xFF;
        if (v.dwMajorVersion == 4 && minor == 90)
            return L"OS_MILLENIUM";
        if (v.dwMajorVersion == 4 && minor == 10)
            return L"OS_WIN98";
        if (v.dwMajorVersion == 4 && minor == 0)
            return (v.dwBuildNumber & 0xFFFF) < 1081 ? L"OS_WIN95A_RETAIL" : L"OS_WIN95B_OSR2";
        return L"OS_UNKNOWN";
    }
    case 2: {
        const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
        if (major == 4 && minor == 0)
            return L"OS_WINNT";
        if (major == 5)
            return minor == 0   ? L"OS_WIN2000"
                   : minor == 1 ? L"OS_WINXP"
                   : minor == 2 ? L"OS_WINSERVER2003"
                                : L"OS_UNKNOWN";
        if (major == 6)
            return minor == 0   ? L"OS_VISTA"
                   : minor == 1 ? L"OS_WIN7"
                   : minor == 2 ? L"OS_WIN8"
                   : minor == 3 ? L"OS_WIN81"
                                : L"OS_UNKNOWN";
        if (major == 10 && minor == 0)
            return v.dwBuildNumber >= 22000 ? L"OS_WIN11" : L"OS_WIN10";
        return L"OS_UNKNOWN";
    }
    default:
        // A platform ID above 2 yields an empty string, not OS_UNKNOWN.
        return {};
    }
}

std::wstring LongDateTime(ULONGLONG fileTime)
{
    static const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                           L"Thursday", L"Friday", L"Saturday"};
    static const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                             L"May",       L"June",     L"July",     L"August",
                                             L"September", L"October",  L"November", L"December"};
    // The file time is turned into Unix seconds and then broken down in UTC, not local time.
    const time_t seconds = time_t(platform::filetime::ToUnixSeconds(fileTime));
    struct tm t {};
    if (!::gmtime_r(&seconds, &t))
        return {};
    // The hour is converted to the 12-hour clock: hour 0 prints as 12 AM, 13 as 1 PM, and 12 as 12
    // PM.
    const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    return text::Format(L"%s, %s %d, %d, %d:%02d:%02d %s", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
                        t.tm_year + 1900, hour12, t.tm_min, t.tm_sec, t.tm_hour < 12 ? L"AM" : L"PM");
}

std::wstring ExpandLogPath(const std::wstring& path, IAppPathManager* paths, bool* changed)
{
    std::wstring out;
    std::size_t pos = 0;
    // The path is rebuilt component by component, splitting at backslashes. Empty components are
    // dropped, so doubled backslashes collapse and a leading backslash is lost.
    while (pos < path.size()) {
        std::size_t end = path.find(L'\\', pos);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring component = path.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty())
            continue;
        // Only a whole component wrapped in percent signs is substituted; "%A%x" or "a%B%" are
        // copied as they are.
        if (component.size() >= 2 && component.front() == L'%' && component.back() == L'%') {
            const std::wstring name = component.substr(1, component.size() - 2);
            std::wstring value;
            // An environment variable is tried first. If there is none, a name of one to five
            // digits is looked up as a numbered folder of the path manager. For example, "%12%\x",
            // where folder 12 is "C:\Dir", becomes "C:\Dir\x" and sets *changed.
            if (platform::env::GetVariable(name, value)) {
                component = value;
            } else if (paths && !name.empty() &&
                       name.find_first_not_of(L"0123456789") == std::wstring::npos && name.size() < 6) {
                // The digit check and the length limit keep stoi from failing or overflowing here.
                // An empty folder leaves the component unexpanded.
                if (std::wstring folder = paths->GetFolderPath(std::stoi(name)); !folder.empty()) {
                    component = folder;
                    if (changed)
                        *changed = true;
                }
            }
        }
        out += component;
        out += L'\\';
    }
    // Every component was followed by a backslash, so the last one is removed; an empty or
    // all-backslash input yields an empty string.
    StripTrailingBackslashes(out);
    return out;
}

std::wstring GetFileMD5Text(const std::wstring& path, IFileUtil* files, ISignatureManager* signatures)
{
    const std::wstring failed = kNoMd5;
    if (!files || !signatures)
        return failed;
    std::wstring part = path;
    // A command line is cut down to its file: first a drive path before any arguments, then a bare
    // name. For example, "notepad.exe /p x.txt" becomes "notepad.exe".
    if (auto file = commandfile::DrivePathBeforeArguments(path))
        part = *file;
    else if (auto name = commandfile::BareNameBeforeArguments(path))
        part = *name;

    auto digestOf = [&](std::wstring candidate, std::wstring& digestText) {
        // The size is taken before the entry is made and passed to it in low and high 32-bit
        // halves.
        const ULONGLONG size = files->GetFileSize(candidate);
        auto entry = Ref<IFileEntry>::Adopt(files->NewFileEntry(candidate, FALSE));
        if (!entry)
            return false;
        entry->SetSize(DWORD(size & 0xFFFFFFFF), DWORD(size >> 32));
        BYTE digest[16] = {};
        if (!signatures->ComputeMD5(entry.get(), digest))
            return false;
        digestText = CMd5Context::ToText(digest);
        return true;
    };
    std::wstring digest;
    // The file part itself when it is a whole path: the arguments after it
    // name no file.
    if (!part.empty() && commandfile::IsWholeFilePath(part))
        return digestOf(part, digest) ? digest : failed;
    // A name that is not a whole path is tried in each folder of the search path, with variables
    // expanded. The first folder where a digest succeeds wins; if none succeeds, the failure text
    // is returned.
    for (const std::wstring& entry : platform::shell::PathFolders()) {
        const std::wstring folder = ExpandLogPath(entry, nullptr);
        if (!folder.empty() && digestOf(folder + L"\\" + part, digest))
            return digest;
    }
    return failed;
}

std::vector<std::pair<std::wstring, std::wstring>> HostsEntries(const std::wstring& contents)
{
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    std::size_t pos = 0;
    while (pos < contents.size()) {
        std::size_t end = contents.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = contents.size();
        std::wstring line = contents.substr(pos, end - pos);
        pos = end + 1;
        // Only leading whitespace is trimmed. Comment lines and lines starting with "127." are
        // skipped, so loopback entries never reach the log.
        line.erase(0, line.find_first_not_of(L" \t\r\n\v\f"));
        if (line.empty() || line.starts_with(L'#') || line.starts_with(L"127."))
            continue;
        std::vector<std::wstring> tokens;
        std::size_t t = 0;
        while (tokens.size() < 2 && (t = line.find_first_not_of(L" \t\r\n", t)) != std::wstring::npos) {
            const std::size_t stop = line.find_first_of(L" \t\r\n", t);
            tokens.push_back(line.substr(t, stop == std::wstring::npos ? std::wstring::npos : stop - t));
            t = stop;
        }
        if (tokens.size() == 2)
            entries.emplace_back(tokens[0], tokens[1]);
    }
    return entries;
}

std::string BuildDocument(CLoggingManager& manager, const std::wstring& appVersion, LONG sectionsOff,
                          LONG productId, LONG vendorId)
{
    auto& state = manager.State();
    Element root(L"CorvathSupportLog");
    Element& meta = root.Add(L"Meta");
    meta.Attr(L"info", L"Corvath Engine Tech-Support Log");
    meta.Attr(L"time", LocalTimeText());
    ScanSettings(root.Add(L"ScanSettings"), state.scanSettings, state.initCode);
    SystemSettings(root.Add(L"SystemSettings"), state, appVersion, productId, vendorId);

    // A nonzero sectionsOff leaves out every optional section. Meta, ScanSettings, SystemSettings
    // and Debug are always written.
    if (sectionsOff == 0) {
        auto* logger = static_cast<ICommonLogger*>(state.commonLogger.get());
        // The user SID is passed to the registry section and is empty when there is no path
        // manager.
        const std::wstring sid =
            state.appPathManager ? state.appPathManager->GetPath(APP_PATH_USER_SID) : L"";
        // Sections that read through the common logger are skipped when it is missing; Hosts and
        // FileSystem do not need it.
        if ((state.sections & LOG_SECTION_REGISTRY) && logger)
            RegHooks(root, logger, sid);
        if ((state.sections & LOG_SECTION_PROCESSES) && logger)
            Processes(root, logger);
        if (state.sections & LOG_SECTION_HOSTS)
            Hosts(root);
        if (state.sections & LOG_SECTION_FILESYSTEM)
            FileSystem(root, state);
        if ((state.sections & LOG_SECTION_INTERNETFILES) && logger)
            InternetFiles(root, logger, state.extensions);
    }

    Element& debug = root.Add(L"Debug");
    // Every stored message is written in order. olddata appears only when it is non-empty, while
    // the other four attributes are always present, even when empty.
    for (const auto& message : state.messages) {
        Element& e = debug.Add(L"DebugMsg");
        e.Attr(L"event", message->event);
        e.Attr(L"data", message->data);
        e.Attr(L"system-message", message->systemMessage);
        e.Attr(L"malwareName", message->malwareName);
        e.AttrIfAny(L"olddata", message->oldData);
    }

    // The tree is rendered as wide text after the XML declaration and converted to UTF-8 once at
    // the end, which matches the encoding the declaration names.
    std::wstring out = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    logxml::Render(root, 0, out);
    return text::ToUtf8(out);
}

} // namespace supportlog
