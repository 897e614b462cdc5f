// CleanSweep.cpp - backed-up deletions of keys, values and shortcut files.
#include "registry/CleanSweep.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/library.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"

namespace reg = platform::reg;
namespace fs = platform::fs;

namespace {

using platform::reg::Key;

void AddBackslash(std::wstring& folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
}

REGSAM ViewOf(bool is64Bit)
{
    return is64Bit ? KEY_WOW64_64KEY : 0;
}

std::wstring TimeStamp()
{
    static const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                             L"May",       L"June",     L"July",     L"August",
                                             L"September", L"October",  L"November", L"December"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return platform::text::Format(L"_%s_%02d_%02d_%02d_%02d_%02d", kMonths[local.tm_mon % 12], local.tm_mday,
                                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

// The value's name as the key keeps it.
std::wstring StoredValueName(reg::HKEY key, std::wstring_view name)
{
    std::wstring stored;
    for (DWORD i = 0; reg::EnumValue(key, i, &stored) == LONG(ERROR_SUCCESS); ++i)
        if (platform::text::EqualsNoCase(stored, name))
            return stored;
    return std::wstring(name);
}

bool Exists(const std::wstring& path)
{
    return fs::GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::wstring CCleanSweep::Location::Full() const
{
    return JoinRegPath(base, rest);
}

CCleanSweep::CCleanSweep(CRegistryCleanerEngine* owner)
    : m_owner(owner), m_reg32(RegBackupHeader()), m_reg64(RegBackupHeader())
{
    // The folder of the running program until the owner names the
    // machine's data folder.
    m_dataFolder = fs::ToWindowsPath(platform::lib::ProgramFolder());
    AddBackslash(m_dataFolder);
}

CCleanSweep::~CCleanSweep() = default;

void CCleanSweep::SetDataFolder(std::wstring folder)
{
    AddBackslash(folder);
    std::lock_guard lock(m_lock);
    m_dataFolder = std::move(folder);
}

std::wstring CCleanSweep::DataFolder() const
{
    std::lock_guard lock(m_lock);
    return m_dataFolder;
}

// ------------------------------------------------------------- backup sets

void CCleanSweep::BeginBackupSet()
{
    std::lock_guard lock(m_lock);
    const std::wstring stem = m_dataFolder + L"Backup\\SorvaneBak" + TimeStamp();
    std::wstring base = stem;
    for (int n = 2;; ++n) {
        if (!Exists(base + L".reg") && !Exists(base + L".64Bit.reg") && !Exists(base + L".bak") &&
            !Exists(base))
            break;
        base = stem + L"_" + std::to_wstring(n);
    }
    m_setBase = base;
    m_reg32.SetPath(base + L".reg");
    m_reg64.SetPath(base + L".64Bit.reg");
    m_bakList.SetPath(base + L".bak");
}

void CCleanSweep::EndBackupSet()
{
    std::lock_guard lock(m_lock);
    m_setBase.clear();
    m_reg32.Close();
    m_reg64.Close();
    m_bakList.Close();
}

void CCleanSweep::EnsureBackupSet()
{
    if (!InBackupSet())
        BeginBackupSet();
}

bool CCleanSweep::InBackupSet() const
{
    std::lock_guard lock(m_lock);
    return !m_setBase.empty();
}

std::wstring CCleanSweep::RegBackupPath(bool is64Bit) const
{
    std::lock_guard lock(m_lock);
    return m_setBase.empty() ? std::wstring() : m_setBase + (is64Bit ? L".64Bit.reg" : L".reg");
}

std::wstring CCleanSweep::BakListPath() const
{
    std::lock_guard lock(m_lock);
    return m_setBase.empty() ? std::wstring() : m_setBase + L".bak";
}

std::wstring CCleanSweep::BackupFolder() const
{
    std::lock_guard lock(m_lock);
    return m_setBase;
}

bool CCleanSweep::RegBackupCreated(bool is64Bit) const
{
    return is64Bit ? m_reg64.Created() : m_reg32.Created();
}

bool CCleanSweep::BakListCreated() const
{
    return m_bakList.Created();
}

void CCleanSweep::DeferBackupSync(bool defer)
{
    m_reg32.DeferSync(defer);
    m_reg64.DeferSync(defer);
}

LONG CCleanSweep::SyncBackups()
{
    if (LONG r = m_reg32.Sync())
        return r;
    return m_reg64.Sync();
}

// ---------------------------------------------------------------- deletions

std::vector<CCleanSweep::Location> CCleanSweep::Locate(HKEY root, std::wstring_view path, REGSAM view)
{
    std::vector<Location> found;
    std::vector<Location> candidates;
    if (root == reg::HKEY_CLASSES_ROOT) {
        candidates.push_back({reg::HKEY_CURRENT_USER, L"Software\\Classes", std::wstring(path)});
        candidates.push_back({reg::HKEY_LOCAL_MACHINE, L"Software\\Classes", std::wstring(path)});
    } else {
        candidates.push_back({root, L"", std::wstring(path)});
    }
    for (Location& c : candidates) {
        Key key;
        if (key.Open(c.root, c.Full(), KEY_READ | view, REG_OPTION_OPEN_LINK) == LONG(ERROR_SUCCESS)) {
            c.rest = StoredRegPath(c.root, c.base, c.rest, view);
            found.push_back(std::move(c));
        }
    }
    return found;
}

LONG CCleanSweep::ExportKeyTree(HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text)
{
    const std::vector<Location> at = Locate(root, path, ViewOf(is64Bit));
    if (at.empty())
        return LONG(ERROR_FILE_NOT_FOUND);
    std::u16string all;
    for (const Location& loc : at)
        if (LONG r = ExportRegTree(loc.root, loc.Full(), ViewOf(is64Bit), all))
            return r;
    text += all;
    return LONG(ERROR_SUCCESS);
}

LONG CCleanSweep::DeleteRegistryKey(HKEY root, std::wstring_view path, bool is64Bit)
{
    // An empty path would name the root itself.
    if (path.empty() || RegRootName(root).empty())
        return LONG(ERROR_INVALID_PARAMETER);
    const REGSAM view = ViewOf(is64Bit);
    const std::vector<Location> at = Locate(root, path, view);
    if (at.empty())
        return LONG(ERROR_FILE_NOT_FOUND);

    // Everything that goes is in the backup, on disk, before the first
    // deletion; otherwise nothing goes.
    std::u16string text;
    for (const Location& loc : at)
        if (LONG r = ExportRegTree(loc.root, loc.Full(), view, text))
            return r;
    EnsureBackupSet();
    if (LONG r = RegBackup(is64Bit).Append(text))
        return r;

    LONG result = LONG(ERROR_SUCCESS);
    for (const Location& loc : at) {
        LONG r = reg::DeleteTree(loc.root, loc.Full(), view);
        if (r == LONG(ERROR_SUCCESS))
            DeleteEmptyParentKeys(root, loc, false, is64Bit);
        else if (r != LONG(ERROR_FILE_NOT_FOUND))
            result = r;
    }
    return result;
}

LONG CCleanSweep::DeleteRegistryValue(HKEY root, std::wstring_view keyPath, std::wstring_view valueName,
                                      bool is64Bit)
{
    if (RegRootName(root).empty())
        return LONG(ERROR_INVALID_PARAMETER);
    const REGSAM view = ViewOf(is64Bit);
    struct Found {
        Location loc;
        std::wstring name;
        DWORD type;
        std::vector<std::uint8_t> data;
    };
    std::vector<Found> values;
    for (Location& loc : Locate(root, keyPath, view)) {
        Key key;
        if (LONG r = key.Open(loc.root, loc.Full(), KEY_READ | view, REG_OPTION_OPEN_LINK))
            return r;
        Found f{std::move(loc), {}, REG_NONE, {}};
        LONG r = reg::QueryValue(key.get(), valueName, &f.type, &f.data);
        if (r == LONG(ERROR_FILE_NOT_FOUND))
            continue;
        if (r != LONG(ERROR_SUCCESS))
            return r;
        f.name = StoredValueName(key.get(), valueName);
        values.push_back(std::move(f));
    }
    if (values.empty())
        return LONG(ERROR_FILE_NOT_FOUND);

    std::u16string text;
    for (const Found& f : values) {
        text += u"\r\n";
        if (!RenderRegKeyLine(text, RegBackupKeyPath(f.loc.root, f.loc.Full(), view)) ||
            !RenderRegValueLine(text, f.name, f.type, f.data))
            return LONG(ERROR_NOT_SUPPORTED);
    }
    EnsureBackupSet();
    if (LONG r = RegBackup(is64Bit).Append(text))
        return r;

    LONG result = LONG(ERROR_SUCCESS);
    for (const Found& f : values) {
        Key key;
        LONG r = key.Open(f.loc.root, f.loc.Full(), KEY_READ | KEY_WRITE | view, REG_OPTION_OPEN_LINK);
        if (r == LONG(ERROR_SUCCESS))
            r = reg::DeleteValue(key.get(), f.name);
        if (r == LONG(ERROR_SUCCESS))
            DeleteEmptyParentKeys(root, f.loc, true, is64Bit);
        else if (r != LONG(ERROR_FILE_NOT_FOUND))
            result = r;
    }
    return result;
}

void CCleanSweep::DeleteEmptyParentKeys(HKEY logicalRoot, const Location& at, bool startAtKey, bool is64Bit)
{
    const REGSAM view = ViewOf(is64Bit);
    std::wstring rest = at.rest;
    if (!startAtKey) {
        const std::size_t cut = rest.rfind(L'\\');
        if (cut == std::wstring::npos)
            return;
        rest.resize(cut);
    }
    while (!rest.empty()) {
        const Location parent{at.root, at.base, rest};
        {
            Key key;
            if (key.Open(parent.root, parent.Full(), KEY_READ | view, REG_OPTION_OPEN_LINK) !=
                LONG(ERROR_SUCCESS))
                return;
            // Empty when it has no first subkey and no first value: counting
            // them would walk all of a large parent for every deletion below it.
            std::wstring name;
            DWORD type = 0;
            std::vector<std::uint8_t> data;
            if (reg::EnumKey(key.get(), 0, &name) != LONG(ERROR_NO_MORE_ITEMS) ||
                reg::EnumValue(key.get(), 0, &name, &type, &data) != LONG(ERROR_NO_MORE_ITEMS))
                return;
        }
        std::u16string text = u"\r\n";
        if (!RenderRegKeyLine(text, JoinRegPath(RegRootName(parent.root), parent.Full())))
            return;
        if (RegBackup(is64Bit).Append(text) != LONG(ERROR_SUCCESS))
            return;
        if (reg::DeleteKey(parent.root, parent.Full(), view) != LONG(ERROR_SUCCESS))
            return;
        // The identity under which the empty-key category would report the
        // key, under the root the fix named.
        if (m_owner)
            m_owner->AddRepeatDetection(JoinRegPath(RegRootName(logicalRoot), rest), L"(default)", L"",
                                        is64Bit, REGPROBLEM_EMPTY_KEYS);
        const std::size_t cut = rest.rfind(L'\\');
        if (cut == std::wstring::npos)
            return;
        rest.resize(cut);
    }
}

LONG CCleanSweep::MoveFileToBackup(std::wstring_view filePath)
{
    if (filePath.empty())
        return LONG(ERROR_INVALID_PARAMETER);
    if (!Exists(std::wstring(filePath)))
        return LONG(ERROR_FILE_NOT_FOUND);
    EnsureBackupSet();
    const std::wstring folder = BackupFolder();
    const auto host = fs::HostPath(folder);
    std::error_code ec;
    if (!host || (!std::filesystem::create_directories(*host, ec) && ec))
        return host ? Win32FromErrno(ec.value()) : LONG(ERROR_PATH_NOT_FOUND);
    // A unique name in the folder: the file made to reserve it is removed
    // at once, the name is what counts.
    wchar_t temp[MAX_PATH + 1] = {};
    if (fs::GetTempFileName(folder, L"", 0, temp) == 0)
        return LONG(platform::GetLastError());
    const std::wstring target = temp;
    fs::DeleteFile(target);

    const std::u16string line = platform::text::ToUtf16(std::wstring(filePath) + L"," + target) + u"\r\n";
    if (LONG r = m_bakList.Append(line))
        return r;
    if (!fs::MoveFile(filePath, target))
        return LONG(platform::GetLastError());
    return LONG(ERROR_SUCCESS);
}
