// WinePrefixFixture.h - the fixture's freshly initialised 64-bit prefix
// (registry files and the folder list of its drive_c) made again in a
// temporary folder, and a Wine data folder of the test's own.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "CategoryTestSupport.h"
#include "tests/support/HostPaths.h"

namespace cattest {

// The fixture's prefix, made again in a temporary folder: its registry files
// as they are, drive_c's folders and empty files from the manifest, its links
// pointing into a folder of the test (never the real home), and the drive
// links it had (C: drive_c, Z: the host root).
class FixturePrefix {
public:
    FixturePrefix() : m_dir("regcats-wine"), m_root(Build(m_dir.Path())), m_use(m_root)
    {
        BuildWow64KeyTables();
    }

private:
    static stdfs::path Build(const stdfs::path& root)
    {
        const stdfs::path fixture = stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix";
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(fixture / hive, root / hive);
        stdfs::create_directories(root / "dosdevices");
        stdfs::create_directories(root / "host-home");
        stdfs::create_symlink("../drive_c", root / "dosdevices" / "c:");
        stdfs::create_symlink("/", root / "dosdevices" / "z:");

        std::ifstream manifest(fixture / "drive_c.manifest");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            std::string type, size, path;
            in >> type >> size;
            std::getline(in >> std::ws, path);
            const stdfs::path p = root / path;
            if (type == "d") {
                stdfs::create_directories(p);
            } else if (type == "f") {
                stdfs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary);
            } else if (type == "l") {
                stdfs::create_directories(p.parent_path());
                stdfs::create_directories(root / "host-home" / p.filename());
                stdfs::create_symlink(root / "host-home" / p.filename(), p);
            }
        }
        return root;
    }

    testsupport::TempDir m_dir;
    stdfs::path m_root;
    testsupport::PrefixInUse m_use;
};

// Wine's data folder, with the bitmap fonts a fresh prefix names unless
// `withFonts` is false.
class WineDataFolder {
public:
    explicit WineDataFolder(bool withFonts = true) : m_dir("regcats-winedata")
    {
        testsupport::UseWineDataDir(m_dir.Path().string());
        stdfs::create_directories(m_dir.Path() / "fonts");
        if (!withFonts)
            return;
        for (const char* font : {"coure.fon", "sserife.fon", "serife.fon", "smalle.fon"})
            std::ofstream(m_dir.Path() / "fonts" / font).put('x');
    }

private:
    testsupport::TempDir m_dir;
    testsupport::ScopedHostPaths m_use;
};

} // namespace cattest
