// sandbox_manager_test.cpp - the once-only hand-over to the sandbox helper
// library: nothing without the library, list files and the call with it.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ISandBoxManager.h"
#include "SandBoxManager.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "utilclean_support.h"

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

class SandBox : public ::testing::Test {
protected:
    // The fixture saves the program folder and the debug sink and collects log lines in log_. It
    // also removes every list file from the temp folder, so each test starts without them.
    void SetUp() override
    {
        oldFolder_ = platform::lib::ProgramFolder();
        oldSink_ = platform::debug::SetSink([this](const std::wstring& line) { log_ += line; });
        // HostPath may yield nothing, in which case the empty path fails the assertion.
        temp_ = fs::HostPath(fs::TempPath()).value_or(stdfs::path());
        ASSERT_FALSE(temp_.empty());
        stdfs::create_directories(temp_);
        for (const auto& name : CSandBoxManager::ListFileNames())
            stdfs::remove(temp_ / platform::text::ToUtf8(name));
    }
    void TearDown() override
    {
        platform::debug::SetSink(oldSink_);
        platform::lib::SetProgramFolder(oldFolder_);
        for (const auto& name : CSandBoxManager::ListFileNames())
            stdfs::remove(temp_ / platform::text::ToUtf8(name));
        namespace reg = platform::reg;
        reg::Key key;
        // Test runs that queue pending file operations leave entries in
        // PendingFileRenameOperations. Deleting that value keeps them from reaching later tests.
        if (key.Open(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                     KEY_ALL_ACCESS | KEY_WOW64_64KEY) == 0) {
            reg::DeleteValue(key.get(), L"PendingFileRenameOperations");
            key.Close();
        }
    }

    stdfs::path oldFolder_;
    platform::debug::Sink oldSink_;
    std::wstring log_;
    stdfs::path temp_;
};

TEST_F(SandBox, WithoutTheLibraryNothingIsWrittenAndItSaysSo)
{
    cleantest::ScratchFolder empty("noprog");
    platform::lib::SetProgramFolder(empty.Host());
    cleantest::TestHost host;
    auto* manager = host.Get<ISandBoxManager>(IID_ISandBoxManager);
    ASSERT_NE(manager, nullptr);
    // Prepare returns 1 the first time and 0 after that. Without the library it only logs "not
    // available", writes no list file and queues no operation.
    EXPECT_EQ(manager->Prepare(), 1);
    EXPECT_EQ(manager->Prepare(), 0);
    EXPECT_NE(log_.find(L"not available"), std::wstring::npos) << platform::text::ToUtf8(log_);
    for (const auto& name : CSandBoxManager::ListFileNames())
        EXPECT_FALSE(stdfs::exists(temp_ / platform::text::ToUtf8(name)));
    EXPECT_TRUE(fs::PendingFileOperations().empty());
    manager->Release();
}

TEST_F(SandBox, WithTheLibraryWritesTheListsAndCallsItOnce)
{
    platform::lib::SetProgramFolder(TAVLO_VELMOTH_STUB_DIR);
    cleantest::ScratchFolder scratch("sbox");
    // The final check expects the library's path to appear in this file.
    const stdfs::path out = scratch.Host("called-with");
    ::setenv("TAVLO_TEST_SANDBOX_OUT", out.c_str(), 1);
    // A link planted at a list file's name is replaced, never written through.
    cleantest::WriteBytes(scratch.Host("victim"), "untouched");
    const auto names = CSandBoxManager::ListFileNames();
    // A symbolic link is planted at the third list file's name. It points at a scratch file whose
    // contents must not change.
    stdfs::create_symlink(scratch.Host("victim"), temp_ / platform::text::ToUtf8(names[2]));

    CSandBoxManager* manager = new CSandBoxManager();
    EXPECT_EQ(manager->Prepare(), 1);
    EXPECT_EQ(manager->Prepare(), 0);
    manager->Release();
    ::unsetenv("TAVLO_TEST_SANDBOX_OUT");

    const std::wstring exe = platform::lib::ModuleFileName();
    // The first list file holds the module's file name after its last backslash, followed by CRLF.
    // It is UTF-16LE with no byte-order mark, since the bytes are compared exactly.
    const auto first = platform::text::ToUtf16LE(exe.substr(exe.rfind(L'\\') + 1) + L"\r\n");
    EXPECT_EQ(cleantest::ReadBytes(temp_ / platform::text::ToUtf8(names[0])),
              std::string(first.begin(), first.end()));
    for (std::size_t i = 1; i < names.size(); ++i) {
        const stdfs::path file = temp_ / platform::text::ToUtf8(names[i]);
        // symlink_status looks at the entry itself, so a regular empty file here proves the link
        // was replaced rather than followed.
        EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(file))) << i;
        EXPECT_EQ(stdfs::file_size(file), 0u) << i;
    }
    EXPECT_EQ(cleantest::ReadBytes(scratch.Host("victim")), "untouched");
    // Each list file goes at the next restart.
    EXPECT_EQ(fs::PendingFileOperations().size(), names.size());
    // The library was called in place, with its own path.
    EXPECT_EQ(cleantest::ReadBytes(out), platform::text::ToAnsi(fs::ToWindowsPath(
                                             stdfs::path(TAVLO_VELMOTH_STUB_DIR) / "libVelmoth.so")));
}

} // namespace
