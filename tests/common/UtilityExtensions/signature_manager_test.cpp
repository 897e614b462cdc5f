// signature_manager_test.cpp - file signatures: known values, the order in
// which a match computes them (a counting file entry shows what is read),
// the unusable-path memory, and a real file checked against md5sum.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "FileEntry.h"
#include "FileUtil.h"
#include "Ref.h"
#include "SignatureManager.h"
#include "utildb_support.h"

using namespace utildbtest;

namespace {

// A file entry over bytes in memory that counts what is done to it.
class CountingEntry : public RefCounted<IFileEntry> {
public:
    // Starts unmapped with every counter at zero; the byte string fixes both the size the entry
    // reports and the only bytes it can hand out.
    CountingEntry(std::wstring path, std::string bytes) : m_path(std::move(path)), m_bytes(std::move(bytes))
    {
    }
    virtual ~CountingEntry() = default;

    // Every attempt is counted, failing ones too, so a test can show that a mismatch never tried
    // to open the file; with failOpen set the call fails and the entry stays unmapped, so each
    // later ReadRange fails as well.
    BOOL Map() override
    {
        ++maps;
        if (failOpen)
            return FALSE;
        m_mapped = true;
        return TRUE;
    }
    // Returns whether the entry was mapped and always leaves it unmapped, so Mapped() after a
    // manager call tells whether the manager closed what it opened.
    BOOL Unmap() override
    {
        const bool was = m_mapped;
        m_mapped = false;
        return was;
    }
    void SetPath(const std::wstring& path) override { m_path = path; }
    // Size and type setters are ignored: the size always comes from the byte string.
    void SetSize(DWORD, DWORD) override {}
    void SetDirectory(BOOL) override {}
    void SetTag(LONG) override {}
    const wchar_t* GetPath() override { return m_path.c_str(); }
    LONGLONG GetSize() override { return LONGLONG(m_bytes.size()); }
    BOOL IsDirectory() override { return FALSE; }
    LONG GetTag() override { return 0; }
    // A read succeeds only while mapped and only if the whole range lies inside the bytes; a
    // 4-byte read of the 3-byte "abc" fails. Only successful reads are counted, so bytesRead sums
    // exactly the bytes the manager obtained.
    BOOL ReadRange(void* destination, ULONGLONG offset, ULONGLONG count) override
    {
        if (!m_mapped || offset + count > m_bytes.size())
            return FALSE;
        ++reads;
        bytesRead += count;
        std::memcpy(destination, m_bytes.data() + offset, std::size_t(count));
        return TRUE;
    }
    void SetHostPath(const std::string& host) override { m_host = host; }
    const std::string& GetHostPath() override { return m_host; }

    // Public counters that the tests read after each manager call; they are never reset, so later
    // checks add up what earlier calls read.
    int maps = 0;
    int reads = 0;
    ULONGLONG bytesRead = 0;
    bool failOpen = false;
    bool Mapped() const { return m_mapped; }

private:
    std::wstring m_path;
    std::string m_host;
    std::string m_bytes;
    bool m_mapped = false;
};

// Creates a manager and releases it when the test scope ends; operator-> lets tests write
// sig->Method while sig.sig passes the raw pointer.
struct Manager {
    CSignatureManager* sig = new CSignatureManager();
    ~Manager() { sig->Release(); }
    CSignatureManager* operator->() const { return sig; }
};

// Holds a CountingEntry for one test and releases it at scope end; file is the pointer handed to
// the manager as its file entry.
struct Entry {
    CountingEntry* file;
    Entry(const std::wstring& path, const std::string& bytes) : file(new CountingEntry(path, bytes)) {}
    ~Entry() { file->Release(); }
    CountingEntry* operator->() const { return file; }
};

// Deterministic bytes (i * 7 + 3) & 0xFF, e.g. i = 40 gives 283 & 0xFF = 27, with the first four
// overwritten by "MZ" 0x90 0x00 so every file of 4 bytes or more has the first-four value
// 0x4D5A9000.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    if (size >= 4)
        std::memcpy(bytes.data(), "MZ\x90\x00", 4);
    return bytes;
}

