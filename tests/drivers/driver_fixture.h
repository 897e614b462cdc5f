// driver_fixture.h - a temporary prefix (copies of the fixture registry
// files) and a temporary folder for what the driver scan writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

namespace drvtest {

namespace stdfs = std::filesystem;

// Creates any missing parent folders first, so a caller can write straight into a nested path that
// does not exist yet; an existing file is truncated, and binary mode passes the bytes through
// unchanged.
inline void WriteFile(const stdfs::path& p, const std::string& data)
{
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string ReadFile(const stdfs::path& p)
{
    // A file that cannot be opened gives an empty string: its buffer yields no characters, so
    // nothing is inserted.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The standard output of a shell command.
inline std::string Shell(const std::string& cmd)
{
    std::string out;
    // popen hands the command to the shell, so callers wrap paths in single quotes; only standard
    // output is captured and the exit status is dropped, and a failed popen returns the same empty
    // string as a silent command.
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    ::pclose(f);
    return out;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (stdfs::temp_directory_path() / "tavlo-drv-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and makes the folder, so each test gets its own
        // base_; the ASSERT ends SetUp before base_ could be set from an unfilled template.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        const stdfs::path prefix = base_ / "prefix";
        stdfs::create_directories(prefix);
        stdfs::create_directories(base_ / "wine-server");
        // The registry files are copied, so a test may change its registry without touching the
        // shared fixtures; WINEPREFIX then points at this copy.
        for (const char* f : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix" / f, prefix / f);
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir,
                                 (base_ / "wine-server").string());
        testsupport::ResetRegistry();
    }

    void TearDown() override
    {
        testsupport::ResetRegistry();
        // Only sysfsRoot, pciIds and usbIds are reset here, none of which SetUp sets, so a test
        // may override them and rely on TearDown to undo it.
        testsupport::ResetHostPath(&platform::hostpaths::HostPaths::sysfsRoot);
        testsupport::ResetHostPath(&platform::hostpaths::HostPaths::pciIds);
        testsupport::ResetHostPath(&platform::hostpaths::HostPaths::usbIds);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        stdfs::remove_all(base_, ec);
    }

    // Writes a string value under HKLM, making the key.
    static void SetHklm(const std::wstring& key, const std::wstring& name, const std::wstring& value)
    {
        using namespace platform::reg;
        HKEY k = nullptr;
        // Inside this void helper a failed ASSERT returns only from the helper, not from the
        // calling test.
        ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        SetString(k, name, value);
        CloseKey(k);
    }

    // Drive C: of the temporary prefix, with its ProgramData\Tavlo folder
    // (where drv_db.db lives); the folder's host path.
    stdfs::path MakeDriveC()
    {
        const stdfs::path prefix = base_ / "prefix";
        const stdfs::path dir = prefix / "drive_c/ProgramData/Tavlo";
        stdfs::create_directories(dir);
        stdfs::create_directories(prefix / "dosdevices");
        // The relative link makes dosdevices/c: resolve to drive_c inside the prefix;
        // create_directory_symlink throws if the link already exists, so this is called at most
        // once per test.
        stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
        return dir;
    }

    stdfs::path base_;
};

} // namespace drvtest
