// Janitor.cpp - record first, then change: registry values and keys, files
// and folders, renames, text files, hosts lines and deletions at restart.
#include "Janitor.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "IAppPathManager.h"
#include "IFileUtil.h"
#include "ILoggingManager.h"
#include "IProcessManager.h"
#include "IQuarantineManager.h"
#include "IRegistryUtil.h"
#include "ISandBoxManager.h"
#include "ISwitchyard.h"
#include "ProcessManager.h"
#include "QuarantineEntry.h"
#include "RegistryAccess.h"
#include "platform/errortext.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/regkey.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace fs = platform::fs;

namespace {

// 0 when the value is there, ERROR_FILE_NOT_FOUND when it or its key is
// not, else why it cannot be told.
LONG ValuePresence(IRegistryValue* value)
{
    platform::reg::Key key;
    const LONG opened = key.Open(value->GetRoot(), value->GetKeyPath(),
                                 regaccess::kRead | regaccess::ViewFlag(value->GetView()));
    if (opened != 0)
        return opened;
    return platform::reg::QueryValue(key.get(), value->GetName(), nullptr, nullptr, nullptr);
}

// Archive names handed out in this process, so two janitors of the same
// second get different ones before either has made its file.
std::mutex g_namesLock;
std::set<std::wstring> g_reservedNames;

std::wstring ArchiveKey(const std::wstring& path)
{
    std::wstring full = fs::FullPath(path);
    return platform::text::ToUpper(full.empty() ? path : full);
}

// Windows refuses to delete the image of a running process; so does the
// janitor, since here the file would go and the program run on.
BOOL DeleteUnlessRunning(const std::wstring& path)
{
    if (!ProcessesRunningFrom(path).empty()) {
        platform::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return fs::DeleteFile(path);
}

struct TreeEntry {
    std::wstring path;
    bool folder;
};

// Every entry below the folder, parents before their contents; links are
// listed as links and never entered.
void ListTree(const std::wstring& folder, std::vector<TreeEntry>& out, std::vector<std::wstring>& links)
{
    fs::FindData data;
    const fs::ScopedFind find(fs::FindFirstFile(folder + L"\\*", &data));
    if (!find.IsValid())
        return;
    do {
        if (data.cFileName == L"." || data.cFileName == L"..")
            continue;
        const std::wstring path = folder + L'\\' + data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            links.push_back(path);
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back({path, true});
            ListTree(path, out, links);
        } else {
            out.push_back({path, false});
        }
    } while (fs::FindNextFile(find.Get(), &data));
}

} // namespace

CJanitor::CJanitor(IQuarantineManager* quarantine, ISwitchyard* host, IEngineClock* clock)
    : m_quarantine(Ref<IQuarantineManager>::Share(quarantine)),
      m_registryUtil(ExtService<IRegistryUtil>(host, IID_IRegistryUtil)),
      m_fileUtil(ExtService<IFileUtil>(host, IID_IFileUtil)),
      m_logging(ExtService<ILoggingManager>(host, IID_ILoggingManager)),
      m_appPaths(ExtService<IAppPathManager>(host, IID_IAppPathManager)),
      m_processes(ExtService<IProcessManager>(host, IID_IProcessManager)),
      m_sandbox(ExtService<ISandBoxManager>(host, IID_ISandBoxManager)),
      m_clock(clock ? clock : SystemEngineClock())
{
    m_entry = Ref<IQuarantineEntry>::Adopt(m_quarantine->NewEntry());
    if (m_entry)
        m_entry->SetArchivePath(BuildArchivePath());
}

CJanitor::~CJanitor()
{
    if (m_entry) {
        std::size_t count = 0;
        if (QuarantineItemList* items = m_entry->GetItems()) {
            count = items->size();
            m_entry->FreeItems(items);
        }
        if (count > 0)
            m_quarantine->SaveEntry(m_entry.get());
        else
            m_quarantine->DeleteEntry(m_entry.get());
    }
    // The entry goes before the services it may still reach.
    m_entry.reset();
}