// The checksum written out the slow way, one modulo per byte.
DWORD NaiveAdler(const std::string& bytes)
{
    // The Adler-32 sums: a starts at 1 and takes each byte, b takes each new a, both modulo 65521,
    // and b goes in the high half. One byte 0x61 gives a = 98, b = 98, result 0x00620062.
    DWORD a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// The values a definition holds: the size, the first four bytes as one big-endian DWORD, the
// checksum of the first kilobyte and the digest of the whole file.
struct Signature {
    ULONGLONG size;
    DWORD first4;
    DWORD adler;
    BYTE md5[16];
};

// Builds the expected signature from the bytes alone, without any file entry: substr clamps to the
// string, so shorter files sum all their bytes, and first4 stays 0 under four bytes. Only the
// digest comes from the manager, whose buffer hash KnownValues checks.
Signature SignatureOf(CSignatureManager* sig, const std::string& bytes)
{
    Signature s{bytes.size(), 0, NaiveAdler(bytes.substr(0, 1024)), {}};
    // Big-endian: the first byte lands in the highest eight bits, so "MZ" 0x90 0x00 gives
    // 0x4D5A9000.
    if (bytes.size() >= 4)
        s.first4 = DWORD(BYTE(bytes[0])) << 24 | DWORD(BYTE(bytes[1])) << 16 | DWORD(BYTE(bytes[2])) << 8 |
                   BYTE(bytes[3]);
    EXPECT_TRUE(sig->MD5OfBuffer(bytes.data(), DWORD(bytes.size()), s.md5));
    return s;
}

TEST(SignatureManager, KnownValues)
{
    Manager sig;
    BYTE digest[16];
    // The buffer digest of "abc" is compared byte for byte with a fixed 16-byte value.
    ASSERT_TRUE(sig->MD5OfBuffer("abc", 3, digest));
    const BYTE abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                          0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(digest, abc, 16), 0);
    // The static checksum is seeded with 1, the same start NaiveAdler uses.
    EXPECT_EQ(CSignatureManager::Adler32(1, reinterpret_cast<const BYTE*>("Wikipedia"), 9), 0x11E60398u);

    // Length 0 fails and leaves the output alone.
    std::memset(digest, 0xAB, 16);
    // Length 0 and a null buffer each fail; the 0xAB fill shows neither call wrote to the digest.
    EXPECT_FALSE(sig->MD5OfBuffer("abc", 0, digest));
    EXPECT_FALSE(sig->MD5OfBuffer(nullptr, 3, digest));
    EXPECT_EQ(digest[0], 0xAB);
    EXPECT_EQ(digest[15], 0xAB);

    // The length 8 is given because the literal holds a NUL byte, at which a plain C string would
    // stop after three bytes.
    Entry file(L"C:\\mz.exe", std::string("MZ\x90\x00rest", 8));
    BYTE first4[4];
    ASSERT_TRUE(sig->GetFirst4Bytes(file.file, first4));
    DWORD value;
    // The expected 0x4D5A9000 shows the four bytes come back as a native DWORD holding the
    // big-endian value, not in file order, so the same number compares equal to SignatureOf's
    // first4.
    std::memcpy(&value, first4, 4); // little-endian host
    EXPECT_EQ(value, 0x4D5A9000u);
    // GetFirst4Bytes maps the file itself and unmaps it before returning.
    EXPECT_FALSE(file->Mapped()) << "closed again";
}

