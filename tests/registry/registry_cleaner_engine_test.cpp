// registry_cleaner_engine_test.cpp - the scan thread and its events, cancel,
// the problem filter (whitelists, ignore pairs, repeat detection), the
// counters, the App Paths names and the Windows version.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "TempPrefix.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/Wow64Views.h"
#include "tests/support/TestDeadline.h"

namespace reg = platform::reg;

namespace {

// Problems default to the uninstall category and the 32-bit view. Tests pass type and view only
// where they matter.
std::unique_ptr<CRegistryProblem> Problem(const wchar_t* key, const wchar_t* name, const wchar_t* value,
                                          REGPROBLEM_TYPE type = REGPROBLEM_UNINSTALL, BOOL is64 = FALSE)
{
    return std::make_unique<CRegistryProblem>(key, name, value, type, is64);
}

// Builds an event with no text. Only problem-found events carry one, the problem's key, and those
// are written out in full where used.
RecordedEvent Ev(UINT message, WPARAM w, LPARAM l)
{
    return {message, w, l, {}};
}

} // namespace

// Each test gets its own prefix, engine lists and recording sink. The prefix is declared first, so
// it is built before the other two and destroyed after them.
class EngineTest : public ::testing::Test {
protected:
    TempPrefix prefix;
    EngineLists lists;
    RecordingSink sink;
};

// The problem is put in the list after the engine is made, so it stands for one left over from an
// earlier scan.
TEST_F(EngineTest, AllCategoriesOffSkipsEachAndDeletesThePreviousProblems)
{
    auto engine = lists.MakeEngine(&sink);
    lists.problems.push_back(Problem(L"HKEY_LOCAL_MACHINE\\old", L"n", L"v"));
    SetAllCategories(*engine, 0);

    // With every category off, the scan sends one skip event per type index in order, then the
    // done event with 0 in its WPARAM, and it empties the list.
    ASSERT_TRUE(RunScan(*engine, sink));
    std::vector<RecordedEvent> expected;
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        expected.push_back(Ev(REGSCAN_CATEGORY_SKIP, 0, i));
    expected.push_back(Ev(REGSCAN_SCAN_DONE, 0, 0));
    EXPECT_EQ(sink.events, expected);
    EXPECT_TRUE(lists.problems.empty());
}

TEST_F(EngineTest, EnabledCategoriesRunInOrderAndReportProblems)
{
    auto engine = lists.MakeEngine(&sink);
    std::vector<int> order;
    for (int i = 0; i < kRegProblemTypeCount; ++i) {
        const auto type = static_cast<REGPROBLEM_TYPE>(i);
        // Every category gets a scanner that records its type. Only the fonts scanner reports a
        // problem.
        engine->SetCategoryScanner(
            type, std::make_unique<FnScanner>([&order, type](CRegistryCleanerEngine& e) {
                order.push_back(type);
                if (type == REGPROBLEM_FONTS)
                    e.AddProblem(Problem(L"HKEY_LOCAL_MACHINE\\Fonts", L"a.ttf", L"a.ttf", type));
            }));
    }
    // Flags are indexed by type. Types 0, 2 and 10 are on, so only those scanners run, in
    // ascending order.
    BYTE flags[kRegProblemTypeCount] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    engine->SetCategoryFlags(flags);

    ASSERT_TRUE(RunScan(*engine, sink));
    EXPECT_EQ(order, (std::vector<int>{0, 2, 10}));
    // An enabled category sends start, then one event per problem it reports (with the key as
    // text), then end. A disabled one sends only skip. Fonts is type 2, as the problem event
    // between the start and end of 2 shows.
    const std::vector<RecordedEvent> expected = {
        Ev(REGSCAN_CATEGORY_START, 0, 0),
        Ev(REGSCAN_CATEGORY_END, 0, 0),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 1),
        Ev(REGSCAN_CATEGORY_START, 0, 2),
        {REGSCAN_PROBLEM_FOUND, 0, 0, L"HKEY_LOCAL_MACHINE\\Fonts"},
        Ev(REGSCAN_CATEGORY_END, 0, 2),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 3),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 4),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 5),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 6),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 7),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 8),
        Ev(REGSCAN_CATEGORY_SKIP, 0, 9),
        Ev(REGSCAN_CATEGORY_START, 0, 10),
        Ev(REGSCAN_CATEGORY_END, 0, 10),
        Ev(REGSCAN_SCAN_DONE, 0, 0),
    };
    EXPECT_EQ(sink.events, expected);
    ASSERT_EQ(lists.problems.size(), 1u);
    // The counters follow the kept problem: one for fonts and one in all.
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_FONTS), 1);
    EXPECT_EQ(engine->TotalFound(), 1);

    // A new scan starts from an empty list and the counters start again at
    // SetCategoryFlags.
    engine->SetCategoryFlags(flags);
    EXPECT_EQ(engine->TotalFound(), 0);
    sink.events.clear();
    ASSERT_TRUE(RunScan(*engine, sink));
    // The list holds one problem, not two, because it was emptied when the second scan began and
    // then refilled by the fonts scanner.
    EXPECT_EQ(lists.problems.size(), 1u);
}

