// FullScan.cpp - the full scan: the paths to examine (from the options and
// the machine, with covered paths dropped), the specialists' own passes, and
// the walk that hands every file to the file specialists.
//
// The walk keeps to the machine's own drives: a path whose drive is not one
// of the prefix's fixed drives (the host's Z:), or that reaches outside its
// drive through a link, is neither walked nor scanned, and links met inside
// a walked folder are skipped.
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "IAppPathManager.h"
#include "IProcessListManager.h"
#include "ISwitchyard.h"
#include "ScanManager.h"
#include "SysHelpers.h"
#include "UtilityIds.h"
#include "platform/fs.h"
#include "platform/lasterror.h"

namespace {

// The special folders of a full scan, in order: cookies, desktop directory,
// common application data, favourites, start menu, programs, Windows,
// system, program files.
constexpr int kSpecialFolders[] = {33, 16, 35, 6, 11, 2, 36, 37, 38};

// Compares whole path elements rather than characters, so "C:/a/b" and "C:/a" are both within
// "C:/a", but "C:/ab" is not. An empty element of `outer`, such as the one left by its trailing
// separator, is not compared.
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator of the outer path
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

// Only a path of the form "X:..." can pass. Its root must be a fixed drive, and its letter must
// appear in platform::fs::Drives(). Its host form, with links resolved, must also stay under that
// drive's resolved target. Any failure to convert or canonicalise gives false, as do UNC and
// relative paths. For example, "c:\\x" is checked under the root "c:\\" against the drive listed
// as 'C'.
bool CScanManager::OnMachineDrive(const std::wstring& path)
{
    if (path.size() < 2 || path[1] != L':')
        return false;
    const std::wstring root = path.substr(0, 2) + L"\\";
    if (platform::fs::GetDriveType(root) != DRIVE_FIXED)
        return false;
    // The letter is upper-cased so that "c:" and "C:" find the same drive entry.
    const wchar_t letter = wchar_t(std::towupper(path[0]));
    for (const platform::fs::Drive& drive : platform::fs::Drives()) {
        if (drive.letter != letter)
            continue;
        std::filesystem::path host;
        // The machine path is turned into its host path so that it can be compared with the
        // drive's host target.
        if (!platform::fs::ToHostPath(path, host))
            return false;
        std::error_code ec;
        // The target is resolved too, so that both sides of Within are in resolved form.
        const auto top = std::filesystem::canonical(drive.target, ec);
        if (ec)
            return false;
        // weakly_canonical resolves links in the part of the path that exists and accepts a
        // missing tail. A link that points off the drive therefore yields a path outside `top`.
        const auto real = std::filesystem::weakly_canonical(host, ec);
        return !ec && Within(real, top);
    }
    return false;
}

// Both strings are normalised first, and then compared exactly. Outer covers inner when inner
// starts with it and the match ends at a path boundary. For example, "C:\\a" covers "C:\\a" and
// "C:\\a\\b" but not "C:\\ab". "C:\\" covers "C:\\ab" because it ends with a backslash. An empty
// outer covers nothing.
bool CScanManager::PathCovers(IFileUtil* files, const std::wstring& outer, const std::wstring& inner)
{
    std::wstring a = outer, b = inner;
    files->NormalizePath(a);
    files->NormalizePath(b);
    if (a.empty() || b.size() < a.size() || b.compare(0, a.size(), a) != 0)
        return false;
    return b.size() == a.size() || a.back() == L'\\' || b[a.size()] == L'\\';
}

// Every pair of entries is compared, so the cost grows with the square of the count. An entry is
// kept unless some other entry covers it. Kept entries stay in input order. For example,
// {"C:\\a\\b", "C:\\a", "C:\\a"} keeps only the "C:\\a" at index 1.
std::vector<std::wstring> CScanManager::DropCoveredPaths(IFileUtil* files,
                                                         const std::vector<std::wstring>& paths)
{
    std::vector<std::wstring> kept;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool covered = false;
        for (std::size_t j = 0; j < paths.size() && !covered; ++j) {
            if (i == j || !PathCovers(files, paths[j], paths[i]))
                continue;
            // Of two equal entries the earlier one stays.
            covered = !PathCovers(files, paths[i], paths[j]) || j < i;
        }
        if (!covered)
            kept.push_back(paths[i]);
    }
    return kept;
}