std::wstring CJanitor::BuildArchivePath()
{
    std::wstring data = m_appPaths ? m_appPaths->GetPath(APP_PATH_DATA) : std::wstring();
    while (!data.empty() && data.back() == L'\\')
        data.pop_back();
    if (data.empty())
        return std::wstring();
    const std::wstring folder = data + L"\\Quarantine Archives";
    // Tavlo's own folder: a link planted in its place is not followed, so
    // no archive of what is quarantined goes where it leads (and without an
    // archive nothing is deleted).
    if (!fs::CreateOwnFolder(data, folder))
        return std::wstring();
    const SYSTEMTIME t = m_clock->GetSystemTime();
    const std::wstring stem =
        platform::text::Format(L"%s\\%02u%02u%02u%02u%02u%02u", folder.c_str(), t.wMonth, t.wDay,
                               t.wYear % 100, t.wHour, t.wMinute, t.wSecond);
    std::lock_guard lock(g_namesLock);
    for (int n = 0;; ++n) {
        const std::wstring candidate = stem + (n ? std::to_wstring(n) : std::wstring()) + L".zip";
        const std::wstring key = platform::text::ToUpper(candidate);
        if (fs::PathFileExists(candidate) || g_reservedNames.count(key))
            continue;
        g_reservedNames.insert(key);
        return candidate;
    }
}

void CJanitor::Log(const wchar_t* event, const std::wstring& data, DWORD error)
{
    if (m_logging)
        m_logging->LogEvent(event, data, error, std::wstring(), std::wstring());
}

void CJanitor::NoteFailure(bool recording, const std::wstring& subject, DWORD error)
{
    if (!m_failure.empty())
        return;
    std::wstring why = platform::SystemErrorText(error ? error : DWORD(kRecordFailed));
    while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r' || why.back() == L'.'))
        why.pop_back();
    if (recording) {
        // A database whose place holds no file keeps nothing: it is named
        // with what stands there, which no system message says.
        const auto* entry = dynamic_cast<CQuarantineEntry*>(m_entry.get());
        if (const CQuarantineManager* manager = entry ? entry->Manager() : nullptr) {
            const std::wstring problem = manager->DatabaseFileProblem();
            if (!problem.empty()) {
                m_failure = L"the quarantine " + manager->DatabasePath() + L" could not keep " + subject +
                            L" (" + problem + L")";
                return;
            }
        }
        std::wstring folder = m_appPaths ? m_appPaths->GetPath(APP_PATH_DATA) : std::wstring();
        while (!folder.empty() && folder.back() == L'\\')
            folder.pop_back();
        m_failure = L"the quarantine in " + folder + L" could not keep " + subject + L" (" + why + L")";
    } else {
        m_failure = subject + L" could not be changed (" + why + L")";
    }
}

LONG CJanitor::Changed(LONG result, const std::wstring& subject)
{
    if (result != 0)
        NoteFailure(false, subject, DWORD(result));
    return result;
}

template <class Record, class Change>
LONG CJanitor::RecordThenChange(const std::wstring& subject, Record record, Change change)
{
    platform::SetLastError(0);
    if (m_record && !record()) {
        NoteFailure(true, subject, platform::GetLastError());
        return kRecordFailed;
    }
    return Changed(change(), subject);
}

std::wstring CJanitor::GetFailure()
{
    return NoThrow<std::wstring>(std::wstring(), [&] { return m_failure; });
}

BOOL CJanitor::TakeBack()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!m_entry)
            return TRUE; // nothing is changed unrecorded: nothing was changed
        auto* entry = dynamic_cast<CQuarantineEntry*>(m_entry.get());
        return entry && entry->TakeBack() ? TRUE : FALSE;
    });
}

// ----------------------------------------------------------- registry

