/*
 * Sends HTTPS requests and downloads files through libcurl, which is loaded with dlopen on first
 * use and called through a table of function pointers. Send and Download each fill a Transfer that
 * ties the caller's Request to its Response, then call Perform, which checks the address and
 * method, configures an easy handle and runs it. During the run, libcurl calls OnHeader, OnBody
 * and OnProgress with that Transfer to collect headers, store or stream the body, enforce the size
 * limit and notice cancellation. Download streams into an exclusively created part file, feeds
 * each chunk to a digest, and renames the file onto the target only when the transfer, the close
 * and the digest check all succeed.
 */
#include "platform/http.h"

// The calls go through the pointers below, which the type-checking macros
// of the header would not let through.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>

#include "platform/crypto_private.h"
#include "platform/hex.h"
#include "platform/hostfile.h"

namespace platform::http {

namespace {

// Guards g_defaultCaFile, which SetDefaultCaFile writes and DefaultCaFile reads; Perform reads it
// through DefaultCaFile for each request whose own caFile is empty.
std::mutex g_defaultsLock;
std::string g_defaultCaFile;

// libcurl, and the libraries it brings (TLS, Kerberos, LDAP, SSH and more),
// are loaded on the first transfer rather than at the start of every program
// that links this library: most never make one, and loading them took a good
// part of a short program's run.
struct CurlApi {
    // True only when a library opened and every function below was found; otherwise error holds
    // the reason, and Perform reports it as the response's error.
    bool loaded = false;
    std::string error;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The names are tried in order and the first that opens is kept. RTLD_NOW resolves all of its
// symbols at once, so a broken dependency fails here rather than in the middle of a transfer.
CurlApi LoadCurl()
{
    CurlApi api;
    void* lib = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
        if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
            break;
    if (lib == nullptr) {
        const char* why = ::dlerror();
        api.error = std::string("libcurl could not be loaded: ") + (why ? why : "not found");
        return api;
    }
    // Casts dlsym's void* to the exact pointer type of the field it fills, and reports whether the
    // symbol was found.
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        return fn != nullptr;
    };
    // The && chain stops at the first missing symbol and leaves the later fields null; since
    // loaded is then false, none of them is ever called.
    api.loaded = bind(api.global_init, "curl_global_init") && bind(api.easy_init, "curl_easy_init") &&
                 bind(api.easy_setopt, "curl_easy_setopt") && bind(api.easy_perform, "curl_easy_perform") &&
                 bind(api.easy_getinfo, "curl_easy_getinfo") && bind(api.easy_cleanup, "curl_easy_cleanup") &&
                 bind(api.easy_strerror, "curl_easy_strerror") &&
                 bind(api.slist_append, "curl_slist_append") &&
                 bind(api.slist_free_all, "curl_slist_free_all");
    if (!api.loaded)
        api.error = "libcurl lacks a function this program needs";
    // Never unloaded: its global state lives as long as the process.
    return api;
}

// libcurl's global state is set up once per process and never torn down:
// several users (look-ups, web services, downloads) share it from any thread.
const CurlApi& Curl()
{
    // A function-local static is initialised once even under concurrent first calls, so
    // curl_global_init runs at most once. A failed load is kept as well: later calls see the same
    // error without trying again.
    static const CurlApi api = [] {
        CurlApi loaded = LoadCurl();
        if (loaded.loaded)
            loaded.global_init(CURL_GLOBAL_DEFAULT);
        return loaded;
    }();
    return api;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Both ends drop spaces and tabs; the end also drops CR and LF, because header lines arrive from
// libcurl with their "\r\n" still attached.
std::string Trim(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Where the bytes of a reply go: memory, or a file with a running digest.
struct Transfer {
    // Both pointers are borrowed from Send or Download and stay valid until Perform returns.
    const Request* request = nullptr;
    Response* response = nullptr;
    // The body bytes accepted so far across all chunks; OnBody keeps it at or below maxReplyBytes.
    std::uint64_t received = 0;
    // The three flags are set by a callback just before it aborts the transfer, so that
    // MapCurlCode can name the real cause.
    bool tooLarge = false;
    bool cancelled = false;
    bool writeFailed = false;
    std::FILE* file = nullptr;    // a download's part file
    EVP_MD_CTX* digest = nullptr; // a download's running digest

    // A request without a cancel flag can never be cancelled this way.
    bool Cancelled() const { return request->cancel && request->cancel->load(std::memory_order_acquire); }
};

// Called once per header line, including status lines and the blank line that ends each block; any
// return value other than n makes libcurl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (StartsWithNoCase(line, "http/")) {
        // A new reply starts (after a redirect or an interim 1xx reply).
        t->response->headers.clear();
        return n;
    }
    const size_t colon = line.find(':');
    // The blank closing line and any other line without a colon are accepted and not stored.
    if (colon == std::string_view::npos)
        return n;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "content-length")) {
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // With Content-Length: 5000 and a limit of 4096, tooLarge is set and the transfer stops
        // before any body arrives. A length that does not parse is stored as an ordinary header
        // and left to OnBody's count.
        if (ec == std::errc() && length > t->request->maxReplyBytes) {
            t->tooLarge = true;
            return 0;
        }
        // Memory is reserved only for replies kept in memory; a download writes to its file
        // instead.
        if (ec == std::errc() && !t->file)
            t->response->body.reserve(static_cast<size_t>(length));
    }
    t->response->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

// The limit is tested before the chunk is counted: with 4000 bytes received, a 200-byte chunk and
// a limit of 4096, 4200 > 4096 sets tooLarge and aborts.
size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->received + n > t->request->maxReplyBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->received += n;
    if (t->file) {
        // A short write aborts the transfer. The digest is updated only after the write succeeds,
        // so it covers exactly the bytes in the file.
        if (std::fwrite(data, 1, n, t->file) != n) {
            t->writeFailed = true;
            return 0;
        }
        if (t->digest)
            crypto::Lib().EVP_DigestUpdate(t->digest, data, n);
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. The caller's progress
// callback can also cancel by returning false; total is 0 while the reply's size is unknown.
int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->Cancelled()) {
        t->cancelled = true;
        return 1;
    }
    if (t->request->progress &&
        !t->request->progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total))) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// The flags are checked before the code, because after a callback abort libcurl's code only says
