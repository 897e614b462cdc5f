// FileSpecialist.cpp - the file specialist's passes and its clean.
#include "FileSpecialist.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "IProcessListManager.h"
#include "ITraceManager.h"
#include "SentinelHelpers.h"
#include "SpecialistHelpers.h"
#include "SysHelpers.h"
#include "TraceResult.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Column order matters: 0 MalFileId, 1 Path, 2 MD5, 3 FileSize, 4 Name, 5 Adler, 6 First4Bytes, 7
// MalSpecJoinId. The indexes passed to GetText and GetInt below rely on it.
constexpr wchar_t kAllFilesQuery[] =
    L"SELECT MalFileId, Path, MD5, FileSize, Name, Adler, First4Bytes, MalSpecJoinId from MalFiles";
// Rows with this name (compared without case) have no fixed file name: Scan skips them, and they
// are stored with the fixed-name flag false.
constexpr wchar_t kRandomName[] = L"[random name]";

// Replaces every occurrence of `token` (exact case).
void ReplaceAll(std::wstring& text, const std::wstring& token, const std::wstring& by)
{
    // The search resumes after the inserted text, so a replacement holding the token is not
    // expanded again. Example: "a%x%b%x%" with "%x%" replaced by "C:" becomes "aC:bC:".
    for (std::size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
}

// Where the Windows path of a finding leads, for a file a folder walk found
// by its host name: to that very file (same device and inode, reached
// without a final link), to another file or none, or the walked file is gone.
// A finding named by its Windows path alone is taken as it stands.
enum class WalkedFile { Same, Elsewhere, Gone };
WalkedFile WhereThePathLeads(ITraceResult* cached, const std::wstring& path)
{
    const auto* file = dynamic_cast<CFileTraceResult*>(cached);
    if (!file || file->WalkedHost().empty())
        return WalkedFile::Same;
    struct stat walked {
    }, now{};
    // lstat examines the walked entry itself, not a link's target. Any error other than ENOENT
    // counts as Elsewhere, so nothing is touched.
    if (::lstat(file->WalkedHost().c_str(), &walked) != 0)
        return errno == ENOENT ? WalkedFile::Gone : WalkedFile::Elsewhere;
    // When HostPath gives no host path, the result is Elsewhere.
    const auto named = platform::fs::HostPath(path);
    return named && ::lstat(named->c_str(), &now) == 0 && walked.st_dev == now.st_dev &&
                   walked.st_ino == now.st_ino
               ? WalkedFile::Same
               : WalkedFile::Elsewhere;
}

} // namespace

CCommonFileSpecialist::~CCommonFileSpecialist()
{
    // Services are dropped before the cached findings are released.
    m_ignore.reset();
    m_tokens.reset();
    m_files.reset();
    m_log.reset();
    m_cache.ReleaseAll();
}

// The result is always 1, even when services or the definitions database are missing.
LONG CCommonFileSpecialist::Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host)
{
    m_host = host;
    m_definitions = definitions;
    m_ignore = specialists::Service<IIgnoreManager>(host, IID_IIgnoreManager);
    m_tokens = specialists::Service<IPathTokenReplacer>(host, IID_IPathTokenReplacer);
    // Asked for as the host expects, never used.
    specialists::Service<IProcessListManager>(host, IID_IProcessListManager);
    m_files = specialists::Service<IFileUtil>(host, IID_IFileUtil);
    m_log = specialists::Service<ILoggingManager>(host, IID_ILoggingManager);
    // Out of memory: the definitions loaded so far stay.
    NoThrow([&] { LoadSpecialistData(); });
    return 1;
}

// Only rows with a nonzero size enter the size index. Each definition is owned by
// m_definitionList, and m_bySize maps the size to the same object.
void CCommonFileSpecialist::LoadSpecialistData()
{
    if (!m_definitions)
        return;
    sentinel::QueryRows rows(m_definitions, std::wstring(kAllFilesQuery) + L" where FileSize <> 0");
    if (!rows)
        return;
    do {
        const std::wstring name = rows->GetText(4);
        // Arguments come from columns 3, 6, 5, the fixed-name flag, 7 and 0, in that order.
        auto def = std::make_unique<CMalwareFileDef>(
            ULONGLONG(rows->GetInt64(3)), DWORD(rows->GetInt64(6)), DWORD(rows->GetInt64(5)),
            !platform::text::EqualsNoCase(name, kRandomName), rows->GetInt(7), rows->GetInt(0));
        // The pointer is taken before the move. Moving the unique_ptr moves only the owner, so the
        // pointer stays valid in the vector.
        m_bySize.emplace(def->GetSize(), def.get());
        m_definitionList.push_back(std::move(def));
    } while (rows->Next());
}

