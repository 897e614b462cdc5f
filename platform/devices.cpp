// devices.cpp - present PCI and USB devices from sysfs, described as the
// device set-up layer describes them.
#include "platform/devices.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/hostpaths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::devices {

namespace stdfs = std::filesystem;
using platform::text::FromUtf8;

namespace {

// Only the first line is read. Trailing newline, CR, space and tab are trimmed, and so are leading
// spaces and tabs. A missing or unreadable file gives an empty string, so callers treat absent and
// blank the same.
std::string ReadLine(const stdfs::path& p)
{
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

// A sysfs number ("0x8086", "8086") or -1.
long ReadHex(const stdfs::path& p)
{
    std::string s = ReadLine(p);
    if (s.empty())
        return -1;
    char* end = nullptr;
    // Base 16 accepts an optional 0x prefix, so "0x8086" and "8086" both parse. Any leftover text,
    // such as the space in "12ab zz", makes the result -1, which lets callers tell an absent value
    // from zero.
    long v = std::strtol(s.c_str(), &end, 16);
    return (end && *end == '\0') ? v : -1;
}

// Upper-case, zero-padded to at least `digits` places; a wider value is not cut, e.g. Hex(0x12345,
// 4) gives "12345".
std::wstring Hex(unsigned long v, int digits)
{
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%0*lX", digits, v);
    return buf;
}

// ApplyClass copies these three texts into a Device. kNone leaves all three empty for codes with
// no mapping.
struct SetupClass {
    const wchar_t* name;
    const wchar_t* guid;
    const wchar_t* description;
};

// The standard setup classes the buses' class codes map to.
const SetupClass kSystem{L"System", L"{4d36e97d-e325-11ce-bfc1-08002be10318}", L"System devices"};
const SetupClass kDisplay{L"Display", L"{4d36e968-e325-11ce-bfc1-08002be10318}", L"Display adapters"};
const SetupClass kNet{L"Net", L"{4d36e972-e325-11ce-bfc1-08002be10318}", L"Network adapters"};
const SetupClass kMedia{L"MEDIA", L"{4d36e96c-e325-11ce-bfc1-08002be10318}",
                        L"Sound, video and game controllers"};
const SetupClass kHdc{L"HDC", L"{4d36e96a-e325-11ce-bfc1-08002be10318}", L"IDE ATA/ATAPI controllers"};
const SetupClass kScsi{L"SCSIAdapter", L"{4d36e97b-e325-11ce-bfc1-08002be10318}", L"Storage controllers"};
const SetupClass kUsb{L"USB", L"{36fc9e60-c465-11cf-8056-444553540000}", L"Universal Serial Bus controllers"};
const SetupClass kHid{L"HIDClass", L"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}", L"Human Interface Devices"};
const SetupClass kImage{L"Image", L"{6bdd1fc6-810f-11d0-bec7-08002be2092f}", L"Imaging devices"};
const SetupClass kBluetooth{L"Bluetooth", L"{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}", L"Bluetooth Radios"};
const SetupClass kPrinter{L"Printer", L"{4d36e979-e325-11ce-bfc1-08002be10318}", L"Printers"};
const SetupClass kModem{L"Modem", L"{4d36e96d-e325-11ce-bfc1-08002be10318}", L"Modems"};
const SetupClass kDisk{L"DiskDrive", L"{4d36e967-e325-11ce-bfc1-08002be10318}", L"Disk drives"};
const SetupClass kNone{L"", L"", L""};

// Takes the 24-bit sysfs class value. The top byte chooses the setup class and the middle byte
// refines two cases. E.g. 0x010601 has top byte 0x01 and middle byte 0x06, not 0x01, so it maps to
// kScsi. 0x0C0330 has middle byte 0x03 and maps to kUsb.
const SetupClass& PciClass(long cls)
{
    switch ((cls >> 16) & 0xFF) {
    case 0x01:
        return ((cls >> 8) & 0xFF) == 0x01 ? kHdc : kScsi;
    case 0x02:
        return kNet;
    case 0x03:
        return kDisplay;
    case 0x04:
        return kMedia;
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x0B:
    case 0x11:
        return kSystem;
    case 0x0C:
        return ((cls >> 8) & 0xFF) == 0x03 ? kUsb : kSystem;
    case 0x0D:
        return kBluetooth;
    default:
        return kNone;
    }
}

// Keys on one class byte: the device's own, or, when that is 0, the first interface's, as AddUsb
// picks it. Any byte not listed gives kNone.
const SetupClass& UsbClass(long cls)
{
    switch (cls) {
    case 0x01:
        return kMedia;
    case 0x02:
        return kModem;
    case 0x03:
        return kHid;
    case 0x06:
        return kImage;
    case 0x07:
        return kPrinter;
    case 0x08:
        return kDisk;
    case 0x09:
        return kUsb;
    case 0x0E:
        return kImage;
    case 0xE0:
        return kBluetooth;
    default:
        return kNone;
    }
}

// Names from an id list (pci.ids / usb.ids layout: a vendor line "vvvv  Name",
// device lines "\tdddd  Name"). Only the vendors asked for are kept.
struct IdNames {
    std::wstring vendor, device;
};

// Rescans the whole file on each call. The lower-case four-digit keys match the lists' own
// spelling. The first non-tab line after the matched vendor ends the search, so a device the
// vendor block lacks leaves device empty but vendor set. A missing file leaves both empty.
IdNames LookUpIds(const std::string& file, unsigned vendor, unsigned device)
{
    IdNames out;
    std::ifstream in(file);
    if (!in)
        return out;
    char v[8], d[8];
    std::snprintf(v, sizeof v, "%04x", vendor);
    std::snprintf(d, sizeof d, "%04x", device);
    std::string line;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                break;
            // The lists end with class tables ("C 03 ..."), never 4 hex digits.
            if (line.size() > 6 && line.compare(0, 4, v) == 0 && line[4] == ' ') {
                inVendor = true;
                // A vendor name starts after the four digits and two spaces, at index 6. A device
                // name starts at index 7, after the leading tab.
                out.vendor = FromUtf8(line.substr(6));
            }
            continue;
        }
        // The line[1] test skips lines that start with two tabs. Only a single-tab device line
        // inside the matched vendor's block can match.
        if (inVendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, d) == 0 && line[5] == ' ') {
            out.device = FromUtf8(line.substr(7));
            break;
        }
    }
    return out;
}

