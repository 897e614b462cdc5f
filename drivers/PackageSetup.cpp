/*
 * Finds what to run in a downloaded package and records an INF driver when there is nothing to
 * run. Archives are unpacked into an "Extract" folder beside the package. Folders are walked
 * breadth-first, in case-insensitive name order and without following links, and archives met on
 * the way can be unpacked beside themselves. Setup programs are ranked by kind (installer
 * databases, setup.exe, other programs named with "setup", any program), and the names of their
 * folders are matched against the system's name and bitness. An INF driver is recorded only after
 * the device's registry key is backed up, and VerifyDriver then compares the device's current
 * driver version and reports a mismatch.
 */
#include "drivers/PackageSetup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "common/RegBackup.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvItem.h"
#include "drivers/HardwareScan.h"
#include "drivers/ServerExchange.h"
#include "platform/archive.h"
#include "platform/devices.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace drivers {

namespace stdfs = std::filesystem;

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

std::wstring NameOf(const stdfs::path& p)
{
    return platform::text::FromUtf8(p.filename().string());
}

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

bool EndsWith(const std::wstring& text, const wchar_t* tail)
{
    const std::wstring t(tail);
    // The size test keeps the compare offset from wrapping around when the tail is longer than the
    // text.
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// A folder's entries as a listing shows them: by name, without regard to
// case, links left out (a package's walk never leaves it).
struct Listing {
    std::vector<stdfs::path> folders, files;
};

// An unreadable folder gives an empty listing, and an error in mid-walk ends it with what was read
// so far. A link to a folder is checked first, so it is neither listed nor walked.
Listing List(const stdfs::path& folder)
{
    Listing l;
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink())
            continue;
        if (it->is_directory())
            l.folders.push_back(it->path());
        else if (it->is_regular_file())
            l.files.push_back(it->path());
    }
    auto byName = [](const stdfs::path& a, const stdfs::path& b) {
        return Lower(NameOf(a)) < Lower(NameOf(b));
    };
    std::sort(l.folders.begin(), l.folders.end(), byName);
    std::sort(l.files.begin(), l.files.end(), byName);
    return l;
}

// "*.msi*": the name holds ".msi" somewhere after its first character.
bool IsMsiLike(const stdfs::path& file)
{
    // Any ".msi" anywhere in the name counts: both "driver.msi" and "data.msi.cab" match.
    const std::wstring name = Lower(NameOf(file));
    const std::size_t at = name.find(L".msi");
    return at != std::wstring::npos;
}

bool IsExe(const stdfs::path& file)
{
    return EndsWith(Lower(NameOf(file)), L".exe");
}

int Depth(const stdfs::path& p)
{
    // Counts path elements. It is compared only between paths under the same root.
    return int(std::distance(p.begin(), p.end()));
}

