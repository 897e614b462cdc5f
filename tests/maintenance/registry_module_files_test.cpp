// The registry module's memory: whitelist.dat, multipledetction.dat,
// logsettings.xml and the saved category choice, read at construction and
// written when the last reference goes; its events and its fixes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "MaintTestSupport.h"
#include "maintenance/ScanResultObjects.h"
#include "maintenance/SorvaneWrapper.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
using platform::text::ToUtf8;

using Lines = std::vector<std::wstring>;

std::string ReadFile(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const stdfs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class Receivers : public IScanResultReciever, public IScanProgressReciever, public ICleanProgressReciever {
public:
    ~Receivers() override
    {
        for (IScanResult* r : results)
            r->Release();
        if (scanProgress)
            scanProgress->Release();
        if (cleanProgress)
            cleanProgress->Release();
    }
    void OnScanResult(IScanResult* result) override { results.push_back(result); }
    void SetProgress(IScanProgress* progress) override
    {
        if (scanProgress)
            scanProgress->Release();
        scanProgress = progress;
    }
    void SetProgress(ICleanProgress* progress) override
    {
        if (cleanProgress)
            cleanProgress->Release();
        cleanProgress = progress;
    }
    DWORD IsCleaning() override { return 1; }
    void SetRebootRequired(DWORD) override {}

    std::vector<IScanResult*> results;
    IScanProgress* scanProgress = nullptr;
    ICleanProgress* cleanProgress = nullptr;
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = prefix.DriveC() / "Tavlo";
        stdfs::create_directories(folder);
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    CSorvaneWrapper* Make()
    {
        ScanModuleContext context;
        context.resultReceiver = &receivers;
        context.progressReceiver = &receivers;
        context.config = &config;
        return static_cast<CSorvaneWrapper*>(CreateRegistryModule(context));
    }

    std::vector<std::uint8_t> SavedSwitches()
    {
        reg::Key key;
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        if (key.Open(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex\\ScanSettings", KEY_READ) ==
            LONG(ERROR_SUCCESS)) {
            if (reg::QueryValue(key.get(), L"RegistrySetting", &type, &data) != LONG(ERROR_SUCCESS) ||
                type != REG_BINARY)
                data.clear();
            key.Close();
        }
        return data;
    }

    mainttest::TempPrefix prefix;
    stdfs::path folder;
    EngineConfig config;
    Receivers receivers;
};

} // namespace

TEST(RegistryModuleFiles, WhitelistSections)
{
    const struct {
        std::wstring text;
        Lines keys, values, valueNames;
    } cases[] = {
        {L"{KEY}\nSoftware\\Example\n{VALUE}\nc:\\keep\\\n{VALUENAME}\nKeepMe\n",
         {L"Software\\Example"},
         {L"c:\\keep\\"},
         {L"KeepMe"}},
        {L"{VERSION}\n3\n\n{KEY}\nA\n", {L"A"}, {}, {}},
        {L"{VERSION}\n3\n{KEY}\nA\n", {L"A"}, {}, {}},
        // comments and empty lines add nothing; CR LF line ends
        {L"{KEY}\r\n!a comment\r\n\r\nA\r\n{VALUE}\r\n!x\r\nB\r\n", {L"A"}, {L"B"}, {}},
        // without {VALUE} every later line is a key entry
        {L"{KEY}\nA\n{VALUENAME}\nB\n", {L"A", L"{VALUENAME}", L"B"}, {}, {}},
        // {KEY} must come first (after the version)
        {L"!comment\n{KEY}\nA\n", {}, {}, {}},
        {L"{VERSION}\n3\n\n\n{KEY}\nA\n", {}, {}, {}},
        {L"", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const RegistryWhitelist w = ParseWhitelist(c.text);
        EXPECT_EQ(w.keys, c.keys) << ToUtf8(c.text);
        EXPECT_EQ(w.values, c.values) << ToUtf8(c.text);
        EXPECT_EQ(w.valueNames, c.valueNames) << ToUtf8(c.text);
    }
}

TEST(RegistryModuleFiles, RepeatDetectionRecordsAgeOnlyInRunsWithACompletedScan)
{
    MultipleDetectionList list;
    ParseRepeatDetection(
        "a|\r\n1\r\n0\r\nb|\r\n2\r\n1\r\nc|\r\n3\r\n2\r\nd|\r\n9\r\n2\r\ne|\r\n4\r\n5\r\nf|\r\nx\r\n", list);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list.Text(5), L"f|");
    EXPECT_EQ(list[5].type, REGPROBLEM_COM_ACTIVEX); // not a number: 0
    EXPECT_EQ(list[5].state, 0u);                    // missing: 0
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].hitCount, 0u);
    list[4].hitCount = 1; // found again in this run

    // A run without a completed scan ages nothing.
    EXPECT_EQ(RenderRepeatDetection(list, false),
              "a|\r\n1\r\n0\r\nb|\r\n2\r\n1\r\nc|\r\n3\r\n2\r\nd|\r\n9\r\n2\r\ne|"
              "\r\n4\r\n5\r\nf|\r\n0\r\n0\r\n");
    // With one: states rise; state 2 goes, except for empty keys (9); a
    // record that was hit stays as it is.
    EXPECT_EQ(RenderRepeatDetection(list, true),
              "a|\r\n1\r\n1\r\nb|\r\n2\r\n2\r\nd|\r\n9\r\n3\r\ne|\r\n4\r\n5\r\nf|\r\n0\r\n1\r\n");
}