// What the prefix's device registry records for an instance.
void CompleteFromRegistry(Device& dev)
{
    using namespace platform::reg;
    // Registry values replace what sysfs and the id lists gave only when present and non-empty. If
    // the Enum key cannot be opened, the device keeps the values it was built with.
    HKEY key = nullptr;
    if (OpenKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\" + dev.instanceId, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    std::wstring v;
    // v is reused across calls. A failed or empty query leaves the field as it was.
    auto take = [&](const wchar_t* name, std::wstring& field) {
        if (QueryString(key, name, &v) == ERROR_SUCCESS && !v.empty())
            field = v;
    };
    take(L"DeviceDesc", dev.deviceDesc);
    take(L"FriendlyName", dev.friendlyName);
    take(L"Mfg", dev.manufacturer);
    take(L"Class", dev.className);
    take(L"ClassGUID", dev.classGuid);
    take(L"Driver", dev.driverKey);
    CloseKey(key);
    // An inf-style text "@oem1.inf,%desc%;Name" keeps the text after ';'.
    for (std::wstring* f : {&dev.deviceDesc, &dev.manufacturer}) {
        if (!f->empty() && (*f)[0] == L'@') {
            // rfind takes the last ';', so only the text after it is kept. A value that starts
            // with '@' but has no ';' stays unchanged.
            size_t semi = f->rfind(L';');
            if (semi != std::wstring::npos)
                *f = f->substr(semi + 1);
        }
    }
    // classGuid may have just been replaced from the registry, so the description is looked up
    // after the merge. The class key's unnamed default value holds it.
    if (!dev.classGuid.empty()) {
        HKEY ck = nullptr;
        if (OpenKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + dev.classGuid,
                    KEY_READ, &ck) == ERROR_SUCCESS) {
            if (QueryString(ck, L"", &v) == ERROR_SUCCESS && !v.empty())
                dev.classDescription = v;
            CloseKey(ck);
        }
    }
}

