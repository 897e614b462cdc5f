#include "drivers/SoftwareScan.h"

#include <cwctype>

#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace drivers {

using namespace std::chrono_literals;
namespace txt = platform::text;

void SplitVersion(const std::wstring& version, std::wstring parts[4])
{
    for (int i = 0; i < 4; ++i)
        parts[i] = L"0";
    const size_t sep = version.find_first_of(L".,-");
    const wchar_t s = sep == std::wstring::npos ? L'.' : version[sep];
    size_t at = 0;
    for (int i = 0; i < 4 && at <= version.size(); ++i) {
        size_t end = version.find(s, at);
        const std::wstring token =
            version.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (token.empty() && end == std::wstring::npos && at == version.size())
            break;
        parts[i] = std::to_wstring(std::wcstol(token.c_str(), nullptr, 10));
        if (end == std::wstring::npos)
            break;
        at = end + 1;
    }
}

namespace {

// A text value trimmed of blanks and then of surrounding double quotes; a
// DWORD as "%ld"; any other type (or a text over 2048 bytes) is absent.
bool ReadValue(platform::reg::HKEY key, const wchar_t* name, std::wstring& out)
{
    using namespace platform::reg;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (QueryValue(key, name, &type, &data) != ERROR_SUCCESS)
        return false;
    if (type == REG_DWORD && data.size() >= 4) {
        out = std::to_wstring(
            long(std::int32_t(data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24)));
        return true;
    }
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || data.size() > 2048)
        return false;
    if (QueryString(key, name, &out) != ERROR_SUCCESS)
        return false;
    auto trim = [&](wchar_t c) {
        while (!out.empty() && out.front() == c)
            out.erase(0, 1);
        while (!out.empty() && out.back() == c)
            out.pop_back();
    };
    trim(L' ');
    trim(L'"');
    return true;
}

bool IsUpdateKey(const std::wstring& name)
{
    if (name.size() != 8 || name[0] != L'K' || name[1] != L'B')
        return false;
    for (size_t i = 2; i < 8; ++i)
        if (!std::iswdigit(name[i]))
            return false;
    return true;
}

} // namespace

int CSoftwareScan::Scan(CScanHelper& helper, ItemArray& items, const CGeneralInfo& info)
{
    using namespace platform::reg;
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Software Scan as user pressed cancel.");
        return kCancelled;
    }
    std::vector<REGSAM> views{0};
    if (info.osName.find(L"64bit") != std::wstring::npos)
        views = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    for (REGSAM view : views) {
        Key root;
        if (root.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                      KEY_READ | view) != ERROR_SUCCESS) {
            helper.Log(
                "\r\n Software Scan Failed due to RegOpenKeyEx function returned error.Returning error from "
                "the function.");
            return kError;
        }
        std::wstring sub;
        for (DWORD i = 0; EnumKey(root.get(), i, &sub) == ERROR_SUCCESS; ++i) {
            if (helper.Cancelled()) {
                root.Close();
                helper.Log("\r\n Returning from Software Scan as user pressed cancel.");
                return kCancelled;
            }
            Key key;
            if (key.Open(root.get(), sub, KEY_READ | view) != ERROR_SUCCESS)
                continue;
            std::wstring v, name, version, publisher;
            const bool keep = !ReadValue(key.get(), L"ParentKeyName", v) && !IsUpdateKey(sub) &&
                              !(ReadValue(key.get(), L"SystemComponent", v) && v == L"1") &&
                              ReadValue(key.get(), L"UninstallString", v) &&
                              ReadValue(key.get(), L"DisplayName", name) && !name.empty() &&
                              ReadValue(key.get(), L"DisplayVersion", version) && !version.empty();
            if (keep)
                ReadValue(key.get(), L"Publisher", publisher);
            key.Close();
            if (!keep)
                continue;
            auto item = std::make_unique<CDrvSoftware>();
            item->status = kStatusProductUnchecked;
            item->state = kStateScanned;
            item->id = int32_t(items.size()) + 1;
            const size_t bs = name.rfind(L'\\');
            item->name = bs == std::wstring::npos ? name : name.substr(bs + 1);
            item->company = publisher;
            item->currentVersion = item->localVersion = version;
            std::wstring parts[4];
            SplitVersion(version, parts);
            item->major = parts[0], item->minor = parts[1], item->patch = parts[2], item->build = parts[3];
            helper.SetStatus(2, item->name, item->id, item.get());
            items.push_back(std::move(item));
            if (helper.sleep)
                helper.sleep(60ms);
        }
    }
    helper.Log("\r\n Software Scan completed.");
    return kDone;
}

} // namespace drivers
