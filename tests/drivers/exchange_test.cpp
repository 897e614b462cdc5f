// The driver scan request, its exchange with a loopback driver service over
// verified TLS, the reply cache and the reply parser, with hostile replies.
#include <sys/stat.h>

#include <future>
#include <regex>

#include "driver_fixture.h"
#include "drivers/ServerExchange.h"
#include "platform/text.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/RunTool.h"
#include "tests/support/TestDeadline.h"

using namespace drvtest;
using namespace drivers;
using testsupport::HttpsTestServer;
using testsupport::TestCa;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

// Returns the raw UTF-16LE bytes as a std::string, so they can be written with WriteFile or
// compared with shell output.
std::string Utf16LE(const std::wstring& s)
{
    std::vector<std::uint8_t> b = platform::text::ToUtf16LE(s);
    return std::string(b.begin(), b.end());
}

// A payload as the service makes it: `xz --format=lzma` of the text, Base64.
std::string ServicePayload(const std::string& bytes, const stdfs::path& dir)
{
    WriteFile(dir / "payload.bin", bytes);
    // The payload goes to one fixed file name, so each call overwrites the previous one; the
    // Base64 text keeps the tool's line breaks and final newline, and the reply decoder must
    // accept them.
    return Shell("xz --format=lzma -c '" + (dir / "payload.bin").string() + "' | base64");
}

// `status` becomes the objStatus text and defaults to OK; `result` is pasted in unescaped, so
// callers pass Base64 or deliberately broken text.
std::string SoapReply(const std::string& result, const std::string& status = "OK")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetClientUpdatesResponse "
           "xmlns=\"DriverClientService\"><objStatus>" +
           status + "</objStatus><GetClientUpdatesResult>" + result +
           "</GetClientUpdatesResult></GetClientUpdatesResponse></soap:Body></soap:Envelope>";
}

// Driver 1 fills every field, driver 2 carries a non-numeric FileSize, a third Driver_Id is too
// large for 32 bits, and driver 3 has no Company_Id; company 9 is listed only so driver 3 can be
// matched by name.
const wchar_t kReply[] =
    L"<ServerUpdate><Drivers>"
    L"<Driver><Driver_Id>1</Driver_Id><Company_Id>7</Company_Id><Provider_Id>8</Provider_Id>"
    L"<Device_Type_Id>3</Device_Type_Id><Updated_Version_Status>OUTOFDATE</Updated_Version_Status>"
    L"<Verified_Driver>0</Verified_Driver><Archive_Driver>1</Archive_Driver>"
    L"<Driver_Download_URL>https://dl.example/a.exe</Driver_Download_URL><Driver_Filepath>/a.exe</"
    L"Driver_Filepath>"
    L"<FileSize>3145728</FileSize><MD5>abc</MD5><Driver_Version>7.0</Driver_Version>"
    L"<Driver_Date>01/02/2009</Driver_Date><Matching_HID>PCI\\VEN_10DE</Matching_HID>"
    L"<INF_FileName>nv4-disp-x</INF_FileName><server_driver_id>99</server_driver_id></Driver>"
    L"<Driver><Driver_Id>2</Driver_Id><Updated_Version_Status>UPTODATE</Updated_Version_Status>"
    L"<FileSize>12abc</FileSize></Driver>"
    L"<Driver><Driver_Id>99999999999</Driver_Id><Updated_Version_Status>UPTODATE</Updated_Version_Status></"
    L"Driver>"
    L"<Driver><Driver_Id>3</Driver_Id><Updated_Version_Status>NOTATSERVER</Updated_Version_Status></Driver>"
    L"</Drivers><Companies><Company><Company_Id>7</Company_Id><Company_Name>Graphics Inc</Company_Name>"
    L"<Description>GPUs</Description></Company><Company><Company_Id>8</Company_Id><Company_Name>Prov</"
    L"Company_Name>"
    L"<Description>Provider d</Description></Company><Company><Company_Id>9</Company_Id>"
    L"<Company_Name>Sound Co</Company_Name><Description>Audio</Description></Company></Companies>"
    L"<Device_Types><Device_Type><Device_Type_Id>3</Device_Type_Id><Device_Type_Info>Video</Device_Type_Info>"
    L"</Device_Type></Device_Types></ServerUpdate>";

class ExchangeTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (!TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        // The test makes its own CA rather than using the shared one, so it can issue certificates
        // for other names, as the wrong-host case later does.
        ca_ = std::make_unique<TestCa>(base_ / "ca");
        ASSERT_TRUE(ca_->Valid());
        server_ = std::make_unique<HttpsTestServer>(
            ca_->IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
        ASSERT_TRUE(server_->Running());
        // dataFolder is where the exchange writes Client.txt and Server.txt, which the cache tests
        // read back.
        helper_.dataFolder = (base_ / "data").string();
        helper_.serviceUrl = server_->BaseUrl();
        helper_.caFile = ca_->CaCert().string();
        // The machine id holds &, < and >, so the golden request shows that they are escaped.
        info_ = {L"Windows 7 64bit", L"Service Pack 1", L"HomePremium", L"00 1A&S<1>"};
        // Ids 1 to 3 match the Driver_Id values in kReply, which is how ParseReply finds each
        // item.
        AddDriver(1, {L"PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043"}, L"NVIDIA");
        AddDriver(2, {L"USB\\VID_046D&PID_C52B"}, L"Logi & Co");
        AddDriver(3, {L"HDAUDIO\\FUNC_01"}, L"Sound Co");
    }

    void AddDriver(int id, std::vector<std::wstring> hw, const std::wstring& company)
    {
        // Every driver starts unchecked and scanned, with version 1.0, date 06/21/2006 and
        // provider Unknown, exactly the text the golden request expects.
        auto d = std::make_unique<CDrvDriver>();
        d->id = id;
        d->status = kStatusDriverUnchecked;
        d->state = kStateScanned;
        d->hardwareIds = std::move(hw);
        d->company = company;
        d->currentVersion = L"1.0";
        d->currentDate = L"06/21/2006";
        d->providerName = L"Unknown";
        items_.push_back(std::move(d));
    }

    // Answers every call with `soapBody`; records what the request carried.
    void Serve(std::string soapBody, int status = 200)
    {
        // Replaces any earlier handler for the path; last_ is written on the server's thread, so
        // read it only after Exchange has returned.
        server_->Handle("POST", kClientUpdatesPath,
                        [this, soapBody, status](const TestRequest& q, TestReply& r) {
                            last_ = q;
                            r.status = status;
                            r.contentType = "text/xml; charset=utf-8";
                            r.body = soapBody;
                        });
    }

    std::wstring Request()
    {
        std::wstring request;
        // EXPECT rather than ASSERT, so a failed build still returns whatever text was produced
        // and the comparison reports it.
        EXPECT_EQ(CXMLHelper::BuildRequest(&info_, request, &items_, helper_), 1);
        return request;
    }

    // at() throws for a bad index; the static_cast assumes the item really is a CDrvDriver.
    CDrvDriver& D(size_t i) { return static_cast<CDrvDriver&>(*items_.at(i)); }

    std::unique_ptr<TestCa> ca_;
    std::unique_ptr<HttpsTestServer> server_;
    CScanHelper helper_;
    CGeneralInfo info_;
    ItemArray items_;
    TestRequest last_;
};