// Sorting gives a stable order from call to call. An unreadable directory gives an empty or
// partial list without throwing, because errors end the loop through ec.
std::vector<stdfs::path> SortedEntries(const stdfs::path& dir)
{
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

void ApplyClass(Device& dev, const SetupClass& cls)
{
    dev.className = cls.name;
    dev.classGuid = cls.guid;
    dev.classDescription = cls.description;
}

void AddPci(std::vector<Device>& out, const std::string& idsFile)
{
    for (const stdfs::path& p : SortedEntries(stdfs::path(SysfsRoot()) / "bus/pci/devices")) {
        long ven = ReadHex(p / "vendor"), dev = ReadHex(p / "device");
        // An entry needs both vendor and device. A missing optional attribute counts as 0.
        if (ven < 0 || dev < 0)
            continue;
        long sv = std::max(0L, ReadHex(p / "subsystem_vendor"));
        long sd = std::max(0L, ReadHex(p / "subsystem_device"));
        long rev = std::max(0L, ReadHex(p / "revision"));
        long cls = std::max(0L, ReadHex(p / "class"));
        const std::wstring vd = L"PCI\\VEN_" + Hex(ven, 4) + L"&DEV_" + Hex(dev, 4);
        // SUBSYS puts the subsystem device before the subsystem vendor.
        const std::wstring subsys = L"&SUBSYS_" + Hex(sd, 4) + Hex(sv, 4);
        const std::wstring revs = L"&REV_" + Hex(rev, 2);
        // cc3 is the full class in six digits and cc2 drops the low byte: class 0x030000 gives
        // CC_030000 and CC_0300.
        const std::wstring cc3 = L"&CC_" + Hex(cls, 6), cc2 = L"&CC_" + Hex(cls >> 8, 4);
        Device d;
        d.enumerator = L"PCI";
        d.instanceId = vd + subsys + revs + L"\\" + FromUtf8(p.filename().string());
        // Hardware ids run from most to least specific. Compatible ids keep that order, each with
        // fewer parts, ending with class-only ids.
        d.hardwareIds = {vd + subsys + revs, vd + subsys, vd + cc3, vd + cc2};
        const std::wstring ven1 = L"PCI\\VEN_" + Hex(ven, 4);
        d.compatibleIds = {vd + revs,
                           vd,
                           ven1 + cc3,
                           ven1 + cc2,
                           ven1,
                           L"PCI\\CC_" + Hex(cls, 6),
                           L"PCI\\CC_" + Hex(cls >> 8, 4)};
        ApplyClass(d, PciClass(cls));
        // The id-list names are only a first guess; CompleteFromRegistry may still replace them.
        IdNames names = LookUpIds(idsFile, unsigned(ven), unsigned(dev));
        d.deviceDesc = names.device;
        d.manufacturer = names.vendor;
        out.push_back(std::move(d));
    }
}

void AddUsb(std::vector<Device>& out, const std::string& idsFile)
{
    for (const stdfs::path& p : SortedEntries(stdfs::path(SysfsRoot()) / "bus/usb/devices")) {
        // Interfaces ("1-1:1.0") are parts of their device, not devices.
        if (p.filename().string().find(':') != std::string::npos)
            continue;
        long vid = ReadHex(p / "idVendor"), pid = ReadHex(p / "idProduct");
        if (vid < 0 || pid < 0)
            continue;
        long bcd = std::max(0L, ReadHex(p / "bcdDevice"));
        long cls = std::max(0L, ReadHex(p / "bDeviceClass"));
        long sub = std::max(0L, ReadHex(p / "bDeviceSubClass"));
        long prot = std::max(0L, ReadHex(p / "bDeviceProtocol"));
        // A device that names its class per interface takes the first one's.
        if (cls == 0) {
            // Children are read in sorted order. Entries without a readable bInterfaceClass, such
            // as plain attribute files, are passed over. For interfaces 1-1:1.0 and 1-1:1.1, the
            // 1.0 one is used.
            for (const stdfs::path& q : SortedEntries(p)) {
                long ic = ReadHex(q / "bInterfaceClass");
                if (ic >= 0) {
                    cls = ic;
                    sub = std::max(0L, ReadHex(q / "bInterfaceSubClass"));
                    prot = std::max(0L, ReadHex(q / "bInterfaceProtocol"));
                    break;
                }
            }
        }
        // E.g. vid 0x1AB2, pid 0x0042, bcd 0x0100, class 0x03, subclass 0x01 and protocol 0x02
        // give USB\VID_1AB2&PID_0042&REV_0100 and USB\Class_03&SubClass_01&Prot_02.
        const std::wstring vp = L"USB\\VID_" + Hex(vid, 4) + L"&PID_" + Hex(pid, 4);
        const std::wstring c = L"USB\\Class_" + Hex(cls, 2);
        const std::wstring cs = c + L"&SubClass_" + Hex(sub, 2);
        Device d;
        d.enumerator = L"USB";
        std::string serial = ReadLine(p / "serial");
        // The instance id uses the device's serial when it reports one, and otherwise its sysfs
        // name, such as 1-1.
        d.instanceId = vp + L"\\" + (serial.empty() ? FromUtf8(p.filename().string()) : FromUtf8(serial));
        d.hardwareIds = {vp + L"&REV_" + Hex(bcd, 4), vp};
        d.compatibleIds = {cs + L"&Prot_" + Hex(prot, 2), cs, c};
        ApplyClass(d, UsbClass(cls));
        IdNames names = LookUpIds(idsFile, unsigned(vid), unsigned(pid));
        std::string product = ReadLine(p / "product"), maker = ReadLine(p / "manufacturer");
        // The id list wins. The device's own product and manufacturer strings are used only when
        // the list has no name.
        d.deviceDesc = !names.device.empty() ? names.device : FromUtf8(product);
        d.manufacturer = !names.vendor.empty() ? names.vendor : FromUtf8(maker);
        out.push_back(std::move(d));
    }
}

} // namespace

