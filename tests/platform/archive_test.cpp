// Unpacking through the system's 7-Zip format library: packages made by
// `zip`, `7z a` and `gcab` come out as `diff -r` sees their sources; names
// that would leave the folder (crafted zip entries, a link stored by
// `zip -y`) are refused before anything is written; the free space, cancel
// and damaged data.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/archive.h"
#include "tests/support/TempPrefix.h"

namespace arc = platform::archive;
namespace stdfs = std::filesystem;

namespace {

int Sh(const std::string& cmd)
{
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
}

bool HaveTools()
{
    return Sh("command -v zip && command -v 7z && command -v gcab") == 0 && stdfs::exists(arc::LibraryPath());
}

void Put(const stdfs::path& p, const std::string& data)
{
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

std::uint32_t Crc32(const std::string& d)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void Le(std::string& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// A zip of stored entries with exactly these names (what no archiver
// writes on purpose).
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    const auto crc32 = Crc32;
    const auto le = Le;
    std::string local, central;
    for (const auto& [name, data] : entries) {
        const std::uint32_t offset = std::uint32_t(local.size()), crc = crc32(data);
        local += "PK\x03\x04";
        le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 2);
        le(local, crc, 4), le(local, std::uint32_t(data.size()), 4), le(local, std::uint32_t(data.size()), 4);
        le(local, std::uint32_t(name.size()), 2), le(local, 0, 2);
        local += name + data;
        central += "PK\x01\x02";
        le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
        le(central, 0, 2), le(central, crc, 4), le(central, std::uint32_t(data.size()), 4);
        le(central, std::uint32_t(data.size()), 4), le(central, std::uint32_t(name.size()), 2);
        le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4);
        le(central, offset, 4);
        central += name;
    }
    std::string out = local + central + "PK\x05\x06";
    le(out, 0, 2), le(out, 0, 2), le(out, std::uint32_t(entries.size()), 2),
        le(out, std::uint32_t(entries.size()), 2);
    le(out, std::uint32_t(central.size()), 4), le(out, std::uint32_t(local.size()), 4), le(out, 0, 2);
    return out;
}

// Every path below `root`, for "nothing was written" checks.
std::vector<std::string> Tree(const stdfs::path& root)
{
    std::vector<std::string> all;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        all.push_back(e.path().lexically_relative(root).string());
    std::sort(all.begin(), all.end());
    return all;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTools())
            GTEST_SKIP() << "zip, 7z, gcab or the 7-Zip format library is missing";
        // The source tree every package is made from.
        Put(src() / "Driver/x64/setup.exe", "MZ 64");
        Put(src() / "Driver/x86/setup.exe", "MZ 32");
        Put(src() / "Driver/readme.txt", std::string(70000, 'r'));
        Put(src() / "top.inf", "[Version]\r\n");
    }
    stdfs::path src() const { return dir.Path() / "src"; }
    testsupport::TempDir dir{"archive"};
};

TEST_F(ArchiveTest, PackagesOfEachFormatComeOutAsTheirSources)
{
    const std::string s = src().string(), d = dir.Path().string();
    ASSERT_EQ(Sh("cd '" + s + "' && zip -qr '" + d + "/p.zip' ."), 0);
    ASSERT_EQ(Sh("cd '" + s + "' && 7z a -bd '" + d + "/p.7z' ."), 0);
    ASSERT_EQ(
        Sh("cd '" + s + "' && gcab -cz '" + d + "/p.cab' top.inf Driver/readme.txt Driver/x86/setup.exe"), 0);
    for (const char* name : {"p.zip", "p.7z"}) {
        const stdfs::path out = dir.Path() / (std::string(name) + ".out");
        const arc::Report r = arc::ExtractAll(dir.Path() / name, out);
        ASSERT_EQ(r.result, arc::Result::Ok) << name << ": " << r.error;
        EXPECT_EQ(r.files, 4u);
        EXPECT_EQ(Sh("diff -r '" + s + "' '" + out.string() + "'"), 0) << name;
    }
    const stdfs::path out = dir.Path() / "cab.out";
    const arc::Report r = arc::ExtractAll(dir.Path() / "p.cab", out);
    ASSERT_EQ(r.result, arc::Result::Ok) << r.error;
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"Driver", "Driver/readme.txt", "Driver/x86",
                                                   "Driver/x86/setup.exe", "top.inf"}));
    EXPECT_EQ(Sh("cmp '" + s + "/Driver/readme.txt' '" + out.string() + "/Driver/readme.txt'"), 0);
}

