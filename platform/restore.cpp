// restore.cpp - restore points of the machine prefix (see restore.h).
#include "platform/restore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/crypto_private.h"
#include "platform/debug.h"
#include "platform/fs_private.h"
#include "platform/hex.h"
#include "platform/hostfile.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::restore {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kHives[] = {"system.reg", "user.reg", "userdef.reg"};
constexpr int kHiveCount = 3;
constexpr char kIndexHeader[] = "TAVLO RESTORE POINTS 1";

// One hive file as a point holds it; absent when the prefix had none.
struct FileEntry {
    bool present = false;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

struct Entry {
    DWORD sequence = 0;
    DWORD type = 0;
    DWORD event = 0;
    std::int64_t created = 0; // Unix seconds, UTC
    std::wstring description;
    FileEntry files[kHiveCount];
};

struct Index {
    std::vector<Entry> points;
};

// One caller at a time in this process; the folder's flock keeps another
// process out.
std::mutex g_mutex;

void Report(const std::string& line)
{
    debug::Output(text::FromUtf8("restore: " + line));
}

// Empty when libcrypto cannot be loaded or the digest fails.
std::string Sha256Hex(const std::string& data)
{
    const crypto::Api& c = crypto::Lib();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!c.loaded || c.EVP_Digest(data.data(), data.size(), digest, &len, c.EVP_sha256(), nullptr) != 1)
        return {};
    return text::HexOf(digest, len);
}

// ------------------------------------------------------------- file helpers

// How a file is read: the store's own files never through a link, the
// machine's hives through theirs, as Wine reads them.
enum class Read { OwnFile, Hive };

// The whole file; nullopt when it is missing (errno ENOENT) or unreadable.
std::optional<std::string> ReadWhole(const stdfs::path& file, Read how = Read::OwnFile)
{
    int fd = hostfile::OpenRegularForReading(file, how == Read::Hive ? 0 : O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buf, std::size_t(n));
    }
    ::close(fd);
    return data;
}

// Writes `data` to a new temporary file beside `target`, of a name marked as
// Tavlo's own; its name, or empty on failure (nothing left behind).
std::string WriteTemp(const stdfs::path& target, const std::string& data, mode_t mode)
{
    std::string tmp;
    const int fd = hostfile::CreateTemporaryAt(AT_FDCWD, target.string(), tmp);
    if (fd < 0)
        return {};
    bool ok = ::fchmod(fd, mode) == 0 && hostfile::WriteAll(fd, data);
    ok = ok && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
        return {};
    }
    return tmp;
}

// The Win32 code for the error a write met (errno), so that a failure names
// its cause: ERROR_DISK_FULL for a full disk, and so on.
DWORD WriteError(int error)
{
    return error == 0 ? DWORD(ERROR_WRITE_FAULT) : fs::detail::ErrorFromErrno(error);
}

// The journal's first line. A journal of the first version was written by
// a Tavlo that named its copies "<file>.rollback" (kOldStagedSuffix); only
// such a journal makes a file of that name Tavlo's own.
constexpr char kJournalHeader[] = "TAVLO ROLL BACK 2";
constexpr char kOldJournalHeader[] = "TAVLO ROLL BACK 1";
constexpr char kOldStagedSuffix[] = ".rollback";

stdfs::path JournalFile(const stdfs::path& folder)
{
    return folder / "rollback.journal";
}

// Left by a roll back that went through, for the next start to say what was
// done: "TAVLO ROLLED BACK 1", the point's number, the undo point's number,
// the point's description (UTF-8, to the end of the file).
constexpr char kNoteHeader[] = "TAVLO ROLLED BACK 1";

stdfs::path NoteFile(const stdfs::path& folder)
{
    return folder / "rolledback.note";
}