// The scan manager sets the cancel flag from its own thread while category 3
// runs: that category's enumeration stops at its next step and ends normally,
// the rest are skipped, and the end event says "cancelled".
TEST_F(EngineTest, CancelDuringACategoryStopsItsEnumerationAndSkipsTheRest)
{
    {
        // Builds SOFTWARE\Big in the 64-bit view with 50 subkeys k000 to k049 and 50 DWORD values
        // v000 to v049, so a full enumeration is easy to tell from a stopped one.
        reg::HKEY raw = nullptr;
        ASSERT_EQ(
            reg::CreateKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", KEY_ALL_ACCESS | KEY_WOW64_64KEY, &raw),
            ERROR_SUCCESS);
        platform::reg::Key big(raw);
        reg::BatchScope batch;
        for (int i = 0; i < 50; ++i) {
            reg::Key sub;
            sub.Create(big.get(), platform::text::Format(L"k%03d", i), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
            sub.Close();
            reg::SetDword(big.get(), platform::text::Format(L"v%03d", i), i);
        }
    }

    auto engine = lists.MakeEngine(&sink);
    // entered tells the test that the scanner has reached its wait. proceed lets the scanner go on
    // once the cancel is set.
    platform::Event entered(true, false), proceed(true, false);
    // -1 marks "not reached". The scanner sets both to 0 only after proceed, so 0 afterwards means
    // the enumerations ran and saw nothing.
    int subKeysSeen = -1, valuesSeen = -1;
    // The scanner goes on category 3, shared DLLs, so categories 0 to 2 finish before it.
    engine->SetCategoryScanner(
        REGPROBLEM_SHARED_DLLS, std::make_unique<FnScanner>([&](CRegistryCleanerEngine& e) {
            platform::reg::Key key;
            ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", KEY_READ | KEY_WOW64_64KEY),
                      ERROR_SUCCESS);
            int before = 0;
            // The callback's return value decides whether the walk goes on. Returning false on the
            // tenth name stops it at 10 of 50.
            e.ForEachSubKey(key.get(), 299, [&](const std::wstring&) { return ++before < 10; });
            EXPECT_EQ(before, 10); // stopping early from the callback works too
            entered.Set();
            // Blocking here keeps the scan inside category 3 while the test cancels, which fixes
            // where the cancel lands.
            proceed.Wait();
            subKeysSeen = valuesSeen = 0;
            // These run after the cancel. Each stops before its first entry, so both counts stay 0
            // and the scanner still returns normally.
            e.ForEachSubKey(key.get(), 299, [&](const std::wstring&) { return ++subKeysSeen, true; });
            e.ForEachValue(key.get(), 2048, 2048, [&](const std::wstring&, DWORD, const BYTE*, DWORD) {
                return ++valuesSeen, true;
            });
        }));
    // All categories are on, so categories 4 and later can be skipped only because of the cancel.
    SetAllCategories(*engine, 1);

    // done is reset first so the wait below ends on this scan's done event and not an earlier one.
    sink.done.Reset();
    ASSERT_TRUE(engine->StartScan());
    // Waits bounded by the time left in the test turn a hang into a failure instead of a stuck
    // run.
    ASSERT_EQ(entered.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);
    EXPECT_TRUE(engine->IsScanning());
    // The order matters: the cancel is set before proceed releases the scanner, so its
    // enumerations find the flag already set.
    engine->CancelScan();
    proceed.Set();
    ASSERT_EQ(sink.done.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);

    EXPECT_EQ(subKeysSeen, 0);
    EXPECT_EQ(valuesSeen, 0);
    // Expected trace: categories 0 to 3 each start and end, 4 onward are skipped, and done carries
    // 1 in its WPARAM.
    std::vector<RecordedEvent> expected;
    for (int i = 0; i <= 3; ++i) {
        expected.push_back(Ev(REGSCAN_CATEGORY_START, 0, i));
        expected.push_back(Ev(REGSCAN_CATEGORY_END, 0, i));
    }
    for (int i = 4; i < kRegProblemTypeCount; ++i)
        expected.push_back(Ev(REGSCAN_CATEGORY_SKIP, 0, i));
    expected.push_back(Ev(REGSCAN_SCAN_DONE, 1, 0));
    EXPECT_EQ(sink.events, expected);

    // The next scan clears the flag again.
    sink.events.clear();
    // The full counts of 50 after this scan show that the cancel set during the previous scan no
    // longer stops the enumerations.
    ASSERT_TRUE(RunScan(*engine, sink));
    EXPECT_EQ(sink.events.back(), Ev(REGSCAN_SCAN_DONE, 0, 0));
    EXPECT_EQ(subKeysSeen, 50);
    EXPECT_EQ(valuesSeen, 50);
}

