// QuarantineData.cpp - the quarantine's items: their rows, and putting each
// recorded change back.
#include "QuarantineData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "CriticalSectionLock.h"
#include "IFileUtil.h"
#include "IRegistryUtil.h"
#include "ISQLiteWrapper.h"
#include "ISwitchyard.h"
#include "IThreatSuppressionManager.h"
#include "QuarantineArchive.h"
#include "QuarantineEntry.h"
#include "QuarantineManager.h"
#include "QuarantineStatement.h"
#include "platform/debug.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

namespace {

// The value Step returns when it has read a row; every loader and restore below compares against
// it, so any other result counts as "no row".
constexpr int kRow = 100;

// File-system redirection off for this thread while a restore runs: the
// recorded paths are the native ones.
class RedirectionOff {
public:
    // Remembers whether disabling succeeded, so the destructor reverts only a change this object
    // made; m_old keeps the previous state that the revert hands back.
    RedirectionOff() { m_disabled = fs::Wow64DisableWow64FsRedirection(&m_old); }
    ~RedirectionOff()
    {
        if (m_disabled)
            fs::Wow64RevertWow64FsRedirection(m_old);
    }
    // Not copyable: a copy would revert the same saved state a second time.
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

private:
    void* m_old = nullptr;
    BOOL m_disabled = FALSE;
};

// Splits a "X:\a\b" path into the parts after the drive prefix, here {"a", "b"}. A doubled or
// trailing backslash yields an empty part ("C:\a\" gives {"a", ""}, "C:\" gives {""}), which
// IsAbsoluteLocal rejects. A path shorter than three characters gives no parts.
std::vector<std::wstring> Components(const std::wstring& path)
{
    std::vector<std::wstring> parts;
    std::size_t start = 3; // after "X:\"
    // The <= makes the text after the last backslash a part too, even when it is empty.
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Only logs the refusal for debugging; each caller still decides what it returns.
void Refuse(const wchar_t* what, const std::wstring& path)
{
    platform::debug::OutputF(L"Quarantine restore refused: %s %s\n", what, path.c_str());
}

// Creates the folders of the path that are missing, never through a link.
bool MakeParents(const std::wstring& path)
{
    // A path without a backslash has no folder to create and counts as done.
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos || fs::CreateFolderTree(path.substr(0, slash), false);
}

// The recorded time for futimens; a time before 1970 leaves the file's own.
timespec ToTimespec(FILETIME ft)
{
    // UTIME_OMIT in tv_nsec makes futimens leave that one timestamp as it is, so a zero or
    // pre-1970 FILETIME never turns into a negative or wrapped Unix time.
    if (FileTimeToU64(ft) < platform::filetime::kUnixEpoch) {
        timespec keep{};
        keep.tv_nsec = UTIME_OMIT;
        return keep;
    }
    return platform::filetime::ToTimespec(ft);
}

// Writes the restored file: a new file beside the target, created
// exclusively under a unique name with the recorded times and attributes,
// then renamed over the target (which replaces a plain file atomically).
// Everything happens through the target's folder, reached from the drive
// without following a link, so a link swapped in after the checks cannot
// lead the write elsewhere.
bool WriteRestoredFile(const std::wstring& target, const QuarantineArchiveItem& item)
{
    // The folders are created before the link check, so NoLinkAlong walks every folder of the
    // target instead of stopping at the first one that was still missing.
    if (!MakeParents(target) || !quarantine_paths::NoLinkAlong(target))
        return false;
    stdfs::path drive, host;
    // The first three characters, "X:\", map to the drive's host folder; every later step works
    // relative to it.
    if (!fs::ToHostPath(target.substr(0, 3), drive) || !fs::ToHostPath(target, host))
        return false;
    // The target as a path below the drive. For example, if the drive maps to /d and the target to
    // /d/a/b.txt, relative is a/b.txt, with parent a and file name b.txt.
    const stdfs::path relative = host.lexically_normal().lexically_relative(drive.lexically_normal());
    // Rejects a target that is the drive itself, one that climbs above the drive with "..", and
    // one with no file name.
    if (relative.empty() || *relative.begin() == ".." || relative.filename().empty())
        return false;
    // A descriptor of the parent folder; the new file is created and renamed only through it, and
    // it is closed below whatever the outcome.
    const int folder = platform::hostfile::OpenFolderBelow(drive, relative.parent_path());
    if (folder < 0)
        return false;
    const std::string name = relative.filename().string();
    struct stat st;
    // Fails only when something already has the name and is not a regular file (a folder, a
    // device, or a symbolic link itself, since the link is not followed); a missing name is fine.
    bool ok = !(::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode));
    // Fills the new file before the rename: first the content (a failed write aborts the
    // replacement), then the times, whose futimens result is not checked, then the attributes.
    const auto fill = [&item](int fd) {
        if (!platform::hostfile::WriteAll(
                fd, std::string_view(reinterpret_cast<const char*>(item.data.data()), item.data.size())))
            return false;
        if (item.hasTimes) {
            // futimens takes access time first, then modification time; the recorded creation time
            // is not applied here.
            const timespec times[2] = {ToTimespec(item.lastAccess), ToTimespec(item.lastWrite)};
            ::futimens(fd, times);
        }
        // A recorded attribute set of zero is written as FILE_ATTRIBUTE_NORMAL.
        fs::SetFileAttributesOfFile(fd, item.attributes ? item.attributes : FILE_ATTRIBUTE_NORMAL);
        return true;
    };
    // Skipped when the existing name is not a regular file; the new file gets mode 0644.
    ok = ok && platform::hostfile::ReplaceFileAt(folder, name, 0644, fill);
    ::close(folder);
    return ok;
}

// The item of row `rowId`, read by `query` (the row id is its only
// parameter) and built by `make` from the row; null when there is no row.
template <typename Make>
auto LoadRow(CQuarantineEntry* entry, LONG rowId, const std::wstring& query, Make make)
    -> decltype(make(std::declval<CQuarantineStatement&>()))
{
    // Runs `query` with the row id bound to parameter 1 and calls `make` only when a row came
    // back. The object `make` returns with new belongs to the caller, and the return type follows
    // `make`, so the nullptr converts to the concrete item type.
    CQuarantineManager* manager = entry->Manager();
    const auto sql = ExtService<ISQLiteWrapper>(manager->Host(), IID_ISQLiteWrapper);
    CQuarantineStatement statement(sql.get(), manager->Database(), query);
    statement.BindInt(1, rowId);
    return statement.Step() == kRow ? make(statement) : nullptr;
}

} // namespace

