// SetupKeys.cpp - the keys the machine's own set-up makes, where the removal
// of parent keys a fix left empty stops: Windows and Wine create them empty
// and fill them on demand, and a machine without them is no longer the one
// its programs expect.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "registry/CleanSweep.h"

namespace reg = platform::reg;

namespace {

struct SetupKey {
    bool user; // a user's hive (HKEY_CURRENT_USER, HKEY_USERS\<user>), else the machine's
    std::string_view path;
};

// Where the categories find their entries, in both views, whatever a
// particular set-up made: a fix that takes the last entry of one leaves the
// collection itself in place.
constexpr SetupKey kCategoryRoots[] = {
    {false, "software\\classes\\appid"},
    {false, "software\\classes\\clsid"},
    {false, "software\\classes\\interface"},
    {false, "software\\classes\\typelib"},
    {false, "software\\classes\\wow6432node\\clsid"},
    {false, "software\\classes\\wow6432node\\interface"},
    {false, "software\\microsoft\\windows\\currentversion\\app paths"},
    {false, "software\\microsoft\\windows\\currentversion\\explorer\\shell folders"},
    {false, "software\\microsoft\\windows\\currentversion\\explorer\\user shell folders"},
    {false, "software\\microsoft\\windows\\currentversion\\fonts"},
    {false, "software\\microsoft\\windows\\currentversion\\policies\\explorer\\run"},
    {false, "software\\microsoft\\windows\\currentversion\\run"},
    {false, "software\\microsoft\\windows\\currentversion\\runonce"},
    {false, "software\\microsoft\\windows\\currentversion\\runonceex"},
    {false, "software\\microsoft\\windows\\currentversion\\runservices"},
    {false, "software\\microsoft\\windows\\currentversion\\runservicesonce"},
    {false, "software\\microsoft\\windows\\currentversion\\shareddlls"},
    {false, "software\\microsoft\\windows\\currentversion\\uninstall"},
    {false, "software\\microsoft\\windows\\help"},
    {false, "software\\microsoft\\windows\\html help"},
    {false, "software\\microsoft\\windows nt\\currentversion\\fonts"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\app paths"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\fonts"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\policies\\explorer\\run"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\run"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\runonce"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\runonceex"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\runservices"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\runservicesonce"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\shareddlls"},
    {false, "software\\wow6432node\\microsoft\\windows\\currentversion\\uninstall"},
    {false, "software\\wow6432node\\microsoft\\windows\\help"},
    {false, "software\\wow6432node\\microsoft\\windows\\html help"},
    {false, "software\\wow6432node\\microsoft\\windows nt\\currentversion\\fonts"},
    {true, "software\\classes\\appid"},
    {true, "software\\classes\\clsid"},
    {true, "software\\classes\\interface"},
    {true, "software\\classes\\typelib"},
    {true, "software\\classes\\wow6432node\\clsid"},
    {true, "software\\classes\\wow6432node\\interface"},
    {true, "software\\microsoft\\windows\\currentversion\\explorer\\menuorder\\start menu\\programs"},
    {true, "software\\microsoft\\windows\\currentversion\\explorer\\menuorder\\start menu2\\programs"},
    {true, "software\\microsoft\\windows\\currentversion\\explorer\\shell folders"},
    {true, "software\\microsoft\\windows\\currentversion\\explorer\\user shell folders"},
    {true, "software\\microsoft\\windows\\currentversion\\policies\\explorer\\run"},
    {true, "software\\microsoft\\windows\\currentversion\\run"},
    {true, "software\\microsoft\\windows\\currentversion\\runonce"},
};

// A fresh prefix's own. Its keys that hold a value somewhere below them are
// never left empty: a fix deletes only what a scan reports, and a scan of a
// fresh prefix reports nothing.
constexpr SetupKey kFreshPrefixKeys[] = {
#include "registry/MachineSetupKeys.inc"
};

// Both tables as "u|path" or "m|path", sorted, for a binary search.
const std::vector<std::string>& SortedKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        auto add = [&all](const SetupKey& key) {
            all.push_back(std::string(key.user ? "u|" : "m|") + std::string(key.path));
        };
        for (const SetupKey& key : kCategoryRoots)
            add(key);
        for (const SetupKey& key : kFreshPrefixKeys)
            add(key);
        std::sort(all.begin(), all.end());
        return all;
    }();
    return keys;
}

} // namespace

bool CCleanSweep::IsMachineSetupKey(HKEY root, const std::wstring& path, REGSAM view)
{
    bool user = false;
    std::wstring stored = path;
    const bool view32 = (view & KEY_WOW64_32KEY) != 0 ||
                        ((view & KEY_WOW64_64KEY) == 0 && reg::DefaultView() == reg::View::Bit32);
    if (view32)
        stored = reg::PathIn64BitView(root, path);
    if (root == reg::HKEY_CURRENT_USER) {
        user = true;
    } else if (root == reg::HKEY_USERS) {
        // Below the user's own key: a hive itself is never removed.
        const std::size_t cut = stored.find(L'\\');
        if (cut == std::wstring::npos)
            return true;
        stored.erase(0, cut + 1);
        user = true;
    } else if (root != reg::HKEY_LOCAL_MACHINE) {
        return true; // no fix works below any other root
    }
    // A hive's top keys (Software, System) and the hive itself stay.
    if (stored.find(L'\\') == std::wstring::npos)
        return true;
    const std::wstring lower = platform::text::ToLower(stored);
    // The machine's System tree (devices, drivers, services) is Windows' and
    // Wine's own: which of its keys a set-up leaves empty depends on the
    // devices it found and on how far their drivers got.
    if (!user && lower.starts_with(L"system\\"))
        return true;
    const std::string key = std::string(user ? "u|" : "m|") + platform::text::ToUtf8(lower);
    const std::vector<std::string>& keys = SortedKeys();
    return std::binary_search(keys.begin(), keys.end(), key);
}
