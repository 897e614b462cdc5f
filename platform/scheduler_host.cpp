// scheduler_host.cpp - autostart entries, user timers and crontab lines
// that follow the work items.
#include "platform/scheduler_host.h"

#include "platform/debug.h"
#include "platform/hostfile.h"
#include "platform/process.h"
#include "platform/text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// The environment of this process, handed unchanged to each command RunCommand starts.
extern char** environ;

namespace platform::sched::host {

namespace {

namespace stdfs = std::filesystem;

// Index d names bit d of a trigger's day mask. OnCalendar uses these names and CronTimes the
// number d itself, so bit 0 is Sunday in both, matching cron's day 0.
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The hash xors each byte in, then multiplies. The same input always gives the same value, so
// names built from it stay stable across runs.
std::uint64_t Fnv1a(std::string_view bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Always 16 lowercase hex digits, zero-padded; PresentEntries relies on this fixed width.
std::string Hex16(std::uint64_t v)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Relies on every time trigger type being numbered no higher than TASK_TIME_TRIGGER_MONTHLYDOW,
// with the event types above it.
bool TimeTrigger(const Trigger& t)
{
    return t.type <= TASK_TIME_TRIGGER_MONTHLYDOW;
}

bool Enabled(const Trigger& t)
{
    return (t.flags & TASK_TRIGGER_FLAG_DISABLED) == 0;
}

// A word of ExecStart= or Environment=: quoted, C-escaped, with specifiers
// (and, for ExecStart, variables) kept literal.
std::string UnitWord(std::string_view s, bool dollars)
{
    // For example, a"b%c gives "a\"b%%c". With dollars set, $HOME gives "$$HOME". A tab gives
    // \x09.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && dollars) {
            out += "$$";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Free text of a unit file (a description or a comment): one line, no
// specifier, no backslash that could join it with the next line.
std::string UnitText(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        // A backslash becomes '/' and any control character '?', so C:\x becomes C:/x.
        if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += '/';
        else if (c < 0x20 || c == 0x7f)
            out += '?';
        else
            out += char(c);
    }
    return out;
}

// A value of a desktop entry (the string escapes of the format).
std::string DesktopString(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        // This runs on the whole Exec line after DesktopArg, so the backslashes DesktopArg adds
        // are doubled: a"b becomes "a\"b" and then "a\\"b".
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
        }
    }
    return out;
}

// An argument of a desktop entry's Exec= before the string escapes: quoted,
// with the characters reserved inside quotes escaped and field codes kept
// literal.
std::string DesktopArg(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        // A percent sign is doubled so it is not read as a field code: 50% becomes "50%%".
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// A shell word in single quotes, with cron's percent sign escaped.
std::string CronWord(std::string_view s)
{
    std::string out = "'";
    for (char c : s) {
        // A single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'. An unescaped % would start cron's standard input for the command, so it is
        // escaped.
        if (c == '\'')
            out += "'\\''";
        else if (c == '%')
            out += "\\%";
        else
            out += c;
    }
    return out + "'";
}

// What the unit loader takes as a program's path as it stands: no quotes,
// backslashes or control characters.
bool UnitSafe(std::string_view s)
{
    return std::none_of(s.begin(), s.end(), [](unsigned char c) {
        return c == '"' || c == '\'' || c == '\\' || c < 0x20 || c == 0x7f;
    });
}

// ExecStart= of the program with its parameters. Variables are not
// expanded in the program's path but are in its arguments; a path the
// loader refuses is handed to env as an argument instead.
std::string ExecLine(const std::string& exe, const std::string& parameters)
{
    // A plain path gives "/opt/x/run" "args". One holding a quote or backslash gives /usr/bin/env
    // "C:\\x" "args", with its dollars doubled, since env gets it as an ordinary argument. The
    // parameters always form one quoted word.
    std::string first = UnitSafe(exe) ? UnitWord(exe, false) : "/usr/bin/env " + UnitWord(exe, true);
    return first + " " + UnitWord(parameters, true);
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

std::string ItemKey(std::wstring_view file)
{
    // Strips a ".job" ending and lowercases, so "Backup.JOB" and "backup" give the same key and
    // therefore the same entry name.
    std::wstring name(file);
    if (text::EndsWithNoCase(name, L".job"))
        name.resize(name.size() - 4);
    for (wchar_t& c : name)
        c = wchar_t(std::towlower(wint_t(c)));
    return text::ToUtf8(name);
}

// Same means the file already held these bytes and was left alone. Put restarts a timer only after
// Written.
enum class Write { Same, Written, Failed };

// Sets `why` (when given and not set yet) to the first failure of a Put.
void FirstFailure(std::string* why, const std::string& what)
{
    // Only the first failure is kept, so a Put with several failures reports the earliest.
    if (why != nullptr && why->empty())
        *why = what;
}

// Writes a file of ours when its contents differ; never through a link or
// over anything but a regular file. A failure says why in `why`.
Write WriteIfChanged(const stdfs::path& path, const std::string& contents, std::string* why = nullptr)
{
    struct stat st {};
    // lstat sees a link itself, so a link or special file in the path's place is refused rather
    // than written through.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            debug::OutputF(L"scheduler: %ls is not a plain file; it is left alone", path.wstring().c_str());
            FirstFailure(why, path.string() + ": not a plain file");
            return Write::Failed;
        }
        std::string old;
        // A file that cannot be read counts as changed and is replaced.
        if (hostfile::ReadRegularFile(path, old, std::size_t(16) << 20, O_NOFOLLOW) && old == contents)
            return Write::Same;
    }
    std::error_code ec;
    // An error here is not checked; ReplaceFile then fails and reports it.
    stdfs::create_directories(path.parent_path(), ec);
    if (!hostfile::ReplaceFile(path, contents, 0644)) {
        // errno is saved before logging, which could change it.
        const int error = errno;
        debug::OutputF(L"scheduler: %ls could not be written", path.wstring().c_str());
        FirstFailure(why, path.string() + ": " + std::strerror(error));
        return Write::Failed;
    }
    return Write::Written;
}

// Removes a file or link of ours; true when it is gone (or was not there).
bool RemovePath(const stdfs::path& path, bool* existed = nullptr)
{
    // existed is only ever set, never cleared, so callers can pass one flag to several calls to
    // learn whether any path was there. A directory is never removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (existed)
        *existed = true;
    if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
        debug::OutputF(L"scheduler: %ls could not be removed", path.wstring().c_str());
        return false;
    }
    return true;
}