TEST_F(EngineTest, EnumerationEndsAtANameOrDataLargerThanTheBuffer)
{
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf\\aaaa", KEY_WOW64_64KEY, L"aaaa", L"short");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf\\bbbbbbbbbbbb", KEY_WOW64_64KEY, L"", L"");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf\\cc", KEY_WOW64_64KEY, L"", L"");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf", KEY_WOW64_64KEY, L"a", L"x");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf", KEY_WOW64_64KEY, L"b", L"a much longer text");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf", KEY_WOW64_64KEY, L"c", L"y");

    auto engine = lists.MakeEngine(&sink);
    platform::reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Buf", KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
    std::vector<std::wstring> names;
    // With a name buffer of 8, "aaaa" fits but "bbbbbbbbbbbb" (12 characters) does not, and the
    // walk ends there. "cc" after it is never reached, so an oversized name ends the enumeration
    // rather than being skipped. The test expects the names in alphabetical order.
    engine->ForEachSubKey(key.get(), 8, [&](const std::wstring& n) { return names.push_back(n), true; });
    EXPECT_EQ(names, (std::vector<std::wstring>{L"aaaa"}));
    names.clear();
    // The values a, b and c all have short names. b's data, "a much longer text" as REG_SZ, is 38
    // bytes with its terminator, larger than either buffer, so the walk ends at b and c is not
    // reached.
    engine->ForEachValue(key.get(), 16, 8, [&](const std::wstring& n, DWORD type, const BYTE*, DWORD size) {
        EXPECT_EQ(type, REG_SZ);
        // "x" in UTF-16 with its terminator is 4 bytes.
        EXPECT_EQ(size, 4u);
        return names.push_back(n), true;
    });
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a"}));
}

// ------------------------------------------------------------------ filter