TEST(SignatureManager, AdlerCoversTheFirstKilobyteOnly)
{
    Manager sig;
    // Sizes below, at and above one kilobyte, plus one much larger, so the checksum must stop at
    // 1024 bytes while the digest takes everything.
    for (std::size_t size :
         {std::size_t(1), std::size_t(1000), std::size_t(1024), std::size_t(5000), std::size_t(70000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        Entry file(L"C:\\f.bin", bytes);
        DWORD adler = 0;
        ASSERT_TRUE(sig->GetAdler32(file.file, &adler));
        EXPECT_EQ(adler, NaiveAdler(bytes.substr(0, 1024)));
        // Only the bytes summed are read: 1000 for a 1000-byte file, 1024 for 5000 or 70000 bytes.
        EXPECT_EQ(file->bytesRead, std::min<ULONGLONG>(size, 1024));
        BYTE digest[16], expected[16];
        // The digest read through the entry must equal the one of the whole buffer, so a file read
        // in pieces hashes the same as one call.
        ASSERT_TRUE(sig->ComputeMD5(file.file, digest));
        ASSERT_TRUE(sig->MD5OfBuffer(bytes.data(), DWORD(bytes.size()), expected));
        EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
    }
}

// The size is known without reading: a file whose size matches no
// definition is never opened.
TEST(SignatureManager, ASizeThatDiffersReadsNothing)
{
    Manager sig;
    const std::string bytes = Pattern(4096);
    Signature s = SignatureOf(sig.sig, bytes);
    Entry file(L"C:\\big.dll", bytes);
    IFileDataCacheEntry* cached = nullptr;
    // The size is passed by pointer and compared before anything else: zero, one short, one over
    // and 2^40 all fail.
    for (ULONGLONG size : {ULONGLONG(0), ULONGLONG(4095), ULONGLONG(4097), ULONGLONG(1) << 40}) {
        EXPECT_FALSE(sig->MatchChecksums(file.file, &size, s.first4, s.adler, s.md5, &cached));
    }
    EXPECT_EQ(file->maps, 0);
    EXPECT_EQ(file->reads, 0);
    // On a size mismatch the out parameter is not written, so it stays null.
    EXPECT_EQ(cached, nullptr) << "the cache is not touched";

    // With the right size every value matches and the entry left in the cache is the one for this
    // path; the file is closed again afterwards.
    EXPECT_TRUE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler, s.md5, &cached));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetEntryPath(), L"C:\\big.dll");
    EXPECT_FALSE(file->Mapped());
}

TEST(SignatureManager, CheapValuesDecideFirstAndAreRemembered)
{
    Manager sig;
    const std::string bytes = Pattern(100000);
    Signature s = SignatureOf(sig.sig, bytes);
    Entry file(L"C:\\x.dll", bytes);
    IFileDataCacheEntry* cached = nullptr;

    // Wrong first four bytes: neither the checksum nor the digest is made.
    EXPECT_FALSE(sig->MatchChecksums(file.file, &s.size, s.first4 ^ 1, s.adler, s.md5, &cached));
    EXPECT_EQ(file->bytesRead, 4u);
    // A cache entry is made even on a mismatch, holding the first four bytes but not yet the
    // checksum or the digest.
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->IsFirst4Known());
    EXPECT_FALSE(cached->IsAdler32Known());
    EXPECT_EQ(cached->GetStoredMD5(), nullptr);

    // Wrong checksum: one kilobyte more, no digest.
    EXPECT_FALSE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler + 1, s.md5, &cached));
    // The first four bytes come from the cache and are not read again; only the kilobyte for the
    // checksum is added.
    EXPECT_EQ(file->bytesRead, 4u + 1024u);
    EXPECT_EQ(cached->GetStoredMD5(), nullptr);

    // A wrong digest, then the right one: the file is read whole once, and
    // one mapping serves each match.
    BYTE wrong[16];
    std::memcpy(wrong, s.md5, 16);
    // Byte 7 of the digest is inverted, so only the digest step can reject it.
    wrong[7] ^= 0xFF;
    const int mapsBefore = file->maps;
    EXPECT_FALSE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler, wrong, &cached));
    // One Map per match call, even though the four bytes and the checksum are already known.
    EXPECT_EQ(file->maps, mapsBefore + 1);
    EXPECT_EQ(file->bytesRead, 4u + 1024u + 100000u);
    // The right digest now matches from the stored digest; the next check shows nothing more is
    // read.
    EXPECT_TRUE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler, s.md5, &cached));
    IFileDataCacheEntry* again = nullptr;
    EXPECT_TRUE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler, s.md5, &again));
    EXPECT_EQ(again, cached) << "one entry per path";
    EXPECT_TRUE(sig->MatchMD5(file.file, s.md5));
    EXPECT_EQ(file->bytesRead, 4u + 1024u + 100000u) << "nothing read twice";
    // A null digest makes both calls fail, even though everything is stored.
    EXPECT_FALSE(sig->MatchMD5(file.file, nullptr));
    EXPECT_FALSE(sig->MatchChecksums(file.file, &s.size, s.first4, s.adler, nullptr, &cached));

    sig->ClearCache();
    EXPECT_TRUE(sig->MatchMD5(file.file, s.md5));
    // ClearCache drops the stored values; MatchMD5 then reads the whole file again (100000 more
    // bytes) but not the first four bytes or the kilobyte.
    EXPECT_EQ(file->bytesRead, 4u + 1024u + 200000u) << "a cleared cache computes again";
}

