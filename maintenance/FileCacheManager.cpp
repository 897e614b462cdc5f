/*
 * Keeps a map from MD5 text to file records, filled from filecachedb.xml when the manager is built
 * and written back when it is destroyed. LookUpRecords fills callers' records from the map and
 * from local signature and version reads. It sends MD5s the map lacks to the scan host through
 * PostRequest, lets ParseReply add the answered ones to the map, and reports those the host does
 * not know to the reputation host. m_lock guards the map. ActiveLookup counts running look-ups
 * under m_activeLock, so the destructor can refuse new ones, wait for the count to reach zero and
 * only then save. Save first runs CheckFlushDates, which may drop malware verdicts or the whole
 * file.
 */
#include "maintenance/FileCacheManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cwctype>

#include <pugixml.hpp>

#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "common/Md5Context.h"
#include "common/SysHelpers.h"
#include "common/XmlEscape.h"
#include "maintenance/EngineSettings.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/http.h"
#include "platform/pe.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace {

constexpr wchar_t kCacheFileName[] = L"filecachedb.xml";
constexpr char kDatabasePath[] = "/lookup_database_md5s.aspx";
constexpr char kScriptPath[] = "/lookup_db_script.aspx";
constexpr char kBadMd5Path[] = "/lookup_bad_md5s.aspx";
constexpr wchar_t kMalwareFlushValue[] = L"CacheMalwareFlush";
constexpr wchar_t kCompleteFlushValue[] = L"CacheCompleteFlush";
// Seconds in a day, the unit CheckFlushDates counts the age of a flush date in.
constexpr std::int64_t kDay = 86400;
// 8u << 20 is 8 MiB, the largest reply accepted for a database look-up or an unknown-file report.
constexpr std::uint64_t kLookupReplyCap = 8u << 20;
// A record is a few hundred bytes: far more files than any machine holds.
constexpr std::size_t kMaxCacheFileBytes = std::size_t(512) << 20;
// 64 MiB: a script reply may be eight times as large as a look-up reply.
constexpr std::uint64_t kScriptReplyCap = 64u << 20;

void Debug(const std::wstring& line)
{
    platform::debug::Output(L"File cache: " + line);
}

// Returns the text as EscapeXmlText writes it, for element text and attribute values alike.
std::wstring Escaped(std::wstring_view text)
{
    std::wstring out;
    EscapeXmlText(text, out);
    return out;
}

// Builds one attribute with its leading space and the value passed through Escaped. For example,
// name t and value s give ` t="s"`.
std::wstring Attribute(const wchar_t* name, std::wstring_view value)
{
    return std::wstring(L" ") + name + L"=\"" + Escaped(value) + L"\"";
}

