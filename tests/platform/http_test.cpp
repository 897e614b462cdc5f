// The HTTP client against a loopback server with a test certificate
// authority: what is sent, what is refused before anything is sent, the
// reply cap, cancel and downloads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <openssl/evp.h>

#include "platform/hostfile.h"
#include "platform/http.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempPrefix.h"

namespace http = platform::http;
using testsupport::HttpsTestServer;
using testsupport::TestCa;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Null when the certificate authority could not be made, and then every test here is
        // skipped.
        ca = testsupport::SharedTestCa();
        if (!ca)
            GTEST_SKIP() << "openssl is not available";
        // The server shows a localhost certificate signed by the shared authority, which Make
        // tells the client to trust.
        server = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server->Running());
    }

    // Builds a request to this test's server that trusts only the test authority's certificate,
    // through caFile.
    http::Request Make(const std::string& path, const std::string& method = "GET")
    {
        http::Request request;
        request.method = method;
        request.url = server->BaseUrl() + path;
        request.caFile = ca->CaCert().string();
        return request;
    }
    std::filesystem::path Dir() const { return testsupport::SharedTestCaFolder(); }

    TestCa* ca = nullptr;
    std::unique_ptr<HttpsTestServer> server;
};

// Hex of the SHA-256 digest in upper case, two digits per byte: a byte 0xAB becomes "AB", so a
// 32-byte digest gives 64 characters.
std::string Sha256Hex(const std::string& bytes)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[value[i] >> 4];
        hex += digits[value[i] & 15];
    }
    return hex;
}

} // namespace

TEST_F(HttpClientTest, PostCarriesHeadersAndBodyAndReturnsTheReply)
{
    server->Handle("POST", "/echo", [](const TestRequest& in, TestReply& out) {
        out.body = "got:" + in.body + ":" + in.Header("x-probe");
        out.headers.push_back({"X-Answer", "42"});
    });
    http::Request request = Make("/echo", "POST");
    // The length-taking constructor keeps the embedded NUL, so the body is three bytes and the
    // check below shows nothing cuts it at the NUL.
    request.body = std::string("a\0b", 3);
    request.headers.push_back({"X-Probe", "yes"});
    request.userAgent = "MAINT_SERVER";

    http::Response reply = http::Send(request);
    ASSERT_TRUE(reply.Ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::string("got:a\0b:yes", 11));
    EXPECT_EQ(reply.Header("x-answer"), "42");

    auto log = server->Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Header("user-agent"), "MAINT_SERVER");
    // The server saw no Expect header, so the body went out with the request and did not wait for
    // an interim reply.
    EXPECT_EQ(log[0].Header("expect"), "");
}

TEST_F(HttpClientTest, StatusOutsideTwoHundredIsNotOk)
{
    server->Handle("GET", "/fail", [](const TestRequest&, TestReply& out) {
        out.status = 500;
        out.body = "broken";
    });
    http::Response reply = http::Send(Make("/fail"));
    // A reply the server did send still fails Ok() when its status is 500, and the client marks it
    // as HttpStatus rather than as a transport error.
    EXPECT_EQ(reply.result, http::Result::HttpStatus);
    EXPECT_EQ(reply.status, 500);
    EXPECT_FALSE(reply.Ok());
}

