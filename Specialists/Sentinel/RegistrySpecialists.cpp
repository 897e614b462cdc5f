// RegistrySpecialists.cpp - passes over the key and value definitions, and
// their cleans.
//
// Keys and values are tested with read access only, and every value is read
// and cleaned in the view of the pass that found it: a key that its ACL
// keeps from writing is still reported, and the value that was tested is
// the one that gets repaired.
#include "RegistrySpecialists.h"

#include "SentinelHelpers.h"
#include "SpecialistHelpers.h"
#include "SysHelpers.h"
#include "TraceResult.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace sentinel {

RegistryPass::RegistryPass(ISpecialistClientWrapper* host, IRegistryUtil* registry)
    : m_host(host), m_registry(registry),
      m_tokens(specialists::Service<IPathTokenReplacer>(host, IID_IPathTokenReplacer))
{
    // The user's SID text, read once per scan.
    if (auto paths = specialists::Service<IAppPathManager>(host, IID_IAppPathManager))
        m_sid = paths->GetPath(APP_PATH_USER_SID);
}

// Fills root and path from one definition row. With no registry utility the root is
// HKEY_LOCAL_MACHINE; a section that maps to HKEY_CURRENT_USER becomes HKEY_USERS with the SID
// text in front. For example, SID text S and key path "Software\X" give HKEY_USERS and
// "s\software\x", because the whole path is lowercased last.
void RegistryPass::FinalPath(int sectionId, const std::wstring& keyPath, reg::HKEY* root, std::wstring* path)
{
    *root = m_registry ? m_registry->RootFromSectionId(sectionId) : reg::HKEY_LOCAL_MACHINE;
    // The path is cleared first because the SID prefix and the key path are appended to it below.
    path->clear();
    if (*root == reg::HKEY_CURRENT_USER) {
        *root = reg::HKEY_USERS;
        *path = m_sid + L"\\";
    }
    *path += keyPath;
    // Tokens are replaced before lowercasing, so the text they are replaced with is lowercased
    // too.
    if (m_tokens)
        m_tokens->ReplaceTokens(*path);
    *path = platform::text::ToLower(*path);
}

// On WOW64 a pass runs twice, view 1 first and then view 0; anywhere else it runs once, in view 0.
std::vector<LONG> RegistryPass::Views()
{
    return IsWow64() ? std::vector<LONG>{1, 0} : std::vector<LONG>{0};
}

// Runs the query afresh for each view and hands every row to the callback, with a pause wait and a
// stop check before each row.
void RegistryPass::ForEachRow(ISpecialistDBWrapper* definitions, IScanController* controller,
                              const wchar_t* query,
                              const std::function<void(LONG view, ISpecialistDataList* rows)>& row)
{
    for (const LONG view : Views()) {
        sentinel::QueryRows rows(definitions, query);
        // When the query gives no rows object, the remaining views are skipped as well, not only
        // this one.
        if (!rows)
            return;
        // The first row is already current once the query is built, so the callback sees it before
        // Next is called.
        do {
            controller->WaitWhilePaused();
            // A stop leaves the row loop; the check after the loop then returns, so later views
            // are never run.
            if (controller->IsStopRequested())
                break;
            row(view, rows.get());
        } while (rows->Next());
        if (controller->IsStopRequested())
            return;
    }
}

// The trace manager is asked for only when the first finding needs a number. Without one, every
// finding gets number 0.
LONG RegistryPass::NextTraceNumber(LONG jobId)
{
    if (!m_traces)
        m_traces = specialists::Service<ITraceManager>(m_host, IID_ITraceManager);
    return m_traces ? m_traces->NextTraceNumber(jobId) : 0;
}

// Off WOW64, and in view 1, every path is examined. In view 0 only a path the helper reports as
// redirected is examined, so any other path is tested once and not twice.
bool RegistryPass::Examines(LONG view, const std::wstring& path, reg::HKEY root)
{
    return !IsWow64() || view == 1 || specialists::IsRegistryPathRedirected(path, root);
}

namespace {

// Tests a key with read access only.
bool KeyExists(IRegistryKey* key)
{
    // An Open(TRUE) result of 0 counts as found. The key is closed again at once, and any other
    // result means the key is not there.
    if (!key || key->Open(TRUE) != 0)
        return false;
    key->Close();
    return true;
}

// The root's name, a backslash, then the path. Without the naming utility the text starts with the
// backslash.
std::wstring KeyData(IRegistryUtil* names, reg::HKEY root, const std::wstring& path)
{
    return (names ? names->NameFromRoot(root) : std::wstring()) + L"\\" + path;
}

std::wstring ValueData(IRegistryUtil* names, IRegistryValue* value)
{
    return KeyData(names, value->GetRoot(), value->GetKeyPath()) + L"\\" + value->GetName();
}

} // namespace
} // namespace sentinel

