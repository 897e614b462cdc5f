// registry_fixture.h - a temporary prefix holding copies of the fixture
// registry files, with WINEPREFIX pointing at it and the Wine server folder
// moved to a private place, so no test sees the user's prefix or a real server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/debug.h"
#include "platform/registry.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

namespace regtest {

namespace stdfs = std::filesystem;

inline std::string ReadFile(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const stdfs::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline stdfs::path FixtureDir()
{
    return stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix";
}

class TempPrefix : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (stdfs::temp_directory_path() / "tavlo-reg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        prefix_ = base_ / "prefix";
        serverDir_ = base_ / "wine-server";
        stdfs::create_directories(prefix_);
        stdfs::create_directories(serverDir_);
        for (const char* f : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(FixtureDir() / f, prefix_ / f);
        ::setenv("WINEPREFIX", prefix_.c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir, serverDir_.string());
        testsupport::ResetRegistry();
        oldSink_ = platform::debug::SetSink([this](const std::wstring& line) { log_ += line + L"\n"; });
    }

    void TearDown() override
    {
        platform::debug::SetSink(oldSink_);
        testsupport::ResetRegistry();
        std::error_code ec;
        stdfs::remove_all(base_, ec);
    }

    stdfs::path File(const char* name) const { return prefix_ / name; }

    // Makes the socket a running Wine server keeps for this prefix.
    void FakeWineServer()
    {
        struct stat st {};
        ASSERT_EQ(::stat(prefix_.c_str(), &st), 0);
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                      (unsigned long long)st.st_ino);
        stdfs::create_directories(serverDir_ / name);
        WriteFile(serverDir_ / name / "socket", "");
    }

    stdfs::path base_, prefix_, serverDir_;
    std::wstring log_;
    platform::debug::Sink oldSink_;
};

} // namespace regtest