// ------------------------------------------------------------ path checks

namespace quarantine_paths {

// Accepts only "X:\" paths with at least one part, whose drive letter (either case) is set in the
// GetLogicalDrives mask: D gives bit 3, mask value 8.
bool IsAbsoluteLocal(const std::wstring& path)
{
    // Size 4 is the shortest path with a part, such as "C:\a"; a bare "C:\" is refused.
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\')
        return false;
    const wchar_t letter = platform::text::ToUpperChar(path[0]);
    if (letter < L'A' || letter > L'Z' || !(fs::GetLogicalDrives() & (1u << (letter - L'A'))))
        return false;
    for (const std::wstring& part : Components(path)) {
        // Empty parts come from doubled or trailing backslashes; "." and ".." could move the path
        // out of the folders it names.
        if (part.empty() || part == L"." || part == L"..")
            return false;
        for (wchar_t c : part)
            if (c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'|' ||
                c == L'?' || c == L'*')
                return false;
    }
    // Nothing the system would fold away (trailing dots or blanks).
    return platform::text::EqualsNoCase(fs::FullPath(path), path);
}

// Checks "C:\a", then "C:\a\b", and so on. The first prefix that does not exist ends the walk with
// success, because nothing below it exists either. A reparse point at any level fails, and so does
// a non-folder at any level but the last.
bool NoLinkAlong(const std::wstring& path)
{
    const auto parts = Components(path);
    // Starts from "C:" without the backslash; each step adds "\" and the next part.
    std::wstring prefix = path.substr(0, 2);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        prefix += L'\\' + parts[i];
        const DWORD attributes = fs::GetFileAttributes(prefix);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return true; // the rest does not exist
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return false;
        if (i + 1 < parts.size() && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return true;
}

} // namespace quarantine_paths

// ------------------------------------------------------------------ base

CQuarantineData::CQuarantineData(CQuarantineEntry* entry, LONG entryId, LONG rowId)
    : m_entryId(entryId), m_rowId(rowId), m_entry(entry),
      m_manager(Ref<CQuarantineManager>::Share(entry->Manager())),
      m_sql(ExtService<ISQLiteWrapper>(m_manager->Host(), IID_ISQLiteWrapper)),
      m_suppression(ExtService<IThreatSuppressionManager>(m_manager->Host(), IID_IThreatSuppressionManager))
{
}

CQuarantineData::~CQuarantineData() = default;

// Deletes this item's row from the table named by Table(), then takes the item off its entry when
// it has one; exceptions are swallowed by NoThrow.
void CQuarantineData::DeleteRow()
{
    NoThrow([&] {
        // The operation may take the item off its entry, and with it the
        // entry's reference.
        const auto guard = Ref<IQuarantineData>::Share(this);
        // The row and the entry's item list change together under the manager's lock.
        CriticalSectionLock lock(m_manager->Lock());
        {
            CQuarantineStatement statement(m_sql.get(), m_manager->Database(),
                                           std::wstring(L"DELETE FROM ") + Table() + L" WHERE id=?");
            statement.BindInt(1, m_rowId);
            statement.Run();
        }
        if (m_entry)
            m_entry->RemoveItem(this);
    });
}

// m_takingBack is true only while Restore runs; the restores here wrap their work in NoThrow, so
// the flag is reset after each of them.
LONG CQuarantineData::TakeBack()
{
    m_takingBack = true;
    const LONG restored = Restore();
    m_takingBack = false;
    return restored;
}

// --------------------------------------------------------- archived file

CQuarantineFileData::CQuarantineFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId, std::wstring path)
    : CQuarantineData(entry, entryId, rowId), m_path(std::move(path))
{
}

