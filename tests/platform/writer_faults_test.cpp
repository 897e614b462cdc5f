// writer_faults_test.cpp - every durable writer, with each step of its write
// failing in turn (the new file's creation, a write, a sync, the rename):
// read back afresh, the file holds the old state or the new one and nothing
// else, and a writer that reports success holds the new one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maintenance/PrivacyIni.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/restore.h"
#include "platform/text.h"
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

// The clean-up after a writer that died takes the files beside the file
// that bear Tavlo's mark for its name and that nobody holds, nothing else: a
// user's copies stay, whatever their names, and a link or a FIFO of a marked
// name is neither followed nor opened.
TEST_F(WriterFaults, TheCleanUpTakesOnlyUnheldFilesOfTavlosMark)
{
    namespace hf = platform::hostfile;
    const stdfs::path root = base_ / "beside";
    const stdfs::path file = root / "system.reg";
    const std::string marked = "system.reg" + std::string(hf::kTemporaryMark);
    enum Kind { Plain, Held, Fifo, Link };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"system.reg.backup", Plain, false},
        {"system.reg.old123", Plain, false},
        {"system.reg.before", Plain, false},
        {"system.reg.Ab12Cd", Plain, false}, // the old form: a user's as well as anyone's
        {"user.reg" + std::string(hf::kTemporaryMark) + "Ab12Cd", Plain, false}, // another file's
        {marked + "Ab12Cd.bak", Plain, false},
        {marked + "Ab1-Cd", Plain, false},
        {marked + "Ab12Cd", Plain, true},
        {marked + "Zz9Yy8", Held, false},
        {marked + "Pp0Qq1", Fifo, false},
        {marked + "Ll2Mm3", Link, false},
    };
    stdfs::create_directories(root);
    regtest::WriteFile(file, "hive");
    regtest::WriteFile(base_ / "elsewhere.reg", "not beside");
    int held = -1;
    for (const Case& c : cases) {
        const stdfs::path at = root / c.name;
        switch (c.kind) {
        case Plain:
        case Held:
            regtest::WriteFile(at, c.name);
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Link:
            stdfs::create_symlink(base_ / "elsewhere.reg", at);
            break;
        }
        if (c.kind == Held) {
            held = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
    }

    EXPECT_EQ(hf::RemoveLeftovers(file), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = stdfs::symlink_status(root / c.name);
        EXPECT_EQ(!stdfs::exists(status), c.removed);
        if (c.kind == Fifo) {
            EXPECT_TRUE(stdfs::is_fifo(status));
        } else if (c.kind == Link) {
            EXPECT_TRUE(stdfs::is_symlink(status));
        } else if (!c.removed) {
            EXPECT_EQ(regtest::ReadFile(root / c.name), c.name);
        }
    }
    EXPECT_EQ(regtest::ReadFile(base_ / "elsewhere.reg"), "not beside");
    EXPECT_EQ(regtest::ReadFile(file), "hive");
    ::close(held);
    // Once its writer is gone, the file it held goes too.
    EXPECT_EQ(hf::RemoveLeftovers(file), 1u);
    EXPECT_FALSE(stdfs::exists(root / (marked + "Zz9Yy8")));
}

// A writer's new file bears the mark and is held until it takes the name: a
// clean-up of the same folder meanwhile (another Tavlo starting) leaves it,
// while it is written and after it was closed, just before its rename.
TEST_F(WriterFaults, AWritersNewFileIsMarkedAndHeldUntilItTakesTheName)
{
    namespace hf = platform::hostfile;
    const stdfs::path file = base_ / "settings.ini";
    regtest::WriteFile(file, "old");
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : stdfs::directory_iterator(base_))
            if (hf::TemporaryFor(entry.path().filename().string()) == "settings.ini")
                found.push_back(entry.path().filename().string());
        return found;
    };
    std::size_t removedWhileWriting = 9, removedBeforeRename = 9;
    std::vector<std::string> whileWriting;
    EXPECT_TRUE(hf::ReplaceFile(
        file, 0600,
        [&](int fd) {
            whileWriting = temporaries();
            removedWhileWriting = hf::RemoveLeftovers(file);
            return hf::WriteAll(fd, "new");
        },
        [&] { removedBeforeRename = hf::RemoveLeftovers(file); }));
    ASSERT_EQ(whileWriting.size(), 1u);
    EXPECT_EQ(whileWriting[0].rfind("settings.ini" + std::string(hf::kTemporaryMark), 0), 0u)
        << whileWriting[0];
    EXPECT_EQ(removedWhileWriting, 0u);
    EXPECT_EQ(removedBeforeRename, 0u);
    EXPECT_EQ(regtest::ReadFile(file), "new");
    EXPECT_TRUE(temporaries().empty());
}

