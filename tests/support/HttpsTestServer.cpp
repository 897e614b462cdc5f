/*
 * Makes a throwaway certificate authority by running the openssl tool, issues server and
 * code-signing certificates from it, shares one authority and one localhost certificate across the
 * process, and runs an HTTP or HTTPS server on a loopback port. Each request arrives on the
 * server's own thread, is copied into a TestRequest with lowercased header names, logged, and
 * answered by the handler registered for its method and exact path, or by a 404. Handlers and the
 * log share one mutex, so a test may register handlers and read requests while the server runs.
 * Start binds before the accept thread begins, and Stop waits for that loop before stopping it.
 */
#include "tests/support/HttpsTestServer.h"

#include <httplib.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "tests/support/RunTool.h"

namespace testsupport {

// ------------------------------------------------------------ certificates

namespace {

bool RunOpenSsl(std::vector<std::string> args)
{
    // The tool's name goes first so the vector is a whole command line; only exit code 0 counts as
    // success.
    args.insert(args.begin(), "openssl");
    ToolResult result = RunTool(args);
    return result.exitCode == 0;
}

std::string RandomSerial()
{
    std::random_device device;
    // A positive number of at most 2^62, written in hexadecimal with a 0x prefix as -set_serial
    // takes it: 255 becomes "0xff".
    std::uniform_int_distribution<unsigned long long> pick(1, (1ull << 62));
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", pick(device));
    return text;
}

} // namespace

bool TestCa::Available()
{
    return !FindTool("openssl").empty();
}

TestCa::TestCa(std::filesystem::path dir, const std::string& name)
    : m_dir(std::move(dir)), m_cert(m_dir / "ca.pem"), m_key(m_dir / "ca.key")
{
    std::filesystem::create_directories(m_dir);
    // A self-signed authority with an unencrypted key (-nodes), valid three days, allowed to sign
    // certificates and revocation lists; when openssl fails m_valid stays false and Issue returns
    // an empty Leaf.
    m_valid =
        RunOpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_key.string(), "-out",
                    m_cert.string(), "-days", "3", "-subj", "/CN=" + name, "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

TestCa::Leaf TestCa::Issue(const std::string& tag, const std::string& commonName,
                           const std::string& extensions)
{
    if (!m_valid)
        return {};
    // The counter keeps names distinct within one authority: the second leaf tagged "server" uses
    // server2.pem, server2.key, server2.csr and server2.ext.
    const std::string stem = tag + std::to_string(++m_issued);
    Leaf leaf{m_dir / (stem + ".pem"), m_dir / (stem + ".key")};
    const std::filesystem::path csr = m_dir / (stem + ".csr");
    const std::filesystem::path ext = m_dir / (stem + ".ext");
    // The temporary stream is closed, and so flushed, at the end of this statement, before openssl
    // reads the file through -extfile.
    std::ofstream(ext) << extensions;
    // A new key and signing request first, then the authority signs it for two days; && skips
    // signing when the request fails, and files already written stay in the folder.
    bool ok = RunOpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf.key.string(), "-out",
                          csr.string(), "-subj", "/CN=" + commonName}) &&
              RunOpenSsl({"x509", "-req", "-in", csr.string(), "-CA", m_cert.string(), "-CAkey",
                          m_key.string(), "-set_serial", RandomSerial(), "-days", "2", "-out",
                          leaf.cert.string(), "-extfile", ext.string()});
    if (!ok)
        return {};
    return leaf;
}

TestCa::Leaf TestCa::IssueServer(const std::string& commonName, const std::vector<std::string>& altNames)
{
    std::string extensions = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    if (!altNames.empty()) {
        extensions += "subjectAltName=";
        for (size_t i = 0; i < altNames.size(); ++i)
            extensions += (i ? "," : "") + altNames[i];
        extensions += "\n";
    }
    return Issue("server", commonName, extensions);
}

