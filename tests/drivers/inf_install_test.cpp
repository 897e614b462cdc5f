// An INF driver installed on a prefix in place of the driver-install
// programs: the device's key saved first, the INF copied to oemN.inf, the
// driver recorded where the inventory reads it; the verification before
// (a failed one reaches a loopback installation-data service) and after.
#include "driver_fixture.h"
#include "driver_service.h"
#include "drivers/DrvItem.h"
#include "drivers/PackageSetup.h"
#include "drivers/ServerExchange.h"
#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/support/HostPaths.h"
#include "tests/support/HttpsTestServer.h"

using namespace drvtest;
using namespace drivers;

namespace {

const char kInf[] = "[Version]\r\n"
                    "Signature=\"$Windows NT$\"\r\n"
                    "Class=Display\r\n"
                    "ClassGUID={4d36e968-e325-11ce-bfc1-08002be10318}\r\n"
                    "Provider=%Maker%\r\n"
                    "DriverVer=05/12/2023,31.0.15.3623\r\n"
                    "[Manufacturer]\r\n"
                    "%Maker%=Maker,NTamd64\r\n"
                    "[Maker.NTamd64]\r\n"
                    "%Card%=Section,PCI\\VEN_10DE&DEV_0641\r\n"
                    "[Strings]\r\n"
                    "Maker=\"Maker Inc\"\r\n"
                    "Card=\"Maker Card\"\r\n";

TEST_F(DriverTest, AnInfDriverIsRecordedOnThePrefixAndThenVerifies)
{
    if (!testsupport::TestCa::Available())
        GTEST_SKIP() << "openssl is not installed";
    const stdfs::path drive = MakeDriveC().parent_path().parent_path();
    WritePciDevices(base_ / "sys", 1);
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::sysfsRoot, (base_ / "sys").string());
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::pciIds, (base_ / "none.ids").string());
    std::vector<platform::devices::Device> devices = platform::devices::PresentDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::wstring instance = devices[0].instanceId;
    SetHklm(L"SYSTEM\\CurrentControlSet\\Enum\\" + instance, L"DeviceDesc", L"Old card");

    testsupport::HttpsTestServer service(testsupport::SharedLocalhostCert());
    std::string received;
    service.Handle(
        "POST", kInstallationDataPath,
        [&received](const testsupport::TestRequest& q, testsupport::TestReply& r) {
            received = q.body;
            r.body = "<Envelope><Body><SendInstallationDataResponse><SendInstallationDataResult>Data saved"
                     "</SendInstallationDataResult></SendInstallationDataResponse></Body></Envelope>";
        });
    SInstallReportContext report;
    report.serviceUrl = service.BaseUrl();
    report.caFile = testsupport::SharedTestCa()->CaCert().string();

    CDrvDriver item;
    item.deviceInstanceId = instance;
    item.matchingHardwareId = L"PCI\\VEN_10DE&DEV_0641";
    item.hardwareIdsText = L"PCI\\VEN_10DE&DEV_0641";
    item.latestVersion = L"31.0.15.3623";
    item.setupNote = L"card.inf";
    CGeneralInfo info;
    info.osName = L"Windows 7 Ultimate 64bit";

    // Not installed yet: the device has no such driver, which is reported.
    EXPECT_EQ(VerifyDriver(item, info, report), 9);
    EXPECT_NE(received.find("<SendInstallationData"), std::string::npos);

    WriteFile(base_ / "pkg/card.inf", kInf);
    ASSERT_EQ(InstallInfDriver(item, base_ / "pkg/card.inf", base_ / "backup"), 1);
    EXPECT_EQ(ReadFile(drive / "windows/inf/oem0.inf"), kInf);
    // The device's key as it was, saved first.
    const std::string saved = ReadFile(base_ / "backup/device-0.reg");
    const std::vector<std::uint8_t> want = platform::text::ToUtf16LE(L"Old card");
    EXPECT_NE(saved.find(std::string(want.begin(), want.end())), std::string::npos);

    // Where the inventory reads the driver.
    devices = platform::devices::PresentDevices();
    ASSERT_EQ(devices.size(), 1u);
    // A new instance of the display class (the prefix has one already).
    EXPECT_EQ(devices[0].driverKey, L"{4d36e968-e325-11ce-bfc1-08002be10318}\\0001");
    platform::reg::Key key;
    ASSERT_EQ(key.Open(platform::reg::HKEY_LOCAL_MACHINE,
                       L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + devices[0].driverKey, KEY_READ),
              ERROR_SUCCESS);
    std::wstring v;
    platform::reg::QueryString(key.get(), L"ProviderName", &v);
    EXPECT_EQ(v, L"Maker Inc");
    platform::reg::QueryString(key.get(), L"MatchingDeviceId", &v);
    EXPECT_EQ(v, L"pci\\ven_10de&dev_0641");
    platform::reg::QueryString(key.get(), L"InfPath", &v);
    EXPECT_EQ(v, L"oem0.inf");
    key.Close();
    EXPECT_EQ(VerifyDriver(item, info, report), 1);

    // Another install takes the next names; an INF that does not list the
    // device records nothing.
    ASSERT_EQ(InstallInfDriver(item, base_ / "pkg/card.inf", base_ / "backup"), 1);
    EXPECT_TRUE(stdfs::exists(drive / "windows/inf/oem1.inf"));
    EXPECT_TRUE(stdfs::exists(base_ / "backup/device-1.reg"));
    item.matchingHardwareId = L"PCI\\VEN_10DE&DEV_9999";
    EXPECT_EQ(InstallInfDriver(item, base_ / "pkg/card.inf", base_ / "backup"), 3);
    EXPECT_FALSE(stdfs::exists(drive / "windows/inf/oem2.inf"));

    // A link in the backup folder's place is not followed: no backup goes
    // where it leads, so nothing is installed.
    item.matchingHardwareId = L"PCI\\VEN_10DE&DEV_0641";
    stdfs::create_directories(base_ / "elsewhere");
    stdfs::create_directory_symlink(base_ / "elsewhere", base_ / "linked-backup");
    EXPECT_EQ(InstallInfDriver(item, base_ / "pkg/card.inf", base_ / "linked-backup"), 3);
    EXPECT_TRUE(stdfs::is_empty(base_ / "elsewhere"));
    EXPECT_FALSE(stdfs::exists(drive / "windows/inf/oem2.inf"));
}

} // namespace