TEST(SignatureManager, AFileThatFailsIsRememberedUntilTheCacheIsCleared)
{
    Manager sig;
    const std::string tiny = "abc";
    // Three bytes are too few for the first four, so GetFirst4Bytes fails.
    Signature s = SignatureOf(sig.sig, tiny);
    Entry file(L"C:\\tiny.txt", tiny);
    BYTE first4[4];
    EXPECT_FALSE(sig->GetFirst4Bytes(file.file, first4));
    IFileDataCacheEntry* cached = nullptr;
    // The match fails for the short file and leaves an entry marked unusable in the cache.
    EXPECT_FALSE(sig->MatchChecksums(file.file, &s.size, 0, s.adler, s.md5, &cached));
    ASSERT_NE(cached, nullptr);
    EXPECT_FALSE(cached->IsUsable());
    // While marked unusable even the right digest is refused; after ClearCache the same call
    // succeeds, as the digest needs no four bytes.
    EXPECT_FALSE(sig->MatchMD5(file.file, s.md5)) << "unusable until cleared";
    sig->ClearCache();
    EXPECT_TRUE(sig->MatchMD5(file.file, s.md5));

    Entry locked(L"C:\\locked.exe", Pattern(64));
    // failOpen makes Map fail, so each direct computation returns FALSE.
    locked->failOpen = true;
    BYTE digest[16];
    DWORD adler;
    EXPECT_FALSE(sig->ComputeMD5(locked.file, digest));
    EXPECT_FALSE(sig->GetAdler32(locked.file, &adler));
    EXPECT_FALSE(sig->GetFirst4Bytes(locked.file, first4));
    Signature l = SignatureOf(sig.sig, Pattern(64));
    EXPECT_FALSE(sig->MatchMD5(locked.file, l.md5));
    locked->failOpen = false;
    // The failed MatchMD5 marked the path unusable, so the match fails although the file now
    // opens; a null cache pointer is accepted.
    EXPECT_FALSE(sig->MatchChecksums(locked.file, &l.size, l.first4, l.adler, l.md5, nullptr))
        << "the path stays unusable";
    sig->ClearCache();
    EXPECT_TRUE(sig->MatchChecksums(locked.file, &l.size, l.first4, l.adler, l.md5, nullptr));
}

TEST(SignatureManager, PathsDifferingInCaseAreTwoEntries)
{
    Manager sig;
    const std::string bytes = Pattern(64);
    Signature s = SignatureOf(sig.sig, bytes);
    Entry lower(L"C:\\a.exe", bytes), upper(L"C:\\A.EXE", bytes);
    IFileDataCacheEntry *a = nullptr, *b = nullptr;
    EXPECT_TRUE(sig->MatchChecksums(lower.file, &s.size, s.first4, s.adler, s.md5, &a));
    EXPECT_TRUE(sig->MatchChecksums(upper.file, &s.size, s.first4, s.adler, s.md5, &b));
    EXPECT_NE(a, b);
    // The upper-case entry reads four bytes, all 64 for the checksum (under a kilobyte) and 64 for
    // the digest: nothing was taken from the lower-case path's entry.
    EXPECT_EQ(upper->bytesRead, 4u + 64u + 64u);
}