// Rewrites the options' path list in place, in this order: process and module images (option 0),
// then logical drives (option 4), then special folders (option 3). It then keeps only paths on
// machine drives that no other path covers. `processes` receives the process images that passed.
// Without the IFileUtil service, nothing changes.
void CScanManager::BuildScanPaths(IScanOptions* options, std::vector<std::wstring>& processes)
{
    auto files = Ref<IFileUtil>::Adopt(GetExtService<IFileUtil>(m_yard, IID_IFileUtil));
    auto appPaths = Ref<IAppPathManager>::Adopt(GetExtService<IAppPathManager>(m_yard, IID_IAppPathManager));
    auto processList =
        Ref<IProcessListManager>::Adopt(GetExtService<IProcessListManager>(m_yard, IID_IProcessListManager));
    if (!files)
        return;

    if (options->GetOption0() && processList) {
        processList->Refresh();
        for (LONG i = 0; i < processList->GetProcessCount(); ++i) {
            std::wstring path;
            processList->GetProcessPath(i, path);
            if (!OnMachineDrive(path))
                continue;
            options->AddPath(path);
            // Process images are also handed back, so that ScanPaths can scan them as tagged
            // entries.
            processes.push_back(path);
        }
        for (LONG i = 0; i < processList->GetModuleCount(); ++i) {
            std::wstring path;
            processList->GetModulePath(i, path);
            if (OnMachineDrive(path))
                options->AddPath(path);
        }
    }
    // Drives are added only while the list is empty. Any path added by option 0 or by the caller
    // therefore suppresses them.
    if (options->GetOption4() && options->GetPathCount() == 0) {
        if (FileList* drives = files->GetLogicalDrives()) {
            for (const std::wstring& drive : *drives)
                options->AddPath(drive);
            // The drive list is handed back to the file utility once its entries are copied.
            files->FreeDriveList(drives);
        }
    }
    if (options->GetOption3() && appPaths) {
        for (const int csidl : kSpecialFolders) {
            const std::wstring folder = appPaths->GetFolderPath(csidl);
            if (!folder.empty())
                options->AddPath(folder);
        }
        // Under WOW64 the 64-bit program files folder is added as well.
        if (IsWow64())
            options->AddPath(GetProgramFilesW6432());
    }

    // The filter also covers paths the caller put into the options. A caller's path that is off
    // the machine's drives is removed as well.
    std::vector<std::wstring> paths;
    for (LONG i = 0; i < options->GetPathCount(); ++i) {
        std::wstring path;
        options->GetPath(path, i);
        if (OnMachineDrive(path))
            paths.push_back(std::move(path));
    }
    const std::vector<std::wstring> kept = DropCoveredPaths(files.get(), paths);
    // The list is cleared and refilled so that ScanPaths and the log's ApplyScanOptions see only
    // the reduced set.
    options->ClearPaths();
    for (const std::wstring& path : kept)
        options->AddPath(path);
}

// The paths are built first because both the specialists and the walk read them from the options.
// The specialists' three passes run as one block, and the file walk runs after them. A stop is
// checked before each of the two. The log receives the options whether or not the scan stopped. On
// a stop, completion is left to FinishStopped, which reports how far the job came.
void CScanManager::FullScan(CScanController* controller)
{
    IScanOptions* options = controller->GetScanOptions();
    std::vector<std::wstring> processes;
    BuildScanPaths(options, processes);
    if (!controller->IsStopRequested()) {
        m_specialists->BeforeScan(controller);
        m_specialists->Scan(controller);
        m_specialists->AfterScan(controller);
    }
    if (!controller->IsStopRequested())
        ScanPaths(controller, processes);
    const bool stopped = controller->IsStopRequested() != 0;
    if (stopped && m_log)
        m_log->LogEvent(L"SCAN_ABORTED", L"", platform::GetLastError(), L"", L"");
    if (m_log)
        m_log->ApplyScanOptions(options);
    if (!stopped)
        controller->Complete(controller->GetItemCount());
}

