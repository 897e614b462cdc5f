// The hardware inventory: present devices from a sysfs tree (a fixture tree
// and the machine's own), their ids, names and driver data, duplicate
// merging and the machine id.
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "driver_fixture.h"
#include "drivers/HardwareScan.h"
#include "drivers/SoftwareScan.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/support/HostPaths.h"
#include "tests/support/PeFiles.h"

using namespace drvtest;
using namespace drivers;
namespace dev = platform::devices;

namespace {

// Fixture that gives each test its own sysfs tree and PCI/USB id lists under base_, and points the
// platform's host paths at them in SetUp, so every device lookup in a test reads only the files
// that test wrote.
class InventoryTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // Fake sysfs root. Pci and the tests write device folders below it, and UseHostPath makes
        // sysfs lookups resolve here instead of the machine's own tree.
        sys_ = base_ / "sys";
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::sysfsRoot, sys_.string());
        // Id list in the tab-indented form, with vendors at column zero, their devices on tab-led
        // lines beneath, and a "C" line for a class. The tests expect vendor and device names such
        // as "NVIDIA Corporation" and "G96 [GeForce 9400 GT]" to come from this text.
        WriteFile(base_ / "pci.ids",
                  "# ids\n8086  Intel Corporation\n\t2448  82801 PCI Bridge\n"
                  "\t27d0  Express Root Port\n10de  NVIDIA Corporation\n\t0641  G96 [GeForce 9400 GT]\n"
                  "C 03  Display controller\n");
        // USB list in the same layout. The tests expect vendor 046d with product c52b to be named
        // "Unifying Receiver".
        WriteFile(base_ / "usb.ids", "046d  Logitech, Inc.\n\tc52b  Unifying Receiver\n");
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::pciIds, (base_ / "pci.ids").string());
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::usbIds, (base_ / "usb.ids").string());
    }

    // Writes one PCI device folder named by its bus address, with each attribute as hex text
    // ending in a newline, as sysfs gives it. Subsystem ids default to zero and the revision to
    // 0x01.
    void Pci(const std::string& addr, const std::string& ven, const std::string& dev, const std::string& cls,
             const std::string& sv = "0x0000", const std::string& sd = "0x0000",
             const std::string& rev = "0x01")
    {
        const stdfs::path d = sys_ / "bus/pci/devices" / addr;
        WriteFile(d / "vendor", ven + "\n");
        WriteFile(d / "device", dev + "\n");
        WriteFile(d / "class", cls + "\n");
        WriteFile(d / "subsystem_vendor", sv + "\n");
        WriteFile(d / "subsystem_device", sd + "\n");
        WriteFile(d / "revision", rev + "\n");
    }

    // Runs a full hardware scan with a helper whose sleep only adds the request to slept_, so
    // waits cost no time and their total can be checked. The return code goes to rc when given,
    // and the log text and general info are kept for later asserts.
    ItemArray Scan(int* rc = nullptr)
    {
        CScanHelper helper;
        helper.sleep = [this](std::chrono::milliseconds ms) { slept_ += ms; };
        ItemArray items;
        CGeneralInfo info;
        CHardwareScan scan;
        int r = scan.Scan(helper, items, info);
        if (rc)
            *rc = r;
        log_ = helper.LogText();
        info_ = info;
        return items;
    }

    // Items are held through base pointers, and the hardware scan items are cast to CDrvDriver.
    // at() throws on a bad index instead of reading past the end.
    static CDrvDriver& D(ItemArray& items, size_t i) { return static_cast<CDrvDriver&>(*items.at(i)); }

    stdfs::path sys_;
    std::string log_;
    CGeneralInfo info_;
    // Sum of every sleep the scan requested through the helper.
    std::chrono::milliseconds slept_{0};
};