// The user's words for a roll back that went through, from its note; empty
// for a note that does not parse.
std::wstring NoteReport(const std::string& note)
{
    std::istringstream lines(note);
    std::string header, number, undo;
    std::getline(lines, header);
    std::getline(lines, number);
    std::getline(lines, undo);
    std::string description((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    if (header != kNoteHeader || number.empty() || undo.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        undo.find_first_not_of("0123456789") != std::string::npos)
        return {};
    std::wstring name = text::FromUtf8(description);
    if (name.empty())
        name = L"number " + text::FromUtf8(number);
    else
        name = L"\"" + name + L"\"";
    return L"The machine was rolled back to the restore point " + name + L". Before that, an Undo point (\"" +
           std::wstring(kUndoDescription) +
           L"\") was made: restore it in the Restore Point Manager to go back to how the machine was.";
}

// The file a roll back replaces for hive `hive`: the hive's file, or the
// file its link leads to (the link stays, as Wine writes through it). False
// (errno, see hostfile::LinkTarget) for a link that leads to no file it can
// replace; `target` is then the hive's own name.
bool HiveTarget(const stdfs::path& prefixFolder, int hive, stdfs::path& target)
{
    const stdfs::path file = prefixFolder / kHives[hive];
    if (hostfile::LinkTarget(file, target))
        return true;
    const int saved = errno;
    target = file;
    errno = saved;
    return false;
}

// The copy of a point's hive that a roll back puts in place, beside the file
// it replaces: the file's name with Tavlo's mark, so that no file of the
// user's is ever taken for one. Its tail is no six-character unique part: the
// hive writer's clean-up (hostfile::RemoveLeftovers) leaves it to the
// journal, which may still need it at the next start.
stdfs::path StagedFile(const stdfs::path& target)
{
    return target.string() + std::string(hostfile::kTemporaryMark) + "rollback";
}

stdfs::path StagedFile(const stdfs::path& prefixFolder, int hive)
{
    stdfs::path target;
    HiveTarget(prefixFolder, hive, target);
    return StagedFile(target);
}

// Whether a copy of a roll back stands at `staged`: a plain file (a link or a
// FIFO of that name is none that Tavlo made).
bool StagedThere(const stdfs::path& staged)
{
    struct stat st {};
    return ::lstat(staged.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the copies a roll back made before its journal. The folder lock
// keeps every other roll back out meanwhile, so none of them is in use.
void RemoveStaged(const stdfs::path& prefixFolder)
{
    for (int i = 0; i < kHiveCount; ++i) {
        const stdfs::path staged = StagedFile(prefixFolder, i);
        if (StagedThere(staged) && ::unlink(staged.c_str()) == 0)
            hostfile::SyncFolder(staged.parent_path());
    }
}

// Writes `data` to `file` afresh (never through a link), synced.
bool WriteStaged(const stdfs::path& file, const std::string& data, mode_t mode)
{
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && hostfile::WriteAll(fd, data) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(file.c_str());
        errno = saved;
    }
    return ok;
}

// ------------------------------------------------------------ index format

// Descriptions are kept on one line: '%', control characters and DEL are
// written as %XX of their UTF-8 bytes.
std::string Escape(const std::wstring& s)
{
    std::string out;
    for (unsigned char c : text::ToUtf8(s)) {
        if (c < 0x20 || c == 0x7f || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Unescape(std::string_view s, std::wstring& out)
{
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            bytes += s[i];
            continue;
        }
        unsigned v = 0;
        if (i + 2 >= s.size() ||
            std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr != s.data() + i + 3)
            return false;
        bytes += char(v);
        i += 2;
    }
    out = text::FromUtf8(bytes);
    return true;
}

std::string FormatIndex(const Index& index)
{
    std::ostringstream out;
    out << kIndexHeader << '\n';
    for (const Entry& e : index.points) {
        out << "point " << e.sequence << '\n'
            << "type " << e.type << '\n'
            << "event " << e.event << '\n'
            << "time " << e.created << '\n'
            << "description " << Escape(e.description) << '\n';
        for (int i = 0; i < kHiveCount; ++i) {
            out << "file " << kHives[i];
            if (e.files[i].present)
                out << ' ' << e.files[i].size << ' ' << e.files[i].sha256 << '\n';
            else
                out << " absent\n";
        }
        out << "end\n";
    }
    return out.str();
}

template <class T> bool ParseNumber(std::string_view s, T& v)
{
    if (s.empty())
        return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool IsDigest(std::string_view s)
{
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Strict: anything unexpected makes the whole index damaged, with the line.
bool ParseIndex(const std::string& textIn, Index& index, std::string& why)
{
    std::vector<std::string_view> lines;
    std::string_view rest = textIn;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            why = "the last line is not ended";
            return false;
        }
        lines.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    if (lines.empty() || lines[0] != kIndexHeader) {
        why = "no index header";
        return false;
    }
    auto field = [&](std::size_t at, std::string_view key, std::string_view& value) {
        if (at >= lines.size())
            return false;
        std::string_view line = lines[at];
        if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ' ')
            return false;
        value = line.substr(key.size() + 1);
        return true;
    };
    std::size_t at = 1;
    while (at < lines.size()) {
        Entry e;
        std::string_view v;
        const std::size_t first = at;
        bool ok = field(at++, "point", v) && ParseNumber(v, e.sequence) && field(at++, "type", v) &&
                  ParseNumber(v, e.type) && field(at++, "event", v) && ParseNumber(v, e.event) &&
                  field(at++, "time", v) && ParseNumber(v, e.created) && at < lines.size();
        if (ok) {
            // The description may be empty: "description" alone or with a space.
            std::string_view line = lines[at++];
            if (line == "description")
                e.description.clear();
            else
                ok = line.substr(0, 12) == "description " && Unescape(line.substr(12), e.description);
        }
        for (int i = 0; ok && i < kHiveCount; ++i) {
            ok = field(at++, "file", v);
            if (!ok)
                break;
            // Only the three hive names, in their order: a name that could
            // lead out of the point's folder is damage, not a file.
            const std::string prefix = std::string(kHives[i]) + ' ';
            if (v.substr(0, prefix.size()) != prefix) {
                ok = false;
                break;
            }
            v.remove_prefix(prefix.size());
            if (v == "absent")
                continue;
            const std::size_t sp = v.find(' ');
            FileEntry& f = e.files[i];
            f.present = true;
            ok = sp != std::string_view::npos && ParseNumber(v.substr(0, sp), f.size) &&
                 IsDigest(v.substr(sp + 1));
            if (ok)
                f.sha256 = std::string(v.substr(sp + 1));
        }
        ok = ok && at < lines.size() && lines[at++] == "end";
        if (ok)
            for (const Entry& other : index.points)
                ok = ok && other.sequence != e.sequence;
        if (!ok || e.sequence == 0) {
            why = "point at line " + std::to_string(first + 1) + " is not readable";
            return false;
        }
        index.points.push_back(std::move(e));
    }
    return true;
}

// ------------------------------------------------------------ the folder

// The folder of the store's prefix, opened and locked against other
// processes for the life of the object.
class FolderLock {
public:
    explicit FolderLock(bool create) : folder_(Folder(prefix::Root()))
    {
        // The folder is Tavlo's own: a link in its place is never followed
        // (ELOOP), so nothing it leads to is made, changed or read.
        fd_ = create ? hostfile::MakeFolderBelow(folder_.parent_path(), folder_.filename(), 0700)
                     : hostfile::OpenFolderBelow(folder_.parent_path(), folder_.filename());
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ < 0)
            return;
        // Only the owner reads the machine's saved registry.
        if (create)
            ::fchmod(fd_, 0700);
        ::flock(fd_, LOCK_EX);
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Exists() const { return fd_ >= 0; }
    // Why the folder could not be opened (errno): ELOOP for a link.
    int Error() const { return error_; }
    const stdfs::path& Path() const { return folder_; }
    stdfs::path IndexFile() const { return folder_ / "index"; }
    stdfs::path PointFolder(DWORD sequence) const { return folder_ / ("RP" + std::to_string(sequence)); }

private:
    stdfs::path folder_;
    int fd_ = -1;
    int error_ = 0;
};

enum class IndexState { Missing, Good, Damaged };

IndexState ReadIndex(const FolderLock& folder, Index& index)
{
    index = Index{};
    std::optional<std::string> data = ReadWhole(folder.IndexFile());
    if (!data) {
        if (errno == ENOENT)
            return IndexState::Missing;
        Report("cannot read " + folder.IndexFile().string() + ": " + std::strerror(errno));
        return IndexState::Damaged;
    }
    std::string why;
    if (!ParseIndex(*data, index, why)) {
        Report(folder.IndexFile().string() + " is damaged (" + why + "); it is not used or written over");
        index = Index{};
        return IndexState::Damaged;
    }
    return IndexState::Good;
}

// The index of points that already exist: ERROR_INVALID_DATA when there is
// none (no point has that number), ERROR_FILE_CORRUPT when it is damaged.
DWORD ReadExistingIndex(const FolderLock& folder, Index& index)
{
    if (!folder.Exists())
        return ERROR_INVALID_DATA;
    switch (ReadIndex(folder, index)) {
    case IndexState::Missing:
        return ERROR_INVALID_DATA;
    case IndexState::Damaged:
        return ERROR_FILE_CORRUPT;
    case IndexState::Good:
        break;
    }
    return ERROR_SUCCESS;
}

Entry* Find(Index& index, DWORD sequence)
{
    for (Entry& e : index.points)
        if (e.sequence == sequence)
            return &e;
    return nullptr;
}

// The index and the entry of point `sequence`: ERROR_INVALID_DATA when the
// index does not hold it.
DWORD ReadPoint(const FolderLock& folder, Index& index, DWORD sequence, Entry*& entry)
{
    entry = nullptr;
    if (DWORD r = ReadExistingIndex(folder, index))
        return r;
    entry = Find(index, sequence);
    return entry ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_DATA);
}

// ERROR_SUCCESS, or the cause of the failed write.
DWORD WriteIndex(const FolderLock& folder, const Index& index)
{
    if (hostfile::ReplaceFile(folder.IndexFile(), FormatIndex(index), 0600))
        return ERROR_SUCCESS;
    const int error = errno;
    Report("cannot write " + folder.IndexFile().string() + ": " + std::strerror(error));
    return WriteError(error);
}

// The number of a new point: above every number handed out before
// ("sequence"), listed or with a folder, whether or not its point is still
// listed. A number no DWORD holds was never handed out here (another program
// wrote it) and is passed over. Should the numbers above the last one be used
// up, the numbering goes on from the lowest number that no point and no point
// folder holds: a new point never takes the place of another. 0 when no
// number is free.
DWORD NextSequence(const FolderLock& folder, const Index& index)
{
    constexpr std::uint64_t kLastNumber = 0xFFFFFFFFu;
    std::vector<std::uint64_t> held; // by a listed point or a point folder
    for (const Entry& e : index.points)
        held.push_back(e.sequence);
    std::error_code ec;
    for (const auto& item : stdfs::directory_iterator(folder.Path(), ec)) {
        const std::string name = item.path().filename().string();
        std::uint64_t v = 0;
        if (name.size() > 2 && name.compare(0, 2, "RP") == 0) {
            std::string_view digits(name);
            digits.remove_prefix(2);
            digits = digits.substr(0, digits.find('.'));
            if (ParseNumber(digits, v) && v <= kLastNumber)
                held.push_back(v);
        }
    }
    std::uint64_t last = 0;
    if (std::optional<std::string> saved = ReadWhole(folder.Path() / "sequence")) {
        std::uint64_t v = 0;
        std::string s = *saved;
        while (!s.empty() && (s.back() == '\n'))
            s.pop_back();
        if (ParseNumber(std::string_view(s), v) && v <= kLastNumber)
            last = v;
        else
            Report((folder.Path() / "sequence").string() + " holds no number of a point; it is passed over");
    }
    for (const std::uint64_t v : held)
        last = std::max(last, v);
    if (last < kLastNumber)
        return DWORD(last + 1);
    std::sort(held.begin(), held.end());
    std::uint64_t lowest = 1;
    for (const std::uint64_t v : held)
        if (v == lowest)
            ++lowest;
    if (lowest > kLastNumber)
        return 0;
    Report("the numbers above the last one handed out are used up; the numbering goes on from " +
           std::to_string(lowest));
    return DWORD(lowest);
}

// A point is neither made nor applied without the digests of its files.
bool CanDigest()
{
    if (crypto::Lib().loaded)
        return true;
    Report(crypto::Lib().error + "; restore points can be neither made nor applied");
    return false;
}

// Copies the hive files of `prefixFolder` into a new point folder; the
// store's lock is held by the caller. Fills the entry's files.
DWORD Snapshot(const FolderLock& folder, const stdfs::path& prefixFolder, Entry& entry)
{
    if (!CanDigest())
        return ERROR_MOD_NOT_FOUND;
    const stdfs::path target = folder.PointFolder(entry.sequence);
    const stdfs::path staging = target.string() + ".new";
    std::error_code ec;
    stdfs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0700) != 0) {
        Report("cannot make " + staging.string() + ": " + std::strerror(errno));
        return ERROR_CANNOT_MAKE;
    }
    for (int i = 0; i < kHiveCount; ++i) {
        std::optional<std::string> data = ReadWhole(prefixFolder / kHives[i], Read::Hive);
        if (!data) {
            if (errno == ENOENT) {
                entry.files[i] = FileEntry{};
                continue;
            }
            Report("cannot read " + (prefixFolder / kHives[i]).string() + ": " + std::strerror(errno));
            stdfs::remove_all(staging, ec);
            return ERROR_READ_FAULT;
        }
        const std::string tmp = WriteTemp(staging / kHives[i], *data, 0600);
        if (tmp.empty() || ::rename(tmp.c_str(), (staging / kHives[i]).c_str()) != 0) {
            const int error = errno;
            Report("cannot write the restore point " + staging.string() + ": " + std::strerror(error));
            stdfs::remove_all(staging, ec);
            return WriteError(error);
        }
        entry.files[i] = FileEntry{true, data->size(), Sha256Hex(*data)};
    }
    hostfile::SyncFolder(staging);
    // The number is free (NextSequence): a folder there now is another
    // point's, and the rename leaves it alone.
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        const int error = errno;
        Report("cannot write the restore point " + target.string() + ": " + std::strerror(error));
        stdfs::remove_all(staging, ec);
        return WriteError(error);
    }
    hostfile::SyncFolder(folder.Path());
    return ERROR_SUCCESS;
}

