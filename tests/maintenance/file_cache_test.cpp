// The file-information cache against a loopback HTTPS look-up service with
// a test CA: what is asked and reported, what replies may add, the flush
// dates and the cache file across runs, damage and a kill during the save.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <future>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <openssl/evp.h>
#include <pugixml.hpp>

#include "ISwitchyard.h"
#include "MaintTestSupport.h"
#include "common/SysHelpers.h"
#include "maintenance/FileCacheManager.h"
#include "maintenance/MalwareModule.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/maintenance/MalwareFakes.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PeFiles.h"

using namespace mainttest;
using testsupport::HttpsTestServer;
using testsupport::TestCa;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

// Request paths the test server answers: the database look-up, the report of unknown files and the
// clean script. Each gets a handler in StartServer, and RequestsTo picks requests out by these
// exact strings.
constexpr char kDatabase[] = "/lookup_database_md5s.aspx";
constexpr char kBadMd5[] = "/lookup_bad_md5s.aspx";
constexpr char kScript[] = "/lookup_db_script.aspx";

// Three 32-character MD5 texts. GoodReply lists kMalware under C_GW, kKnown (lower-cased) under
// C_MAINT and kUnknown under C_NF, so one look-up covers each kind of answer. The lower-cased
// kKnown shows that reply MD5s are matched without regard to case.
const std::wstring kMalware = L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::wstring kKnown = L"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
const std::wstring kUnknown = L"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC";

// Narrows wide texts to UTF-8 so they can be compared with XML text and request bodies.
std::string A(const std::wstring& s)
{
    return platform::text::ToUtf8(s);
}

// A request body (UTF-16LE) as a parsed document.
pugi::xml_node Parse(const TestRequest& request, pugi::xml_document& document)
{
    // Request bodies arrive as UTF-16LE and are turned into UTF-8 for pugixml. The caller passes
    // the document because the returned node points into it and is only valid while the document
    // lives. If the root is not "P", the returned node is empty and the loops over its children
    // see nothing.
    const std::string utf8 =
        platform::text::ToUtf8(platform::text::FromUtf16LE(request.body.data(), request.body.size()));
    EXPECT_TRUE(document.load_string(utf8.c_str())) << utf8;
    return document.child("P");
}

std::string GoodReply()
{
    // The shape the cache accepts. C_GW carries a name and threat level, C_MAINT carries the
    // catalogue texts and C_NF lists MD5s nobody knows. The first test expects recommendation 4
    // for the C_GW entry, 1 for the C_MAINT entry and 0 for the C_NF entry.
    return "<P_MD5><C_GW><P><MD5>" + A(kMalware) +
           "</MD5><Nm>Trojan.Probe</Nm><TLvl>7</TLvl></P></C_GW>"
           "<C_MAINT><P><A_Nm>Probe App</A_Nm><P_Nm>Probe "
           "Suite</P_Nm><P_Ver>2.1</P_Ver><F_Nm>probe.exe</F_Nm>"
           "<MD5>" +
           A(platform::text::ToLower(kKnown)) +
           "</MD5><C_Nm>Tools</C_Nm><F_Rec>1</F_Rec></P></C_MAINT>"
           "<C_NF><P><MD5>" +
           A(kUnknown) + "</MD5></P></C_NF></P_MD5>";
}

