// fs_test_prefix.h - a fresh prefix per test, made from the program's own
// prefix template, with HOME, XDG_DATA_HOME and WINEPREFIX pointing into a
// temporary folder so nothing reaches the user's real prefix or home.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

namespace fstest {

namespace stdfs = std::filesystem;

// Reads the whole file as raw bytes, so text such as an embedded NUL or a registry file's line
// ends comes back unchanged; a file that cannot be opened yields an empty string rather than an
// exception.
inline std::string ReadFile(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const stdfs::path& p, const std::string& data)
{
    // Parent folders are made first, so a test can write a file deep inside a prefix folder that
    // does not exist yet; an existing file is replaced, not appended to.
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::wstring HostUser()
{
    // getpwuid can return null when the user id has no passwd entry; the fixed fallback name keeps
    // the expected home folder paths buildable.
    passwd* pw = getpwuid(getuid());
    return platform::text::FromUtf8(pw ? pw->pw_name : "user");
}

// The folder that holds prefix-template/ in the source tree.
inline stdfs::path TemplateParent()
{
    return stdfs::path(TAVLO_SOURCE_DIR) / "resources";
}

class TempBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in the buffer itself, so the string must stay
        // writable and its edited value is what becomes base_.
        std::string tmpl = (stdfs::temp_directory_path() / "tavlo-fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        home_ = base_ / "home";
        stdfs::create_directories(home_);
        stdfs::create_directories(base_ / "wine-server");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir,
                                 (base_ / "wine-server").string());
        ::unsetenv("WINEPREFIX");
        // Points the program folder at the source tree so EnsureCreated finds the prefix template;
        // a test can point it elsewhere to see creation refused.
        platform::lib::SetProgramFolder(TemplateParent());
        testsupport::ResetRegistry();
        // Captures every debug line in log_ so tests can check what was reported; the previous
        // sink is kept so TearDown can put it back.
        oldSink_ = platform::debug::SetSink([this](const std::wstring& line) { log_ += line; });
    }

    void TearDown() override
    {
        // The sink captures this, so it is restored before the fixture goes away.
        platform::debug::SetSink(oldSink_);
        testsupport::ResetRegistry();
        ::unsetenv("WINEPREFIX");
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        stdfs::remove_all(base_, ec);
    }

    stdfs::path base_;
    stdfs::path home_;
    std::wstring log_;
    platform::debug::Sink oldSink_;
};

// A prefix made by EnsureCreated in base_/prefix, named by WINEPREFIX.
class PrefixTest : public TempBase {
protected:
    void SetUp() override
    {
        TempBase::SetUp();
        // An ASSERT failing in the base SetUp returns only from that function, so this check stops
        // a half-made fixture from going on.
        if (HasFatalFailure())
            return;
        prefix_ = base_ / "prefix";
        ::setenv("WINEPREFIX", prefix_.c_str(), 1);
        ASSERT_TRUE(platform::prefix::EnsureCreated(prefix_));
        // canonical resolves any symbolic links on the way, so paths built by C() name the real
        // folder.
        driveC_ = stdfs::canonical(prefix_ / "drive_c");
        testsupport::ResetRegistry();
    }

    stdfs::path C(const std::string& rel) const { return driveC_ / rel; }
    void Touch(const std::string& rel, const std::string& data = {}) { WriteFile(C(rel), data); }
    void MkDir(const std::string& rel) { stdfs::create_directories(C(rel)); }

    stdfs::path prefix_;
    stdfs::path driveC_;
};

} // namespace fstest
