/*
 * Collects the machine's present devices into driver items and fills the general system info sent
 * with a scan request. Scan lists devices through platform::devices and hands them to ScanDevices.
 * ScanDevices merges duplicates, builds each kept item with MakeItem and reports progress and
 * cancellation through the CScanHelper. MakeItem reads the driver's Class registry key for
 * provider, version, date and matching id, and trims the id lists to that id. FillGeneralInfo
 * reads the Windows version keys to name the system, its edition and service pack, and adds the
 * machine id.
 */
#include "drivers/HardwareScan.h"

#include <map>

#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace drivers {

using namespace std::chrono_literals;
namespace dev = platform::devices;
namespace txt = platform::text;

namespace {

std::wstring Upper(std::wstring s)
{
    // Upper-cases one character at a time, so EqualNoCase and the id map compare ids without
    // regard to case.
    for (wchar_t& c : s)
        c = txt::ToUpperChar(c);
    return s;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    return Upper(a) == Upper(b);
}

std::wstring Join(const std::vector<std::wstring>& v)
{
    std::wstring out;
    // Joins with commas and no spaces: {"A","B"} gives "A,B", and an empty list gives empty text.
    for (size_t i = 0; i < v.size(); ++i)
        out += (i ? L"," : L"") + v[i];
    return out;
}

// Provider, version, date and matching device id from the driver's Class key.
std::wstring ReadDriverKey(const std::wstring& driverKey, CDrvDriver& item)
{
    using namespace platform::reg;
    item.providerName = L"Unknown";
    item.currentVersion = L"0.0.0.0";
    item.currentDate.clear();
    Key key;
    if (driverKey.empty() ||
        key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey, KEY_READ) !=
            ERROR_SUCCESS)
        return {};
    std::wstring v, matching;
    // A text longer than the 260-byte buffer the values were read into
    // counts as absent.
    auto read = [&](const wchar_t* name) {
        return QueryString(key.get(), name, &v) == ERROR_SUCCESS && (v.size() + 1) * 2 <= 260;
    };
    if (read(L"ProviderName"))
        item.providerName = v;
    if (read(L"DriverVersion"))
        item.currentVersion = v;
    if (read(L"MatchingDeviceId"))
        matching = v;
    std::vector<std::uint8_t> data;
    DWORD type = 0;
    if (QueryValue(key.get(), L"DriverDateData", &type, &data) == ERROR_SUCCESS && data.size() == 8) {
        std::uint64_t ft = 0;
        // The 8 bytes form a little-endian 64-bit count, assembled from the last byte down.
        for (int i = 7; i >= 0; --i)
            ft = (ft << 8) | data[size_t(i)];
        // FILETIME: 100 ns since 1601-01-01.
        const std::int64_t days = std::int64_t(ft / 10000000ULL / 86400ULL) - 134774; // to 1970-01-01
        const std::chrono::sys_days d{std::chrono::days(days)};
        const std::chrono::year_month_day ymd(d);
        // The day count becomes month/day/year text: a count of 0 days gives "01/01/1970".
        item.currentDate =
            txt::Format(L"%02d/%02d/%04d", unsigned(ymd.month()), unsigned(ymd.day()), int(ymd.year()));
    }
    return matching;
}

} // namespace

