// WinePrefix_test.cpp - a scan of a freshly initialised 64-bit prefix
// (registry files and the folder list of its drive_c, from the fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CategoryTestSupport.h"

using namespace cattest;

namespace {

// The fixture's prefix, made again in a temporary folder: its registry files
// as they are, drive_c's folders and empty files from the manifest, its links
// pointing into a folder of the test (never the real home), and the drive
// links it had (C: drive_c, Z: the host root).
class FixturePrefix {
public:
    FixturePrefix()
    {
        char pattern[] = "/tmp/tavlo-regcats-wine-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        m_root = made;
        const stdfs::path fixture = stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix";
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(fixture / hive, m_root / hive);
        stdfs::create_directories(m_root / "dosdevices");
        stdfs::create_directories(m_root / "host-home");
        stdfs::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        stdfs::create_symlink("/", m_root / "dosdevices" / "z:");

        std::ifstream manifest(fixture / "drive_c.manifest");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            std::string type, size, path;
            in >> type >> size;
            std::getline(in >> std::ws, path);
            const stdfs::path p = m_root / path;
            if (type == "d") {
                stdfs::create_directories(p);
            } else if (type == "f") {
                stdfs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary);
            } else if (type == "l") {
                stdfs::create_directories(p.parent_path());
                stdfs::create_directories(m_root / "host-home" / p.filename());
                stdfs::create_symlink(m_root / "host-home" / p.filename(), p);
            }
        }
        const char* old = std::getenv("WINEPREFIX");
        m_hadPrefix = old != nullptr;
        m_oldPrefix = old ? old : "";
        setenv("WINEPREFIX", m_root.c_str(), 1);
        reg::ResetForTests();
        BuildWow64KeyTables();
    }
    ~FixturePrefix()
    {
        reg::ResetForTests();
        if (m_hadPrefix)
            setenv("WINEPREFIX", m_oldPrefix.c_str(), 1);
        else
            unsetenv("WINEPREFIX");
        std::error_code ec;
        stdfs::remove_all(m_root, ec);
    }

private:
    stdfs::path m_root;
    std::string m_oldPrefix;
    bool m_hadPrefix = false;
};

TEST(WinePrefix, DumpProblems)
{
    FixturePrefix prefix;
    std::size_t items = 0;
    const auto problems = Scan({}, &items);
    for (const auto& p : problems)
        PrintTo(p, &std::cout);
    std::cout << "\nitems " << items << " problems " << problems.size() << "\n";
}

} // namespace
TEST(WinePrefix, PerCategoryItems)
{
    FixturePrefix prefix;
    for (int c = 0; c < kRegProblemTypeCount; ++c) {
        std::size_t items = 0;
        const auto problems = Scan({REGPROBLEM_TYPE(c)}, &items);
        std::cout << "category " << c << " items " << items << " problems " << problems.size() << "\n";
    }
}