// Every one of these is refused before a byte reaches the server.
TEST_F(HttpClientTest, UnverifiedOrInsecureTargetsSendNothing)
{
    // A second authority the client does not trust, so a certificate that is valid for localhost
    // is still refused.
    TestCa otherCa(Dir() / "other");
    ASSERT_TRUE(otherCa.Valid());
    HttpsTestServer untrusted(otherCa.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
    // Signed by the trusted authority, but for a name other than the one the client connects to.
    HttpsTestServer wrongName(ca->IssueServer("elsewhere.test", {"DNS:elsewhere.test"}));
    HttpsTestServer plain;
    ASSERT_TRUE(untrusted.Running() && wrongName.Running() && plain.Running());

    struct Case {
        const char* what;
        std::string url;
        http::Result expected;
        HttpsTestServer* target;
    } cases[] = {
        {"certificate of an unknown authority", untrusted.BaseUrl() + "/x", http::Result::TlsFailed,
         &untrusted},
        {"certificate for another host name", wrongName.BaseUrl() + "/x", http::Result::TlsFailed,
         &wrongName},
        {"plain http", plain.BaseUrl() + "/x", http::Result::InsecureUrl, &plain},
        {"another scheme", "ftp://" + plain.HostPort() + "/x", http::Result::InsecureUrl, &plain},
        {"no scheme", plain.HostPort() + "/x", http::Result::BadUrl, &plain},
    };
    // Each case posts a secret body, and then checks that the secret never shows up among the
    // requests its target received.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::Request request = Make("");
        request.url = c.url;
        request.method = "POST";
        request.body = "secret";
        http::Response reply = http::Send(request);
        EXPECT_EQ(reply.result, c.expected) << reply.error;
        EXPECT_TRUE(reply.body.empty());
        for (const TestRequest& seen : c.target->Requests())
            EXPECT_NE(seen.body, "secret");
    }
    // The plain server saw no request at all, so the three refusals aimed at it happen before
    // anything is sent.
    EXPECT_EQ(plain.RequestCount(), 0u);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAllowedAndOnlyToHttps)
{
    HttpsTestServer plain;
    plain.Handle("GET", "/target", [](const TestRequest&, TestReply& out) { out.body = "plain"; });
    server->Handle("GET", "/target", [](const TestRequest&, TestReply& out) { out.body = "arrived"; });
    server->Handle("GET", "/moved", [this](const TestRequest&, TestReply& out) {
        out.status = 302;
        out.headers.push_back({"Location", server->BaseUrl() + "/target"});
    });
    server->Handle("GET", "/downgrade", [&plain](const TestRequest&, TestReply& out) {
        out.status = 302;
        out.headers.push_back({"Location", plain.BaseUrl() + "/target"});
    });

    // Without followRedirects, the 302 comes back as the result itself.
    http::Response notFollowed = http::Send(Make("/moved"));
    EXPECT_EQ(notFollowed.result, http::Result::HttpStatus);
    EXPECT_EQ(notFollowed.status, 302);

    http::Request follow = Make("/moved");
    follow.followRedirects = true;
    http::Response followed = http::Send(follow);
    ASSERT_TRUE(followed.Ok()) << followed.error;
    EXPECT_EQ(followed.body, "arrived");

    http::Request downgrade = Make("/downgrade");
    downgrade.followRedirects = true;
    // A redirect from https to plain http is refused, and the plain server receives nothing.
    EXPECT_FALSE(http::Send(downgrade).Ok());
    EXPECT_EQ(plain.RequestCount(), 0u);
}

TEST_F(HttpClientTest, ReplyCapHoldsWithAndWithoutAnnouncedLength)
{
    // The same 64 KiB body is sent once with a known length and once in 4096-byte chunks with none
    // announced, so the cap must hold both when checked up front and while bytes arrive.
    const std::string big(64 * 1024, 'x');
    server->Handle("GET", "/sized", [&](const TestRequest&, TestReply& out) { out.body = big; });
    server->Handle("GET", "/chunked", [&](const TestRequest&, TestReply& out) {
        out.body = big;
        out.chunkSize = 4096;
    });
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        http::Request request = Make(path);
        request.maxReplyBytes = big.size() - 1;
        http::Response reply = http::Send(request);
        // One byte over the cap gives TooLarge and an empty body, not a partial one.
        EXPECT_EQ(reply.result, http::Result::TooLarge);
        EXPECT_TRUE(reply.body.empty());

        request.maxReplyBytes = big.size();
        reply = http::Send(request);
        ASSERT_TRUE(reply.Ok()) << reply.error;
        EXPECT_EQ(reply.body.size(), big.size());
    }
}

