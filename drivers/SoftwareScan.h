// SoftwareScan.h - the software inventory of a driver scan: one product
// item per visible program of the prefix's uninstall list.
#pragma once

#include <string>

#include "drivers/DrvItem.h"

namespace drivers {

// A version text split into four decimal parts ("0" where missing); the
// separator is the first of ".", "," and "-" in the text.
void SplitVersion(const std::wstring& version, std::wstring parts[4]);

// The "FileVersion" text of a program's version resource (its first
// translation, else 040904E4); empty when it has none.
std::wstring FileVersionText(const std::wstring& windowsPath);

// A program's version when its uninstall entry names none: the file version
// of the program its "DisplayIcon" names, else the most common one of the
// first six programs beside its uninstall program (not in a shared folder:
// a drive root, Program Files, the Windows or system folder). Written as
// four parts ("1.2.0.0"); empty when there is none.
std::wstring VersionFromFiles(const std::wstring& displayIcon, const std::wstring& uninstallString);

class CSoftwareScan {
public:
    // 1 done, 2 cancelled, 3 the uninstall key does not open.
    static int Scan(CScanHelper& helper, ItemArray& items, const CGeneralInfo& info);
};

} // namespace drivers