// ------------------------------------------------------------------ keys

CCommonRegistryKeySpecialist::~CCommonRegistryKeySpecialist()
{
    m_ignore.reset();
    m_registry.reset();
    m_log.reset();
    m_names.reset();
    m_cache.ReleaseAll();
}

// Returns 1 once the services have been asked for. The 0 handed to NoThrow is the result it is
// given for this call.
LONG CCommonRegistryKeySpecialist::Initialize(ISpecialistDBWrapper* definitions,
                                              ISpecialistClientWrapper* host)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        m_host = host;
        m_definitions = definitions;
        m_ignore = specialists::Service<IIgnoreManager>(host, IID_IIgnoreManager);
        m_registry = specialists::Service<IRegistryUtil>(host, IID_IRegistryUtil);
        m_log = specialists::Service<ILoggingManager>(host, IID_ILoggingManager);
        // This is the same service as m_registry, but this member is used only to turn roots into
        // names for the log.
        m_names = specialists::Service<IRegistryUtil>(host, IID_IRegistryUtil);
        // Asked for as the host expects, never used.
        specialists::Service<IPathCompressionTree>(host, IID_IPathCompressionTree);
        return 1;
    });
}

void CCommonRegistryKeySpecialist::Scan(IScanController* controller)
{
    NoThrow([&] {
        // Without definitions or the registry utility, a scan reports nothing.
        if (!controller || !m_definitions || !m_registry)
            return;
        IScanOptions* options = controller->GetScanOptions();
        if (!options || options->GetOption1() == 0)
            return;
        sentinel::RegistryPass pass(m_host, m_registry.get());
        const LONG jobId = controller->GetId();
        // Rows with join ID 0 are left out by the query itself; rows with -1 are skipped in the
        // callback.
        pass.ForEachRow(
            m_definitions, controller,
            L"SELECT MalRegKeyID, KeyPath, SectionID, MalSpecJoinID FROM MalRegKeys WHERE MalSpecJoinID <> 0",
            [&](LONG view, ISpecialistDataList* rows) {
                const LONG joinId = rows->GetInt(3);
                if (joinId == -1)
                    return;
                reg::HKEY root = nullptr;
                std::wstring path;
                pass.FinalPath(rows->GetInt(2), rows->GetText(1), &root, &path);
                if (!sentinel::RegistryPass::Examines(view, path, root))
                    return;
                controller->UpdateStatus(0, path, 0);
                // The key is opened in the pass's view, so the same key path can be found once per
                // view on WOW64.
                auto key = Ref<IRegistryKey>::Adopt(m_registry->OpenKey(root, path, view));
                if (!sentinel::KeyExists(key.get()))
                    return;
                const std::wstring data = sentinel::KeyData(m_names.get(), root, path);
                // An ignored key is logged with its join ID text instead of a malware name. It is
                // neither cached nor reported, and it takes no trace number.
                if (m_ignore && m_ignore->IsRegistryKeyObjectIgnored(key.get()) == 1) {
                    specialists::LogEvent(m_log.get(), L"IGNORED_REGKEY_FOUND", data,
                                          specialists::MalDataIdText(joinId));
                    return;
                }
                const LONG number = pass.NextTraceNumber(jobId);
                // The finding takes the key object, and the clean later quarantines that object.
                auto finding =
                    Ref<CRegistryKeyTraceResult>::Adopt(new CRegistryKeyTraceResult(std::move(key), number));
                m_cache.Add(jobId, finding);
                controller->ReportResult(finding.get(), joinId);
                specialists::LogEvent(m_log.get(), L"REGKEY_FOUND", data, finding->GetMalwareName());
            });
    });
}

// The janitor is fetched on the first clean request and reused for the rest. A quarantine result
// of 0 gives state 1; any other result, or no janitor at all, gives state 2.
void CCommonRegistryKeySpecialist::Clean(ICleanController* controller)
{
    NoThrow([&] {
        Ref<IJanitor> janitor;
        specialists::ForEachCleanRequest(
            m_cache, controller, {}, [&](ITraceResult* cached, ITraceResult* entry) {
                auto* finding = dynamic_cast<CRegistryKeyTraceResult*>(cached);
                if (!finding || !finding->Key())
                    return;
                IRegistryKey* key = finding->Key();
                controller->ReportProgress(0, key->GetPath());
                if (!janitor)
                    janitor = Ref<IJanitor>::Adopt(controller->GetJanitor());
                const LONG state = janitor && janitor->QuarantineRegistryKey(key) == 0 ? 1 : 2;
                // The state goes on the request's entry, while the key comes from the cached
                // finding.
                entry->SetCleanState(state);
                controller->ReportCleaned(entry);
                specialists::LogEvent(m_log.get(),
                                      state == 1 ? L"REGKEY_DELETE_SUCCESS" : L"REGKEY_DELETE_FAIL",
                                      sentinel::KeyData(m_names.get(), key->GetRoot(), key->GetPath()),
                                      cached->GetMalwareName());
            });
    });
}