LONG CJanitor::ReplaceRegistryValueData(IRegistryValue* value, DWORD type, const BYTE* data, DWORD size)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!value || !m_entry || !m_registryUtil)
            return LONG(ERROR_INVALID_PARAMETER);
        // The old state is what the value holds now. The data it held when it
        // was found may be the very data this repair undoes, so a value that
        // has gone since is recorded as absent, and one that cannot be read is
        // not changed at all.
        LONG action = QUARANTINE_REGVALUE_REPLACED;
        if (value->Read(FALSE) != 0) {
            const LONG presence = ValuePresence(value);
            if (presence != LONG(ERROR_FILE_NOT_FOUND))
                return presence == 0 ? LONG(ERROR_ACCESS_DENIED) : presence;
            action = QUARANTINE_REGVALUE_ABSENT;
            value->SetData(nullptr, 0, type);
        }
        const std::wstring subject = m_registryUtil->ValueDisplayPath(value);
        platform::SetLastError(0);
        if (m_record && !m_entry->AddRegistryValue(value, action)) {
            NoteFailure(true, subject, platform::GetLastError());
            return kRecordFailed;
        }
        value->SetData(data, size, type);
        if (value->GetSize() != (data ? size : 0) || value->GetType() != type)
            return LONG(ERROR_NOT_ENOUGH_MEMORY); // writing now would put back what was read
        auto key = Ref<IRegistryKey>::Adopt(m_registryUtil->KeyOfValue(value));
        if (!key)
            return LONG(ERROR_NOT_ENOUGH_MEMORY);
        key->Open(FALSE);
        const LONG result = key->WriteValue(value);
        key->Close();
        return Changed(result, subject);
    });
}

LONG CJanitor::CreateRegistryValue(IRegistryValue* value)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!value || !m_entry)
            return LONG(ERROR_INVALID_PARAMETER);
        auto copy = Ref<IRegistryValue>::Adopt(value->Clone());
        if (!copy)
            return LONG(ERROR_NOT_ENOUGH_MEMORY);
        // An existing value keeps its present data and has nothing to undo; only
        // a value this call makes is recorded, so that its restore removes it.
        if (copy->Exists())
            return 0;
        return RecordThenChange(
            m_registryUtil ? m_registryUtil->ValueDisplayPath(copy.get()) : L"",
            [&] { return m_entry->AddRegistryValue(copy.get(), QUARANTINE_REGVALUE_CREATED) != 0; },
            [&] { return copy->CreateAndWrite(); });
    });
}

CJanitor::KeyOutcome CJanitor::QuarantineValue(IRegistryValue* value)
{
    if (!value || !m_entry || !m_registryUtil)
        return {false, LONG(ERROR_INVALID_PARAMETER)};
    auto copy = Ref<IRegistryValue>::Adopt(value->Clone());
    if (!copy)
        return {false, LONG(ERROR_NOT_ENOUGH_MEMORY)};
    copy->Read(FALSE);
    platform::SetLastError(0);
    const bool recorded = !m_record || m_entry->AddRegistryValue(copy.get(), QUARANTINE_REGVALUE_DELETED);
    const DWORD error = recorded ? 0 : platform::GetLastError();
    const std::wstring subject =
        m_registryUtil->NameFromRoot(copy->GetRoot()) + L"\\" + copy->GetKeyPath() + L"\\" + copy->GetName();
    Log(recorded ? L"REGVALUE_QUARANTINE_SUCCESS" : L"REGVALUE_QUARANTINE_FAILED", subject, error);
    if (!recorded)
        NoteFailure(true, subject, error);
    const LONG result = recorded ? Changed(copy->Delete(), subject) : kRecordFailed;
    return {recorded, result};
}

LONG CJanitor::QuarantineRegistryValue(IRegistryValue* value)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY),
                         [&]() -> LONG { return QuarantineValue(value).result; });
}

LONG CJanitor::CreateRegistryKey(IRegistryKey* key)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!key || !m_entry)
            return LONG(ERROR_INVALID_PARAMETER);
        auto copy = Ref<IRegistryKey>::Adopt(key->Clone());
        if (!copy)
            return LONG(ERROR_NOT_ENOUGH_MEMORY);
        // A key that is there already is only opened; recording it as made would
        // let its restore delete a tree that was never ours.
        if (copy->Exists())
            return copy->Create();
        return RecordThenChange(
            m_registryUtil ? m_registryUtil->KeyDisplayPath(copy.get()) : L"",
            [&] { return m_entry->AddRegistryKey(copy.get(), QUARANTINE_REGKEY_CREATED) != 0; },
            [&] { return copy->Create(); });
    });
}

