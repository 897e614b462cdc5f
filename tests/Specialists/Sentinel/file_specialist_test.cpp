// file_specialist_test.cpp - the file specialist's checks of single files
// (the host's disk walk, listed files, process images) over the real
// signature manager and definitions database.
#include <gtest/gtest.h>

#include "IFileUtil.h"
#include "inprocess_support.h"

namespace {

using namespace sentineltest;
using testsupport::WriteBytes;
using namespace std::string_literals;

// The file layer as the signature manager reaches it, counting every open.
class CountingEntry final : public IFileEntry {
public:
    // Takes over the reference that NewFileEntry returned.
    explicit CountingEntry(IFileEntry* inner) : m_inner(Ref<IFileEntry>::Adopt(inner)) {}
    void AddRef() override { m_refs.Add(); }
    void Release() override
    {
        // The entry deletes itself when its last reference goes; the destructor is private, so
        // Release is the only way to end it.
        if (m_refs.Drop() == 0)
            delete this;
    }
    BOOL Map() override
    {
        // Every Map is counted as an open, and every ReadRange as a read, so a test can see
        // whether the content was touched.
        ++opens;
        return m_inner->Map();
    }
    BOOL Unmap() override { return m_inner->Unmap(); }
    void SetPath(const std::wstring& path) override { m_inner->SetPath(path); }
    void SetSize(DWORD low, DWORD high) override { m_inner->SetSize(low, high); }
    void SetDirectory(BOOL d) override { m_inner->SetDirectory(d); }
    void SetTag(LONG tag) override { m_inner->SetTag(tag); }
    const wchar_t* GetPath() override { return m_inner->GetPath(); }
    LONGLONG GetSize() override { return m_inner->GetSize(); }
    BOOL IsDirectory() override { return m_inner->IsDirectory(); }
    LONG GetTag() override { return m_inner->GetTag(); }
    BOOL ReadRange(void* d, ULONGLONG offset, ULONGLONG count) override
    {
        ++reads;
        return m_inner->ReadRange(d, offset, count);
    }
    void SetHostPath(const std::string& host) override { m_inner->SetHostPath(host); }
    const std::string& GetHostPath() override { return m_inner->GetHostPath(); }

    // When both stay 0, the specialist decided without looking at the file's content.
    int opens = 0;
    int reads = 0;

private:
    ~CountingEntry() = default;
    Ref<IFileEntry> m_inner;
    RefCount m_refs;
};

class FileSpecialistTest : public ::testing::Test {
protected:
    // An entry for the file as the host's walk makes it.
    Ref<CountingEntry> Entry(const std::wstring& path, LONG tag = 0)
    {
        auto files = Ref<IFileUtil>::Adopt(world_.Host().Get<IFileUtil>(IID_IFileUtil));
        std::wstring p = path;
        const ULONGLONG size = files->GetFileSize(p);
        auto entry = Ref<CountingEntry>::Adopt(new CountingEntry(files->NewFileEntry(p, FALSE)));
        // The size is split into 32-bit halves. For example, 0x140000000 gives low 0x40000000 and
        // high 1.
        entry->SetSize(DWORD(size), DWORD(size >> 32));
        // The process image test passes tag 1 here.
        entry->SetTag(tag);
        return entry;
    }