// Tokens are replaced first. A result without a drive letter at index 1 gets "?:\" in front, so
// "foo\bar" becomes "?:\foo\bar", while "C:\Windows" stays as it is. The file name is joined last.
// An empty string means a service is missing, and the caller skips it.
std::wstring CCommonFileSpecialist::BuildCandidatePath(const std::wstring& name, const std::wstring& path)
{
    if (!m_tokens || !m_files)
        return std::wstring();
    std::wstring pattern = path;
    m_tokens->ReplaceTokens(pattern);
    if (pattern.size() < 2 || pattern[1] != L':')
        pattern.insert(0, L"?:\\");
    if (!name.empty())
        pattern = m_files->JoinPath(pattern, name);
    m_files->NormalizePath(pattern);
    return pattern;
}

// Runs up to three searches and appends their results in order, so one file can appear more than
// once.
std::vector<std::wstring> CCommonFileSpecialist::FindCandidateFiles(const std::wstring& name,
                                                                    const std::wstring& path)
{
    std::vector<std::wstring> found;
    if (!m_files)
        return found;
    auto add = [&](const std::wstring& variant) {
        const std::wstring pattern = BuildCandidatePath(name, variant);
        if (pattern.empty())
            return;
        auto freeList = [this](FileList* list) { m_files->FreeFileList(list); };
        const std::unique_ptr<FileList, decltype(freeList)> list(m_files->FindFiles(pattern), freeList);
        if (!list)
            return;
        found.insert(found.end(), list->begin(), list->end());
    };
    // Under WOW64 the variant with GetProgramFilesW6432 and the WOW64 system directory is searched
    // before the plain path.
    if (IsWow64() && (path.starts_with(L"%programfiles%") || path.starts_with(L"%system%"))) {
        std::wstring variant = path;
        ReplaceAll(variant, L"%programfiles%", GetProgramFilesW6432());
        ReplaceAll(variant, L"%system%", platform::env::SystemWow64Directory());
        add(variant);
    }
    if (path.starts_with(L"%cookiesuserdir%")) {
        std::wstring variant = path;
        // 16 is the length of "%cookiesuserdir%", so "%cookiesuserdir%\x" becomes
        // "%cookiesuserdir%\Low\x".
        variant.replace(0, 16, L"%cookiesuserdir%\\Low");
        add(variant);
    }
    add(path);
    return found;
}

Ref<ISignatureManager> CCommonFileSpecialist::ScanSignatureManager(IScanController* controller)
{
    // One signature manager (with its per-file checksum cache) serves the
    // whole scan job: it is kept on the job.
    if (CExtUnknown* kept = controller->GetAttachedObject())
        return Ref<ISignatureManager>::Share(static_cast<ISignatureManager*>(kept));
    auto fresh = specialists::Service<ISignatureManager>(m_host, IID_ISignatureManager);
    if (fresh)
        controller->SetAttachedObject(fresh.get());
    return fresh;
}

// Walks every definition row. For each row it updates status, waits while paused, and stops on
// request. It then finds candidate files by name and path. Rows with a nonzero size must also
// match the checksums. A candidate that is not ignored is reported when it lies inside one of the
// scan paths.
void CCommonFileSpecialist::Scan(IScanController* controller)
{
    NoThrow([&] {
        if (!controller || !m_definitions || !m_files)
            return;
        IScanOptions* options = controller->GetScanOptions();
        if (!options || options->GetPathCount() == 0)
            return;
        // The guard stays in effect for the whole pass.
        specialists::RedirectionOff redirection;
        sentinel::QueryRows rows(m_definitions, kAllFilesQuery);
        if (!rows)
            return;
        Ref<ISignatureManager> signatures = ScanSignatureManager(controller);
        do {
            const LONG joinId = rows->GetInt(7);
            controller->UpdateStatus(1, std::wstring(), joinId);
            controller->WaitWhilePaused();
            if (controller->IsStopRequested())
                break;
            const std::wstring name = rows->GetText(4);
            if (platform::text::EqualsNoCase(name, kRandomName))
                continue;
            std::vector<std::wstring> candidates = FindCandidateFiles(name, rows->GetText(1));
            if (candidates.empty())
                continue;
            const ULONGLONG size = ULONGLONG(rows->GetInt64(3));
            const DWORD adler = DWORD(rows->GetInt64(5));
            const DWORD first4 = DWORD(rows->GetInt64(6));
            // A row of size 0 keeps an all-zero digest, which is never compared, so the name and
            // path alone select the file.
            std::array<BYTE, 16> md5{};
            if (size != 0) {
                // A row whose MD5 does not decode is skipped entirely.
                auto decoded = sentinel::DecodeMd5(rows->GetText(2));
                if (!decoded)
                    continue;
                md5 = *decoded;
            }
            for (std::wstring& candidate : candidates) {
                auto entry = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(candidate, FALSE));
                if (!entry)
                    continue;
                const ULONGLONG actual = m_files->GetFileSize(candidate);
                // The 64-bit size is passed as its low and high 32-bit halves.
                entry->SetSize(DWORD(actual), DWORD(actual >> 32));
                if (size != 0) {
                    IFileDataCacheEntry* cacheEntry = nullptr;
                    if (!signatures || !signatures->MatchChecksums(entry.get(), &size, first4, adler,
                                                                   md5.data(), &cacheEntry))
                        continue;
                }
                // An ignored candidate is logged with the join id text and is not reported.
                if (m_ignore && m_ignore->IsFileIgnored(candidate) == 1) {
                    specialists::LogEvent(m_log.get(), L"IGNORED_FILE_FOUND", candidate,
                                          specialists::MalDataIdText(joinId));
                    continue;
                }
                const LONG pathCount = options->GetPathCount();
                // The first scan path that contains the candidate reports it once.
                for (LONG p = 0; p < pathCount; ++p) {
                    std::wstring scanPath;
                    options->GetPath(scanPath, p);
                    std::wstring text = candidate;
                    if (m_files->PathContains(text, scanPath)) {
                        ReportFileFinding(controller, entry.get(), joinId);
                        break;
                    }
                }
            }
        } while (rows->Next());
    });
}

