// env_folders.cpp - the shell's special folders (CSIDL) of the prefix.
//
// A folder's current place is the "User Shell Folders" value (expanded) of
// HKCU for a user's folder or HKLM for a shared one, else its "Shell Folders"
// value, else its default place. The fixed folders (Windows, system, program
// files, profile) come from the environment block, seen as a 32-bit program
// sees them.
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env.h"
#include "platform/env_private.h"
#include "platform/fs.h"
#include "platform/lasterror.h"

namespace platform::env {
namespace {

using detail::VarMap;

// Picks where FolderPath looks: User reads HKCU, Common reads HKLM, Fixed never reads the registry
// and always expands its defaultPath, and Virtual has no path at all, so FolderPath returns E_FAIL
// for it.
enum class Scope { User, Common, Fixed, Virtual };

struct FolderInfo {
    int csidl;
    Scope scope;
    const wchar_t* valueName;    // Shell Folders value; for Fixed: the variable
    // Tried right after valueName within the same key, so either spelling under "User Shell
    // Folders" is found before anything under "Shell Folders".
    const wchar_t* altValueName; // another spelling some prefixes use
    // Used when the caller asks for the default place, when no registry value is found, and always
    // for Fixed rows; %VAR% references resolve against the block, not the live process
    // environment.
    const wchar_t* defaultPath;  // expanded against the block
};

// Find scans this table in order and returns the first match. A row's position is also its slot in
// g_places. CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY both read the "Desktop" value, so they
// resolve alike.
const FolderInfo kFolders[] = {
    {CSIDL_DESKTOP, Scope::User, L"Desktop", nullptr, L"%USERPROFILE%\\Desktop"},
    {CSIDL_PROGRAMS, Scope::User, L"Programs", nullptr,
     L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, Scope::User, L"Personal", nullptr, L"%USERPROFILE%\\Documents"},
    {CSIDL_FAVORITES, Scope::User, L"Favorites", nullptr, L"%USERPROFILE%\\Favorites"},
    {CSIDL_STARTUP, Scope::User, L"Startup", nullptr,
     L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_RECENT, Scope::User, L"Recent", nullptr, L"%APPDATA%\\Microsoft\\Windows\\Recent"},
    {CSIDL_SENDTO, Scope::User, L"SendTo", nullptr, L"%APPDATA%\\Microsoft\\Windows\\SendTo"},
    {CSIDL_STARTMENU, Scope::User, L"Start Menu", nullptr, L"%APPDATA%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_MYMUSIC, Scope::User, L"My Music", nullptr, L"%USERPROFILE%\\Music"},
    {CSIDL_MYVIDEO, Scope::User, L"My Video", L"My Videos", L"%USERPROFILE%\\Videos"},
    {CSIDL_DESKTOPDIRECTORY, Scope::User, L"Desktop", nullptr, L"%USERPROFILE%\\Desktop"},
    {CSIDL_DRIVES, Scope::Virtual, nullptr, nullptr, nullptr},
    {CSIDL_NETHOOD, Scope::User, L"NetHood", nullptr, L"%APPDATA%\\Microsoft\\Windows\\Network Shortcuts"},
    {CSIDL_FONTS, Scope::User, L"Fonts", nullptr, L"%windir%\\Fonts"},
    {CSIDL_TEMPLATES, Scope::User, L"Templates", nullptr, L"%APPDATA%\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_STARTMENU, Scope::Common, L"Common Start Menu", nullptr,
     L"%ProgramData%\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_PROGRAMS, Scope::Common, L"Common Programs", nullptr,
     L"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTUP, Scope::Common, L"Common Startup", nullptr,
     L"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, Scope::Common, L"Common Desktop", nullptr, L"%PUBLIC%\\Desktop"},
    {CSIDL_APPDATA, Scope::User, L"AppData", nullptr, L"%USERPROFILE%\\AppData\\Roaming"},
    {CSIDL_PRINTHOOD, Scope::User, L"PrintHood", nullptr,
     L"%APPDATA%\\Microsoft\\Windows\\Printer Shortcuts"},
    {CSIDL_LOCAL_APPDATA, Scope::User, L"Local AppData", nullptr, L"%USERPROFILE%\\AppData\\Local"},
    {CSIDL_COMMON_FAVORITES, Scope::Common, L"Common Favorites", nullptr, L"%USERPROFILE%\\Favorites"},
    {CSIDL_INTERNET_CACHE, Scope::User, L"Cache", nullptr,
     L"%LOCALAPPDATA%\\Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_COOKIES, Scope::User, L"Cookies", nullptr, L"%APPDATA%\\Microsoft\\Windows\\Cookies"},
    {CSIDL_HISTORY, Scope::User, L"History", nullptr, L"%LOCALAPPDATA%\\Microsoft\\Windows\\History"},
    {CSIDL_COMMON_APPDATA, Scope::Common, L"Common AppData", nullptr, L"%ProgramData%"},
    {CSIDL_WINDOWS, Scope::Fixed, L"SystemRoot", nullptr, L"%SystemRoot%"},
    {CSIDL_SYSTEM, Scope::Fixed, nullptr, nullptr, L"%SystemRoot%\\system32"},
    {CSIDL_PROGRAM_FILES, Scope::Fixed, L"ProgramFiles", nullptr, L"%ProgramFiles%"},
    {CSIDL_MYPICTURES, Scope::User, L"My Pictures", nullptr, L"%USERPROFILE%\\Pictures"},
    {CSIDL_PROFILE, Scope::Fixed, L"USERPROFILE", nullptr, L"%USERPROFILE%"},
    {CSIDL_SYSTEMX86, Scope::Fixed, nullptr, nullptr, L"%SystemRoot%\\SysWOW64"},
    {CSIDL_PROGRAM_FILESX86, Scope::Fixed, L"ProgramFiles(x86)", nullptr, L"%ProgramFiles(x86)%"},
    {CSIDL_PROGRAM_FILES_COMMON, Scope::Fixed, L"CommonProgramFiles", nullptr, L"%CommonProgramFiles%"},
    {CSIDL_PROGRAM_FILES_COMMONX86, Scope::Fixed, L"CommonProgramFiles(x86)", nullptr,
     L"%CommonProgramFiles(x86)%"},
    {CSIDL_COMMON_TEMPLATES, Scope::Common, L"Common Templates", nullptr,
     L"%ProgramData%\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_DOCUMENTS, Scope::Common, L"Common Documents", nullptr, L"%PUBLIC%\\Documents"},
    {CSIDL_COMMON_ADMINTOOLS, Scope::Common, L"Common Administrative Tools", nullptr,
     L"%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_ADMINTOOLS, Scope::User, L"Administrative Tools", nullptr,
     L"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_COMMON_MUSIC, Scope::Common, L"CommonMusic", nullptr, L"%PUBLIC%\\Music"},
    {CSIDL_COMMON_PICTURES, Scope::Common, L"CommonPictures", nullptr, L"%PUBLIC%\\Pictures"},
    {CSIDL_COMMON_VIDEO, Scope::Common, L"CommonVideo", nullptr, L"%PUBLIC%\\Videos"},
    {CSIDL_RESOURCES, Scope::Fixed, nullptr, nullptr, L"%SystemRoot%\\Resources"},
    {CSIDL_CDBURN_AREA, Scope::User, L"CD Burning", nullptr,
     L"%LOCALAPPDATA%\\Microsoft\\Windows\\Burn\\Burn"},
};

// Callers strip the CSIDL flag bits before calling. An unknown code yields nullptr, which
// FolderPath turns into E_INVALIDARG.
const FolderInfo* Find(int csidl)
{
    for (const FolderInfo& f : kFolders) {
        if (f.csidl == csidl)
            return &f;
    }
    return nullptr;
}

// On success, value holds the expanded text. On failure, value is left untouched, and the caller
// then falls back to defaultPath. Example: "Personal" empty under User Shell Folders but set under
// Shell Folders takes the Shell Folders text.
bool ReadFolderValue(reg::HKEY root, const FolderInfo& f, std::wstring& value, const VarMap& vars)
{
    for (const wchar_t* key : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}) {
        // Rows without a second spelling have a null altValueName, which is skipped here.
        for (const wchar_t* name : {f.valueName, f.altValueName}) {
            if (!name)
                continue;
            std::wstring raw;
            // An empty string counts as absent. The text is expanded whatever its registry type,
            // so a plain REG_SZ holding %USERPROFILE% is expanded too.
            if (detail::ReadString(root, key, name, raw, nullptr) && !raw.empty()) {
                value = detail::ExpandWithBlock(raw, vars);
                return true;
            }
        }
    }
    return false;
}

// Where each folder is, by its row in kFolders and by current (0) or
// default (1) place: worked out from the registry and the block, so it holds
// while both are the ones it was worked out with.
struct KnownPlace {
    // A slot counts as known only when both count and block match the current ones. A slot that
    // was never filled also holds a null block, so it cannot match any block from Block().
    std::uint64_t count = ~std::uint64_t(0);
    // Compared by pointer, not by content: a newly built block invalidates every slot even if its
    // variables are the same.
    std::shared_ptr<const VarMap> block;
    std::wstring path;
};
// Held only to copy a slot in or out. The registry reads and the expansion run unlocked, so two
// threads may compute the same slot at once.
std::mutex g_placesMutex;
// First index is the row in kFolders, second is 0 for the current place and 1 for the default one.
KnownPlace g_places[std::size(kFolders)][2];

} // namespace

// path is cleared first, so every failure leaves it empty. The cached value is the trimmed path
// before the length and existence checks, so those checks run on every call.
HRESULT FolderPath(int csidl, DWORD flags, std::wstring& path)
{
    path.clear();
    const FolderInfo* f = Find(csidl & ~CSIDL_FLAG_MASK);
    if (!f)
        return E_INVALIDARG;
    if (f->scope == Scope::Virtual)
        return E_FAIL;
    // Both are taken before the slot is checked and stored with the result. A change during the
    // computation therefore makes the next call recompute.
    const std::uint64_t count = reg::ChangeCount();
    const std::shared_ptr<const VarMap> block = detail::Block();
    // Only the exact value SHGFP_TYPE_DEFAULT selects the default slot; any other flags value is
    // treated as the current place.
    KnownPlace& place = g_places[f - kFolders][flags == SHGFP_TYPE_DEFAULT ? 1 : 0];
    std::wstring value;
    bool known = false;
    {
        std::lock_guard lock(g_placesMutex);
        if (place.count == count && place.block == block) {
            value = place.path;
            known = true;
        }
    }
    if (!known) {
        const VarMap& vars = *block;
        bool found = false;
        // The default place skips the registry entirely. Fixed rows fall through both tests and
        // use defaultPath.
        if (flags != SHGFP_TYPE_DEFAULT) {
            if (f->scope == Scope::User)
                found = ReadFolderValue(reg::HKEY_CURRENT_USER, *f, value, vars);
            if (f->scope == Scope::Common)
                found = ReadFolderValue(reg::HKEY_LOCAL_MACHINE, *f, value, vars);
        }
        // Example: CSIDL_PERSONAL with no registry value expands "%USERPROFILE%\Documents" against
        // the block.
        if (!found)
            value = detail::ExpandWithBlock(f->defaultPath, vars);
        // Keeps at least three characters, so a drive root "C:\" keeps its backslash while
        // "C:\Users\me\\" becomes "C:\Users\me".
        while (value.size() > 3 && value.back() == L'\\')
            value.pop_back();
        std::lock_guard lock(g_placesMutex);
        place.count = count;
        place.block = block;
        place.path = value;
    }
    // Bounds the copy in SHGetFolderPath to fewer than MAX_PATH characters plus its terminator.
    if (value.size() >= MAX_PATH)
        return E_FAIL;
    // CSIDL_FLAG_CREATE takes precedence over CSIDL_FLAG_DONT_VERIFY. If creation fails without
    // setting an error code, ERROR_PATH_NOT_FOUND is reported instead of a success code.
    if (csidl & CSIDL_FLAG_CREATE) {
        if (!fs::CreateFolderTree(fs::FullPath(value)))
            return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
    } else if (!(csidl & CSIDL_FLAG_DONT_VERIFY) && !fs::PathIsDirectory(value)) {
        // Without the create or don't-verify flags, a missing folder fails, even though the path
        // itself was computed.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    path = value;
    return S_OK;
}

// The buffer must hold MAX_PATH wide characters. It is set to an empty string before the lookup,
// so it reads empty on any failure.
HRESULT SHGetFolderPath(int csidl, DWORD flags, wchar_t* path)
{
    if (!path)
        return E_INVALIDARG;
    path[0] = 0;
    std::wstring p;
    HRESULT hr = FolderPath(csidl, flags, p);
    if (SUCCEEDED(hr)) {
        std::copy(p.begin(), p.end(), path);
        path[p.size()] = 0;
    }
    return hr;
}

// Always asks for the current place. create adds CSIDL_FLAG_CREATE; otherwise the folder must
// already exist. Only success or failure survives the conversion to BOOL.
BOOL SHGetSpecialFolderPath(wchar_t* path, int csidl, BOOL create)
{
    HRESULT hr = SHGetFolderPath(csidl | (create ? CSIDL_FLAG_CREATE : 0), SHGFP_TYPE_CURRENT, path);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

} // namespace platform::env