TEST_F(EngineTest, WhitelistsDropProblemsByCaseInsensitiveSubstring)
{
    // Each list is matched against one field only: keys against the key, values against the value,
    // names against the value name.
    struct Case {
        std::vector<std::wstring> keys, values, names;
        const wchar_t *key, *name, *value;
        bool kept;
    };
    // The first case matches even though its case differs. The second puts the whitelisted text in
    // the value name and is kept, so the key list ignores other fields. The fifth has "keepme" in
    // the key and the value but not the name, and is kept for the same reason.
    const Case cases[] = {
        {{L"Software\\Example"}, {}, {}, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\EXAMPLE\\Sub", L"n", L"v", false},
        {{L"Software\\Example"},
         {},
         {},
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Other",
         L"Software\\Example",
         L"v",
         true},
        {{}, {L"\\Tools\\"}, {}, L"HKEY_CLASSES_ROOT\\x", L"n", L"C:\\TOOLS\\a.exe", false},
        {{}, {}, {L"keepme"}, L"HKEY_CLASSES_ROOT\\x", L"KeepMe.dll", L"v", false},
        {{}, {}, {L"keepme"}, L"HKEY_CLASSES_ROOT\\keepme", L"n", L"keepme", true},
        // an empty entry occurs in every text
        {{}, {L""}, {}, L"HKEY_CLASSES_ROOT\\x", L"n", L"", false},
        {{}, {}, {}, L"HKEY_CLASSES_ROOT\\x", L"n", L"v", true},
    };
    for (const auto& c : cases) {
        lists.problems.clear();
        lists.whitelistKeys = c.keys;
        lists.whitelistValues = c.values;
        lists.whitelistValueNames = c.names;
        // A fresh engine is made for each case from the lists just set.
        auto engine = lists.MakeEngine(&sink);
        // AddProblem returns whether the problem was kept. A dropped one is neither listed nor
        // counted.
        EXPECT_EQ(engine->AddProblem(Problem(c.key, c.name, c.value)), c.kept)
            << platform::text::ToUtf8(c.key);
        EXPECT_EQ(lists.problems.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(engine->FoundCount(REGPROBLEM_UNINSTALL), c.kept ? 1 : 0);
    }
}

TEST_F(EngineTest, IgnorePairsMatchTypeAndTextWithoutRegardToCase)
{
    // Texts and types form pairs by position: the first text goes with uninstall, the second with
    // fonts. A problem is dropped when its type and its ProblemText both match a pair, with the
    // text compared without regard to case.
    lists.ignoreTexts = {L"hkey_local_machine\\software\\a\\NAME|c:\\x.exe",
                         L"(64bit): HKEY_LOCAL_MACHINE\\B\\n|v"};
    lists.ignoreTypes = {REGPROBLEM_UNINSTALL, REGPROBLEM_FONTS};
    auto engine = lists.MakeEngine(&sink);

    struct Case {
        const wchar_t *key, *name, *value;
        REGPROBLEM_TYPE type;
        BOOL is64;
        bool kept;
    };
    // The first case matches pair 0 in every letter but case. The second has the same text but
    // another type. The fourth matches pair 1 only in the 64-bit view, so the 32-bit fifth case is
    // kept.
    const Case cases[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\A", L"name", L"C:\\X.EXE", REGPROBLEM_UNINSTALL, FALSE, false},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\A", L"name", L"C:\\X.EXE", REGPROBLEM_APP_PATHS, FALSE, true},
        // the 64-bit view's text begins with "(64bit): " and is another problem
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\A", L"name", L"C:\\X.EXE", REGPROBLEM_UNINSTALL, TRUE, true},
        {L"HKEY_LOCAL_MACHINE\\B", L"n", L"v", REGPROBLEM_FONTS, TRUE, false},
        {L"HKEY_LOCAL_MACHINE\\B", L"n", L"v", REGPROBLEM_FONTS, FALSE, true},
    };
    std::size_t kept = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(engine->AddProblem(Problem(c.key, c.name, c.value, c.type, c.is64)), c.kept)
            << platform::text::ToUtf8(c.key);
        kept += c.kept;
    }
    EXPECT_EQ(lists.problems.size(), kept);
    // The total counts only kept problems.
    EXPECT_EQ(engine->TotalFound(), static_cast<LONG>(kept));
}