std::string SysfsRoot()
{
    return hostpaths::Current().sysfsRoot;
}

// ok only reports whether either bus directory exists; the list is built either way and is empty
// when neither does. PCI devices come first, then USB, each in sorted sysfs order. The registry
// pass runs last, over all of them.
std::vector<Device> PresentDevices(bool* ok)
{
    std::vector<Device> out;
    const stdfs::path root(SysfsRoot());
    std::error_code ec;
    if (ok)
        *ok = stdfs::is_directory(root / "bus/pci/devices", ec) ||
              stdfs::is_directory(root / "bus/usb/devices", ec);
    const hostpaths::HostPaths paths = hostpaths::Current();
    AddPci(out, paths.pciIds);
    AddUsb(out, paths.usbIds);
    for (Device& d : out)
        CompleteFromRegistry(d);
    return out;
}

// Takes the first interface in name order, skipping lo and any address made only of '0' and ':'.
// E.g. "aa:bb:cc:dd:ee:0f" becomes "AA BB CC DD EE 0F". Returns empty when none qualifies.
std::wstring FirstAdapterAddress()
{
    for (const stdfs::path& p : SortedEntries(stdfs::path(SysfsRoot()) / "class/net")) {
        if (p.filename() == "lo")
            continue;
        std::string a = ReadLine(p / "address");
        if (a.empty() || a.find_first_not_of("0:") == std::string::npos)
            continue;
        std::wstring out;
        for (char ch : a)
            out += ch == ':' ? L' ' : wchar_t(std::toupper(static_cast<unsigned char>(ch)));
        return out;
    }
    return {};
}

// rfind at position 0 is a starts-with test, so loop, ram and zram devices are skipped.
// device/serial is preferred over serial. The first non-empty serial in name order is returned,
// else empty.
std::wstring FirstDiskSerial()
{
    for (const stdfs::path& p : SortedEntries(stdfs::path(SysfsRoot()) / "block")) {
        const std::string n = p.filename().string();
        if (n.rfind("loop", 0) == 0 || n.rfind("ram", 0) == 0 || n.rfind("zram", 0) == 0)
            continue;
        std::string s = ReadLine(p / "device/serial");
        if (s.empty())
            s = ReadLine(p / "serial");
        if (!s.empty())
            return FromUtf8(s);
    }
    return {};
}

} // namespace platform::devices