// that a callback stopped it. When several flags are set, tooLarge wins, then cancelled.
Result MapCurlCode(CURLcode code, const Transfer& t)
{
    if (t.tooLarge)
        return Result::TooLarge;
    if (t.cancelled)
        return Result::Cancelled;
    if (t.writeFailed)
        return Result::WriteFailed;
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return Result::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Perform limits libcurl's allowed protocols, so a scheme outside that list arrives here
        // and is reported as insecure.
        return Result::InsecureUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return Result::ConnectFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        return Result::TlsFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return Result::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return Result::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
        return Result::Cancelled;
    default:
        return Result::Failed;
    }
}

struct CurlDeleter {
    void operator()(CURL* c) const { Curl().easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

// Runs one transfer into `t`; the response's result, status and error are set.
void Perform(const Request& request, Transfer& t, bool allowPlainHttp)
{
    Response& response = *t.response;
    const bool https = StartsWithNoCase(request.url, "https://");
    const bool http = StartsWithNoCase(request.url, "http://");
    if (!https && !(http && allowPlainHttp)) {
        response.result =
            (http || request.url.find("://") != std::string::npos) ? Result::InsecureUrl : Result::BadUrl;
        response.error = "only https:// addresses are allowed";
        return;
    }
    if (request.method != "GET" && request.method != "POST") {
        response.result = Result::Failed;
        response.error = "unsupported method";
        return;
    }

    // The first call to Curl() in the process is what loads the library.
    if (!Curl().loaded) {
        response.result = Result::Failed;
        response.error = Curl().error;
        return;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(Curl().easy_init());
    if (!curl) {
        response.result = Result::Failed;
        response.error = "curl_easy_init failed";
        return;
    }
    CURL* c = curl.get();
    // libcurl writes its detailed message here. The buffer lives on this stack frame until
    // easy_perform has returned.
    char errorText[CURL_ERROR_SIZE] = {};
    Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    Curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // libcurl enforces the same scheme rule itself, on top of the check above.
    Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowPlainHttp ? "http,https" : "https");
    // Keeps libcurl from using signals for its timeouts, since transfers may run on any thread.
    Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());

    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The request's CA file wins, then the process default; when both are empty, libcurl uses its
    // built-in store.
    std::string caFile = request.caFile.empty() ? DefaultCaFile() : request.caFile;
    if (!caFile.empty())
        Curl().easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());