TEST_F(InventoryTest, DevicesGetIdsNamesAndClassesFromSysfsAndIdLists)
{
    // The expected order puts the two PCI devices first, in address order, and the USB device
    // last, so devs[1] is the 01:00.0 card.
    Pci("0000:00:1e.0", "0x8086", "0x2448", "0x060401", "0x0000", "0x0000", "0xd9");
    Pci("0000:01:00.0", "0x10de", "0x0641", "0x030000", "0x1043", "0x8330", "0xa1");
    const stdfs::path u = sys_ / "bus/usb/devices/1-2";
    WriteFile(u / "idVendor", "046d\n");
    WriteFile(u / "idProduct", "c52b\n");
    WriteFile(u / "bcdDevice", "1201\n");
    WriteFile(u / "bDeviceClass", "00\n");
    // bDeviceClass 00 leaves the class to the interface, so these three interface attributes are
    // what give the USB compatible id Class_03&SubClass_01&Prot_01 and the HIDClass class.
    WriteFile(u / "1-2:1.0/bInterfaceClass", "03\n");
    WriteFile(u / "1-2:1.0/bInterfaceSubClass", "01\n");
    WriteFile(u / "1-2:1.0/bInterfaceProtocol", "01\n");
    // A top-level interface entry whose name contains ':'. The expected count of 3 shows that it
    // is not taken as a device.
    WriteFile(sys_ / "bus/usb/devices/1-2:1.0/bInterfaceClass", "03\n"); // an interface: not a device

    bool ok = false;
    std::vector<dev::Device> devs = dev::PresentDevices(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(devs.size(), 3u);
    const dev::Device& gpu = devs[1];
    // Ids run from most to least specific. SUBSYS packs the subsystem device 8330 before the
    // subsystem vendor 1043, revision 0xa1 becomes REV_A1, and class 0x030000 appears whole and
    // then cut to its first four digits, 0300.
    EXPECT_EQ(gpu.hardwareIds, (std::vector<std::wstring>{L"PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043&REV_A1",
                                                          L"PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043",
                                                          L"PCI\\VEN_10DE&DEV_0641&CC_030000",
                                                          L"PCI\\VEN_10DE&DEV_0641&CC_0300"}));
    EXPECT_EQ(gpu.compatibleIds.front(), L"PCI\\VEN_10DE&DEV_0641&REV_A1");
    EXPECT_EQ(gpu.compatibleIds.back(), L"PCI\\CC_0300");
    EXPECT_EQ(gpu.className, L"Display");
    EXPECT_EQ(gpu.classGuid, L"{4d36e968-e325-11ce-bfc1-08002be10318}");
    EXPECT_EQ(gpu.deviceDesc, L"G96 [GeForce 9400 GT]");
    EXPECT_EQ(gpu.manufacturer, L"NVIDIA Corporation");
    // The instance id is the first hardware id, a backslash, and the sysfs bus address. The
    // registry key in the next test is built from this same string.
    EXPECT_EQ(gpu.instanceId, L"PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043&REV_A1\\0000:01:00.0");
    const dev::Device& usb = devs[2];
    EXPECT_EQ(usb.hardwareIds,
              (std::vector<std::wstring>{L"USB\\VID_046D&PID_C52B&REV_1201", L"USB\\VID_046D&PID_C52B"}));
    EXPECT_EQ(usb.compatibleIds.front(), L"USB\\Class_03&SubClass_01&Prot_01");
    EXPECT_EQ(usb.className, L"HIDClass");
    EXPECT_EQ(usb.deviceDesc, L"Unifying Receiver");
}

TEST_F(InventoryTest, PrefixRegistryNamesTheDeviceAndItsDriverShortensTheIds)
{
    Pci("0000:01:00.0", "0x10de", "0x0641", "0x030000", "0x1043", "0x8330", "0xa1");
    Pci("0000:02:00.0", "0x1234", "0x5678", "0xff0000"); // unknown everywhere
    // Enum key for the card's instance id. Values here override what the id lists would name the
    // device.
    const std::wstring enumKey =
        L"SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043&REV_A1\\0000:01:00.0";
    // The characters <, > and & are expected back unchanged in the item name.
    SetHklm(enumKey, L"FriendlyName", L"Graphics <Pro> & Co");
    // Points to subkey 0000 of the class key, where the provider, version, date and matching id
    // are read.
    SetHklm(enumKey, L"Driver", L"{4d36e968-e325-11ce-bfc1-08002be10318}\\0000");
    const std::wstring cls =
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
    SetHklm(cls, L"", L"Display adapters");
    SetHklm(cls + L"\\0000", L"ProviderName", L"Maker");
    SetHklm(cls + L"\\0000", L"DriverVersion", L"6.14.11.8122");
    // Lower case on purpose: the test expects it to match the second hardware id. Ids after the
    // match are dropped, which leaves two hardware ids and no compatible ids.
    SetHklm(cls + L"\\0000", L"MatchingDeviceId", L"pci\\ven_10de&dev_0641&subsys_83301043");
    {
        using namespace platform::reg;
        Key k;
        ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, cls + L"\\0000", KEY_ALL_ACCESS), ERROR_SUCCESS);
        // 21 June 2006, 00:00 UTC as a FILETIME.
        const std::uint64_t ft = (std::uint64_t(13320) + 134774) * 86400ULL * 10000000ULL;
        std::vector<std::uint8_t> b(8);
        // Stores the 64-bit value low byte first, the layout a FILETIME has in REG_BINARY data.
        for (int i = 0; i < 8; ++i)
            b[size_t(i)] = std::uint8_t(ft >> (8 * i));
        SetValue(k.get(), L"DriverDateData", REG_BINARY, b);
    }
    int rc = 0;
    ItemArray items = Scan(&rc);
    // 1 is the success code here. The cancel and missing-folder cases below expect 2 and 3.
    ASSERT_EQ(rc, 1);
    ASSERT_EQ(items.size(), 2u);
    CDrvDriver& gpu = D(items, 0);
    EXPECT_EQ(gpu.id, 1);
    EXPECT_EQ(gpu.name, L"Graphics <Pro> & Co");
    EXPECT_EQ(gpu.providerName, L"Maker");
    EXPECT_EQ(gpu.currentVersion, L"6.14.11.8122");
    EXPECT_EQ(gpu.currentDate, L"06/21/2006");
    // hardwareIdsText is the kept ids joined with commas and no spaces.
    EXPECT_EQ(gpu.hardwareIds.size(), 2u); // the matching id is the second
    EXPECT_TRUE(gpu.compatibleIds.empty());
    EXPECT_EQ(gpu.hardwareIdsText,
              L"PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043&REV_A1,PCI\\VEN_10DE&DEV_0641&SUBSYS_83301043");
    EXPECT_EQ(gpu.classDescription, L"Display adapters");
    CDrvDriver& other = D(items, 1);
    // Fallback values for a device found in neither the registry nor the id lists.
    EXPECT_EQ(other.name, L"Unknown Device");
    EXPECT_EQ(other.company, L"Unknown");
    EXPECT_EQ(other.deviceType, L"Other devices");
    EXPECT_EQ(other.providerName, L"Unknown");
    EXPECT_EQ(other.currentVersion, L"0.0.0.0");
    EXPECT_EQ(other.currentDate, L"");
    EXPECT_EQ(other.status, kStatusDriverUnchecked);
    EXPECT_EQ(other.state, kStateScanned);
    // The total time the two-device scan is expected to request, summed through the fixture's
    // sleep hook.
    EXPECT_EQ(slept_, std::chrono::milliseconds(120));
}

