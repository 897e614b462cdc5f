/*
 * Runs the client side of a driver-update exchange and of a failed-install report, both as SOAP
 * calls over HTTP. BuildRequest turns the unchecked, non-ignored drivers and products of an item
 * array into a ROOT XML document. EncodeRequest compresses its UTF-16LE bytes and base64-wraps
 * them, and Exchange posts that inside a SOAP envelope carrying the service credentials. Exchange
 * then decodes the reply and caches it encrypted in Server.txt, keyed by the MD5 of the request
 * also saved as Client.txt. ReadCachedReply serves that cache only for an identical request, and
 * ParseReply writes the reply's fields back into the same items.
 */
#include "drivers/ServerExchange.h"

#include <fcntl.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lzma.h>
#include <pugixml.hpp>
#include <sstream>

#include "common/Md5Checksum.h"
#include "common/SafeStore.h"
#include "common/XmlEscape.h"
#include "platform/hostfile.h"
#include "platform/http.h"
#include "platform/text.h"

namespace drivers {

namespace txt = platform::text;
namespace stdfs = std::filesystem;

// Read only through Get() in SoapEnvelope, whose local copy is wiped as soon as it has been placed
// in the document.
CSecretSetting g_driverServicePassword("mxt@947", "TAVLO_DRIVER_SERVICE_PASSWORD");

namespace {

// Serves both as the xmlns of the operation element and as the prefix of the SOAPAction header,
// giving the quoted action "DriverClientService/GetClientUpdates".
constexpr char kNamespace[] = "DriverClientService";

// The standard base64 alphabet: index 0-25 upper case, 26-51 lower case, 52-61 digits, then '+'
// and '/'; Base64Decode maps characters back with the same ranges.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard padded base64, broken into lines of 76 characters joined by CRLF with no break after
// the last line; for 4 input bytes the flat text is (4+2)/3*4 = 8 characters, the last group
// ending in "==".
std::string Base64Lines(const std::uint8_t* data, size_t n)
{
    std::string flat;
    flat.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        // Each group packs up to three bytes into a 24-bit value, high byte first; missing bytes
        // stay zero and their output positions become '='.
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < n)
            v |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < n)
            v |= data[i + 2];
        flat += kAlphabet[(v >> 18) & 63];
        flat += kAlphabet[(v >> 12) & 63];
        flat += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        flat += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    std::string out;
    // Splitting is done after encoding, so a line break can never fall inside a four-character
    // group's meaning; the decoder simply skips the CR and LF characters.
    for (size_t i = 0; i < flat.size(); i += 76) {
        if (i)
            out += "\r\n";
        out += flat.substr(i, 76);
    }
    return out;
}