CJanitor::KeyOutcome CJanitor::QuarantineKey(IRegistryKey* key)
{
    if (!key || !m_entry || !m_registryUtil)
        return {false, LONG(ERROR_INVALID_PARAMETER)};
    auto copy = Ref<IRegistryKey>::Adopt(key->Clone());
    if (!copy)
        return {false, LONG(ERROR_NOT_ENOUGH_MEMORY)};
    // Values and the whole tree below (recursive load: opens, reads, closes).
    // Deleting after a listing that missed part of the tree would take that part unrecorded.
    const std::wstring subject = m_registryUtil->NameFromRoot(copy->GetRoot()) + L"\\" + copy->GetPath();
    if (const LONG rc = copy->LoadSubKeys(TRUE); rc != 0) {
        if (rc == LONG(ERROR_NOT_SUPPORTED) && m_failure.empty())
            m_failure = subject + L" could not be changed (it holds keys more than " +
                        std::to_wstring(platform::reg::kMaxWalkDepth) +
                        L" levels below it, deeper than Windows keeps keys, which are left as they are)";
        NoteFailure(false, subject, DWORD(rc));
        return {false, rc};
    }
    bool everything = true;
    for (DWORD i = 0; i < copy->GetValueCount(); ++i)
        everything &= QuarantineValue(copy->GetValue(i)).recorded;
    for (DWORD i = 0; i < copy->GetSubKeyCount(); ++i)
        everything &= QuarantineKey(copy->GetSubKey(i)).recorded;
    platform::SetLastError(0);
    const bool recorded = !m_record || m_entry->AddRegistryKey(copy.get(), QUARANTINE_REGKEY_DELETED);
    const DWORD error = recorded ? 0 : platform::GetLastError();
    Log(recorded ? L"REGKEY_QUARANTINE_SUCCESS" : L"REGKEY_QUARANTINE_FAILED", subject, error);
    if (!recorded)
        NoteFailure(true, subject, error);
    // Deleting the tree would take whatever below it could not be recorded.
    const LONG result = recorded && everything ? Changed(copy->DeleteTree(), subject) : kRecordFailed;
    return {recorded && everything, result};
}

LONG CJanitor::QuarantineRegistryKey(IRegistryKey* key)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG { return QuarantineKey(key).result; });
}

// -------------------------------------------------------------- files

bool CJanitor::RecordFile(const std::wstring& path)
{
    platform::SetLastError(0);
    const bool recorded = !m_record || (m_entry && m_entry->AddArchivedFile(path));
    const DWORD error =
        recorded ? 0 : (platform::GetLastError() ? platform::GetLastError() : DWORD(kRecordFailed));
    Log(recorded ? L"FILE_QUARANTINE_SUCCESS" : L"FILE_QUARANTINE_FAILED", path, error);
    if (!recorded)
        NoteFailure(true, path, error);
    if (recorded) {
        // Only a shortcut: a file missing from the set is recorded once
        // more before a delete at restart, never left unrecorded.
        NoThrow([&] { m_archived.insert(ArchiveKey(path)); });
    }
    return recorded;
}

bool CJanitor::DeleteRecordedFile(const std::wstring& path, int attempts)
{
    if (DeleteUnlessRunning(path))
        return true;
    for (int i = 0; i < attempts; ++i) {
        if (m_processes)
            m_processes->TerminateProcessByPath(path, TRUE);
        m_clock->Sleep(500);
        if (DeleteUnlessRunning(path))
            return true;
    }
    return false;
}

LONG CJanitor::QuarantineFile(std::wstring path, BOOL remove)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        const DWORD attributes = fs::GetFileAttributes(path);
        const bool isFile = attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!isFile) {
            if (!remove)
                return 0; // nothing is recorded for a folder left in place
            // A link to a folder is never walked: what lies behind it is not
            // the item's.
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return 5;
            return QuarantineFolder(path);
        }
        const bool recorded = RecordFile(path);
        if (!remove)
            return recorded ? 0 : 5;
        // Nothing is deleted that is not safe in the archive.
        if (!recorded)
            return 5;
        fs::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
        if (DeleteRecordedFile(path, 6))
            return 0;
        NoteFailure(false, path, platform::GetLastError());
        return 5;
    });
}