// A point still being made lives in "RP<n>.new" until it is whole; one left
// by a process that was killed is never finished or listed, and may hold a
// whole hive: it goes. Its number stays spent ("sequence").
void RemoveUnfinishedPoints(const FolderLock& folder)
{
    std::error_code ec;
    std::vector<stdfs::path> unfinished;
    for (const auto& item : stdfs::directory_iterator(folder.Path(), ec)) {
        const std::string name = item.path().filename().string();
        std::uint64_t number = 0;
        if (name.size() > 6 && name.compare(0, 2, "RP") == 0 && name.ends_with(".new") &&
            ParseNumber(std::string_view(name).substr(2, name.size() - 6), number))
            unfinished.push_back(item.path());
    }
    for (const stdfs::path& path : unfinished) {
        stdfs::remove_all(path, ec);
        Report(ec ? "cannot remove the unfinished restore point " + path.string() + ": " + ec.message()
                  : "removed the unfinished restore point " + path.string());
    }
    if (!unfinished.empty())
        hostfile::SyncFolder(folder.Path());
}

// Makes a point inside the store's lock and records it in the index.
DWORD AddPoint(const FolderLock& folder, Index& index, const stdfs::path& prefixFolder,
               std::wstring_view description, DWORD type, DWORD event, DWORD* sequence)
{
    Entry entry;
    entry.sequence = NextSequence(folder, index);
    if (entry.sequence == 0) {
        Report("no number is free for a new point");
        return ERROR_NO_MORE_ITEMS;
    }
    entry.type = type;
    entry.event = event;
    entry.created = std::int64_t(std::time(nullptr));
    entry.description = std::wstring(description.substr(0, kDescriptionChars - 1));
    // The number is spent before anything else is written.
    if (!hostfile::ReplaceFile(folder.Path() / "sequence", std::to_string(entry.sequence) + "\n", 0600)) {
        const int error = errno;
        Report("cannot write " + (folder.Path() / "sequence").string() + ": " + std::strerror(error));
        return WriteError(error);
    }
    if (DWORD r = Snapshot(folder, prefixFolder, entry))
        return r;
    index.points.push_back(entry);
    if (const DWORD r = WriteIndex(folder, index)) {
        index.points.pop_back();
        std::error_code ec;
        stdfs::remove_all(folder.PointFolder(entry.sequence), ec);
        return r;
    }
    if (sequence)
        *sequence = entry.sequence;
    return ERROR_SUCCESS;
}

