// The technical-support package: hostile texts planted in the prefix and in
// the recorded results read back unchanged from logfile.xml (which xmllint
// accepts and which holds only ASCII), the package's entries as unzip sees
// them, the data-folder files that are left out, the result nodes that go
// with one package only, the callback that always comes, and the facade that
// hands its logger to the cleaning modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <pugixml.hpp>

#include "ICommonLogger.h"
#include "MaintEngine/Receivers.h"
#include "ScanFakes.h"
#include "common/SafeStore.h"
#include "maintenance/EngineLogger.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/SorvaneWrapper.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/RunTool.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
using platform::text::FromUtf8;
using platform::text::ToUtf8;
using testsupport::ReadBytes;
using testsupport::RunTool;
using testsupport::WriteBytes;

// Counts each OnLogSaved call and sets an event that Wait blocks on, so a test can check both that
// the callback came and that it came exactly once.
class WaitingCallback final : public IEngineLogCallback {
public:
    void OnLogSaved() override
    {
        // The count goes up before the event is set, so a test woken by the event already sees at
        // least one call.
        ++calls;
        saved.Set();
    }
    // True once the package thread called back (a generous bound, never
    // reached by a passing run).
    bool Wait() { return saved.Wait(60000) == WAIT_OBJECT_0; }

    // Atomic because the package thread writes it while the test thread reads it.
    std::atomic<int> calls{0};
    platform::Event saved{true, false};
};

// A process file and a registry hook, as the logging plug-in hands them out.
class FakeFile : public ILogRegHook {
public:
    // Only the path, URL and size vary between fakes; every other getter returns a fixed value, so
    // the hooks and the process file differ only where the tests look.
    FakeFile(std::wstring path, std::wstring url, ULONGLONG size) : m_path(path), m_url(url), m_size(size) {}
    std::wstring GetFullPath() override { return m_path; }
    std::wstring GetMD5() override { return L"0123456789abcdef0123456789abcdef"; }
    std::wstring GetUrl() override { return m_url; }
    DWORD GetFirst4Bytes() override { return 0x4D5A9000; }
    DWORD GetAdler() override { return 0; }
    ULONGLONG GetFileSize() override { return m_size; }
    void AddRef() override { ++m_refs; }
    // The count starts at 1 for the creator's reference, and the last Release deletes the object.
    // That is why every FakeFile is created with new and handed to a list that releases it.
    void Release() override
    {
        if (--m_refs == 0)
            delete this;
    }
    std::wstring GetCategoryName() override { return L"RunEntry"; }
    std::wstring GetClsid() override { return {}; }
    std::wstring GetKeyPath() override { return L"Software\\Run"; }
    std::wstring GetSubKey() override { return {}; }
    std::wstring GetValueName() override { return L"v"; }
    std::wstring GetMime() override { return {}; }
    std::wstring GetHiveName() override { return L"HKEY_LOCAL_MACHINE"; }

private:
    // A private destructor means the object cannot live on the stack or be deleted directly;
    // Release is the only way it is destroyed.
    virtual ~FakeFile() = default;
    std::wstring m_path, m_url;
    ULONGLONG m_size;
    int m_refs = 1;
};

// Release only decrements and never deletes, because the test keeps this logger on its stack. The
// refs count lets the test check that the engine logger takes one reference while it lives and
// gives it back when destroyed.
class FakeCommonLogger final : public ICommonLogger {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    const GUID* GetId() override { return &IID_ICommonLogger; }
    // Always answers with null, so the logger can reach only the methods of this interface.
    void QueryInterface(const GUID&, CExtUnknown** out) override { *out = nullptr; }

