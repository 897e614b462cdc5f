// scan_results_test.cpp - the full scan of three machines gives exactly the
// results kept in tests/fixtures/registry-scan/: every problem with its key,
// value name, value, category and view, in the order the scan reported it,
// and the category events and item counts around them. Making the scan
// faster must never change a line of them.
//
// To take new results after a deliberate change of what the scan finds, run
// the suite with TAVLO_WRITE_SCAN_RESULTS set to a folder and compare what it
// writes there with the kept files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CategoryTestSupport.h"
#include "WinePrefixFixture.h"
#include "platform/text.h"
#include "tests/support/RunTool.h"
#include "tests/support/SyntheticRegistryMachine.h"
#include "tests/support/TestDeadline.h"

using namespace cattest;

namespace {

// Control characters are written as \xNN so one event stays one line.
std::string Printable(const std::wstring& text)
{
    std::string out;
    for (const char c : platform::text::ToUtf8(text)) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// The events of one scan as text lines; items are counted per category.
class ResultSink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (message) {
        case REGSCAN_SCAN_ITEM:
            ++m_items;
            break;
        case REGSCAN_PROBLEM_FOUND: {
            const auto* p = reinterpret_cast<const CRegistryProblem*>(lParam);
            lines += "problem " + std::to_string(p->type) + (p->is64Bit ? " 64" : " 32") + "\t" +
                     Printable(p->key()) + "\t" + Printable(p->valueName()) + "\t" + Printable(p->value()) +
                     "\n";
            break;
        }
        case REGSCAN_CATEGORY_START:
            m_items = 0;
            lines += "start " + std::to_string(lParam) + "\n";
            break;
        case REGSCAN_CATEGORY_END:
            lines += "end " + std::to_string(lParam) + " items " + std::to_string(m_items) + "\n";
            break;
        case REGSCAN_CATEGORY_SKIP:
            lines += "skip " + std::to_string(lParam) + "\n";
            break;
        case REGSCAN_SCAN_DONE:
            lines += "done " + std::to_string(wParam) + "\n";
            done.Set();
            break;
        default:
            lines += "event " + std::to_string(message) + "\n";
            break;
        }
    }

    std::string lines;
    platform::Event done{true, false};

private:
    std::mutex m_mutex;
    std::size_t m_items = 0;
};

// A full scan of the prefix in use (all eleven categories), as text.
std::string ScanAll()
{
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    ResultSink sink;
    CRegistryCleanerEngine engine(1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeats);
    engine.SetEventSink(&sink);
    BYTE flags[kRegProblemTypeCount];
    for (auto& f : flags)
        f = 1;
    engine.SetCategoryFlags(flags);
    if (!engine.StartScan() || sink.done.Wait(testsupport::MillisecondsLeftInTest()) != WAIT_OBJECT_0)
        return "the scan did not finish\n";
    engine.SetEventSink(nullptr);
    return sink.lines;
}

// Compares with the kept results (or writes them where asked), reporting the
// first line that differs.
void ExpectKeptResults(const std::string& name, const std::string& lines)
{
    if (const char* out = std::getenv("TAVLO_WRITE_SCAN_RESULTS")) {
        testsupport::WriteBytes(stdfs::path(out) / (name + ".txt"), lines);
        return;
    }
    const std::string kept =
        testsupport::ReadBytes(stdfs::path(TAVLO_TEST_FIXTURES) / "registry-scan" / (name + ".txt"));
    ASSERT_FALSE(kept.empty()) << name;
    if (kept == lines)
        return;
    std::size_t at = 0, line = 1;
    while (at < kept.size() && at < lines.size() && kept[at] == lines[at])
        if (kept[at++] == '\n')
            ++line;
    auto lineAt = [](const std::string& s, std::size_t pos) {
        const std::size_t begin = s.rfind('\n', pos ? pos - 1 : 0);
        const std::size_t from = begin == std::string::npos || pos == 0 ? 0 : begin + 1;
        return s.substr(from, s.find('\n', from) - from);
    };
    ADD_FAILURE() << name << ": the results differ from line " << line << "\n  kept: " << lineAt(kept, at)
                  << "\n  now:  " << lineAt(lines, at);
}

TEST(ScanResults, SyntheticMachine)
{
    const testsupport::SyntheticRegistryMachine machine(testsupport::SyntheticMachineSize::Small());
    BuildWow64KeyTables();
    ExpectKeptResults("synthetic-small", ScanAll());
}

// The fixture's fresh prefix, with Wine's data folder left without its
// bitmap fonts so the font category has something to report.
TEST(ScanResults, FixturePrefix)
{
    FixturePrefix prefix;
    const WineDataFolder data(false);
    ExpectKeptResults("wine-prefix", ScanAll());
}

// The README's sample machine, made from the program's template; the user's
// name in its profile paths is written as @USER@.
TEST(ScanResults, SamplePrefix)
{
    const testsupport::TempDir base("regcats-sample");
    const testsupport::ScopedEnv home("HOME", base.Path().string());
    const testsupport::ScopedEnv noWine("TAVLO_SAMPLE_NO_WINE", "1");
    const stdfs::path root = base.Path() / "prefix";
    const testsupport::ToolResult made = testsupport::RunTool(
        {"/bin/sh", std::string(TAVLO_SOURCE_DIR) + "/scripts/make-sample-prefix.sh", root});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const testsupport::PrefixInUse use(root);
    BuildWow64KeyTables();
    const WineDataFolder data;

    std::string lines = ScanAll();
    const testsupport::ToolResult user = testsupport::RunTool({"id", "-un"});
    std::string name = user.output.substr(0, user.output.find('\n'));
    if (!name.empty())
        for (const std::string& from : {"\\users\\" + name + "\\", "\\users\\" + name + "\t"})
            for (std::size_t at = lines.find(from); at != std::string::npos; at = lines.find(from, at + 1))
                lines.replace(at + 7, name.size(), "@USER@");
    ExpectKeptResults("sample-prefix", lines);
}

} // namespace