TEST_F(ExchangeTest, RequestIsTheGoldenTextAndPnpDevicesAreNotSent)
{
    // Ids 4 and 5 are plug-and-play ids that stay out of the request, and id 6 with no hardware
    // ids is still sent, with an empty Client_Hardwares.
    AddDriver(4, {L"ACPI\\PNP0C0A"}, L"x");
    AddDriver(5, {L"*PNP0F13"}, L"x");
    AddDriver(6, {}, L"No ids");
    auto sw = std::make_unique<CDrvSoftware>();
    sw->id = 7;
    sw->status = kStatusProductUnchecked;
    sw->name = L"Tool";
    sw->currentVersion = L"2.1";
    sw->major = L"2";
    sw->minor = L"1";
    items_.push_back(std::move(sw));
    // Index 1 is driver id 2; marking it ignored keeps it out of the golden text, which lists only
    // drivers 1, 3 and 6.
    D(1).state = kStateIgnored;
    const std::wstring golden =
        L"<ROOT><Client><OS_Name>Windows 7 64bit</OS_Name><Service_Pack>Service Pack 1</Service_Pack>"
        L"<Edition>HomePremium</Edition><Machine_ID>00 1A&amp;S&lt;1&gt;</Machine_ID></Client><Drivers>"
        L"<Driver "
        L"Driver_Id=\"1\"><Client_Hardwares><Client_Hardware><Hardware_ID>PCI\\VEN_10DE&amp;DEV_0641&amp;"
        L"SUBSYS_83301043</Hardware_ID><Precedence>1</Precedence></Client_Hardware></Client_Hardwares>"
        L"<Client_Compatibles></Client_Compatibles><Company_Name>NVIDIA</Company_Name><Provider_Name>Unknown"
        L"</Provider_Name><Device_Description></Device_Description><Device_Friendly_Name></"
        L"Device_Friendly_Name>"
        L"<Driver_Date>06/21/2006</Driver_Date><Driver_Version>1.0</Driver_Version><Device_Type></"
        L"Device_Type>"
        L"</Driver><Driver Driver_Id=\"3\"><Client_Hardwares><Client_Hardware><Hardware_ID>HDAUDIO\\FUNC_01"
        L"</Hardware_ID><Precedence>1</Precedence></Client_Hardware></Client_Hardwares><Client_Compatibles>"
        L"</Client_Compatibles><Company_Name>Sound Co</Company_Name><Provider_Name>Unknown</Provider_Name>"
        L"<Device_Description></Device_Description><Device_Friendly_Name></Device_Friendly_Name><Driver_Date>"
        L"06/21/2006</Driver_Date><Driver_Version>1.0</Driver_Version><Device_Type></Device_Type></Driver>"
        L"<Driver "
        L"Driver_Id=\"6\"><Client_Hardwares></Client_Hardwares><Client_Compatibles></Client_Compatibles>"
        L"<Company_Name>No ids</Company_Name><Provider_Name>Unknown</Provider_Name><Device_Description>"
        L"</Device_Description><Device_Friendly_Name></Device_Friendly_Name><Driver_Date>06/21/2006</"
        L"Driver_Date>"
        L"<Driver_Version>1.0</Driver_Version><Device_Type></Device_Type></Driver></Drivers><Products>"
        L"<Product Product_Id=\"7\"><Company_Name></Company_Name><Display_Name>Tool</Display_Name>"
        L"<Display_Version>2.1</Display_Version><Major_Version>2</Major_Version><Minor_Version>1</"
        L"Minor_Version>"
        L"<Patch_Id></Patch_Id><Build_Id></Build_Id></Product></Products></ROOT>";
    EXPECT_EQ(Request(), golden);
    // Indices 3 and 4 are the two unsent plug-and-play drivers: they are marked up to date, with
    // their current version and date copied as the latest.
    for (size_t i : {3u, 4u}) {
        EXPECT_EQ(D(i).status, kStatusDriverUpToDate);
        EXPECT_EQ(D(i).latestVersion, L"1.0");
        EXPECT_EQ(D(i).latestDate, L"06/21/2006");
    }
    items_.clear();
    // With no items at all, the request still carries empty Drivers and Products elements.
    EXPECT_EQ(Request().find(L"<Drivers></Drivers><Products></Products></ROOT>") != std::wstring::npos, true);
}