    // Records the user it was asked for, so the test can check which account the hooks are
    // collected for. The list and both entries are heap objects, and they come back through
    // FreeRegistryHookEntries.
    LogRegHookList* GetRegistryHookEntries(std::wstring user) override
    {
        askedUser = user;
        // One hook without a URL, one with a URL and no path.
        return new LogRegHookList{new FakeFile(L"C:\\run.exe", L"", 0),
                                  new FakeFile(L"", L"http://x/?a&b", 0)};
    }
    void FreeRegistryHookEntries(LogRegHookList* list) override { Free(list); }
    // A null list here and in GetScheduledTaskEntries lets the logger meet an absent section next
    // to filled ones.
    LogSystemSettingList* GetSystemSettingEntries(std::wstring) override { return nullptr; }
    void FreeSystemSettingEntries(LogSystemSettingList*) override {}
    LogFileList* GetProcessFileEntries() override
    {
        // 5ull << 30 is 5368709120 bytes, which is more than 32 bits hold. The test reads it back
        // from the filesize attribute to show the size is not cut.
        return new LogFileList{new FakeFile(kHostilePath, L"", 5ull << 30)};
    }
    void FreeProcessFileEntries(LogFileList* list) override { Free(list); }
    LogFileList* GetInternetCacheEntries(const LogExtensionList*) override { return new LogFileList; }
    void FreeInternetCacheEntries(LogFileList* list) override { Free(list); }
    LogFileList* GetScheduledTaskEntries() override { return nullptr; }
    void FreeScheduledTaskEntries(LogFileList* list) override { Free(list); }

    // Holds every XML markup character, both quote kinds, and the control character 0x01, which
    // XML 1.0 cannot carry as is.
    static inline const std::wstring kHostilePath = L"C:\\p&q\\<a> \"b\" 'c'\x01.exe";
    std::atomic<int> refs{1};
    std::wstring askedUser;

private:
    // Releases each entry and then deletes the list. A null list returns early and is not counted
    // in freed.
    template <class List> void Free(List* list)
    {
        if (!list)
            return;
        for (auto* entry : *list)
            entry->Release();
        delete list;
        ++freed;
    }

public:
    std::atomic<int> freed{0};
};

// Every attribute value and text of a parsed document.
void CollectTexts(const pugi::xml_node& node, std::set<std::wstring>& texts)
{
    // Recurses through the whole tree, taking attribute values and text nodes converted from
    // UTF-8. A set is used so the tests ask only whether a text occurs, not where or how often.
    for (pugi::xml_attribute a : node.attributes())
        texts.insert(FromUtf8(a.value()));
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata)
            texts.insert(FromUtf8(child.value()));
        CollectTexts(child, texts);
    }
}

// Keeps element children only, in document order, so tests can check the order in which the logger
// writes its sections.
std::vector<std::string> ChildNames(const pugi::xml_node& node)
{
    std::vector<std::string> names;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            names.emplace_back(child.name());
    return names;
}

// The location attribute is the one that varies, so tests can tell one result node from another.
std::unique_ptr<LogResultNode> PrivacyNode(const std::wstring& location)
{
    auto node = std::make_unique<LogResultNode>();
    node->name = L"PrivacyScanResult";
    node->attributes = {{L"category", L"Windows"}, {L"location", location}};
    return node;
}

class EngineLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = prefix.DriveC() / "Tavlo";
        data = prefix.DriveC() / "users" / "me" / "Tavlo";
        stdfs::create_directories(program);
        stdfs::create_directories(data);
        stdfs::create_directories(prefix.DriveC() / "out");
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.userDataFolder = L"C:\\users\\me\\Tavlo\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    // Saves a package through the worker thread and waits for the callback.
    std::string Save(CEngineLogger& logger, const std::wstring& name = L"Support-Log.zip")
    {
        // The callback lives on this frame. The wait for the callback comes first, then
        // WaitForSaves, and only after both is the call count checked and the package looked at.
        WaitingCallback callback;
        logger.SaveSupportLog(L"C:\\out\\" + name, &callback);
        EXPECT_TRUE(callback.Wait());
        logger.WaitForSaves();
        EXPECT_EQ(callback.calls.load(), 1);
        // Returns the host path of the package, since unzip runs outside the prefix.
        return (prefix.DriveC() / "out" / ToUtf8(name)).string();
    }

    // unzip -Z1 prints one entry name per line, and the output is split at each newline. For
    // "a\nb\n" the loop yields "a" and "b"; the trailing newline ends the loop without an empty
    // name, and a last line with no newline is taken to the end.
    std::vector<std::string> Entries(const std::string& zip)
    {
        const auto listed = RunTool({"unzip", "-Z1", zip});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        std::vector<std::string> names;
        std::size_t start = 0;
        while (start < listed.output.size()) {
            std::size_t end = listed.output.find('\n', start);
            names.push_back(listed.output.substr(start, end - start));
            start = end == std::string::npos ? listed.output.size() : end + 1;
        }
        return names;
    }

    std::string Entry(const std::string& zip, const std::string& name)
    {
        // unzip -p writes the entry's bytes to standard output, so the result is the stored
        // content itself.
        return RunTool({"unzip", "-p", zip, name}).output;
    }

    mainttest::TempPrefix prefix;
    stdfs::path program, data;
    EngineConfig config;
};