TEST_F(ArchiveTest, NamesThatWouldLeaveTheFolderRefuseTheWholeArchive)
{
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"parent", "../evil.txt"},
        {"parent inside", "a/../../evil.txt"},
        {"backslash parent", "a\\..\\..\\evil.txt"},
        {"absolute", "/tmp/evil.txt"},
        {"drive", "C:/evil.txt"},
        {"drive, backslash", "C:\\evil.txt"},
        {"unc", "\\\\server\\share\\evil.txt"},
        {"stream", "good.txt:evil"},
    };
    for (const Case& c : cases) {
        const stdfs::path sandbox = dir.Path() / "sandbox" / c.what;
        stdfs::create_directories(sandbox);
        // A harmless entry first: nothing at all may be written.
        Put(sandbox / "slip.zip", StoredZip({{"first.txt", "fine"}, {c.name, "evil"}}));
        const arc::Report r = arc::ExtractAll(sandbox / "slip.zip", sandbox / "out");
        EXPECT_EQ(r.result, arc::Result::UnsafeEntry) << c.what << ": " << r.error;
        EXPECT_EQ(Tree(sandbox), std::vector<std::string>{"slip.zip"}) << c.what;
    }
    EXPECT_FALSE(stdfs::exists("/tmp/evil.txt") && stdfs::file_size("/tmp/evil.txt") == 4);

    // A link stored as a link, and a file meant to be written through it.
    const stdfs::path linked = dir.Path() / "linked";
    stdfs::create_directories(linked / "in");
    stdfs::create_directory_symlink(dir.Path() / "outside", linked / "in" / "up");
    ASSERT_EQ(Sh("cd '" + linked.string() + "/in' && zip -qy '" + linked.string() + "/link.zip' up"), 0);
    const arc::Report r = arc::ExtractAll(linked / "link.zip", linked / "out");
    EXPECT_EQ(r.result, arc::Result::UnsafeEntry) << r.error;
    EXPECT_FALSE(stdfs::exists(linked / "out"));

    // The names the check lets through, and where they land.
    stdfs::path rel;
    ASSERT_TRUE(arc::SafeEntryPath(L"a\\b/./c.txt", rel));
    EXPECT_EQ(rel, stdfs::path("a/b/c.txt"));
    EXPECT_FALSE(arc::SafeEntryPath(L"", rel));
    EXPECT_FALSE(arc::SafeEntryPath(L"./", rel));
}

TEST_F(ArchiveTest, EntriesThatCollideFailWholeAndManyFoldersComeOut)
{
    // A folder wanted where a file was written, a file where a folder was
    // made, and one name twice: each fails and nothing is kept.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Case cases[] = {
        {"file, then a folder of that name", {{"a", "file"}, {"a/b.txt", "below"}}},
        {"folder, then a file of that name", {{"a/", ""}, {"a/b.txt", "below"}, {"a", "file"}}},
        {"a name twice", {{"x/y.txt", "one"}, {"x/y.txt", "two"}}},
    };
    for (const Case& c : cases) {
        const stdfs::path sandbox = dir.Path() / "collide" / c.what;
        Put(sandbox / "p.zip", StoredZip(c.entries));
        const arc::Report r = arc::ExtractAll(sandbox / "p.zip", sandbox / "out");
        EXPECT_EQ(r.result, arc::Result::WriteFailed) << c.what << ": " << r.error;
        EXPECT_EQ(Tree(sandbox), std::vector<std::string>{"p.zip"}) << c.what;
    }

    // More folders than stay open at once, entries of each met again after
    // others: every file lands where its name says.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 160; ++i)
            entries.push_back({"d" + std::to_string(i) + "/s/f" + std::to_string(round), std::to_string(i)});
    Put(dir.Path() / "many.zip", StoredZip(entries));
    const arc::Report r = arc::ExtractAll(dir.Path() / "many.zip", dir.Path() / "many");
    ASSERT_EQ(r.result, arc::Result::Ok) << r.error;
    EXPECT_EQ(r.files, entries.size());
    for (const auto& [name, data] : entries) {
        std::ifstream in(dir.Path() / "many" / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data) << name;
    }
}