// The reader keeps what a scan can use, once: a record repeated in the file
// is one record (with its youngest state), records that could never match a
// problem are left out, and every line still counts in a record's three.
// Fed whole or a few bytes at a time, the bytes give the same records.
TEST(RegistryModuleFiles, RepeatDetectionReaderKeepsEachRecordOfUseOnce)
{
    const std::string longText = "k\\v|" + std::string(std::size_t(1) << 20, 'x');
    const struct {
        std::string bytes;
        std::string kept; // as written back without a completed scan
    } cases[] = {
        {"k\\v|x\n6\n2\nk\\v|x\n6\n0\nk\\v|x\n6\n1\n", "k\\v|x\r\n6\r\n0\r\n"},
        {"k\\v|x\n6\n1\nk\\v|x\n7\n2\n", "k\\v|x\r\n6\r\n1\r\nk\\v|x\r\n7\r\n2\r\n"},
        // no value named; empty lines; types that are no category (266
        // would be 10 in a byte)
        {"old\n1\n0\n\r\n\n\r\n\n\r\n\nk|x\n11\n0\nk|y\n-1\n0\nk|z\n266\n0\n", ""},
        // the lines of a record left out still count
        {"\n\n\nk\\v|x\n6\n1\n\n\n\n\n4\n0\nk\\w|y\n6\n0\n\n", "k\\v|x\r\n6\r\n1\r\nk\\w|y\r\n6\r\n0\r\n"},
        {longText + "\n6\n0\nk\\w|y\n6\n0\n", "k\\w|y\r\n6\r\n0\r\n"},
        // the UTF-8 mark; a text outside the code page, repeated
        {"\xEF\xBB\xBFk\\\xE4\xB8\xAD|x\r\n6\r\n1\r\nk\\\xE4\xB8\xAD|x\r\n6\r\n3\r\n",
         "\xEF\xBB\xBFk\\\xE4\xB8\xAD|x\r\n6\r\n1\r\n"},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {c.bytes.size(), std::size_t(1), std::size_t(7)}) {
            MultipleDetectionList list;
            RepeatDetectionParser parser(list);
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                parser.Feed(std::string_view(c.bytes).substr(at, piece));
            parser.End();
            const std::string kept = RenderRepeatDetection(list, false);
            EXPECT_TRUE(kept == c.kept)
                << kept.substr(0, 80) << " from " << c.bytes.substr(0, 80) << " by " << piece;
        }
    }
}

