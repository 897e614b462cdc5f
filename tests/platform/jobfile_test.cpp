// jobfile_test.cpp - work-item files written by the test: the texts of an
// intact file, and damaged files refused without reading past their end.
#include <functional>

#include <gtest/gtest.h>

#include "platform/jobfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutText(Bytes& b, const std::wstring& text)
{
    const std::size_t count = text.empty() ? 0 : text.size() + 1;
    b.push_back(std::uint8_t(count));
    b.push_back(std::uint8_t(count >> 8));
    for (std::size_t i = 0; i < count; ++i) {
        const wchar_t c = i < text.size() ? text[i] : 0;
        b.push_back(std::uint8_t(c));
        b.push_back(std::uint8_t(c >> 8));
    }
}

// Fixed section (versions 1 and 1, texts at 70), instance count, texts, and
// the user data and trigger parts the reader does not look at.
Bytes WorkItem(const std::vector<std::wstring>& texts)
{
    Bytes b(68, 0);
    b[0] = 0x01;
    b[1] = 0x05;
    b[2] = 0x01;
    b[20] = 70;
    b.push_back(0);
    b.push_back(0);
    for (const auto& t : texts)
        PutText(b, t);
    b.insert(b.end(), {0, 0, 0, 0, 1, 0});
    return b;
}

TEST(JobFile, TextsOfAnIntactWorkItem)
{
    const Bytes b =
        WorkItem({L"C:\\Program Files\\Tool\\tool.exe", L"/quiet \"a b\"", L"", L"Ärger 中文", L"c"});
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
    EXPECT_TRUE(platform::job::ParseWorkItem(intact.data(), intact.size()));
}

} // namespace