// ---------------------------------------------------------------- values

namespace {

// The definitions keep good data as the text a value of that type reads as
// (GetDataText): a string, "0x1" for a DWORD, "01 02 ab" for binary data.
bool GoodDataBytes(DWORD type, const std::wstring& text, std::vector<std::uint8_t>& bytes)
{
    // On a false return the bytes may hold part of the parse, but the caller writes nothing in
    // that case.
    bytes.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        bytes = platform::text::ToUtf16LE(text, true);
        return true;
    case REG_MULTI_SZ:
        // One string, then the empty string that ends the list.
        bytes = platform::text::ToUtf16LE(text, true);
        bytes.push_back(0);
        bytes.push_back(0);
        return true;
    case REG_DWORD: {
        const std::wstring digits = platform::text::Trim(text);
        // "0x" counts as a hex prefix only when a digit follows it. "0x" alone is read as decimal
        // and fails on 'x', and "0x1" gives 01 00 00 00.
        const bool hex = digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X');
        const int base = hex ? 16 : 10;
        std::uint64_t number = 0;
        const std::size_t first = hex ? 2 : 0;
        // Empty or all-blank text fails here.
        if (digits.size() <= first)
            return false;
        for (std::size_t i = first; i < digits.size(); ++i) {
            const int d = HexDigitValue(digits[i]);
            // In decimal, a through f are rejected because their value is 10 or more.
            if (d < 0 || d >= base)
                return false;
            number = number * std::uint64_t(base) + std::uint64_t(d);
            // The check runs after each digit, so "4294967296" fails on its last digit while
            // "4294967295" passes.
            if (number > 0xFFFFFFFFull)
                return false;
        }
        // The bytes are little-endian: 0x12345678 is written as 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(number >> (8 * i)));
        return true;
    }
    case REG_NONE:
    case REG_BINARY: {
        // The digits pair up into bytes, and separators are allowed only between pairs. "01 02 ab"
        // gives 01 02 AB, while "0 1" fails at the space and "012" fails at the end. Empty text
        // succeeds with no bytes at all.
        int high = -1;
        for (wchar_t c : text) {
            if (c == L' ' || c == L',' || c == L'\t') {
                if (high >= 0)
                    return false; // a lone digit
                continue;
            }
            const int d = HexDigitValue(c);
            if (d < 0)
                return false;
            if (high < 0) {
                high = d;
            } else {
                bytes.push_back(std::uint8_t(high << 4 | d));
                high = -1;
            }
        }
        return high < 0;
    }
    default:
        // No text form is known for other types: nothing is written.
        return false;
    }
}

} // namespace

CCommonRegistryValueSpecialist::~CCommonRegistryValueSpecialist()
{
    m_ignore.reset();
    m_log.reset();
    m_names.reset();
    m_cache.ReleaseAll();
}

LONG CCommonRegistryValueSpecialist::Initialize(ISpecialistDBWrapper* definitions,
                                                ISpecialistClientWrapper* host)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        m_host = host;
        m_definitions = definitions;
        m_ignore = specialists::Service<IIgnoreManager>(host, IID_IIgnoreManager);
        m_log = specialists::Service<ILoggingManager>(host, IID_ILoggingManager);
        m_names = specialists::Service<IRegistryUtil>(host, IID_IRegistryUtil);
        // Asked for as the host expects, never used.
        specialists::Service<IPathCompressionTree>(host, IID_IPathCompressionTree);
        return 1;
    });
}