// Process images go to the back of the queue, tagged 1 and sized. With option 11, every option
// path is pushed to the front, which reverses their order. For example, paths {A, B} and process
// {P} give the queue B, A, P. Each entry is walked with the verdict cache on. Then, if no stop
// came and the extension and its scanner are present, the extension passes run.
void CScanManager::ScanPaths(CScanController* controller, const std::vector<std::wstring>& processes)
{
    if (!m_files)
        return;
    IScanOptions* options = controller->GetScanOptions();
    std::deque<Ref<IFileEntry>> work;
    for (const std::wstring& path : processes) {
        std::wstring copy = path;
        auto entry = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(copy, FALSE));
        if (!entry)
            continue;
        // ScanFile reads this tag so that process images bypass the verdict cache.
        entry->SetTag(1); // a process image
        const ULONGLONG size = m_files->GetFileSize(path);
        // The 64-bit size is split into its low and high 32-bit halves.
        entry->SetSize(DWORD(size), DWORD(size >> 32));
        work.push_back(std::move(entry));
    }
    if (options->GetOption11()) {
        for (LONG i = 0; i < options->GetPathCount(); ++i) {
            std::wstring path;
            options->GetPath(path, i);
            // Folders get no size. Files take their size from the file utility.
            const bool directory = platform::fs::PathIsDirectory(path) != FALSE;
            const ULONGLONG size = directory ? 0 : m_files->GetFileSize(path);
            auto entry = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(path, directory ? TRUE : FALSE));
            if (!entry)
                continue;
            if (!directory)
                entry->SetSize(DWORD(size), DWORD(size >> 32));
            work.push_front(std::move(entry));
        }
    }
    for (const Ref<IFileEntry>& entry : work) {
        // A pause blocks here, and a stop ends the queue before the next entry starts.
        controller->WaitWhilePaused();
        if (controller->IsStopRequested())
            break;
        // A folder is walked with recursion on. A file entry only reaches ScanFile.
        RunCompare(controller, entry.get(), entry->IsDirectory() != FALSE, true);
    }
    if (controller->IsStopRequested() || !(m_initCode & CORVATH_INIT_EXTENSION) || !m_scanner)
        return;
    // One extension pass: the option that enables it, the status kind that announces it, and the
    // scanner method that runs it.
    struct Pass {
        LONG (IScanOptions::*option)();
        LONG kind;
        void (IEngineExtensionScanner::*run)(IScanController*);
    };
    const Pass passes[] = {{&IScanOptions::GetOption6, 2, &IEngineExtensionScanner::PassOption6},
                           {&IScanOptions::GetOption7, 3, &IEngineExtensionScanner::PassOption7},
                           {&IScanOptions::GetOption8, 4, &IEngineExtensionScanner::PassOption8},
                           {&IScanOptions::GetOption9, 5, &IEngineExtensionScanner::PassOption9}};
    // The passes run in table order and report status kinds 2 through 5. A stop prevents any later
    // pass.
    for (const Pass& pass : passes) {
        if (controller->IsStopRequested())
            break;
        // A zero option skips its pass without announcing it.
        if (!(options->*pass.option)())
            continue;
        controller->UpdateStatus(pass.kind, L"", 0);
        (m_scanner.get()->*pass.run)(controller);
    }
}

