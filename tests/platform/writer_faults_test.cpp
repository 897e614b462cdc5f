// writer_faults_test.cpp - every durable writer, with each step of its write
// failing in turn (the new file's creation, a write, a sync, the rename):
// read back afresh, the file holds the old state or the new one and nothing
// else, and a writer that reports success holds the new one.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "maintenance/PrivacyIni.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/restore.h"
#include "registry_fixture.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WriteFaults.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
namespace rp = platform::restore;
using testsupport::WriteStep;

struct Writer {
    const char* name;
    std::function<void()> prepare;      // puts the old state in place
    std::function<bool()> change;       // writes the new state; true when it says it did
    std::function<std::string()> state; // read back from the file afresh
};

class WriterFaults : public regtest::TempPrefix {
protected:
    stdfs::path Scratch(const char* name) const { return base_ / name; }

    // Runs the writer with the n-th call of each step failing, for every n
    // its write makes.
    void Check(const Writer& w)
    {
        SCOPED_TRACE(w.name);
        w.prepare();
        const std::string before = w.state();
        ASSERT_TRUE(w.change()) << "without a fault";
        const std::string after = w.state();
        ASSERT_NE(before, after);
        for (WriteStep step : {WriteStep::Create, WriteStep::Write, WriteStep::Sync, WriteStep::Rename}) {
            long fired = 0;
            for (long n = 0; n < 64; ++n) {
                w.prepare();
                testsupport::FailWriteStep(step, n);
                const bool reported = w.change();
                if (!testsupport::DisarmWriteFault())
                    break;
                ++fired;
                const std::string now = w.state();
                EXPECT_TRUE(now == before || now == after)
                    << Name(step) << " " << n << " failing left neither state: " << now;
                if (reported) {
                    EXPECT_EQ(now, after) << Name(step) << " " << n << " failing, yet success was reported";
                }
            }
            EXPECT_GT(fired, 0) << "the writer never came to its " << Name(step) << " step";
        }
    }
};

TEST_F(WriterFaults, EveryWriterLeavesTheOldOrTheNewState)
{
    const stdfs::path plain = Scratch("plain.dat");
    const stdfs::path parts = Scratch("parts.dat");
    const stdfs::path ini = Scratch("privacy.ini");
    const Writer writers[] = {
        {"whole file", [&] { regtest::WriteFile(plain, "old contents\n"); },
         [&] { return platform::hostfile::ReplaceFile(plain, std::string(100000, 'n')); },
         [&] { return regtest::ReadFile(plain); }},
        {"file written in parts in its folder", [&] { regtest::WriteFile(parts, "old contents\n"); },
         [&] {
             const int folder = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             const bool ok = platform::hostfile::ReplaceFileAt(folder, "parts.dat", 0600, [](int fd) {
                 return platform::hostfile::WriteAll(fd, "first part\n") &&
                        platform::hostfile::WriteAll(fd, "second part\n") &&
                        platform::hostfile::WriteAll(fd, "third part\n");
             });
             ::close(folder);
             return ok;
         },
         [&] { return regtest::ReadFile(parts); }},
        {"registry hive",
         [&] {
             testsupport::ResetRegistry();
             regtest::WriteFile(File("system.reg"), regtest::ReadFile(regtest::FixtureDir() / "system.reg"));
         },
         [&] {
             reg::Key k;
             return k.Open(reg::HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS) == 0 &&
                    reg::SetDword(k.get(), L"LastKnownGood", 7) == 0;
         },
         [&] {
             // Forgets what was not written and reads the file again.
             testsupport::ResetRegistry();
             reg::Key k;
             DWORD value = 0;
             if (k.Open(reg::HKEY_LOCAL_MACHINE, L"System\\Select", KEY_READ) != 0)
                 return std::string("key unreadable");
             const LONG rc = reg::QueryDword(k.get(), L"LastKnownGood", &value);
             return rc == 0 ? std::to_string(value) : "error " + std::to_string(rc);
         }},
        {"restore point",
         [&] {
             testsupport::ResetRegistry();
             stdfs::remove_all(rp::Folder(prefix_));
         },
         [&] {
             DWORD sequence = 0;
             return rp::Begin(L"Before the faulty write", rp::MODIFY_SETTINGS, &sequence) == 0;
         },
         [&] {
             // Every point listed, and whether its copies of the hives are whole.
             std::vector<rp::RestorePoint> points;
             std::string listed = "list " + std::to_string(rp::List(&points));
             for (const rp::RestorePoint& point : points) {
                 listed += " point " + std::to_string(point.sequenceNumber) + " event " +
                           std::to_string(point.eventType);
                 for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
                     const stdfs::path copy =
                         rp::Folder(prefix_) / ("RP" + std::to_string(point.sequenceNumber)) / hive;
                     listed += regtest::ReadFile(copy) == regtest::ReadFile(File(hive)) ? " whole" : " torn";
                 }
             }
             return listed;
         }},
        {"privacy settings file", [&] { regtest::WriteFile(ini, "[Privacy]\nHistory=C:\\x\nKeep=1\n"); },
         [&] { return privacyini::RemoveValue(ini, L"[Privacy]History") == 0; },
         [&] { return regtest::ReadFile(ini); }},
    };
    for (const Writer& w : writers)
        Check(w);
}

} // namespace