// What the machine reports (the service pack is any program's to set) can
// close no element of the request and add none: xmllint reads every field
// back as it was given, and the request keeps one machine id.
TEST_F(ExchangeTest, EveryFieldOfTheRequestIsSentAsTextOnly)
{
    if (testsupport::FindTool("xmllint").empty())
        GTEST_SKIP() << "xmllint is not installed";
    // Keeps only driver 1, so Driver[1] in the paths below is that driver.
    items_.resize(1);
    // Without a compatible id there would be no Client_Compatible element for its field to be
    // found in.
    D(0).compatibleIds = {L"c"};
    auto sw = std::make_unique<CDrvSoftware>();
    sw->id = 7;
    sw->status = kStatusProductUnchecked;
    items_.push_back(std::move(sw));
    // items_ holds unique_ptrs, so this reference stays valid after the vector grows.
    auto& product = static_cast<CDrvSoftware&>(*items_[1]);

    struct Field {
        const char* path;
        std::wstring* value;
    };
    const std::string driver = "/ROOT/Drivers/Driver[1]/";
    const std::string sold = "/ROOT/Products/Product[1]/";
    // A path starting with '+' is under the first Product, one starting with '/' is absolute, and
    // any other is under the first Driver.
    const Field fields[] = {
        {"/ROOT/Client/OS_Name", &info_.osName},
        {"/ROOT/Client/Service_Pack", &info_.servicePack},
        {"/ROOT/Client/Edition", &info_.edition},
        {"/ROOT/Client/Machine_ID", &info_.machineId},
        {"Client_Hardwares/Client_Hardware[1]/Hardware_ID", &D(0).hardwareIds[0]},
        {"Client_Compatibles/Client_Compatible[1]/Compatible_ID", &D(0).compatibleIds[0]},
        {"Company_Name", &D(0).company},
        {"Provider_Name", &D(0).providerName},
        {"Device_Description", &D(0).deviceDescription},
        {"Device_Friendly_Name", &D(0).friendlyName},
        {"Driver_Date", &D(0).currentDate},
        {"Driver_Version", &D(0).currentVersion},
        {"Device_Type", &D(0).deviceType},
        {"+Company_Name", &product.company},
        {"+Display_Name", &product.name},
        {"+Display_Version", &product.currentVersion},
        {"+Major_Version", &product.major},
        {"+Minor_Version", &product.minor},
        {"+Patch_Id", &product.patch},
        {"+Build_Id", &product.build},
    };
    int n = 0;
    // Each value gets a distinct prefix, v1 to v20, so a mismatch names its field; the rest tries
    // to close the element, add a Machine_ID, open a tag with an attribute, and inject an entity,
    // quotes, a CDATA end, a comment opener and a non-ASCII letter.
    for (const Field& f : fields)
        *f.value = L"v" + std::to_wstring(++n) +
                   L"</x><Machine_ID>evil</Machine_ID><x a=\"1\">&amp; 'q' ]]> <!-- \u00e9";
    // The request has no XML declaration, so xmllint reads it as UTF-8; hence the conversion.
    const std::string request = platform::text::ToUtf8(Request());

    // Feeds the request to xmllint on standard input ("-") and drops one trailing newline from its
    // answer.
    auto xpath = [&](const std::string& expression) {
        const testsupport::ToolResult r =
            testsupport::RunTool({"xmllint", "--xpath", expression, "-"}, request);
        EXPECT_EQ(r.exitCode, 0) << expression << "\n" << r.output << "\n" << request;
        std::string out = r.output;
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    // One Machine_ID and no x element means that every injected tag stayed text.
    EXPECT_EQ(xpath("count(//Machine_ID)"), "1");
    EXPECT_EQ(xpath("count(//x)"), "0");
    for (const Field& f : fields) {
        std::string path = f.path;
        if (path[0] == '+')
            path = sold + path.substr(1);
        else if (path[0] != '/')
            path = driver + path;
        SCOPED_TRACE(path);
        // string() returns the element's text with entities resolved, which must equal the value
        // exactly as it was set.
        EXPECT_EQ(xpath("string(" + path + ")"), platform::text::ToUtf8(*f.value));
    }
}

TEST_F(ExchangeTest, ExchangeSendsTheCredentialsAndRequestAndFillsItemsThenUsesTheCache)
{
    const std::wstring request = Request();
    // The reply carries kReply as UTF-16LE, compressed to LZMA-alone and Base64-encoded, the same
    // chain the exchange must undo.
    Serve(SoapReply(ServicePayload(Utf16LE(kReply), base_)));
    std::wstring reply;
    ASSERT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 1) << helper_.LogText();
    EXPECT_EQ(reply, kReply);

    // The SOAPAction header, the GetClientUpdates element and the service's fixed credentials in
    // the body are what the service needs to accept the call.
    EXPECT_EQ(last_.Header("soapaction"), "\"DriverClientService/GetClientUpdates\"");
    EXPECT_NE(last_.body.find("<GetClientUpdates xmlns=\"DriverClientService\">"), std::string::npos);
    EXPECT_NE(last_.body.find("<username>QuorvelClient</username><Pwd>mxt@947</Pwd>"), std::string::npos);
    // The password must not appear in the log text.
    EXPECT_EQ(helper_.LogText().find("mxt@947"), std::string::npos);
    std::smatch m;
    // [^<]* is enough because Base64 text never contains '<'.
    ASSERT_TRUE(std::regex_search(last_.body, m, std::regex("<ClientXMLString>([^<]*)</ClientXMLString>")));
    const std::string encoded = m[1];
    // Each line that ends in CRLF must be exactly 76 characters; the last line, with no CRLF after
    // it, may be shorter.
    for (size_t at = 0, next; (next = encoded.find("\r\n", at)) != std::string::npos; at = next + 2)
        EXPECT_EQ(next - at, 76u);
    WriteFile(base_ / "sent.b64", encoded);
    // base64 -di skips the CR characters, and decompressing must give back the request's UTF-16LE
    // bytes, proving the whole encoding round trip.
    EXPECT_EQ(Shell("base64 -di '" + (base_ / "sent.b64").string() + "' | xz --format=lzma -d"),
              Utf16LE(request));
    // Client.txt holds the request in the ANSI code page followed by one NUL byte.
    EXPECT_EQ(ReadFile(base_ / "data/Client.txt"), platform::text::ToAnsi(request) + std::string(1, '\0'));
    // The request and the reply name this machine: for this account only.
    for (const char* kept : {"data/Client.txt", "data/Server.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((base_ / kept).c_str(), &st), 0) << kept;
        // Both cache files must be readable and writable by the owner only (0600).
        EXPECT_EQ(st.st_mode & 0777, 0600u) << kept;
    }

    ASSERT_EQ(ParseReply(reply, &items_, helper_), 1);
    CDrvDriver& a = D(0);
    EXPECT_EQ(a.status, kStatusDriverOutdated);
    EXPECT_EQ(a.company, L"Graphics Inc");
    EXPECT_EQ(a.companyDescription, L"GPUs");
    EXPECT_EQ(a.serviceProviderName, L"Prov");
    EXPECT_EQ(a.typeInfo, L"Video");
    EXPECT_EQ(a.verifiedFlag, 0);
    EXPECT_EQ(a.archiveFlag, 1);
    // 3145728 bytes divided by 1048576 gives 3, shown with two decimals as 3.00 MB.
    EXPECT_EQ(a.packageSize, L"3.00 MB");
    EXPECT_EQ(a.latestVersion, L"7.0");
    // INF_FileName nv4-disp-x splits at its last '-': the part before it plus .inf becomes the
    // name, and x becomes the tag.
    EXPECT_EQ(a.infName, L"nv4-disp.inf");
    EXPECT_EQ(a.infTag, L"x");
    EXPECT_EQ(a.serverDriverId, L"99");
    // A bad FileSize skips the whole Driver element, so not even its UPTODATE status is applied.
    EXPECT_EQ(D(1).status, kStatusDriverUnchecked); // FileSize not a number: element skipped
    EXPECT_EQ(D(2).status, kStatusDriverNotListed);
    EXPECT_EQ(D(2).companyDescription, L"Audio"); // found by company name

    // Same request again: the cache answers and nothing is sent.
    const size_t sent = server_->RequestCount();
    std::wstring cached;
    // A byte-identical request is answered from the cache without a new request reaching the
    // server.
    EXPECT_TRUE(ReadCachedReply(helper_, request, cached));
    EXPECT_EQ(cached, kReply);
    EXPECT_EQ(server_->RequestCount(), sent);
    // A request differing by a single trailing space misses the cache.
    EXPECT_FALSE(ReadCachedReply(helper_, request + L" ", cached));
}

TEST_F(ExchangeTest, HostileOrFailedRepliesGiveErrorAndKeepTheCache)
{
    const std::wstring request = Request();
    Serve(SoapReply(ServicePayload(Utf16LE(kReply), base_)));
    std::wstring reply;
    ASSERT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 1);
    const std::string serverTxt = ReadFile(base_ / "data/Server.txt");
    // cachedMd5 is the cache's key after the good exchange; every failing case below must leave it
    // and Server.txt as they are.
    const std::string md5 = helper_.cachedMd5;
    ASSERT_FALSE(md5.empty());

    // An LZMA-alone header claiming 4 GiB, with no data behind it.
    std::string huge("\x5d\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00\x00", 13);
    // Sixteen zero bytes follow the header, so the stream holds far less data than its header
    // claims.
    huge += std::string(16, '\0');
    WriteFile(base_ / "huge.bin", huge);
    const std::string hugeB64 = Shell("base64 '" + (base_ / "huge.bin").string() + "'");
    // The DOCTYPE defines nested entities; both the reply path and ParseReply must refuse it
    // rather than expand it.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                             "\"&lol;&lol;&lol;&lol;&lol;\">]><x>&lol2;</x>";
    struct Case {
        const char* what;
        std::string body;
        int status;
    } cases[] = {
        {"not XML", "this is no XML", 200},
        {"truncated", SoapReply(ServicePayload(Utf16LE(kReply), base_)).substr(0, 300), 200},
        {"entity bomb", bomb, 200},
        {"SOAP fault",
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
         "<faultstring>no</faultstring></soap:Fault></soap:Body></soap:Envelope>",
         500},
        {"bad Base64", SoapReply("QUJD*"), 200},
        {"bad LZMA", SoapReply("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="), 200},
        {"4 GiB claim", SoapReply(hugeB64), 200},
        {"zero inside", SoapReply(ServicePayload(Utf16LE(std::wstring(kReply) + L'\0'), base_)), 200},
        {"empty result", SoapReply(""), 200},
        {"server error", "oops", 503},
        {"oversized body", SoapReply(std::string(2u << 20, 'A')), 200},
    };
    // The limit is set only after the good exchange; the oversized case then sends 2u << 20 =
    // 2097152 characters, twice the 1048576-byte limit.
    helper_.maxReplyBytes = 1u << 20;
    for (const Case& c : cases) {
        Serve(c.body, c.status);
        std::wstring r;
        // Every case, whether an HTTP error, a parse failure or a decode failure, must give 3 and
        // an empty reply, and must leave the earlier cache untouched.
        EXPECT_EQ(CServerCommunicator::Exchange(request, r, helper_), 3) << c.what;
        EXPECT_TRUE(r.empty()) << c.what;
        EXPECT_EQ(ReadFile(base_ / "data/Server.txt"), serverTxt) << c.what;
        EXPECT_EQ(helper_.cachedMd5, md5) << c.what;
    }
    // Matches the log's exact wording and case; at least one of the decode cases must have logged
    // it.
    EXPECT_NE(helper_.LogText().find("error DEcompressing"), std::string::npos);

    // The parser refuses a document type and non-XML, and skips an id that overflows.
    EXPECT_EQ(ParseReply(platform::text::FromUtf8(bomb), &items_, helper_), 3);
    EXPECT_EQ(ParseReply(L"<ServerUpdate><Drivers>", &items_, helper_), 3);
    // Neither failed parse touched the items: driver 1 is still unchecked.
    EXPECT_EQ(D(0).status, kStatusDriverUnchecked);
}