TEST_F(InventoryTest, SameFirstIdOrSameShortenedDescriptionMergeIntoOneItem)
{
    Pci("0000:00:1c.0", "0x8086", "0x27d0", "0x060400");
    Pci("0000:00:1c.1", "0x8086", "0x27d2", "0x060400");
    Pci("0000:00:1e.0", "0x8086", "0x2448", "0x060401");
    // Same vendor, device, subsystem and revision as 1e.0, so both give the same first hardware
    // id.
    Pci("0000:00:1e.1", "0x8086", "0x2448", "0x060401"); // same first id as 1e.0
    const std::wstring e = L"SYSTEM\\CurrentControlSet\\Enum\\";
    // The two root ports have different first ids, and their descriptions differ only in the
    // trailing device number. The expected merge shows that this tail is cut off before the
    // descriptions are compared.
    SetHklm(e + L"PCI\\VEN_8086&DEV_27D0&SUBSYS_00000000&REV_01\\0000:00:1c.0", L"DeviceDesc",
            L"Intel(R) 82801G PCI Express Root Port - 27D0");
    SetHklm(e + L"PCI\\VEN_8086&DEV_27D2&SUBSYS_00000000&REV_01\\0000:00:1c.1", L"DeviceDesc",
            L"Intel(R) 82801G PCI Express Root Port - 27D2");
    ItemArray items = Scan();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->duplicateCount, 2); // the two root ports
    EXPECT_EQ(items[1]->duplicateCount, 2); // the two bridges
    // Merged items are numbered from 1 in list order, so the bridge item is 2.
    EXPECT_EQ(items[1]->id, 2);
    // The completion line is expected after a CR LF and one space.
    EXPECT_NE(log_.find("\r\n Hardware Scan completed."), std::string::npos);
}