// Builds the item from its quarantine_archiveFile row: the row's drive and path columns are joined
// into one path. The result is null when the row is missing.
CQuarantineFileData* CQuarantineFileData::Load(CQuarantineEntry* entry, LONG rowId)
{
    return LoadRow(entry, rowId,
                   L"SELECT quarantineEntryID, drive, path FROM quarantine_archiveFile WHERE id=?",
                   [&](CQuarantineStatement& statement) {
                       return new CQuarantineFileData(entry, statement.ColumnInt(0), rowId,
                                                      statement.ColumnText(1) + statement.ColumnText(2));
                   });
}

// Returns 1 once the file is back and its row is gone, and 0 otherwise. When extraction fails, the
// archive's Win32 code is left as the last error. A refusal or a failed write keeps the row, so
// the restore can be tried again.
LONG CQuarantineFileData::Restore()
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const auto guard = Ref<IQuarantineData>::Share(this);
        CriticalSectionLock lock(Manager()->Lock());
        // Off for the whole restore, so both the archive path and the target are the recorded
        // native paths.
        RedirectionOff redirection;
        std::wstring archive, target;
        {
            CQuarantineStatement statement(
                m_sql.get(), Manager()->Database(),
                L"SELECT quarantine_entry.quarantine_filePath, quarantine_archiveFile.* FROM "
                L"quarantine_archiveFile, "
                L"quarantine_entry WHERE quarantine_archiveFile.id=? AND quarantine_entry "
                L".id=quarantine_archiveFile.quarantineEntryID");
            statement.BindInt(1, m_rowId);
            if (statement.Step() != kRow)
                return 0;
            archive = statement.ColumnText(0);
            // The archive path comes from the entry row in column 0; the target is joined from
            // columns 3 and 4 of the joined row.
            target = statement.ColumnText(3) + statement.ColumnText(4);
        }
        // Only the entry's own archive in the archive folder, and only to an
        // absolute local path reached without a link.
        if (!Manager()->IsArchiveInFolder(archive)) {
            Refuse(L"archive outside the archive folder", archive);
            return 0;
        }
        if (!quarantine_paths::IsAbsoluteLocal(target) || !quarantine_paths::NoLinkAlong(target)) {
            Refuse(L"target", target);
            return 0;
        }
        if (IThreatSuppressionManager* suppression = Suppression())
            suppression->AddText(target);
        QuarantineArchiveItem item;
        DWORD error = 0;
        // Items are named by their row's decimal id, so row 42 reads the item "42".
        if (!quarantine_archive::Extract(archive, std::to_wstring(m_rowId), QuarantinePassword(), item,
                                         &error)) {
            // Hands the archive's reason, such as ERROR_INVALID_PASSWORD, to the caller through
            // the thread's last error.
            platform::SetLastError(error);
            return 0;
        }
        if (!WriteRestoredFile(target, item))
            return 0;
        // The row goes only after the file is written, so a failure at any earlier step leaves the
        // item restorable.
        DeleteRow();
        return 1;
    });
}