TestCa::Leaf TestCa::IssueCodeSigning(const std::string& commonName)
{
    return Issue(
        "signer", commonName,
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
}

namespace {

// A fresh folder under the temporary folder, removed with the object. (The
// shared TempDir helper cannot be used here: the server library's headers
// and the platform's Windows names collide.)
class OwnTempDir {
public:
    OwnTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-test-ca-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; on failure m_path stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~OwnTempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct SharedPki {
    OwnTempDir dir;
    // dir is declared first, so it is built first and the authority's folder lies inside it;
    // destruction runs in reverse, so the folder is removed after the authority goes.
    TestCa ca{dir.Path() / "ca"};
    TestCa::Leaf localhost;
};

SharedPki* Shared()
{
    // Built once, on the first call from any thread, and kept until the program ends; null when
    // openssl cannot be found.
    static std::unique_ptr<SharedPki> pki = [] {
        if (!TestCa::Available())
            return std::unique_ptr<SharedPki>();
        auto made = std::make_unique<SharedPki>();
        if (made->ca.Valid())
            made->localhost = made->ca.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"});
        return made;
    }();
    // Any failed step gives null, so the accessors below hand out empty values instead of a
    // half-made authority.
    return pki && pki->ca.Valid() && !pki->localhost.cert.empty() ? pki.get() : nullptr;
}

} // namespace

TestCa* SharedTestCa()
{
    SharedPki* pki = Shared();
    return pki ? &pki->ca : nullptr;
}

const TestCa::Leaf& SharedLocalhostCert()
{
    // An empty Leaf with static lifetime, so a reference can be returned when no shared authority
    // exists.
    static const TestCa::Leaf none;
    SharedPki* pki = Shared();
    return pki ? pki->localhost : none;
}

const std::filesystem::path& SharedTestCaFolder()
{
    static const std::filesystem::path none;
    SharedPki* pki = Shared();
    return pki ? pki->dir.Path() : none;
}

// ------------------------------------------------------------------ server

std::string TestRequest::Header(const std::string& lowerName) const
{
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

struct HttpsTestServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::pair<std::string, std::string>, TestHandler> handlers;
    std::vector<TestRequest> log;
    bool started = false;

    void Serve(const httplib::Request& in, httplib::Response& out)
    {
        TestRequest request;
        request.method = in.method;
        request.path = in.path;
        request.target = in.target;
        // A name repeated in the query keeps only the value seen last.
        for (const auto& [name, value] : in.params)
            request.query[name] = value;
        // Lowercasing lets a test look a header up by its lowercase name whatever case the client
        // sent.
        for (const auto& [name, value] : in.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            request.headers.emplace(lower, value);
        }
        request.body = in.body;

        TestHandler handler;
        {
            // The handler is copied out and run after the lock is released, so a handler that
            // takes long, or that calls Requests, does not block other requests or deadlock on the
            // non-recursive mutex.
            std::lock_guard guard(lock);
            log.push_back(request);
            auto found = handlers.find({in.method, in.path});
            if (found != handlers.end())
                handler = found->second;
        }
        TestReply reply;
        if (handler) {
            handler(request, reply);
        } else {
            reply.status = 404;
            reply.body = "no handler";
        }
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            out.set_header(name, value);
        // chunkSize 0 sends the whole body at once with its length.
        if (reply.chunkSize == 0) {
            out.set_content(reply.body, reply.contentType);
            return;
        }
        // The provider lambdas run after Serve returns, so they share ownership of the body.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const size_t chunk = reply.chunkSize;
        // Paced replies give the full length up front; each call sleeps paceMs and writes at most
        // chunk bytes: 10000 bytes in 4096-byte chunks take three calls and about three paces.
        if (reply.paceMs > 0) {
            const int pace = reply.paceMs;
            out.set_content_provider(
                body->size(), reply.contentType,
                [body, chunk, pace](size_t offset, size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pace));
                    return sink.write(body->data() + offset, std::min(chunk, length));
                });
            return;
        }
        // Unpaced replies use chunked transfer with no length; calls go on until offset reaches
        // the body's size, then done() ends the stream.
        out.set_chunked_content_provider(reply.contentType,
                                         [body, chunk](size_t offset, httplib::DataSink& sink) {
                                             if (offset >= body->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const size_t n = std::min(chunk, body->size() - offset);
                                             return sink.write(body->data() + offset, n);
                                         });
    }
};

HttpsTestServer::HttpsTestServer() : m_impl(std::make_unique<Impl>())
{
    m_impl->server = std::make_unique<httplib::Server>();
    Start();
}

HttpsTestServer::HttpsTestServer(const TestCa::Leaf& certificate)
    : m_impl(std::make_unique<Impl>()), m_tls(true)
{
    // When the certificate or key cannot be loaded the server is invalid, and Start leaves the
    // port at 0.
    m_impl->server = std::make_unique<httplib::SSLServer>(certificate.cert.c_str(), certificate.key.c_str());
    Start();
}

void HttpsTestServer::Start()
{
    httplib::Server& server = *m_impl->server;
    if (!server.is_valid())
        return;
    // Only the Impl pointer is captured; Stop joins the serving thread before the object and its
    // Impl go.
    auto serve = [impl = m_impl.get()](const httplib::Request& in, httplib::Response& out) {
        impl->Serve(in, out);
    };
    // The ".*" patterns send every GET and POST to Serve; other methods are not routed.
    server.Get(".*", serve);
    server.Post(".*", serve);
    // The socket listens from here on: connections queue until the loop
    // below accepts them, so the server is usable as soon as this returns.
    m_port = server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        m_port = 0;
        return;
    }
    m_impl->started = true;
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
}

HttpsTestServer::~HttpsTestServer()
{
    Stop();
}

void HttpsTestServer::Stop()
{
    if (!m_impl->started)
        return;
    // Cleared first, so a second Stop, or the destructor after Stop, returns at once.
    m_impl->started = false;
    // stop() only closes a socket the accept loop has taken up.
    while (!m_impl->server->is_running())
        std::this_thread::yield();
    m_impl->server->stop();
    m_impl->thread.join();
}

bool HttpsTestServer::Running() const
{
    return m_impl->started;
}

std::string HttpsTestServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string HttpsTestServer::BaseUrl() const
{
    return (m_tls ? "https://" : "http://") + HostPort();
}

void HttpsTestServer::Handle(const std::string& method, const std::string& path, TestHandler handler)
{
    std::lock_guard guard(m_impl->lock);
    // Replaces any handler for the same method and path; requests handled from then on use the new
    // one.
    m_impl->handlers[{method, path}] = std::move(handler);
}

std::vector<TestRequest> HttpsTestServer::Requests() const
{
    std::lock_guard guard(m_impl->lock);
    // A copy, so the test can inspect it while further requests are logged.
    return m_impl->log;
}

std::size_t HttpsTestServer::RequestCount() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->log.size();
}

void HttpsTestServer::ClearRequests()
{
    std::lock_guard guard(m_impl->lock);
    m_impl->log.clear();
}

} // namespace testsupport