TEST_F(EngineTest, AValueOfTheClassesReportedByTwoCategoriesIsOneProblem)
{
    auto engine = lists.MakeEngine(&sink);
    const wchar_t kClsid[] = L"CLSID\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\InprocServer32";
    struct Case {
        std::wstring key;
        const wchar_t* name;
        REGPROBLEM_TYPE type;
        BOOL is64;
        bool kept;
    };
    // The second case reaches the same value as the first through
    // HKEY_LOCAL_MACHINE\Software\Classes, with a trailing backslash and the empty name for the
    // default value. It is dropped even though its category differs. The key outside the classes
    // is kept by two categories, so only classes values are merged.
    const Case cases[] = {
        {std::wstring(L"HKEY_CLASSES_ROOT\\") + kClsid, L"(Default)", REGPROBLEM_COM_ACTIVEX, TRUE, true},
        // the same value through the machine's classes, default value unnamed
        {std::wstring(L"HKEY_LOCAL_MACHINE\\Software\\Classes\\") + kClsid + L"\\", L"",
         REGPROBLEM_FILE_REFERENCES, TRUE, false},
        // the other view, another value of the key, a key outside the classes
        {std::wstring(L"HKEY_LOCAL_MACHINE\\Software\\Classes\\") + kClsid, L"", REGPROBLEM_FILE_REFERENCES,
         FALSE, true},
        {std::wstring(L"HKEY_LOCAL_MACHINE\\Software\\Classes\\") + kClsid, L"ThreadingModel",
         REGPROBLEM_FILE_REFERENCES, TRUE, true},
        {L"HKEY_LOCAL_MACHINE\\Software\\Other", L"", REGPROBLEM_FILE_REFERENCES, TRUE, true},
        {L"HKEY_LOCAL_MACHINE\\Software\\Other", L"", REGPROBLEM_APP_PATHS, TRUE, true},
    };
    std::size_t kept = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(engine->AddProblem(Problem(c.key.c_str(), c.name, L"C:\\gone.dll", c.type, c.is64)), c.kept)
            << platform::text::ToUtf8(c.key) << " " << platform::text::ToUtf8(c.name);
        kept += c.kept;
    }
    EXPECT_EQ(lists.problems.size(), kept);
    EXPECT_EQ(engine->TotalFound(), static_cast<LONG>(kept));
    // The COM category keeps its count of 1. The dropped entry adds nothing to any counter.
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_COM_ACTIVEX), 1);
}