TEST_F(InventoryTest, MachineIdJoinsFirstAdapterAddressAndDiskSerial)
{
    // The expected id skips lo's all-zero address and loop0's serial. It takes eth0 with colons
    // turned to spaces in upper case, trims the disk serial, and joins the two with '&'.
    WriteFile(sys_ / "class/net/lo/address", "00:00:00:00:00:00\n");
    WriteFile(sys_ / "class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
    WriteFile(sys_ / "block/loop0/device/serial", "LOOP\n");
    WriteFile(sys_ / "block/sda/device/serial", "  WD-12345  \n");
    EXPECT_EQ(CHardwareScan::GetMachineId(), L"00 1A 2B 3C 4D 5E&WD-12345");
}

TEST_F(InventoryTest, MissingBusFoldersFailAndCancelStopsTheWalk)
{
    int rc = 0;
    // With no bus folders under sys_ the scan returns 3 and logs INVALID_HANDLE_VALUE.
    Scan(&rc);
    EXPECT_EQ(rc, 3);
    EXPECT_NE(log_.find("INVALID_HANDLE_VALUE"), std::string::npos);

    Pci("0000:00:1e.0", "0x8086", "0x2448", "0x060401");
    CScanHelper helper;
    // Cancel is set before the walk starts, so the scan returns 2, adds no items and logs the
    // cancel.
    helper.cancel = true;
    ItemArray items;
    CGeneralInfo info;
    EXPECT_EQ(CHardwareScan().Scan(helper, items, info), 2);
    EXPECT_TRUE(items.empty());
    EXPECT_NE(helper.LogText().find("user pressed cancel"), std::string::npos);
}

TEST_F(InventoryTest, OperatingSystemNamesFollowThePrefixVersion)
{
    // Each case gives the registry inputs and the expected osName and edition. XP with an empty
    // EditionID is expected to take its edition from the product name ("Home") or fall back to
    // "Professional". 6.1 Professional and 6.3 Professional are expected as unsupported, and 6.3
    // Ultimate gives an empty name but keeps the edition.
    struct Case {
        const wchar_t *arch, *version, *edition, *product, *name, *ed;
    } cases[] = {
        {L"AMD64", L"6.1", L"HomePremium", L"Windows 7", L"Windows 7 64bit", L"HomePremium"},
        {L"x86", L"5.1", L"", L"Microsoft Windows XP Home", L"Windows XP 32bit", L"Home"},
        {L"AMD64", L"5.1", L"", L"Microsoft Windows XP", L"Windows XP 64bit", L"Professional"},
        {L"AMD64", L"6.1", L"Professional", L"Windows 7", L"Operating System not supported", L""},
        {L"AMD64", L"6.3", L"Professional", L"Windows 8.1", L"Operating System not supported", L""},
        {L"AMD64", L"6.3", L"Ultimate", L"Windows 8.1", L"", L"Ultimate"},
    };
    // The registry is shared across passes, so each pass overwrites all four values.
    for (const Case& c : cases) {
        const std::wstring k = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
        SetHklm(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                L"PROCESSOR_ARCHITECTURE", c.arch);
        SetHklm(k, L"CurrentVersion", c.version);
        SetHklm(k, L"EditionID", c.edition);
        SetHklm(k, L"ProductName", c.product);
        {
            using namespace platform::reg;
            Key h;
            if (h.Open(HKEY_LOCAL_MACHINE, k, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
                // Removed on every pass, so that CurrentVersion is the only version value present.
                DeleteValue(h.get(), L"CurrentMajorVersionNumber");
                h.Close();
            }
        }
        CScanHelper helper;
        CGeneralInfo info;
        CHardwareScan().FillGeneralInfo(helper, info);
        EXPECT_EQ(info.osName, c.name) << c.version << " " << c.edition;
        EXPECT_EQ(info.edition, c.ed) << c.version << " " << c.edition;
    }
}

TEST_F(InventoryTest, SoftwareScanListsVisibleProgramsWithTheirVersionParts)
{
    const std::wstring u = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // Spaces and quotes around the name are expected to be trimmed and only the part after the
    // last backslash kept, giving "Tool".
    SetHklm(u + L"ZApp", L"DisplayName", L" \"Suite\\Tool\" ");
    // Commas act as the separator, and the missing fourth part is expected as "0".
    SetHklm(u + L"ZApp", L"DisplayVersion", L"2,1,3");
    SetHklm(u + L"ZApp", L"Publisher", L"Maker");
    SetHklm(u + L"ZApp", L"UninstallString", L"C:\\t\\uninst.exe");
    // Each of these four is hidden for a different reason: a KB-prefixed name, SystemComponent set
    // to 1, a ParentKeyName, or no UninstallString.
    for (const wchar_t* hidden : {L"KB123456", L"ZSys", L"ZChild", L"ZNoUninstall"}) {
        SetHklm(u + hidden, L"DisplayName", hidden);
        SetHklm(u + hidden, L"DisplayVersion", L"1.0");
        if (std::wstring(hidden) != L"ZNoUninstall")
            SetHklm(u + hidden, L"UninstallString", L"x.exe");
    }
    SetHklm(u + L"ZSys", L"SystemComponent", L"1");
    SetHklm(u + L"ZChild", L"ParentKeyName", L"ZApp");
    CScanHelper helper;
    ItemArray items;
    CGeneralInfo info;
    info.osName = L"Windows 7 32bit";
    ASSERT_EQ(CSoftwareScan::Scan(helper, items, info), 1);
    const CDrvSoftware* tool = nullptr;
    for (auto& i : items) {
        EXPECT_EQ(i->name.find(L"KB123456"), std::wstring::npos);
        EXPECT_NE(i->name.rfind(L"Z", 0), 0u) << platform::text::ToUtf8(i->name);
        if (i->name == L"Tool")
            tool = static_cast<const CDrvSoftware*>(i.get());
    }
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->company, L"Maker");
    EXPECT_EQ(tool->status, kStatusProductUnchecked);
    EXPECT_EQ(std::vector<std::wstring>({tool->major, tool->minor, tool->patch, tool->build}),
              std::vector<std::wstring>({L"2", L"1", L"3", L"0"}));
    EXPECT_EQ(tool->id, int(items.size())); // numbered from the items before it

    std::wstring parts[4];
    // The result shows that the part "2-3" yields only "2" and that a missing third part becomes
    // "0".
    SplitVersion(L"10.2-3", parts); // "." comes first: the only separator used
    EXPECT_EQ(parts[0] + L"|" + parts[1] + L"|" + parts[2], L"10|2|0");
}

TEST_F(InventoryTest, AProgramWithoutAVersionEntryTakesItFromItsFiles)
{
    // Building programs with version resources needs the mingw binutils.
    if (!testsupport::PeToolsAvailable())
        GTEST_SKIP() << "binutils-mingw-w64 is not installed";
    const stdfs::path c = MakeDriveC().parent_path().parent_path();
    // Programs with a version resource, one per version text.
    std::map<std::string, stdfs::path> built;
    // One program is built for each version text and then copied to every place that needs it.
    for (const char* v : {"3.1.4.1", "2.0", "1.0"}) {
        built[v] = base_ / (std::string(v) + ".exe");
        ASSERT_TRUE(testsupport::BuildDll(
            built[v], testsupport::VersionScript("040904b0", "0x409, 1200", {{"FileVersion", v}})));
    }
    auto place = [&](const std::string& version, const std::string& at) {
        stdfs::create_directories((c / at).parent_path());
        stdfs::copy_file(built[version], c / at);
    };
    place("3.1.4.1", "Apps/One/one.exe");
    for (const char* f : {"Apps/Two/a.exe", "Apps/Two/b.exe"})
        place("2.0", f);
    place("1.0", "Apps/Two/c.exe");
    place("1.0", "Apps/Two/uninst.exe"); // the uninstall program itself does not count
    place("1.0", "Apps/Tie/a.exe");
    place("2.0", "Apps/Tie/b.exe");
    WriteFile(c / "Apps/Tie/uninst.exe", "MZ");
    place("2.0", "root.exe");
    WriteFile(c / "uninst.exe", "MZ");

    struct Case {
        const wchar_t *key, *icon, *uninstall, *version; // version: empty when not listed
    };
    // One is expected to take its version from the DisplayIcon file, matched regardless of case
    // and with the ",0" index ignored, since its uninstall file is absent. Two is expected to take
    // 2.0 because two files carry it against one with 1.0, with uninst.exe not counted. Tie has
    // one file of each version, so it gets none. Root and Msi also get none.
    const Case cases[] = {
        {L"One", L"\"C:\\Apps\\One\\ONE.exe\",0", L"C:\\Apps\\One\\gone.exe", L"3.1.4.1"},
        {L"Two", L"", L"\"C:\\Apps\\Two\\uninst.exe\" /S", L"2.0.0.0"},
        {L"Tie", L"", L"C:\\Apps\\Tie\\uninst.exe", L""},
        {L"Root", L"", L"C:\\uninst.exe", L""}, // a drive's root is no program's folder
        {L"Msi", L"C:\\Windows\\system32\\msiexec.exe", L"MsiExec.exe /X{0}", L""},
    };
    const std::wstring u = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const Case& k : cases) {
        SetHklm(u + k.key, L"DisplayName", std::wstring(L"Probe ") + k.key);
        SetHklm(u + k.key, L"UninstallString", k.uninstall);
        // DisplayIcon is written only for cases that give one.
        if (*k.icon)
            SetHklm(u + k.key, L"DisplayIcon", k.icon);
    }
    CScanHelper helper;
    ItemArray items;
    CGeneralInfo info;
    info.osName = L"Windows 7 32bit";
    ASSERT_EQ(CSoftwareScan::Scan(helper, items, info), 1);
    for (const Case& k : cases) {
        std::wstring version;
        // If several items match, the version of the last one is kept.
        for (auto& i : items)
            if (i->name == std::wstring(L"Probe ") + k.key)
                version = i->currentVersion;
        EXPECT_EQ(version, k.version) << platform::text::ToUtf8(k.key);
    }
}