// Characters outside the alphabet (line breaks) are skipped; a dangling
// single character or data after the padding fails.
bool Base64Decode(const std::string& in, std::string& out)
{
    // Bits accumulate six at a time and a byte is emitted whenever eight are available; leftover
    // bits below eight, such as the 4 left by "QQ==", are dropped.
    std::uint32_t acc = 0;
    int bits = 0, count = 0;
    bool padded = false;
    for (unsigned char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else {
            // Any '=' marks the end: every later alphabet character makes the whole decode fail,
            // while further '=' or line breaks are still skipped.
            if (c == '=')
                padded = true;
            continue;
        }
        if (padded)
            return false;
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        ++count;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    // Four characters give three bytes, two give one and three give two, but a single leftover
    // character carries only 6 bits and no byte, so that count is refused.
    return count % 4 != 1;
}

// LZMA-alone data, refused before decoding when its header claims more than
// `cap` bytes, and stopped as soon as the output passes the cap.
bool LzmaAloneDecode(const std::string& in, std::uint64_t cap, std::string& out)
{
    // The LZMA-alone header is 13 bytes: one properties byte, a 4-byte dictionary size, then an
    // 8-byte little-endian uncompressed size at offsets 5 to 12.
    if (in.size() < 13)
        return false;
    std::uint64_t claimed = 0;
    // Walking from offset 12 down to 5 and shifting left builds the little-endian size; all ones
    // (UINT64_MAX) means the size is unknown, so only a known size is checked against the cap
    // here.
    for (int i = 12; i >= 5; --i)
        claimed = (claimed << 8) | static_cast<unsigned char>(in[size_t(i)]);
    if (claimed != UINT64_MAX && claimed > cap)
        return false;
    lzma_stream strm = LZMA_STREAM_INIT;
    // The decoder's memory use is limited to 256 MiB; a stream needing more makes lzma_code fail
    // and the function return false.
    if (lzma_alone_decoder(&strm, 256u << 20) != LZMA_OK)
        return false;
    strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    strm.avail_in = in.size();
    std::uint8_t buf[65536];
    lzma_ret ret = LZMA_OK;
    bool ok = true;
    while (ret == LZMA_OK) {
        strm.next_out = buf;
        strm.avail_out = sizeof buf;
        // LZMA_FINISH is correct from the first call because the whole input is already supplied
        // in next_in and avail_in.
        ret = lzma_code(&strm, LZMA_FINISH);
        const size_t got = sizeof buf - strm.avail_out;
        // The cap is checked before appending, so out never grows past cap even when a stream with
        // an unknown size expands further.
        if (out.size() + got > cap) {
            ok = false;
            break;
        }
        out.append(reinterpret_cast<const char*>(buf), got);
        // No progress with all input consumed and no stream end means the data stopped early;
        // without this break the loop would spin forever on LZMA_OK.
        if (ret == LZMA_OK && got == 0 && strm.avail_in == 0) {
            ok = false; // truncated
            break;
        }
    }
    lzma_end(&strm);
    // Success requires LZMA_STREAM_END; any other return from lzma_code also ends the loop with a
    // false result.
    return ok && ret == LZMA_STREAM_END;
}

// The trailing NUL becomes part of every byte string built here, so Client.txt, the MD5 input and
// the encrypted Server.txt all include it, and ReadCachedReply trims at it.
std::string Ansi0(const std::wstring& s)
{
    std::string a = txt::ToAnsi(s);
    a.push_back('\0');
    return a;
}

// A parsed XML document, with a document type declaration refused (no
// entities, internal or external, are ever expanded).
bool LoadXml(pugi::xml_document& doc, const std::string& utf8)
{
    // parse_doctype keeps a declaration as a node so it can be seen; without the flag it would be
    // skipped silently rather than refused.
    pugi::xml_parse_result r = doc.load_buffer(
        utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (!r)
        return false;
    // Only top-level children are checked, which is where a document type declaration can legally
    // appear.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            return false;
    return true;
}

// For "soap:Fault" returns "Fault"; a name without a colon comes back unchanged.
const char* LocalName(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// find_node searches the descendants of root depth-first and returns the first element whose local
// name matches, whatever its prefix; on a null root it yields a null node, whose text() reads as
// an empty string.
pugi::xml_node FindLocal(pugi::xml_node root, const char* local)
{
    return root.find_node([local](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::strcmp(LocalName(n.name()), local) == 0;
    });
}

// One operation of the driver updater's services, with the client's
// credentials: <operation xmlns=space><username/><Pwd/><payloadName>
// payload</payloadName><outName/></operation>.
std::string SoapEnvelope(const char* operation, const char* space, const char* payloadName,
                         const std::string& payload, const char* outName)
{
    // The XML declaration comes first, then an Envelope with a single Body holding one operation
    // element; format_raw writes it without indentation or line breaks.
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node env = doc.append_child("soap:Envelope");
    env.append_attribute("xmlns:soap") = "http://schemas.xmlsoap.org/soap/envelope/";
    env.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    env.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
    pugi::xml_node op = env.append_child("soap:Body").append_child(operation);
    op.append_attribute("xmlns") = space;
    op.append_child("username").text() = kDriverServiceUser;
    std::string pwd = g_driverServicePassword.Get();
    op.append_child("Pwd").text() = pwd.c_str();
    // pugixml copies the text into the document on assignment, so the local copy can be wiped
    // straight after.
    WipeBytes(pwd.data(), pwd.size());
    op.append_child(payloadName).text() = payload.c_str();
    // The output element is sent empty, as a placeholder named after the field the service fills
    // in its response.
    op.append_child(outName);
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw);
    return os.str();
}

// A text element of the request. Line breaks and tabs are not sent; the
// library escapes the rest, so no field can close its element or add one.
pugi::xml_node AddText(pugi::xml_node parent, const char* name, const std::wstring& value)
{
    // Stripping happens on the wide string before the UTF-8 conversion, so a tab or line break
    // never reaches the request at all.
    std::wstring flat;
    flat.reserve(value.size());
    for (wchar_t c : value)
        if (c != L'\r' && c != L'\n' && c != L'\t')
            flat += c;
    pugi::xml_node node = parent.append_child(name);
    node.append_child(pugi::node_pcdata).set_value(txt::ToUtf8(flat).c_str());
    return node;
}

// <list>s<list><id>..</id><Precedence>1</Precedence></list>...</list>s
void AddIds(pugi::xml_node parent, const std::string& list, const char* id,
            const std::vector<std::wstring>& ids)
{
    // "Client_Hardware" gives a container named "Client_Hardwares", with one "Client_Hardware"
    // child per id.
    pugi::xml_node all = parent.append_child((list + "s").c_str());
    for (size_t i = 0; i < ids.size(); ++i) {
        pugi::xml_node one = all.append_child(list.c_str());
        AddText(one, id, ids[i]);
        // Precedence is 1-based and follows the order of ids, so the first id sends 1, the second
        // 2.
        AddText(one, "Precedence", std::to_wstring(i + 1));
    }
}

} // namespace

// Unlike AddText, this builds escaped text for callers that assemble XML by hand, as
// BuildFailedInstallXml does.
std::wstring EscapeXml(const std::wstring& text)
{
    // The request's fields are one line each: line ends and tabs are dropped.
    std::wstring flat;
    for (wchar_t c : text)
        if (c != L'\r' && c != L'\n' && c != L'\t')
            flat += c;
    // Stripping happens before escaping, so no escape sequence the escaper writes is ever cut
    // apart.
    return EscapeXmlEntities(flat);
}

// Returns kCancelled before or after building, kError on a null info or items, else kDone with
// request holding the document as a wide string; request is cleared only once the argument checks
// pass.
int CXMLHelper::BuildRequest(const CGeneralInfo* info, std::wstring& request, ItemArray* items,
                             CScanHelper& helper)
{
    helper.Log("\r\n Generate XML Started.");
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Generate XML as user pressed cancel.");
        return kCancelled;
    }
    if (!info || !items) {
        helper.Log("\r\n Generate XML Failed, returning error.");
        return kError;
    }
    request.clear();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ROOT");
    pugi::xml_node client = root.append_child("Client");
    AddText(client, "OS_Name", info->osName);
    AddText(client, "Service_Pack", info->servicePack);
    AddText(client, "Edition", info->edition);
    AddText(client, "Machine_ID", info->machineId);
    pugi::xml_node drivers = root.append_child("Drivers");
    // Drivers are all written before any product, whatever their order in the array, because two
    // separate passes are made over items.
    for (auto& p : *items) {
        auto* d = dynamic_cast<CDrvDriver*>(p.get());
        // Only items still awaiting a server answer go out; ignored items and items already given
        // a status are skipped, so a second call sends nothing for them.
        if (!d || d->state == kStateIgnored || d->status != kStatusDriverUnchecked)
            continue;
        if (!d->hardwareIds.empty()) {
            // The id is lowered first, so "PNP" and "pnp" match alike.
            std::wstring low = d->PrimaryHardwareId();
            for (wchar_t& c : low)
                c = wchar_t(std::towlower(c));
            const size_t bs = low.find(L'\\');
            const std::wstring tail = bs == std::wstring::npos ? std::wstring() : low.substr(bs + 1);
            // True when "pnp" begins the string or starts at its second character: "*pnp0a03"
            // matches at index 1, as does the part after the first backslash in "acpi\pnp0c0c".
            auto pnpAt01 = [](const std::wstring& s) {
                return s.rfind(L"pnp", 0) == 0 || s.find(L"pnp") == 1;
            };
            // Matching drivers are settled locally as up to date, with the installed date and
            // version copied as the latest, and are never sent to the server.
            if (pnpAt01(low) || (bs != std::wstring::npos && pnpAt01(tail))) {
                d->status = kStatusDriverUpToDate;
                d->latestDate = d->currentDate;
                d->latestVersion = d->currentVersion;
                continue;
            }
        }
        pugi::xml_node driver = drivers.append_child("Driver");
        driver.append_attribute("Driver_Id") = d->id;
        AddIds(driver, "Client_Hardware", "Hardware_ID", d->hardwareIds);
        AddIds(driver, "Client_Compatible", "Compatible_ID", d->compatibleIds);
        // Field names and member pointers are paired in one table so every driver writes the same
        // elements in the same order.
        static const std::pair<const char*, std::wstring CDrvDriver::*> kDriverFields[] = {
            {"Company_Name", &CDrvDriver::company},
            {"Provider_Name", &CDrvDriver::providerName},
            {"Device_Description", &CDrvDriver::deviceDescription},
            {"Device_Friendly_Name", &CDrvDriver::friendlyName},
            {"Driver_Date", &CDrvDriver::currentDate},
            {"Driver_Version", &CDrvDriver::currentVersion},
            {"Device_Type", &CDrvDriver::deviceType},
        };
        for (const auto& [name, field] : kDriverFields)
            AddText(driver, name, d->*field);
    }
    pugi::xml_node products = root.append_child("Products");
    for (auto& p : *items) {
        auto* s = dynamic_cast<CDrvSoftware*>(p.get());
        if (!s || s->state == kStateIgnored || s->status != kStatusProductUnchecked)
            continue;
        pugi::xml_node product = products.append_child("Product");
        product.append_attribute("Product_Id") = s->id;
        static const std::pair<const char*, std::wstring CDrvSoftware::*> kProductFields[] = {
            {"Company_Name", &CDrvSoftware::company},
            {"Display_Name", &CDrvSoftware::name},
            {"Display_Version", &CDrvSoftware::currentVersion},
            {"Major_Version", &CDrvSoftware::major},
            {"Minor_Version", &CDrvSoftware::minor},
            {"Patch_Id", &CDrvSoftware::patch},
            {"Build_Id", &CDrvSoftware::build},
        };
        for (const auto& [name, field] : kProductFields)
            AddText(product, name, s->*field);
    }
    std::ostringstream os;
    // Empty fields still appear as an open and close tag pair rather than a self-closing tag, and
    // control characters are left out of the text.
    doc.save(os, "",
             pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags |
                 pugi::format_skip_control_chars);
    request = txt::FromUtf8(os.str());
    // A cancel that arrives during building still discards the result's status, although request
    // already holds the built text.
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Generate XML as user pressed cancel.");
        return kCancelled;
    }
    helper.Log("\r\n Generate XML completed.");
    return kDone;
}

