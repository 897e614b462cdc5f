// devices.h - the present hardware devices of the machine, as the device
// set-up layer describes them: PCI and USB devices read from /sys (or the
// root platform/hostpaths.h names), with
// their device-instance ids, hardware and compatible ids in the usual
// bus-prefixed forms ("PCI\VEN_8086&DEV_2448&SUBSYS_00000000&REV_01", ...,
// "USB\VID_046D&PID_C52B&REV_1201", ...), setup class and class GUID.
// Descriptive texts come from the prefix's device registry
// (HKLM\SYSTEM\CurrentControlSet\Enum\<instance id>) when it knows the
// device, else from the system's PCI and USB id lists (pci.ids, usb.ids,
// where platform/hostpaths.h names them).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"
#include <string>
#include <vector>

namespace platform::devices {

struct Device {
    std::wstring instanceId; // "PCI\VEN_...\<bus address>"
    std::wstring enumerator; // "PCI" or "USB"
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    std::wstring deviceDesc;   // SPDRP_DEVICEDESC
    std::wstring friendlyName; // SPDRP_FRIENDLYNAME (registry only)
    std::wstring manufacturer; // SPDRP_MFG
    std::wstring className;    // SPDRP_CLASS, "" when unknown
    std::wstring classGuid;    // "{4d36e968-e325-11ce-bfc1-08002be10318}", "" when unknown
    std::wstring classDescription;
    std::wstring driverKey; // SPDRP_DRIVER: "{class guid}\0000", registry only
};

// The sysfs root in use ("/sys" unless platform/hostpaths.h names another).
std::string SysfsRoot();

// Every present PCI and USB device, PCI first, each bus in address order.
// `ok` (when given) is false when neither bus folder could be read.
std::vector<Device> PresentDevices(bool* ok = nullptr);

// The physical address of the first network adapter that has a non-zero
// one (interfaces in name order, loopback skipped), as "00 1A 2B 3C 4D 5E";
// empty when none.
std::wstring FirstAdapterAddress();

// The serial number the first disk reports (/sys/block/<first disk>/device/
// serial or the vpd page 80 text), trimmed; empty when none.
std::wstring FirstDiskSerial();

// ------------------------------------------------------------------ INF files
// A driver's setup information file, read as the set-up layer reads one
// (the Windows 4 style): sections of lines "key = field, field, ..." or bare
// field lists, ";" comments outside quotes, a trailing "\" joining lines,
// %name% replaced from [Strings], and ANSI or UTF-16 (with its mark) text.

struct InfLine {
    std::wstring key;                 // "" for a line without "="
    std::vector<std::wstring> fields; // the values after "=" (or the whole line), unquoted
    std::wstring text;                // the values as written after "=", trimmed
};

class InfFile {
public:
    // False when the file cannot be read or holds no section.
    bool Open(const std::string& hostPath);
    // The same from the file's bytes.
    bool Parse(const std::string& bytes);
    // The lines of a section (name compared without regard to case), or null.
    const std::vector<InfLine>* Section(std::wstring_view name) const;
    // The section names in file order.
    std::vector<std::wstring> Sections() const;
    // The text of the first line of `section` with that key, or empty.
    std::wstring Value(std::wstring_view section, std::wstring_view key) const;

private:
    std::vector<std::pair<std::wstring, std::vector<InfLine>>> m_sections;
};

// What recording an INF driver for a device wrote.
struct InfRecord {
    std::wstring oemInf;    // "oem3.inf", in the prefix's windows\inf
    std::wstring driverKey; // "{class guid}\0001" under Control\Class
    std::wstring version;   // the INF's DriverVer version
};

// Records the driver of an INF for a present device in the prefix registry,
// as an installation leaves it: the INF is copied to windows\inf\oemN.inf
// (the first free N, created exclusively), a new Control\Class\{guid}\NNNN
// instance gets the INF's version, date, provider, description and the
// matching ID, and the device's Enum key its Driver (and ClassGUID) value.
// No driver file is copied or loaded. ERROR_SUCCESS, ERROR_INVALID_DATA for
// an INF without DriverVer or class GUID, ERROR_NOT_FOUND when no model
// line lists `matchingId`, or the registry's or file system's error.
DWORD RecordInfDriver(const std::string& infHostPath, const std::wstring& instanceId,
                      const std::wstring& matchingId, InfRecord* record);

} // namespace platform::devices
