// hostpaths.h - where on this computer the layer finds what it reads about
// the hardware and about Wine itself: the device tree, the PCI and USB id
// lists, the extra folder a Wine server may keep its server folder in, and
// Wine's data folders. The defaults are the system's own places; a program
// that runs on a stand-in computer (a check with a device tree of its own)
// names its places before it reads any.
#pragma once

#include <string>
#include <vector>

namespace platform::hostpaths {

struct HostPaths {
    std::string sysfsRoot = "/sys";
    std::string pciIds = "/usr/share/misc/pci.ids";
    std::string usbIds = "/usr/share/misc/usb.ids";
    // Looked at first for a Wine server's folder, before /tmp/.wine-<uid>;
    // empty for none.
    std::string wineServerDir;
    // Wine's data folders (fonts/ below each), where its packages install
    // them.
    std::vector<std::string> wineDataDirs = {"/usr/share/wine", "/usr/local/share/wine",
                                             "/opt/wine-stable/share/wine", "/opt/wine-devel/share/wine",
                                             "/opt/wine-staging/share/wine"};
};

// The places in use; the defaults until Use names others.
HostPaths Current();
// Uses `paths` from now on, for every thread and module of the process.
void Use(const HostPaths& paths);

} // namespace platform::hostpaths