// Returns an empty string when the request is empty or compression fails, which Exchange and
// SendInstallationData treat as an error.
std::string EncodeRequest(const std::wstring& request)
{
    const std::vector<std::uint8_t> bytes = txt::ToUtf16LE(request);
    if (bytes.empty())
        return {};
    unsigned char* packed = nullptr;
    uint32_t packedLen = 0;
    if (SafeStore::CompressBuffer(bytes.data(), uint32_t(bytes.size()), &packed, &packedLen) != 0 || !packed)
        return {};
    std::string out = Base64Lines(packed, packedLen);
    // The compressed buffer is allocated by CompressBuffer and owned here once returned, hence the
    // delete[] after encoding.
    delete[] packed;
    return out;
}

// Any failure in base64, in LZMA decoding, or a payload over maxPayloadBytes returns an empty
// string, which callers read as no usable reply.
std::wstring DecodeReply(const std::string& base64, std::uint64_t maxPayloadBytes)
{
    std::string packed, plain;
    if (!Base64Decode(base64, packed) || !LzmaAloneDecode(packed, maxPayloadBytes, plain))
        return {};
    // An odd trailing byte is dropped so only whole UTF-16 units are read: 7 bytes give 6, that is
    // 3 characters.
    std::wstring text = txt::FromUtf16LE(plain.data(), plain.size() & ~size_t(1));
    // Text with an embedded NUL is refused because the cached copy is cut at its first NUL and
    // would no longer match what was parsed.
    if (text.find(L'\0') != std::wstring::npos)
        return {};
    return text;
}