TEST_F(EngineLoggerTest, HostileTextsReadBackUnchangedFromAPackageUnzipAndXmllintAccept)
{
    if (testsupport::FindTool("unzip").empty() || testsupport::FindTool("xmllint").empty())
        GTEST_SKIP() << "unzip or xmllint is not installed";
    // The registry log collects a key, the hosts file and a folder, each with
    // markup characters, a control character and text outside ASCII.
    const std::wstring valueName = L"n&<>\"'\x01 \x00e9";
    // Already in escaped form, so it must come back with "&amp;" literally, not turned into "&".
    const std::wstring valueData = L"d&amp;<b>";
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\Hostile&Co", KEY_ALL_ACCESS),
              LONG(ERROR_SUCCESS));
    reg::SetString(key.get(), valueName, valueData);
    key.Close();
    WriteBytes(prefix.DriveC() / "windows/system32/drivers/etc/hosts", "10.1.2.3 evil<host>&co\n");
    WriteBytes(prefix.DriveC() / "a&b" / "it's <odd>.txt", "x");
    // Turns on the registry, hosts-file and file-system logs. Inside this XML, &amp; stands for a
    // plain &, so the key actually read is Software\Hostile&Co and the folder is C:\a&b.
    WriteBytes(program / "logsettings.xml",
               "<Root><LogSettings registry=\"true\" hosts=\"true\" filesystem=\"true\" regsz=\"true\"/>"
               "<Keys><RegKey rootKey=\"HKEY_CURRENT_USER\" subKey=\"Software\\Hostile&amp;Co\"/></Keys>"
               "<Directory name=\"C:\\a&amp;b\"/></Root>");
    // The driver updater's files: a reply in its container, the request as is.
    const std::string reply = "<reply a=\"1\">\x01&</reply>";
    // The reply is stored sealed, as the driver updater keeps it. The package's server.txt is
    // later expected to equal the plain reply, so the logger must open the container.
    unsigned char* sealed = nullptr;
    uint32_t sealedLength = 0;
    ASSERT_EQ(SafeStore::EncryptBuffer(reinterpret_cast<const unsigned char*>(reply.data()),
                                       uint32_t(reply.size()), &sealed, &sealedLength),
              SafeStore::SS_OK);
    WriteBytes(data / "server.txt", std::string(reinterpret_cast<char*>(sealed), sealedLength));
    delete[] sealed;
    // The CRLF must survive, because client.txt goes into the package byte for byte.
    WriteBytes(data / "client.txt", "machine=00-11-22\r\n");

    ScanModuleContext context;
    context.config = &config;
    IRegistryModule* module = CreateRegistryModule(context);
    ASSERT_NE(module, nullptr);
    FakeCommonLogger common;
    std::string zip;
    {
        CEngineLogger logger(module, &common, &config);
        // The module is released right after the logger is built, so it survives only by the
        // reference the logger holds.
        module->Release();
        // One reference is the test's and the second is the logger's; after destruction at the end
        // of the scope, refs is expected back at 1.
        EXPECT_EQ(common.refs.load(), 2);
        logger.AddResultNode(PrivacyNode(L"C:\\x&y\\<z>\x1b"));
        zip = Save(logger);
    }
    EXPECT_EQ(common.refs.load(), 1);
    // The two non-null lists handed out, the registry hooks and the process files, must each come
    // back through a Free call.
    EXPECT_EQ(common.freed.load(), 2);
    EXPECT_EQ(common.askedUser, L"S-1-5-21-0-0-0-1000");

    const auto tested = RunTool({"unzip", "-t", zip});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // The order is checked as well: the XML log first, then the reply, then the request.
    EXPECT_EQ(Entries(zip), (std::vector<std::string>{"logfile.xml", "server.txt", "client.txt"}));
    EXPECT_EQ(Entry(zip, "server.txt"), reply);
    EXPECT_EQ(Entry(zip, "client.txt"), "machine=00-11-22\r\n");

    const std::string xml = Entry(zip, "logfile.xml");
    // Every byte must be below 128, so the é in the value name can only be present as a character
    // reference.
    EXPECT_TRUE(std::all_of(xml.begin(), xml.end(), [](char c) { return (unsigned char)c < 128; }));
    const stdfs::path lint = prefix.Root() / "logfile.xml";
    WriteBytes(lint, xml);
    const auto linted = RunTool({"xmllint", "--noout", lint.string()});
    EXPECT_EQ(linted.exitCode, 0) << linted.output;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    const pugi::xml_node root = doc.child("Support_Log");
    // Result nodes sit between the two fixed sections, in the order they were added.
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"common_logging", "PrivacyScanResult", "sorvane_logging"}));
    EXPECT_EQ(ChildNames(root.child("common_logging")), (std::vector<std::string>{"RegHooks", "Processes"}));
    // The 5 GB file keeps its whole size; a hook's URL only where it has one.
    EXPECT_STREQ(
        root.child("common_logging").child("Processes").child("Process").attribute("filesize").value(),
        "5368709120");
    const pugi::xml_node hooks = root.child("common_logging").child("RegHooks");
    // The first hook has an empty URL and the last has an empty path; an empty value must drop its
    // attribute rather than write it empty.
    EXPECT_FALSE(hooks.first_child().attribute("url"));
    EXPECT_STREQ(hooks.last_child().attribute("url").value(), "http://x/?a&b");
    EXPECT_FALSE(hooks.last_child().attribute("fullpath"));
    // The registry log is embedded as elements.
    EXPECT_TRUE(root.child("sorvane_logging").first_element_by_path("Sorvane")) << xml;

    std::set<std::wstring> texts;
    CollectTexts(root, texts);
    // Control characters come back as their pictures, everything else as it
    // was planted.
    for (const std::wstring& planted :
         {std::wstring(L"n&<>\"'\x2401 \x00e9"), valueData, std::wstring(L"evil<host>&co"),
          std::wstring(L"C:\\p&q\\<a> \"b\" 'c'\x2401.exe"), std::wstring(L"C:\\x&y\\<z>\x241b")})
        EXPECT_EQ(texts.count(planted), 1u) << ToUtf8(planted) << "\n" << xml;
    // The folder and file names from the file-system log sit inside longer texts, so a substring
    // search is used instead of an exact match.
    bool folder = false, file = false;
    for (const std::wstring& t : texts) {
        folder |= t.find(L"a&b") != std::wstring::npos;
        file |= t.find(L"it's <odd>.txt") != std::wstring::npos;
    }
    EXPECT_TRUE(folder && file) << xml;
}

