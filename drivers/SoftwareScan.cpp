/*
 * Lists the programs in the machine's uninstall registry key, reading both the 64-bit and 32-bit
 * views when the OS name says "64bit". Each entry that is not a child entry, a "KB" update or a
 * system component, and that has an uninstall string and a display name, becomes a software item.
 * When an entry has no version, VersionFromFiles takes one from the version resources of the
 * program files it names or sits beside. SplitVersion gives every version four decimal parts, so
 * derived versions and the item's major, minor, patch and build fields agree. Scan checks the
 * helper's cancel flag before opening the key and before each subkey.
 */
#include "drivers/SoftwareScan.h"

#include <cwctype>
#include <map>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pe.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace drivers {

using namespace std::chrono_literals;
namespace txt = platform::text;

void SplitVersion(const std::wstring& version, std::wstring parts[4])
{
    // Parts the loop never reaches stay "0", so "5.1" gives 5, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        parts[i] = L"0";
    // Only one separator is used for the whole text: "10.4-beta" splits on '.', giving "10" and
    // "4-beta", and wcstol reads that second part as 4.
    const size_t sep = version.find_first_of(L".,-");
    const wchar_t s = sep == std::wstring::npos ? L'.' : version[sep];
    size_t at = 0;
    for (int i = 0; i < 4 && at <= version.size(); ++i) {
        size_t end = version.find(s, at);
        const std::wstring token =
            version.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        // A text that ends in the separator, or is empty, stops here instead of parsing one more
        // empty token.
        if (token.empty() && end == std::wstring::npos && at == version.size())
            break;
        // wcstol takes only the leading number, so "007" becomes "7" and a part with no digits
        // becomes "0".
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
    // The four bytes are read little-endian as a signed value, so 0xFFFFFFFF is written as "-1".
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
    // Blanks are trimmed before quotes, so ' "x" ' gives x, but '" x "' keeps its inner blanks.
    trim(L' ');
    trim(L'"');
    return true;
}

bool IsUpdateKey(const std::wstring& name)
{
    // Exactly "KB" plus six digits, case-sensitive: "KB123456" matches, but "KB1234567" and
    // "kb123456" do not.
    if (name.size() != 8 || name[0] != L'K' || name[1] != L'B')
        return false;
    for (size_t i = 2; i < 8; ++i)
        if (!std::iswdigit(name[i]))
            return false;
    return true;
}

std::wstring LowerText(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

std::wstring Unquoted(std::wstring text)
{
    while (!text.empty() && text.front() == L'"')
        text.erase(0, 1);
    while (!text.empty() && text.back() == L'"')
        text.pop_back();
    return text;
}

bool IsFile(const std::wstring& path)
{
    const DWORD a = platform::fs::GetFileAttributes(path);
    // Empty paths and folders count as not a file.
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program a registry text names: the text up to and including its first
// ".exe", after its last double quote ("C:\App\app.exe",0 -> C:\App\app.exe).
std::wstring ProgramIn(const std::wstring& text)
{
    // Lowercasing keeps every character in place, so the index found is also valid in the original
    // text.
    const std::size_t exe = LowerText(text).find(L".exe");
    if (exe == std::wstring::npos)
        return {};
    std::wstring upTo = text.substr(0, exe + 4);
    // Only the last quote before ".exe" counts, which drops a leading quote and any text before
    // it.
    const std::size_t quote = upTo.rfind(L'"');
    if (quote != std::wstring::npos)
        upTo = upTo.substr(quote + 1);
    return Unquoted(upTo);
}

} // namespace

std::wstring FileVersionText(const std::wstring& windowsPath)
{
    platform::pe::VersionResource resource;
    if (!resource.Load(windowsPath))
        return {};
    std::wstring block = L"\\StringFileInfo\\040904E4\\FileVersion";
    // A translation keeps the language in its low 16 bits and the code page in its high 16, so
    // 0x04E40409 gives the block "040904e4".
    if (!resource.Translations().empty()) {
        const std::uint32_t t = resource.Translations().front();
        block =
            txt::Format(L"\\StringFileInfo\\%04x%04x\\FileVersion", unsigned(t & 0xFFFF), unsigned(t >> 16));
    }
    return resource.QueryString(block).value_or(std::wstring());
}

std::wstring VersionFromFiles(const std::wstring& displayIcon, const std::wstring& uninstallString)
{
    std::wstring found;
    const std::wstring icon = LowerText(displayIcon);
    // Icons served by msiexec.exe name no program of the product, so they are skipped.
    if (icon.find(L".exe") != std::wstring::npos && icon.find(L"msiexec.exe") == std::wstring::npos) {
        // The lowercased text up to ".exe" is tried as a path first; ProgramIn on the original
        // text handles quotes and arguments.
        std::wstring program = Unquoted(icon.substr(0, icon.find(L".exe") + 4));
        if (!IsFile(program))
            program = ProgramIn(displayIcon);
        if (IsFile(program))
            found = FileVersionText(program);
    }
    const std::wstring uninstall = LowerText(uninstallString);
    // The uninstall string is used only when the icon gave no version and the uninstaller is not
    // msiexec.exe.
    if (found.empty() && uninstall.find(L"msiexec.exe") == std::wstring::npos) {
        // A bare path is used as it is; anything else is cut down to its first ".exe" program.
        std::wstring program = IsFile(uninstall) ? uninstall : ProgramIn(uninstallString);
        const std::size_t cut = program.find_last_of(L"\\/");
        const std::wstring folder = cut == std::wstring::npos ? std::wstring() : program.substr(0, cut);
        // Never a shared folder: the programs there are not this program's.
        std::vector<std::wstring> shared{platform::env::WindowsDirectory(), platform::env::SystemDirectory()};
        for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramFilesX86"}) {
            std::wstring value;
            if (platform::env::GetVariable(name, value) && value.size() <= 260)
                shared.push_back(value);
        }
        // Each drive root is listed both as "C:" and "C:\", because the folder cut from
        // "C:\app.exe" is "C:".
        for (const platform::fs::Drive& d : platform::fs::Drives())
            for (const wchar_t* tail : {L":", L":\\"})
                shared.push_back(std::wstring(1, d.letter) + tail);
        bool own = IsFile(program) && !folder.empty() && platform::fs::PathIsDirectory(folder);
        // A folder equal to any shared one, ignoring case, is not searched.
        for (const std::wstring& s : shared)
            own = own && !txt::EqualsNoCase(s, folder);
        if (own) {
            // The most common version of the folder's first six programs.
            std::map<std::wstring, int> counts;
            platform::fs::FindData data;
            int taken = 0;
            const platform::fs::ScopedFind find(platform::fs::FindFirstFile(folder + L"\\*", &data));
            for (BOOL more = find.IsValid(); more && taken < 6;
                 more = platform::fs::FindNextFile(find.Get(), &data)) {
                const std::wstring path = folder + L"\\" + data.cFileName;
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                    !LowerText(data.cFileName).ends_with(L".exe") || txt::EqualsNoCase(path, program))
                    continue;
                ++taken;
                const std::wstring version = FileVersionText(path);
                if (!version.empty())
                    ++counts[version];
            }
            int best = 0;
            bool tie = false;
            // A tie at the highest count clears the result: {a:2, b:2} gives nothing, but {a:2,
            // b:1} gives a.
            for (const auto& [version, n] : counts) {
                if (n > best) {
                    best = n;
                    found = version;
                    tie = false;
                } else if (n == best) {
                    tie = true;
                }
            }
            if (tie)
                found.clear();
        }
    }
    if (found.empty())
        return {};
    std::wstring parts[4];
    SplitVersion(found, parts);
    return parts[0] + L"." + parts[1] + L"." + parts[2] + L"." + parts[3];
}