TEST_F(ArchiveTest, SpaceCancelAndDamageLeaveNoFolder)
{
    const std::string s = src().string(), d = dir.Path().string();
    ASSERT_EQ(Sh("cd '" + s + "' && zip -qr '" + d + "/p.zip' ."), 0);

    arc::Options small;
    small.freeSpace = [](const stdfs::path&, std::uint64_t& available) {
        available = 70000; // the entries need 70000 + 5 + 5 + 11 bytes
        return true;
    };
    EXPECT_EQ(arc::ExtractAll(dir.Path() / "p.zip", dir.Path() / "o1", small).result, arc::Result::NoSpace);
    EXPECT_FALSE(stdfs::exists(dir.Path() / "o1"));

    std::atomic<bool> cancel{true};
    arc::Options stop;
    stop.cancel = &cancel;
    EXPECT_EQ(arc::ExtractAll(dir.Path() / "p.zip", dir.Path() / "o2", stop).result, arc::Result::Cancelled);
    EXPECT_FALSE(stdfs::exists(dir.Path() / "o2"));

    // A package cut in half (a 7z keeps its index at the end), and a file
    // of no archive format.
    ASSERT_EQ(Sh("cd '" + s + "' && 7z a -bd '" + d + "/p.7z' ."), 0);
    const std::uintmax_t size = stdfs::file_size(dir.Path() / "p.7z");
    stdfs::copy_file(dir.Path() / "p.7z", dir.Path() / "cut.7z");
    stdfs::resize_file(dir.Path() / "cut.7z", size / 2);
    const arc::Result cut = arc::ExtractAll(dir.Path() / "cut.7z", dir.Path() / "o3").result;
    EXPECT_TRUE(cut == arc::Result::DataError || cut == arc::Result::NotAnArchive) << arc::ResultName(cut);
    EXPECT_FALSE(stdfs::exists(dir.Path() / "o3"));
    EXPECT_EQ(arc::ExtractAll(src() / "top.inf", dir.Path() / "o4").result, arc::Result::NotAnArchive);

    // An existing target is never written into.
    stdfs::create_directories(dir.Path() / "o5");
    EXPECT_EQ(arc::ExtractAll(dir.Path() / "p.zip", dir.Path() / "o5").result, arc::Result::WriteFailed);
}

} // namespace

