// system_lists_test.cpp - the startup and browser-helper-object adaptors over
// the Utility lists: entries with their file records, the state and delete
// operations passed through, and the hold on the service's item list; a
// FIFO and a huge value among the Run values hold nothing up.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "IAppPathManager.h"
#include "ISwitchyard.h"
#include "MaintTestSupport.h"
#include "UtilityIds.h"
#include "maintenance/FileCacheManager.h"
#include "maintenance/MalwareModule.h"
#include "maintenance/StartupAdaptors.h"
#include "platform/fs.h"
#include "platform/pathlimit.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/maintenance/MalwareFakes.h"
#include "tests/support/FifoWatch.h"
#include "tests/support/RunTool.h"
#include "tests/support/UtilityHost.h"

namespace {

using namespace platform::reg;

// This Run key path is used under the current user's root, where the fixture writes its startup
// commands and where cleaning removes them.
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Creates the key under root in the given registry view and writes one string value; gtest's
// ASSERT in a void helper returns from the helper only.
void SetString(HKEY root, const std::wstring& key, REGSAM view, const std::wstring& name,
               const std::wstring& value, DWORD type = REG_SZ)
{
    Key k;
    ASSERT_EQ(k.Create(root, key, KEY_ALL_ACCESS | view), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::SetString(k.get(), name, value, type), ERROR_SUCCESS);
}

// The fixture makes three host files with distinct bytes so their digests differ, three Run
// values, and one browser helper object registered with its in-process server. It also sets the
// data path and builds a file cache manager over the program and data folders.
class SystemListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Folders are made through the platform layer's C: paths, and the files are then written
        // at the matching host paths under prefix_.DriveC().
        ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Tools"));
        ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Program"));
        ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Data"));
        testsupport::WriteBytes(prefix_.DriveC() / "Tools" / "my tool.exe", "MZ tool");
        testsupport::WriteBytes(prefix_.DriveC() / "Tools" / "plain.exe", "MZ plain");
        testsupport::WriteBytes(prefix_.DriveC() / "Tools" / "helper.dll", "MZ helper");
        // Quoted path with a switch; a file through a variable; a command with
        // arguments and no quotes whose program is nowhere.
        SetString(HKEY_CURRENT_USER, kRun, 0, L"Quoted", L"\"C:\\Tools\\my tool.exe\" /min");
        SetString(HKEY_CURRENT_USER, kRun, 0, L"Variable", L"%SystemDrive%\\Tools\\plain.exe", REG_EXPAND_SZ);
        SetString(HKEY_CURRENT_USER, kRun, 0, L"Nowhere", L"ghost.exe -x");
        // The helper object's key is written in the 64-bit view with an empty default value; its
        // CLSID's InProcServer32 names the dll through %SystemDrive%, so the path has to be
        // expanded.
        SetString(HKEY_LOCAL_MACHINE,
                  L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                  L"Objects\\{11111111-0000-0000-0000-000000000001}",
                  KEY_WOW64_64KEY, L"", L"");
        SetString(HKEY_CLASSES_ROOT, L"CLSID\\{11111111-0000-0000-0000-000000000001}\\InProcServer32",
                  KEY_WOW64_64KEY, L"", L"%SystemDrive%\\Tools\\helper.dll", REG_EXPAND_SZ);
        // The data path is set before the cache manager is built below, and Release drops the
        // reference GetExtService handed out.
        IAppPathManager* paths = GetExtService<IAppPathManager>(&host_, IID_IAppPathManager);
        ASSERT_NE(paths, nullptr);
        paths->SetPath(APP_PATH_DATA, L"C:\\Data");
        paths->Release();
        cache_ = std::make_unique<CFileCacheManager>(L"C:\\Program\\", &host_, &config_, FileCacheOptions{},
                                                     L"C:\\Data\\");
    }

    // Runs md5sum on the host file, keeps the 32 hex characters of the digest and uppercases them,
    // since the records' md5 text is compared in that form.
    static std::string Md5Of(const std::string& hostFile)
    {
        std::string text = testsupport::RunTool({"md5sum", hostFile}).output.substr(0, 32);
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // What a malware module of the test reports to and reads from.
    ScanModuleContext Context(malwaretest::ResultSink& sink)
    {
        ScanModuleContext context;
        context.resultReceiver = &sink;
        context.progressReceiver = &sink;
        context.config = &config_;
        context.extensions = &host_;
        return context;
    }

    mainttest::TempPrefix prefix_;
    testsupport::UtilityHost host_;
    EngineConfig config_;
    std::unique_ptr<CFileCacheManager> cache_;
};