// A damaged index is kept aside, so that a new point can be listed without
// the damaged one being written over.
bool SetAsideDamaged(const FolderLock& folder)
{
    const stdfs::path aside = folder.Path() / ("index.damaged-" + std::to_string(std::time(nullptr)));
    if (::rename(folder.IndexFile().c_str(), aside.c_str()) != 0) {
        Report("cannot keep the damaged index aside: " + std::string(std::strerror(errno)));
        return false;
    }
    Report("the damaged index was kept as " + aside.string());
    return true;
}

std::wstring WmiTime(std::int64_t created)
{
    std::time_t t = std::time_t(created);
    std::tm tm{};
    if (!::gmtime_r(&t, &tm))
        return {};
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S.000000+000", &tm);
    return text::FromUtf8(buf);
}

// Takes back the Undo point of a roll back that changed no hive, so that it
// leaves the disk as it found it: its entry, then its files. Should the
// index not take the change, the files go all the same (a listed point
// whose files are missing is never applied: they are checked first), since
// their room is what the machine may lack.
void TakeBackPoint(const FolderLock& folder, Index& index, DWORD sequence)
{
    std::erase_if(index.points, [sequence](const Entry& e) { return e.sequence == sequence; });
    if (WriteIndex(folder, index) != ERROR_SUCCESS)
        Report("the Undo point " + std::to_string(sequence) + " stays listed without its files");
    std::error_code ec;
    stdfs::remove_all(folder.PointFolder(sequence), ec);
    if (ec)
        Report("the files of the Undo point " + std::to_string(sequence) +
               " were not all deleted: " + ec.message());
    hostfile::SyncFolder(folder.Path());
}

