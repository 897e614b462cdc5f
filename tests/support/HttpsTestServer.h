// HttpsTestServer.h - a web server on the loopback address for tests of
// everything that talks to a web service, and the test certificate authority
// it serves with.
//
//   TestCa ca(dir);                                  // made by `openssl`
//   TestCa::Leaf cert = ca.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"});
//   HttpsTestServer server(cert);                    // HTTPS, ephemeral port
//   server.Handle("POST", "/lookup", [](const TestRequest& q, TestReply& r) { r.body = "..."; });
//   ... request "https://127.0.0.1:<server.Port()>/lookup" with ca.CaCert() as CA file ...
//   server.Requests();                               // what arrived, in order
//
// HttpsTestServer() without a certificate serves plain HTTP (for the one
// case the client allows it: a download with a known digest). Handlers may
// be added while the server runs; a request without a handler gets 404 and
// is logged like any other. Handlers run on the server's threads.
//
// Link the suite with `tavlo_test_https`; the server library (cpp-httplib)
// stays inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A certificate authority of the test's own, with its files in `dir`.
class TestCa {
public:
    struct Leaf {
        std::filesystem::path cert; // PEM
        std::filesystem::path key;  // PEM, unencrypted
    };

    // True when the `openssl` program is on PATH.
    static bool Available();

    // Makes the authority's key and self-signed certificate in `dir`
    // (subject "CN=<name>"). Valid() is false when openssl failed.
    explicit TestCa(std::filesystem::path dir, const std::string& name = "Tavlo Test CA");
    bool Valid() const { return m_valid; }

    const std::filesystem::path& CaCert() const { return m_cert; }
    const std::filesystem::path& CaKey() const { return m_key; }

    // A server certificate for `commonName` with the subject alternative
    // names given as OpenSSL writes them ("DNS:localhost", "IP:127.0.0.1").
    // Empty paths when openssl failed.
    Leaf IssueServer(const std::string& commonName, const std::vector<std::string>& altNames);
    // A code-signing certificate (extended key usage codeSigning).
    Leaf IssueCodeSigning(const std::string& commonName);

private:
    Leaf Issue(const std::string& tag, const std::string& commonName, const std::string& extensions);

    std::filesystem::path m_dir, m_cert, m_key;
    int m_issued = 0;
    bool m_valid = false;
};

// One authority per test process, made on first use in a temporary folder
// that is removed at exit, with a server certificate for "localhost" and
// 127.0.0.1; null when openssl is missing or failed.
TestCa* SharedTestCa();
const TestCa::Leaf& SharedLocalhostCert();
// The folder the shared authority lives in (for a test's own further files).
const std::filesystem::path& SharedTestCaFolder();

struct TestRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // the path and query as the client sent them (not decoded)
    std::map<std::string, std::string> query;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const;
};

struct TestReply {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in chunks of this size without a length announced; 0: in one
    // piece with Content-Length.
    std::size_t chunkSize = 0;
    // With a chunk size: the length is announced and each chunk waits this
    // long first, so a client shows a download in progress.
    int paceMs = 0;
};

using TestHandler = std::function<void(const TestRequest&, TestReply&)>;

class HttpsTestServer {
public:
    // Plain HTTP.
    HttpsTestServer();
    // HTTPS with this certificate.
    explicit HttpsTestServer(const TestCa::Leaf& certificate);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // False when the server could not start (bad certificate, no port).
    bool Running() const;
    int Port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string HostPort() const;
    // "https://127.0.0.1:<port>" (or http:// for the plain server)
    std::string BaseUrl() const;

    // method "GET" or "POST"; path exact, without the query.
    void Handle(const std::string& method, const std::string& path, TestHandler handler);

    // Every request received so far, in arrival order.
    std::vector<TestRequest> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();

    // Stops listening and waits for the server thread (also done by the
    // destructor).
    void Stop();

private:
    struct Impl;
    void Start();

    std::unique_ptr<Impl> m_impl;
    bool m_tls = false;
    int m_port = 0;
};

} // namespace testsupport
