// CategoryShortcuts.cpp - category 8, program shortcuts: every ".lnk" file of
// the drive whose target is gone, ordinary and installer-advertised alike.
#include "common/FolderStack.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/msi.h"
#include "platform/shelllink.h"
#include "platform/shellpath.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace fs = platform::fs;
namespace msi = platform::msi;
namespace shell = platform::shell;

namespace {

// Folders the walk does not enter.
const wchar_t* const kSkippedFolders[] = {L"sendto", L"sorvane", L"RECYCLER", L"System Volume Information"};

bool IsSkippedFolder(const std::wstring& name)
{
    for (const wchar_t* skipped : kSkippedFolders)
        if (platform::text::EqualsNoCase(name, skipped))
            return true;
    return false;
}

// The left-alone answer for a target the walk cannot judge: a bare drive
// root of removable media, or a network path.
bool TargetCannotBeJudged(const std::wstring& target)
{
    if (target.size() == 3) {
        const UINT type = shell::GetDriveType(target);
        if (type == DRIVE_CDROM || type == DRIVE_REMOVABLE)
            return true;
    }
    return shell::PathIsNetworkPath(target) != FALSE;
}

// `top` ends with a backslash; the search pattern is folder + "*.*". The
// folders on the way down are kept on a list of the walk's own, not on the
// stack: the drive's folders may nest deeper than any stack reaches.
void ScanShortcutFolder(CRegistryCleanerEngine& engine, const std::wstring& top)
{
    CountFileCheck();
    FolderStack walk(top, L"*.*");
    while (!walk.Empty()) {
        const fs::FindData* entry = walk.Next();
        if (!entry) {
            walk.Leave();
            continue;
        }
        if (engine.IsCancelled())
            return;
        const fs::FindData& data = *entry;
        const std::wstring path = walk.Folder() + data.cFileName;
        engine.NotifyScanItem(path);
        if (data.cFileName == L"." || data.cFileName == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A link to another folder (a junction, a symbolic link into the
            // host's file system) is not part of this drive: never followed.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            if (!IsSkippedFolder(data.cFileName)) {
                CountFileCheck();
                walk.Enter(data.cFileName);
            }
            continue;
        }
        if (!data.cFileName.ends_with(L".lnk"))
            continue;
        std::wstring target;
        if (ResolveShortcutTarget(path, target, engine.IsWow64()))
            continue;
        if (TargetCannotBeJudged(target) ||
            (!target.empty() && MayStillResolve(ReduceCommandLine(target, false), engine.IsWow64())))
            continue;
        ReportProblem(engine, path, target, target, REGPROBLEM_SHORTCUTS, false);
    }
}

} // namespace

bool ResolveShortcutTarget(std::wstring_view shortcutPath, std::wstring& target, bool is64Bit)
{
    target.clear();
    wchar_t product[msi::MAX_GUID_CHARS + 1] = {};
    wchar_t component[msi::MAX_GUID_CHARS + 1] = {};
    if (msi::MsiGetShortcutTarget(shortcutPath, product, nullptr, component) == ERROR_SUCCESS && product[0]) {
        // An advertised shortcut: its target is wherever the installer put
        // the component. Without a component code in the descriptor the
        // installer would pick it from the feature; nothing here can tell.
        if (!component[0])
            return true;
        wchar_t path[MAX_PATH] = {};
        DWORD chars = MAX_PATH;
        switch (msi::MsiGetComponentPath(product, component, path, &chars)) {
        case msi::INSTALLSTATE_LOCAL:
        case msi::INSTALLSTATE_SOURCE:
        case msi::INSTALLSTATE_NOTUSED: {
            const std::wstring reduced = ReduceCommandLine(path, false);
            CountFileCheck();
            if (fs::PathFileExists(reduced)) {
                target = path;
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

    shell::ShellLink link;
    if (FAILED(link.Load(shortcutPath)))
        return true;
    link.Resolve(shell::SLR_NO_UI | shell::SLR_UPDATE);
    wchar_t raw[MAX_PATH] = {};
    if (link.GetPath(raw, MAX_PATH, shell::SLGP_RAWPATH) != S_OK)
        return true;
    target = raw;
    const std::wstring reduced = ReduceCommandLine(raw, false);
    if (FileExistsInView(reduced, is64Bit))
        return true;
    return platform::GetLastError() == ERROR_LOGON_FAILURE;
}

std::wstring ShortcutSearchRoot()
{
    const std::wstring current = fs::CurrentDirectory();
    std::wstring drive = current.size() >= 2 && current[1] == L':' ? current.substr(0, 2) : std::wstring();
    // A current folder on no drive of the machine, or on a drive that stands
    // for the host's own folders, is no disk of the machine to walk.
    const UINT type = drive.empty() ? UINT(DRIVE_NO_ROOT_DIR) : shell::GetDriveType(drive);
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_REMOTE) {
        const std::wstring windows = platform::env::WindowsDirectory();
        drive = windows.size() >= 2 && windows[1] == L':' ? windows.substr(0, 2) : std::wstring(L"C:");
    }
    return drive + L"\\";
}

void ScanShortcuts(CRegistryCleanerEngine& engine)
{
    // One pass: a file-system walk has no registry views.
    engine.RunCategoryPasses(REGPROBLEM_SHORTCUTS,
                             [&](bool, bool) { ScanShortcutFolder(engine, ShortcutSearchRoot()); });
}