// Room a roll back takes on one disk, named by a folder of it.
struct Room {
    dev_t device = 0;
    stdfs::path folder;
    // Taken while it runs: its Undo point and the point's copies beside the
    // files they replace.
    std::uint64_t running = 0;
    // Taken once it is done, the files it replaced gone (less than nothing
    // where it frees room).
    std::int64_t left = 0;
    // What the disk must have free before the roll back begins: what it
    // takes while it runs, and at least what it leaves taken and the room the
    // next write of the registry needs there.
    std::uint64_t needed = 0;
};

Room* RoomOf(std::vector<Room>& rooms, const stdfs::path& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return nullptr;
    for (Room& room : rooms)
        if (room.device == st.st_dev)
            return &room;
    rooms.push_back(Room{st.st_dev, folder});
    return &rooms.back();
}

// Bytes free to this process in the file system of `folder`.
std::uint64_t FreeBytes(const stdfs::path& folder)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return 0;
    return std::uint64_t(::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
}

// Whether a new point leaves room on its disk for the next write of the
// largest hive kept there (a new copy beside the old one, which is what the
// start of Tavlo asks for): a point that took that room would keep the
// machine's registry from being written, and Tavlo from starting, with the
// point itself out of the user's reach.
bool LeavesRoomForTheHives(const FolderLock& folder, const stdfs::path& prefixFolder)
{
    struct stat store {};
    if (::stat(folder.Path().c_str(), &store) != 0)
        return true; // asked again by the writes themselves
    std::uint64_t copies = 0, largest = 0;
    for (int i = 0; i < kHiveCount; ++i) {
        stdfs::path target;
        struct stat st {};
        if (HiveTarget(prefixFolder, i, target) && ::stat(target.c_str(), &st) == 0)
            copies += std::uint64_t(st.st_size);
    }
    for (const prefix::RegistryDisk& disk : prefix::RegistryDisks(prefixFolder))
        if (disk.device == store.st_dev)
            largest = disk.neededBytes;
    const std::uint64_t free = FreeBytes(folder.Path());
    if (free >= copies + largest)
        return true;
    Report("no point is made: its " + std::to_string(copies) + " bytes would leave " +
           std::to_string(free > copies ? free - copies : 0) + " bytes free in " + folder.Path().string() +
           ", and the next write of the registry needs " + std::to_string(largest));
    return false;
}

// The room a roll back to files of `restored` sizes (nullopt: the point
// deletes that hive) takes on each disk, the hives replaced where `targets`
// name them (empty: nothing there to replace or delete) and holding `now`
// bytes, the store keeping its Undo point of `undoBytes`. The room the
// next write of the registry needs afterwards is what it needs at every
// start (prefix::RegistryDisks), with the point's files in place.
std::vector<Room> RollBackRooms(const FolderLock& folder, const stdfs::path& prefixFolder,
                                const stdfs::path (&targets)[kHiveCount],
                                const std::uint64_t (&now)[kHiveCount],
                                const std::optional<std::uint64_t> (&restored)[kHiveCount],
                                std::uint64_t undoBytes)
{
    std::vector<Room> rooms;
    // Named by the machine's folder where the store shares its disk.
    RoomOf(rooms, prefixFolder);
    if (Room* room = RoomOf(rooms, folder.Path())) {
        room->running += undoBytes;
        room->left += std::int64_t(undoBytes);
    }
    prefix::HiveSizes after;
    for (int i = 0; i < kHiveCount; ++i) {
        after[i] = restored[i].value_or(0);
        if (targets[i].empty())
            continue;
        if (Room* room = RoomOf(rooms, targets[i].parent_path())) {
            room->running += restored[i].value_or(0);
            room->left += std::int64_t(restored[i].value_or(0)) - std::int64_t(now[i]);
        }
    }
    const std::vector<prefix::RegistryDisk> written = prefix::RegistryDisks(prefixFolder, after);
    for (Room& room : rooms) {
        std::int64_t afterwards = room.left;
        for (const prefix::RegistryDisk& disk : written)
            if (disk.device == room.device)
                afterwards += std::int64_t(disk.neededBytes);
        room.needed = std::max<std::uint64_t>(room.running, afterwards > 0 ? std::uint64_t(afterwards) : 0);
    }
    return rooms;
}