// Accepts exactly 32 characters from 0-9 and A-F. Lower-case letters fail, so callers upper-case
// first, as ParseReply does through UpperHex.
bool IsMd5Text(const std::wstring& text)
{
    if (text.size() != 32)
        return false;
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

// _wtoi: the leading decimal number of a text, 0 when there is none.
DWORD ToNumber(const std::wstring& text)
{
    return static_cast<DWORD>(std::wcstol(text.c_str(), nullptr, 10));
}

// An absent child gives pugixml's empty string, so the result is empty text rather than an error.
std::wstring ChildText(const pugi::xml_node& node, const char* name)
{
    return platform::text::FromUtf8(node.child(name).text().as_string());
}

// An absent attribute likewise yields empty text.
std::wstring AttributeText(const pugi::xml_node& node, const char* name)
{
    return platform::text::FromUtf8(node.attribute(name).as_string());
}

// Copies what the cache knows into a caller's record.
void CopyCachedValues(FileInfoRecord& to, const FileInfoRecord& from)
{
    to.recommendation = from.recommendation;
    to.threatLevel = from.threatLevel;
    to.malwareName = from.malwareName;
    to.companyName = from.companyName;
    to.productName = from.productName;
    // The MD5 is copied in upper case, whatever case the cached record holds.
    to.md5 = FileInfoRecord::UpperHex(from.md5);
    to.fileDescription = from.fileDescription;
    to.packageName = from.packageName;
    to.packageVersion = from.packageVersion;
    to.applicationName = from.applicationName;
    to.category = from.category;
}

// A host setting as the base of an address (platform::http::HttpsBase).
std::string BaseAddress(const std::wstring& setting)
{
    return platform::http::HttpsBase(platform::text::ToUtf8(setting));
}

// Seconds since the epoch from the C clock; the default for m_options.now when the caller supplies
// none.
std::int64_t SystemNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// A program of the host system: a path on a drive that stands for a host
// folder (Z:, the host's "/"), or one that names no drive of the machine.
bool IsHostProgram(const std::wstring& path)
{
    // A path without an "X:\" or "X:/" prefix (a UNC path, a host path or an empty one) counts as
    // a host program at once. For example, "/usr/bin/x" returns true here. "C:\x.exe" instead asks
    // about drive "C:\" and counts only if that drive reports DRIVE_REMOTE.
    if (path.size() < 3 || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/'))
        return true;
    return platform::fs::GetDriveType(path.substr(0, 3)) == DRIVE_REMOTE;
}

// ------------------------------------------------------------- life cycle

class CFileCacheManager::ActiveLookup {
public:
    explicit ActiveLookup(CFileCacheManager& owner) : m_owner(owner)
    {
        // Admission is decided under m_activeLock together with m_closing, so once the destructor
        // has set m_closing, no new look-up can raise m_active.
        std::lock_guard guard(owner.m_activeLock);
        m_admitted = !owner.m_closing;
        if (m_admitted)
            ++owner.m_active;
    }
    // Only an admitted look-up counts itself out. The last one out wakes the destructor waiting on
    // m_activeDone.
    ~ActiveLookup()
    {
        if (!m_admitted)
            return;
        std::lock_guard guard(m_owner.m_activeLock);
        if (--m_owner.m_active == 0)
            m_owner.m_activeDone.notify_all();
    }
    bool Admitted() const { return m_admitted; }

private:
    CFileCacheManager& m_owner;
    bool m_admitted = false;
};

CFileCacheManager::CFileCacheManager(const std::wstring& programFolder, ISwitchyard* extensions,
                                     const EngineConfig* config, FileCacheOptions options,
                                     const std::wstring& folder)
    : m_moduleName(platform::text::ToLower(GetModuleFileNameOnly())), m_extensions(extensions),
      m_config(config), m_options(std::move(options))
{
    // Tests may supply a clock; otherwise the system time is used.
    if (!m_options.now)
        m_options.now = SystemNow;
    // The cache folder defaults to the program folder. A trailing backslash is added so the file
    // name can be appended: "C:\Data" becomes "C:\Data\filecachedb.xml".
    std::wstring where = folder.empty() ? programFolder : folder;
    if (!where.empty() && where.back() != L'\\')
        where += L'\\';
    std::filesystem::path host;
    // When the path cannot be resolved, m_cacheFile stays empty, and Load and Save then do
    // nothing.
    if (!where.empty() && ResolveEngineFolder(where + kCacheFileName, host))
        m_cacheFile = host;

    // Either service may be absent, in which case FileMD5Text returns empty text.
    m_fileUtil = Ref<IFileUtil>::Adopt(GetExtService<IFileUtil>(extensions, IID_IFileUtil));
    m_signatures =
        Ref<ISignatureManager>::Adopt(GetExtService<ISignatureManager>(extensions, IID_ISignatureManager));

    std::wstring settingsFolder = programFolder;
    if (!settingsFolder.empty() && settingsFolder.back() != L'\\')
        settingsFolder += L'\\';
    const std::wstring scanHost = ReadProgramSetting(settingsFolder, "LOOKUP_SCAN_HOST");
    // The host counts as set when the setting holds any non-blank character, even when BaseAddress
    // cannot turn it into a usable address.
    m_scanHostSet = scanHost.find_first_not_of(L" \t\r\n") != std::wstring::npos;
    m_scanHost = BaseAddress(scanHost);
    m_reputationHost = BaseAddress(ReadProgramSetting(settingsFolder, "LOOKUP_REPUTATION_HOST"));
    // Load runs last, once m_cacheFile is known.
    Load();
}

CFileCacheManager::~CFileCacheManager()
{
    {
        // The order matters. m_closing is raised first so no new look-up is admitted, then the
        // running ones are awaited. Only after that are the services released and the cache saved,
        // so no look-up touches them afterwards.
        std::lock_guard guard(m_activeLock);
        m_closing = true;
    }
    // onClosing runs outside m_activeLock, so a hook that starts a look-up does not deadlock; that
    // look-up is refused.
    if (m_options.onClosing)
        m_options.onClosing();
    {
        std::unique_lock guard(m_activeLock);
        m_activeDone.wait(guard, [this] { return m_active == 0; });
    }
    m_fileUtil.reset();
    m_signatures.reset();
    Save();
    std::lock_guard guard(m_lock);
    m_cache.clear();
}

std::size_t CFileCacheManager::CachedCount()
{
    std::lock_guard guard(m_lock);
    return m_cache.size();
}

// ------------------------------------------------------------------- MD5

std::wstring FileMD5Text(IFileUtil* files, ISignatureManager* signatures, const std::wstring& path,
                         bool upperCase)
{
    // Without either service, or when no file entry can be made, the result is empty.
    if (!files || !signatures)
        return {};
    std::wstring normalised = path;
    Ref<IFileEntry> entry = Ref<IFileEntry>::Adopt(files->NewFileEntry(normalised, FALSE));
    if (!entry)
        return {};
    // The 64-bit size is split into 32-bit halves for SetSize. For example, 0x100000010 gives low
    // 0x10 and high 1.
    const ULONGLONG size = files->GetFileSize(path);
    entry->SetSize(static_cast<DWORD>(size & 0xFFFFFFFFu), static_cast<DWORD>(size >> 32));
    BYTE digest[16] = {};
    if (!signatures->ComputeMD5(entry.get(), digest))
        return {};
    std::wstring text = CMd5Context::ToText(digest);
    // Characters are upper-cased one by one only when the caller asks.
    if (upperCase)
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

std::wstring CFileCacheManager::ComputeFileMD5(const std::wstring& path)
{
    return FileMD5Text(m_fileUtil.get(), m_signatures.get(), path, true);
}

// --------------------------------------------------------------- look-ups

BOOL CFileCacheManager::LookUpRecords(const std::vector<FileInfoRecord*>& records)
{
    // A look-up started after the destructor closed the cache answers 0 at once, touching no
    // record.
    ActiveLookup active(*this);
    if (!active.Admitted())
        return 0;
    // Stays 1 unless the database is asked and gives no usable answer.
    BOOL result = 1;
    std::vector<FileInfoRecord*> ask;
    for (FileInfoRecord* record : records) {
        if (!record)
            continue;
        {
            // Only the map access holds m_lock; the signature and version reads below run
            // unlocked.
            std::lock_guard guard(m_lock);
            // A known MD5 fills the record. An unknown one is queued for the server only if the
            // MD5 is not empty and the file is not a host program.
            auto found = m_cache.find(record->md5);
            if (found != m_cache.end())
                CopyCachedValues(*record, *found->second);
            else if (!record->md5.empty() && !IsHostProgram(record->path))
                ask.push_back(record);
        }
        // The path is lowered after the cache check. The lowered form is what the module-name test
        // and the signature and version reads use, and it is what the caller gets back.
        record->path = platform::text::ToLower(record->path);
        // A record whose path contains the running program's lower-case file name, and which has
        // recommendation 0, gets recommendation 2.
        if (!m_moduleName.empty() && record->path.find(m_moduleName) != std::wstring::npos &&
            record->recommendation == 0)
            record->recommendation = 2;

        platform::pe::SignerInfo signer;
        // isSigned follows the check; the issuer is copied only when the check passes.
        record->isSigned = platform::pe::VerifySignature(record->path, signer) ? 1 : 0;
        if (record->isSigned)
            record->signer = signer.issuer;

        // The record's own texts seed the read and are taken back only on success, so a failed
        // read leaves them unchanged.
        platform::pe::VersionStrings version{record->companyName, record->productName, record->productVersion,
                                             record->fileDescription};
        if (platform::pe::GetVersionStrings(record->path, version)) {
            record->companyName = version.companyName;
            record->productName = version.productName;
            record->productVersion = version.productVersion;
            record->fileDescription = version.fileDescription;
        }
    }

    NotFoundSet notFound;
    // The server is asked only when something is queued and a scan host is named; otherwise result
    // stays 1.
    if (!ask.empty() && OnlineLookupsConfigured())
        result = QueryDatabase(ask, notFound);
    // Unknown files are reported whenever the reply named some, even if other parts of the look-up
    // failed.
    if (!notFound.empty())
        ReportUnknown(records, std::move(notFound));
    return result;
}

std::wstring CFileCacheManager::LookupDocument(const std::vector<FileInfoRecord*>& records)
{
    // Builds <P> with one <C><id>MD5</id></C> per record. sourceKind 1, 2 and 3 add t="s", "b" and
    // "p"; any other kind adds no attribute. For example, sourceKind 2 gives <C><id
    // t="b">…</id></C>.
    std::wstring document = L"<P>";
    for (const FileInfoRecord* record : records) {
        // Null records and records without an MD5 are left out.
        if (!record || record->md5.empty())
            continue;
        const wchar_t* kind = record->sourceKind == 1   ? L"s"
                              : record->sourceKind == 2 ? L"b"
                              : record->sourceKind == 3 ? L"p"
                                                        : nullptr;
        document += L"<C><id";
        if (kind)
            document += Attribute(L"t", kind);
        document += L">" + Escaped(record->md5) + L"</id></C>";
    }
    document += L"</P>";
    return document;
}

BOOL CFileCacheManager::QueryDatabase(const std::vector<FileInfoRecord*>& ask, NotFoundSet& notFound)
{
    // An empty reply, from a missing host or a failed request, counts as no answer.
    const std::wstring reply = PostRequest(LookupDocument(ask), kDatabasePath, m_scanHost, kLookupReplyCap);
    // The asked MD5s are upper-cased so they match reply MD5s, which ParseReply upper-cases too.
    std::set<std::wstring> asked;
    for (const FileInfoRecord* record : ask)
        asked.insert(FileInfoRecord::UpperHex(record->md5));
    const bool answered = !reply.empty() && ParseReply(reply, asked, notFound);

    // Records are refilled from the map after parsing, so newly cached answers reach the caller.
    // Records whose MD5 stays unknown keep what LookUpRecords already set.
    std::lock_guard guard(m_lock);
    for (FileInfoRecord* record : ask) {
        auto found = m_cache.find(record->md5);
        if (found != m_cache.end())
            CopyCachedValues(*record, *found->second);
    }
    return answered ? 1 : 0;
}

bool CFileCacheManager::ParseReply(const std::wstring& reply, const std::set<std::wstring>& asked,
                                   NotFoundSet& notFound)
{
    // The whole parse holds m_lock, because entries go straight into m_cache.
    std::lock_guard guard(m_lock);
    const std::string utf8 = platform::text::ToUtf8(reply);
    pugi::xml_document document;
    // No document type is processed: entities it would declare stay
    // unexpanded.
    if (!document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8))
        return false;
    // A reply that does not parse, or whose root is not P_MD5, yields false and leaves the map and
    // notFound untouched.
    const pugi::xml_node root = document.child("P_MD5");
    if (!root)
        return false;

    // Only the MD5s that were asked are taken: a reply adds nothing else.
    auto usable = [&](const pugi::xml_node& entry, std::wstring& md5) {
        md5 = FileInfoRecord::UpperHex(ChildText(entry, "MD5"));
        return IsMd5Text(md5) && asked.count(md5) != 0;
    };
    // C_GW entries become records built from the MD5, 4, the Nm text and the TLvl number. An MD5
    // already cached is skipped, so the first answer stays.
    for (const pugi::xml_node& entry : root.child("C_GW").children("P")) {
        std::wstring md5;
        if (!usable(entry, md5) || m_cache.count(md5))
            continue;
        m_cache.emplace(md5, std::make_unique<FileInfoRecord>(md5, 4, ChildText(entry, "Nm"),
                                                              ToNumber(ChildText(entry, "TLvl"))));
    }
    // C_MAINT entries become catalogue records, with F_Rec read as a number and the package,
    // application and category texts filled in.
    for (const pugi::xml_node& entry : root.child("C_MAINT").children("P")) {
        std::wstring md5;
        if (!usable(entry, md5) || m_cache.count(md5))
            continue;
        auto record = std::make_unique<FileInfoRecord>(ChildText(entry, "F_Nm"), md5,
                                                       ToNumber(ChildText(entry, "F_Rec")));
        record->packageName = ChildText(entry, "P_Nm");
        record->packageVersion = ChildText(entry, "P_Ver");
        record->applicationName = ChildText(entry, "A_Nm");
        record->category = ChildText(entry, "C_Nm");
        m_cache.emplace(md5, std::move(record));
    }
    // C_NF MD5s are only collected for ReportUnknown, not cached, so the next look-up asks about
    // them again.
    for (const pugi::xml_node& entry : root.child("C_NF").children("P")) {
        std::wstring md5;
        if (usable(entry, md5))
            notFound.insert(md5);
    }
    // A P_MD5 root with no sections is still a valid, empty answer.
    return true;
}

void CFileCacheManager::ReportUnknown(const std::vector<FileInfoRecord*>& records, NotFoundSet notFound)
{
    // The report names no account: the profile folder (which holds the
    // user's name) and the Windows folder go as their variables.
    std::wstring windows, profile;
    platform::env::FolderPath(platform::env::CSIDL_WINDOWS, platform::env::SHGFP_TYPE_CURRENT, windows);
    platform::env::GetVariable(L"USERPROFILE", profile);
    const std::pair<std::wstring, const wchar_t*> folders[] = {
        {platform::text::ToLower(profile), L"%USERPROFILE%"},
        {platform::text::ToLower(windows), L"%windir%"}};

    std::wstring document = L"<P>";
    for (FileInfoRecord* record : records) {
        // Only records whose MD5 the service named as not found are reported, and never host
        // programs.
        if (!record || !notFound.count(FileInfoRecord::UpperHex(record->md5)) || IsHostProgram(record->path))
            continue;
        // Version and signer are read again, seeded with the record's values; the success of
        // either read is not checked.
        platform::pe::VersionStrings version{record->companyName, record->productName, record->productVersion,
                                             record->fileDescription};
        platform::pe::GetVersionStrings(record->path, version);
        platform::pe::SignerInfo signer{record->signer, {}};
        platform::pe::VerifySignature(record->path, signer);
        std::wstring path = platform::text::ToLower(record->path);
        for (const auto& [folder, variable] : folders) {
            // The folder must be followed by a backslash. For example, with c:\windows, path
            // c:\windowsapps\x has 'a' at that place and keeps its text.
            if (!folder.empty() && path.size() > folder.size() && path[folder.size()] == L'\\' &&
                path.compare(0, folder.size(), folder) == 0) {
                path = variable + path.substr(folder.size());
                break;
            }
        }
        document += L"<C" + Attribute(L"MD5", record->md5) + Attribute(L"FilePath", path) +
                    Attribute(L"ProductName", version.productName) +
                    Attribute(L"ProductVersion", version.productVersion) +
                    Attribute(L"CompanyName", version.companyName) + Attribute(L"ExeSigner", signer.issuer) +
                    L"/>";
        // Erasing the MD5 after its first report keeps duplicate records of the same file from
        // being reported twice.
        notFound.erase(FileInfoRecord::UpperHex(record->md5));
    }
    document += L"</P>";
    // Nothing is sent when no record qualified, and the reputation host's reply is not read.
    if (document != L"<P></P>")
        PostRequest(document, kBadMd5Path, m_reputationHost, kLookupReplyCap);
}

std::wstring CFileCacheManager::GetDatabaseScript(const std::vector<FileInfoRecord*>& records)
{
    // Like a look-up, a script request is refused once the cache is closing.
    ActiveLookup active(*this);
    if (!active.Admitted())
        return {};
    return PostRequest(LookupDocument(records), kScriptPath, m_scanHost, kScriptReplyCap);
}

std::wstring CFileCacheManager::PostRequest(const std::wstring& body, const char* path,
                                            const std::string& host, std::uint64_t maxReply)
{
    // With no host configured there is no request and the reply is empty.
    if (host.empty())
        return {};
    platform::http::Request request;
    request.method = "POST";
    request.url = host + path;
    request.userAgent = "MAINT_SERVER";
    // The body goes out as UTF-16LE bytes; the reply body is read back as ANSI text.
    const std::vector<std::uint8_t> wide = platform::text::ToUtf16LE(body);
    request.body.assign(wide.begin(), wide.end());
    request.maxReplyBytes = maxReply;
    platform::http::Response reply = platform::http::Send(request);
    // Any failure is logged with the path, the result name and the error, and gives empty text,
    // which callers treat as no answer.
    if (!reply.Ok()) {
        Debug(platform::text::FromUtf8(std::string(path) + ": " + platform::http::ResultName(reply.result) +
                                       " (" + reply.error + ")"));
        return {};
    }
    return platform::text::FromAnsi(reply.body);
}

// ------------------------------------------------------------- the file

void CFileCacheManager::Load()
{
    if (m_cacheFile.empty())
        return;
    // A save cut off between its write and its rename left its temporary
    // file beside the cache.
    platform::hostfile::RemoveLeftovers(m_cacheFile);
    std::error_code ec;
    if (!std::filesystem::exists(m_cacheFile, ec))
        return;
    // Only a plain file of bounded size is read: anything else in its place
    // (a FIFO, a link to a device or to the kernel's views) is set aside as
    // damaged below, never waited on.
    std::string bytes;
    // O_NOFOLLOW refuses a symbolic link standing in for the file.
    const bool parsed =
        platform::hostfile::ReadRegularFile(m_cacheFile, bytes, kMaxCacheFileBytes, O_NOFOLLOW);
    // Save writes the file in the ANSI code page, so it is widened and re-encoded as UTF-8 for
    // pugixml.
    const std::string utf8 = platform::text::ToUtf8(platform::text::FromAnsi(bytes));
    pugi::xml_document document;
    // A read failure, a parse failure or a missing db root all fall through to setting the file
    // aside.
    if (parsed && document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8) &&
        document.child("db")) {
        std::lock_guard guard(m_lock);
        for (const pugi::xml_node& file : document.child("db").children("File")) {
            auto record = std::make_unique<FileInfoRecord>();
            record->recommendation = ToNumber(AttributeText(file, "MalwareRecommendation"));
            record->threatLevel = ToNumber(AttributeText(file, "MalwareThreatLevel"));
            record->malwareName = AttributeText(file, "MalwareName");
            record->companyName = AttributeText(file, "CompanyName");
            record->productName = AttributeText(file, "ProductName");
            record->md5 = AttributeText(file, "MD5");
            record->packageName = AttributeText(file, "PackageName");
            record->packageVersion = AttributeText(file, "PackageVersion");
            record->applicationName = AttributeText(file, "ApplicationName");
            record->category = AttributeText(file, "Catagory");
            // Records are keyed by the MD5 attribute as written. A later File with the same MD5
            // replaces an earlier one.
            const std::wstring key = record->md5;
            m_cache[key] = std::move(record);
        }
        return;
    }
    // What cannot be read is kept, under a name of its own, for whoever
    // wants to look at it; this run starts from an empty cache.
    for (int n = 0; n < 100; ++n) {
        // Tries .damaged, then .damaged.1 up to .damaged.99, taking the first unused name. A
        // failed rename ends the search at once.
        std::filesystem::path aside = m_cacheFile;
        aside += n == 0 ? std::string(".damaged") : ".damaged." + std::to_string(n);
        if (std::filesystem::exists(aside, ec))
            continue;
        std::filesystem::rename(m_cacheFile, aside, ec);
        if (!ec) {
            Debug(L"filecachedb.xml is damaged; it was kept as " + platform::text::FromUtf8(aside.string()));
            return;
        }
        break;
    }
    Debug(L"filecachedb.xml is damaged and cannot be set aside; it is not written over");
    // When no name was free or the rename failed, m_keepFile stops Save from replacing the
    // unreadable file.
    m_keepFile = true;
}

CFileCacheManager::FlushDue CFileCacheManager::CheckFlushDates()
{
    FlushDue due;
    // Without a config or an openable user key, nothing is due.
    if (!m_config)
        return due;
    std::wstring subKey = m_config->userKeyPath;
    while (!subKey.empty() && subKey.back() == L'\\')
        subKey.pop_back();
    namespace reg = platform::reg;
    reg::Key key;
    // Write access is needed because check stores the current time.
    if (key.Open(m_config->userRootKey, subKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return due;
    const std::int64_t now = m_options.now();
    // Whether the value's time is `days` or more in the past; a missing (or
    // unreadable) value is set to now and nothing is due yet.
    auto check = [&](const wchar_t* name, std::int64_t days, bool& missing) {
        // Anything but an 8-byte REG_BINARY counts as missing.
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        missing = reg::QueryValue(key.get(), name, &type, &data) != ERROR_SUCCESS || type != REG_BINARY ||
                  data.size() != 8;
        std::int64_t stored = 0;
        // The 8 bytes are a little-endian seconds count: byte 7 is shifted in first. For example,
        // bytes 10 00 00 00 00 00 00 00 give 16.
        for (int i = 7; !missing && i >= 0; --i)
            stored = (stored << 8) | data[i];
        // A stored time in the future is never due. For example, a value 604800 seconds old gives
        // 7 days, enough for the 7-day malware flush but not the 30-day complete one.
        const bool isDue = !missing && now >= stored && (now - stored) / kDay >= days;
        // After a flush, or when the value was missing, the period restarts from now.
        if (missing || isDue) {
            std::uint8_t bytes[8];
            for (int i = 0; i < 8; ++i)
                bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (8 * i));
            reg::SetValue(key.get(), name, REG_BINARY, bytes, sizeof bytes);
        }
        return isDue;
    };
    bool missing = false;
    // The malware flush comes due every 7 days and the complete flush every 30, each with its own
    // registry value.
    due.malware = check(kMalwareFlushValue, 7, missing);
    due.complete = check(kCompleteFlushValue, 30, missing);
    return due;
}

void CFileCacheManager::Save()
{
    // With no path, or a damaged file that could not be moved, nothing is written.
    if (m_cacheFile.empty() || m_keepFile)
        return;
    // Flush dates are checked, and restarted when due, at each save, which the destructor
    // performs.
    const FlushDue due = CheckFlushDates();
    std::error_code ec;
    // A complete flush deletes the file instead of writing one.
    if (due.complete) {
        // The next run starts afresh.
        std::filesystem::remove(m_cacheFile, ec);
        return;
    }
    std::wstring document = L"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<db>\n";
    bool any = false;
    {
        std::lock_guard guard(m_lock);
        for (const auto& [md5, record] : m_cache) {
            // Records with recommendation 0 are never saved, and those with 4 are dropped when the
            // malware flush is due.
            if (record->recommendation == 0 || (record->recommendation == 4 && due.malware))
                continue;
            any = true;
            document += L"<File" +
                        Attribute(L"MalwareRecommendation", std::to_wstring(record->recommendation)) +
                        Attribute(L"MalwareThreatLevel", std::to_wstring(record->threatLevel)) +
                        Attribute(L"MalwareName", record->malwareName) +
                        Attribute(L"CompanyName", record->companyName) +
                        Attribute(L"ProductName", record->productName) + Attribute(L"MD5", md5) +
                        Attribute(L"PackageName", record->packageName) +
                        Attribute(L"PackageVersion", record->packageVersion) +
                        Attribute(L"ApplicationName", record->applicationName) +
                        Attribute(L"Catagory", record->category) + L"/>\n";
        }
    }
    // The document is finished even when no record qualified. If a file already exists, it is then
    // replaced by an empty db, so dropped records do not return.
    document += L"</db>\n";
    // Nothing to keep and nothing kept before: no file is made.
    if (!any && !std::filesystem::exists(m_cacheFile, ec))
        return;
    // The data folder is made by its first writer.
    std::filesystem::create_directories(m_cacheFile.parent_path(), ec);
    // Every value is escaped to ASCII, so the text is the same in any code page.
    if (!platform::fs::ReplaceFileContents(m_cacheFile, platform::text::ToAnsi(document),
                                           m_options.beforeSaveRename))
        Debug(L"filecachedb.xml cannot be written; the previous file stays");
}