// An entry with a nonzero tag is looked up by its MD5. Any other entry is looked up by size,
// restricted when the job lacks SCAN_FLAG_LISTED_FILES.
LONG CCommonFileSpecialist::ScanFile(IScanController* controller, IFileEntry* file)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!controller || !file)
            return 0;
        if (file->GetTag() != 0)
            return ScanFileByDigest(controller, file);
        const bool restrict = (controller->GetFlags() & SCAN_FLAG_LISTED_FILES) == 0;
        return ScanFileBySize(controller, file, restrict);
    });
}

// Computes the file's MD5, encodes it and looks up a join id. No digest or no match gives 0.
LONG CCommonFileSpecialist::ScanFileByDigest(IScanController* controller, IFileEntry* file)
{
    Ref<ISignatureManager> signatures = ScanSignatureManager(controller);
    BYTE digest[16] = {};
    if (!signatures || !signatures->ComputeMD5(file, digest))
        return 0;
    const std::optional<LONG> joinId = sentinel::JoinIdOfDigest(m_definitions, sentinel::EncodeMd5(digest));
    return joinId ? ReportFileFinding(controller, file, *joinId) : 0;
}

// When restricted, zero-size files and fixed-name definitions are skipped. Checks run from
// cheapest to dearest: first four bytes, then Adler-32, then MD5. Each value is read at most once
// per file and reused across the definitions of that size. A failed read of the first bytes or the
// Adler value returns the result so far.
LONG CCommonFileSpecialist::ScanFileBySize(IScanController* controller, IFileEntry* file, bool restrict)
{
    const LONGLONG size = file->GetSize();
    if (restrict && size == 0)
        return 0;
    if (size < 0)
        return 0;
    const auto [first, last] = m_bySize.equal_range(ULONGLONG(size));
    if (first == last)
        return 0;
    specialists::RedirectionOff redirection;
    Ref<ISignatureManager> signatures = ScanSignatureManager(controller);
    if (!signatures)
        return 0;
    std::optional<DWORD> first4;
    std::optional<DWORD> adler;
    std::optional<std::array<BYTE, 16>> digest;
    LONG result = 0;
    for (auto it = first; it != last; ++it) {
        CMalwareFileDef* def = it->second;
        if (restrict && def->FixedName())
            continue;
        if (!first4) {
            BYTE bytes[4] = {};
            if (!signatures->GetFirst4Bytes(file, bytes))
                return result;
            // The bytes are combined low byte first: 01 02 03 04 give 0x04030201.
            first4 = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
        }
        if (*first4 != def->GetFirst4Bytes())
            continue;
        if (!adler) {
            DWORD value = 0;
            if (!signatures->GetAdler32(file, &value))
                return result;
            adler = value;
        }
        if (*adler != def->GetAdler32())
            continue;
        // A definition can have several MD5 rows, and each is tried.
        sentinel::QueryRows rows(m_definitions, L"SELECT MD5 from MalFiles where MalFileId = " +
                                                    std::to_wstring(def->MalFileId()));
        if (!rows)
            continue;
        do {
            const auto expected = sentinel::DecodeMd5(rows->GetText(0));
            // In a do-while, continue goes to rows->Next(), so only this row is skipped.
            if (!expected)
                continue;
            if (!digest) {
                std::array<BYTE, 16> computed{};
                // An MD5 failure ends this definition's rows; a later definition tries computing
                // it again.
                if (!signatures->ComputeMD5(file, computed.data()))
                    break;
                digest = computed;
            }
            // The break leaves only the row loop, so later definitions of the same size are still
            // checked. A second match returns 1 through the already-reported check.
            if (*digest == *expected && ReportFileFinding(controller, file, def->GetSpecJoinId()) == 1) {
                result = 1;
                break;
            }
        } while (rows->Next());
    }
    return result;
}