// The points other than `kept`, each with the bytes its removal frees.
std::vector<RollBackFailure::Removable> RemovablePoints(const Index& index, DWORD kept)
{
    std::vector<RollBackFailure::Removable> points;
    for (const Entry& e : index.points) {
        if (e.sequence == kept)
            continue;
        std::uint64_t bytes = 0;
        for (const FileEntry& f : e.files)
            bytes += f.present ? f.size : 0;
        points.push_back(
            {RestorePoint{e.description, e.sequence, WmiTime(e.created), e.type, e.event}, bytes});
    }
    return points;
}

} // namespace

stdfs::path Folder(const stdfs::path& prefix)
{
    return prefix / "restorepoints";
}

DWORD Begin(std::wstring_view description, DWORD type, DWORD* sequence)
{
    std::lock_guard guard(g_mutex);
    FolderLock folder(true);
    if (!folder.Exists()) {
        if (folder.Error() == ELOOP) {
            Report(folder.Path().string() + " is a symbolic link, which is not followed; no point is made");
            return ERROR_STOPPED_ON_SYMLINK;
        }
        Report("cannot make " + folder.Path().string() + ": " + std::strerror(folder.Error()));
        return ERROR_CANNOT_MAKE;
    }
    Index index;
    if (ReadIndex(folder, index) == IndexState::Damaged && !SetAsideDamaged(folder))
        return ERROR_FILE_CORRUPT;
    DWORD result = ERROR_SUCCESS;
    const LONG r = reg::WithHiveFiles([&](const stdfs::path& prefixFolder, bool&) {
        result = LeavesRoomForTheHives(folder, prefixFolder)
                     ? AddPoint(folder, index, prefixFolder, description, type, BEGIN_SYSTEM_CHANGE, sequence)
                     : DWORD(ERROR_DISK_FULL);
        return LONG(result);
    });
    return r != LONG(ERROR_SUCCESS) ? DWORD(r) : result;
}

DWORD End(DWORD sequence, DWORD type)
{
    if (type == CANCELLED_OPERATION)
        return Remove(sequence);
    std::lock_guard guard(g_mutex);
    FolderLock folder(false);
    Index index;
    Entry* e = nullptr;
    if (DWORD r = ReadPoint(folder, index, sequence, e))
        return r;
    e->event = END_SYSTEM_CHANGE;
    return WriteIndex(folder, index);
}

DWORD Remove(DWORD sequence)
{
    std::lock_guard guard(g_mutex);
    FolderLock folder(false);
    Index index;
    Entry* e = nullptr;
    if (DWORD r = ReadPoint(folder, index, sequence, e))
        return r;
    index.points.erase(index.points.begin() + (e - index.points.data()));
    // The entry goes first: a point whose files are half deleted is never listed.
    if (const DWORD r = WriteIndex(folder, index))
        return r;
    std::error_code ec;
    stdfs::remove_all(folder.PointFolder(sequence), ec);
    if (ec)
        Report("the files of point " + std::to_string(sequence) + " were not all deleted: " + ec.message());
    return ERROR_SUCCESS;
}

DWORD List(std::vector<RestorePoint>* points)
{
    if (!points)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(g_mutex);
    FolderLock folder(false);
    if (!folder.Exists())
        return ERROR_SUCCESS;
    Index index;
    if (ReadIndex(folder, index) == IndexState::Damaged)
        return ERROR_FILE_CORRUPT;
    for (const Entry& e : index.points)
        points->push_back(RestorePoint{e.description, e.sequence, WmiTime(e.created), e.type, e.event});
    return ERROR_SUCCESS;
}