// Every PCI device that lspci lists on this machine is found in the real /sys.
TEST(RealSysfs, FindsEveryDeviceLspciLists)
{
    // Restores the machine's real sysfs root in place of any fixture override.
    testsupport::ResetHostPath(&platform::hostpaths::HostPaths::sysfsRoot);
    if (Shell("command -v lspci").empty())
        GTEST_SKIP() << "lspci is not installed";
    const std::string listing = Shell("lspci -n 2>/dev/null");
    std::set<std::wstring> found;
    for (const dev::Device& d : dev::PresentDevices())
        for (const std::wstring& id : d.hardwareIds)
            found.insert(id.substr(0, 21)); // PCI\VEN_xxxx&DEV_xxxx
    // Matches lines of "lspci -n": the address, the class code with its colon, then vendor:device,
    // with the last two captured.
    const std::regex line(R"(^\S+ [0-9a-f]{4}: ([0-9a-f]{4}):([0-9a-f]{4}))", std::regex::multiline);
    int listed = 0;
    for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it) {
        ++listed;
        std::wstring want = L"PCI\\VEN_" + platform::text::FromUtf8((*it)[1].str()) + L"&DEV_" +
                            platform::text::FromUtf8((*it)[2].str());
        // lspci prints lower-case hex, and the device ids use upper case.
        std::transform(want.begin(), want.end(), want.begin(), ::towupper);
        EXPECT_TRUE(found.count(want)) << platform::text::ToUtf8(want);
    }
    // The skip comes after the loop, so a machine with no listed devices is reported as skipped
    // instead of passing with no checks.
    if (listed == 0)
        GTEST_SKIP() << "lspci lists no devices here";
}

} // namespace
