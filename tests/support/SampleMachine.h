// SampleMachine.h - the malware and driver parts of the sample machine of
// scripts/make-sample-prefix.sh, and the loopback services that answer for
// them. The script's helper (tavlo-sample) and the end-to-end tests plant and
// serve through these, so the planted file, the definitions that name it and
// the devices the driver service knows are one and the same everywhere.
//
// Header-only; link the user with tavlo_platform and tavlo_test_https.
#pragma once

#include "platform/registry.h"
#include "platform/text.h"
#include "tests/drivers/driver_service.h"
#include "tests/support/DefinitionsScript.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/RunTool.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace testsupport::sample {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The planted program: harmless bytes that look like an executable's start.
inline const std::string kEvilBytes = "MZ\x90\x00 harmless bytes the malware road plants and removes\r\n"s;
inline constexpr char kEvilFolder[] = "ProgramData/SvcUpdate"; // below drive_c
inline constexpr char kEvilName[] = "svcupdate.exe";
inline constexpr char kEvilWindowsFolder[] = "C:\\ProgramData\\SvcUpdate";
// The machine-wide Run value that starts it, and its hosts line.
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"SvcUpdate";
inline constexpr char kHostsLine[] = "0.0.0.0 updates.evil.example";
// The look-up service's verdict on its digest.
inline constexpr char kMalwareName[] = "Trojan.Planted";

// The look-up service's paths.
inline constexpr char kLookUpPath[] = "/lookup_database_md5s.aspx";
inline constexpr char kBadMd5Path[] = "/lookup_bad_md5s.aspx";
inline constexpr char kScriptPath[] = "/lookup_db_script.aspx";

// The specialists the definitions name: files, hosts lines, and the hook
// specialist that reports what starts a defined file.
inline constexpr char kFileSpecialist[] = "B09DA2EE-BBED-42D9-B80E-6F8FBFE31930";
inline constexpr char kHostsSpecialist[] = "44452462-3E16-4B5C-9476-DD564580DF2B";
inline constexpr char kHookSpecialist[] = "50D011F9-ED9C-406C-B831-B0D84DA3014A";

// The fixture devices of the driver kind (display adapters under a /sys of
// their own, TAVLO_SYSFS_ROOT) and what the driver service says of them: the
// first has a newer driver, the second is up to date.
inline constexpr int kDeviceCount = 2;
inline const std::wstring kDriverUpdate =
    L"<ServerUpdate><Drivers>" +
    drvtest::DriverElement(1, L"OUTOFDATE",
                           L"<FileSize>1048576</FileSize><Driver_Version>31.0.15.5222</Driver_Version>"
                           L"<Driver_Date>11-20-2026</Driver_Date>") +
    drvtest::DriverElement(2, L"UPTODATE") + L"</Drivers></ServerUpdate>";

inline fs::path EvilFile(const fs::path& prefix)
{
    return prefix / "drive_c" / kEvilFolder / kEvilName;
}
inline fs::path HostsFile(const fs::path& prefix)
{
    return prefix / "drive_c/windows/system32/drivers/etc/hosts";
}

// Plants the file, appends its hosts line (the line planted last: a restored
// line is appended) and sets the Run value that starts it, in the prefix's
// registry files (no Wine server may hold them). False when the registry
// refused the value.
inline bool PlantMalware(const fs::path& prefix)
{
    const fs::path evil = EvilFile(prefix);
    fs::create_directories(evil.parent_path());
    std::ofstream(evil, std::ios::binary) << kEvilBytes;
    fs::create_directories(HostsFile(prefix).parent_path());
    std::ofstream(HostsFile(prefix), std::ios::binary | std::ios::app) << kHostsLine << "\r\n";

    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    testsupport::ResetRegistry();
    platform::reg::HKEY key = nullptr;
    if (platform::reg::CreateKey(platform::reg::HKEY_LOCAL_MACHINE, kRunKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                 &key) != ERROR_SUCCESS)
        return false;
    const bool set = platform::reg::SetString(key, kRunValue,
                                              platform::text::FromUtf8(std::string(kEvilWindowsFolder) +
                                                                       "\\" + kEvilName)) == ERROR_SUCCESS;
    platform::reg::CloseKey(key);
    const bool flushed = platform::reg::Flush() == ERROR_SUCCESS;
    testsupport::ResetRegistry();
    return set && flushed;
}

inline std::string Upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The malware look-up service on the loopback address (HTTPS, the shared
// test CA): the planted file's digest is kMalwareName, every other digest is
// unknown; the script request gets definitions of the file, its hosts line
// and its start. Not Running() when openssl is missing.
class MalwareLookUpService {
public:
    explicit MalwareLookUpService(const fs::path& evilFile)
    {
        const std::string md5 = RunTool({"md5sum", evilFile.string()}).output.substr(0, 32);
        m_md5 = Upper(md5);
        if (!TestCa::Available() || SharedTestCa() == nullptr)
            return;
        DefinitionsScript defs;
        const int trojan = defs.Malware(kMalwareName, 5);
        defs.File(defs.Join(trojan, kFileSpecialist), kEvilWindowsFolder, kEvilName, md5,
                  std::int64_t(kEvilBytes.size()), Adler32(kEvilBytes), First4(kEvilBytes));
        defs.HostsLine(defs.Join(trojan, kHostsSpecialist), "0.0.0.0", "updates.evil.example");
        defs.Join(trojan, kHookSpecialist);
        const std::string script = defs.Sql();
        const std::string verdict = "<P_MD5><C_GW><P><MD5>" + m_md5 + "</MD5><Nm>" + kMalwareName +
                                    "</Nm><TLvl>5</TLvl></P></C_GW></P_MD5>";

        m_server = std::make_unique<HttpsTestServer>(SharedLocalhostCert());
        m_server->Handle("POST", kLookUpPath,
                         [verdict](const TestRequest&, TestReply& r) { r.body = verdict; });
        m_server->Handle("POST", kBadMd5Path, [](const TestRequest&, TestReply& r) { r.body = "thanks"; });
        m_server->Handle("POST", kScriptPath,
                         [script](const TestRequest&, TestReply& r) { r.body = script; });
    }

    bool Running() const { return m_server && m_server->Running(); }
    HttpsTestServer& Server() { return *m_server; }
    // The planted file's MD5, upper case hexadecimal.
    const std::string& Md5() const { return m_md5; }
    bool Asked(const std::string& path) const
    {
        for (const TestRequest& request : m_server->Requests())
            if (request.path == path)
                return true;
        return false;
    }

    // Sets both look-up hosts and the CA in a program folder's settings.xml.
    void Configure(const fs::path& settingsXml) const
    {
        if (Running())
            drvtest::SetSettings(settingsXml, {{"LOOKUP_SCAN_HOST", m_server->HostPort()},
                                               {"LOOKUP_REPUTATION_HOST", m_server->HostPort()},
                                               {"TLS_CA_FILE", SharedTestCa()->CaCert().string()}});
    }

private:
    std::string m_md5;
    std::unique_ptr<HttpsTestServer> m_server;
};

// The driver service of the sample machine, and its devices under `sys`.
class SampleDriverService : public drvtest::QuietDriverService {
public:
    explicit SampleDriverService(const fs::path& scratch) : QuietDriverService(scratch, kDriverUpdate) {}
    static void WriteDevices(const fs::path& sys) { drvtest::WritePciDevices(sys, kDeviceCount); }
};

} // namespace testsupport::sample