// A file of more records than any machine makes is read up to the most the
// list takes; the file written back keeps those.
TEST(RegistryModuleFiles, RepeatDetectionReaderStopsAtTheMostRecords)
{
    std::string bytes;
    for (std::size_t i = 0; i < kMostRepeatRecords + 3; ++i)
        bytes += "k|" + std::to_string(i) + "\n0\n0\n";
    MultipleDetectionList list;
    RepeatDetectionParser parser(list);
    parser.Feed(bytes);
    parser.End();
    EXPECT_TRUE(parser.Full());
    ASSERT_EQ(list.size(), kMostRepeatRecords);
    EXPECT_EQ(list.Text(kMostRepeatRecords - 1), L"k|" + std::to_wstring(kMostRepeatRecords - 1));
}

TEST(RegistryModuleFiles, LogSettings)
{
    const LogSettings s = ParseLogSettings(
        L"<?xml version=\"1.0\"?><Root><LogSettings registry=\"TRUE\" hosts=\"true\" processes=\"yes\" "
        L"dword=\"True\"/><Keys><RegKey rootKey=\"hkey_current_user\" subKey=\"Software\\A\" "
        L"recurse=\"true\"/>"
        L"<RegKey rootKey=\"HKEY_LOCAL_MACHINE\" subKey=\"Software\\B\"/><Other/>"
        L"<RegKey rootKey=\"HKEY_NOWHERE\" subKey=\"C\" recurse=\"false\"/></Keys>"
        L"<Directory name=\"%windir%\" recurse=\"true\"/><Directory name=\"C:\\x\"/></Root>");
    EXPECT_EQ(s.registry, 1u);
    EXPECT_EQ(s.hosts, 1u);
    EXPECT_EQ(s.processes, 0u);
    EXPECT_EQ(s.filesystem, 0u);
    EXPECT_EQ(s.dword, 1u);
    // Each setting went to the head of its list.
    ASSERT_EQ(s.regKeys.size(), 3u);
    EXPECT_EQ(s.regKeys[0].rootKey, nullptr);
    EXPECT_EQ(s.regKeys[1].rootKey, reg::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(s.regKeys[1].recurse, 0u);
    EXPECT_EQ(s.regKeys[2].rootKey, reg::HKEY_CURRENT_USER);
    EXPECT_EQ(s.regKeys[2].subKey, L"Software\\A");
    EXPECT_EQ(s.regKeys[2].recurse, 1u);
    ASSERT_EQ(s.directories.size(), 2u);
    EXPECT_EQ(s.directories[0].name, L"C:\\x");
    EXPECT_EQ(s.directories[1].recurse, 1u);

    const LogSettings broken = ParseLogSettings(L"<LogSettings registry=\"true\"");
    EXPECT_EQ(broken.registry, 0u);
    EXPECT_TRUE(broken.regKeys.empty());
}

TEST_F(ModuleTest, ReadsItsFilesAndSavesWhatItLearnedWhenTheLastReferenceGoes)
{
    WriteFile(folder / "whitelist.dat",
              "{VERSION}\r\n1\r\n\r\n{KEY}\r\nSoftware\\Example\r\n{VALUE}\r\nc:\\keep\r\n");
    WriteFile(folder / "logsettings.xml", "<LogSettings registry=\"true\"/>");
    WriteFile(folder / "multipledetction.dat", "old|\r\n1\r\n2\r\nyoung|\r\n1\r\n0\r\n");
    BYTE chosen[kRegProblemTypeCount] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex\\ScanSettings", KEY_ALL_ACCESS),
              LONG(ERROR_SUCCESS));
    reg::SetValue(key.get(), L"RegistrySetting", REG_BINARY, chosen, sizeof chosen);
    key.Close();

    CSorvaneWrapper* module = Make();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(std::vector<BYTE>(module->GetCategorySwitches(),
                                module->GetCategorySwitches() + kRegProblemTypeCount),
              std::vector<BYTE>(chosen, chosen + kRegProblemTypeCount));
    EXPECT_EQ(module->GetWhitelist().keys, Lines{L"Software\\Example"});
    EXPECT_EQ(module->GetWhitelist().values, Lines{L"c:\\keep"});
    EXPECT_EQ(module->GetLogSettings().registry, 1u);
    ASSERT_EQ(module->RepeatDetection().size(), 2u);

    // The engine filters with the whitelist the module read.
    CRegistryCleanerEngine* engine = module->GetEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->AddProblem(std::make_unique<CRegistryProblem>(
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\EXAMPLE\\x", L"v", L"", REGPROBLEM_FONTS, 1)));

    // A fix in this run adds a record with a name outside the ANSI code page;
    // a completed scan ages the records that were not met again.
    engine->AddRepeatDetection(L"HKEY_CURRENT_USER\\Software\\\u4e2d", L"v", L"", true, REGPROBLEM_STARTUP);
    module->GetCategorySwitches()[1] = 1;
    module->OnScanEvent(REGSCAN_SCAN_DONE, 0, 0);
    EXPECT_TRUE(module->ScanCompleted());
    EXPECT_EQ(module->AddRef(), 2);
    EXPECT_EQ(module->Release(), 1);
    EXPECT_EQ(module->Release(), 0);

    std::vector<std::uint8_t> expected(chosen, chosen + kRegProblemTypeCount);
    expected[1] = 1;
    EXPECT_EQ(SavedSwitches(), expected);
    EXPECT_EQ(ReadFile(folder / "multipledetction.dat"),
              "\xEF\xBB\xBFyoung|\r\n1\r\n1\r\n(64bit): "
              "hkey_current_user\\software\\\xE4\xB8\xAD\\v|\r\n6\r\n0\r\n");
    EXPECT_FALSE(stdfs::exists(folder / "multipledetction.dat.tmp"));

    // The next run reads the records back as they were.
    CSorvaneWrapper* again = Make();
    ASSERT_EQ(again->RepeatDetection().size(), 2u);
    EXPECT_EQ(again->RepeatDetection().Text(1), L"(64bit): hkey_current_user\\software\\\u4e2d\\v|");
    again->Release();

    // After a roll back they are forgotten before a module reads them, and
    // forgetting what is not there is no failure.
    EXPECT_TRUE(ForgetRepeatDetection(&config));
    EXPECT_FALSE(stdfs::exists(folder / "multipledetction.dat"));
    EXPECT_TRUE(ForgetRepeatDetection(&config));
    CSorvaneWrapper* afterRollBack = Make();
    EXPECT_TRUE(afterRollBack->RepeatDetection().empty());
    afterRollBack->Release();
}

// The records read from the file leave their texts there, read back when a
// scan asks: a problem a record names (in letters of the code page) is left
// out and counts the hit, another category's problem on the same value is
// left out too, and the file written at the end holds the records as read.
TEST_F(ModuleTest, RecordsReadFromTheFileFindTheirProblemsAndGoBackWhole)
{
    // "\xFC\xDF" is "\u00fc\u00df" in the ANSI code page.
    const std::string records =
        "(64bit): hkey_local_machine\\software\\gr\xFC\xDF\\v|c:\\gone\\a.exe\r\n7\r\n0\r\n"
        "hkey_current_user\\software\\x\\w|c:\\gone\\b.exe\r\n6\r\n1\r\n";
    WriteFile(folder / "multipledetction.dat", records);
    CSorvaneWrapper* module = Make();
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->RepeatDetection().size(), 2u);
    EXPECT_EQ(module->RepeatDetection().Text(0),
              L"(64bit): hkey_local_machine\\software\\gr\u00fc\u00df\\v|c:\\gone\\a.exe");

    CRegistryCleanerEngine* engine = module->GetEngine();
    const auto problem = [](const wchar_t* key, REGPROBLEM_TYPE type) {
        return std::make_unique<CRegistryProblem>(key, L"V", L"C:\\Gone\\a.exe", type, 1);
    };
    EXPECT_FALSE(engine->AddProblem(
        problem(L"HKEY_LOCAL_MACHINE\\Software\\GR\u00dc\u00df", REGPROBLEM_FILE_REFERENCES)));
    EXPECT_EQ(module->RepeatDetection()[0].hitCount, 1u);
    EXPECT_FALSE(
        engine->AddProblem(problem(L"HKEY_LOCAL_MACHINE\\Software\\Gr\u00fc\u00df", REGPROBLEM_STARTUP)));
    EXPECT_EQ(module->RepeatDetection()[0].hitCount, 1u);
    EXPECT_TRUE(
        engine->AddProblem(problem(L"HKEY_LOCAL_MACHINE\\Software\\Other", REGPROBLEM_FILE_REFERENCES)));
    EXPECT_EQ(module->Release(), 0);
    EXPECT_EQ(ReadFile(folder / "multipledetction.dat"), records);
}

// A value fixed with many texts: a problem on it is found by any of them,
// however deep in the file, and the walk through them ends when asked to.
TEST_F(ModuleTest, AValueFixedWithManyTextsIsFoundByAnyOfThem)
{
    std::string records;
    for (int i = 0; i < 10000; ++i)
        records += "hkey_current_user\\software\\x\\w|c:\\gone\\" + std::to_string(100000 + i) +
                   ".exe\r\n6\r\n0\r\n";
    WriteFile(folder / "multipledetction.dat", records);
    CSorvaneWrapper* module = Make();
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->RepeatDetection().size(), 10000u);
    CRegistryCleanerEngine* engine = module->GetEngine();
    const auto problem = [](const wchar_t* value) {
        return std::make_unique<CRegistryProblem>(L"HKEY_CURRENT_USER\\Software\\X", L"W", value,
                                                  REGPROBLEM_FILE_REFERENCES, 0);
    };
    EXPECT_FALSE(engine->AddProblem(problem(L"C:\\Gone\\100005.exe")));   // near the file's start
    EXPECT_FALSE(engine->AddProblem(problem(L"C:\\Gone\\109990.exe")));   // near its end
    EXPECT_TRUE(engine->AddProblem(problem(L"C:\\Gone\\elsewhere.exe"))); // none of them

    const std::wstring identity = RepeatValueIdentity(false, L"HKEY_CURRENT_USER\\Software\\X\\W");
    const auto first = [](std::wstring_view value) { return value == L"c:\\gone\\100000.exe"; };
    EXPECT_TRUE(module->RepeatDetection().AnyOfValue(identity, first, [] { return false; }));
    EXPECT_FALSE(module->RepeatDetection().AnyOfValue(identity, first, [] { return true; }));
    module->Release();
}