// A package cut short anywhere (a download that stopped) is never reported
// unpacked, whichever reader takes it: the format library for zip and
// stored RAR, libarchive for compressed RAR 4 and 5 and the self-extracting
// kind. The cut may fall inside an entry's data, inside a header, or
// between two entries, where only the missing end tells. Whole, each
// package unpacks.
TEST_F(ArchiveTest, APackageCutShortAnywhereIsNeverUnpacked)
{
    // Small packages, so every cut is tried.
    const stdfs::path small = dir.Path() / "small";
    Put(small / "Driver/x64/setup.exe", "MZ 64");
    Put(small / "Driver/x86/setup.exe", "MZ 32");
    Put(small / "Driver/readme.txt", std::string(300, 'r'));
    const std::string s = small.string(), d = dir.Path().string();
    ASSERT_EQ(Sh("cd '" + s + "' && zip -qr '" + d + "/deflated.zip' Driver"), 0);
    ASSERT_EQ(Sh("cd '" + s + "' && zip -qr0 '" + d + "/stored.zip' Driver"), 0);
    const stdfs::path rar = stdfs::path(TAVLO_TEST_FIXTURES) / "rar";
    const std::vector<stdfs::path> packages = {dir.Path() / "deflated.zip", dir.Path() / "stored.zip",
                                               rar / "stored4.rar",         rar / "packed4.rar",
                                               rar / "packed5.rar",         rar / "sfx5.exe"};
    for (const stdfs::path& package : packages) {
        SCOPED_TRACE(package.filename().string());
        std::string bytes;
        {
            std::ifstream in(package, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_FALSE(bytes.empty());
        const stdfs::path whole = dir.Path() / "whole";
        const arc::Report good = arc::ExtractAll(package, whole);
        ASSERT_EQ(good.result, arc::Result::Ok) << good.error;
        EXPECT_GE(good.files, 3u);
        stdfs::remove_all(whole);
        const stdfs::path cut = dir.Path() / ("cut" + package.extension().string());
        const stdfs::path out = dir.Path() / "out";
        for (std::size_t size = 1; size < bytes.size(); ++size) {
            std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(size));
            const arc::Report r = arc::ExtractAll(cut, out);
            EXPECT_NE(r.result, arc::Result::Ok)
                << "cut after " << size << " of " << bytes.size() << " bytes";
            EXPECT_FALSE(stdfs::exists(out)) << size;
            std::error_code ec;
            stdfs::remove_all(out, ec);
        }
    }
}

namespace {

// Every file below `root` with its bytes.
std::map<std::string, std::string> FilesBelow(const stdfs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            files[e.path().lexically_relative(root).string()].assign(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

} // namespace

// A package with one damaged byte is never reported unpacked with other
// bytes than it was made with, whichever reader takes it: the format
// library checks the stored entries it unpacks, and libarchive, which hands
// a stored entry out unchecked (RAR 4, and RAR 5 behind a self-extracting
// program), is never asked to unpack what failed that check, and its own
// entries are checked against their headers. A damaged byte in the data of
// the last entry fails the whole unpack and leaves none of the entries
// before it; a byte anywhere is tried in turn, with its lowest bit flipped
// (a size one off) and, in RAR 5, its highest (a variable-length number
// that runs on into the next byte, which libarchive took for the end of
// the archive and listed the entries before it as all).
TEST_F(ArchiveTest, AnEntryThatFailsItsCheckFailsTheWholeUnpack)
{
    const stdfs::path rar = stdfs::path(TAVLO_TEST_FIXTURES) / "rar";
    const stdfs::path out = dir.Path() / "out";
    auto read = [](const stdfs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"stored4.rar", "sfxstored5.exe"}) {
        SCOPED_TRACE(name);
        std::string bytes = read(rar / name);
        const std::size_t data = bytes.rfind("MZ probe setup for x86");
        ASSERT_NE(data, std::string::npos);
        bytes[data + 3] ^= 0x20; // "MZ Probe ..."
        const stdfs::path damaged = dir.Path() / (std::string("damaged-") + name);
        Put(damaged, bytes);
        const arc::Report r = arc::ExtractAll(damaged, out);
        EXPECT_EQ(r.result, arc::Result::DataError) << r.error;
        EXPECT_NE(r.error.find("Driver/x86/setup.exe"), std::string::npos) << r.error;
        EXPECT_FALSE(stdfs::exists(out));
    }
    struct Package {
        const char* name;
        std::size_t from; // the first byte tried: the self-extracting program's stub is left whole
        std::vector<unsigned char> flips;
    };
    const Package packages[] = {
        {"stored4.rar", 0, {0x01}},
        {"packed4.rar", 0, {0x01}},
        {"packed5.rar", 0, {0x01, 0x80}},
        {"sfx5.exe", 1024, {0x01, 0x80}},
    };
    for (const Package& p : packages) {
        SCOPED_TRACE(p.name);
        const std::string whole = read(rar / p.name);
        ASSERT_EQ(arc::ExtractAll(rar / p.name, out).result, arc::Result::Ok);
        const std::map<std::string, std::string> made = FilesBelow(out);
        ASSERT_EQ(made.size(), 3u);
        stdfs::remove_all(out);
        const stdfs::path damaged = dir.Path() / (std::string("damaged-") + p.name);
        for (const unsigned char flip : p.flips)
            for (std::size_t at = p.from; at < whole.size(); ++at) {
                std::string bytes = whole;
                bytes[at] = char(bytes[at] ^ flip);
                Put(damaged, bytes);
                const arc::Report r = arc::ExtractAll(damaged, out);
                if (r.result == arc::Result::Ok)
                    EXPECT_EQ(FilesBelow(out), made)
                        << "byte " << at << " damaged by " << int(flip) << ", reported unpacked";
                else
                    EXPECT_FALSE(stdfs::exists(out)) << "byte " << at << ": " << r.error;
                std::error_code ec;
                stdfs::remove_all(out, ec);
            }
    }
}

namespace {

// RAR 5 as the format lays it out: numbers of seven bits a byte, the lowest
// first; a header is its CRC32, its size, type, flags, the extra area's
// size (flag 1) and the data's (flag 2), its own fields and the extra area,
// with the data after it.
std::string Vint(std::uint64_t v)
{
    std::string out;
    do {
        const unsigned char low = v & 0x7F;
        v >>= 7;
        out += char(v ? (low | 0x80) : low);
    } while (v);
    return out;
}

std::string Rar5Header(std::uint64_t type, std::uint64_t flags, const std::string& fields,
                       const std::string& extra = {}, std::optional<std::uint64_t> dataSize = {})
{
    std::string body = Vint(type) + Vint(flags | (extra.empty() ? 0 : 1) | (dataSize ? 2 : 0));
    if (!extra.empty())
        body += Vint(extra.size());
    if (dataSize)
        body += Vint(*dataSize);
    body += fields + extra;
    const std::string sized = Vint(body.size()) + body;
    std::string out;
    Le(out, Crc32(sized), 4);
    return out + sized;
}

// A stored file's fields: flags (its CRC32 given), size, attributes, the
// CRC32, compression, host system, the name's length and the name.
std::string Rar5FileFields(const std::string& name, const std::string& data, std::string flags = Vint(4),
                           std::uint64_t nameLength = 0)
{
    std::string fields = flags + Vint(data.size()) + Vint(0x20);
    Le(fields, Crc32(data), 4);
    return fields + Vint(0) + Vint(0) + Vint(nameLength ? nameLength : name.size()) + name;
}

} // namespace

// Every RAR 5 header is walked and checked before either reader sees the
// archive: its CRC32, and every number in it (sizes, lengths, the extra
// area's records) against the header and the file; the main header first,
// the end header last. A header that is whole by its CRC32 but whose
// numbers do not fit, or one that would hide the entries after it from
// libarchive (which takes what it cannot read for the end), fails the
// unpack before anything is written.
TEST_F(ArchiveTest, Rar5HeadersThatDoNotHoldTogetherAreRefused)
{
    const std::string sig("Rar!\x1A\x07\x01\x00", 8), main = Rar5Header(1, 0, Vint(0)),
                                                      end = Rar5Header(5, 0, Vint(0)), data = "hello";
    const std::string file = Rar5Header(2, 0, Rar5FileFields("a.txt", data), {}, data.size()) + data;
    auto fileWith = [&](const std::string& fields, const std::string& extra = {},
                        std::uint64_t dataSize = 5) {
        return Rar5Header(2, 0, fields, extra, dataSize) + data;
    };
    std::string salt(16, 's');
    struct Case {
        const char* what;
        std::string bytes;
        const char* why = "damaged";
    };
    const Case cases[] = {
        {"data past the end of the file",
         sig + main + fileWith(Rar5FileFields("a.txt", data), {}, 1ull << 62) + end},
        {"a name longer than its header",
         sig + main + fileWith(Rar5FileFields("a.txt", data, Vint(4), 200)) + end},
        {"an extra record longer than its area",
         sig + main + fileWith(Rar5FileFields("a.txt", data), Vint(10) + Vint(1)) + end},
        {"a number of more than 64 bits",
         sig + main + fileWith(Rar5FileFields("a.txt", data, std::string(9, '\xFF') + '\x7F')) + end},
        {"a file before the main header", sig + file + main + end},
        {"an end before the last entry", sig + main + end + file + end},
        {"a header of a type no reader knows", sig + main + Rar5Header(9, 0, "xyz") + file + end},
        {"a header readers may skip, which hides what follows it",
         sig + main + Rar5Header(9, 4, "xyz") + file + end, "more entries than could be read"},
        {"headers encrypted", sig + Rar5Header(4, 0, Vint(0) + Vint(0) + '\x0F' + salt) + main + file + end,
         "encrypted"},
    };
    const stdfs::path out = dir.Path() / "out";
    Put(dir.Path() / "whole.rar", sig + main + file + end);
    ASSERT_EQ(Sh("7z t '" + (dir.Path() / "whole.rar").string() + "'"), 0);
    const arc::Report whole = arc::ExtractAll(dir.Path() / "whole.rar", out);
    ASSERT_EQ(whole.result, arc::Result::Ok) << whole.error;
    EXPECT_EQ(FilesBelow(out), (std::map<std::string, std::string>{{"a.txt", data}}));
    for (const Case& c : cases) {
        const stdfs::path package = dir.Path() / (std::string(c.what) + ".rar");
        Put(package, c.bytes);
        const stdfs::path target = dir.Path() / (std::string(c.what) + ".out");
        const arc::Report r = arc::ExtractAll(package, target);
        EXPECT_EQ(r.result, arc::Result::DataError) << c.what << ": " << r.error;
        EXPECT_NE(r.error.find(c.why), std::string::npos) << c.what << ": " << r.error;
        EXPECT_FALSE(stdfs::exists(target)) << c.what;
    }
}
