// driver_service.h - the pieces of a loopback driver service that the
// driver tests share: a fixture /sys with PCI devices, and the SOAP reply
// of GetClientUpdates made with the `xz` and `base64` programs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tests/support/HttpsTestServer.h"

namespace drvtest {

// Writes `count` display adapters 0000:0N:00.0 (vendor 10de, device 0640+N)
// under `sys`, in bus order, so the scan numbers them 1 to count.
inline void WritePciDevices(const std::filesystem::path& sys, int count)
{
    for (int n = 1; n <= count; ++n) {
        char dev[32], id[16];
        std::snprintf(dev, sizeof dev, "0000:%02x:00.0", n);
        std::snprintf(id, sizeof id, "0x%04x\n", 0x640 + n);
        const std::filesystem::path d = sys / "bus/pci/devices" / dev;
        std::filesystem::create_directories(d);
        std::ofstream(d / "vendor") << "0x10de\n";
        std::ofstream(d / "device") << id;
        std::ofstream(d / "class") << "0x030000\n";
    }
}

// The whole SOAP reply whose GetClientUpdatesResult carries `serverUpdate`
// as the service encodes it (UTF-16LE, LZMA-alone, Base64). `scratch` is a
// file the test may write.
inline std::string SoapReply(const std::wstring& serverUpdate, const std::filesystem::path& scratch)
{
    const std::vector<std::uint8_t> bytes = platform::text::ToUtf16LE(serverUpdate);
    std::ofstream(scratch, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string payload;
    const std::string cmd = "xz --format=lzma -c '" + scratch.string() + "' | base64";
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            payload.append(buf, n);
        ::pclose(f);
    }
    return "<Envelope><Body><GetClientUpdatesResponse><GetClientUpdatesResult>" + payload +
           "</GetClientUpdatesResult></GetClientUpdatesResponse></Body></Envelope>";
}

// One <Driver> element of a reply.
inline std::wstring DriverElement(int id, const std::wstring& status, const std::wstring& extra = {})
{
    return L"<Driver><Driver_Id>" + std::to_wstring(id) + L"</Driver_Id><Updated_Version_Status>" + status +
           L"</Updated_Version_Status>" + extra + L"</Driver>";
}

// Sets elements of a program folder's settings.xml (the file is made when
// missing): each (name, value) replaces the element's text or is added.
inline void SetSettings(const std::filesystem::path& settingsXml,
                        const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string text;
    {
        std::ifstream in(settingsXml, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.find("</settings>") == std::string::npos)
        text = "<settings></settings>";
    for (const auto& [name, value] : values) {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        const std::size_t a = text.find(open), b = text.find(close);
        if (a != std::string::npos && b != std::string::npos && b > a)
            text.replace(a, b + close.size() - a, open + value + close);
        else
            text.insert(text.find("</settings>"), open + value + close);
    }
    std::filesystem::create_directories(settingsXml.parent_path());
    // A new file in the old one's place: a program folder copied with hard
    // links keeps its original's settings as they were.
    std::filesystem::remove(settingsXml);
    std::ofstream(settingsXml, std::ios::binary | std::ios::trunc) << text;
}

// Points a program folder's settings.xml at a driver service and a CA file.
inline void PointSettingsAt(const std::filesystem::path& settingsXml, const std::string& serviceUrl,
                            const std::string& caFile)
{
    SetSettings(settingsXml, {{"DRIVER_SERVICE_URL", serviceUrl}, {"TLS_CA_FILE", caFile}});
}

// A driver service on the loopback address (HTTPS, the shared test CA) that
// answers every request with `serverUpdate`; by default it knows none of the
// machine's drivers, so a scan against it ends normally and reports no
// driver. Null server when openssl is missing.
class QuietDriverService {
public:
    explicit QuietDriverService(const std::filesystem::path& scratch,
                                const std::wstring& serverUpdate = L"<ServerUpdate></ServerUpdate>")
    {
        if (!testsupport::TestCa::Available() || !testsupport::SharedTestCa())
            return;
        m_server = std::make_unique<testsupport::HttpsTestServer>(testsupport::SharedLocalhostCert());
        const std::string body = SoapReply(serverUpdate, scratch);
        m_server->Handle("POST", "/ClientService2/ClientUpdateService.asmx",
                         [body](const testsupport::TestRequest&, testsupport::TestReply& r) {
                             r.contentType = "text/xml";
                             r.body = body;
                         });
    }
    bool Running() const { return m_server && m_server->Running(); }
    std::string BaseUrl() const { return m_server ? m_server->BaseUrl() : std::string(); }
    // Sets the service and the CA in a program folder's settings.xml.
    void Configure(const std::filesystem::path& settingsXml) const
    {
        if (Running())
            PointSettingsAt(settingsXml, m_server->BaseUrl(), testsupport::SharedTestCa()->CaCert().string());
    }

private:
    std::unique_ptr<testsupport::HttpsTestServer> m_server;
};

} // namespace drvtest