// ----------------------------------------------------------- renamed file

CQuarantineRenamedFileData::CQuarantineRenamedFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId,
                                                       std::wstring filePath, std::wstring oldFilePath)
    : CQuarantineData(entry, entryId, rowId), m_filePath(std::move(filePath)),
      m_oldFilePath(std::move(oldFilePath))
{
}

CQuarantineRenamedFileData* CQuarantineRenamedFileData::Load(CQuarantineEntry* entry, LONG rowId)
{
    return LoadRow(entry, rowId,
                   L"SELECT quarantineEntryID, filePath, oldFilePath FROM quarantine_filerename WHERE id=?",
                   [&](CQuarantineStatement& statement) {
                       return new CQuarantineRenamedFileData(entry, statement.ColumnInt(0), rowId,
                                                             statement.ColumnText(1),
                                                             statement.ColumnText(2));
                   });
}

// Unlike the other restores, this one returns a Win32 code: 0 when the file is back under its old
// name and the row is deleted, ERROR_ACCESS_DENIED when either path fails the checks, and the
// move's error otherwise.
LONG CQuarantineRenamedFileData::Restore()
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const auto guard = Ref<IQuarantineData>::Share(this);
        CriticalSectionLock lock(Manager()->Lock());
        RedirectionOff redirection;
        // Both the current name and the old name must pass, since the move reads one and writes
        // the other.
        for (const std::wstring* path : {&m_filePath, &m_oldFilePath}) {
            if (!quarantine_paths::IsAbsoluteLocal(*path) || !quarantine_paths::NoLinkAlong(*path)) {
                Refuse(L"rename", *path);
                return LONG(ERROR_ACCESS_DENIED);
            }
        }
        if (IThreatSuppressionManager* suppression = Suppression())
            suppression->AddText(m_oldFilePath);
        if (!fs::MoveFileEx(m_filePath, m_oldFilePath.c_str(), 0))
            return LONG(platform::GetLastError() ? platform::GetLastError() : ERROR_GEN_FAILURE);
        DeleteRow();
        return 0;
    });
}

// ------------------------------------------------------------ hosts line

