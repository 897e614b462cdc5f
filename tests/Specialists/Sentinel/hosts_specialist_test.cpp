// hosts_specialist_test.cpp - how the hosts-file specialist reads a line,
// and its clean: a line goes only when it still holds the found text and
// the janitor recorded it; every other byte of the file stays.
#include <gtest/gtest.h>

#include "inprocess_support.h"

namespace {

using namespace sentineltest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using namespace std::string_literals;

TEST(HostsLine, Tokens)
{
    struct Case {
        const char* line;
        const char* first;  // null: no tokens
        const char* second; // null: no second token
    };
    const Case cases[] = {
        {"1.2.3.4 evil.example", "1.2.3.4", "evil.example"},
        {"1.2.3.4\tevil.example", "1.2.3.4", "evil.example"},
        {"  1.2.3.4   evil.example\r", "1.2.3.4", "evil.example"},
        {"1.2.3.4 evil.example #note", "1.2.3.4", "evil.example#note"},
        {"1.2.3.4 a.example b.example", "1.2.3.4", "a.exampleb.example"},
        {"  # 1.2.3.4 evil.example", nullptr, nullptr},
        {"1.2#3.4 evil.example", "1.2#3.4", "evil.example"},
        {"1.2.3.4 ", "1.2.3.4", ""},
        {"1.2.3.4", "1.2.3.4", nullptr},
        {"\r", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto line = sentinel::ParseHostsLine(c.line);
        ASSERT_EQ(line.has_value(), c.first != nullptr) << c.line;
        if (!line)
            continue;
        EXPECT_EQ(line->first, c.first) << c.line;
        ASSERT_EQ(line->second.has_value(), c.second != nullptr) << c.line;
        if (c.second) {
            EXPECT_EQ(*line->second, c.second) << c.line;
        }
    }
}

class HostsCleanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosts_ = *platform::fs::HostPath(sentinel::GetHostsFilePath(2));
        testsupport::DefinitionsScript defs;
        join_ = defs.Join(defs.Malware("Hijack.Hosts"), kHostsGuid);
        defs.HostsLine(join_, "0.0.0.0", "a.example");
        defs.HostsLine(join_, "0.0.0.0", "b.example");
        defs.HostsLine(join_, "0.0.0.0", "A.example"); // case counts: matches nothing below
        world_.Load(defs);
        options_->SetOption2(1);
    }
    void TearDown() override
    {
        std::error_code ec;
        stdfs::remove(hosts_, ec);
    }

    // Scans, selects every finding and cleans them in a clean job of the scan.
    std::vector<LONG> ScanAndClean(const std::string& before, const std::string* changed = nullptr)
    {
        WriteBytes(hosts_, before);
        auto specialist = world_.Make<CCommonHostFileSpecialist>();
        ScanJob scan(1, options_.get(), {});
        specialist->Scan(&scan);
        if (changed)
            WriteBytes(hosts_, *changed);
        for (LONG i = 0; i < scan.Results()->GetCount(); ++i)
            scan.Results()->GetAt(i)->SetSelected(1);
        CleanJob clean(1, scan.Results(), world_.Janitors().get());
        specialist->Clean(&clean);
        std::vector<LONG> states;
        for (LONG i = 0; i < scan.Results()->GetCount(); ++i)
            states.push_back(scan.Results()->GetAt(i)->GetCleanState());
        return states;
    }

    World world_;
    stdfs::path hosts_;
    int join_ = 0;
    Ref<ScanOptions> options_ = Ref<ScanOptions>::Adopt(new ScanOptions);
};

TEST_F(HostsCleanTest, RemovedLinesTakeTheirLineFeedAndOtherBytesStay)
{
    // Lines 0 and 2 of four, no final line feed; a NUL and 8-bit text stay.
    const std::string text = "0.0.0.0 a.example\nkeep\0one\xe9\n0.0.0.0 b.example\n0.0.0.0 A.exampl\xe9"s;
    EXPECT_EQ(ScanAndClean(text), (std::vector<LONG>{1, 1}));
    EXPECT_EQ(ReadBytes(hosts_), "\nkeep\0one\xe9\n0.0.0.0 A.exampl\xe9"s);

    // CR LF line ends stay; the last line without a line feed can go.
    EXPECT_EQ(ScanAndClean("127.0.0.1 localhost\r\n0.0.0.0\ta.example"), (std::vector<LONG>{1}));
    EXPECT_EQ(ReadBytes(hosts_), "127.0.0.1 localhost\r");
}

TEST_F(HostsCleanTest, ALineThatChangedSinceTheScanStays)
{
    const std::string text = "0.0.0.0 a.example\n0.0.0.0 b.example\n";
    // A line was put in after the scan: line 1 no longer holds b.example.
    const std::string changed = "0.0.0.0 a.example\n# new\n0.0.0.0 b.example\n";
    EXPECT_EQ(ScanAndClean(text, &changed), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(ReadBytes(hosts_), "\n# new\n0.0.0.0 b.example\n");
}

TEST_F(HostsCleanTest, AFileOutsideTheFourPlacesIsNeverRewritten)
{
    auto specialist = world_.Make<CCommonHostFileSpecialist>();
    utiltest::DriveCFolder dir("hosts");
    const stdfs::path other = *platform::fs::HostPath(dir.Win(L"hosts"));
    WriteBytes(other, "0.0.0.0 a.example\n");
    ScanJob scan(2, options_.get(), {});
    specialist->ScanHostFile(&scan, dir.Win(L"hosts").c_str());
    ASSERT_EQ(scan.Results()->GetCount(), 1);
    scan.Results()->GetAt(0)->SetSelected(1);
    CleanJob clean(2, scan.Results(), world_.Janitors().get());
    specialist->Clean(&clean);
    EXPECT_EQ(scan.Results()->GetAt(0)->GetCleanState(), 0);
    EXPECT_EQ(ReadBytes(other), "0.0.0.0 a.example\n");
}

} // namespace