TEST_F(EngineLoggerTest, DataFolderFilesThatAreMissingOrDamagedAreLeftOut)
{
    if (testsupport::FindTool("unzip").empty())
        GTEST_SKIP() << "unzip is not installed";
    unsigned char* sealed = nullptr;
    uint32_t sealedLength = 0;
    ASSERT_EQ(
        SafeStore::EncryptBuffer(reinterpret_cast<const unsigned char*>("reply"), 5, &sealed, &sealedLength),
        SafeStore::SS_OK);
    const std::string good(reinterpret_cast<char*>(sealed), sealedLength);
    delete[] sealed;
    std::string flipped = good;
    // One flipped bit in the header is enough for the container to be refused.
    flipped[3] ^= 0x40; // the header no longer decrypts to the magic

    // An absent optional means the file is not written at all. The entries field lists what the
    // package must hold for that case.
    struct Case {
        const char* what;
        std::optional<std::string> server, client;
        std::vector<std::string> entries;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, {"logfile.xml"}},
        {"both", good, "request", {"logfile.xml", "server.txt", "client.txt"}},
        {"damaged header", flipped, "request", {"logfile.xml", "client.txt"}},
        {"truncated", good.substr(0, 16), std::nullopt, {"logfile.xml"}},
        {"not a container", std::string("plain text reply"), std::nullopt, {"logfile.xml"}},
        {"empty", std::string(), std::string(), {"logfile.xml", "client.txt"}},
    };
    // Taken together, the cases show that an empty or damaged server.txt is dropped, while
    // client.txt is kept even when it is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first, so one case's files do not carry over into the next.
        stdfs::remove(data / "server.txt");
        stdfs::remove(data / "client.txt");
        if (c.server)
            WriteBytes(data / "server.txt", *c.server);
        if (c.client)
            WriteBytes(data / "client.txt", *c.client);
        // With no registry module and no common logger, the package still holds logfile.xml.
        CEngineLogger logger(nullptr, nullptr, &config);
        const std::string zip = Save(logger);
        EXPECT_EQ(RunTool({"unzip", "-t", zip}).exitCode, 0);
        EXPECT_EQ(Entries(zip), c.entries);
    }
}