std::wstring Relative(const stdfs::path& file, const stdfs::path& root)
{
    // Backslashes give MatchesThisSystem a Windows-style path: root/x64/setup.exe becomes
    // "x64\setup.exe".
    std::wstring text = platform::text::FromUtf8(file.lexically_relative(root).string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

// Archives inside a package: unpacked beside themselves, into a folder named
// after them, at most this deep and this many per search (an archive that
// holds itself ends there).
constexpr int kMaxNesting = 3;
constexpr int kMaxInnerArchives = 16;
// The folder name suffix for an unpacked inner archive. NestingOf counts it to measure depth.
const char kInnerSuffix[] = " Extract";

bool IsInnerArchive(const stdfs::path& file)
{
    const std::wstring name = Lower(NameOf(file));
    return EndsWith(name, L".zip") || EndsWith(name, L".rar");
}

int NestingOf(const stdfs::path& folder, const stdfs::path& root)
{
    int n = 0;
    for (const stdfs::path& part : folder.lexically_relative(root)) {
        const std::string name = part.string();
        // `sizeof` includes the terminating zero, hence the -1. Only names longer than the suffix
        // count, so a folder named just " Extract" does not.
        if (name.size() > sizeof kInnerSuffix - 1 &&
            name.compare(name.size() - (sizeof kInnerSuffix - 1), std::string::npos, kInnerSuffix) == 0)
            ++n;
    }
    return n;
}

// Every file below `folder` the test takes, breadth-first; the zip and rar
// archives met on the way are unpacked beside themselves and searched too.
// A folder an earlier search unpacked is searched as it is.
std::vector<stdfs::path> CollectNested(const stdfs::path& folder,
                                       const std::function<bool(const stdfs::path&)>& take,
                                       const std::atomic<bool>* cancel, bool openArchives = true)
{
    std::vector<stdfs::path> found;
    std::deque<stdfs::path> queue{folder};
    int unpacked = 0;
    while (!queue.empty()) {
        if (cancel && cancel->load())
            return found;
        // Files of one level are tested before its subfolders are queued. Those subfolders come
        // before the output folders of this level's archives.
        const Listing l = List(queue.front());
        queue.pop_front();
        for (const stdfs::path& f : l.files)
            if (take(f))
                found.push_back(f);
        queue.insert(queue.end(), l.folders.begin(), l.folders.end());
        for (const stdfs::path& f : l.files) {
            if (!openArchives || !IsInnerArchive(f))
                continue;
            const stdfs::path out = f.parent_path() / (f.filename().string() + kInnerSuffix);
            std::error_code ec;
            // Skipped when the output already exists (unpacked by an earlier search, or any link),
            // when it would be more than three archives deep, or when the limit of archives
            // unpacked per search is reached.
            if (stdfs::exists(stdfs::symlink_status(out, ec)) || NestingOf(out, folder) > kMaxNesting ||
                unpacked >= kMaxInnerArchives)
                continue;
            if (UnpackPackage(f, out, cancel) == 1) {
                // Only successful unpacks count toward the limit and are searched.
                ++unpacked;
                queue.push_back(out);
            }
        }
    }
    return found;
}

// Every file below `folder` the test takes, breadth-first, as it lies.
std::vector<stdfs::path> Collect(const stdfs::path& folder,
                                 const std::function<bool(const stdfs::path&)>& take)
{
    return CollectNested(folder, take, nullptr, false);
}

bool IsMsi(const stdfs::path& f)
{
    return EndsWith(Lower(NameOf(f)), L".msi");
}

bool IsSetupExe(const stdfs::path& f)
{
    return Lower(NameOf(f)) == L"setup.exe";
}

bool IsSetupNamedExe(const stdfs::path& f)
{
    return IsExe(f) && Contains(Lower(NameOf(f)), L"setup");
}

// One candidate is the setup; of several, the first whose folder suits the
// system.
std::optional<stdfs::path> Choose(const std::vector<stdfs::path>& candidates, const stdfs::path& root,
                                  const std::wstring& system)
{
    // A single candidate is taken even if its folder does not suit the system. When there are
    // several and none suits, the result is empty.
    if (candidates.size() == 1)
        return candidates.front();
    for (const stdfs::path& c : candidates)
        if (MatchesThisSystem(Relative(c, root), system))
            return c;
    return std::nullopt;
}

std::vector<stdfs::path> Shallowest(std::vector<stdfs::path> files)
{
    if (files.empty())
        return files;
    int least = Depth(files.front());
    for (const stdfs::path& f : files)
        least = std::min(least, Depth(f));
    // For example, files at depths 3, 4 and 3 leave the two at depth 3.
    std::erase_if(files, [least](const stdfs::path& f) { return Depth(f) != least; });
    return files;
}

} // namespace

bool IsArchive(const stdfs::path& package, bool archiveFlag, stdfs::path& extractFolder)
{
    const std::wstring name = NameOf(package);
    const std::size_t dot = name.rfind(L'.');
    const std::wstring ext =
        dot == std::wstring::npos || dot == 0 ? std::wstring() : Lower(name.substr(dot + 1));
    const bool archive = archiveFlag || ext == L"zip" || ext == L"rar";
    // The folder always has the same name, "Extract", beside the package. UnpackPackage clears it
    // first.
    if (archive)
        extractFolder = package.parent_path() / "Extract";
    return archive;
}

int UnpackPackage(const stdfs::path& package, const stdfs::path& extractFolder,
                  const std::atomic<bool>* cancel, const std::function<void(const std::string&)>& log)
{
    // Cleared first, so that files from an earlier unpack do not mix with this one. On failure the
    // partial output is removed too.
    RemovePath(extractFolder);
    platform::archive::Options options;
    options.cancel = cancel;
    const platform::archive::Report report = platform::archive::ExtractAll(package, extractFolder, options);
    if (report.result == platform::archive::Result::Ok)
        return 1;
    if (log)
        log("\r\n " + std::string(platform::archive::ResultName(report.result)) + ": " + report.error);
    RemovePath(extractFolder);
    // A cancel counts whether the archive reported it or the flag was set. Every other failure
    // gives 3.
    return report.result == platform::archive::Result::Cancelled || (cancel && cancel->load()) ? 2 : 3;
}

std::optional<stdfs::path> FindProgramSetup(const stdfs::path& folder)
{
    std::deque<stdfs::path> queue{folder};
    std::vector<stdfs::path> others;
    while (!queue.empty()) {
        const Listing l = List(queue.front());
        queue.pop_front();
        // Within each folder level an installer database wins over setup.exe, which wins over any
        // program whose full path (folders included) holds "setup". Only when no level has any of
        // these is the first other program met taken.
        for (const stdfs::path& f : l.files)
            if (IsMsiLike(f))
                return f;
        for (const stdfs::path& f : l.files)
            if (Lower(NameOf(f)) == L"setup.exe")
                return f;
        queue.insert(queue.end(), l.folders.begin(), l.folders.end());
        for (const stdfs::path& f : l.files) {
            if (!IsExe(f))
                continue;
            if (Contains(Lower(platform::text::FromUtf8(f.string())), L"setup"))
                return f;
            others.push_back(f);
        }
    }
    if (!others.empty())
        return others.front();
    return std::nullopt;
}

std::optional<stdfs::path> FindDriverSetup(const stdfs::path& folder, const std::wstring& system,
                                           const std::atomic<bool>* cancel)
{
    // Phase one: down through folders that hold nothing but one folder.
    stdfs::path current = folder;
    for (;;) {
        const Listing l = List(current);
        std::vector<stdfs::path> msis;
        for (const stdfs::path& f : l.files)
            if (IsMsiLike(f))
                msis.push_back(f);
        // Exactly one installer database at this level is taken at once. Two or more yield to
        // setup programs first, and then the first by name is taken.
        if (msis.size() == 1)
            return msis.front();
        for (const stdfs::path& f : l.files)
            if (Lower(NameOf(f)) == L"setup.exe")
                return f;
        int otherExe = 0;
        for (const stdfs::path& f : l.files) {
            if (!IsExe(f))
                continue;
            if (Contains(Lower(NameOf(f)), L"setup"))
                return f;
            ++otherExe;
        }
        if (msis.size() >= 2)
            return msis.front();
        // Descends only through a level that holds exactly one folder and no program at all.
        if (l.folders.size() == 1 && otherExe == 0) {
            current = l.folders.front();
            continue;
        }
        break;
    }
    // Phase two: the candidates below the folder phase one stopped in.
    if (!Collect(current, IsMsi).empty()) {
        // Installer databases deeper in: a search that opens the archives on
        // its way, for them (then setup.exe files), and for setup.exe files
        // (then other setup programs), each kind before its lesser one.
        auto search = [&](auto take, auto lesser) -> std::optional<stdfs::path> {
            std::vector<stdfs::path> first, second;
            for (const stdfs::path& f : CollectNested(
                     current, [&](const stdfs::path& p) { return take(p) || lesser(p); }, cancel))
                (take(f) ? first : second).push_back(f);
            // The better kind is chosen among when any was found, otherwise the lesser one.
            return Choose(first.empty() ? second : first, current, system);
        };
        if (std::optional<stdfs::path> found = search(IsMsi, IsSetupExe))
            return found;
        return search(IsSetupExe, IsSetupNamedExe);
    }
    // With no installer databases, the shallowest setup.exe files are taken, then the shallowest
    // programs of any kind.
    std::vector<stdfs::path> candidates = Shallowest(Collect(current, IsSetupExe));
    if (candidates.empty())
        candidates = Shallowest(Collect(current, IsExe));
    return Choose(candidates, current, system);
}

std::vector<SSetupPriorityStruct> RankSetupCandidates(const stdfs::path& folder, const std::wstring& system,
                                                      const std::atomic<bool>* cancel)
{
    // Down through folders that hold one folder and no program.
    stdfs::path start = folder;
    for (;;) {
        const Listing l = List(start);
        bool setup = false;
        int programs = 0;
        for (const stdfs::path& f : l.files) {
            setup = setup || IsMsiLike(f) || IsSetupExe(f);
            programs += IsExe(f) ? 1 : 0;
        }
        // The descent stops at any setup file, at any program, or at a level without exactly one
        // folder.
        if (setup || l.folders.size() != 1 || programs != 0)
            break;
        start = l.folders.front();
    }
    auto kind = [](const stdfs::path& f) {
        // Ranks from 0 for an .msi up to 3 for any program. A file that is no program gets -1 and
        // is left out.
        return IsMsi(f) ? 0 : IsSetupExe(f) ? 1 : IsSetupNamedExe(f) ? 2 : IsExe(f) ? 3 : -1;
    };
    std::vector<stdfs::path> ordered;
    // The starting folder's own programs come first, ordered by kind and then by name.
    for (int k = 0; k < 4; ++k)
        for (const stdfs::path& f : List(start).files)
            if (kind(f) == k)
                ordered.push_back(f);
    std::vector<stdfs::path> deeper = CollectNested(
        start, [&](const stdfs::path& f) { return kind(f) >= 0; }, cancel);
    const std::size_t own = ordered.size();
    // The nested search starts at `start` too, so its files already listed (same name in the same
    // folder) are removed to avoid listing them twice.
    std::erase_if(deeper, [&](const stdfs::path& f) {
        return std::any_of(ordered.begin(), ordered.begin() + std::ptrdiff_t(own), [&](const stdfs::path& o) {
            return platform::text::EqualsNoCase(NameOf(o), NameOf(f)) && o.parent_path() == f.parent_path();
        });
    });
    // The programs whose folders suit this system first, each pass by kind.
    for (const bool suits : {true, false})
        for (int k = 0; k < 4; ++k)
            for (const stdfs::path& f : deeper)
                if (kind(f) == k && MatchesThisSystem(Relative(f, start), system) == suits)
                    ordered.push_back(f);
    std::vector<SSetupPriorityStruct> ranked;
    int32_t priority = 0;
    for (const stdfs::path& f : ordered)
        ranked.push_back({platform::text::FromUtf8(f.string()), ++priority});
    return ranked;
}

bool MatchesThisSystem(const std::wstring& candidate, const std::wstring& system)
{
    const std::size_t cut = candidate.find_last_of(L"/\\");
    // A file with no folder part, or one cut only at the start, suits no system.
    if (cut == std::wstring::npos || cut == 0)
        return false;
    const std::wstring dir = Lower(candidate.substr(0, cut));
    const std::wstring sys = Lower(system);
    const bool xpSystem = Contains(sys, L"xp");
    const bool system32 = Contains(sys, L"32");
    const bool dir32 =
        Contains(dir, L"x32") || Contains(dir, L"32bit") || Contains(dir, L"x86") || Contains(dir, L"i386");
    const bool dir64 = Contains(dir, L"x64") || Contains(dir, L"64bit") || Contains(dir, L"amd64");
    // On a system named with "32", a folder must name a 32-bit kind (x86, i386, ...); otherwise it
    // must name a 64-bit kind.
    const bool bitnessFits = system32 ? dir32 : dir64;
    if (xpSystem) {
        if (Contains(dir, L"xp"))
            return !(dir64 && !dir32);
        if (Contains(dir, L"vista"))
            return false;
        return bitnessFits;
    }
    if (Contains(dir, L"vista"))
        return system32 ? !(dir64 && !dir32) : !(dir32 && !dir64);
    if (Contains(dir, L"xp"))
        return false;
    return bitnessFits;
}

bool InfMatches(const CDrvItem& item, const stdfs::path& inf)
{
    platform::devices::InfFile file;
    if (!file.Open(inf.string()))
        return false;
    std::wstring version = file.Value(L"Version", L"DriverVer");
    const std::size_t comma = version.find(L',');
    // DriverVer is compared after the comma that separates the date from the version.
    if (comma != std::wstring::npos)
        version = version.substr(comma + 1);
    if (!VersionsEqual(version, item.latestVersion))
        return false;
    const std::vector<platform::devices::InfLine>* makers = file.Section(L"Manufacturer");
    if (!makers)
        return false;
    const std::vector<std::wstring> sections = file.Sections();
    for (const platform::devices::InfLine& maker : *makers) {
        if (maker.fields.empty())
            continue;
        const std::wstring models = Lower(maker.fields.front());
        for (const std::wstring& name : sections) {
            const std::wstring lower = Lower(name);
            // Models sections match by exact name or by the "models.nt" name with a platform
            // suffix, such as "models.ntamd64".
            if (lower != models && !Contains(lower, (models + L".nt").c_str()))
                continue;
            for (const platform::devices::InfLine& line : *file.Section(name))
                for (std::size_t i = 1; i < line.fields.size(); ++i)
                    if (platform::text::EqualsNoCase(line.fields[i], item.matchingHardwareId))
                        return true;
        }
    }
    return false;
}

std::optional<stdfs::path> FindInf(const CDrvItem& item, const stdfs::path& folder, bool expandCabinets,
                                   const std::atomic<bool>* cancel)
{
    if (item.infName.empty())
        return std::nullopt;
    std::vector<stdfs::path> cabinets;
    std::deque<stdfs::path> queue{folder};
    while (!queue.empty()) {
        if (cancel && cancel->load())
            return std::nullopt;
        const Listing l = List(queue.front());
        queue.pop_front();
        for (const stdfs::path& f : l.files) {
            // The file must match by name, by its digest against `infTag`, and by version and
            // hardware ID.
            if (platform::text::EqualsNoCase(NameOf(f), item.infName) &&
                CDownloadHelper::FileMd5(f) == item.infTag && InfMatches(item, f))
                return f;
            if (EndsWith(Lower(NameOf(f)), L".cab"))
                cabinets.push_back(f);
        }
        queue.insert(queue.end(), l.folders.begin(), l.folders.end());
    }
    // Cabinets are expanded only in the outer call. The inner search passes false, so a cabinet
    // within a cabinet is not opened.
    if (!expandCabinets)
        return std::nullopt;
    for (const stdfs::path& cab : cabinets) {
        // For example, "driver.cab" is unpacked into "driver" beside it, and only that folder is
        // searched.
        const stdfs::path out = cab.parent_path() / cab.stem();
        if (UnpackPackage(cab, out, cancel) != 1)
            continue;
        if (std::optional<stdfs::path> found = FindInf(item, out, false, cancel))
            return found;
    }
    return std::nullopt;
}

int InstallInfDriver(const CDrvItem& item, const stdfs::path& inf, const stdfs::path& backupFolder,
                     const std::function<void(const std::string&)>& log)
{
    auto say = [&log](const std::string& text) {
        if (log)
            log("\r\n " + text);
    };
    if (item.deviceInstanceId.empty() || item.matchingHardwareId.empty()) {
        say("No device to install the INF for.");
        return 3;
    }
    const std::wstring enumPath = L"SYSTEM\\CurrentControlSet\\Enum\\" + item.deviceInstanceId;
    std::u16string text;
    const LONG exported = ExportRegKeyTree(platform::reg::HKEY_LOCAL_MACHINE, enumPath, true, text);
    // When the key is missing (ERROR_FILE_NOT_FOUND), there is nothing to back up and the
    // recording goes ahead.
    if (exported == ERROR_SUCCESS && backupFolder.empty()) {
        // Never a folder of chance (the working folder): without the
        // machine's data folder there is nowhere to keep the backup.
        say("There is no folder for the device's registry key backup; nothing was installed.");
        return 3;
    }
    if (exported == ERROR_SUCCESS) {
        // The folder that holds it is reached as named; the backup folder
        // itself is Tavlo's own, and a link in its place is not followed.
        std::error_code ec;
        stdfs::create_directories(backupFolder.parent_path(), ec);
        const int folder =
            platform::hostfile::MakeFolderBelow(backupFolder.parent_path(), backupFolder.filename());
        if (folder < 0) {
            say(errno == ELOOP ? "The backup folder " + backupFolder.string() +
                                     " is a symbolic link, which is not followed; nothing was installed."
                               : "The device's registry key could not be saved; nothing was installed.");
            return 3;
        }
        ::close(folder);
        const std::vector<std::uint8_t> bytes = Utf16LEBytes(u"\xFEFF" + RegBackupHeader() + text);
        stdfs::path file;
        int fd = -1;
        // Takes the first free name: if device-0.reg and device-1.reg exist, device-2.reg is
        // written. O_EXCL never overwrites an existing file, and any error other than EEXIST stops
        // the search.
        for (int n = 0; n < 1000 && fd < 0; ++n) {
            file = backupFolder / ("device-" + std::to_string(n) + ".reg");
            fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        // A close that fails after a full write also counts as a failure, since the data may not
        // be stored.
        if (fd >= 0 && ::close(fd) != 0 && written) {
            say("The device's registry key could not be saved; nothing was installed.");
            return 3;
        }
        if (!written) {
            say("The device's registry key could not be saved; nothing was installed.");
            return 3;
        }
    } else if (exported != ERROR_FILE_NOT_FOUND) {
        say("The device's registry key could not be read; nothing was installed.");
        return 3;
    }
    platform::devices::InfRecord record;
    // Recording happens only after a successful backup, or when the device had no key to back up.
    const DWORD rc = platform::devices::RecordInfDriver(inf.string(), item.deviceInstanceId,
                                                        item.matchingHardwareId, &record);
    if (rc != ERROR_SUCCESS) {
        say("The INF driver could not be recorded (error " + std::to_string(rc) + ").");
        return 3;
    }
    say("The INF driver was recorded as " + platform::text::ToUtf8(record.oemInf) + ".");
    return 1;
}

int VerifyDriver(const CDrvItem& item, const CGeneralInfo& info, const SInstallReportContext& report)
{
    if (report.cancel && report.cancel->load())
        return 2;
    bool ok = false;
    // Only the device with the item's instance ID is checked. If no present device has that ID,
    // the result is 3.
    for (const platform::devices::Device& device : platform::devices::PresentDevices(&ok)) {
        if (!platform::text::EqualsNoCase(device.instanceId, item.deviceInstanceId))
            continue;
        const std::unique_ptr<CDrvDriver> now = CHardwareScan::MakeItem(device);
        // A matching current version is success. Otherwise a failure report is built and sent, and
        // a sent report gives 9, while a failure to build or send returns its own code.
        if (VersionsEqual(now->currentVersion, item.latestVersion))
            return 1;
        std::wstring xml;
        const int built = BuildFailedInstallXml(&info, &item, report, xml);
        if (built != 1)
            return built;
        const int sent = SendInstallationData(xml, report);
        return sent == 1 ? 9 : sent;
    }
    return 3;
}

} // namespace drivers