// A write that follows links replaces the file the link (or a chain of
// links, relative ones read from their own folder) leads to, and the links
// stay; a link that leads to nothing, loops, or ends at something other than
// a plain stored file is refused with its cause, and nothing is made. A
// write that replaces (Tavlo's own files) puts a plain file at the name and
// touches nothing the link led to.
TEST_F(WriterFaults, WritesFollowLinksOnlyWhereAskedAndRefuseWhatLeadsNowhere)
{
    namespace hf = platform::hostfile;
    const stdfs::path root = base_ / "links";
    const stdfs::path away = root / "away";
    const stdfs::path name = root / "hive.reg";
    struct Case {
        const char* name;
        std::function<void()> plant;
        stdfs::path written; // the file a followed write changes; empty: refused
        int error;           // errno of a refusal
    };
    const Case cases[] = {
        {"plain file", [&] { regtest::WriteFile(name, "old"); }, name, 0},
        {"no file yet", [] {}, name, 0},
        {"absolute link",
         [&] {
             regtest::WriteFile(away / "hive.reg", "old");
             stdfs::create_symlink(away / "hive.reg", name);
         },
         away / "hive.reg", 0},
        {"chain ending in a relative link",
         [&] {
             regtest::WriteFile(away / "real.reg", "old");
             stdfs::create_symlink("real.reg", away / "middle.reg");
             stdfs::create_symlink(away / "middle.reg", name);
         },
         away / "real.reg", 0},
        {"link through a linked folder",
         [&] {
             regtest::WriteFile(away / "hive.reg", "old");
             stdfs::create_directory_symlink(away, root / "folder-link");
             stdfs::create_symlink("folder-link/hive.reg", name);
         },
         away / "hive.reg", 0},
        {"link to nothing", [&] { stdfs::create_symlink(away / "gone.reg", name); }, {}, ENOENT},
        {"loop",
         [&] {
             stdfs::create_symlink(away / "b.reg", away / "a.reg");
             stdfs::create_symlink(away / "a.reg", away / "b.reg");
             stdfs::create_symlink(away / "a.reg", name);
         },
         {},
         ELOOP},
        {"link to a folder", [&] { stdfs::create_directory_symlink(away, name); }, {}, EINVAL},
        {"link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((away / "pipe").c_str(), 0600), 0);
             stdfs::create_symlink(away / "pipe", name);
         },
         {},
         EINVAL},
        {"link to a file of the kernel's view",
         [&] { stdfs::create_symlink("/proc/self/status", name); },
         {},
         EINVAL},
    };
    // Every name below the folder of the case, links as links, with what
    // the plain files hold.
    const auto tree = [&] {
        std::map<std::string, std::string> all;
        for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
            const stdfs::path& p = it->path();
            const auto status = stdfs::symlink_status(p);
            all[p.string()] = stdfs::is_symlink(status)        ? "-> " + stdfs::read_symlink(p).string()
                              : stdfs::is_regular_file(status) ? regtest::ReadFile(p)
                                                               : "(other)";
        }
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const hf::Links links : {hf::Links::Follow, hf::Links::Replace}) {
            stdfs::remove_all(root);
            stdfs::create_directories(away);
            c.plant();
            auto expected = tree();
            const bool ok = hf::ReplaceFile(name, "new", 0600, links);
            const int error = errno;
            if (links == hf::Links::Replace) {
                // The name alone changes: a plain file now.
                EXPECT_TRUE(ok);
                expected[name.string()] = "new";
            } else if (c.written.empty()) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, c.error) << std::strerror(error);
            } else {
                EXPECT_TRUE(ok) << std::strerror(error);
                expected[c.written.string()] = "new";
            }
            EXPECT_EQ(tree(), expected) << (links == hf::Links::Follow ? "followed" : "replaced");
        }
    }
}

// A hive linked from elsewhere is written through its link; a link that
// leads to nothing is refused, and the registry keeps the cause of the
// failed write for the message, whatever the calls after it leave in errno.
TEST_F(WriterFaults, AHiveIsWrittenThroughItsLinkOrRefusedWithTheCause)
{
    const stdfs::path away = base_ / "hives";
    stdfs::create_directories(away);
    stdfs::rename(File("system.reg"), away / "system.reg");
    stdfs::create_symlink(away / "system.reg", File("system.reg"));
    stdfs::create_symlink(away / "user-gone.reg", away / "user-link.reg");
    stdfs::remove(File("user.reg"));
    stdfs::create_symlink(away / "user-link.reg", File("user.reg"));
    testsupport::ResetRegistry();

    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\Linked", KEY_ALL_ACCESS), 0);
    EXPECT_EQ(reg::SetDword(key.get(), L"v", 1), 0);
    key.Close();
    EXPECT_TRUE(stdfs::is_symlink(File("system.reg")));
    EXPECT_NE(regtest::ReadFile(away / "system.reg").find("Linked"), std::string::npos);
    EXPECT_EQ(reg::HiveWriteError("system.reg"), 0);

    EXPECT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\Linked", KEY_ALL_ACCESS),
              LONG(ERROR_WRITE_FAULT));
    key.Close();
    errno = 0;
    EXPECT_EQ(reg::HiveWriteError("user.reg"), ENOENT);
    EXPECT_TRUE(stdfs::is_symlink(File("user.reg")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(away / "user-gone.reg")));
    EXPECT_NE(platform::text::ToUtf8(log_).find("registry: cannot write " + File("user.reg").string() +
                                                " (a link to " + (away / "user-gone.reg").string() +
                                                "): No such file or directory"),
              std::string::npos)
        << platform::text::ToUtf8(log_);
}

} // namespace
