// Wow64Views.cpp - the redirected and shared key tables of the registry
// cleaner, the rule that classifies a key text, and the WOW64 helpers.
#include "registry/Wow64Views.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"

namespace reg = platform::reg;

namespace {

// Redirected keys of Windows 6.0.
const wchar_t* const kRedirected60[] = {
    L"HKEY_LOCAL_MACHINE\\SOFTWARE",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID",
    L"HKEY_CLASSES_ROOT\\CLSID",
};

// Redirected keys of every other version; the per-user class keys follow them.
const wchar_t* const kRedirectedOther[] = {
    L"HKEY_LOCAL_MACHINE\\SOFTWARE",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\DirectShow",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Interface",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Media Type",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\MediaFoundation",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Classes\\CLSID",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Classes\\DirectShow",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Classes\\Interface",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Classes\\Media Type",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Classes\\MediaFoundation",
    L"HKEY_CLASSES_ROOT\\CLSID",
    L"HKEY_CLASSES_ROOT\\DirectShow",
    L"HKEY_CLASSES_ROOT\\Interface",
    L"HKEY_CLASSES_ROOT\\Media Type",
    L"HKEY_CLASSES_ROOT\\MediaFoundation",
};

// The class keys below each user's SOFTWARE\Classes that are redirected.
const wchar_t* const kPerUserRedirected[] = {
    L"\\SOFTWARE\\Classes\\CLSID",           L"\\SOFTWARE\\Classes\\DirectShow",
    L"\\SOFTWARE\\Classes\\Interface",       L"\\SOFTWARE\\Classes\\Media Type",
    L"\\SOFTWARE\\Classes\\MediaFoundation",
};

// Shared keys; `in60` marks those that Windows 6.0 shares too. The entry with
// "SOFTWARE\Microsoft" twice is kept as the tables have always had it: it
// matches no real key and takes part in the rule like any other.
struct SharedEntry {
    // The full key text with its root's full name; it is compared only after lowering, in
    // sharedLower.
    const wchar_t* text;
    // Entries marked false are left out when Build runs for version 6.0.
    bool in60;
};
const SharedEntry kShared[] = {
    {L"HKEY_CLASSES_ROOT", true},
    {L"HKEY_CURRENT_USER", true},
    {L"HKEY_USERS", true},
    {L"HKEY_LOCAL_MACHINE", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\COM3", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Calais\\Current", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Calais\\Readers", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Services", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\CTF\\SystemShared", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\CTF\\TIP", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DFS", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Driver Signing", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\EnterpriseCertificates", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\EventSystem", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSMQ", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Non-Driver Signing", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Notepad\\DefaultFonts", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\OLE", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\RAS", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\RPC", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SOFTWARE\\Microsoft\\Shared Tools\\MSInfo", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SystemCertificates", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\TermServLicensing", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\TransactionServer", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
     true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Console", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontDpi", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontMapper", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
     false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Language Pack", false},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies", true},
    {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\RegisteredApplications", true},
};

// RegEnumKeyW with a name buffer of `chars` characters: a longer name fails
// the call, which ends the enumeration as it would on Windows.
bool EnumKeyName(reg::HKEY key, DWORD index, DWORD chars, std::wstring& name)
{
    // The buffer starts as chars NULs and is cut to the length the call writes back, so name holds
    // no trailing NULs; on failure name keeps its previous value.
    std::wstring buf(chars, L'\0');
    DWORD len = chars;
    if (reg::EnumKey(key, index, buf.data(), &len) != ERROR_SUCCESS)
        return false;
    buf.resize(len);
    name = std::move(buf);
    return true;
}

bool KeyOpens(reg::HKEY root, const std::wstring& path)
{
    // True only when the key opens for reading; it serves as an existence test and nothing is read
    // from it.
    reg::Key key;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return false;
    return true;
}

// An entry that begins with a root's name ("hkey_") can only occur where
// the text holds one: `rootsAt` lists those places, so such an entry is
// compared there instead of searched for.
// Entries no longer than `atLeast` are not looked for (0 when none occurs).
std::size_t LongestOccurring(const std::vector<std::wstring>& entries, std::wstring_view lowerText,
                             const std::vector<std::size_t>& rootsAt, std::size_t atLeast = 0)
{
    constexpr std::wstring_view kRoot = L"hkey_";
    // longest starts at atLeast, so entries no longer than it are skipped at once; each hit raises
    // the bar, and a later entry must then be longer still to count.
    std::size_t longest = atLeast;
    for (const auto& entry : entries) {
        if (entry.size() <= longest)
            continue;
        bool occurs = false;
        if (entry.starts_with(kRoot)) {
            // The letter after "hkey_" tells most roots apart: an entry of
            // another root is passed over without a whole comparison.
            const wchar_t first = entry.size() > kRoot.size() ? entry[kRoot.size()] : L'\0';
            // At each place "hkey_" starts, the room check comes first, so at + 5 is indexed only
            // when the text goes past it. Then comes the sixth-letter test, skipped for an entry
            // that is "hkey_" alone, and then the full prefix comparison.
            for (std::size_t at : rootsAt)
                if (lowerText.size() - at >= entry.size() &&
                    (first == L'\0' || lowerText[at + kRoot.size()] == first) &&
                    lowerText.substr(at).starts_with(entry)) {
                    occurs = true;
                    break;
                }
        } else {
            // Any other entry counts wherever it occurs as a substring, not only at a key
            // boundary.
            occurs = lowerText.find(entry) != std::wstring_view::npos;
        }
        if (occurs)
            longest = entry.size();
    }
    // Zero means no entry longer than atLeast occurs; anything else is the length of the longest
    // one found.
    return longest > atLeast ? longest : 0;
}

} // namespace

// One table set serves the process; the four g_arr references alias its members, so code using
// those names sees what Build fills.
Wow64KeyTables g_wow64KeyTables;
std::vector<std::wstring>& g_arrRedirectedKeys = g_wow64KeyTables.redirected;
std::vector<std::wstring>& g_arrSharedKeys = g_wow64KeyTables.shared;
std::vector<std::wstring>& g_arrRedirectedKeysLower = g_wow64KeyTables.redirectedLower;
std::vector<std::wstring>& g_arrSharedKeysLower = g_wow64KeyTables.sharedLower;

// Version 6.0 gets its short redirected list, the shared entries marked in60 and per-class shared
// entries. Any other version, 0.0 included, gets the longer redirected list, per-user redirected
// keys and every shared entry.
void Wow64KeyTables::Build(DWORD major, DWORD minor)
{
    if (major == 6 && minor == 0) {
        // Class ids without an in-process server or handler live in one copy
        // for both views.
        reg::Key clsid;
        // A failed open skips only the per-class scan; the fixed tables are still added below.
        if (clsid.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", KEY_READ) == ERROR_SUCCESS) {
            std::wstring name;
            // The loop stops at the first index that fails, whether that is past the last subkey
            // or at a name longer than 1024 characters.
            for (DWORD i = 0; EnumKeyName(clsid.get(), i, 1024, name); ++i) {
                const std::wstring base = L"SOFTWARE\\Classes\\CLSID\\" + name;
                // A class with either subkey is left out. Every other class gets two shared
                // entries, one under HKEY_LOCAL_MACHINE and one under HKEY_CLASSES_ROOT.
                if (KeyOpens(reg::HKEY_LOCAL_MACHINE, base + L"\\InprocServer32") ||
                    KeyOpens(reg::HKEY_LOCAL_MACHINE, base + L"\\InprocHandler32"))
                    continue;
                shared.push_back(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + name);
                shared.push_back(L"HKEY_CLASSES_ROOT\\CLSID\\" + name);
            }
            clsid.Close();
        }
        for (const wchar_t* entry : kRedirected60)
            redirected.emplace_back(entry);
        for (const auto& entry : kShared)
            if (entry.in60)
                shared.emplace_back(entry.text);
    } else {
        for (const wchar_t* entry : kRedirectedOther)
            redirected.emplace_back(entry);
        reg::Key users;
        // An empty subkey path opens HKEY_USERS itself, so its user keys can be enumerated.
        if (users.Open(reg::HKEY_USERS, L"", KEY_READ) == ERROR_SUCCESS) {
            std::wstring name;
            for (DWORD i = 0; EnumKeyName(users.get(), i, 1024, name); ++i) {
                // Only users whose hive holds SOFTWARE\Classes get the five per-user entries, for
                // example "HKEY_USERS\<user>\SOFTWARE\Classes\CLSID".
                if (!KeyOpens(reg::HKEY_USERS, name + L"\\SOFTWARE\\Classes"))
                    continue;
                for (const wchar_t* tail : kPerUserRedirected)
                    redirected.push_back(L"HKEY_USERS\\" + name + tail);
            }
            users.Close();
        }
        // This branch takes every shared entry, whatever its in60 mark.
        for (const auto& entry : kShared)
            shared.emplace_back(entry.text);
    }

    // Only the lowered copies are cleared here. redirected and shared are appended to, so each
    // Build adds its entries after any already held, and the lowered lists are rebuilt to mirror
    // them in the same order.
    redirectedLower.clear();
    for (const auto& entry : redirected)
        redirectedLower.push_back(platform::text::ToLower(entry));
    sharedLower.clear();
    for (const auto& entry : shared)
        sharedLower.push_back(platform::text::ToLower(entry));
}

// For "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Foo" the longest redirected hit is "...\software" (27
// characters), but the shared "...\software\classes" (35) occurs too, so the key is not
// redirected. For "...\Classes\CLSID\{x}" the hit "...\classes\clsid" is 41 long; no fixed shared
// entry reaches that, so the key is redirected unless a per-class shared entry for {x} occurs.
bool Wow64KeyTables::IsRedirected(std::wstring_view keyText) const
{
    // Kept per thread: the second passes ask about every key they meet.
    thread_local std::wstring lower;
    thread_local std::vector<std::size_t> rootsAt;
    lower.clear();
    AppendLower(lower, keyText);
    rootsAt.clear();
    // Every start of "hkey_" is recorded, including any inside the text after the root, and root
    // entries are compared at each of them.
    for (std::size_t at = lower.find(L"hkey_"); at != std::wstring::npos; at = lower.find(L"hkey_", at + 1))
        rootsAt.push_back(at);
    // Redirected when some redirected entry occurs and no shared one at
    // least as long does: the shared entries are looked at only then, and
    // only those that could be as long.
    const std::size_t redirectedLength = LongestOccurring(redirectedLower, lower, rootsAt);
    // Passing redirectedLength - 1 lets a shared entry of equal length win a tie. The subtraction
    // is reached only when redirectedLength is above zero.
    return redirectedLength > 0 && LongestOccurring(sharedLower, lower, rootsAt, redirectedLength - 1) == 0;
}

int BuildWow64KeyTables()
{
    platform::env::OsVersion version;
    DWORD major = 0, minor = 0;
    // When GetVersionEx fails, both numbers stay 0 and Build takes its non-6.0 branch. The
    // function returns 1 in every case.
    if (platform::env::GetVersionEx(&version)) {
        major = version.dwMajorVersion;
        minor = version.dwMinorVersion;
    }
    g_wow64KeyTables.Build(major, minor);
    return 1;
}

bool IsWow64RedirectedKey(std::wstring_view keyText)
{
    return g_wow64KeyTables.IsRedirected(keyText);
}

std::vector<RedirectedEntry> RedirectedKeysContaining(std::wstring_view rootName)
{
    std::vector<RedirectedEntry> entries;
    for (const auto& text : g_arrRedirectedKeys) {
        // A plain case-sensitive substring test on the original text, so rootName must be spelled
        // as the tables spell it.
        if (text.find(rootName) == std::wstring::npos)
            continue;
        // The second field is what follows the first backslash, so "HKEY_CLASSES_ROOT\CLSID" gives
        // "CLSID"; an entry without a backslash would give empty text.
        const auto slash = text.find(L'\\');
        entries.push_back({text, slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1)});
    }
    return entries;
}

bool IsProcessWow64()
{
    return platform::env::IsWow64();
}

BOOL DisableWow64Redirection(void** oldValue)
{
    return platform::fs::Wow64DisableWow64FsRedirection(oldValue);
}

BOOL RevertWow64Redirection(void* oldValue)
{
    return platform::fs::Wow64RevertWow64FsRedirection(oldValue);
}

Wow64FsRedirectionOff::Wow64FsRedirectionOff(bool off)
{
    // With off false, redirection is left as it is. Only a successful disable sets m_active, and
    // the destructor reverts only then, passing back the value that this disable call filled in.
    if (off)
        m_active = DisableWow64Redirection(&m_oldValue) != FALSE;
}

Wow64FsRedirectionOff::~Wow64FsRedirectionOff()
{
    if (m_active)
        RevertWow64Redirection(m_oldValue);
}

LONG DeleteRegistryKeyEx(reg::HKEY root, std::wstring_view subKey, REGSAM accessMask, DWORD /*reserved*/)
{
    // Of accessMask, only the bits in KEY_WOW64_RES (the 32- and 64-bit view flags) reach
    // DeleteKey; the access rights and the reserved argument are dropped.
    return reg::DeleteKey(root, subKey, accessMask & KEY_WOW64_RES);
}