// A real file through the file utility's entries, with md5sum as the
// outside reference for the digest: read through one view of the whole file
// and through a small view that moves along it (reads that start, end and
// cross its edges).
TEST(SignatureManager, RealFileThroughFileEntries)
{
    // DataFolder gives a folder reachable both by host path and by Windows path.
    DataFolder dir;
    const std::string bytes = Pattern(200000);
    WriteBytes(dir.Host("sample.bin"), bytes);
    ToolResult md5sum = RunTool({"md5sum", dir.Host("sample.bin")});
    ASSERT_EQ(md5sum.exitCode, 0) << md5sum.output;
    BYTE expected[16];
    for (int i = 0; i < 16; ++i)
        expected[i] = BYTE(std::stoi(md5sum.output.substr(std::size_t(i) * 2, 2), nullptr, 16));

    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // A 64 MiB view covers the whole file; a two-page view forces the reads to move it along.
    for (const std::size_t window : {std::size_t(64) << 20, page * 2}) {
        SCOPED_TRACE(window);
        // The view size is static and applies to entries made after this call, so it is reset at
        // the end for later tests.
        CFileEntry::SetWindowBytes(window);
        auto* util = new CFileUtil();
        // The Windows name differs in case from the sample.bin written; the match below succeeds
        // only if the entry finds the file through it.
        std::wstring path = dir.Win(L"Sample.bin");
        IFileEntry* entry = util->NewFileEntry(path, FALSE);
        ASSERT_NE(entry, nullptr);
        // The size goes in as low and high DWORDs; 200000 fits in the low half.
        entry->SetSize(DWORD(bytes.size()), 0);
        Manager sig;
        const ULONGLONG size = bytes.size();
        const DWORD first4 = 0x4D5A9000u;
        EXPECT_TRUE(
            sig->MatchChecksums(entry, &size, first4, NaiveAdler(bytes.substr(0, 1024)), expected, nullptr));
        const ULONGLONG other = size + 1;
        EXPECT_FALSE(
            sig->MatchChecksums(entry, &other, first4, NaiveAdler(bytes.substr(0, 1024)), expected, nullptr));

        ASSERT_TRUE(entry->Map());
        // Starts 7 bytes before the end of the first two-page view and reads page * 2 + 14 bytes,
        // so it ends 7 bytes into the view after next; with 4096-byte pages that is 8185 to 16391,
        // past 16384.
        const std::size_t across = page * 2 - 7;
        std::string read(page * 2 + 14, '\0');
        EXPECT_TRUE(entry->ReadRange(read.data(), across, read.size()));
        EXPECT_EQ(read, bytes.substr(across, read.size()));
        std::string head(10, '\0');
        // A read at offset 0 makes the view move back to the start.
        EXPECT_TRUE(entry->ReadRange(head.data(), 0, head.size())) << "back to the start";
        EXPECT_EQ(head, bytes.substr(0, 10));
        // The range runs 5 bytes past the end, so the read fails.
        EXPECT_FALSE(entry->ReadRange(head.data(), bytes.size() - 5, head.size())) << "past the end";
        entry->Unmap();
        entry->Release();
        util->Release();
    }
    CFileEntry::SetWindowBytes(std::size_t(64) << 20);
}

// A file of more than 4 GiB (sparse: it takes no room) is read to its end,
// not through a view cut to the low 32 bits of its size.
TEST(SignatureManager, FilesBeyondFourGigabytesAreReadToTheEnd)
{
    DataFolder dir;
    const std::string tail = "the last bytes";
    // 2^32 + 4096 + 14 bytes; writing only the head and the tail leaves a hole between them.
    const ULONGLONG size = (ULONGLONG(1) << 32) + 4096 + tail.size();
    {
        const int fd = ::open(dir.Host("huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "MZ", 2, 0), 2);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(size - tail.size())), ssize_t(tail.size()));
        ::close(fd);
    }
    auto* util = new CFileUtil();
    std::wstring path = dir.Win(L"huge.bin");
    IFileEntry* entry = util->NewFileEntry(path, FALSE);
    ASSERT_NE(entry, nullptr);
    // Low half 4110, high half 1: a size cut to the low 32 bits would leave the tail unreachable.
    entry->SetSize(DWORD(size & 0xFFFFFFFFu), DWORD(size >> 32));
    ASSERT_TRUE(entry->Map());
    std::string read(tail.size(), '\0');
    EXPECT_TRUE(entry->ReadRange(read.data(), size - tail.size(), tail.size()));
    EXPECT_EQ(read, tail);
    std::string zeros(8192, 'x');
    // 8192 bytes from 4096 below 2^32 cross the 4 GiB mark inside the hole and read back as zeros.
    EXPECT_TRUE(entry->ReadRange(zeros.data(), (ULONGLONG(1) << 32) - 4096, zeros.size()));
    EXPECT_EQ(zeros, std::string(8192, '\0'));
    entry->Unmap();
    entry->Release();
    util->Release();
    // The sparse file is removed explicitly right after the test.
    std::filesystem::remove(dir.Host("huge.bin"));
}

} // namespace