TEST_F(ModuleTest, WithoutItsFilesAndSettingEveryCategoryIsOnAndNothingIsWritten)
{
    // A saved choice of another size is not taken.
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex\\ScanSettings", KEY_ALL_ACCESS),
              LONG(ERROR_SUCCESS));
    const BYTE shortChoice[3] = {0, 0, 0};
    reg::SetValue(key.get(), L"RegistrySetting", REG_BINARY, shortChoice, sizeof shortChoice);
    key.Close();

    CSorvaneWrapper* module = Make();
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        EXPECT_EQ(module->GetCategorySwitches()[i], 1) << i;
    EXPECT_TRUE(module->GetWhitelist().keys.empty());
    EXPECT_EQ(module->GetLogSettings().registry, 0u);
    module->OnScanEvent(REGSCAN_SCAN_DONE, 1, 0); // cancelled
    EXPECT_FALSE(module->ScanCompleted());
    EXPECT_EQ(module->GetScanDoneEvent().Wait(0), WAIT_OBJECT_0);
    module->Release();
    EXPECT_EQ(SavedSwitches(), std::vector<std::uint8_t>(kRegProblemTypeCount, 1));
    // An empty list writes no file.
    EXPECT_FALSE(stdfs::exists(folder / "multipledetction.dat"));
}