std::string RequestMd5(const std::wstring& request)
{
    // The hash covers exactly the bytes written to Client.txt, terminator included, so the same
    // request always yields the same key.
    const std::string a = Ansi0(request);
    return txt::ToUtf8(CMD5Checksum::GetMD5(reinterpret_cast<const BYTE*>(a.data()), UINT(a.size())));
}

// Returns kDone only when a reply decodes, kError otherwise and kCancelled when a cancel is seen
// after the exchange, even if reply was already filled and cached.
int CServerCommunicator::Exchange(const std::wstring& request, std::wstring& reply, CScanHelper& helper)
{
    namespace http = platform::http;
    reply.clear();
    helper.Log("\r\n Server Communication Started.");
    if (request.empty()) {
        helper.Log("\r\n Server Communication returning error before connecting to the server.");
        return kError;
    }
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Server Communication as user pressed cancel.");
        return kCancelled;
    }
    // The stage is set once the request is known to be non-empty and not cancelled, before any
    // network work starts.
    helper.SetStage(4);
    if (helper.serviceUrl.empty()) {
        helper.Log("\r\n Server Communication returning error: no driver service address is set.");
        return kError;
    }
    const std::string encoded = EncodeRequest(request);
    if (encoded.empty()) {
        helper.Log("\r\n Returning from Server Communication as there was an error compressing the XML.");
        return kError;
    }
    std::error_code ec;
    // Errors are collected in ec and ignored; a missing folder only makes the file writes below
    // fail.
    stdfs::create_directories(helper.dataFolder, ec);
    std::string md5;
    // The request names this machine (adapter address, disk serial): its
    // copy is for this account only.
    if (platform::hostfile::ReplaceFile(stdfs::path(helper.dataFolder) / "Client.txt", Ansi0(request), 0600))
        md5 = RequestMd5(request);

    http::Request req;
    req.method = "POST";
    std::string base = helper.serviceUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    req.url = base + kClientUpdatesPath;
    req.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                   {"SOAPAction", std::string("\"") + kNamespace + "/GetClientUpdates\""}};
    req.body = SoapEnvelope("GetClientUpdates", kNamespace, "ClientXMLString", encoded, "objStatus");
    req.caFile = helper.caFile;
    req.totalTimeout = helper.timeout;
    // The connect phase gets at most 15 seconds, or the whole timeout when that is shorter.
    req.connectTimeout = std::min(helper.timeout, std::chrono::milliseconds(15000));
    req.maxReplyBytes = helper.maxReplyBytes;
    req.cancel = &helper.cancel;
    http::Response resp = http::Send(req);
    // The request body holds the password: wipe it now it is sent.
    WipeBytes(req.body.data(), req.body.size());

    std::string result;
    if (!resp.Ok()) {
        helper.Log(std::string("\r\n Driver service call failed: ") + http::ResultName(resp.result) +
                   (resp.status ? " (HTTP " + std::to_string(resp.status) + ")" : std::string()));
    } else {
        pugi::xml_document doc;
        if (!LoadXml(doc, resp.body)) {
            helper.Log("\r\n Driver service reply is not a usable SOAP document.");
        } else if (FindLocal(doc, "Fault")) {
            helper.Log("\r\n Driver service answered with a SOAP fault.");
        } else {
            pugi::xml_node response = FindLocal(doc, "GetClientUpdatesResponse");
            // The service's status text is logged as sent, and is an empty line when the element
            // is missing.
            helper.Log("\r\n" + std::string(FindLocal(response, "objStatus").text().get()));
            result = FindLocal(response, "GetClientUpdatesResult").text().get();
        }
    }
    // With no result, reply stays empty from the clear above, and every failure path ends in the
    // same error branch.
    if (!result.empty())
        reply = DecodeReply(result, helper.maxPayloadBytes);
    int rc = kDone;
    if (reply.empty()) {
        helper.Log("\r\n Returning from Server Communication as there was an error DEcompressing the XML.");
        helper.Log("\r\n Server Communication returning error after communicating to the server.");
        rc = kError;
    } else {
        // Only a good reply replaces the cache: a failed exchange leaves the
        // last good Server.txt and its checksum as they were.
        const std::string a = Ansi0(reply);
        unsigned char* sealed = nullptr;
        uint32_t sealedLen = 0;
        // The stored text is the ANSI form with its trailing NUL, encrypted as one buffer that
        // this function must release.
        if (SafeStore::EncryptBuffer(reinterpret_cast<const unsigned char*>(a.data()), uint32_t(a.size()),
                                     &sealed, &sealedLen) == 0 &&
            sealed) {
            if (platform::hostfile::ReplaceFile(stdfs::path(helper.dataFolder) / "Server.txt",
                                                std::string(reinterpret_cast<char*>(sealed), sealedLen),
                                                0600))
                helper.cachedMd5 = md5;
            delete[] sealed;
        }
    }
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Server Communication as user pressed cancel.");
        return kCancelled;
    }
    if (rc == kDone)
        helper.Log("\r\n Server Communication completed.");
    return rc;
}