    if (request.followRedirects) {
        Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // At most five hops are followed, and each must be https, even when plain http was allowed
        // for the first address.
        Curl().easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        Curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    } else {
        Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }

    Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    // Lets libcurl refuse a reply whose announced size exceeds the limit; MapCurlCode reports that
    // as TooLarge.
    Curl().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // slist_append returns the new list head, or null on failure. Ownership moves to the new
        // head only when it is non-null; the old head is released first so reset does not free
        // nodes the new list still holds. A header that fails to append is skipped.
        if (curl_slist* next = Curl().slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(next);
        }
    }
    if (request.method == "POST") {
        // libcurl would otherwise add "Expect: 100-continue" to larger bodies
        // and wait for the server's go-ahead.
        if (curl_slist* next = Curl().slist_append(headers.get(), "Expect:")) {
            (void)headers.release();
            headers.reset(next);
        }
        Curl().easy_setopt(c, CURLOPT_POST, 1L);
        Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl reads the body from the request's own buffer during the transfer. The explicit
        // size lets bodies containing zero bytes go out whole.
        Curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (headers)
        Curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // All three callbacks get &t, which the caller keeps alive until easy_perform returns.
    Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    Curl().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    Curl().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    Curl().easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    // This is the last check before the transfer. Once it starts, OnProgress watches the flag.
    if (t.Cancelled()) {
        response.result = Result::Cancelled;
        response.error = "cancelled before start";
        return;
    }
    CURLcode code = Curl().easy_perform(c);
    long status = 0;
    // The status stays 0 when no reply arrived.
    Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    // The effective URL is the address actually reached after any redirects.
    if (char* reached = nullptr;
        Curl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &reached) == CURLE_OK && reached)
        response.url = reached;
    if (code != CURLE_OK) {
        response.result = MapCurlCode(code, t);
        // A partial body is never handed back on failure; the headers received so far are kept.
        response.error = errorText[0] ? errorText : Curl().easy_strerror(code);
        response.body.clear();
        return;
    }
    // A 404 gives HttpStatus but keeps the body, so callers can read the server's error page. A
    // 3xx reply lands here too when redirects are not followed.
    if (status < 200 || status > 299) {
        response.result = Result::HttpStatus;
        response.error = "HTTP status " + std::to_string(status);
        return;
    }
    response.result = Result::Ok;
}

} // namespace

// Returns the first match in the order received, ignoring case. The result is empty when no header
// matches, which looks the same as a header with an empty value.
std::string Response::Header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return {};
}

Response Send(const Request& request)
{
    Response response;
    Transfer t;
    t.request = &request;
    t.response = &response;
    // Send never allows plain http.
    Perform(request, t, false);
    return response;
}