int CSoftwareScan::Scan(CScanHelper& helper, ItemArray& items, const CGeneralInfo& info)
{
    using namespace platform::reg;
    if (helper.Cancelled()) {
        helper.Log("\r\n Returning from Software Scan as user pressed cancel.");
        return kCancelled;
    }
    // View 0 reads the key without a WOW64 flag.
    std::vector<REGSAM> views{0};
    if (info.osName.find(L"64bit") != std::wstring::npos)
        views = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    for (REGSAM view : views) {
        Key root;
        // A failed open returns an error but leaves any items from an earlier view in `items`.
        if (root.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                      KEY_READ | view) != ERROR_SUCCESS) {
            helper.Log(
                "\r\n Software Scan Failed due to RegOpenKeyEx function returned error.Returning error from "
                "the function.");
            return kError;
        }
        std::wstring sub;
        // Enumeration ends at the first index that does not return success.
        for (DWORD i = 0; EnumKey(root.get(), i, &sub) == ERROR_SUCCESS; ++i) {
            if (helper.Cancelled()) {
                root.Close();
                helper.Log("\r\n Returning from Software Scan as user pressed cancel.");
                return kCancelled;
            }
            Key key;
            if (key.Open(root.get(), sub, KEY_READ | view) != ERROR_SUCCESS)
                continue;
            std::wstring v, uninstall, name, version, publisher, icon;
            // The checks run in order and stop at the first failure; `v` is scratch space, reused
            // for each check.
            bool keep = !ReadValue(key.get(), L"ParentKeyName", v) && !IsUpdateKey(sub) &&
                        !(ReadValue(key.get(), L"SystemComponent", v) && v == L"1") &&
                        ReadValue(key.get(), L"UninstallString", uninstall) &&
                        ReadValue(key.get(), L"DisplayName", name) && !name.empty();
            // A missing or empty DisplayVersion falls back to the file versions, and the entry is
            // dropped if that gives nothing.
            if (keep && (!ReadValue(key.get(), L"DisplayVersion", version) || version.empty())) {
                ReadValue(key.get(), L"DisplayIcon", icon);
                version = VersionFromFiles(icon, uninstall);
                keep = !version.empty();
            }
            if (keep)
                ReadValue(key.get(), L"Publisher", publisher);
            key.Close();
            if (!keep)
                continue;
            auto item = std::make_unique<CDrvSoftware>();
            item->status = kStatusProductUnchecked;
            item->state = kStateScanned;
            // Ids go on from the items already in the array, starting at 1.
            item->id = int32_t(items.size()) + 1;
            const size_t bs = name.rfind(L'\\');
            // Only the text after the display name's last backslash is shown.
            item->name = bs == std::wstring::npos ? name : name.substr(bs + 1);
            item->company = publisher;
            item->currentVersion = item->localVersion = version;
            std::wstring parts[4];
            SplitVersion(version, parts);
            item->major = parts[0], item->minor = parts[1], item->patch = parts[2], item->build = parts[3];
            helper.SetStatus(2, item->name, item->id, item.get());
            items.push_back(std::move(item));
            // The pause between items happens only when a sleep callback is set.
            if (helper.sleep)
                helper.sleep(60ms);
        }
    }
    helper.Log("\r\n Software Scan completed.");
    return kDone;
}

} // namespace drivers