TEST_F(ExchangeTest, UntrustedPeersAndAMissingAddressSendNothingUsable)
{
    const std::wstring request = Request();
    Serve(SoapReply(ServicePayload(Utf16LE(kReply), base_)));
    std::wstring reply;

    // With no service URL the exchange fails before anything is sent.
    helper_.serviceUrl.clear(); // the default: no service configured
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 3);
    EXPECT_EQ(server_->RequestCount(), 0u);

    helper_.serviceUrl = server_->BaseUrl();
    TestCa other(base_ / "other");
    ASSERT_TRUE(other.Valid());
    // The server's certificate is from ca_, which this CA file does not contain, so TLS
    // verification fails.
    helper_.caFile = other.CaCert().string(); // unknown CA
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 3);

    helper_.caFile = ca_->CaCert().string();
    // This certificate comes from the trusted CA but names only elsewhere.test, while the URL
    // names the loopback host, so the host name check fails.
    HttpsTestServer wrongHost(ca_->IssueServer("elsewhere", {"DNS:elsewhere.test"}));
    ASSERT_TRUE(wrongHost.Running());
    helper_.serviceUrl = wrongHost.BaseUrl();
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 3);

    // The http scheme is refused before any connection, so the count check below covers this case
    // as well as the TLS failures.
    helper_.serviceUrl = "http://" + server_->HostPort(); // plain HTTP is refused
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 3);
    EXPECT_EQ(wrongHost.RequestCount() + server_->RequestCount(), 0u);
    // No exchange succeeded, so no reply was ever cached.
    EXPECT_FALSE(stdfs::exists(base_ / "data/Server.txt"));

    helper_.serviceUrl = server_->BaseUrl();
    // A cancel flag set before the call gives 2, not 3, and nothing is sent.
    helper_.cancel = true;
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 2);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

} // namespace