// Each test gets a fresh fake drive, registry key and settings file, a fixed clock, and optionally
// a loopback HTTPS server.
class FileCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = prefix.DriveC() / "Program Files" / "Halvex";
        std::filesystem::create_directories(folder);
        // Gives the fake drive a Windows system folder next to the program folder.
        std::filesystem::create_directories(prefix.DriveC() / "windows" / "system32");
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Program Files\\Halvex\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
        // The cache's flush dates are read and written under this user key, and Stored and Store
        // open the same key. It is created here so that opening it cannot fail.
        platform::reg::Key key;
        ASSERT_EQ(key.Create(platform::reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        key.Close();
        // The cache reads time only through this hook, so each flush-date case can be written as
        // an exact number of seconds before now.
        options.now = [this] { return now; };
        // Empty hosts by default, so a test that never starts the server has no look-up service
        // configured.
        SetHosts("", "");
    }
    // Without this reset, the test CA set in StartServer would still be trusted by the HTTP client
    // in later tests.
    void TearDown() override { platform::http::SetDefaultCaFile({}); }

    // Starts the look-up service; false (the test skips) without openssl.
    bool StartServer()
    {
        // A null CA means openssl could not make one, and the caller skips.
        TestCa* ca = testsupport::SharedTestCa();
        if (!ca)
            return false;
        server = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        // Makes the client trust the test CA, so the localhost certificate verifies. The
        // "untrusted certificate" case relies on this being the only CA trusted.
        platform::http::SetDefaultCaFile(ca->CaCert().string());
        // The handler reads the `reply` member when each request arrives, so a test can change the
        // reply after the server has started.
        server->Handle("POST", kDatabase, [this](const TestRequest&, TestReply& out) { out.body = reply; });
        server->Handle("POST", kBadMd5, [](const TestRequest&, TestReply& out) { out.body = "thanks"; });
        server->Handle("POST", kScript,
                       [](const TestRequest&, TestReply& out) { out.body = "DELETE FROM x;"; });
        // Both hosts point to one server, so the look-up, the report and the script request can
        // all be counted there.
        SetHosts(server->HostPort(), server->HostPort());
        return server->Running();
    }

    void SetHosts(const std::string& scan, const std::string& reputation)
    {
        // Overwrites settings.xml in the program folder on each call. A cache built with Make
        // reads the hosts that are current at that moment.
        testsupport::WriteBytes(folder / "settings.xml", "<settings><LOOKUP_SCAN_HOST>" + scan +
                                                             "</LOOKUP_SCAN_HOST><LOOKUP_REPUTATION_HOST>" +
                                                             reputation +
                                                             "</LOOKUP_REPUTATION_HOST></settings>");
    }

    std::unique_ptr<CFileCacheManager> Make()
    {
        // Passes no extension manager, so ComputeFileMD5 on these caches yields an empty text.
        // Constructing loads the cache file and destroying saves it, which is why tests use
        // Make().reset() to run one load and one save.
        return std::make_unique<CFileCacheManager>(config.programFolder, nullptr, &config, options);
    }

    std::vector<TestRequest> RequestsTo(const std::string& path) const
    {
        std::vector<TestRequest> out;
        // Requests() holds every request since the last ClearRequests, and only exact path matches
        // are kept.
        for (const TestRequest& r : server->Requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    // Reads a flush date as an 8-byte REG_BINARY. It answers -1 when the value is missing, has
    // another type or has another length, which is what kNoValue in the save test compares
    // against.
    std::int64_t Stored(const wchar_t* name)
    {
        platform::reg::Key key;
        key.Open(platform::reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", KEY_READ);
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        LONG r = platform::reg::QueryValue(key.get(), name, &type, &data);
        key.Close();
        if (r != ERROR_SUCCESS || type != REG_BINARY || data.size() != 8)
            return -1;
        std::int64_t value = 0;
        // Walking from byte 7 down to byte 0 makes byte 0 the lowest. For example, bytes 01 02 00
        // 00 00 00 00 00 give 0x0201 = 513.
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | data[i];
        return value;
    }
    // Writes the layout Stored reads back, so a value stored here round-trips exactly.
    void Store(const wchar_t* name, std::int64_t value)
    {
        platform::reg::Key key;
        key.Open(platform::reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", KEY_ALL_ACCESS);
        std::uint8_t bytes[8];
        // Byte i takes bits 8i to 8i+7 through an unsigned shift, lowest first. 513 becomes 01 02
        // followed by six zero bytes.
        for (int i = 0; i < 8; ++i)
            bytes[i] = std::uint8_t(std::uint64_t(value) >> (8 * i));
        platform::reg::SetValue(key.get(), name, REG_BINARY, bytes, 8);
    }

    // No common data folder is set in this fixture, and the tests expect the cache file in the
    // program folder.
    std::filesystem::path CacheFile() const { return folder / "filecachedb.xml"; }

    TempPrefix prefix;
    std::filesystem::path folder;
    EngineConfig config;
    FileCacheOptions options;
    // A fixed "now" of 1,800,000,000 seconds; the stored flush dates are expressed as offsets from
    // it.
    std::int64_t now = 1'800'000'000;
    std::unique_ptr<HttpsTestServer> server;
    std::string reply = GoodReply();
};

} // namespace

// The report names no account: paths in the profile go with the folder as
// "%USERPROFILE%", and a folder only counts as a whole path component.
TEST_F(FileCacheTest, ReportedPathsHideTheProfileFolder)
{
    // Every test that talks to the server skips when openssl cannot provide a CA.
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    std::wstring profile;
    ASSERT_TRUE(platform::env::GetVariable(L"USERPROFILE", profile));
    ASSERT_FALSE(profile.empty());
    struct Row {
        std::wstring md5, path;
        std::string sent;
    };
    // The profile path comes back with the profile folder as %USERPROFILE%, lower-cased.
    // C:\WindowsApps begins with the letters of C:\Windows, but it is only lower-cased because a
    // folder must match whole path components. C:\Windows\Deep is rewritten to %windir%.
    const std::vector<Row> rows = {
        {std::wstring(32, L'D'), profile + L"\\Downloads\\Tool.exe", "%USERPROFILE%\\downloads\\tool.exe"},
        {std::wstring(32, L'E'), L"C:\\WindowsApps\\Side.exe", "c:\\windowsapps\\side.exe"},
        {std::wstring(32, L'F'), L"C:\\Windows\\Deep\\In.exe", "%windir%\\deep\\in.exe"},
    };
    // Every MD5 is listed as not found, so all three records qualify for the report.
    reply = "<P_MD5><C_NF>";
    std::vector<FileInfoRecord> records;
    records.reserve(rows.size());
    for (const Row& row : rows) {
        reply += "<P><MD5>" + A(row.md5) + "</MD5></P>";
        records.emplace_back(row.path, row.md5, 0);
    }
    reply += "</C_NF></P_MD5>";
    std::vector<FileInfoRecord*> pointers;
    for (FileInfoRecord& record : records)
        pointers.push_back(&record);
    auto cache = Make();
    // A completed look-up returns 1.
    ASSERT_EQ(cache->LookUpRecords(pointers), 1);

    // All three unknown files go in a single report request.
    auto reports = RequestsTo(kBadMd5);
    ASSERT_EQ(reports.size(), 1u);
    pugi::xml_document report;
    std::map<std::string, std::string> sent;
    for (pugi::xml_node c : Parse(reports[0], report).children("C"))
        sent[c.attribute("MD5").as_string()] = c.attribute("FilePath").as_string();
    for (const Row& row : rows)
        EXPECT_EQ(sent[A(row.md5)], row.sent) << A(row.path);
    const std::string user = A(platform::text::ToLower(profile.substr(profile.find_last_of(L'\\') + 1)));
    const std::string body = A(platform::text::FromUtf16LE(reports[0].body.data(), reports[0].body.size()));
    EXPECT_EQ(platform::text::ToLower(platform::text::FromUtf8(body)).find(platform::text::FromUtf8(user)),
              std::wstring::npos);
}

TEST_F(FileCacheTest, UnknownFilesAreAskedCompletedAndReportedOnce)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // PE tools are optional. Without them no DLL is built, and the version-text checks below are
    // skipped.
    const bool pe = testsupport::PeToolsAvailable();
    if (pe) {
        ASSERT_TRUE(testsupport::BuildDll(
            prefix.DriveC() / "windows" / "probe.dll",
            testsupport::VersionScript(
                "040904b0", "0x409, 1200",
                {{"CompanyName", "Probe Co"}, {"ProductName", "Probe & <Co>"}, {"ProductVersion", "3.0"}})));
    }

    // Four records. Each of the first three has a different sourceKind; the last shares kUnknown
    // with the third and differs only in the case of its path.
    FileInfoRecord malware(L"C:\\Apps\\Bad.exe", kMalware, 0);
    malware.sourceKind = 3;
    FileInfoRecord known(L"C:\\Apps\\Probe.exe", kKnown, 0);
    known.sourceKind = 1;
    FileInfoRecord unknownA(L"C:\\Windows\\Probe.dll", kUnknown, 0);
    unknownA.sourceKind = 2;
    FileInfoRecord unknownB(L"C:\\windows\\probe.dll", kUnknown, 0);
    auto cache = Make();
    ASSERT_EQ(cache->LookUpRecords({&malware, &known, &unknownA, &unknownB}), 1);

    // The C_GW entry fills recommendation 4 with the name and level from the reply. The C_MAINT
    // entry fills recommendation 1 and the catalogue texts.
    EXPECT_EQ(malware.recommendation, 4u);
    EXPECT_EQ(malware.malwareName, L"Trojan.Probe");
    EXPECT_EQ(malware.threatLevel, 7u);
    EXPECT_EQ(known.recommendation, 1u);
    EXPECT_EQ(known.packageName, L"Probe Suite");
    EXPECT_EQ(known.packageVersion, L"2.1");
    EXPECT_EQ(known.applicationName, L"Probe App");
    EXPECT_EQ(known.category, L"Tools");
    // A record answered from the catalogue comes back with its path lower-cased.
    EXPECT_EQ(known.path, L"c:\\apps\\probe.exe");
    EXPECT_EQ(unknownA.recommendation, 0u);

    // Both records of the unknown MD5 are asked...
    auto asked = RequestsTo(kDatabase);
    // One database request for all four records, carrying the expected user agent.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Header("user-agent"), "MAINT_SERVER");
    pugi::xml_document request;
    std::vector<std::pair<std::string, std::string>> ids;
    // A missing "t" attribute is recorded as "-" so that it shows in the comparison.
    for (pugi::xml_node c : Parse(asked[0], request).children("C"))
        ids.push_back({c.child("id").text().as_string(), c.child("id").attribute("t").as_string("-")});
    // Ids keep the records' order, and the repeated MD5 is sent twice. sourceKind 3 is expected as
    // "p", 1 as "s", 2 as "b", and a record with no kind set carries no attribute.
    const std::vector<std::pair<std::string, std::string>> expectedIds = {
        {A(kMalware), "p"}, {A(kKnown), "s"}, {A(kUnknown), "b"}, {A(kUnknown), "-"}};
    EXPECT_EQ(ids, expectedIds);

    // ...and reported once, with the Windows folder as "%windir%".
    auto reports = RequestsTo(kBadMd5);
    // Two records share the unknown MD5, but it is reported once. Its path is lower-cased with the
    // Windows folder replaced.
    ASSERT_EQ(reports.size(), 1u);
    pugi::xml_document report;
    pugi::xml_node root = Parse(reports[0], report);
    ASSERT_EQ(std::distance(root.children("C").begin(), root.children("C").end()), 1);
    pugi::xml_node c = root.child("C");
    EXPECT_STREQ(c.attribute("MD5").as_string(), A(kUnknown).c_str());
    EXPECT_STREQ(c.attribute("FilePath").as_string(), "%windir%\\probe.dll");
    // The attribute order is fixed, and ExeSigner appears even though nothing here sets it.
    std::vector<std::string> order;
    for (pugi::xml_attribute a : c.attributes())
        order.push_back(a.name());
    EXPECT_EQ(order, (std::vector<std::string>{"MD5", "FilePath", "ProductName", "ProductVersion",
                                               "CompanyName", "ExeSigner"}));
    if (pe) {
        EXPECT_STREQ(c.attribute("ProductName").as_string(), "Probe & <Co>");
        EXPECT_EQ(unknownA.companyName, L"Probe Co");
    }

    // Cached MD5s send nothing; the version texts still come from the disk.
    server->ClearRequests();
    // kKnown now comes with the DLL's path. The catalogue texts come from the cache, while
    // productVersion is read from the file on disk at this path.
    FileInfoRecord again(L"C:\\Windows\\probe.dll", kKnown, 0);
    FileInfoRecord bad(L"C:\\Apps\\Bad.exe", kMalware, 0);
    // Both MD5s are already cached, so the look-up succeeds without any request.
    EXPECT_EQ(cache->LookUpRecords({&again, &bad}), 1);
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_EQ(again.packageName, L"Probe Suite");
    EXPECT_EQ(bad.malwareName, L"Trojan.Probe");
    if (pe) {
        EXPECT_EQ(again.productVersion, L"3.0");
    }

    // The script is fetched from kScript and returned as the server's body, turned into a wide
    // text.
    EXPECT_EQ(cache->GetDatabaseScript({&bad}), L"DELETE FROM x;");
}

TEST_F(FileCacheTest, HostProgramsAndTheProgramsOwnFileAreNeverSent)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // A Z: path is on the host's file system and is never sent. A record with an empty MD5 is
    // skipped. Neither counts as a failure, so the result is still 1.
    FileInfoRecord host(L"Z:\\usr\\bin\\probe", kUnknown, 0);
    FileInfoRecord noMd5(L"C:\\Apps\\x.exe", L"", 0);
    auto cache = Make();
    EXPECT_EQ(cache->LookUpRecords({&host, &noMd5}), 1);
    EXPECT_EQ(server->RequestCount(), 0u);

    // The program's own executable (whatever its folder) with no verdict.
    const std::wstring self = GetModuleFileNameOnly();
    FileInfoRecord mine(L"C:\\Somewhere\\" + self, L"", 0);
    FileInfoRecord judged(L"C:\\Somewhere\\" + self, L"", 0);
    // A record that already holds a verdict keeps it. Only the one without a verdict is set to 2.
    judged.recommendation = 3;
    cache->LookUpRecords({&mine, &judged});
    EXPECT_EQ(mine.recommendation, 2u);
    EXPECT_EQ(judged.recommendation, 3u);
}

// No host, an untrusted server or a server under another name: nothing is
// sent and the look-up answers 0, the server error.
TEST_F(FileCacheTest, WithoutAVerifiedServerNothingIsSent)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // A second CA that the client was never told to trust. The untrusted server's certificate
    // comes from it. The misnamed server's certificate comes from the trusted CA but names another
    // host.
    TestCa other(testsupport::SharedTestCaFolder() / "other");
    ASSERT_TRUE(other.Valid());
    HttpsTestServer untrusted(other.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
    HttpsTestServer misnamed(
        testsupport::SharedTestCa()->IssueServer("elsewhere.test", {"DNS:elsewhere.test"}));
    // Both servers would answer with a full reply, so a zero request count shows the client gave
    // up before sending.
    for (HttpsTestServer* s : {&untrusted, &misnamed})
        s->Handle("POST", kDatabase, [this](const TestRequest&, TestReply& out) { out.body = reply; });

    struct Case {
        const char* what;
        std::string host;
    } cases[] = {
        {"empty host", ""},
        {"plain http host", "http://" + server->HostPort()},
        {"untrusted certificate", untrusted.HostPort()},
        {"certificate for another name", misnamed.HostPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both hosts take the case's value, so neither the look-up nor the report has a usable
        // server.
        SetHosts(c.host, c.host);
        auto cache = Make();
        FileInfoRecord record(L"C:\\Apps\\Bad.exe", kMalware, 0);
        // No host set up asks nothing and so fails nothing; a host set up
        // that cannot be reached safely is a failed look-up.
        EXPECT_EQ(cache->LookUpRecords({&record}), c.host.empty() ? 1 : 0);
        // No verdict, no script and no cache entry may come out of any of these cases.
        EXPECT_EQ(record.recommendation, 0u);
        EXPECT_EQ(cache->GetDatabaseScript({&record}), L"");
        EXPECT_EQ(cache->CachedCount(), 0u);
    }
    // Summed over all three servers, so a request sent to the wrong one would also fail the test.
    EXPECT_EQ(server->RequestCount() + untrusted.RequestCount() + misnamed.RequestCount(), 0u);
}

TEST_F(FileCacheTest, HostileRepliesAddNothing)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // Internal entities nested eightfold twice, used for both the MD5 and the name. The expected
    // outcome is a completed look-up (1) that sets no verdict and caches nothing.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE P_MD5 [<!ENTITY a \"" + A(kMalware) +
        "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<P_MD5><C_GW><P><MD5>&a;</MD5><Nm>&c;</Nm><TLvl>9</TLvl></P></C_GW></P_MD5>";
    // Truncated, oversized (9u << 20 = 9,437,184 spaces) and wrongly rooted replies fail the
    // look-up with 0. Replies naming MD5s that were not asked, or texts that are not MD5s,
    // complete with 1 but add nothing.
    struct Case {
        const char* what;
        std::string body;
        BOOL result;
    } cases[] = {
        {"truncated", GoodReply().substr(0, GoodReply().size() / 2), 0},
        {"entity bomb", bomb, 1},
        {"oversized", "<P_MD5>" + std::string(9u << 20, ' ') + "</P_MD5>", 0},
        {"another root", "<P><C_GW><P><MD5>" + A(kMalware) + "</MD5><Nm>x</Nm><TLvl>1</TLvl></P></C_GW></P>",
         0},
        {"MD5s that were not asked or are no MD5s",
         "<P_MD5><C_GW><P><MD5>DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD</MD5><Nm>x</Nm><TLvl>1</TLvl></P>"
         "<P><MD5>../../evil</MD5><Nm>x</Nm><TLvl>1</TLvl></P></C_GW>"
         "<C_NF><P><MD5>EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE</MD5></P></C_NF></P_MD5>",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the log so that the report check sees only this case's requests.
        server->ClearRequests();
        reply = c.body;
        // A new cache per case keeps CachedCount free of earlier cases.
        auto cache = Make();
        FileInfoRecord record(L"C:\\Apps\\Bad.exe", kMalware, 0);
        EXPECT_EQ(cache->LookUpRecords({&record}), c.result);
        EXPECT_EQ(record.recommendation, 0u);
        EXPECT_EQ(cache->CachedCount(), 0u);
        // None of these replies leads to a report.
        EXPECT_TRUE(RequestsTo(kBadMd5).empty());
    }
}

// Which records a save keeps, by the flush dates it finds.
TEST_F(FileCacheTest, SaveFlushesByTheStoredDates)
{
    // Recommendation 4 (malware), 1 (catalogue) and 0 (nothing known).
    const std::string file =
        "<db><File MalwareRecommendation=\"4\" MalwareThreatLevel=\"7\" MalwareName=\"T\" MD5=\"" +
        A(kMalware) + "\"/><File MalwareRecommendation=\"1\" MD5=\"" + A(kKnown) +
        "\" PackageName=\"P &amp; Q\" Catagory=\"Tools\"/><File MalwareRecommendation=\"0\" "
        "MD5=\"" +
        A(kUnknown) + "\"/></db>";
    // Marks a flush date that is absent from the registry.
    constexpr std::int64_t kNoValue = -1;
    struct Case {
        const char* what;
        std::int64_t malwareStored, completeStored; // seconds before now; kNoValue: absent
        bool file, malwareKept;
        std::int64_t malwareAfter, completeAfter; // seconds before now afterwards
    } cases[] = {
        {"first save of an installation", kNoValue, kNoValue, true, true, 0, 0},
        {"six days and a bit", 7 * 86400 - 1, 29 * 86400, true, true, 7 * 86400 - 1, 29 * 86400},
        {"a week", 7 * 86400, 29 * 86400, true, false, 0, 29 * 86400},
        {"thirty days", 8 * 86400, 30 * 86400, false, false, 0, 0},
        {"dates in the future", -40 * 86400, -40 * 86400, true, true, -40 * 86400, -40 * 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The save rewrites or removes the file, so each case starts from the same three entries.
        testsupport::WriteBytes(CacheFile(), file);
        // Deletes the value for kNoValue and otherwise stores now minus the offset. For example,
        // the week case stores 1,800,000,000 - 604,800 = 1,799,395,200.
        for (auto [name, ago] : {std::pair{L"CacheMalwareFlush", c.malwareStored},
                                 std::pair{L"CacheCompleteFlush", c.completeStored}}) {
            if (ago == kNoValue) {
                platform::reg::Key key;
                key.Open(platform::reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", KEY_ALL_ACCESS);
                platform::reg::DeleteValue(key.get(), name);
            } else {
                Store(name, now - ago);
            }
        }
        // Constructing and destroying runs one load and one save, and that save applies the flush
        // rules.
        Make().reset();
        // In the week case the malware date moves to now, 1,800,000,000, while the complete date
        // keeps its 29-day offset.
        EXPECT_EQ(Stored(L"CacheMalwareFlush"), now - c.malwareAfter);
        EXPECT_EQ(Stored(L"CacheCompleteFlush"), now - c.completeAfter);
        // The thirty-day case removes the file outright instead of writing an empty one.
        ASSERT_EQ(std::filesystem::exists(CacheFile()), c.file);
        if (!c.file)
            continue;
        pugi::xml_document saved;
        ASSERT_TRUE(saved.load_file(CacheFile().c_str()));
        std::vector<std::string> md5s;
        for (pugi::xml_node f : saved.child("db").children("File"))
            md5s.push_back(f.attribute("MD5").as_string());
        std::vector<std::string> expected;
        if (c.malwareKept)
            expected.push_back(A(kMalware));
        // The catalogue entry survives every case that keeps a file, and the entry with
        // recommendation 0 is never written.
        expected.push_back(A(kKnown));
        EXPECT_EQ(md5s, expected);
        // "&amp;" in the read file must come back as "&" after the save's own escaping.
        EXPECT_STREQ(saved.child("db")
                         .find_child_by_attribute("MD5", A(kKnown).c_str())
                         .attribute("PackageName")
                         .as_string(),
                     "P & Q");
    }
}

// What one run learns, the next run knows without asking.
TEST_F(FileCacheTest, TheCacheSurvivesARestart)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    {
        // The first cache saves on leaving this scope, and the second one loads that file.
        auto cache = Make();
        FileInfoRecord malware(L"C:\\Apps\\Bad.exe", kMalware, 0);
        FileInfoRecord known(L"C:\\Apps\\Probe.exe", kKnown, 0);
        ASSERT_EQ(cache->LookUpRecords({&malware, &known}), 1);
    }
    server->ClearRequests();
    auto cache = Make();
    // Both looked-up MD5s were saved.
    EXPECT_EQ(cache->CachedCount(), 2u);
    FileInfoRecord malware(L"C:\\Apps\\Bad.exe", kMalware, 0);
    FileInfoRecord known(L"C:\\Apps\\Probe.exe", kKnown, 0);
    EXPECT_EQ(cache->LookUpRecords({&malware, &known}), 1);
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_EQ(malware.malwareName, L"Trojan.Probe");
    EXPECT_EQ(malware.threatLevel, 7u);
    EXPECT_EQ(known.category, L"Tools");
}

// The save at shutdown waits for a look-up still waiting for its reply, and
// keeps what that reply brought.
TEST_F(FileCacheTest, TheSaveWaitsForARunningLookUp)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // arrived signals that the request has reached the server; release holds the reply back until
    // shutdown begins.
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
    // Replaces the plain handler so the reply stays pending until release is set.
    server->Handle("POST", kDatabase, [&](const TestRequest&, TestReply& out) {
        arrived.set_value();
        released.wait();
        out.body = reply;
    });
    // onClosing sets release when shutdown begins. The record can only get its verdict, and the
    // file can only hold it, if the destructor waits for the look-up thread.
    options.onClosing = [&] { release.set_value(); };
    auto cache = Make();
    FileInfoRecord record(L"C:\\Apps\\Bad.exe", kMalware, 0);
    std::thread lookUp([&] { EXPECT_EQ(cache->LookUpRecords({&record}), 1); });
    // Waits until the request is in flight, so destruction really overlaps the look-up.
    arrived.get_future().wait();
    cache.reset();
    lookUp.join();

    EXPECT_EQ(record.recommendation, 4u);
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(CacheFile().c_str()));
    EXPECT_STREQ(saved.child("db").child("File").attribute("MD5").as_string(), A(kMalware).c_str());
}

TEST_F(FileCacheTest, ADamagedFileIsKeptAsideAndNotWrittenOver)
{
    // The file breaks off after one complete entry.
    const std::string damaged = "<db><File MalwareRecommendation=\"1\" MD5=\"" + A(kKnown) + "\"/><Fi";
    testsupport::WriteBytes(CacheFile(), damaged);
    {
        auto cache = Make();
        // A file that fails to parse yields no entries at all, not the one complete entry.
        EXPECT_EQ(cache->CachedCount(), 0u);
    }
    // The damaged file is set aside byte for byte under .damaged.
    EXPECT_EQ(testsupport::ReadBytes(folder / "filecachedb.xml.damaged"), damaged);

    // A second damaged file does not replace the first one kept.
    testsupport::WriteBytes(CacheFile(), "not xml");
    // A later damaged file takes the next free name, .damaged.1, and the first copy is left alone.
    Make().reset();
    EXPECT_EQ(testsupport::ReadBytes(folder / "filecachedb.xml.damaged"), damaged);
    EXPECT_EQ(testsupport::ReadBytes(folder / "filecachedb.xml.damaged.1"), "not xml");
}

// The process dies while the save's new file is complete but not in place:
// the previous file is still whole.
TEST_F(FileCacheTest, AKillDuringTheSaveLeavesThePreviousFileReadable)
{
    const std::string previous = "<db><File MalwareRecommendation=\"1\" MD5=\"" + A(kKnown) + "\"/></db>";
    testsupport::WriteBytes(CacheFile(), previous);
    // Dates of now mean no flush, so the save writes a new file instead of removing the old one.
    Store(L"CacheMalwareFlush", now);
    Store(L"CacheCompleteFlush", now);
    // Kills the process after the new file is written and before it replaces the old one.
    options.beforeSaveRename = [] { ::raise(SIGKILL); };

    // Only the forked child dies. Its save runs the hook, and _exit is reached only if the hook
    // did not kill it; _exit skips the test framework's exit handling in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Make().reset();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by SIGKILL proves that the hook ran inside the save.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(testsupport::ReadBytes(CacheFile()), previous);
    // The unfinished file is still present beside the two others at this point.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3)
        << "settings.xml, filecachedb.xml and the unfinished save";
    options.beforeSaveRename = nullptr;
    auto cache = Make();
    // The previous file loads whole, with its one entry.
    EXPECT_EQ(cache->CachedCount(), 1u);
    // The next run clears the unfinished save away.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

// MD5s through the Utility services of the real extension manager.
TEST_F(FileCacheTest, ComputeFileMD5UsesTheUtilityServices)
{
    // Loads the built library from the program directory; the test skips when it has not been
    // built.
    void* library = ::dlopen(TAVLO_PROGRAM_DIR "/libSwitchyard.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        GTEST_SKIP() << "the extension manager is not built";
    // Both entry points must exist: one creates the extension manager and the other deletes it.
    auto get = reinterpret_cast<PFN_GetSwitchyard>(::dlsym(library, "GetSwitchyard"));
    auto del = reinterpret_cast<PFN_DeleteSwitchyard>(::dlsym(library, "DeleteSwitchyard"));
    ASSERT_TRUE(get && del);
    ISwitchyard* yard = get(platform::text::FromUtf8(TAVLO_PROGRAM_DIR));
    ASSERT_NE(yard, nullptr);

    const std::string bytes = "bytes of a probe file\n";
    testsupport::WriteBytes(prefix.DriveC() / "probe.bin", bytes);
    // The expected text uses two upper-case hex digits per byte, so a 16-byte MD5 gives 32
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::wstring expected;
    for (unsigned int i = 0; i < length; ++i)
        expected += platform::text::Format(L"%02X", digest[i]);
    {
        CFileCacheManager cache(config.programFolder, yard, &config, options);
        EXPECT_EQ(cache.ComputeFileMD5(L"C:\\probe.bin"), expected);
        // A missing file gives an empty text, not an error.
        EXPECT_EQ(cache.ComputeFileMD5(L"C:\\missing.bin"), L"");
    }
    // Without an extension manager no digest is made, even for a file that exists.
    CFileCacheManager without(config.programFolder, nullptr, &config, options);
    EXPECT_EQ(without.ComputeFileMD5(L"C:\\probe.bin"), L"");
    // The manager is deleted through the library after the cache that used it is gone; the
    // remaining cache never held it.
    del(yard);
}

// The malware check over this cache: the verdict comes from the look-up
// service, the clean's definitions script from the same host; without a host
// nothing is sent and the check ends with the server error.
class MalwareOverCache final : public IMalwareVerdicts {
public:
    // Owns the verdicts object made from the cache but not the cache itself. MD5s come from a
    // fixed path map.
    MalwareOverCache(CFileCacheManager* cache, std::map<std::wstring, std::wstring> md5s)
        : m_cache(CreateCacheVerdicts(cache)), m_md5s(std::move(md5s))
    {
    }
    // The planted files need no Utility services for their digests.
    std::wstring ComputeFileMD5(const std::wstring& path) override { return m_md5s[path]; }
    // Look-ups and scripts pass straight through to the cache's verdicts.
    BOOL LookUpRecords(const std::vector<FileInfoRecord*>& records) override
    {
        return m_cache->LookUpRecords(records);
    }
    std::wstring GetDatabaseScript(const std::vector<FileInfoRecord*>& records) override
    {
        return m_cache->GetDatabaseScript(records);
    }

private:
    std::unique_ptr<IMalwareVerdicts> m_cache;
    std::map<std::wstring, std::wstring> m_md5s;
};

TEST_F(FileCacheTest, MalwareCheckAsksTheServiceAndCleansWithItsScript)
{
    if (!StartServer())
        GTEST_SKIP() << "openssl is not available";
    // The second round rewrites the settings with empty hosts while the server keeps running. A
    // request from that round would still be counted.
    for (const bool withHost : {true, false}) {
        SCOPED_TRACE(withHost ? "with a host" : "without a host");
        if (!withHost)
            SetHosts("", "");
        // Nothing known from the round before.
        std::filesystem::remove(CacheFile());
        server->ClearRequests();
        auto cache = Make();
        malwaretest::ResultSink sink;
        ScanModuleContext context;
        context.resultReceiver = &sink;
        context.progressReceiver = &sink;
        context.config = &config;
        MalwareModuleParts parts;
        auto lists = std::make_unique<malwaretest::FakeLists>();
        // Two startup entries: Bad.exe maps to kMalware and New.exe to kUnknown.
        lists->startup = {{L"1", L"C:\\Apps\\Bad.exe", true}, {L"2", L"C:\\Apps\\New.exe", true}};
        parts.lists = std::move(lists);
        parts.verdicts = std::make_unique<MalwareOverCache>(
            cache.get(), std::map<std::wstring, std::wstring>{{L"C:\\Apps\\Bad.exe", kMalware},
                                                              {L"C:\\Apps\\New.exe", kUnknown}});
        auto engine = std::make_unique<malwaretest::FakeEngine>();
        engine->outcome.cleanedNames = {L"Trojan.Probe"};
        // The raw pointer is kept before the move so the engine's scripts and runs can be checked
        // after the clean.
        malwaretest::FakeEngine* engineSeen = engine.get();
        parts.engine = std::move(engine);
        mainttest::FakeClock clock;
        parts.clock = &clock;
        CMalwareModule module(context, std::move(parts));
        module.RunCheck();

        // No look-up service set up is no failed one: the check ends clean.
        EXPECT_EQ(module.GetResultCode(), 0u);
        // Unknown files outside the Windows folder are reported either way.
        ASSERT_EQ(sink.results.size(), 2u);
        // The first result is Bad.exe. It gets the name from the look-up when a host is set, and
        // an empty name without one.
        IScanResult* bad = sink.results[0];
        EXPECT_EQ(dynamic_cast<IScanResultMalware*>(bad)->GetMalwareName(), withHost ? L"Trojan.Probe" : L"");
        // Marks the result as chosen so that Clean acts on it.
        bad->SetChecked(1);
        malwaretest::CleanReceiver receiver;
        module.Clean(bad, &receiver);
        if (withHost) {
            // With a host, the script is fetched once from kScript and handed to the engine
            // unchanged.
            ASSERT_EQ(engineSeen->scripts, std::vector<std::wstring>{L"DELETE FROM x;"});
            EXPECT_EQ(bad->GetCleanState(), DWORD(kCleanStateCleaned));
            EXPECT_EQ(RequestsTo(kScript).size(), 1u);
        } else {
            // Without a host, the engine never runs and no request is sent.
            EXPECT_EQ(engineSeen->runs, 0);
            EXPECT_EQ(server->RequestCount(), 0u);
        }
    }
}
