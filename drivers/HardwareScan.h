// HardwareScan.h - the hardware inventory of a driver scan: one driver item
// per distinct present device, and the machine description.
#pragma once

#include <vector>

#include "drivers/DrvItem.h"
#include "platform/devices.h"

namespace drivers {

class CHardwareScan {
public:
    virtual ~CHardwareScan() = default;
    // 1 done, 2 cancelled, 3 the device list could not be read.
    int Scan(CScanHelper& helper, ItemArray& items, CGeneralInfo& info);
    // The same over a given device list (what Scan reads from the machine).
    int ScanDevices(CScanHelper& helper, const std::vector<platform::devices::Device>& devices,
                    ItemArray& items, CGeneralInfo& info);
    void FillGeneralInfo(CScanHelper& helper, CGeneralInfo& info);
    static std::wstring GetMachineId();
    // A driver item filled from one device (without duplicate merging).
    static std::unique_ptr<CDrvDriver> MakeItem(const platform::devices::Device& device);
};

} // namespace drivers