TEST_F(SystemListsTest, StartupEntriesCarryTheirFilesAndPassStatesThrough)
{
    CStartupListAdaptor adaptor(&host_, cache_.get());
    // While the first list has not been freed, a second GetEntries returns nullptr.
    std::vector<IStartupEntry*>* entries = adaptor.GetEntries();
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(adaptor.GetEntries(), nullptr); // the first ones are still held

    struct Expect {
        std::wstring command;
        std::wstring path;
        std::string md5;
    };
    // Commands are matched without regard to case, because the entries return the drive and folder
    // in a different case from the values written.
    const std::vector<Expect> table = {
        {L"\"c:\\tools\\my tool.exe\" /min", L"c:\\tools\\my tool.exe",
         Md5Of((prefix_.DriveC() / "Tools" / "my tool.exe").string())},
        {L"C:\\tools\\plain.exe", L"C:\\tools\\plain.exe",
         Md5Of((prefix_.DriveC() / "Tools" / "plain.exe").string())},
        // Not a file: the whole command, looked up with no digest.
        {L"ghost.exe -x", L"ghost.exe -x", ""},
    };
    ASSERT_EQ(entries->size(), table.size());
    for (IStartupEntry* entry : *entries) {
        // The dynamic_cast checks that each entry is the maintenance type whose Record() holds the
        // file record checked here.
        auto* own = dynamic_cast<CMaintStartupEntry*>(entry);
        ASSERT_NE(own, nullptr);
        auto row = std::find_if(table.begin(), table.end(), [&](const Expect& e) {
            return platform::text::EqualsNoCase(e.command, entry->GetCommand());
        });
        ASSERT_NE(row, table.end()) << platform::text::ToUtf8(entry->GetCommand());
        EXPECT_TRUE(platform::text::EqualsNoCase(own->Record()->path, row->path))
            << platform::text::ToUtf8(own->Record()->path);
        EXPECT_EQ(platform::text::ToUtf8(own->Record()->md5), row->md5);
        // Startup entries carry sourceKind 1, while the helper-object entry below carries 2.
        EXPECT_EQ(own->Record()->sourceKind, 1u);
        EXPECT_EQ(entry->GetState(), 1u);
        EXPECT_EQ(entry->GetRecommendation(), 0u);
    }

    // Switching off and deleting go to the service.
    IStartupEntry* quoted =
        (*entries)[0]->GetCommand().find(L"my tool") != std::wstring::npos ? (*entries)[0] : (*entries)[1];
    // The list's order is not fixed, so whichever of the first two entries holds the quoted
    // command is used.
    ASSERT_NE(quoted->GetCommand().find(L"my tool"), std::wstring::npos);
    // Switching the entry off goes through the service, and its Run value is then gone from the
    // key, as checked below.
    EXPECT_EQ(quoted->SetState(0), 1u);
    EXPECT_EQ(quoted->GetState(), 0u); // what the system now holds
    Key run;
    ASSERT_EQ(run.Open(HKEY_CURRENT_USER, kRun, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(run.get(), L"Quoted", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // Deleting an entry that was already switched off still succeeds.
    EXPECT_EQ(quoted->Delete(), 1u);

    // Freeing nullptr returns 0 and leaves the list held, so GetEntries still refuses.
    EXPECT_EQ(adaptor.FreeEntries(nullptr), 0u); // keeps the held list
    EXPECT_EQ(adaptor.GetEntries(), nullptr);
    // Freeing the list that was handed out returns 1 and lets the next GetEntries build a fresh
    // list.
    EXPECT_EQ(adaptor.FreeEntries(entries), 1u);
    // The deleted item is gone from the service's list; the others stay.
    entries = adaptor.GetEntries();
    ASSERT_NE(entries, nullptr);
    // Three entries less the deleted one leave 2.
    EXPECT_EQ(entries->size(), 2u);
    adaptor.FreeEntries(entries);
}

// The one helper object is reported with its %SystemDrive% path expanded. Switching it off creates
// a per-user Ext\Settings key for its CLSID.
TEST_F(SystemListsTest, HelperObjectEntriesSwitchForTheCurrentUser)
{
    CBHOAdaptor adaptor(&host_, cache_.get());
    std::vector<IBHOEntry*>* entries = adaptor.GetEntries();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 1u);
    IBHOEntry* entry = entries->front();
    EXPECT_TRUE(platform::text::EqualsNoCase(entry->GetPath(), L"C:\\Tools\\helper.dll"));
    EXPECT_EQ(entry->GetState(), 1u);
    auto* own = dynamic_cast<CMaintBHOEntry*>(entry);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Record()->sourceKind, 2u);
    EXPECT_EQ(platform::text::ToUtf8(own->Record()->md5),
              Md5Of((prefix_.DriveC() / "Tools" / "helper.dll").string()));
    EXPECT_EQ(entry->SetState(0), 1u);
    EXPECT_EQ(entry->GetState(), 0u);
    Key setting;
    EXPECT_EQ(setting.Open(HKEY_CURRENT_USER,
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{11111111-0000-"
                           L"0000-0000-000000000001}",
                           KEY_READ),
              ERROR_SUCCESS);
    EXPECT_EQ(adaptor.FreeEntries(entries), 1u);
}

TEST_F(SystemListsTest, WithoutTheUtilityExtensionThereAreNoEntries)
{
    // Without the extension host, neither adaptor has a list to give out.
    CStartupListAdaptor startup(nullptr, cache_.get());
    CBHOAdaptor helpers(nullptr, cache_.get());
    EXPECT_EQ(startup.GetEntries(), nullptr);
    EXPECT_EQ(helpers.GetEntries(), nullptr);
    auto* empty = new std::vector<IStartupEntry*>();
    // A list that was never handed out is not accepted: FreeEntries returns 0 and the test must
    // delete it itself.
    EXPECT_EQ(startup.FreeEntries(empty), 0u);
    delete empty;
}

TEST(ExtractFilePath, TakesTheFileOfACommand)
{
    // Only "a b.exe" exists in this prefix, so the first row is taken as a file as it stands,
    // space included. The unquoted row with arguments names no existing file and is kept whole,
    // and x.exe need not exist for %SystemDrive% to be expanded.
    mainttest::TempPrefix prefix;
    testsupport::WriteBytes(prefix.DriveC() / "a b.exe", "MZ");
    const struct {
        std::wstring command, path;
    } rows[] = {
        {L"C:\\a b.exe", L"C:\\a b.exe"},                     // a file as it stands
        {L"\"C:\\a b.exe\" /s", L"C:\\a b.exe"},              // quoted, with a switch
        {L"%SystemDrive%\\x.exe", L"C:\\x.exe"},              // a variable, expanded
        {L"C:\\tool.exe -a -b", L"C:\\tool.exe -a -b"},       // arguments, no quotes
        {L"\"unterminated.exe -a", L"\"unterminated.exe -a"}, // one quote only
    };
    for (const auto& row : rows)
        EXPECT_EQ(ExtractFilePath(row.command), row.path) << platform::text::ToUtf8(row.command);
}

} // namespace

// The malware check reads the same lists: enabled items with the file their
// command names; its clean of a startup item deletes that item's value.
TEST_F(SystemListsTest, MalwareCheckReadsTheListsAndDeletesAStartupItem)
{
    // The lists are built with no process manager, so startup and helper lists are read while the
    // process list fails.
    auto lists = CreateSystemLists(nullptr, &host_);
    std::vector<MalwareListItem> startup, helpers;
    ASSERT_TRUE(lists->GetStartupItems(startup));
    ASSERT_TRUE(lists->GetBrowserHelpers(helpers));
    std::vector<MalwareProcessEntry> processes;
    mainttest::FakeClock clock;
    EXPECT_FALSE(lists->GetProcesses(clock, processes)) << "no process manager";

    // The path is returned as the list spells it, so the verdict map keys below match the check's
    // lookups exactly.
    auto pathOf = [](const std::vector<MalwareListItem>& items, const std::wstring& want) {
        for (const MalwareListItem& item : items)
            if (platform::text::EqualsNoCase(item.filePath, want) && item.enabled)
                return item.filePath;
        return std::wstring();
    };
    const std::wstring plain = pathOf(startup, L"C:\\Tools\\plain.exe");
    const std::wstring tool = pathOf(startup, L"C:\\Tools\\my tool.exe");
    const std::wstring helper = pathOf(helpers, L"C:\\Tools\\helper.dll");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(tool.empty());
    ASSERT_FALSE(helper.empty());

    malwaretest::ResultSink sink;
    const ScanModuleContext context = Context(sink);
    MalwareModuleParts parts;
    auto verdicts = std::make_unique<malwaretest::FakeVerdicts>();
    // plain and the helper are marked unwanted and reported, while my tool is marked system and is
    // absent from the sink's paths.
    verdicts->verdicts[plain] = {kRecommendUnwanted, L""};
    verdicts->verdicts[tool] = {kRecommendSystem, L""};
    verdicts->verdicts[helper] = {kRecommendUnwanted, L""};
    parts.verdicts = std::move(verdicts);
    parts.engine = std::make_unique<malwaretest::FakeEngine>();
    parts.clock = &clock;
    CMalwareModule module(context, std::move(parts));
    module.RunCheck();
    // "ghost.exe -x" names no drive: not the machine's file.
    EXPECT_EQ(sink.Paths(), (std::vector<std::wstring>{plain, helper}));

    IScanResult* result = sink.Find(plain);
    // Marking the result checked lets Clean act on it. Cleaning plain's item deletes only the
    // Variable value that named it, and Quoted stays.
    result->SetChecked(1);
    malwaretest::CleanReceiver receiver;
    module.Clean(result, &receiver);
    EXPECT_EQ(result->GetCleanState(), DWORD(kCleanStateCleaned));
    Key run;
    ASSERT_EQ(run.Open(HKEY_CURRENT_USER, kRun, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(run.get(), L"Variable", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryValue(run.get(), L"Quoted", nullptr, nullptr), ERROR_SUCCESS);
}

namespace {

// The check's fingerprints are the file cache's own; its verdicts are fakes.
class CacheFingerprints final : public IMalwareVerdicts {
public:
    explicit CacheFingerprints(CFileCacheManager* cache) : m_cache(cache) {}
    std::wstring ComputeFileMD5(const std::wstring& path) override
    {
        std::wstring md5 = m_cache->ComputeFileMD5(path);
        // Every path fingerprinted is kept, including the empty digest of a FIFO, for the test to
        // inspect after the check.
        fingerprints[path] = md5;
        return md5;
    }
    BOOL LookUpRecords(const std::vector<FileInfoRecord*>& records) override
    {
        return m_fakes.LookUpRecords(records);
    }
    std::wstring GetDatabaseScript(const std::vector<FileInfoRecord*>& records) override
    {
        return m_fakes.GetDatabaseScript(records);
    }
    std::map<std::wstring, std::wstring> fingerprints;

private:
    CFileCacheManager* m_cache;
    malwaretest::FakeVerdicts m_fakes;
};

} // namespace

// A program of the machine can plant a FIFO where a Run value points and a
// value of 50 MB among them: the check neither opens the FIFO (which would
// wait for ever) nor walks the huge text as a command line.
TEST_F(SystemListsTest, AFifoAndAHugeRunValueHoldUpNoCheck)
{
    // The hive with the huge value is written once, at the end.
    platform::reg::BatchScope writeOnce;
    // A FIFO is made where the Pipe value points; Opened() later tells whether anything opened it.
    testsupport::FifoWatch fifo(prefix_.DriveC() / "Tools" / "pipe.exe");
    ASSERT_TRUE(fifo.Made());
    SetString(HKEY_CURRENT_USER, kRun, 0, L"Pipe", L"C:\\Tools\\pipe.exe");
    std::wstring huge;
    // The command is repeated until the text reaches 25 << 20 = 26,214,400 characters, about 50 MB
    // at two bytes per registry character.
    while (huge.size() < (std::size_t(25) << 20))
        huge += L"C:\\Tools\\plain.exe ";
    SetString(HKEY_CURRENT_USER, kRun, 0, L"Huge", huge);
    // The test's own copy is released so that only the registry holds the huge value.
    huge.clear();
    huge.shrink_to_fit();

    auto lists = CreateSystemLists(nullptr, &host_);
    std::vector<MalwareListItem> startup;
    ASSERT_TRUE(lists->GetStartupItems(startup));
    std::vector<std::wstring> paths;
    for (const MalwareListItem& item : startup) {
        // No listed path is longer than kMaxPathChars, so the huge value is never kept whole as a
        // file path.
        EXPECT_LE(item.filePath.size(), platform::fs::kMaxPathChars);
        paths.push_back(platform::text::ToLower(item.filePath));
    }
    // The FIFO's path is still listed; only fingerprinting it must not block.
    EXPECT_NE(std::find(paths.begin(), paths.end(), L"c:\\tools\\pipe.exe"), paths.end());

    malwaretest::ResultSink sink;
    mainttest::FakeClock clock;
    const ScanModuleContext context = Context(sink);
    MalwareModuleParts parts;
    auto fingerprints = std::make_unique<CacheFingerprints>(cache_.get());
    CacheFingerprints* seen = fingerprints.get();
    parts.verdicts = std::move(fingerprints);
    parts.engine = std::make_unique<malwaretest::FakeEngine>();
    parts.clock = &clock;
    CMalwareModule module(context, std::move(parts));
    module.RunCheck();
    // A zero-timeout wait that finds the done event signalled right after RunCheck shows the check
    // ran to its end.
    ASSERT_EQ(module.GetDoneEvent().Wait(0), DWORD(WAIT_OBJECT_0));

    bool pipeFingerprinted = false;
    for (const auto& [path, md5] : seen->fingerprints) {
        if (platform::text::EqualsNoCase(path, L"C:\\Tools\\pipe.exe")) {
            pipeFingerprinted = true;
            EXPECT_EQ(md5, L"") << "a FIFO has no fingerprint";
        }
        if (platform::text::EqualsNoCase(path, L"C:\\Tools\\plain.exe")) {
            EXPECT_EQ(platform::text::ToUtf8(md5),
                      Md5Of((prefix_.DriveC() / "Tools" / "plain.exe").string()));
        }
    }
    EXPECT_TRUE(pipeFingerprinted);
    // FifoWatch saw no open at any point during the check.
    EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
}
