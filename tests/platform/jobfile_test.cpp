// jobfile_test.cpp - work-item files written by the test: the texts of an
// intact file, and damaged files refused without reading past their end.
#include <functional>

#include <gtest/gtest.h>

#include "platform/jobfile.h"
#include "tests/support/ReaderFiles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the bytes of a work-item file from the texts, in the order the parser reads them back
// into the fields checked below.
Bytes WorkItem(const std::vector<std::wstring>& texts)
{
    return testsupport::WorkItemFile(texts);
}

TEST(JobFile, TextsOfAnIntactWorkItem)
{
    const Bytes b =
        WorkItem({L"C:\\Program Files\\Tool\\tool.exe", L"/quiet \"a b\"", L"", L"Ärger 中文", L"c"});
    // Parses the file from a raw pointer and a length, so every read must stay inside that length.
    const auto item = platform::job::ParseWorkItem(b.data(), b.size());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->productVersion, 0x0501);
    EXPECT_EQ(item->applicationName, L"C:\\Program Files\\Tool\\tool.exe");
    EXPECT_EQ(item->parameters, L"/quiet \"a b\"");
    EXPECT_EQ(item->workingDirectory, L"");
    EXPECT_EQ(item->author, L"Ärger 中文");
    EXPECT_EQ(item->comment, L"c");
}

TEST(JobFile, DamagedWorkItemsAreRefused)
{
    const Bytes intact = WorkItem({L"C:\\x\\y.exe", L"", L"", L"", L""});
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // Each case damages its own fresh copy of the intact file, so one damage never adds to
    // another; the offsets are those of the layout the file builder writes.
    const std::vector<Case> cases = {
        {"shorter than the fixed section", [](Bytes& b) { b.resize(67); }},
        {"texts inside the fixed section", [](Bytes& b) { b[20] = 10; }},
        {"texts past the end",
         [](Bytes& b) {
             b[20] = 0xFF;
             b[21] = 0xFF;
         }},
        {"name count past the end",
         [](Bytes& b) {
             b[70] = 0xFF;
             b[71] = 0x7F;
         }},
        {"comment cut off", [](Bytes& b) { b.resize(70 + 2 + 22 + 6); }},
    };
    for (const auto& c : cases) {
        Bytes b = intact;
        c.damage(b);
        EXPECT_FALSE(platform::job::ParseWorkItem(b.data(), b.size())) << c.what;
    }
    // The intact file still parses, so each refusal above comes from its own damage and not from
    // the file builder.
    EXPECT_TRUE(platform::job::ParseWorkItem(intact.data(), intact.size()));
}

} // namespace