// Succeeds only when the request hashes to the stored checksum and the cached file decrypts to
// non-empty text.
bool ReadCachedReply(const CScanHelper& helper, const std::wstring& request, std::wstring& reply)
{
    reply.clear();
    // An empty cachedMd5 matches nothing, which covers both a first run and an exchange whose
    // Client.txt could not be written.
    if (helper.cachedMd5.empty() || RequestMd5(request) != helper.cachedMd5)
        return false;
    // A plain file of bounded size, never what else stands in its place.
    std::string data;
    if (!platform::hostfile::ReadRegularFile(stdfs::path(helper.dataFolder) / "Server.txt", data,
                                             std::size_t(256) << 20, O_NOFOLLOW))
        return false;
    unsigned char* plain = nullptr;
    uint32_t plainLen = 0;
    if (data.empty() ||
        SafeStore::DecryptBuffer(reinterpret_cast<const unsigned char*>(data.data()), uint32_t(data.size()),
                                 &plain, &plainLen) != 0 ||
        !plain)
        return false;
    std::string a(reinterpret_cast<char*>(plain), plainLen);
    delete[] plain;
    // Cuts the text at the NUL that Exchange added before encrypting, along with anything after
    // it.
    a.resize(std::strlen(a.c_str()));
    reply = txt::FromAnsi(a);
    return !reply.empty();
}

namespace {

// A missing child gives an empty string, so absent and empty fields read the same.
std::wstring Child(pugi::xml_node n, const char* name)
{
    return txt::FromUtf8(n.child(name).text().get());
}

// A whole decimal number, else nothing.
template <typename T> bool ParseNumber(const std::wstring& w, T& out)
{
    // from_chars takes no leading spaces or '+', so " 12" and "+12" fail, and "12a" fails because
    // parsing stops before the end.
    const std::string s = txt::ToUtf8(w);
    if (s.empty())
        return false;
    auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), out);
    return e == std::errc() && p == s.data() + s.size();
}

// Lookup rows from the reply, searched linearly: Find returns field from the first row whose key
// child equals value, or an empty string when none matches.
struct Table {
    pugi::xpath_node_set rows;
    std::wstring Find(const char* key, const std::wstring& value, const char* field) const
    {
        for (const pugi::xpath_node& r : rows)
            if (Child(r.node(), key) == value)
                return Child(r.node(), field);
        return {};
    }
};