namespace {

TEST_F(ExchangeTest, ClientFileThatCannotBeWrittenLeavesNoUsableCache)
{
    const std::wstring request = Request();
    Serve(SoapReply(ServicePayload(Utf16LE(kReply), base_)));
    // A folder in Client.txt's place makes writing the request fail.
    stdfs::create_directories(base_ / "data/Client.txt"); // a folder where the file should be
    std::wstring reply;
    // The exchange itself still succeeds, but with no request stored, cachedMd5 stays empty and
    // the cache cannot match any later request.
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 1);
    EXPECT_EQ(server_->RequestCount(), 1u);
    EXPECT_TRUE(helper_.cachedMd5.empty());
    std::wstring cached;
    EXPECT_FALSE(ReadCachedReply(helper_, request, cached));
}

} // namespace

namespace {

TEST_F(ExchangeTest, AStalledServiceEndsWithTheTimeOutAndKeepsTheCache)
{
    const std::wstring request = Request();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until it is released or the test's deadline passes, so only the client's
    // 300 ms timeout can end the exchange.
    server_->Handle("POST", kClientUpdatesPath, [released](const TestRequest&, TestReply& r) {
        released.wait_for(testsupport::TimeLeftInTest());
        r.body = "late";
    });
    helper_.timeout = std::chrono::milliseconds(300);
    std::wstring reply;
    EXPECT_EQ(CServerCommunicator::Exchange(request, reply, helper_), 3);
    // Releasing after Exchange returns lets the handler finish before the server is destroyed in
    // teardown.
    release.set_value();
    EXPECT_TRUE(reply.empty());
    EXPECT_FALSE(stdfs::exists(base_ / "data/Server.txt"));
    // The log text is printed on failure so the actual wording of the failure can be seen.
    EXPECT_NE(helper_.LogText().find("timed out"), std::string::npos) << helper_.LogText();
}

} // namespace