TEST_F(EngineLoggerTest, ResultNodesGoWithOnePackageAndAnUnparsedRegistryLogIsText)
{
    auto* registry = new mainttest::TestRegistryModule(ScanModuleContext{}, {});
    // The Key element is never closed, so the log cannot be parsed and must be embedded as its
    // text, unchanged.
    registry->techLog = L"<Sorvane><Key name=\"a&b\"></Sorvane>";
    CEngineLogger logger(registry, nullptr, &config);
    registry->Release();

    // Right after start: the two fixed elements only, the logger's empty.
    pugi::xml_document first;
    // Builds the document directly, without a package, to see which result nodes each build takes.
    const std::string text = logger.BuildDocument();
    ASSERT_TRUE(first.load_string(text.c_str())) << text;
    EXPECT_EQ(ChildNames(first.child("Support_Log")),
              (std::vector<std::string>{"common_logging", "sorvane_logging"}));
    EXPECT_FALSE(first.child("Support_Log").child("common_logging").first_child());
    EXPECT_EQ(FromUtf8(first.child("Support_Log").child("sorvane_logging").text().get()), registry->techLog);

    logger.AddResultNode(PrivacyNode(L"one"));
    logger.AddResultNode(PrivacyNode(L"two"));
    // A null node is ignored; only the two real nodes show up in the build.
    logger.AddResultNode(nullptr);
    pugi::xml_document second;
    second.load_string(logger.BuildDocument().c_str());
    EXPECT_EQ(ChildNames(second.child("Support_Log")),
              (std::vector<std::string>{"common_logging", "PrivacyScanResult", "PrivacyScanResult",
                                        "sorvane_logging"}));
    EXPECT_STREQ(second.child("Support_Log").child("PrivacyScanResult").attribute("location").value(), "one");
    pugi::xml_document third;
    third.load_string(logger.BuildDocument().c_str());
    // The third build holds only the two fixed sections, so each result node goes into one
    // document only.
    EXPECT_EQ(ChildNames(third.child("Support_Log")).size(), 2u);
}

// A registry log nested deep, built into the document on a small stack: one
// as deep as a registry can hold goes in as elements, copied, rendered and
// let go of without a frame per level; one deeper still (a registry of the
// machine is no bound: Wine keeps keys 50,000 levels deep) goes in as its
// text, and the trace says so.
TEST_F(EngineLoggerTest, DeeplyNestedRegistryLogsKeepOffTheStack)
{
    // Builds the given number of nested RegKey elements around the text "deepest".
    const auto nested = [](int levels) {
        std::wstring log;
        for (int i = 0; i < levels; ++i)
            log += L"<RegKey name=\"k\">";
        log += L"deepest";
        for (int i = 0; i < levels; ++i)
            log += L"</RegKey>";
        return log;
    };
    struct Case {
        const char* name;
        int levels;
        bool asElements;
    } cases[] = {
        {"as deep as a registry holds", 1000, true},
        {"deeper than that", 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* registry = new mainttest::TestRegistryModule(ScanModuleContext{}, {});
        registry->techLog = nested(c.levels);
        CEngineLogger logger(registry, nullptr, &config);
        registry->Release();
        std::wstring trace;
        // SetSink returns the previous sink, and it is put back right after the build so later
        // tests log as before.
        const auto sink = platform::debug::SetSink([&](const std::wstring& line) { trace += line + L"\n"; });
        std::string text;
        // 64 << 10 is a 64 KiB stack. The build must finish within it for 1000 levels as well as
        // 100000.
        ASSERT_TRUE(testsupport::RunOnSmallStack([&] { text = logger.BuildDocument(); }, 64 << 10));
        platform::debug::SetSink(sink);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str()));
        const pugi::xml_node embedded = document.child("Support_Log").child("sorvane_logging");
        if (c.asElements) {
            pugi::xml_node deepest = embedded;
            // The walk down uses a loop, not recursion, so the check itself stays within the
            // test's stack.
            for (int i = 0; i < c.levels; ++i)
                deepest = deepest.child("RegKey");
            EXPECT_STREQ(deepest.text().get(), "deepest");
            EXPECT_STREQ(deepest.attribute("name").value(), "k");
        } else {
            EXPECT_EQ(FromUtf8(embedded.text().get()), registry->techLog);
            EXPECT_NE(trace.find(L"the registry log nests 100000 elements deep; written as text"),
                      std::wstring::npos)
                << ToUtf8(trace);
        }
    }
}