DWORD RollBack(DWORD sequence, RollBackFailure* failure)
{
    if (failure)
        *failure = RollBackFailure{};
    if (!CanDigest())
        return ERROR_MOD_NOT_FOUND;
    std::lock_guard guard(g_mutex);
    FolderLock folder(false);
    Index index;
    Entry* e = nullptr;
    if (DWORD r = ReadPoint(folder, index, sequence, e))
        return r;

    // Every file is read and checked before anything changes; what was
    // checked is what gets written.
    std::optional<std::string> saved[kHiveCount];
    for (int i = 0; i < kHiveCount; ++i) {
        if (!e->files[i].present)
            continue;
        const stdfs::path file = folder.PointFolder(sequence) / kHives[i];
        saved[i] = ReadWhole(file);
        std::string problem;
        if (!saved[i])
            problem = "is missing";
        else if (saved[i]->size() != e->files[i].size)
            problem =
                "has " + std::to_string(saved[i]->size()) + " bytes, not " + std::to_string(e->files[i].size);
        else if (Sha256Hex(*saved[i]) != e->files[i].sha256)
            problem = "does not have the digest the index gives";
        if (!problem.empty()) {
            Report(file.string() + " " + problem + "; the point is not applied");
            return ERROR_FILE_CORRUPT;
        }
    }

    // The undo point joins the index below: `e` may not outlive that.
    const std::wstring pointName = e->description;
    DWORD undo = 0;
    DWORD result = ERROR_SUCCESS;
    std::vector<Room> rooms;
    bool touched = false;
    const LONG r = reg::WithHiveFiles([&](const stdfs::path& prefixFolder, bool& replaced) {
        // Where each file lands: a hive linked from elsewhere is replaced
        // where its link leads, and the link stays.
        stdfs::path targets[kHiveCount];
        std::uint64_t undoBytes = 0, now[kHiveCount] = {};
        for (int i = 0; i < kHiveCount; ++i) {
            if (!HiveTarget(prefixFolder, i, targets[i])) {
                const int error = errno;
                if (error == ENOENT && !saved[i]) { // nothing there to delete
                    targets[i].clear();
                    continue;
                }
                Report("cannot roll back " + (prefixFolder / kHives[i]).string() +
                       ": its link leads to no file that can be replaced (" + std::strerror(error) + ")");
                result = WriteError(error);
                return LONG(result);
            }
            struct stat st {};
            if (::stat(targets[i].c_str(), &st) == 0)
                now[i] = std::uint64_t(st.st_size);
            undoBytes += now[i];
        }
        std::optional<std::uint64_t> restored[kHiveCount];
        for (int i = 0; i < kHiveCount; ++i)
            if (saved[i])
                restored[i] = saved[i]->size();
        rooms = RollBackRooms(folder, prefixFolder, targets, now, restored, undoBytes);
        // Nothing is begun on a disk without that room: a roll back that went
        // through there would leave a registry that cannot be written again,
        // and Tavlo unable to start to remove a point.
        for (const Room& room : rooms) {
            const std::uint64_t free = FreeBytes(room.folder);
            if (free < room.needed) {
                Report("no roll back to point " + std::to_string(sequence) + ": it needs " +
                       std::to_string(room.needed) + " bytes free in " + room.folder.string() + ", and " +
                       std::to_string(free) + " are");
                result = ERROR_DISK_FULL;
                return LONG(result);
            }
        }

        result = AddPoint(folder, index, prefixFolder, kUndoDescription, RESTORE, END_SYSTEM_CHANGE, &undo);
        if (result != ERROR_SUCCESS)
            return LONG(result);
        // Failed before any hive changed: the copies and the Undo point go
        // again, so the machine and its disk are as they were.
        const auto giveUp = [&](DWORD code) {
            RemoveStaged(prefixFolder);
            TakeBackPoint(folder, index, undo);
            undo = 0;
            result = code;
            return LONG(result);
        };
        // Every new file is complete on disk, and the journal that names
        // them too, before the first rename: a roll back cut short between
        // the renames is finished at the next start (FinishRollBack).
        for (int i = 0; i < kHiveCount; ++i) {
            if (!saved[i])
                continue;
            struct stat st {};
            const mode_t mode = ::stat(targets[i].c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
            if (!WriteStaged(StagedFile(targets[i]), *saved[i], mode)) {
                const int error = errno;
                Report("cannot write beside " + targets[i].string() + ": " + std::strerror(error));
                return giveUp(WriteError(error));
            }
            hostfile::SyncFolder(targets[i].parent_path());
        }
        std::string journal = std::string(kJournalHeader) + "\n" + std::to_string(sequence) + "\n";
        for (int i = 0; i < kHiveCount; ++i)
            journal += std::string(saved[i] ? "replace " : "delete ") + kHives[i] + "\n";
        if (!hostfile::ReplaceFile(JournalFile(folder.Path()), journal, 0600)) {
            const int error = errno;
            Report("cannot write the roll back journal: " + std::string(std::strerror(error)));
            return giveUp(WriteError(error));
        }
        touched = true;
        for (int i = 0; i < kHiveCount; ++i) {
            if (targets[i].empty())
                continue;
            const bool done = saved[i] ? ::rename(StagedFile(targets[i]).c_str(), targets[i].c_str()) == 0
                                       : (::unlink(targets[i].c_str()) == 0 || errno == ENOENT);
            if (!done) {
                const int error = errno;
                Report("cannot replace " + targets[i].string() + ": " + std::strerror(error));
                result = WriteError(error);
            } else {
                replaced = true;
            }
            hostfile::SyncFolder(targets[i].parent_path());
        }
        // A rename that failed stays in the journal for the next start.
        if (result == ERROR_SUCCESS) {
            ::unlink(JournalFile(folder.Path()).c_str());
            // What the next start tells the user; without it the roll back
            // still stands, only unannounced.
            const std::string note = std::string(kNoteHeader) + "\n" + std::to_string(sequence) + "\n" +
                                     std::to_string(undo) + "\n" + text::ToUtf8(pointName);
            if (!hostfile::ReplaceFile(NoteFile(folder.Path()), note, 0600))
                Report("cannot write the roll back's note: " + std::string(std::strerror(errno)));
            hostfile::SyncFolder(folder.Path());
        }
        return LONG(result);
    });
    const DWORD code = r != LONG(ERROR_SUCCESS) ? DWORD(r) : result;
    if (failure && code != ERROR_SUCCESS) {
        failure->hivesChanged = touched;
        if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
            dev_t device = 0;
            for (const Room& room : rooms) {
                const std::uint64_t free = FreeBytes(room.folder);
                if (free < room.needed || failure->folder.empty()) {
                    *failure = RollBackFailure{touched, room.folder, room.needed, free, {}};
                    device = room.device;
                }
                if (free < room.needed)
                    break;
            }
            // Points free room only on their own disk.
            struct stat store {};
            if (!failure->folder.empty() && ::stat(folder.Path().c_str(), &store) == 0 &&
                store.st_dev == device)
                failure->removable = RemovablePoints(index, sequence);
        }
    }
    return code;
}

