// volume_test.cpp - NTFS drives served by the layer, checked against
// ntfs-3g's tools on images made by mkntfs with several sector and cluster
// sizes; volume information and free space of folder-backed drives.
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "tests/platform/ntfs_drive_fixture.h"
#include "tests/support/NtfsPatch.h"

namespace {

namespace stdfs = std::filesystem;
namespace fs = platform::fs;
namespace vol = platform::volume;
using platform::GetLastError;
using platform::SetLastError;
using platform::text::FromUtf8;
using platform::text::ToUtf8;

// Every path below a Windows folder through FindFirstFile, in the form
// ntfsls -R -F prints ("/Docs/", "/Docs/readme.txt").
void Walk(const std::wstring& windowsFolder, const std::string& shown, std::set<std::string>& out)
{
    // Lists the folder with the pattern "\\*"; if even that fails, out is left as it was, which
    // also ends the recursion at any folder that cannot be entered.
    fs::FindData d;
    HANDLE h = fs::FindFirstFile(windowsFolder + L"\\*", &d);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        // The self and parent entries are skipped, or the walk would recurse into the same folder
        // and its parent without end.
        if (d.cFileName == L"." || d.cFileName == L"..")
            continue;
        const bool folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The recursive call gets this path without the trailing slash that marks folders in the
        // set, so children read "/Docs/readme.txt", not "/Docs//readme.txt".
        const std::string path = shown + "/" + ToUtf8(d.cFileName);
        out.insert(folder ? path + "/" : path);
        if (folder)
            Walk(windowsFolder + L"\\" + d.cFileName, path, out);
    } while (fs::FindNextFile(h, &d));
    fs::FindClose(h);
}

// Gives the whole file as bytes. A failed open gives "<open failed N>" instead, with N the last
// error, so a contents mismatch shows the error code and a caller can test for the "<open "
// prefix. The size, when asked for, comes from the handle, apart from how many bytes the reads
// return.
std::string ReadAll(const std::wstring& path, std::int64_t* size = nullptr)
{
    HANDLE h = fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE)
        return "<open failed " + std::to_string(GetLastError()) + ">";
    if (size)
        fs::GetFileSizeEx(h, size);
    std::string bytes;
    char buf[70000];
    DWORD n = 0;
    // Reads in 70000-byte chunks until a read fails or returns zero bytes, which is the end of the
    // file.
    while (fs::ReadFile(h, buf, sizeof buf, &n) && n > 0)
        bytes.append(buf, n);
    fs::CloseHandle(h);
    return bytes;
}

// Asks for a handle's extents from VCN 0 and turns the reply into {vcn, lcn, count} runs; on
// failure it gives no runs and, when error is given, the last error.
std::vector<testsupport::OracleRun> Extents(HANDLE h, DWORD* error = nullptr)
{
    std::vector<testsupport::OracleRun> runs;
    // A 16-byte header (extent count at 0, starting VCN at 8) and room for 4096 extents of 16
    // bytes each (next VCN, then LCN).
    std::vector<std::uint8_t> out(16 + 16 * 4096);
    vol::STARTING_VCN_INPUT_BUFFER in{0};
    DWORD got = 0;
    // Cleared first so an error left by an earlier call is never reported for this one.
    SetLastError(0);
    if (!vol::DeviceIoControl(h, vol::FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                              DWORD(out.size()), &got)) {
        if (error)
            *error = GetLastError();
        return runs;
    }
    DWORD count = 0;
    std::int64_t vcn = 0;
    std::memcpy(&count, out.data(), 4);
    std::memcpy(&vcn, out.data() + 8, 8);
    // Each extent stores only where the next one begins, so its length comes from the previous
    // end: from a start of 0, extents ending at 4 and 10 at LCNs 100 and 200 give {0,100,4} and
    // {4,200,6}.
    for (DWORD i = 0; i < count; ++i) {
        std::int64_t next = 0, lcn = 0;
        std::memcpy(&next, out.data() + 16 + 16 * i, 8);
        std::memcpy(&lcn, out.data() + 24 + 16 * i, 8);
        runs.push_back({vcn, lcn, next - vcn});
        vcn = next;
    }
    return runs;
}

using NtfsDriveTest = fstest::NtfsDriveFixture;

// Each TEST_P of NtfsDriveTest runs once for every image in testsupport::kNtfsImages.
INSTANTIATE_TEST_SUITE_P(Images, NtfsDriveTest, ::testing::ValuesIn(testsupport::kNtfsImages));