std::unique_ptr<CDrvDriver> CHardwareScan::MakeItem(const dev::Device& d)
{
    auto item = std::make_unique<CDrvDriver>();
    item->classDescription = d.classDescription;
    item->enumeratorName = d.enumerator;
    item->friendlyName = d.friendlyName;
    item->deviceDescription = d.deviceDesc;
    item->deviceType = d.className.empty() ? L"Other devices" : d.className;
    item->hardwareIds = d.hardwareIds;
    item->compatibleIds = d.compatibleIds;
    item->company = d.manufacturer.empty() ? L"Unknown" : d.manufacturer;
    item->deviceInstanceId = d.instanceId;
    item->classGuid = d.classGuid;
    item->name = !d.friendlyName.empty() ? d.friendlyName
                 : !d.deviceDesc.empty() ? d.deviceDesc
                                         : L"Unknown Device";
    // Ids after the matching one are dropped, without regard to case: ids {A, B, C} with match B
    // become {A, B} and compatible ids are emptied. A match found only among the compatible ids
    // cuts that list after it instead.
    const std::wstring matching = ReadDriverKey(d.driverKey, *item);
    if (!matching.empty()) {
        bool cut = false;
        for (size_t i = 0; i < item->hardwareIds.size(); ++i) {
            if (EqualNoCase(item->hardwareIds[i], matching)) {
                item->hardwareIds.resize(i + 1);
                item->compatibleIds.clear();
                cut = true;
                break;
            }
        }
        for (size_t i = 0; !cut && i < item->compatibleIds.size(); ++i) {
            if (EqualNoCase(item->compatibleIds[i], matching)) {
                item->compatibleIds.resize(i + 1);
                break;
            }
        }
    }
    // The text forms are joined after trimming, so they hold only the kept ids.
    item->hardwareIdsText = Join(item->hardwareIds);
    item->compatibleIdsText = Join(item->compatibleIds);
    item->status = kStatusDriverUnchecked;
    item->state = kStateScanned;
    return item;
}

int CHardwareScan::Scan(CScanHelper& helper, ItemArray& items, CGeneralInfo& info)
{
    bool ok = false;
    std::vector<dev::Device> devices = dev::PresentDevices(&ok);
    // A failed device listing logs and returns kError without touching items or info.
    if (!ok) {
        helper.Log("\r\n Hardware Scan Started.");
        helper.Log(
            "\r\n Hardware Scan Failed due to SetupDiGetClassDevs returned INVALID_HANDLE_VALUE. Returning "
            "error from the function.");
        return kError;
    }
    return ScanDevices(helper, devices, items, info);
}

int CHardwareScan::ScanDevices(CScanHelper& helper, const std::vector<dev::Device>& devices, ItemArray& items,
                               CGeneralInfo& info)
{
    helper.Log("\r\n Hardware Scan Started.");
    // byId merges devices by upper-cased first hardware id and byDescription by shortened
    // description; a merged device adds to the kept item's duplicateCount and gets no item of its
    // own.
    std::map<std::wstring, CDrvItem*> byId, byDescription;
    int counter = 0;
    for (size_t n = 0; n < devices.size() && !helper.Cancelled(); ++n) {
        const dev::Device& d = devices[n];
        // Devices without hardware ids are skipped.
        if (!d.hardwareIds.empty()) {
            auto hit = byId.find(Upper(d.hardwareIds[0]));
            if (hit != byId.end()) {
                ++hit->second->duplicateCount;
            } else {
                std::unique_ptr<CDrvDriver> item = MakeItem(d);
                std::wstring desc = item->deviceDescription;
                bool shortened = false;
                const size_t len = desc.size();
                // A description of 13 or more characters ending in "- " plus four characters loses
                // those six. If "Root Port" then appears at index 6 or later, the text is cut
                // there: "PCI Express Root Port - 1C10" becomes "PCI Express ".
                if (len >= 13 && desc[len - 6] == L'-' && desc[len - 5] == L' ') {
                    desc.resize(len - 6);
                    shortened = true;
                    const size_t rp = desc.find(L"Root Port", 6);
                    if (rp != std::wstring::npos && desc.size() > 10)
                        desc.resize(rp);
                }
                // Every description is looked up, but only shortened ones are stored, so an
                // unshortened description can still merge into an earlier shortened one; a device
                // merged this way leaves its hardware id out of byId.
                auto dup = byDescription.find(desc);
                if (dup != byDescription.end()) {
                    ++dup->second->duplicateCount;
                } else {
                    // Ids number the kept items from 1, and the status count equals the number of
                    // items kept so far.
                    item->id = ++counter;
                    byId[Upper(item->hardwareIds[0])] = item.get();
                    if (shortened)
                        byDescription[desc] = item.get();
                    helper.SetStatus(1, item->name, counter, item.get());
                    items.push_back(std::move(item));
                    // The pause after each kept item goes through helper.sleep when one is set.
                    if (helper.sleep)
                        helper.sleep(60ms);
                }
            }
        }
        if (helper.Cancelled())
            break;
    }
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Hardware Scan as user pressed cancel.");
        return kCancelled;
    }
    // General info is filled only when the scan was not cancelled.
    FillGeneralInfo(helper, info);
    helper.Log("\r\n Hardware Scan completed.");
    return kDone;
}