// Any other word, including an empty one, leaves the status as it was.
void SetStatus(CDrvItem& item, const std::wstring& word, bool driver)
{
    if (word == L"OUTOFDATE")
        item.status = driver ? kStatusDriverOutdated : kStatusProductOutdated;
    else if (word == L"UPTODATE")
        item.status = driver ? kStatusDriverUpToDate : kStatusProductUpToDate;
    else if (word == L"NOTATSERVER")
        item.status = driver ? kStatusDriverNotListed : kStatusProductNotListed;
}

// A value other than "1", "0" or empty leaves the flag unchanged.
void SetFlag(int32_t& flag, const std::wstring& v)
{
    if (v == L"1")
        flag = 1;
    else if (v == L"0" || v.empty())
        flag = 0;
}

// False when the size is present but not a number that fits.
bool SetSize(CDrvItem& item, const std::wstring& v)
{
    // An absent size counts as zero and gives "0.00 MB"; 1572864 bytes gives "1.50 MB".
    std::int64_t bytes = 0;
    if (!v.empty() && (!ParseNumber(v, bytes) || bytes < 0))
        return false;
    item.packageSize = txt::Format(L"%.2f MB", double(bytes) / 1048576.0);
    return true;
}

} // namespace

// Returns kCancelled before or after filling, kError on a null items or an unparsable or
// DTD-bearing reply, else kDone; elements that don't match an item are skipped without error.
int ParseReply(const std::wstring& reply, ItemArray* items, CScanHelper& helper)
{
    helper.Log("\r\n XML parsing and filling it to the Item array Started.");
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from fill item array as user pressed cancel.");
        return kCancelled;
    }
    if (!items)
        return kError;
    pugi::xml_document doc;
    if (!LoadXml(doc, txt::ToUtf8(reply))) {
        helper.Log("\r\n Item array filling returned error.");
        return kError;
    }
    // Lookup tables are gathered once and shared by all driver and product elements below.
    Table companies{doc.select_nodes("//ServerUpdate//Companies//Company")};
    Table deviceTypes{doc.select_nodes("//ServerUpdate//Device_Types//Device_Type")};
    Table productTypes{doc.select_nodes("//ServerUpdate//Product_Types//Product_Type")};

    // Ids are 1-based positions in items: Driver_Id "3" selects items[2], which is used only if
    // its own id is 3 and it still has the expected unchecked status.
    auto itemAt = [&](const std::wstring& idText, int32_t wantStatus) -> CDrvItem* {
        std::int32_t n = 0;
        if (!ParseNumber(idText, n) || n < 1 || size_t(n) > items->size())
            return nullptr;
        CDrvItem* it = (*items)[size_t(n) - 1].get();
        return (it->status == wantStatus && it->id == n) ? it : nullptr;
    };

    for (const pugi::xpath_node& x : doc.select_nodes("//ServerUpdate//Drivers//Driver")) {
        pugi::xml_node e = x.node();
        auto* d = static_cast<CDrvDriver*>(itemAt(Child(e, "Driver_Id"), kStatusDriverUnchecked));
        if (!d)
            continue;
        // Fields go into a copy, so an element skipped for a bad size leaves the item untouched
        // and still unchecked.
        CDrvDriver parsed(*d); // written back only when the whole element reads
        if (!SetSize(parsed, Child(e, "FileSize")))
            continue;
        const std::wstring companyId = Child(e, "Company_Id"), providerId = Child(e, "Provider_Id");
        const std::wstring cname = companies.Find("Company_Id", companyId, "Company_Name");
        // A known company name replaces the locally read one; an unknown id keeps it.
        if (!cname.empty())
            parsed.company = cname;
        parsed.companyDescription = companies.Find("Company_Id", companyId, "Description");
        parsed.serviceProviderName = companies.Find("Company_Id", providerId, "Company_Name");
        parsed.serviceProviderDescription = companies.Find("Company_Id", providerId, "Description");
        parsed.typeInfo = deviceTypes.Find("Device_Type_Id", Child(e, "Device_Type_Id"), "Device_Type_Info");
        SetStatus(parsed, Child(e, "Updated_Version_Status"), true);
        SetFlag(parsed.verifiedFlag, Child(e, "Verified_Driver"));
        SetFlag(parsed.archiveFlag, Child(e, "Archive_Driver"));
        parsed.downloadUrl = Child(e, "Driver_Download_URL");
        parsed.packagePath = Child(e, "Driver_Filepath");
        parsed.packageMd5 = Child(e, "MD5");
        const std::wstring ver = Child(e, "Driver_Version"), date = Child(e, "Driver_Date");
        // Missing server values fall back to the installed version and date, so an item can show
        // no newer version.
        parsed.latestVersion = ver.empty() ? parsed.currentVersion : ver;
        parsed.latestDate = date.empty() ? parsed.currentDate : date;
        const std::wstring hid = Child(e, "Matching_HID"), inf = Child(e, "INF_FileName");
        if (!hid.empty())
            parsed.matchingHardwareId = hid;
        if (!inf.empty()) {
            // Splits at the last dash: "oem12-abc" gives infName "oem12.inf" and infTag "abc";
            // with no dash, "abc" gives ".inf" and "abc".
            const size_t dash = inf.rfind(L'-');
            parsed.infName = (dash == std::wstring::npos ? std::wstring() : inf.substr(0, dash)) + L".inf";
            parsed.infTag = dash == std::wstring::npos ? inf : inf.substr(dash + 1);
        }
        parsed.serverDriverId = Child(e, "server_driver_id");
        *d = parsed;
    }

    for (const pugi::xpath_node& x : doc.select_nodes("//ServerUpdate//Products//Product")) {
        pugi::xml_node e = x.node();
        auto* s = static_cast<CDrvSoftware*>(itemAt(Child(e, "Product_Id"), kStatusProductUnchecked));
        if (!s)
            continue;
        CDrvSoftware parsed(*s);
        if (!SetSize(parsed, Child(e, "FileSize")))
            continue;
        const std::wstring companyId = Child(e, "Company_Id"), typeId = Child(e, "Product_Type_Id");
        const std::wstring cname = companies.Find("Company_Id", companyId, "Company_Name");
        if (!cname.empty())
            parsed.company = cname;
        parsed.companyDescription = companies.Find("Company_Id", companyId, "Description");
        parsed.productTypeName = productTypes.Find("Product_Type_Id", typeId, "Product_Type_Name");
        parsed.typeInfo = productTypes.Find("Product_Type_Id", typeId, "Product_Type_Info");
        SetStatus(parsed, Child(e, "Updated_Version_Status"), false);
        parsed.downloadUrl = Child(e, "Product_Download_URL");
        parsed.packagePath = Child(e, "Product_Filepath");
        parsed.packageMd5 = Child(e, "MD5");
        // With an updated version, latest is that value and current is the reported current or the
        // local version; without it, both take the reported current or, failing that, the local
        // version.
        const std::wstring u = Child(e, "Product_Version_Updated"), c = Child(e, "Product_Version_Current");
        if (!u.empty()) {
            parsed.latestVersion = u;
            parsed.currentVersion = !c.empty() ? c : parsed.localVersion;
        } else {
            parsed.latestVersion = parsed.currentVersion = !c.empty() ? c : parsed.localVersion;
        }
        parsed.currentDate = Child(e, "Product_Release_Date_Current");
        parsed.latestDate = Child(e, "Product_Release_Date_Updated");
        *s = parsed;
    }

    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from fill item array as user pressed cancel.");
        return kCancelled;
    }
    // Fills descriptions the server left blank by looking the company name up to its id, then the
    // id to its description; the loop stops at the first item that is not a driver.
    for (auto& p : *items) {
        auto* d = dynamic_cast<CDrvDriver*>(p.get());
        if (!d)
            break;
        // Outdated drivers are left alone here, as they already took their descriptions from their
        // own element.
        if (d->status != kStatusDriverUnchecked && d->status != kStatusDriverUpToDate &&
            d->status != kStatusDriverNotListed)
            continue;
        if (d->companyDescription.empty())
            d->companyDescription = companies.Find(
                "Company_Id", companies.Find("Company_Name", d->company, "Company_Id"), "Description");
        if (!d->serviceProviderName.empty() && d->serviceProviderDescription.empty())
            d->serviceProviderDescription = companies.Find(
                "Company_Id", companies.Find("Company_Name", d->serviceProviderName, "Company_Id"),
                "Description");
    }
    helper.Log("\r\n Item array fill completed successfully.");
    return kDone;
}

} // namespace drivers