// Many classes values: the index of their targets grows, and each value is
// still found again, also in a list changed behind the engine's back.
TEST_F(EngineTest, EveryClassesValueIsFoundAgainAmongMany)
{
    auto engine = lists.MakeEngine(&sink);
    // Builds a distinct CLSID key for each index under the given root.
    const auto key = [](int i, const wchar_t* root) {
        return std::wstring(root) + L"CLSID\\{" + std::to_wstring(i) + L"}\\InprocServer32";
    };
    constexpr int kValues = 300;
    // The first pass uses the unnamed default value and the second uses "(Default)", the reverse
    // of the test above. The second pass also walks the indexes backwards, so each lookup must
    // succeed whatever the order.
    for (int i = 0; i < kValues; ++i)
        EXPECT_TRUE(engine->AddProblem(
            Problem(key(i, L"HKEY_CLASSES_ROOT\\").c_str(), L"", L"C:\\gone.dll", REGPROBLEM_COM_ACTIVEX)));
    for (int i = kValues - 1; i >= 0; --i)
        EXPECT_FALSE(engine->AddProblem(Problem(key(i, L"HKEY_LOCAL_MACHINE\\Software\\Classes\\").c_str(),
                                                L"(Default)", L"C:\\gone.dll", REGPROBLEM_FILE_REFERENCES)))
            << i;
    // A list emptied of all but its last entry is indexed afresh.
    lists.problems.erase(lists.problems.begin(), lists.problems.end() - 1);
    // Index 0's record was erased from the list, so the value is new again and kept.
    EXPECT_TRUE(engine->AddProblem(
        Problem(key(0, L"HKEY_CLASSES_ROOT\\").c_str(), L"", L"C:\\gone.dll", REGPROBLEM_COM_ACTIVEX)));
    // Index 299's record is the one left in the list, so its other spelling is still dropped, and
    // the list ends with two entries.
    EXPECT_FALSE(engine->AddProblem(Problem(key(kValues - 1, L"HKEY_CLASSES_ROOT\\").c_str(), L"",
                                            L"C:\\gone.dll", REGPROBLEM_FILE_REFERENCES)));
    EXPECT_EQ(lists.problems.size(), 2u);
}