namespace {

// Whether `line` stands as a whole line of `text` (either line ending).
bool HasLine(const std::wstring& text, const std::wstring& line)
{
    // Walks the text line by line. The <= also checks the text after the last '\n', and one '\r'
    // before each '\n' is dropped. For example, in "a\r\nb", the line "b" matches the second line.
    // An empty `line` matches an empty text or any text ending in '\n'.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == L'\r')
            --stop;
        if (text.compare(start, stop - start, line) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

CQuarantineHostFileData::CQuarantineHostFileData(CQuarantineEntry* entry, LONG entryId, LONG rowId,
                                                 std::wstring filePath, std::wstring line)
    : CQuarantineData(entry, entryId, rowId), m_filePath(std::move(filePath)), m_line(std::move(line))
{
}

CQuarantineHostFileData* CQuarantineHostFileData::Load(CQuarantineEntry* entry, LONG rowId)
{
    return LoadRow(entry, rowId,
                   L"SELECT quarantineEntryID, filePath, lineData FROM quarantine_hostfile WHERE id=?",
                   [&](CQuarantineStatement& statement) {
                       return new CQuarantineHostFileData(entry, statement.ColumnInt(0), rowId,
                                                          statement.ColumnText(1), statement.ColumnText(2));
                   });
}

// Returns 1 when the line is in the file (added now or already there) and the row is deleted, and
// 0 otherwise; the handle is closed on every path after it opened.
LONG CQuarantineHostFileData::Restore()
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const auto guard = Ref<IQuarantineData>::Share(this);
        CriticalSectionLock lock(Manager()->Lock());
        IFileUtil* files = Manager()->FileUtil();
        // Without the manager's file utility nothing can be restored, and the row stays.
        if (!files)
            return 0;
        if (!quarantine_paths::IsAbsoluteLocal(m_filePath) || !quarantine_paths::NoLinkAlong(m_filePath)) {
            Refuse(L"hosts file", m_filePath);
            return 0;
        }
        if (IThreatSuppressionManager* suppression = Suppression())
            suppression->AddTextPair(m_filePath, m_line);
        HANDLE file = files->OpenFile(m_filePath);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        BOOL written = FALSE;
        std::wstring text;
        if (files->ReadHandleText(file, text)) {
            if (HasLine(text, m_line)) {
                // Already back (another entry gave it back, or it was written
                // again): a second copy would only make the file grow.
                written = TRUE;
            } else {
                // This item's own line, on a line of its own, ended the way the
                // file ends its lines.
                const bool bare =
                    text.find(L'\n') != std::wstring::npos && text.find(L"\r\n") == std::wstring::npos;
                const std::wstring eol = bare ? L"\n" : L"\r\n";
                // A last line without an ending gets one first, so the restored line stands on its
                // own.
                if (!text.empty() && text.back() != L'\n')
                    text += eol;
                text += m_line + eol;
                written = files->WriteHandleText(file, text);
            }
        }
        files->CloseFile(file);
        if (!written)
            return 0;
        DeleteRow();
        return 1;
    });
}

// ----------------------------------------------------------- registry key

CQuarantineRegistryKeyData::CQuarantineRegistryKeyData(CQuarantineEntry* entry, LONG entryId, LONG rowId,
                                                       IRegistryKey* key, IRegistryUtil* registryUtil,
                                                       LONG actionType)
    : CQuarantineRegistryData(entry, entryId, rowId, key, registryUtil, actionType)
{
}

// Returns null without a registry utility. An unknown hive name gives an item with a null key, not
// a null item. Column 3 selects the registry view used to open the key.
CQuarantineRegistryKeyData* CQuarantineRegistryKeyData::Load(CQuarantineEntry* entry, LONG rowId,
                                                             IRegistryUtil* registryUtil)
{
    if (!registryUtil)
        return nullptr;
    return LoadRow(entry, rowId,
                   L"SELECT root, keyPath, actionType, wow64Redirected, "
                   L"quarantineEntryID FROM quarantine_regKey WHERE id=?",
                   [&](CQuarantineStatement& statement) {
                       platform::reg::HKEY root = registryUtil->RootFromName(statement.ColumnText(0));
                       IRegistryKey* key =
                           root ? registryUtil->OpenKey(root, statement.ColumnText(1), statement.ColumnInt(3))
                                : nullptr;
                       return new CQuarantineRegistryKeyData(entry, statement.ColumnInt(4), rowId, key,
                                                             registryUtil, statement.ColumnInt(2));
                   });
}