TEST_F(EngineLoggerTest, TheCallbackComesWhenNoPackageCanBeWrittenAndAnOldOneStaysWhole)
{
    CEngineLogger logger(nullptr, nullptr, &config);
    // No such folder: nothing is written.
    WaitingCallback missing;
    // Because C:\nowhere does not exist, this save writes nothing; the callback must come all the
    // same.
    logger.SaveSupportLog(L"C:\\nowhere\\Support-Log.zip", &missing);
    ASSERT_TRUE(missing.Wait());
    logger.WaitForSaves();
    // The missing folder must not be created by the failed save.
    EXPECT_FALSE(stdfs::exists(prefix.DriveC() / "nowhere"));

    // The same name twice: the second package replaces the first whole, and
    // no temporary file stays beside it.
    Save(logger, L"Same.zip");
    logger.AddResultNode(PrivacyNode(L"later"));
    // The second save adds a node, so the package that replaces the first one differs from it.
    const std::string zip = Save(logger, L"Same.zip");
    EXPECT_NE(ReadBytes(zip).find("logfile.xml"), std::string::npos);
    std::vector<std::string> files;
    for (const auto& entry : stdfs::directory_iterator(prefix.DriveC() / "out"))
        files.push_back(entry.path().filename().string());
    // Only the final package may remain in the folder; no temporary file is left beside it.
    EXPECT_EQ(files, std::vector<std::string>{"Same.zip"});
}

TEST_F(EngineLoggerTest, TheFacadeHandsItsLoggerToTheCleaningModulesAndSavesThroughIt)
{
    mainttest::TestMalwareModule* malware = nullptr;
    mainttest::TestPrivacyModule* privacy = nullptr;
    MaintEngineOptions options;
    // The raw pointers are taken before ownership moves into the module set, and they stay valid
    // as long as the engine owns the modules.
    options.scanModules = [&](const ScanModuleContext& context, ScanModuleSet& modules) {
        auto m = std::make_unique<mainttest::TestMalwareModule>(context, std::vector<std::wstring>{});
        auto p = std::make_unique<mainttest::TestPrivacyModule>(context, std::vector<std::wstring>{});
        malware = m.get();
        privacy = p.get();
        modules.malware = std::move(m);
        modules.privacy = std::move(p);
    };
    CMaintEngine engine(config, std::move(options));
    ASSERT_NE(engine.GetEngineLogger(), nullptr);
    // Both cleaning modules must have been handed the very logger that the engine exposes.
    EXPECT_EQ(malware->logSink, engine.GetEngineLogger());
    EXPECT_EQ(privacy->logSink, engine.GetEngineLogger());

    WaitingCallback callback;
    engine.SaveSupportLog(L"C:\\out\\engine.zip", &callback);
    ASSERT_TRUE(callback.Wait());
    // The engine's SaveSupportLog goes through that same logger, so waiting on it covers this save
    // before the file is checked.
    engine.GetEngineLogger()->WaitForSaves();
    EXPECT_TRUE(stdfs::exists(prefix.DriveC() / "out" / "engine.zip"));
}

} // namespace
