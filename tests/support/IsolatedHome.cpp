// IsolatedHome.cpp - every test program runs in a home of its own. Before
// main, HOME, the XDG folders and the runtime folder point into a private
// temporary folder, and a stand-in crontab command (keeping its table in
// that folder) comes first on PATH. Neither the tests nor the programs they
// start, which inherit the environment, can then write the user's systemd
// units, autostart entries or crontab, whatever path through the scheduler
// they take. The folder goes when the program ends.
//
// The runtime folder the program was started with stays in
// TAVLO_TEST_SESSION_RUNTIME_DIR, for the test that asks the session's own
// user manager to run a timer (its runtime units, never the home's).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavlo_test_home {

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
pid_t g_owner = 0;

void RemoveFolder()
{
    // A child that ends through exit() (a death test, say) must not take
    // the folder from its parent.
    if (::getpid() != g_owner || g_folder.empty())
        return;
    std::error_code ec;
    fs::remove_all(g_folder, ec);
}

bool MakeFolder(const fs::path& path, fs::perms perms = fs::perms::owner_all)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    fs::permissions(path, perms, fs::perm_options::replace, ec);
    return !ec;
}

const bool isolated = [] {
    char pattern[] = "/tmp/tavlo-home-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("test home: cannot make a private home");
        std::_Exit(1);
    }
    g_folder = pattern;
    g_owner = ::getpid();
    const fs::path home = g_folder / "home";
    const fs::path run = g_folder / "run";
    const fs::path bin = g_folder / "bin";
    if (!MakeFolder(home / ".config") || !MakeFolder(home / ".local" / "share") ||
        !MakeFolder(home / ".cache") || !MakeFolder(home / ".local" / "state") || !MakeFolder(run) ||
        !MakeFolder(bin)) {
        std::fprintf(stderr, "test home: cannot make the folders of %s\n", pattern);
        std::_Exit(1);
    }
    // crontab -l prints the table (or says there is none), crontab -r
    // removes it, crontab FILE (or -) installs it: the user's own table is
    // never read or written.
    const fs::path table = g_folder / "crontab-table";
    {
        std::ofstream script(bin / "crontab");
        script << "#!/bin/sh\n"
               << "table='" << table.string() << "'\n"
               << "case \"$1\" in\n"
               << "-l) [ -f \"$table\" ] || { echo \"no crontab for $(id -un)\" >&2; exit 1; }; "
                  "cat \"$table\" ;;\n"
               << "-r) rm -f \"$table\" ;;\n"
               << "-|'') cat >\"$table\" ;;\n"
               << "*) cat \"$1\" >\"$table\" ;;\n"
               << "esac\n";
    }
    ::chmod((bin / "crontab").c_str(), 0700);

    if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session != nullptr && *session != '\0')
        ::setenv("TAVLO_TEST_SESSION_RUNTIME_DIR", session, 0);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const char* path = std::getenv("PATH");
    const std::string searched = bin.string() + ":" + (path != nullptr && *path ? path : "/usr/bin:/bin");
    ::setenv("PATH", searched.c_str(), 1);
    std::atexit(RemoveFolder);
    return true;
}();

} // namespace

} // namespace tavlo_test_home