TEST_P(NtfsDriveTest, PathsSizesAndContentsMatchNtfs3g)
{
    ASSERT_TRUE(vol::IsNtfsDrive(L'D'));
    EXPECT_EQ(fs::GetDriveType(L"D:\\"), DRIVE_FIXED);
    // Bit 3 of the drive mask is D, counting A as bit 0.
    EXPECT_TRUE(fs::GetLogicalDrives() & (1u << 3));

    std::set<std::string> ours;
    Walk(L"D:", "", ours);
    const std::set<std::string> theirs = testsupport::NtfslsPaths(image_, base_);
    // The oracle must list more than 300 paths, so a near-empty listing on both sides cannot pass.
    ASSERT_GT(theirs.size(), 300u);
    EXPECT_EQ(ours, theirs);

    // Contents and sizes of every file outside the pads (their listing is
    // enough) equal ntfscat's.
    for (const std::string& path : theirs) {
        // rfind(x, 0) == 0 tests for a prefix: folders, everything under /Pads/ and every
        // /Links/another name except the one holding "number 7." are left unread.
        if (path.back() == '/' || path.rfind("/Pads/", 0) == 0 ||
            (path.rfind("/Links/another", 0) == 0 && path.find("number 7.") == std::string::npos))
            continue;
        std::wstring windows = L"D:" + FromUtf8(path);
        for (wchar_t& c : windows)
            if (c == L'/')
                c = L'\\';
        // Starts at -1 so a size that is never filled in fails the check.
        std::int64_t size = -1;
        const std::string bytes = ReadAll(windows, &size);
        const std::string expected = testsupport::NtfscatBytes(image_, path, base_);
        EXPECT_EQ(bytes.size(), expected.size()) << path;
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch reports the path and not both files'
        // bytes.
        EXPECT_TRUE(bytes == expected) << path;
        EXPECT_EQ(size, std::int64_t(expected.size())) << path;
    }
}