// ------------------------------------------------ installation-data report

namespace drivers {

namespace {

// Used like kNamespace, for the operation's xmlns and the quoted
// "InstallationDataService/SendInstallationData" SOAPAction.
constexpr char kInstallNamespace[] = "InstallationDataService";

// Logging is optional: with no log callback set, messages are dropped.
void Say(const SInstallReportContext& c, const std::string& text)
{
    if (c.log)
        c.log("\r\n " + text);
}

// A null cancel pointer means the report can never be cancelled.
bool Stopped(const SInstallReportContext& c)
{
    return c.cancel && c.cancel->load();
}

} // namespace

// Returns kError for a null info or item, or hardware ids starting with a comma, kCancelled when
// stopped, else kDone with xml holding one Client element.
int BuildFailedInstallXml(const CGeneralInfo* info, const CDrvItem* item,
                          const SInstallReportContext& context, std::wstring& xml)
{
    xml.clear();
    Say(context, "Generate Failed Install XML started.");
    if (Stopped(context)) {
        Say(context, "Returning from Generate Failed Install XML as user pressed cancel.");
        return kCancelled;
    }
    if (!info || !item || (!item->hardwareIdsText.empty() && item->hardwareIdsText[0] == L',')) {
        Say(context, "Cannot Generate Failed Install XML, returning error.");
        return kError;
    }
    const std::wstring& ids = item->hardwareIdsText;
    // The id list splits at its first comma: "A,B,C" gives first "A" and rest "B,C"; with no
    // comma, rest is empty.
    const std::size_t comma = ids.find(L',');
    const std::wstring first = comma == std::wstring::npos ? ids : ids.substr(0, comma);
    const std::wstring rest = comma == std::wstring::npos ? std::wstring() : ids.substr(comma + 1);
    // Each value goes through EscapeXml, so line breaks and tabs are dropped and markup characters
    // escaped before concatenation.
    auto element = [](const wchar_t* name, const std::wstring& value) {
        return L"<" + std::wstring(name) + L">" + EscapeXml(value) + L"</" + name + L">";
    };
    xml = L"<ROOT><Client>" + element(L"First_Hardware_ID", first) + element(L"OS_Name", info->osName) +
          element(L"Device_Type", item->deviceType) + element(L"server_driver_id", item->serverDriverId) +
          element(L"Hardware_IDs", rest) + element(L"Compatible_IDs", item->compatibleIdsText) +
          element(L"Device_Description", item->deviceDescription) + element(L"Exe_Name", item->setupNote) +
          L"</Client></ROOT>";
    if (Stopped(context)) {
        Say(context, "Returning from Generate Failed Install XML as user pressed cancel.");
        return kCancelled;
    }
    Say(context, "Generate Failed Install XML completed.");
    return kDone;
}

// Returns kDone only when the service answers "Data saved", in any letter case; a failed call, a
// fault or any other answer gives kError unless a cancel is seen at the end.
int SendInstallationData(const std::wstring& xml, const SInstallReportContext& context)
{
    namespace http = platform::http;
    Say(context, "Server Communication For Failed Install Started.");
    if (xml.empty() || context.serviceUrl.empty()) {
        Say(context,
            "Server Communication For Failed Install returning error before connecting to the server.");
        return kError;
    }
    if (Stopped(context)) {
        Say(context, "Returning from Server Communication For Failed Install as user pressed cancel.");
        return kCancelled;
    }
    const std::string encoded = EncodeRequest(xml);
    if (encoded.empty()) {
        Say(context,
            "Returning from Server Communication For Failed Install as there was an error compressing "
            "the XML.");
        return kError;
    }

    http::Request req;
    req.method = "POST";
    std::string base = context.serviceUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // The same trimming as in Exchange avoids a doubled slash before the fixed path.
    req.url = base + kInstallationDataPath;
    req.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                   {"SOAPAction", std::string("\"") + kInstallNamespace + "/SendInstallationData\""}};
    req.body =
        SoapEnvelope("SendInstallationData", kInstallNamespace, "installationData", encoded, "objError");
    req.caFile = context.caFile;
    req.totalTimeout = context.timeout;
    req.connectTimeout = std::min(context.timeout, std::chrono::milliseconds(15000));
    http::Response resp = http::Send(req);
    // The body holds the password, so it is wiped right after sending.
    WipeBytes(req.body.data(), req.body.size());

