// http.h - the one HTTP client of the program, over libcurl: what the web
// features (look-ups, reports, web services, survey, statistics, downloads)
// send and receive.
//
// Safe by default, every caller alike:
// - HTTPS only. Plain "http://" is refused (InsecureUrl) unless the caller
//   allows it for a download whose digest it knows (Download with an
//   expected digest); nothing else may travel in clear.
// - The server's certificate and host name are always verified, against the
//   system's trust store or, when one is set, a CA file (per request, else
//   the process-wide default below).
// - No redirects unless the request allows them, and then HTTPS targets
//   only, at most five.
// - A connect time-out and a total time-out on every transfer.
// - A reply-size cap, checked against the announced length before anything
//   is allocated and again as bytes arrive.
// - Cancel through an atomic flag or a progress callback, noticed at the
//   next progress tick of the transfer (libcurl calls it at least once a
//   second, also while nothing arrives).
// Calls are blocking and may run on any number of threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

enum class Result {
    Ok,             // a complete 2xx reply
    HttpStatus,     // the server answered with another status (see status)
    BadUrl,         // not an absolute address libcurl accepts
    InsecureUrl,    // plain HTTP (or another scheme) where HTTPS is required
    ConnectFailed,  // name resolution or connection failed
    TlsFailed,      // handshake or certificate/host-name verification failed
    TimedOut,       // connect or total time-out passed
    TooLarge,       // the reply exceeded maxReplyBytes
    Cancelled,      // the cancel flag or the progress callback stopped it
    DigestMismatch, // a download's digest differed from the expected one
    WriteFailed,    // a download's target could not be written
    Failed,         // any other transfer failure
};

// Progress of a transfer: bytes received so far and the announced total (0
// while unknown). Returning false cancels the transfer.
using ProgressFn = std::function<bool(std::uint64_t received, std::uint64_t total)>;

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;            // absolute, "https://host[:port]/path?query"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // sent as it stands with POST
    std::string userAgent = "Tavlo";

    bool followRedirects = false; // when true: HTTPS targets only, at most 5
    std::string caFile;           // empty: the process default (SetDefaultCaFile)

    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds totalTimeout{120000};
    std::uint64_t maxReplyBytes = 8u << 20;

    const std::atomic<bool>* cancel = nullptr; // set to true to stop
    ProgressFn progress;
};

struct Response {
    Result result = Result::Failed;
    long status = 0; // the HTTP status of the final reply, 0 when none came
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // of the final reply
    std::string error;                                        // a readable reason when not Ok
    std::string url; // the address last asked for (after redirects), empty when none was

    bool Ok() const { return result == Result::Ok; }
    // The first header of that name (compared without case), or empty.
    std::string Header(std::string_view name) const;
};

// The whole reply in memory (body capped by maxReplyBytes).
Response Send(const Request& request);

// A digest that a downloaded file must have: an OpenSSL digest name ("SHA256",
// "MD5", ...) and the expected value in hexadecimal (either case).
struct Digest {
    std::string algorithm;
    std::string hex;
};

// Downloads into `target`: the bytes go to a new file in the same folder,
// named as Tavlo's temporary files are (hostfile::CreateTemporaryAt), which
// replaces `target` only when the transfer ended with a 2xx reply and the
// digest (when given) matched; otherwise the partial file is removed and
// `target` is left as it was. Such files that a killed download of `target`
// left are removed first (hostfile::RemoveLeftovers); no other file beside
// `target` is touched. `allowPlainHttp` is honoured only together with
// an expected digest. The reply body is not kept in the response.
Response Download(const Request& request, const std::filesystem::path& target, const Digest& expected = {},
                  bool allowPlainHttp = false);

// The CA file that requests without their own use; empty (the start value):
// the system's trust store.
void SetDefaultCaFile(const std::string& path);
std::string DefaultCaFile();

// A host setting as the base of an address: "host[:port]" gets "https://";
// an "https://" base stays (trailing slashes dropped); anything else
// (another scheme, a path or query, user information, blanks) gives an
// empty text, with which nothing is sent.
std::string HttpsBase(std::string_view setting);

// A short English name of a result, for logs.
const char* ResultName(Result result);

} // namespace platform::http
