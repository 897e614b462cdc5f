/*
 * Reads and writes service settings under the registry's Services key, and keeps a per-process
 * running flag for each service that is never stored in the registry. Every service entry point
 * goes through OpenService first, so a name that is empty, contains a backslash or has no key
 * fails before anything changes. QueryService combines the key's Start value with the in-memory
 * flag. StartService and StopService only flip the flag, and ChangeStartMode writes Start.
 * RunPowerCfg accepts two command forms and writes power setting values.
 */
#include "platform/services.h"

#include <map>
#include <mutex>

#include "platform/regkey.h"
#include "platform/text.h"

namespace platform::services {

namespace {

constexpr wchar_t kServicesKey[] = L"System\\CurrentControlSet\\Services";

std::mutex g_lock;
// Lower-case service name -> running.
std::map<std::wstring, bool> g_running;

// Indexed by the Start value, 0 to 4.
const wchar_t* const kModes[] = {L"Boot", L"System", L"Auto", L"Manual", L"Disabled"};

LONG OpenService(std::wstring_view name, REGSAM access, reg::Key& key)
{
    // A backslash is refused, so a name cannot reach a key deeper or elsewhere under Services.
    if (name.empty() || name.find(L'\\') != std::wstring_view::npos)
        return ERROR_INVALID_PARAMETER;
    return key.Open(reg::HKEY_LOCAL_MACHINE, std::wstring(kServicesKey) + L"\\" + std::wstring(name),
                    access | KEY_WOW64_64KEY);
}

LONG SetRunning(std::wstring_view name, bool running)
{
    reg::Key key;
    const LONG r = OpenService(name, KEY_READ, key);
    if (r != ERROR_SUCCESS)
        return r;
    std::lock_guard guard(g_lock);
    g_running[text::ToLower(name)] = running;
    return ERROR_SUCCESS;
}

bool SameText(const std::wstring& a, const wchar_t* b)
{
    return text::ToLower(a) == text::ToLower(b);
}

} // namespace

LONG QueryService(std::wstring_view name, ServiceRecord* record)
{
    if (!record)
        return ERROR_INVALID_PARAMETER;
    reg::Key key;
    const LONG r = OpenService(name, KEY_READ, key);
    if (r != ERROR_SUCCESS)
        return r;
    // The key's own spelling of the name.
    std::wstring spelled(name);
    reg::Key services;
    // Walks the subkeys to find one that matches ignoring case, and reports the registry's own
    // spelling. If the Services key cannot be opened, the caller's spelling is kept.
    if (services.Open(reg::HKEY_LOCAL_MACHINE, kServicesKey, KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS)
        for (DWORD i = 0;; ++i) {
            std::wstring sub;
            if (reg::EnumKey(services.get(), i, &sub) != ERROR_SUCCESS)
                break;
            if (SameText(sub, spelled.c_str())) {
                spelled = sub;
                break;
            }
        }
    DWORD start = 0xFFFFFFFF;
    reg::QueryDword(key.get(), L"Start", &start);
    record->name = spelled;
    record->path = L"Win32_Service.Name=\"" + spelled + L"\"";
    // A Start value of 5 or more reads as Unknown.
    record->startMode = start < 5 ? kModes[start] : L"Unknown";
    std::lock_guard guard(g_lock);
    auto found = g_running.find(text::ToLower(name));
    record->state = found != g_running.end() && found->second ? L"Running" : L"Stopped";
    return ERROR_SUCCESS;
}

LONG ChangeStartMode(std::wstring_view name, std::wstring_view mode)
{
    const std::wstring wanted = text::ToLower(mode);
    DWORD start = 0xFFFFFFFF;
    // The accepted words are compared in lower case, and a word's index becomes the Start value.
    // Note that "automatic" is accepted here, while QueryService reports "Auto".
    const wchar_t* const names[] = {L"boot", L"system", L"automatic", L"manual", L"disabled"};
    for (DWORD i = 0; i < 5; ++i)
        if (wanted == names[i])
            start = i;
    if (start == 0xFFFFFFFF)
        return ERROR_INVALID_PARAMETER;
    reg::Key key;
    const LONG r = OpenService(name, KEY_READ | KEY_SET_VALUE, key);
    if (r != ERROR_SUCCESS)
        return r;
    return reg::SetDword(key.get(), L"Start", start);
}

LONG StartService(std::wstring_view name)
{
    return SetRunning(name, true);
}

LONG StopService(std::wstring_view name)
{
    return SetRunning(name, false);
}

LONG RunPowerCfg(const std::vector<std::wstring>& arguments)
{
    // Compares argument i ignoring case; it is false when i is past the end.
    auto is = [&](std::size_t i, const wchar_t* word) {
        return i < arguments.size() && text::ToLower(arguments[i]) == text::ToLower(word);
    };
    reg::Key key;
    // "-h on" or "/h off" sets HibernateEnabled to 1 or 0.
    if (arguments.size() == 2 && (is(0, L"-h") || is(0, L"/h")) && (is(1, L"on") || is(1, L"off"))) {
        const LONG r =
            key.Open(reg::HKEY_LOCAL_MACHINE, kPowerKey, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY);
        if (r != ERROR_SUCCESS)
            return r;
        return reg::SetDword(key.get(), L"HibernateEnabled", is(1, L"on") ? 1 : 0);
    }
    if (arguments.size() == 5 && (is(0, L"-setacvalueindex") || is(0, L"/setacvalueindex")) &&
        is(2, L"SUB_SLEEP") && is(3, L"HYBRIDSLEEP")) {
        const std::wstring& scheme = arguments[1];
        const std::wstring& number = arguments[4];
        // The scheme must be a single key name, and the number must be 1 to 9 decimal digits, so
        // stoul can neither throw nor exceed the DWORD range.
        if (scheme.empty() || scheme.find(L'\\') != std::wstring::npos || number.empty() ||
            number.find_first_not_of(L"0123456789") != std::wstring::npos || number.size() > 9)
            return ERROR_INVALID_PARAMETER;
        const std::wstring path = std::wstring(kPowerSchemesKey) + L"\\" + scheme + L"\\" + kSleepGroup +
                                  L"\\" + kHybridSleepSetting;
        const LONG r = key.Open(reg::HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY);
        if (r != ERROR_SUCCESS)
            return r;
        return reg::SetDword(key.get(), L"ACSettingIndex", DWORD(std::stoul(number)));
    }
    return ERROR_INVALID_PARAMETER;
}

} // namespace platform::services