    World world_;
    utiltest::DriveCFolder dir_{"walk"};
    Ref<ScanOptions> options_ = Ref<ScanOptions>::Adopt(new ScanOptions);
};

TEST_F(FileSpecialistTest, WalkOpensOnlyFilesWhoseSizeADefinitionHas)
{
    const std::string bytes = "MZ\x90\x00 random-named sample"s;
    const stdfs::path host = *platform::fs::HostPath(dir_.Win());
    WriteBytes(host / "named.bin", bytes);
    WriteBytes(host / "sized.bin", bytes);
    // One byte longer than the definitions' sample, so no definition has its size; empty.bin has
    // size 0.
    WriteBytes(host / "other.bin", bytes + "x");
    WriteBytes(host / "empty.bin", "");

    testsupport::DefinitionsScript defs;
    const int join = defs.Join(defs.Malware("Worm.Sample"), kFileGuid);
    FileDefinition(defs, join, "%temp%", "[Random Name]", host / "sized.bin");
    const int named = defs.Join(defs.Malware("Worm.Named"), kFileGuid);
    // named.bin has the same bytes, and so the same size, as sized.bin.
    FileDefinition(defs, named, "C:\\elsewhere", "named.bin", host / "named.bin");
    world_.Load(defs);
    auto files = world_.Make<CCommonFileSpecialist>();
    EXPECT_EQ(files->IndexedDefinitionCount(), 2u);

    ScanJob walk(1, options_.get(), {}, SCAN_FLAG_FULL);
    auto other = Entry(dir_.Win(L"other.bin"));
    auto empty = Entry(dir_.Win(L"empty.bin"));
    EXPECT_EQ(files->ScanFile(&walk, other.get()), 0);
    EXPECT_EQ(files->ScanFile(&walk, empty.get()), 0);
    // Both files are rejected by size alone, without a single open or read.
    EXPECT_EQ(other->opens + other->reads + empty->opens + empty->reads, 0);

    // In a full scan's walk only the random-name definition is considered;
    // a second look at the same path reports nothing new.
    auto sized = Entry(dir_.Win(L"sized.bin"));
    EXPECT_EQ(files->ScanFile(&walk, sized.get()), 1);
    // A fresh entry for the same path still returns 1, but the walk's results stay at one.
    EXPECT_EQ(files->ScanFile(&walk, Entry(dir_.Win(L"sized.bin")).get()), 1);
    ASSERT_EQ(walk.Results()->GetCount(), 1);
    EXPECT_EQ(walk.Joins(), std::vector<LONG>{join});

    // In a scan of listed files every definition of the size is considered:
    // the first one that matches reports the file.
    ScanJob listed(2, options_.get(), {}, SCAN_FLAG_LISTED_FILES);
    // named.bin matches the random-name definition's bytes, and that definition comes first, so
    // its join is attached rather than the named one.
    EXPECT_EQ(files->ScanFile(&listed, Entry(dir_.Win(L"named.bin")).get()), 1);
    EXPECT_EQ(listed.Joins(), std::vector<LONG>{join});
    EXPECT_EQ(listed.AttachCount(), 1);
}

TEST_F(FileSpecialistTest, ProcessImagesAreFoundByDigestWithTheFirstRowsJoin)
{
    // The literal is split because "\x7fE" would read as a single longer hex escape.
    const std::string bytes = "\x7f"
                              "ELF process image sample"s;
    const stdfs::path host = *platform::fs::HostPath(dir_.Win());
    WriteBytes(host / "image", bytes);
    // One extra byte gives quiet a different digest from image.
    WriteBytes(host / "quiet", bytes + "!");

    testsupport::DefinitionsScript defs;
    const int first = defs.Join(defs.Malware("Trojan.First"), kFileGuid);
    const int second = defs.Join(defs.Malware("Trojan.Second"), kFileGuid);
    // The digest as `md5sum` prints it (lower case) and a text that would
    // end the statement if it were spliced in.
    defs.File(first, "C:\\x", "image", Md5sum(host / "image"), 0);
    // The second malware matches image as well, but the first row's join is the one used.
    defs.File(second, "C:\\x", "image", Md5sum(host / "image"), 0);
    defs.File(second, "C:\\x", "quiet", Md5sum(host / "quiet"), 0);
    defs.File(second, "C:\\x", "odd", "' OR '1'='1", 0);
    world_.Load(defs);
    auto files = world_.Make<CCommonFileSpecialist>();
    // quiet is ignored, so its match is logged as ignored and not reported.
    Ref<IIgnoreManager>::Adopt(world_.Host().Get<IIgnoreManager>(IID_IIgnoreManager))
        ->AddFile(dir_.Win(L"quiet"), L"");

    // Only the first join has malware data, so the ignored event names the second one by
    // "MalDataID-" and its id.
    ScanJob scan(3, options_.get(), {{first, {1, L"Trojan.First", 2, 1}}}, SCAN_FLAG_FULL);
    EXPECT_EQ(files->ScanFile(&scan, Entry(dir_.Win(L"image"), 1).get()), 1);
    // An ignored match returns 0.
    EXPECT_EQ(files->ScanFile(&scan, Entry(dir_.Win(L"quiet"), 1).get()), 0);
    EXPECT_EQ(scan.Joins(), std::vector<LONG>{first});

    const auto events = world_.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<0>(events[0]), L"PROCESS_FOUND");
    EXPECT_EQ(std::get<2>(events[0]), L"Trojan.First");
    EXPECT_EQ(std::get<0>(events[1]), L"IGNORED_PROCESS_FOUND");
    EXPECT_EQ(std::get<2>(events[1]), L"MalDataID-" + std::to_wstring(second));
}

TEST_F(FileSpecialistTest, FullPassReportsOnlyInsideScanPathsAndStopsWhenAsked)
{
    const stdfs::path host = *platform::fs::HostPath(dir_.Win());
    WriteBytes(host / "in" / "any.dat", "whatever");
    WriteBytes(host / "out" / "any.dat", "whatever");

    testsupport::DefinitionsScript defs;
    const int join = defs.Join(defs.Malware("Adware.Any"), kFileGuid);
    // Size 0: any file at the place counts, whatever its content.
    defs.File(join, platform::text::ToUtf8(dir_.Win(L"in")), "any.dat", "", 0);
    defs.File(join, platform::text::ToUtf8(dir_.Win(L"out")), "any.dat", "", 0);
    world_.Load(defs);
    auto files = world_.Make<CCommonFileSpecialist>();

    options_->AddPath(dir_.Win(L"in"));
    ScanJob scan(4, options_.get(), {});
    files->Scan(&scan);
    ASSERT_EQ(scan.Results()->GetCount(), 1);
    // The reported path is in lower case, and only the copy inside the scan path is reported.
    EXPECT_EQ(scan.Results()->GetAt(0)->GetItemPath(), platform::text::ToLower(dir_.Win(L"in\\any.dat")));

    ScanJob stopped(5, options_.get(), {});
    // Stopping after 0 steps ends the pass before any report.
    stopped.StopAfter(0);
    files->Scan(&stopped);
    EXPECT_EQ(stopped.Results()->GetCount(), 0);

    auto none = Ref<ScanOptions>::Adopt(new ScanOptions);
    ScanJob noPaths(6, none.get(), {});
    files->Scan(&noPaths);
    // A job with no scan paths posts no statuses at all.
    EXPECT_TRUE(noPaths.Statuses().empty());
}

} // namespace