std::wstring CHardwareScan::GetMachineId()
{
    // The id is the first adapter address and the first disk serial, joined by '&'.
    return txt::Format(L"%s&%s", dev::FirstAdapterAddress().c_str(), dev::FirstDiskSerial().c_str());
}

void CHardwareScan::FillGeneralInfo(CScanHelper& helper, CGeneralInfo& info)
{
    // The prefix's version record: CurrentVersion / CurrentBuildNumber and
    // the service-pack text. A program of the machine runs as a 32-bit
    // process, under WOW64 on a 64-bit system: the bitness is the system's.
    using namespace platform::reg;
    std::wstring version, csd, type, edition, product;
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ) ==
        ERROR_SUCCESS) {
        QueryString(key.get(), L"CurrentVersion", &version);
        QueryString(key.get(), L"CSDVersion", &csd);
        QueryString(key.get(), L"EditionID", &edition);
        QueryString(key.get(), L"ProductName", &product);
        DWORD major = 0;
        // A major version of 10 or more replaces the version with "10.0", which the chain below
        // reports as not supported.
        if (QueryDword(key.get(), L"CurrentMajorVersionNumber", &major) == ERROR_SUCCESS && major >= 10)
            version = L"10.0";
        key.Close();
    }
    if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", KEY_READ) ==
        ERROR_SUCCESS) {
        QueryString(key.get(), L"ProductType", &type);
        key.Close();
    }
    std::wstring arch;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                 KEY_READ) == ERROR_SUCCESS) {
        QueryString(key.get(), L"PROCESSOR_ARCHITECTURE", &arch);
        key.Close();
    }
    // Any architecture text other than "x86", including none, counts as 64-bit.
    const std::wstring bits = arch == L"x86" ? L" 32bit" : L" 64bit";
    info.servicePack = csd;
    info.edition.clear();
    info.osName.clear();
    // A ProductType other than WinNT is not supported. Version 5.1 is XP, Home or Professional by
    // the product name. Any 6.x needs a known edition or is not supported, and only 6.0 and 6.1
    // get a name. Other 5.x versions leave osName empty, and anything else, including an empty
    // version, is not supported.
    if (!type.empty() && type != L"WinNT") {
        info.osName = L"Operating System Not Supported ";
    } else if (version == L"5.1") {
        info.osName = L"Windows XP" + bits;
        info.edition = product.find(L"Home") != std::wstring::npos ? L"Home" : L"Professional";
    } else if (version.rfind(L"6.", 0) == 0) {
        info.osName = version == L"6.0"   ? L"Windows Vista" + bits
                      : version == L"6.1" ? L"Windows 7" + bits
                                          : L"";
        // The product kinds the service knows; Business N counts as Business.
        static const wchar_t* const kKnown[] = {L"Ultimate",   L"HomeBasic", L"HomePremium",
                                                L"Enterprise", L"Business",  L"Starter"};
        for (const wchar_t* k : kKnown)
            if (edition == k || (edition == L"BusinessN" && std::wstring(k) == L"Business"))
                info.edition = k;
        if (info.edition.empty())
            info.osName = L"Operating System not supported";
    } else if (version.rfind(L"5.", 0) != 0 && version.rfind(L"6.", 0) != 0) {
        info.osName = L"Operating System not supported";
    }
    info.machineId = GetMachineId();
    helper.Log("\r\n Operating System Name : " + txt::ToAnsi(info.osName));
    helper.Log("\r\n Service  Pack : " + txt::ToAnsi(info.servicePack));
    helper.Log("\r\n Operating System Edition : " + txt::ToAnsi(info.edition));
    helper.Log("\r\n Machine ID : " + txt::ToAnsi(info.machineId));
}

} // namespace drivers