// An ignored file is logged and gives 0. A path the job already reported gives 1 with no new
// finding. Otherwise the finding is marked, numbered, cached, reported and logged. A nonzero tag
// selects the process event names.
LONG CCommonFileSpecialist::ReportFileFinding(IScanController* controller, IFileEntry* file,
                                              LONG malSpecJoinId)
{
    // A null path becomes empty.
    const std::wstring path = file->GetPath() ? file->GetPath() : L"";
    const bool process = file->GetTag() != 0;
    if (m_ignore && m_ignore->IsFileIgnored(path) != 0) {
        specialists::LogEvent(m_log.get(), process ? L"IGNORED_PROCESS_FOUND" : L"IGNORED_FILE_FOUND", path,
                              specialists::MalDataIdText(malSpecJoinId));
        return 0;
    }
    if (controller->IsAlreadyReported(path, 0))
        return 1;
    controller->MarkReported(path, 0);
    // Without the trace manager the finding gets number 0.
    auto traces = specialists::Service<ITraceManager>(m_host, IID_ITraceManager);
    const LONG jobId = controller->GetId();
    const LONG number = traces ? traces->NextTraceNumber(jobId) : 0;
    auto finding = Ref<CFileTraceResult>::Adopt(new CFileTraceResult(malSpecJoinId, path, number));
    // The host path recorded here is what WhereThePathLeads checks when the file is cleaned.
    finding->SetWalkedHost(file->GetHostPath());
    m_cache.Add(jobId, finding);
    controller->ReportResult(finding.get(), malSpecJoinId);
    specialists::LogEvent(m_log.get(), process ? L"PROCESS_FOUND" : L"FILE_FOUND", finding->GetItemPath(),
                          finding->GetMalwareName());
    return 1;
}

void CCommonFileSpecialist::Clean(ICleanController* controller)
{
    NoThrow([&] {
        if (!controller)
            return;
        specialists::RedirectionOff redirection;
        // One janitor is fetched lazily and shared by every request in this clean.
        Ref<IJanitor> janitor;
        specialists::ForEachCleanRequest(
            m_cache, controller,
            [&](ITraceResult* cached) { controller->ReportProgress(0, cached->GetItemPath()); },
            [&](ITraceResult* cached, ITraceResult* entry) {
                const std::wstring path = cached->GetItemPath();
                const std::wstring malware = cached->GetMalwareName();
                // The quarantine works by Windows paths. One that names
                // another file than the walk found, or none ("a:b.exe", a
                // host name holding a backslash), touches nothing; a walked
                // file already gone has nothing left to remove.
                const WalkedFile walked = WhereThePathLeads(cached, path);
                // A walked file that is gone starts as file-not-found (2), which counts as
                // removed. A path leading elsewhere starts as access-denied and fails.
                LONG r = walked == WalkedFile::Gone ? LONG(ERROR_FILE_NOT_FOUND) : LONG(ERROR_ACCESS_DENIED);
                if (walked == WalkedFile::Same) {
                    if (!janitor)
                        janitor = Ref<IJanitor>::Adopt(controller->GetJanitor());
                    r = janitor ? janitor->QuarantineFile(path, TRUE) : ERROR_ACCESS_DENIED;
                    // A quarantine code other than 0 or 2 falls back to deletion on reboot. When
                    // that succeeds, the status is raised, the reboot event is logged, and the
                    // generic success event follows.
                    if (r != 0 && r != 2 && janitor) {
                        r = janitor->DeleteOnReboot(path);
                        if (r == 0) {
                            controller->RaiseStatus(2);
                            specialists::LogEvent(m_log.get(), L"FILE_DELETE_SUCCESS_ON_REBOOT", path,
                                                  malware);
                        }
                    }
                }
                // Both 0 and 2 mark the entry cleaned (state 1); any other code marks it failed
                // (state 2).
                const bool removed = r == 0 || r == 2;
                entry->SetCleanState(removed ? 1 : 2);
                specialists::LogEvent(m_log.get(), removed ? L"FILE_DELETE_SUCCESS" : L"FILE_DELETE_FAILED",
                                      path, malware);
                controller->ReportCleaned(entry);
            });
    });
}