TEST_F(ModuleTest, EventsBecomeProgressAndResultsAndAFixReportsItsOutcome)
{
    CSorvaneWrapper* module = Make();
    CRegistryCleanerEngine* engine = module->GetEngine();

    module->OnScanEvent(REGSCAN_CATEGORY_START, 0, REGPROBLEM_STARTUP);
    const std::wstring examined = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    module->OnScanEvent(REGSCAN_SCAN_ITEM, 0, reinterpret_cast<LPARAM>(examined.c_str()));
    ASSERT_NE(receivers.scanProgress, nullptr);
    auto* progress = dynamic_cast<IScanProgressRegistry*>(receivers.scanProgress);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetKeyText(), examined);
    EXPECT_EQ(progress->GetCategoryNumber(), DWORD(REGPROBLEM_STARTUP));
    EXPECT_EQ(receivers.scanProgress->GetPercent(), -1.0);

    // Two problems through the engine's filter: one that can be fixed, one
    // whose key text its category's fix does not take.
    reg::Key run;
    ASSERT_EQ(run.Create(reg::HKEY_CURRENT_USER, examined, KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              LONG(ERROR_SUCCESS));
    reg::SetString(run.get(), L"Gone", L"C:\\gone.exe");
    reg::SetString(run.get(), L"Kept", L"C:\\kept.exe");
    run.Close();
    module->OnScanEvent(REGSCAN_PROBLEM_FOUND, 0, 0);
    EXPECT_TRUE(receivers.results.empty());
    engine->SetEventSink(module);
    ASSERT_TRUE(engine->AddProblem(std::make_unique<CRegistryProblem>(
        L"HKEY_CURRENT_USER\\" + examined, L"Gone", L"C:\\gone.exe", REGPROBLEM_STARTUP, TRUE)));
    ASSERT_TRUE(engine->AddProblem(std::make_unique<CRegistryProblem>(
        L"HKEY_CURRENT_USER\\Software\\x", L"v", L"", REGPROBLEM_FILE_REFERENCES, TRUE)));
    ASSERT_EQ(receivers.results.size(), 2u);
    IScanResult* good = receivers.results[0];
    IScanResult* refused = receivers.results[1];
    EXPECT_EQ(good->GetType(), 0u);
    EXPECT_EQ(dynamic_cast<IScanResultRegistry*>(good)->GetProblem(), (*engine->Problems())[0].get());

    good->Clean(&receivers);
    EXPECT_EQ(good->GetCleanState(), 1u);
    ASSERT_NE(receivers.cleanProgress, nullptr);
    EXPECT_EQ(receivers.cleanProgress->GetKind(), 1u);
    EXPECT_EQ(receivers.cleanProgress->GetText(), L"HKEY_CURRENT_USER\\" + examined);
    refused->Clean(&receivers);
    EXPECT_EQ(refused->GetCleanState(), 2u);
    // Cleaned twice: nothing left to delete, still cleaned.
    good->Clean(&receivers);
    EXPECT_EQ(good->GetCleanState(), 1u);

    const std::wstring log = module->GetTechLogText();
    EXPECT_NE(log.find(L"valuename=\"Gone\""), std::wstring::npos) << ToUtf8(log);
    const std::size_t refusedAt = log.find(L"key_64bit=\"HKEY_CURRENT_USER\\Software\\x\"");
    ASSERT_NE(refusedAt, std::wstring::npos);
    EXPECT_NE(log.substr(refusedAt, log.find(L"/>", refusedAt) - refusedAt).find(L"cleaned=\"no\""),
              std::wstring::npos);
    // The live fix wrote its backup into the program folder's Backup folder.
    bool backup = false;
    for (const auto& entry : stdfs::directory_iterator(folder / "Backup"))
        backup |= entry.path().string().ends_with(".64Bit.reg");
    EXPECT_TRUE(backup);
    module->Release();
}

TEST(RegistryModuleFiles, TheDeliveredFilesRead)
{
    const stdfs::path program = TAVLO_SOURCE_DIR "/resources";
    const RegistryWhitelist w = ParseWhitelist(DecodeModuleText(ReadFile(program / "whitelist.dat")));
    EXPECT_EQ(w.keys, (Lines{L"\\Software\\Wine", L"\\Software\\Tavlo\\Halvex"}));
    EXPECT_TRUE(w.values.empty());
    const LogSettings s = ParseLogSettings(DecodeModuleText(ReadFile(program / "logsettings.xml")));
    EXPECT_EQ(s.registry, 1u);
    EXPECT_EQ(s.binary, 0u);
    EXPECT_EQ(s.regKeys.size(), 6u);
    EXPECT_EQ(s.directories.size(), 2u);
}