void CCommonRegistryValueSpecialist::Scan(IScanController* controller)
{
    NoThrow([&] {
        if (!controller || !m_definitions)
            return;
        IScanOptions* options = controller->GetScanOptions();
        if (!options || options->GetOption1() == 0)
            return;
        // Unlike the key specialist, this one fetches the registry utility at each scan rather
        // than at Initialize.
        auto registry = specialists::Service<IRegistryUtil>(m_host, IID_IRegistryUtil);
        if (!registry)
            return;
        sentinel::RegistryPass pass(m_host, registry.get());
        const LONG jobId = controller->GetId();
        pass.ForEachRow(
            m_definitions, controller,
            L"SELECT MalRegValues.MalRegValueID, MalRegValues.ValueName, MalRegKeys.KeyPath, "
            L"MalRegKeys.SectionID, "
            L"MalRegValues.GoodData, MalRegValues.HijackedData, MalRegValues.MalSpecJoinID FROM "
            L"MalRegValues, "
            L"MalRegKeys WHERE MalRegValues.MalRegKeyID=MalRegKeys.MalRegKeyID",
            [&](LONG view, ISpecialistDataList* rows) {
                reg::HKEY root = nullptr;
                std::wstring path;
                pass.FinalPath(rows->GetInt(3), rows->GetText(2), &root, &path);
                // The value name is lowercased to match the path, which FinalPath has already
                // lowercased.
                const std::wstring name = platform::text::ToLower(rows->GetText(1));
                if (!sentinel::RegistryPass::Examines(view, path, root))
                    return;
                // Opened and read in this pass's view, with read access.
                auto value = Ref<IRegistryValue>::Adopt(registry->OpenValue(root, path, name, REG_SZ, view));
                // A value that can't be opened or read in this view is skipped without a status
                // update.
                if (!value || value->Read(TRUE) != 0)
                    return;
                controller->UpdateStatus(0, value->GetKeyPath() + L"\\" + value->GetName(), 0);
                // Tokens are replaced in the hijacked text only; the good text is compared as
                // stored.
                std::wstring hijacked = rows->GetText(5);
                if (pass.Tokens())
                    pass.Tokens()->ReplaceTokens(hijacked);
                const std::wstring good = rows->GetText(4);
                const std::wstring current = value->GetDataText();
                // Both comparisons ignore case. Empty hijacked text matches any data, and empty
                // good text excludes none. For example, with hijacked empty and good "a", data "b"
                // is reported but data "A" is not. With both empty, every readable value is
                // reported.
                const bool hijack = (hijacked.empty() || platform::text::EqualsNoCase(current, hijacked)) &&
                                    (good.empty() || !platform::text::EqualsNoCase(current, good));
                if (!hijack)
                    return;
                const LONG joinId = rows->GetInt(6);
                const std::wstring data = sentinel::ValueData(m_names.get(), value.get());
                // Unlike the key check, which needs exactly 1 to skip, any nonzero ignore result
                // skips the value here.
                if (m_ignore && m_ignore->IsRegistryValueObjectIgnored(value.get()) != 0) {
                    specialists::LogEvent(m_log.get(), L"IGNORED_REGVALUE_FOUND", data,
                                          specialists::MalDataIdText(joinId));
                    return;
                }
                const LONG number = pass.NextTraceNumber(jobId);
                // Good data is kept only when it is non-empty. Its presence decides whether the
                // clean restores the value or quarantines it.
                std::optional<std::wstring> goodData;
                if (!good.empty())
                    goodData = good;
                auto finding = Ref<CRegistryValueTraceResult>::Adopt(
                    new CRegistryValueTraceResult(value, std::move(goodData), number));
                m_cache.Add(jobId, finding);
                controller->ReportResult(finding.get(), joinId);
                specialists::LogEvent(m_log.get(), L"REGVALUE_FOUND", data, finding->GetMalwareName());
            });
    });
}

void CCommonRegistryValueSpecialist::Clean(ICleanController* controller)
{
    NoThrow([&] {
        Ref<IJanitor> janitor;
        specialists::ForEachCleanRequest(
            m_cache, controller, {}, [&](ITraceResult* cached, ITraceResult* entry) {
                auto* finding = dynamic_cast<CRegistryValueTraceResult*>(cached);
                if (!finding || !finding->Value())
                    return;
                IRegistryValue* value = finding->Value();
                controller->ReportProgress(0, value->GetKeyPath() + L"\\" + value->GetName());
                if (!janitor)
                    janitor = Ref<IJanitor>::Adopt(controller->GetJanitor());
                LONG state = 2;
                const wchar_t* event = nullptr;
                // The restore path writes good data, and it is taken whenever the finding holds
                // some.
                if (finding->GoodData()) {
                    // The good data goes back in the value's own type; a text that
                    // is no data of that type changes nothing.
                    const DWORD type = value->GetType();
                    std::vector<std::uint8_t> bytes;
                    // When the text can't be turned into bytes of the value's type, or there is no
                    // janitor, no write is tried and the state stays 2.
                    if (janitor && GoodDataBytes(type, *finding->GoodData(), bytes) &&
                        janitor->ReplaceRegistryValueData(value, type, bytes.data(), DWORD(bytes.size())) ==
                            0)
                        state = 1;
                    event = state == 1 ? L"REGVALUE_UPDATE_SUCCESS" : L"REGVALUE_UPDATE_FAIL";
                } else {
                    if (janitor && janitor->QuarantineRegistryValue(value) == 0)
                        state = 1;
                    event = state == 1 ? L"REGVALUE_DELETE_SUCCESS" : L"REGVALUE_DELETE_FAIL";
                }
                specialists::LogEvent(m_log.get(), event, sentinel::ValueData(m_names.get(), value),
                                      cached->GetMalwareName());
                // The state is set and reported only after the event is logged, for both the
                // restore and the quarantine path.
                entry->SetCleanState(state);
                controller->ReportCleaned(entry);
            });
    });
}