TEST_F(EngineTest, RepeatDetectionCountsTheMatchingRecordInstead)
{
    auto engine = lists.MakeEngine(&sink);
    // The record is stored for the 64-bit view. State 2 is set on it to see whether later matches
    // change it.
    EXPECT_TRUE(engine->AddRepeatDetection(L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", true,
                                           REGPROBLEM_STARTUP));
    lists.repeats[0].state = 2;
    // A second record of the same text and type is the same record: it
    // counts, and its state is the younger one.
    CRegistryProblem fixed(L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", REGPROBLEM_STARTUP, TRUE);
    EXPECT_TRUE(engine->AddRepeatDetectionForProblem(fixed));
    ASSERT_EQ(lists.repeats.size(), 1u);
    // The stored text keeps "(64bit): " as written and lowercases the rest.
    EXPECT_EQ(lists.repeats.Text(0), L"(64bit): hkey_local_machine\\run\\app|c:\\app.exe");
    // The record began at 1 and the matching call adds 1, and the state goes back to 0.
    EXPECT_EQ(lists.repeats[0].hitCount, 2u);
    EXPECT_EQ(lists.repeats[0].state, 0u);
    lists.repeats[0].state = 2;

    // The same problem, found again in the same view: not reported.
    EXPECT_FALSE(engine->AddProblem(
        Problem(L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", REGPROBLEM_STARTUP, TRUE)));
    // This spelling differs only in case and still matches.
    EXPECT_FALSE(engine->AddProblem(
        Problem(L"hkey_local_machine\\RUN", L"app", L"c:\\app.exe", REGPROBLEM_STARTUP, TRUE)));
    // Each dropped AddProblem adds to the hit count, so 2 + 2 = 4, and clears the state again.
    EXPECT_EQ(lists.repeats[0].hitCount, 4u);
    EXPECT_EQ(lists.repeats[0].state, 0u);
    // The value left out is counted once for the results to mention.
    EXPECT_EQ(engine->RepeatsLeftOut(), 1u);

    // Another view is another problem; another category finding the same
    // value is the same returned value, left out and not counted again.
    EXPECT_TRUE(engine->AddProblem(
        Problem(L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", REGPROBLEM_STARTUP, FALSE)));
    // AddProblem matches the record without regard to type. AddRepeatDetectionForProblem below, by
    // contrast, keeps records of different types apart.
    EXPECT_FALSE(engine->AddProblem(
        Problem(L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", REGPROBLEM_FILE_REFERENCES, TRUE)));
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_STARTUP), 1);
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_FILE_REFERENCES), 0);
    EXPECT_EQ(engine->RepeatsLeftOut(), 1u);
    // Only the 32-bit problem reached the sink.
    EXPECT_EQ(sink.problems.size(), 1u);
    // A record of another type is another record.
    EXPECT_TRUE(engine->AddRepeatDetectionForProblem(CRegistryProblem(
        L"HKEY_LOCAL_MACHINE\\Run", L"App", L"C:\\App.EXE", REGPROBLEM_FILE_REFERENCES, TRUE)));
    EXPECT_EQ(lists.repeats.size(), 2u);
}

// A class's value fixed as a COM problem and put back by the user: a rescan
// lists it in no category (the file references spell it through the
// machine's classes, with the whole command line), whichever finds it
// first, and counts it once; other values of the key stay problems.
TEST_F(EngineTest, AReturnedValueIsLeftOutInEveryCategory)
{
    const std::wstring clsid = L"CLSID\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\InprocServer32";
    const std::wstring root = L"HKEY_CLASSES_ROOT\\" + clsid;
    const std::wstring machine = L"HKEY_LOCAL_MACHINE\\Software\\Classes\\" + clsid + L"\\";
    struct Found {
        std::wstring key;
        const wchar_t* name;
        const wchar_t* value;
        REGPROBLEM_TYPE type;
        BOOL is64;
        bool listed;
    };
    // The record is made from the COM finding. The file-references finding names the same value
    // through the machine's classes, with a trailing backslash, no name, and a quoted path
    // followed by an argument.
    const Found com = {root, L"(Default)", L"C:\\Gone\\widget.dll", REGPROBLEM_COM_ACTIVEX, TRUE, false};
    const Found reference = {
        machine, L"", L"\"C:\\Gone\\widget.dll\" /embedding", REGPROBLEM_FILE_REFERENCES, TRUE, false};
    const Found others[] = {
        {machine, L"ThreadingModel", L"C:\\Gone\\widget.dll", REGPROBLEM_FILE_REFERENCES, TRUE, true},
        {machine, L"", L"C:\\Gone\\widget.dll", REGPROBLEM_FILE_REFERENCES, FALSE, true}, // other view
        {root, L"(Default)", L"C:\\Other\\new.dll", REGPROBLEM_COM_ACTIVEX, TRUE, true},  // new data
    };
    // Both orders run so the result cannot depend on which category scans first. Each pass uses
    // fresh lists and a fresh sink, so nothing from the first pass carries over.
    for (bool comFirst : {true, false}) {
        SCOPED_TRACE(comFirst ? "the COM category first" : "the file references first");
        EngineLists fresh;
        RecordingSink recorded;
        auto engine = fresh.MakeEngine(&recorded);
        ASSERT_TRUE(engine->AddRepeatDetection(com.key, com.name, com.value, true, com.type));
        std::vector<Found> order =
            comFirst ? std::vector<Found>{com, reference} : std::vector<Found>{reference, com};
        order.insert(order.end(), std::begin(others), std::end(others));
        std::size_t listed = 0;
        for (const Found& f : order) {
            EXPECT_EQ(engine->AddProblem(Problem(f.key.c_str(), f.name, f.value, f.type, f.is64)), f.listed)
                << platform::text::ToUtf8(f.key) << " " << platform::text::ToUtf8(f.name);
            listed += f.listed;
        }
        EXPECT_EQ(fresh.problems.size(), listed);
        EXPECT_EQ(engine->RepeatsLeftOut(), 1u) << "one value, one problem left out";
    }
}

TEST_F(EngineTest, ProblemTextAndNullProblem)
{
    // ProblemText is the key, a backslash, the value name, '|', then the value. The 64-bit view
    // adds the "(64bit): " prefix.
    EXPECT_EQ(CRegistryProblem(L"K", L"N", L"V", REGPROBLEM_COM_ACTIVEX, FALSE).ProblemText(), L"K\\N|V");
    EXPECT_EQ(CRegistryProblem(L"K", L"N", L"V", REGPROBLEM_COM_ACTIVEX, TRUE).ProblemText(),
              L"(64bit): K\\N|V");
    EXPECT_EQ(CRegistryProblem(L"K", L"N", L"V", REGPROBLEM_COM_ACTIVEX, FALSE).checked, 1);
    auto engine = lists.MakeEngine(&sink);
    // A null problem is refused and not counted.
    EXPECT_FALSE(engine->AddProblem(nullptr));
}

TEST_F(EngineTest, DestructionDeletesTheProblemsButNotTheList)
{
    auto engine = lists.MakeEngine(&sink);
    ASSERT_TRUE(engine->AddProblem(Problem(L"HKEY_CLASSES_ROOT\\x", L"n", L"v")));
    // Destroying the engine deletes the problems it put in the list. The list belongs to the
    // fixture's lists and stays usable: it is empty, not gone.
    engine.reset();
    EXPECT_TRUE(lists.problems.empty());
}

// ------------------------------------------------------- App Paths, version

TEST_F(EngineTest, AppPathNamesOfBothViewsAreReadLowerCased)
{
    const wchar_t* appPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    // One name is planted in the 64-bit view with mixed case, the other without a view flag.
    // AppPathNames(true) must hold the first and AppPathNames(false) the second.
    PlantString(reg::HKEY_LOCAL_MACHINE, std::wstring(appPaths) + L"Tool64.EXE", KEY_WOW64_64KEY, L"",
                L"C:\\t.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, std::wstring(appPaths) + L"Tool32.exe", 0, L"", L"C:\\t.exe");
    auto engine = lists.MakeEngine(&sink);
    EXPECT_TRUE(engine->AppPathNames(true).count(L"tool64.exe"));
    EXPECT_TRUE(engine->AppPathNames(false).count(L"tool32.exe"));
    // Names are stored only in lower case, so the original spelling is not found.
    EXPECT_FALSE(engine->AppPathNames(true).count(L"Tool64.EXE"));
}

TEST_F(EngineTest, WindowsVersionNamesAndCodes)
{
    struct Case {
        DWORD major, minor;
        const wchar_t* build;
        const wchar_t* name;
        DWORD code;
    };
    // Version 10.0 is split by build: 19045 gives Windows 10 and 22631 gives Windows 11. Code 105
    // covers every case from 6.0 on.
    const Case cases[] = {
        {5, 0, L"2195", L"Windows 2000", 103},
        {5, 1, L"2600", L"Windows XP", 104},
        // no name of its own: the caller writes the older backup header
        {5, 2, L"3790", L"unknown Windows version", 0},
        {6, 0, L"6002", L"Windows Vista", 105},
        {6, 1, L"7601", L"Windows 7", 105},
        {6, 3, L"9600", L"Windows 8.1", 105},
        {10, 0, L"19045", L"Windows 10", 105},
        {10, 0, L"22631", L"Windows 11", 105},
    };
    for (const auto& c : cases) {
        {
            // The key is closed at the end of this block, before GetWindowsVersion reads the
            // values.
            platform::reg::Key key;
            ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                               KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                      ERROR_SUCCESS);
            reg::SetDword(key.get(), L"CurrentMajorVersionNumber", c.major);
            reg::SetDword(key.get(), L"CurrentMinorVersionNumber", c.minor);
            reg::SetString(key.get(), L"CurrentVersion", platform::text::Format(L"%u.%u", c.major, c.minor));
            reg::SetString(key.get(), L"CurrentBuildNumber", c.build);
        }
        std::wstring name;
        // Starting from 99 shows that the call writes the code even when it is 0.
        DWORD code = 99;
        EXPECT_TRUE(CRegistryCleanerEngine::GetWindowsVersion(name, code));
        EXPECT_EQ(name, c.name) << c.major << "." << c.minor;
        EXPECT_EQ(code, c.code) << c.major << "." << c.minor;
    }
}