DWORD FinishRollBack(std::wstring* report, bool* rolledBack)
{
    if (report)
        report->clear();
    if (rolledBack)
        *rolledBack = false;
    std::lock_guard guard(g_mutex);
    FolderLock folder(false);
    if (!folder.Exists())
        return ERROR_SUCCESS;
    RemoveUnfinishedPoints(folder);
    const stdfs::path prefixFolder = prefix::Root();
    const stdfs::path journalFile = JournalFile(folder.Path());
    const std::optional<std::string> journal = ReadWhole(journalFile);
    // Only copies bearing Tavlo's mark are looked for: a "<hive>.rollback"
    // without a journal may be the user's own file, and stays unmentioned.
    bool leftovers = false;
    for (int i = 0; i < kHiveCount; ++i)
        leftovers |= StagedThere(StagedFile(prefixFolder, i));
    if (!journal && !leftovers) {
        // A roll back that went through in the last run: said once.
        const stdfs::path noteFile = NoteFile(folder.Path());
        if (const std::optional<std::string> note = ReadWhole(noteFile)) {
            ::unlink(noteFile.c_str());
            hostfile::SyncFolder(folder.Path());
            if (rolledBack)
                *rolledBack = true;
            std::wstring said = NoteReport(*note);
            if (said.empty())
                said = L"The machine was rolled back to a restore point in the last run.";
            if (report)
                *report = said;
        }
        return ERROR_SUCCESS;
    }
    // Wine owns the hives while its server runs: later.
    if (reg::WineServerHolds(prefixFolder))
        return ERROR_SHARING_VIOLATION;

    if (!journal) {
        // Cut short before its journal: no hive was touched yet.
        RemoveStaged(prefixFolder);
        hostfile::SyncFolder(prefixFolder);
        Report("an unfinished roll back had changed nothing; its copies were removed");
        if (report)
            *report = L"A roll back was interrupted before it changed the registry. The registry is as it "
                      L"was before; you may roll back again.";
        return ERROR_SUCCESS;
    }

    std::istringstream lines(*journal);
    std::string header, number;
    std::getline(lines, header);
    std::getline(lines, number);
    std::vector<std::pair<bool, int>> steps; // replace?, hive
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string name = space == std::string::npos ? std::string() : line.substr(space + 1);
        int hive = -1;
        for (int i = 0; i < kHiveCount; ++i)
            if (name == kHives[i])
                hive = i;
        if (hive < 0 || (verb != "replace" && verb != "delete")) {
            steps.clear();
            break;
        }
        steps.emplace_back(verb == "replace", hive);
    }
    const bool oldJournal = header == kOldJournalHeader;
    if ((header != kJournalHeader && !oldJournal) || steps.size() != std::size_t(kHiveCount)) {
        Report(journalFile.string() + " is damaged; it is left for a person to look at");
        if (report)
            *report = L"An interrupted roll back left a journal that cannot be read; nothing was changed. "
                      L"Its file is " +
                      text::FromUtf8(journalFile.string()) + L".";
        return ERROR_FILE_CORRUPT;
    }
    // The staged files were complete before the journal was written: a
    // staged file still there is a rename not yet made.
    DWORD result = ERROR_SUCCESS;
    for (const auto& [replace, i] : steps) {
        // Where the roll back put its copy: beside the file the hive's link
        // leads to, if it has one. A link that leads nowhere has no file to
        // delete, and the link itself stays.
        stdfs::path target;
        const bool found = HiveTarget(prefixFolder, i, target);
        const stdfs::path staged =
            oldJournal ? stdfs::path(target.string() + kOldStagedSuffix) : StagedFile(target);
        bool done = true;
        if (replace && found && StagedThere(staged))
            done = ::rename(staged.c_str(), target.c_str()) == 0;
        else if (!replace && found)
            done = ::unlink(target.c_str()) == 0 || errno == ENOENT;
        if (!done) {
            Report("cannot replace " + target.string() + ": " + std::strerror(errno));
            result = ERROR_WRITE_FAULT;
        }
    }
    hostfile::SyncFolder(prefixFolder);
    if (result != ERROR_SUCCESS) {
        if (report)
            *report = L"An interrupted roll back to restore point " + text::FromUtf8(number) +
                      L" could not be finished; it will be tried again at the next start.";
        return result;
    }
    ::unlink(journalFile.c_str());
    ::unlink(NoteFile(folder.Path()).c_str());
    hostfile::SyncFolder(folder.Path());
    if (rolledBack)
        *rolledBack = true;
    Report("finished the interrupted roll back to point " + number);
    if (report)
        *report = L"The roll back to restore point " + text::FromUtf8(number) +
                  L" was interrupted. It has now been finished: the registry is as the point saved it.";
    return ERROR_SUCCESS;
}

} // namespace platform::restore