// An iterative depth-first walk. `take` either scans a file or lists a folder onto `folders`. The
// loop always reads from the top folder, so a subfolder is finished before its parent's next
// entry. With `recurse` false, the start folder's files are scanned but its subfolders are
// skipped.
void CScanManager::RunCompare(CScanController* controller, IFileEntry* entry, bool recurse, bool useCache)
{
    // The folders on the way down, each with its listing, on a list of the
    // walk's own, not the stack: the machine's folders may nest deeper than
    // any stack reaches.
    struct Folder {
        // The machine path of the folder, ending in a backslash, so that appending a child's name
        // gives the child's path.
        std::wstring base;
        // The folder's host path. When it is empty, children get no host path here.
        std::string host;
        std::vector<platform::fs::HostFolderEntry> listing;
        // Index of the next listing entry to take. It equals the listing size once the folder is
        // done.
        std::size_t next = 0;
    };
    std::vector<Folder> folders;
    // A file is scanned; a folder is listed onto the walk.
    auto take = [&](IFileEntry* e) {
        controller->WaitWhilePaused();
        if (controller->IsStopRequested())
            return;
        if (!e->IsDirectory()) {
            ScanFile(controller, e, useCache);
            return;
        }
        Folder folder;
        folder.base = e->GetPath();
        // The backslash is added only when missing, so a root such as "C:\\" stays as it is.
        if (folder.base.empty() || folder.base.back() != L'\\')
            folder.base += L'\\';
        // The folder is listed by its host path, and every entry under the
        // name the machine's programs see: a file whose name no Windows path
        // can spell ("a:b.exe", "a?.exe", "a\\b.exe") is scanned all the
        // same, read by its host name.
        folder.host = e->GetHostPath();
        // A folder that cannot be listed is dropped and its contents are not scanned.
        if (platform::fs::ListWalkedFolder(folder.base, folder.host, folder.listing))
            folders.push_back(std::move(folder));
    };
    take(entry);
    while (!folders.empty()) {
        Folder& folder = folders.back();
        // The listing is exhausted, so the walk returns to the parent folder.
        if (folder.next == folder.listing.size()) {
            folders.pop_back();
            continue;
        }
        controller->WaitWhilePaused();
        // After a stop, folders are popped one per turn without reading further. The walk ends
        // soon and scans nothing more.
        if (controller->IsStopRequested()) {
            folders.pop_back();
            continue;
        }
        const platform::fs::HostFolderEntry& listed = folder.listing[folder.next++];
        const platform::fs::FindData& found = listed.data;
        // Links (and junctions) are neither followed nor scanned.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // When not recursing, subfolders are neither scanned nor listed.
        if (directory && !recurse)
            continue;
        std::wstring path = folder.base + found.cFileName;
        auto child = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(path, directory ? TRUE : FALSE));
        if (!child)
            continue;
        // The child's host path joins the parent's host path with '/' and the listed host name,
        // which can differ from cFileName. A folder whose name IsRedirectedFolderName matches is
        // not given one here.
        if (!folder.host.empty() && !(directory && platform::fs::IsRedirectedFolderName(found.cFileName)))
            child->SetHostPath(folder.host + '/' + listed.hostName);
        // Files take their size straight from the listing, so no further size query is needed.
        if (!directory)
            child->SetSize(found.nFileSizeLow, found.nFileSizeHigh);
        // If the child is a folder, it becomes the top of `folders` and is walked before this
        // folder continues.
        take(child.get());
    }
}

// Each file posts status kind 0 with its path. The verdict cache can skip a file only when
// `useCache` is set and the file is not a process image. After the specialists, the extension
// scanner gets the file if nothing was found, option 5 is set and the file is not ignored. A
// non-negative result counts as found. Without the extension bit, the method returns before
// anything is written to the cache.
void CScanManager::ScanFile(CScanController* controller, IFileEntry* entry, bool useCache)
{
    const std::wstring path = entry->GetPath();
    controller->UpdateStatus(0, path, 0);
    const bool processImage = entry->GetTag() == 1;
    // A cached verdict above zero means the file needs no further scan.
    if (useCache && !processImage && m_filter && m_filter->QueryVerdictCache(entry) > 0)
        return;
    bool found = m_specialists->ScanFileAllSpecialists(controller, entry);
    if (!(m_initCode & CORVATH_INIT_EXTENSION))
        return;
    if (!found && m_scanner && controller->GetScanOptions()->GetOption5() &&
        !(m_ignore && m_ignore->IsFileIgnored(path)))
        found = m_scanner->ScanFile(controller, path, controller->GetScanOptions()->GetOption10()) >= 0;
    // A file that no one flagged is recorded with verdict 1, so later cached scans skip it.
    if (!found && useCache && m_filter)
        m_filter->AddToVerdictCache(entry, 1);
}
