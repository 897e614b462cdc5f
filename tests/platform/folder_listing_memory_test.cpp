// folder_listing_memory_test.cpp - a listing of a host folder that runs out
// of memory half-way closes the folder, whichever allocation fails; and the
// Wine-server check, which the registry's writer asks from its own thread and
// as the process ends, answers "held" then instead of throwing.
#include <dirent.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/FailingNew.h"

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

// Descriptors this process has open now; allocates nothing.
int OpenDescriptors()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d))
        n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
}

class FolderListingMemoryTest : public fstest::PrefixTest {
protected:
    // Names long enough that every entry read allocates.
    void Fill(const std::string& folder)
    {
        for (int i = 0; i < 40; ++i)
            Touch(folder + "/a rather long file name " + std::to_string(i) + ".txt", "x");
    }
};

TEST_F(FolderListingMemoryTest, AListingShortOfMemoryLeavesNoFolderOpen)
{
    Fill("recent");
    Fill("settled");
    // A folder unchanged for some seconds has its listing read whole and kept;
    // one changed just now is searched for the one name.
    stdfs::last_write_time(C("settled"), stdfs::file_time_type::clock::now() - std::chrono::hours(1));
    const stdfs::path recent = C("recent");
    // The registry is read before any allocation fails: what its loading
    // does short of memory is not the question here.
    ASSERT_FALSE(platform::env::WindowsDirectory().empty());

    struct Row {
        const char* what;
        std::function<void()> list;
    };
    const Row rows[] = {
        {"a name in another case, in a folder changed just now",
         [] { fs::GetFileAttributes(L"C:\\recent\\A RATHER LONG FILE NAME 7.TXT"); }},
        {"a name in another case, in a folder whose listing is kept",
         [] { fs::GetFileAttributes(L"C:\\settled\\A RATHER LONG FILE NAME 7.TXT"); }},
        {"a name in another case, inside a listing scope",
         [] {
             const fs::FolderListingScope scope;
             fs::PathFileExists(L"C:\\RECENT\\A RATHER LONG FILE NAME 8.TXT");
         }},
        {"a search",
         [] {
             fs::FindData data;
             const fs::ScopedFind find(fs::FindFirstFile(L"C:\\recent\\*", &data));
         }},
        {"a host folder's entries",
         [&] {
             std::vector<fs::HostFolderEntry> entries;
             fs::ListHostFolder(recent, entries);
         }},
        {"the running processes", [] { platform::process::EnumProcesses(); }},
    };
    for (const Row& row : rows) {
        const int before = OpenDescriptors();
        const long runs = testsupport::ForEachFailingAllocation([&](long n) {
            testsupport::FailAllocationAfter(n);
            try {
                row.list();
            } catch (const std::bad_alloc&) {
                // The layer may say so by throwing; the folder must be closed.
            }
            const bool failed = testsupport::DisarmAllocationFailure();
            EXPECT_EQ(OpenDescriptors(), before) << row.what << ": allocation " << n;
            return failed;
        });
        EXPECT_GT(runs, 0) << row.what << " allocates nothing: the case tests nothing";
    }
}

TEST_F(FolderListingMemoryTest, TheWineServerCheckShortOfMemoryAnswersHeld)
{
    // A folder where another Wine build would keep its servers: listed, with
    // no server of this prefix in it.
    const stdfs::path elsewhere = "/tmp/wine-tavlo-listing-" + std::to_string(::getpid());
    stdfs::create_directories(elsewhere);
    ASSERT_FALSE(platform::reg::WineServerHolds(prefix_));
    const int before = OpenDescriptors();
    const long runs = testsupport::ForEachFailingAllocation([&](long n) {
        bool held = false;
        bool threw = false;
        testsupport::FailAllocationAfter(n);
        try {
            held = platform::reg::WineServerHolds(prefix_);
        } catch (...) {
            threw = true;
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        EXPECT_FALSE(threw) << "allocation " << n;
        EXPECT_TRUE(!failed || held) << "allocation " << n << " failed, yet no server was the answer";
        EXPECT_EQ(OpenDescriptors(), before) << "allocation " << n;
        return failed;
    });
    EXPECT_GT(runs, 0);
    std::error_code ec;
    stdfs::remove_all(elsewhere, ec);
}

} // namespace