TEST_P(NtfsDriveTest, NamesResolveWithoutRegardToCaseAndMetafilesStayHidden)
{
    EXPECT_EQ(ReadAll(L"d:\\DOCS\\README.TXT"), "small resident text\n");
    // Upper-case "SS" does not stand for "ß", so this open fails and yields ReadAll's error text;
    // single letters such as Ü and Cyrillic ones match their other case, as the next line shows.
    EXPECT_EQ(ReadAll(L"D:\\ünïcödé ORDNER\\GRÜSSE 中文 файл.txt").substr(0, 6), "<open ");
    EXPECT_EQ(ReadAll(L"D:\\ÜNÏCÖDÉ ordner\\grüße 中文 ФАЙЛ.TXT"), "grüße\n");
    EXPECT_EQ(fs::GetFileAttributes(L"D:\\Docs\\Deep") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    struct Case {
        const wchar_t* path;
        DWORD error;
    } cases[] = {
        {L"D:\\$MFT", ERROR_FILE_NOT_FOUND},
        {L"D:\\Docs\\missing.txt", ERROR_FILE_NOT_FOUND},
        {L"D:\\Missing\\readme.txt", ERROR_PATH_NOT_FOUND},
        {L"D:\\Docs\\readme.txt\\below", ERROR_PATH_NOT_FOUND},
        {L"D:\\Docs\\readme.txt:stream:$DATA", ERROR_FILE_NOT_FOUND},
    };
    // A hidden metafile, a missing name in an existing folder and a stream the file lacks are not
    // found; a missing folder or a file used as a folder is a path not found.
    for (const Case& c : cases) {
        // Cleared so the error checked is the one this open sets.
        SetLastError(0);
        EXPECT_EQ(fs::CreateFile(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << ToUtf8(c.path);
    }
    // Nothing on the drive can be changed.
    EXPECT_EQ(fs::CreateFile(L"D:\\Docs\\readme.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(fs::CreateFile(L"D:\\new.txt", GENERIC_READ, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    // Opening the raw volume for writing, with share mode 3 (read and write), is refused the same
    // way as changing a file.
    EXPECT_EQ(fs::CreateFile(L"\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    // A folder opens only with backup semantics.
    EXPECT_EQ(fs::CreateFile(L"D:\\Docs", GENERIC_READ, 3, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Every name, in folders whose index has several levels (the pads) too,
    // found by its upper-case form.
    for (const std::string& path : testsupport::NtfslsPaths(image_, base_)) {
        std::wstring windows = L"D:" + FromUtf8(path);
        for (wchar_t& c : windows)
            c = c == L'/' ? L'\\' : (c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c);
        // Folder paths from the listing end in a separator, which is dropped before the lookup.
        if (windows.back() == L'\\')
            windows.pop_back();
        EXPECT_NE(fs::GetFileAttributes(windows), INVALID_FILE_ATTRIBUTES) << path;
    }

    fs::FindData d;
    HANDLE h = fs::FindFirstFile(L"D:\\docs\\*.BIN", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names{d.cFileName};
    while (fs::FindNextFile(h, &d))
        names.push_back(d.cFileName);
    fs::FindClose(h);
    // An upper-case pattern over a lower-case folder name still matches, and names come back as
    // stored, in this order.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"big.bin", L"fragmented.bin", L"sparse.bin"}));
}

TEST_P(NtfsDriveTest, VolumeDataBitmapAndInformationMatchNtfs3g)
{
    // Both tools' outputs become name-to-value maps of strings, so each volume field below is
    // compared as text through std::to_string.
    const auto cluster = testsupport::OracleFields(Oracle({"ntfscluster", "-i", image_.string()}));
    const auto info = testsupport::OracleFields(Oracle({"ntfsinfo", "-m", image_.string()}));

    // "\\\\.\\D:" opens the volume itself rather than a file on it.
    HANDLE raw =
        fs::CreateFile(L"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    vol::NTFS_VOLUME_DATA_BUFFER data{};
    DWORD got = 0;
    ASSERT_TRUE(
        vol::DeviceIoControl(raw, vol::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &got));
    EXPECT_EQ(got, 96u);
    EXPECT_EQ(std::to_string(data.BytesPerSector), cluster.at("bytes per sector"));
    EXPECT_EQ(std::to_string(data.BytesPerCluster), cluster.at("bytes per cluster"));
    EXPECT_EQ(std::to_string(data.TotalClusters), info.at("Volume Size in Clusters"));
    // Initialized MFT records are the valid data length divided by the record size, e.g. 262144
    // bytes of 1024-byte records give 256.
    EXPECT_EQ(std::to_string(data.MftValidDataLength / data.BytesPerFileRecordSegment),
              cluster.at("initialized mft records"));
    EXPECT_EQ(std::to_string(data.BytesPerFileRecordSegment), info.at("MFT Record Size"));
    EXPECT_EQ(std::to_string(data.MftStartLcn), info.at("LCN of Data Attribute for FILE_MFT"));
    EXPECT_EQ(std::to_string(data.Mft2StartLcn), info.at("LCN of Data Attribute for File_MFTMirr"));
    // The MFT zone has no oracle value; it is only checked to be a nonempty range inside the
    // volume.
    EXPECT_LT(data.MftZoneStart, data.MftZoneEnd);
    EXPECT_LE(data.MftZoneEnd, data.TotalClusters);
    SetLastError(0);
    // A buffer one byte short of the 96-byte reply fails outright instead of being filled in part.
    EXPECT_FALSE(vol::DeviceIoControl(raw, vol::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, 95, &got));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The bitmap equals $Bitmap's bytes; a short buffer gets the part that fits.
    const std::string bitmap = Oracle({"ntfscat", "-i", "6", image_.string()});
    // Room for the header and all of $Bitmap, more than a reply starting at LCN 8 needs.
    std::vector<std::uint8_t> out(16 + bitmap.size());
    vol::STARTING_LCN_INPUT_BUFFER from{13}; // rounded down to 8
    ASSERT_TRUE(vol::DeviceIoControl(raw, vol::FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, out.data(),
                                     DWORD(out.size()), &got));
    const auto* vb = reinterpret_cast<const vol::VOLUME_BITMAP_BUFFER*>(out.data());
    EXPECT_EQ(vb->StartingLcn, 8);
    EXPECT_EQ(vb->BitmapSize, data.TotalClusters - 8);
    // Whole bytes needed for BitmapSize bits: 100 bits take (100 + 7) / 8 = 13 bytes.
    const std::size_t bytes = std::size_t((vb->BitmapSize + 7) / 8);
    std::int64_t freeClusters = 0;
    // Counts free clusters in $Bitmap: cluster c is bit c % 8 of byte c / 8, and a clear bit is
    // free; cluster 13 is bit 5 of byte 1.
    for (std::int64_t c = 0; c < data.TotalClusters; ++c)
        freeClusters += ((bitmap[std::size_t(c / 8)] >> (c % 8)) & 1) == 0;
    EXPECT_EQ(data.FreeClusters, freeClusters);
    EXPECT_EQ(got, 16 + bytes);
    // LCN 8 starts at byte 1 of $Bitmap, so the reply is compared from there; its final byte is
    // left out of the comparison.
    EXPECT_EQ(std::memcmp(vb->Buffer, bitmap.data() + 1, bytes - 1), 0);
    ASSERT_FALSE(
        vol::DeviceIoControl(raw, vol::FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, out.data(), 20, &got));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(got, 20u);
    // A start at TotalClusters lies one past the last cluster and is refused.
    from.StartingLcn = data.TotalClusters;
    EXPECT_FALSE(vol::DeviceIoControl(raw, vol::FSCTL_GET_VOLUME_BITMAP, &from, sizeof from, out.data(),
                                      DWORD(out.size()), &got));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Raw reads are whole sectors; the first one is the boot sector.
    std::vector<char> sector(data.BytesPerSector);
    DWORD n = 0;
    ASSERT_TRUE(fs::ReadFile(raw, sector.data(), DWORD(sector.size()), &n));
    // Bytes 3 to 10 of an NTFS boot sector are its "NTFS    " identifier.
    EXPECT_EQ(std::string(sector.data() + 3, 8), "NTFS    ");
    EXPECT_FALSE(fs::ReadFile(raw, sector.data(), 100, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(fs::CloseHandle(raw));

    wchar_t label[32], fsName[16];
    DWORD serial = 0, maxLength = 0, flags = 0;
    ASSERT_TRUE(vol::GetVolumeInformation(L"D:\\", label, 32, &serial, &maxLength, &flags, fsName, 16));
    EXPECT_EQ(std::wstring(label), L"Fixture");
    EXPECT_EQ(std::wstring(fsName), L"NTFS");
    EXPECT_EQ(maxLength, 255u);
    // The serial is the low 32 bits of the 64-bit volume serial number.
    EXPECT_EQ(serial, DWORD(data.VolumeSerialNumber));
    // A 3-character label buffer cannot hold "Fixture" and its terminator; null outputs are
    // accepted.
    EXPECT_FALSE(vol::GetVolumeInformation(L"D:\\", label, 3, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);

    std::uint64_t callerFree = 0, total = 0, free = 0;
    // A path below the root gives the drive's figures in bytes: cluster counts times the cluster
    // size, with free clusters as counted from $Bitmap above.
    ASSERT_TRUE(vol::GetDiskFreeSpaceEx(L"D:\\Docs", &callerFree, &total, &free));
    EXPECT_EQ(free, std::uint64_t(freeClusters) * data.BytesPerCluster);
    EXPECT_EQ(total, std::uint64_t(data.TotalClusters) * data.BytesPerCluster);
}

TEST_P(NtfsDriveTest, RetrievalPointersMatchNtfsinfoRunLists)
{
    struct Case {
        const wchar_t* open;
        const char* path;
        const char* attribute;
        DWORD flags;
    } cases[] = {
        {L"D:\\Docs\\fragmented.bin", "/Docs/fragmented.bin", "$DATA", 0},
        {L"D:\\Docs\\sparse.bin", "/Docs/sparse.bin", "$DATA", 0},
        {L"D:\\Docs\\big.bin::$DATA", "/Docs/big.bin", "$DATA", 0},
        {L"D:\\Many", "/Many", "$INDEX_ALLOCATION", FILE_FLAG_BACKUP_SEMANTICS},
        {L"D:\\Pads:$I30:$INDEX_ALLOCATION", "/Pads", "$INDEX_ALLOCATION", 0},
        {L"D:\\Links\\original.txt::$ATTRIBUTE_LIST", "/Links/original.txt", "$ATTRIBUTE_LIST", 0},
    };
    // Each case opens one attribute (plain data, an explicit ::$DATA stream, a folder's index
    // allocation through backup semantics or a named $I30 stream, an attribute list) and compares
    // its extents with ntfsinfo's run list.
    for (const Case& c : cases) {
        const auto expected = testsupport::NtfsinfoRuns(image_, c.path, c.attribute, base_);
        // An empty oracle list would match a failed Extents call, which also gives no runs.
        ASSERT_FALSE(expected.empty()) << c.path << " " << c.attribute;
        HANDLE h = fs::CreateFile(c.open, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, c.flags);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ToUtf8(c.open) << " " << GetLastError();
        EXPECT_EQ(Extents(h), expected) << ToUtf8(c.open);
        fs::CloseHandle(h);
    }

    // A fragmented file's extents come in parts when the buffer is short,
    // from the extent that holds the starting VCN.
    const auto all = testsupport::NtfsinfoRuns(image_, "/Docs/fragmented.bin", "$DATA", base_);
    ASSERT_GE(all.size(), 3u);
    HANDLE h = fs::CreateFile(L"D:\\Docs\\fragmented.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    std::vector<std::uint8_t> out(16 + 16 * 2);
    // Starts at the last cluster of the second extent: with all[1] at VCN 5 for 3 clusters, VCN 7.
    vol::STARTING_VCN_INPUT_BUFFER in{all[1].vcn + all[1].count - 1};
    DWORD got = 0;
    EXPECT_FALSE(vol::DeviceIoControl(h, vol::FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                                      DWORD(out.size()), &got));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // The short buffer holds the header and exactly two extents: 16 + 2 × 16 = 48 bytes.
    EXPECT_EQ(got, 48u);
    auto field = [&out](std::size_t at) {
        std::int64_t v = 0;
        std::memcpy(&v, out.data() + at, 8);
        return v;
    };
    // The count is a 4-byte field, so only the low half of the first 8 bytes is kept.
    EXPECT_EQ(field(0) & 0xFFFFFFFF, 2); // the extent count
    // The start moves back to where its extent begins, 5 in the example above, not 7.
    EXPECT_EQ(field(8), all[1].vcn);     // from the extent that holds the start
    EXPECT_EQ(field(24), all[1].lcn);
    // The second extent returned is all[2], whose next VCN is its end.
    EXPECT_EQ(field(32), all[2].vcn + all[2].count);
    // A start at VCN 2^40, past the end of the file, fails with ERROR_HANDLE_EOF.
    in.StartingVcn = 1ll << 40;
    EXPECT_FALSE(vol::DeviceIoControl(h, vol::FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                                      DWORD(out.size()), &got));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    fs::CloseHandle(h);

    // Resident and empty files have no extents.
    for (const wchar_t* path : {L"D:\\Docs\\readme.txt", L"D:\\Docs\\empty.dat"}) {
        h = fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        DWORD error = 0;
        // Extents gives no runs both on failure and when there are none, so the error tells them
        // apart.
        EXPECT_TRUE(Extents(h, &error).empty());
        EXPECT_EQ(error, ERROR_HANDLE_EOF) << ToUtf8(path);
        fs::CloseHandle(h);
    }
}

// A folder whose index names one of the folders above it (a damaged
// volume): the name is listed, but a path that enters a folder a second time
// is refused as damage, so no path, and no walk of the tree, goes round the
// loop without end.
class NtfsLoopTest : public fstest::NtfsDriveFixture {};

INSTANTIATE_TEST_SUITE_P(Images, NtfsLoopTest, ::testing::Values("s512-c4096"));

TEST_P(NtfsLoopTest, AFolderLoopIsRefusedAsDamage)
{
    const std::uint64_t deep = testsupport::NtfsRecordOf(image_, u"/Docs/Deep");
    const std::uint64_t deepest = testsupport::NtfsRecordOf(image_, u"/Docs/Deep/Deeper/Deepest");
    ASSERT_NE(deep, 0u);
    ASSERT_NE(deepest, 0u);
    // Each index entry of "leaf.txt" in Deepest now names Deep.
    int patched = 0;
    // Edits Deepest's record in place; a record with no $INDEX_ROOT is left untouched.
    ASSERT_TRUE(testsupport::EditNtfsRecord(image_, deepest, [&](std::vector<std::uint8_t>& rec) {
        const std::size_t a = testsupport::NtfsAttributeAt(rec, platform::ntfs::kAttrIndexRoot);
        if (a == 0)
            return;
        // The index node header follows the resident value, found through the 16-bit value offset
        // at 0x14 of the attribute header, after the 16-byte index root header.
        const std::size_t node = a + platform::ntfs::Le16(rec.data() + a + 0x14) + 0x10;
        // Entries start at the node's 32-bit entries offset; the walk stops once an entry's name
        // at 0x52 would start past the record.
        for (std::size_t e = node + platform::ntfs::Le32(rec.data() + node); e + 0x52 <= rec.size();) {
            const std::uint8_t* entry = rec.data() + e;
            if (platform::ntfs::Le32(entry + 0x0C) & 0x02)
                break; // the closing entry
            // The byte at 0x50 is the name length in UTF-16 units, and the name itself starts at
            // 0x52.
            const std::u16string name(reinterpret_cast<const char16_t*>(entry + 0x52), entry[0x50]);
            if (platform::text::EqualsNoCase(platform::text::FromUtf16(name), L"leaf.txt")) {
                // An entry's first six bytes are the record number of the file it names and the
                // next two its sequence number, so leaf.txt now names Deep.
                std::memcpy(rec.data() + e, &deep, 6); // record number; sequence left 0
                std::memset(rec.data() + e + 6, 0, 2);
                ++patched;
            }
            // Each entry's own length, the 16-bit field at 0x08, leads to the next.
            e += platform::ntfs::Le16(entry + 0x08);
        }
    }));
    // With no entry patched there is no loop, and the checks below would prove nothing.
    ASSERT_GT(patched, 0);

    const std::wstring loop = L"D:\\Docs\\Deep\\Deeper\\Deepest\\leaf.txt";
    fs::FindData d;
    // Listing the entry reads it from Deepest's index without entering it, so this succeeds.
    HANDLE h = fs::FindFirstFile(loop, &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << "listed as the folder it names";
    fs::FindClose(h);
    // Resolving leaf.txt enters Deep, already on the path, a second time; the longer path goes
    // round the loop twice. Both are refused with ERROR_FILE_CORRUPT, looked up or listed.
    for (const std::wstring& path : {loop, loop + L"\\Deeper\\Deepest\\leaf.txt\\Deeper"}) {
        SCOPED_TRACE(ToUtf8(path));
        ASSERT_EQ(fs::GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
        ASSERT_EQ(fs::FindFirstFile(path + L"\\*", &d), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_CORRUPT);
    }
    // A walk of the tree ends, and goes no deeper than the loop's entry.
    std::set<std::string> ours;
    // Walk records leaf.txt as a folder, but listing it fails, so the recursion stops there; any
    // path holding "leaf.txt/D" would mean it went on into Deeper.
    Walk(L"D:\\Docs", "/Docs", ours);
    EXPECT_TRUE(ours.count("/Docs/Deep/Deeper/Deepest/leaf.txt/"));
    for (const std::string& path : ours)
        EXPECT_EQ(path.find("leaf.txt/D"), std::string::npos) << path;
}

class VolumeInfoTest : public fstest::PrefixTest {};

TEST_F(VolumeInfoTest, FolderDriveGivesTheHostFileSystem)
{
    const auto findmnt = testsupport::FindTool("findmnt");
    if (findmnt.empty())
        GTEST_SKIP() << "findmnt is not installed";
    // findmnt names the type of the host file system holding drive C's folder; trailing newlines
    // and spaces are trimmed before the comparison.
    std::string type =
        testsupport::OracleOutput({"findmnt", "-n", "-o", "FSTYPE", "--target", driveC_.string()}, base_);
    while (!type.empty() && (type.back() == '\n' || type.back() == ' '))
        type.pop_back();
    wchar_t fsName[64];
    wchar_t label[8];
    ASSERT_TRUE(vol::GetVolumeInformation(L"C:\\", label, 8, nullptr, nullptr, nullptr, fsName, 64));
    EXPECT_EQ(ToUtf8(fsName), type);
    EXPECT_EQ(std::wstring(label), L"");
    EXPECT_FALSE(vol::IsNtfsDrive(L'C'));

    std::uint64_t callerFree = 0, total = 0, free = 0;
    ASSERT_TRUE(vol::GetDiskFreeSpaceEx(L"C:\\windows", &callerFree, &total, &free));
    EXPECT_GT(total, 0u);
    // The caller's free space can be no more than the drive's, and that no more than its total.
    EXPECT_LE(callerFree, free);
    EXPECT_LE(free, total);

    SetLastError(0);
    // Drive Q has no mapping, so the call fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(vol::GetVolumeInformation(L"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A file that is no NTFS volume makes no drive.
    fstest::WriteFile(base_ / "junk.img", std::string(4096, 'x'));
    // The link named "e::" under dosdevices points drive E at 4096 'x' bytes, which hold no NTFS
    // volume, so E is neither NTFS nor a drive with a root.
    stdfs::create_symlink(base_ / "junk.img", prefix_ / "dosdevices" / "e::");
    EXPECT_FALSE(vol::IsNtfsDrive(L'E'));
    EXPECT_EQ(fs::GetDriveType(L"E:\\"), DRIVE_NO_ROOT_DIR);
}

} // namespace