bool Exists(const stdfs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A temporary file of this process; removed by its destructor.
class TempFile {
public:
    // mkstemp creates the file under a unique name. On failure path_ stays empty, and callers
    // check Path().empty(). The descriptor is closed because the file is used by name.
    TempFile()
    {
        std::string pattern = (stdfs::temp_directory_path() / "tavlo-sched-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            path_ = pattern;
        }
    }
    ~TempFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const stdfs::path& Path() const { return path_; }
    // A missing or unreadable file reads as an empty string.
    std::string Read() const
    {
        std::string s;
        hostfile::ReadRegularFile(path_, s, std::size_t(16) << 20, O_NOFOLLOW);
        return s;
    }

private:
    stdfs::path path_;
};

// Runs a command (found on PATH) from an argument vector, input and output
// through files; its exit code, or -1 when it could not start, died or took
// longer than the limit (it is then killed).
int RunCommand(const std::vector<std::string>& argv, const stdfs::path& in, const stdfs::path& out,
               const stdfs::path& err)
{
    // With searchPath set, argv[0] is looked up on PATH.
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    process::SpawnOptions options;
    options.input = in.string();
    options.output = out.string();
    options.error = err.string();
    options.searchPath = true;
    int child = -1;
    // A nonzero result means the command did not start.
    if (process::SpawnWithNullStreams(args[0], args.data(), environ, child, options) != 0)
        return -1;
    const pid_t pid = child;
    // The child is polled every 5 ms. After 20 seconds it is killed and reaped, so no zombie is
    // left.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // A waitpid error, such as the child being reaped elsewhere, also gives -1.
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            debug::OutputF(L"scheduler: %hs did not answer in time", argv[0].c_str());
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal gives -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    // A final line without a newline is kept, and a trailing newline adds no empty line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A log-on start with no parameters is always allowed. Otherwise the parameters must equal one
// configured string exactly, case included: with {L"/sync"}, L"/sync" passes but L"/SYNC" does
// not.
bool ParametersAllowed(const ServiceConfig& items, const std::wstring& parameters, bool logon)
{
    if (logon && parameters.empty())
        return true;
    return std::find(items.parameters.begin(), items.parameters.end(), parameters) != items.parameters.end();
}

std::mutex& HookMutex()
{
    // Guards only the installed pointer; calls on a Mirror are not serialized by it.
    static std::mutex m;
    return m;
}
std::shared_ptr<Mirror>& InstalledMirror()
{
    static std::shared_ptr<Mirror> mirror;
    return mirror;
}

} // namespace

// ---------------------------------------------------------- calendars

std::optional<std::string> OnCalendar(const Trigger& t)
{
    // A disabled trigger, an hour above 23 or a minute above 59 gives nullopt, as does any type
    // other than once, daily and weekly.
    if (!Enabled(t) || t.startHour > 23 || t.startMinute > 59)
        return std::nullopt;
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:00", unsigned(t.startHour), unsigned(t.startMinute));
    switch (t.type) {
    case TASK_TIME_TRIGGER_ONCE: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %s", unsigned(t.beginYear), unsigned(t.beginMonth),
                      unsigned(t.beginDay), time);
        return std::string(buf);
    }
    case TASK_TIME_TRIGGER_DAILY:
        return std::string("*-*-* ") + time;
    case TASK_TIME_TRIGGER_WEEKLY: {
        // Monday and Friday bits at 07:05 give "Mon,Fri *-*-* 07:05:00". All seven bits drop the
        // day list, giving "*-*-* 07:05:00".
        const unsigned days = t.DaysOfWeek() & 0x7F;
        if (days == 0)
            return std::nullopt;
        std::string out;
        if (days != 0x7F) {
            for (int d = 0; d < 7; ++d)
                if (days & (1u << d))
                    out += std::string(out.empty() ? "" : ",") + kDays[d];
            out += ' ';
        }
        return out + "*-*-* " + time;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> CronTimes(const Trigger& t)
{
    if (!Enabled(t) || t.startHour > 23 || t.startMinute > 59)
        return std::nullopt;
    // Cron puts the minute before the hour, so 07:05 gives "5 7".
    const std::string hm = std::to_string(t.startMinute) + " " + std::to_string(t.startHour);
    switch (t.type) {
    case TASK_TIME_TRIGGER_ONCE:
        // Cron has no year field, so a one-time trigger's line carries only its day and month.
        return hm + " " + std::to_string(t.beginDay) + " " + std::to_string(t.beginMonth) + " *";
    case TASK_TIME_TRIGGER_DAILY:
        return hm + " * * *";
    case TASK_TIME_TRIGGER_WEEKLY: {
        const unsigned days = t.DaysOfWeek() & 0x7F;
        if (days == 0)
            return std::nullopt;
        std::string list;
        for (int d = 0; d < 7; ++d)
            if (days & (1u << d))
                list += (list.empty() ? "" : ",") + std::to_string(d);
        // Monday and Friday give "5 7 * * 1,5", and all seven days give "*".
        return hm + " * * " + (days == 0x7F ? std::string("*") : list);
    }
    default:
        return std::nullopt;
    }
}

// ------------------------------------------------------------- config

Config DetectConfig(stdfs::path prefix, stdfs::path executable, ServiceConfig items,
                    const std::vector<std::string>& crontabCommand)
{
    Config config;
    config.prefix = std::move(prefix);
    config.executable = std::move(executable);
    config.items = std::move(items);
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used. With
    // neither, configHome stays empty.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/')
        config.configHome = xdg;
    else if (home && *home)
        config.configHome = stdfs::path(home) / ".config";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const stdfs::path run = runtime && *runtime == '/'
                                ? stdfs::path(runtime)
                                : stdfs::path("/run/user") / std::to_string(::getuid());
    struct stat st {};
    // A socket at systemd/private under the runtime directory is taken as a running user manager;
    // stat follows links here.
    const bool live = ::stat((run / "systemd" / "private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    bool cron = false;
    if (!crontabCommand.empty()) {
        const std::string& cmd = crontabCommand.front();
        // A command with a slash is checked as a path. A bare name is looked for in each PATH
        // folder until an executable one is found.
        if (cmd.find('/') != std::string::npos) {
            cron = ::access(cmd.c_str(), X_OK) == 0;
        } else if (const char* path = std::getenv("PATH")) {
            std::istringstream dirs(path);
            for (std::string dir; !cron && std::getline(dirs, dir, ':');)
                cron = !dir.empty() && ::access((stdfs::path(dir) / cmd).c_str(), X_OK) == 0;
        }
    }
    // Without a usable crontab command, config.crontab stays empty, which turns off every crontab
    // step. Live systemd wins over cron, and cron over bare unit files.
    config.crontab = cron ? crontabCommand : std::vector<std::string>{};
    config.timers = live ? Timers::SystemdLive : cron ? Timers::Cron : Timers::SystemdFiles;
    return config;
}

// ------------------------------------------------------------- mirror

Mirror::Mirror(Config config) : config_(std::move(config)) {}

std::string Mirror::MachineTag() const
{
    std::error_code ec;
    // The prefix is made canonical so different spellings give the same tag; if that fails, the
    // path is used as given. The result is "tavlo-" followed by 16 hex digits.
    stdfs::path canonical = stdfs::weakly_canonical(config_.prefix, ec);
    if (ec)
        canonical = config_.prefix;
    return "tavlo-" + Hex16(Fnv1a(canonical.lexically_normal().string()));
}

std::string Mirror::EntryName(std::wstring_view item) const
{
    // Tag, "-" and 16 hex digits of the item key, so "Backup.job" and "backup" name the same
    // entries across runs.
    return MachineTag() + "-" + Hex16(Fnv1a(ItemKey(item)));
}

stdfs::path Mirror::AutostartFolder() const
{
    return config_.configHome / "autostart";
}

stdfs::path Mirror::UnitFolder() const
{
    return config_.configHome / "systemd" / "user";
}

bool Mirror::Ours(const WorkItem& item) const
{
    // The item is ours only when its account matches a configured non-empty account and its
    // program the configured application, both ignoring case, and it is not disabled.
    const auto& accounts = config_.items.accounts;
    const bool account = std::any_of(accounts.begin(), accounts.end(), [&](const std::wstring& a) {
        return !a.empty() && text::EqualsNoCase(a, item.account);
    });
    return account && !config_.items.application.empty() &&
           text::EqualsNoCase(item.applicationName, config_.items.application) &&
           (item.flags & TASK_FLAG_DISABLED) == 0;
}

bool Mirror::RunsElsewhere(const WorkItem& item, const Trigger& trigger) const
{
    // Never true in SystemdFiles mode. Otherwise it is true for an enabled time trigger of an item
    // that is ours with allowed parameters, when the mode's schedule can express it.
    if (config_.timers == Timers::SystemdFiles || !TimeTrigger(trigger) || !Ours(item) ||
        !ParametersAllowed(config_.items, item.parameters, false))
        return false;
    return config_.timers == Timers::Cron ? CronTimes(trigger).has_value() : OnCalendar(trigger).has_value();
}

bool Mirror::Systemctl(const std::vector<std::string>& args) const
{
    // Outside live mode nothing runs and the call counts as success.
    if (config_.timers != Timers::SystemdLive)
        return true;
    std::vector<std::string> argv = config_.systemctl;
    argv.insert(argv.end(), args.begin(), args.end());
    if (RunCommand(argv, {}, {}, {}) == 0)
        return true;
    debug::OutputF(L"scheduler: systemctl %hs failed", args.empty() ? "" : args.front().c_str());
    return false;
}

bool Mirror::WriteCron(const std::string& entry, const std::vector<std::string>& lines)
{
    // Without a crontab command, the call succeeds only when nothing had to be written.
    if (config_.crontab.empty())
        return lines.empty();
    TempFile out, err;
    if (out.Path().empty() || err.Path().empty())
        return false;
    std::vector<std::string> list = config_.crontab;
    list.push_back("-l");
    // "-l" lists the table. A failure whose error output says "no crontab" counts as an empty
    // table; any other failure stops here.
    const int rc = RunCommand(list, {}, out.Path(), err.Path());
    std::string current;
    if (rc == 0) {
        current = out.Read();
    } else if (err.Read().find("no crontab") == std::string::npos) {
        // Never write a table that was not read: the user's lines would go.
        debug::Output(L"scheduler: the crontab could not be read; it is left as it is");
        return false;
    }
    // Marker lines name an entry; the line after a marker is its command.
    const std::string marker = "# " + entry;
    std::vector<std::string> kept;
    const std::vector<std::string> old = Lines(current);
    for (std::size_t i = 0; i < old.size(); ++i) {
        const std::string& line = old[i];
        // A marker matches alone or followed by a space, and the line after it, its command, is
        // dropped with it.
        if (line == marker || line.rfind(marker + " ", 0) == 0) {
            ++i;
            continue;
        }
        kept.push_back(line);
    }
    for (const std::string& line : lines) {
        kept.push_back(marker + " (Tavlo scheduled task; removed with it)");
        kept.push_back(line);
    }
    std::string next;
    for (const std::string& line : kept)
        next += line + "\n";
    // An unchanged table is not rewritten.
    if (next == current)
        return true;
    // The new table goes to a private temporary file, then the crontab command given that file
    // installs it.
    TempFile table;
    if (table.Path().empty() || !hostfile::ReplaceFile(table.Path(), next, 0600))
        return false;
    list = config_.crontab;
    list.push_back(table.Path().string());
    if (RunCommand(list, {}, {}, {}) != 0) {
        debug::Output(L"scheduler: the crontab could not be written");
        return false;
    }
    return true;
}

bool Mirror::Put(std::wstring_view name, const WorkItem* item, std::string* why)
{
    const std::string entry = EntryName(name);
    // A null item, or one that is not ours, removes every entry of the name. Later steps still run
    // after an earlier one fails, so each gets its chance.
    const bool ours = item != nullptr && Ours(*item);
    const std::string prefix = config_.prefix.string();
    const std::string exe = config_.executable.string();
    const std::string taskName = text::ToUtf8(std::wstring(name));
    const std::string parameters = item ? text::ToUtf8(item->parameters) : std::string();
    bool ok = true;

    // At log-on.
    bool logon = ours && ParametersAllowed(config_.items, item->parameters, true) &&
                 std::any_of(item->triggers.begin(), item->triggers.end(), [](const Trigger& t) {
                     return t.type == TASK_EVENT_TRIGGER_AT_LOGON && Enabled(t);
                 });
    const stdfs::path desktop = AutostartFolder() / (entry + ".desktop");
    if (logon && exe.find('=') != std::string::npos) {
        // env would take the path for one more variable.
        debug::Output(L"scheduler: the program's path holds '='; no autostart entry can start it");
        FirstFailure(why, "the program's path holds '=', which an autostart entry cannot start");
        logon = false;
        ok = false;
    }
    if (logon) {
        std::string exec = "env " + DesktopArg("WINEPREFIX=" + prefix) + " " +
                           DesktopArg(std::string(kTaskVariable) + "=" + taskName) + " " +
                           DesktopArg(std::string(kTriggerVariable) + "=logon") + " " + DesktopArg(exe);
        if (!parameters.empty())
            exec += " " + DesktopArg(parameters);
        const std::string contents = "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Tavlo\n"
                                     "Comment=" +
                                     DesktopString("Starts Tavlo at log-on for the machine " + prefix +
                                                   " (scheduled task " + taskName + ")") +
                                     "\n"
                                     "Exec=" +
                                     DesktopString(exec) +
                                     "\n"
                                     "Terminal=false\n"
                                     "NoDisplay=true\n";
        // WriteIfChanged comes first in the && so it runs even when ok is already false.
        ok = WriteIfChanged(desktop, contents, why) != Write::Failed && ok;
    } else if (!RemovePath(desktop)) {
        FirstFailure(why, desktop.string() + ": it could not be removed");
        ok = false;
    }

    // At times.
    std::vector<std::string> calendars, cronTimes;
    // A schedule shared by several triggers, such as two daily triggers at 07:05, is kept once.
    if (ours && ParametersAllowed(config_.items, item->parameters, false))
        for (const Trigger& t : item->triggers) {
            if (auto c = OnCalendar(t);
                c && std::find(calendars.begin(), calendars.end(), *c) == calendars.end())
                calendars.push_back(*c);
            if (auto c = CronTimes(t);
                c && std::find(cronTimes.begin(), cronTimes.end(), *c) == cronTimes.end())
                cronTimes.push_back(*c);
        }
    const stdfs::path timer = UnitFolder() / (entry + ".timer");
    const stdfs::path service = UnitFolder() / (entry + ".service");
    const stdfs::path wants = UnitFolder() / "timers.target.wants" / (entry + ".timer");
    // With quotes or backslashes the path goes through env, which would read a '=' in it as an
    // assignment. So no timer is made, and the units are removed.
    if (exe.find('=') != std::string::npos && !UnitSafe(exe)) {
        debug::Output(L"scheduler: the program's path holds both quotes and '='; no timer can start it");
        calendars.clear();
    }
    // In cron mode the units are always removed, and their times go to the crontab instead.
    const bool useUnits = config_.timers != Timers::Cron && !calendars.empty();
    if (useUnits) {
        const std::string head = "# Written by Tavlo for its scheduled task \"" + UnitText(taskName) +
                                 "\" of the machine " + UnitText(prefix) +
                                 ".\n# Tavlo rewrites and removes this file with the task.\n";
        const std::string description = "Description=Tavlo scheduled task " + UnitText(taskName) + "\n";
        std::string timerText = head + "[Unit]\n" + description + "\n[Timer]\n";
        for (const std::string& c : calendars)
            timerText += "OnCalendar=" + c + "\n";
        timerText += "Persistent=false\nAccuracySec=1s\nUnit=" + entry +
                     ".service\n\n[Install]\nWantedBy=timers.target\n";
        std::string serviceText = head + "[Unit]\n" + description;
        // item is not null here, since calendars is only filled for an item that is ours.
        if (item->flags & TASK_FLAG_DONT_START_IF_ON_BATTERIES)
            serviceText += "ConditionACPower=true\n";
        serviceText += "\n[Service]\nType=oneshot\nEnvironment=" + UnitWord("WINEPREFIX=" + prefix, false) +
                       " " + UnitWord(std::string(kTaskVariable) + "=" + taskName, false) + " " +
                       UnitWord(std::string(kTriggerVariable) + "=time", false) +
                       "\nExecStart=" + ExecLine(exe, parameters) + "\n";
        // maxRunTime is in milliseconds: 90500 gives 90, 500 gives 1 rather than 0, and 0 or
        // 0xFFFFFFFF gives infinity.
        const DWORD maxRun = item->maxRunTime;
        serviceText +=
            "TimeoutStartSec=" +
            (maxRun == 0 || maxRun == 0xFFFFFFFFu ? std::string("infinity")
                                                  : std::to_string(std::max<DWORD>(1, maxRun / 1000))) +
            "\n";
        const Write s = WriteIfChanged(service, serviceText, why);
        const Write w = WriteIfChanged(timer, timerText, why);
        // A missing link is created to the timer. An existing entry there counts only if it is a
        // link, wherever it points.
        bool linked = false, newLink = false;
        struct stat st {};
        if (::lstat(wants.c_str(), &st) == 0) {
            linked = S_ISLNK(st.st_mode);
        } else {
            std::error_code ec;
            stdfs::create_directories(wants.parent_path(), ec);
            stdfs::create_symlink(timer, wants, ec);
            linked = newLink = !ec;
        }
        ok = s != Write::Failed && w != Write::Failed && linked && ok;
        // The manager is reloaded and the timer restarted only when a file or the link is new or
        // changed.
        if (linked && (newLink || s == Write::Written || w == Write::Written))
            ok = Systemctl({"daemon-reload"}) && Systemctl({"restart", entry + ".timer"}) && ok;
    } else {
        bool existed = false;
        // The timer is stopped before its files go. existed is shared by the three removals, so
        // one reload follows if any of them was there.
        if (config_.timers == Timers::SystemdLive && Exists(timer))
            Systemctl({"stop", entry + ".timer"});
        ok = RemovePath(wants, &existed) && ok;
        ok = RemovePath(timer, &existed) && ok;
        ok = RemovePath(service, &existed) && ok;
        if (existed)
            Systemctl({"daemon-reload"});
    }
    // This runs whenever a crontab is known. In systemd modes lines stays empty, so WriteCron
    // clears any crontab lines left for this entry.
    if (config_.timers == Timers::Cron || !config_.crontab.empty()) {
        std::vector<std::string> lines;
        if (config_.timers == Timers::Cron) {
            std::string command = "WINEPREFIX=" + CronWord(prefix) + " " + kTaskVariable + "=" +
                                  CronWord(taskName) + " " + kTriggerVariable + "=time";
            // The current DISPLAY is copied into the line, since cron starts jobs without it.
            if (const char* display = std::getenv("DISPLAY"); display && *display)
                command += " DISPLAY=" + CronWord(display);
            command += " " + CronWord(exe) + " " + CronWord(parameters);
            // A line break would split the command over two crontab lines, so nothing is written
            // and the entry's old lines are removed.
            if (HasLineBreak(command)) {
                debug::Output(L"scheduler: a path holds a line break; no crontab line is written for it");
            } else {
                for (const std::string& times : cronTimes)
                    lines.push_back(times + " " + command);
            }
        }
        ok = WriteCron(entry, lines) && ok;
    }
    return ok;
}

std::vector<std::string> Mirror::PresentEntries() const
{
    const std::string tag = MachineTag() + "-";
    std::set<std::string> found;
    // Three places are scanned. A file counts only if its name is the tag, 16 more characters and
    // one of the folder's suffixes; the entry name is kept without the suffix.
    for (const auto& [folder, suffixes] : std::vector<std::pair<stdfs::path, std::vector<std::string>>>{
             {AutostartFolder(), {".desktop"}},
             {UnitFolder(), {".timer", ".service"}},
             {UnitFolder() / "timers.target.wants", {".timer"}}}) {
        std::error_code ec;
        for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            if (file.rfind(tag, 0) != 0)
                continue;
            for (const std::string& suffix : suffixes)
                if (file.size() == tag.size() + 16 + suffix.size() && file.ends_with(suffix))
                    found.insert(file.substr(0, file.size() - suffix.size()));
        }
    }
    if (!config_.crontab.empty()) {
        TempFile out;
        std::vector<std::string> list = config_.crontab;
        list.push_back("-l");
        // A line of "# " plus the tag is a marker, and its entry is the tag and the 16 characters
        // after the "# ".
        if (!out.Path().empty() && RunCommand(list, {}, out.Path(), {}) == 0)
            for (const std::string& line : Lines(out.Read()))
                if (line.rfind("# " + tag, 0) == 0 && line.size() >= 2 + tag.size() + 16)
                    found.insert(line.substr(2, tag.size() + 16));
    }
    // The set drops duplicates, since one entry usually has several files.
    return {found.begin(), found.end()};
}

bool Mirror::RemoveEntries(const std::string& entry)
{
    bool ok = true;
    // existed tracks only the unit files, since only they need a reload; the desktop file is
    // removed without it.
    bool existed = false;
    const stdfs::path timer = UnitFolder() / (entry + ".timer");
    if (config_.timers == Timers::SystemdLive && Exists(timer))
        Systemctl({"stop", entry + ".timer"});
    ok = RemovePath(UnitFolder() / "timers.target.wants" / (entry + ".timer"), &existed) && ok;
    ok = RemovePath(timer, &existed) && ok;
    ok = RemovePath(UnitFolder() / (entry + ".service"), &existed) && ok;
    ok = RemovePath(AutostartFolder() / (entry + ".desktop")) && ok;
    if (existed)
        Systemctl({"daemon-reload"});
    if (!config_.crontab.empty())
        ok = WriteCron(entry, {}) && ok;
    return ok;
}

bool Mirror::Reconcile()
{
    bool ok = true;
    std::set<std::string> wanted;
    // Each listed file is mirrored, and one that cannot be loaded has its entries removed through
    // Put with null. Then any entry of this machine with no matching file, such as one whose item
    // was deleted while no mirror ran, is removed.
    for (const std::wstring& file : Enumerate()) {
        WorkItem item;
        const bool read = SUCCEEDED(Load(file, &item));
        ok = Put(file, read ? &item : nullptr) && ok;
        wanted.insert(EntryName(file));
    }
    for (const std::string& entry : PresentEntries())
        if (!wanted.count(entry))
            ok = RemoveEntries(entry) && ok;
    return ok;
}

bool Mirror::RemoveAll()
{
    bool ok = true;
    // Removes every entry carrying this machine's tag, whether or not its item still exists.
    for (const std::string& entry : PresentEntries())
        ok = RemoveEntries(entry) && ok;
    return ok;
}

void Install(std::shared_ptr<Mirror> mirror)
{
    {
        std::lock_guard lock(HookMutex());
        // The pointer is swapped under the lock; the hook itself is set outside it.
        InstalledMirror() = mirror;
    }
    if (!mirror) {
        SetChangeHook({});
        return;
    }
    // The hook holds its own shared_ptr, so the mirror lives as long as the hook. A failed Put is
    // only logged.
    SetChangeHook([mirror](const std::wstring& file, const WorkItem* item) {
        if (!mirror->Put(file, item))
            debug::OutputF(L"scheduler: the desktop's entries of %ls are not in line with it; the next start "
                           L"tries again",
                           file.c_str());
    });
}

std::shared_ptr<Mirror> Installed()
{
    std::lock_guard lock(HookMutex());
    return InstalledMirror();
}

// --------------------------------------------------------------- runs

RunStart BeginScheduledRun(const ServiceConfig& items, std::wstring_view name, std::wstring_view parameters,
                           bool byLogon, std::int64_t now, std::string* why)
{
    // Logs the reason, stores it in why (overwriting any earlier text) and returns the given
    // result.
    const auto refuse = [&](RunStart result, const char* reason) {
        debug::OutputF(L"scheduler: the task %ls: %hs; nothing runs", std::wstring(name).c_str(), reason);
        if (why != nullptr)
            *why = reason;
        return result;
    };
    WorkItem item;
    if (FAILED(Load(name, &item)))
        return refuse(RunStart::Refused, "the task is gone or cannot be read");
    if (item.flags & TASK_FLAG_DISABLED)
        return refuse(RunStart::Refused, "the task is disabled");
    ServiceConfig check = items;
    // A log-on start may have empty parameters, matching the rule of ParametersAllowed.
    if (byLogon)
        check.parameters.push_back(L"");
    Service service(check, now);
    // The parameters must equal exactly the ones this run was started with.
    if (!service.MayRun(item) || item.parameters != parameters)
        return refuse(RunStart::Refused,
                      "the task no longer starts this program with these parameters as this user");
    const bool due = std::any_of(item.triggers.begin(), item.triggers.end(), [&](const Trigger& t) {
        if (!Enabled(t))
            return false;
        if (byLogon)
            return t.type == TASK_EVENT_TRIGGER_AT_LOGON;
        // A timer is late at most by a loaded machine's delay, never early
        // by more than its accuracy.
        const auto next = NextRun(t, now - 600 - 1);
        return next && *next <= now + 60;
    });
    if (!due)
        return refuse(RunStart::NotDue, "the task is not due now");
    // The run is written to the job file before it starts, and if it cannot be saved nothing runs.
    // Saving also calls the change hook.
    item.lastRun = LocalSystemTime(now);
    item.status = SCHED_S_TASK_RUNNING;
    item.runningInstances = 1;
    if (FAILED(Save(name, item, SaveMode::Replace)))
        return refuse(RunStart::Refused, "the run cannot be recorded in the task's file");
    return RunStart::Begun;
}

void EndScheduledRun(std::wstring_view name, int exitCode)
{
    WorkItem item;
    if (FAILED(Load(name, &item)))
        return;
    // The status goes back to ready, and an exit code of -1 is stored as 0xFFFFFFFF. A load
    // failure does nothing, and the save's result is not checked.
    item.status = SCHED_S_TASK_READY;
    item.exitCode = DWORD(exitCode);
    item.runningInstances = 0;
    Save(name, item, SaveMode::Replace);
}

} // namespace platform::sched::host
