// SoftwareScan.h - the software inventory of a driver scan: one product
// item per visible program of the prefix's uninstall list.
#pragma once

#include <string>

#include "drivers/DrvItem.h"

namespace drivers {

// A version text split into four decimal parts ("0" where missing); the
// separator is the first of ".", "," and "-" in the text.
void SplitVersion(const std::wstring& version, std::wstring parts[4]);

class CSoftwareScan {
public:
    // 1 done, 2 cancelled, 3 the uninstall key does not open.
    static int Scan(CScanHelper& helper, ItemArray& items, const CGeneralInfo& info);
};

} // namespace drivers