LONG CJanitor::QuarantineFolder(const std::wstring& folder)
{
    std::vector<TreeEntry> entries;
    std::vector<std::wstring> links;
    if (!NoThrow([&] { ListTree(folder, entries, links); })) {
        return 5;
    }
    // Every file goes into the archive before anything is deleted.
    for (const TreeEntry& entry : entries)
        if (!entry.folder && !RecordFile(entry.path))
            return 5;
    fs::SetFileAttributes(folder, FILE_ATTRIBUTE_NORMAL);
    for (const TreeEntry& entry : entries) {
        fs::SetFileAttributes(entry.path, FILE_ATTRIBUTE_NORMAL);
        if (!entry.folder && !DeleteRecordedFile(entry.path, 1))
            DeleteOnReboot(entry.path);
    }
    // Links were neither followed nor recorded: they stay, and so do the
    // folders that hold them.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->folder && !fs::RemoveDirectory(it->path))
            DeleteOnReboot(it->path);
    if (fs::RemoveDirectory(folder))
        return 0;
    DeleteOnReboot(folder);
    return 5;
}

LONG CJanitor::RenameFile(std::wstring currentPath, std::wstring newPath)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!m_entry)
            return 0;
        if (m_record && !m_entry->AddRenamedFile(newPath, currentPath))
            return 0;
        return fs::MoveFileEx(currentPath, newPath.c_str(), 0) ? 1 : 0;
    });
}

LONG CJanitor::OpenTextFile(const std::wstring& path, HANDLE* file, std::wstring& text)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        text.clear();
        if (!file)
            return 0;
        *file = m_fileUtil ? m_fileUtil->OpenFile(path) : INVALID_HANDLE_VALUE;
        // A failed read leaves the text empty.
        if (*file != INVALID_HANDLE_VALUE && !m_fileUtil->ReadHandleText(*file, text))
            text.clear();
        return 0;
    });
}

LONG CJanitor::SaveTextFile(HANDLE file, const std::wstring& text)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!m_fileUtil)
            return 0;
        m_fileUtil->WriteHandleText(file, text);
        return m_fileUtil->CloseFile(file);
    });
}

LONG CJanitor::BeginChangeFile(const std::wstring& path, HANDLE file)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        platform::SetLastError(0);
        const bool recorded = !m_record || (m_entry && m_entry->AddChangedFile(path, file));
        const DWORD error = recorded ? 0 : platform::GetLastError();
        Log(recorded ? L"BEGINE_CHANGE_FILE_SUCCESS" : L"BEGINE_CHANGE_FILE_FAILED", path, error);
        return 0;
    });
}

LONG CJanitor::QuarantineHostsLine(const std::wstring& hostsFile, const std::wstring& line)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!m_record)
            return 1;
        platform::SetLastError(0);
        if (m_entry && m_entry->AddHostsLine(hostsFile, line))
            return 1;
        NoteFailure(true, L"the line \"" + line + L"\" of " + hostsFile, platform::GetLastError());
        return 0;
    });
}

LONG CJanitor::DeleteOnReboot(const std::wstring& path)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (m_sandbox)
            m_sandbox->Prepare();
        const DWORD attributes = fs::GetFileAttributes(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Nothing there: nothing to schedule, and nothing that turns up at
            // that path later may go unrecorded.
            return LONG(ERROR_FILE_NOT_FOUND);
        }
        // A restart deletes a folder only when it is empty; a file must be in
        // the archive first.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !m_archived.count(ArchiveKey(path)) && !RecordFile(path)) {
            const DWORD error = platform::GetLastError();
            return LONG(error ? error : DWORD(kRecordFailed));
        }
        if (fs::MoveFileEx(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            return 0;
        const DWORD error = platform::GetLastError();
        return LONG(error ? error : ERROR_GEN_FAILURE);
    });
}