std::wstring CQuarantineRegistryKeyData::GetDisplayText()
{
    // Empty when the key could not be opened at load or no utility exists.
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        return m_object && m_registryUtil ? m_registryUtil->KeyDisplayPath(m_object.get()) : std::wstring();
    });
}

// Works on every quarantine_regKey row of this entry, not just this item's row, but deletes only
// this item's row, and only when the last row processed succeeded. No rows leave result at -1, and
// the restore returns 0.
LONG CQuarantineRegistryKeyData::Restore()
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const auto guard = Ref<IQuarantineData>::Share(this);
        CriticalSectionLock lock(Manager()->Lock());
        if (!m_registryUtil)
            return 0;
        struct KeyRow {
            std::wstring root, path;
            LONG action, view;
        };
        std::vector<KeyRow> rows;
        {
            CQuarantineStatement statement(m_sql.get(), Manager()->Database(),
                                           L"SELECT * FROM quarantine_regKey WHERE quarantineEntryID=?");
            statement.BindInt64(1, m_entryId);
            // Read by position from SELECT *: root, path, action and view are columns 2 to 5.
            while (statement.Step() == kRow)
                rows.push_back({statement.ColumnText(2), statement.ColumnText(3), statement.ColumnInt(4),
                                statement.ColumnInt(5)});
        }
        // Every key the entry recorded goes back; the last one's result decides.
        LONG result = -1;
        for (const KeyRow& row : rows) {
            platform::reg::HKEY root = m_registryUtil->RootFromName(row.root);
            if (!root) {
                result = LONG(ERROR_INVALID_PARAMETER);
                continue;
            }
            // Adopt takes the reference OpenKey returned, which is released at the end of each
            // loop pass.
            auto key = Ref<IRegistryKey>::Adopt(m_registryUtil->OpenKey(root, row.path, row.view));
            if (!key) {
                result = LONG(ERROR_NOT_ENOUGH_MEMORY);
                continue;
            }
            // A key the clean created is removed with its whole tree; a key the clean deleted is
            // created again. Any other action leaves result as it was.
            if (row.action == QUARANTINE_REGKEY_CREATED) {
                if (IThreatSuppressionManager* suppression = Suppression())
                    suppression->AddKeySuppression(key.get());
                // A tree listed in part would be deleted in part and then fail:
                // the key stays whole instead and the restore says why.
                if (const LONG listed = key->LoadSubKeys(TRUE); listed != 0) {
                    result = listed;
                    continue;
                }
                result = key->DeleteTree();
            } else if (row.action == QUARANTINE_REGKEY_DELETED) {
                if (IThreatSuppressionManager* suppression = Suppression())
                    suppression->AddKeySuppression(key.get());
                result = key->Create();
            }
        }
        if (result != 0)
            return 0;
        DeleteRow();
        return 1;
    });
}

// --------------------------------------------------------- registry value

CQuarantineRegistryValueData::CQuarantineRegistryValueData(CQuarantineEntry* entry, LONG entryId, LONG rowId,
                                                           IRegistryValue* value, IRegistryUtil* registryUtil,
                                                           LONG actionType)
    : CQuarantineRegistryData(entry, entryId, rowId, value, registryUtil, actionType)
{
}

