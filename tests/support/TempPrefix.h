// TempPrefix.h - what many suites need to keep away from the user's own
// machine: a temporary folder, an environment variable set for a scope,
// whole-file reads and writes, and a small machine prefix of the test's own
// that WINEPREFIX (and HOME) name while it lives.
//
// Header-only; include it as "tests/support/TempPrefix.h". A suite's special
// needs (more keys, folders, drives, a second user) stay in its own support
// file, built on these.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/registry.h"
#include "tests/support/RegistryReset.h"

namespace testsupport {

namespace stdfs = std::filesystem;

// Removes a folder and all it holds, giving back first the write access a
// test may have taken away from a file or folder in it.
inline void RemoveTree(const stdfs::path& root)
{
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(root, ec);
         !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink())
            stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(root, ec);
}

// A fresh folder "<temp>/tavlo-<tag>-XXXXXX", removed with all it holds.
class TempDir {
public:
    explicit TempDir(const std::string& tag)
    {
        std::string pattern = (stdfs::temp_directory_path() / ("tavlo-" + tag + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir() { RemoveTree(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const stdfs::path& Path() const { return m_path; }

private:
    stdfs::path m_path;
};

// Sets an environment variable for the object's life; the value it had (or
// its absence) comes back at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

inline std::string ReadBytes(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes (replaces) a whole file, making its folders first.
inline void WriteBytes(const stdfs::path& path, const std::string& bytes)
{
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The first lines of the three registry files, as Wine writes them; the
// prefix user is S-1-5-21-0-0-0-1000.
inline const std::string kSystemRegHead =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
inline const std::string kUserRegHead = "WINE REGISTRY Version 2\n;; All keys relative to "
                                        "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n";
// The program's profile with the modal e-mail form of its start switched
// off, for runs of the whole program that are about something else.
inline const std::string kNoEmailFormProfile = "[Software\\\\Tavlo\\\\Halvex] 1797098228\n"
                                               "#time=1dd8a62345508de\n\"PromptForEmail\"=dword:00000000\n\n";
inline const std::string kUserdefRegHead =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n#arch=win64\n\n";

// WINEPREFIX names `prefix` for the object's life. The registry layer is
// reset when it starts and again before the old value comes back, so no hive
// read from one prefix is seen with another.
class PrefixInUse {
public:
    explicit PrefixInUse(const stdfs::path& prefix) : m_env("WINEPREFIX", prefix.string())
    {
        testsupport::ResetRegistry();
    }
    ~PrefixInUse() { testsupport::ResetRegistry(); }
    PrefixInUse(const PrefixInUse&) = delete;
    PrefixInUse& operator=(const PrefixInUse&) = delete;

private:
    ScopedEnv m_env;
};

// A machine prefix in a temporary folder of its own: drive_c with the
// folders the layout asks for, drive C: and (unless left out) Z:, the host's
// root, and the three registry files with the layout's key blocks after their
// heads. HOME is the prefix's "home" folder while it lives.
class TempPrefix {
public:
    struct Layout {
        std::string systemReg{}; // key blocks in Wine's text form
        std::string userReg{};
        std::string userdefReg{};
        std::vector<std::string> folders = {"windows/system32"}; // below drive_c
        bool driveZ = true;
    };

    explicit TempPrefix(const std::string& tag) : TempPrefix(tag, Layout()) {}
    TempPrefix(const std::string& tag, const Layout& layout)
        : m_dir(tag), m_root(Build(m_dir.Path(), layout)), m_home("HOME", (m_root / "home").string()),
          m_use(m_root)
    {
    }
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const stdfs::path& Root() const { return m_root; }
    stdfs::path DriveC() const { return m_root / "drive_c"; }

private:
    static stdfs::path Build(const stdfs::path& root, const Layout& layout)
    {
        for (const std::string& folder : layout.folders)
            stdfs::create_directories(root / "drive_c" / folder);
        stdfs::create_directories(root / "dosdevices");
        stdfs::create_directories(root / "home");
        stdfs::create_symlink("../drive_c", root / "dosdevices" / "c:");
        if (layout.driveZ)
            stdfs::create_symlink("/", root / "dosdevices" / "z:");
        WriteBytes(root / "system.reg", kSystemRegHead + layout.systemReg);
        WriteBytes(root / "user.reg", kUserRegHead + layout.userReg);
        WriteBytes(root / "userdef.reg", kUserdefRegHead + layout.userdefReg);
        return root;
    }

    TempDir m_dir;
    stdfs::path m_root;
    ScopedEnv m_home;
    PrefixInUse m_use;
};

} // namespace testsupport