Response Download(const Request& request, const std::filesystem::path& target, const Digest& expected,
                  bool allowPlainHttp)
{
    Response response;
    Transfer t;
    t.request = &request;
    t.response = &response;

    const crypto::Api& c = crypto::Lib();
    const EVP_MD* md = nullptr;
    // An empty algorithm means no check, and md stays null; an algorithm given without its hex
    // value is refused below.
    if (!expected.algorithm.empty()) {
        if (!c.loaded) {
            response.result = Result::Failed;
            response.error = "the download's digest cannot be checked: " + c.error;
            return response;
        }
        md = c.EVP_get_digestbyname(expected.algorithm.c_str());
        if (!md || expected.hex.empty()) {
            response.result = Result::Failed;
            response.error = "unknown digest " + expected.algorithm;
            return response;
        }
    }
    // A download killed before its rename left its file under Tavlo's mark;
    // the user's own files beside the target are never taken for one.
    hostfile::RemoveLeftovers(target);
    // The bytes go to a new file of a name bearing Tavlo's mark, made
    // exclusively: no file Tavlo did not make is opened, cut or removed. Its
    // lock, held by `held` until the file took its name or went, keeps the
    // clean-up of another download of the same target away from it.
    std::string partName;
    const int fd = hostfile::CreateTemporaryAt(AT_FDCWD, target.string(), partName);
    const std::filesystem::path part = partName;
    // fclose later closes fd, so this duplicate keeps the file open, along with the lock the
    // comment above describes, until the final close(held) after the rename or unlink.
    const int held = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The chain stops at its first failure. fchmod sets 0644 whatever the process umask is.
    t.file = fd < 0 || held < 0 || ::fchmod(fd, 0644) != 0 ? nullptr : ::fdopen(fd, "wb");
    if (!t.file) {
        // errno is copied before close and unlink run, since either could overwrite it.
        const std::string why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(partName.c_str());
        }
        if (held >= 0)
            ::close(held);
        response.result = Result::WriteFailed;
        response.error = "cannot create a file beside " + target.string() + ": " + why;
        return response;
    }
    // The context is freed through the loaded crypto table on every return path.
    auto free = [&](EVP_MD_CTX* p) { c.EVP_MD_CTX_free(p); };
    std::unique_ptr<EVP_MD_CTX, decltype(free)> ctx(md ? c.EVP_MD_CTX_new() : nullptr, free);
    if (md && (!ctx || c.EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)) {
        std::fclose(t.file);
        ::unlink(partName.c_str());
        ::close(held);
        response.result = Result::Failed;
        response.error = "digest set-up failed";
        return response;
    }
    t.digest = ctx.get();

    // Plain http is allowed only when a digest will check the bytes; without md the caller's flag
    // is dropped.
    Perform(request, t, allowPlainHttp && md != nullptr);
    // fclose flushes buffered bytes. Its failure replaces only an Ok result, so an earlier failure
    // keeps its own cause.
    if (std::fclose(t.file) != 0 && response.result == Result::Ok) {
        response.result = Result::WriteFailed;
        response.error = "cannot write " + part.string();
    }
    t.file = nullptr;

    if (response.Ok() && md) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        c.EVP_DigestFinal_ex(ctx.get(), value, &length);
        // The hex values are compared without regard to case: "AB12" matches "ab12".
        if (!EqualsNoCase(text::HexOf(value, length), expected.hex)) {
            response.result = Result::DigestMismatch;
            response.error = "digest mismatch";
        }
    }
    std::error_code ec;
    if (response.Ok()) {
        // Renaming replaces any existing file at the target.
        std::filesystem::rename(part, target, ec);
        if (ec) {
            response.result = Result::WriteFailed;
            response.error = "cannot rename to " + target.string();
        }
    }
    // Any failure, including a digest mismatch, removes the part file before held is closed.
    if (!response.Ok())
        ::unlink(partName.c_str());
    ::close(held);
    return response;
}

void SetDefaultCaFile(const std::string& path)
{
    std::lock_guard lock(g_defaultsLock);
    g_defaultCaFile = path;
}

std::string DefaultCaFile()
{
    std::lock_guard lock(g_defaultsLock);
    return g_defaultCaFile;
}

std::string HttpsBase(std::string_view setting)
{
    std::string host(setting);
    const std::string https = "https://";
    if (host.compare(0, https.size(), https) == 0)
        host.erase(0, https.size());
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.empty() || host.find_first_of("/?#@ \t\\") != std::string::npos ||
        host.find("://") != std::string::npos)
        return {};
    return https + host;
}

const char* ResultName(Result result)
{
    switch (result) {
    case Result::Ok:
        return "ok";
    case Result::HttpStatus:
        return "HTTP status";
    case Result::BadUrl:
        return "bad address";
    case Result::InsecureUrl:
        return "insecure address";
    case Result::ConnectFailed:
        return "connection failed";
    case Result::TlsFailed:
        return "TLS verification failed";
    case Result::TimedOut:
        return "timed out";
    case Result::TooLarge:
        return "reply too large";
    case Result::Cancelled:
        return "cancelled";
    case Result::DigestMismatch:
        return "digest mismatch";
    case Result::WriteFailed:
        return "write failed";
    case Result::Failed:
        return "failed";
    }
    // Reached only for a value outside the listed enumerators.
    return "failed";
}

} // namespace platform::http