    std::string result, error;
    if (!resp.Ok()) {
        Say(context, std::string("Installation-data service call failed: ") + http::ResultName(resp.result));
    } else {
        pugi::xml_document reply;
        // An unparsable body or a fault leaves result and error empty, which leads to kError
        // below.
        if (LoadXml(reply, resp.body) && !FindLocal(reply, "Fault")) {
            pugi::xml_node response = FindLocal(reply, "SendInstallationDataResponse");
            result = FindLocal(response, "SendInstallationDataResult").text().get();
            error = FindLocal(response, "objError").text().get();
        }
    }
    // The service's own words, as they came.
    Say(context, txt::ToAnsi(txt::FromUtf8(result)));
    int rc = kDone;
    // Both the result and the service's error text are logged whatever the outcome, the error
    // after the verdict.
    if (result.empty() || !txt::EqualsNoCase(txt::FromUtf8(result), L"Data saved")) {
        Say(context,
            "Server Communication For Failed Install returning error after communicating to the server.");
        rc = kError;
    }
    Say(context, txt::ToAnsi(txt::FromUtf8(error)));
    if (Stopped(context)) {
        Say(context, "Returning from Server Communication For Failed Install as user pressed cancel.");
        return kCancelled;
    }
    Say(context, "Server Communication For Failed Install completed.");
    return rc;
}

} // namespace drivers