namespace {

// The value object of a regValue row read by "SELECT quarantineEntryID,
// root, keyPath, valueName, valueType, valueData, actionType,
// wow64Redirected", with the recorded type and data; null for an unknown hive.
IRegistryValue* ValueFromRow(CQuarantineStatement& statement, IRegistryUtil* registryUtil)
{
    // Returns a value the caller must release, or null for an unknown hive or for data that did
    // not take.
    platform::reg::HKEY root = registryUtil->RootFromName(statement.ColumnText(1));
    if (!root)
        return nullptr;
    const DWORD type = DWORD(statement.ColumnInt(4));
    IRegistryValue* value = registryUtil->OpenValue(root, statement.ColumnText(2), statement.ColumnText(3),
                                                    type, statement.ColumnInt(7));
    if (value) {
        const std::vector<std::uint8_t> data = statement.ColumnBlob(5);
        // An empty blob is passed as a null pointer with size 0.
        value->SetData(data.empty() ? nullptr : data.data(), DWORD(data.size()), type);
        // For example, a 12-byte blob for which GetSize reports 8 gives null instead of a value
        // carrying 8 bytes.
        if (value->GetSize() != DWORD(data.size())) {
            // Not the recorded data: restoring it would write something else.
            value->Release();
            return nullptr;
        }
    }
    return value;
}

// The column order that ValueFromRow relies on (1 to 5 and 7); callers read the entry id from
// column 0 and the action from column 6.
const wchar_t kValueRow[] =
    L"SELECT quarantineEntryID, root, keyPath, valueName, valueType, valueData, actionType, "
    L"wow64Redirected FROM quarantine_regValue WHERE id=?";

} // namespace

CQuarantineRegistryValueData* CQuarantineRegistryValueData::Load(CQuarantineEntry* entry, LONG rowId,
                                                                 IRegistryUtil* registryUtil)
{
    if (!registryUtil)
        return nullptr;
    // A null value from ValueFromRow still gives an item; only a missing row gives null.
    return LoadRow(entry, rowId, kValueRow, [&](CQuarantineStatement& statement) {
        return new CQuarantineRegistryValueData(entry, statement.ColumnInt(0), rowId,
                                                ValueFromRow(statement, registryUtil), registryUtil,
                                                statement.ColumnInt(6));
    });
}

std::wstring CQuarantineRegistryValueData::GetDisplayText()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        return m_object && m_registryUtil ? m_registryUtil->ValueDisplayPath(m_object.get()) : std::wstring();
    });
}

// Reads the row again and builds a fresh value from it instead of using m_object, so the recorded
// data is what gets written. Returns 1 after the row is deleted; an unknown action keeps result at
// -1 and returns 0.
LONG CQuarantineRegistryValueData::Restore()
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const auto guard = Ref<IQuarantineData>::Share(this);
        CriticalSectionLock lock(Manager()->Lock());
        if (!m_registryUtil)
            return 0;
        LONG result = -1;
        {
            CQuarantineStatement statement(m_sql.get(), Manager()->Database(), kValueRow);
            statement.BindInt(1, m_rowId);
            if (statement.Step() != kRow)
                return 0;
            auto value = Ref<IRegistryValue>::Adopt(ValueFromRow(statement, m_registryUtil.get()));
            if (!value)
                return 0;
            const LONG action = statement.ColumnInt(6);
            if (action == QUARANTINE_REGVALUE_REPLACED || action == QUARANTINE_REGVALUE_DELETED) {
                if (IThreatSuppressionManager* suppression = Suppression())
                    suppression->AddValueSuppression(value.get());
                // A replaced or deleted value gets its recorded type and data back, created if
                // needed.
                result = value->CreateAndWrite();
            } else if (action == QUARANTINE_REGVALUE_CREATED) {
                // Recorded only when the clean made the value: it goes again.
                if (IThreatSuppressionManager* suppression = Suppression())
                    suppression->AddValueSuppression(value.get());
                result = value->Delete();
                // A value that is already gone counts as restored.
                if (result == LONG(ERROR_FILE_NOT_FOUND))
                    result = 0;
            } else if (action == QUARANTINE_REGVALUE_ABSENT) {
                // Back to no value at all; one that is gone already is restored.
                if (IThreatSuppressionManager* suppression = Suppression())
                    suppression->AddValueSuppression(value.get());
                result = value->Exists() ? value->Delete() : 0;
            }
        }
        if (result != 0)
            return 0;
        DeleteRow();
        return 1;
    });
}