TEST_F(HttpClientTest, CancelStopsATransferThatIsWaitingForTheServer)
{
    // Shared with the handler, which may still run when the test body ends.
    struct Gate {
        std::promise<void> arrived;
        std::promise<void> release;
        // The future is shared because every call of the handler waits on the same release.
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> arrivals{0};
    };
    auto gate = std::make_shared<Gate>();
    server->Handle("GET", "/slow", [gate](const TestRequest&, TestReply& out) {
        // Only the first arrival sets the promise, because setting a value twice throws; the
        // second request below also reaches this handler.
        if (gate->arrivals++ == 0)
            gate->arrived.set_value();
        gate->released.wait();
        out.body = "late";
    });

    std::atomic<bool> cancel{false};
    http::Request request = Make("/slow");
    request.cancel = &cancel;
    auto pending = std::async(std::launch::async, [&] { return http::Send(request); });
    // Cancel is set only once the handler has begun, so it stops a transfer that is waiting on the
    // server, not one still connecting.
    gate->arrived.get_future().wait();
    cancel = true;
    http::Response reply = pending.get();
    EXPECT_EQ(reply.result, http::Result::Cancelled);

    // A progress callback that says no stops the transfer just the same.
    http::Request viaCallback = Make("/slow");
    viaCallback.progress = [](std::uint64_t, std::uint64_t) { return false; };
    // The handler is still blocked here, because release comes on the next line, so the progress
    // callback must be consulted while no reply has come.
    EXPECT_EQ(http::Send(viaCallback).result, http::Result::Cancelled);
    gate->release.set_value();
    // Releasing first lets both blocked handler calls end before the server stops.
    server->Stop();
}

TEST_F(HttpClientTest, DownloadKeepsTheFileOnlyWhenItsDigestMatches)
{
    const std::string payload(100000, 'p');
    server->Handle("GET", "/file", [&](const TestRequest&, TestReply& out) { out.body = payload; });
    HttpsTestServer plain;
    plain.Handle("GET", "/file", [&](const TestRequest&, TestReply& out) { out.body = payload; });
    const auto target = Dir() / "download.bin";
    // A file already at the target shows that a failed download leaves it in place.
    testsupport::WriteBytes(target, "previous");
    // Beside the target: the user's own file of the name a download's part
    // file once had, and the file a killed download left under Tavlo's mark.
    const auto users = Dir() / "download.bin.part";
    testsupport::WriteBytes(users, "the user's");
    // The name of a file left behind by a killed download: the target name, then the temporary
    // mark and a suffix. Download is expected to remove it.
    testsupport::WriteBytes(target.string() + std::string(platform::hostfile::kTemporaryMark) + "Ab12Cd",
                            "killed");
    // Lists only names that start with "download.bin.", so the target itself is never counted.
    const auto beside = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir()))
            if (entry.path().filename().string().starts_with("download.bin."))
                names.push_back(entry.path().filename().string());
        return names;
    };

    http::Request request = Make("/file");
    request.maxReplyBytes = 1 << 20;
    std::uint64_t lastSeen = 0;
    request.progress = [&](std::uint64_t received, std::uint64_t) {
        lastSeen = received;
        return true;
    };

    // A wrong digest leaves the previous file and no file of its own; the
    // killed download's file goes, the user's stays.
    http::Response bad = http::Download(request, target, {"SHA256", std::string(64, '0')});
    EXPECT_EQ(bad.result, http::Result::DigestMismatch);
    EXPECT_EQ(testsupport::ReadBytes(target), "previous");
    EXPECT_EQ(beside(), std::vector<std::string>{"download.bin.part"});
    EXPECT_EQ(testsupport::ReadBytes(users), "the user's");

    http::Response good = http::Download(request, target, {"SHA256", Sha256Hex(payload)});
    ASSERT_TRUE(good.Ok()) << good.error;
    EXPECT_EQ(testsupport::ReadBytes(target), payload);
    // The last progress call reports the full payload size as received.
    EXPECT_EQ(lastSeen, payload.size());
    EXPECT_EQ(beside(), std::vector<std::string>{"download.bin.part"});
    EXPECT_EQ(testsupport::ReadBytes(users), "the user's");

    // Plain HTTP only for a download whose digest is known.
    http::Request clear = request;
    clear.url = plain.BaseUrl() + "/file";
    // With the last argument true, plain http is refused when no digest is given, before any
    // request; the same call carrying the payload's digest, named in lower case, succeeds.
    EXPECT_EQ(http::Download(clear, target, {}, true).result, http::Result::InsecureUrl);
    EXPECT_EQ(plain.RequestCount(), 0u);
    http::Response checked = http::Download(clear, target, {"sha256", Sha256Hex(payload)}, true);
    EXPECT_TRUE(checked.Ok()) << checked.error;
}
