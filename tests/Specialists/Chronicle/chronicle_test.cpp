// chronicle_test.cpp - the system-state logger over the Utility services of
// a factory of the test's own, in a temporary prefix: registry hooks and
// settings planted in both registry views and in a user's part, a child
// process started from the prefix, work-item files and a cache index the
// test writes. File data are checked against `md5sum` and Python's
// zlib.adler32, cache entries against `msiecfexport`.
#include <unistd.h>

#include <functional>
#include <optional>

#include "CommonLogger.h"
#include "FileResolve.h"
#include "LogEntries.h"
#include "SysHelpers.h"
#include "platform/env.h"
#include "platform/regkey.h"
#include "sentinel_support.h"
#include "spine_test_prefix.h"
#include "tests/support/ReaderFiles.h"
#include "utilclean_support.h"

namespace {

using sentineltest::Md5sum;
using sentineltest::PlantValue;
using testsupport::ReadBytes;
using testsupport::RunTool;
using testsupport::WriteBytes;
namespace reg = platform::reg;
namespace stdfs = std::filesystem;

// k64 and k32 pick the 64-bit and the 32-bit registry view. A value planted through both views
// (ChronBoth) is expected to give two entries.
constexpr REGSAM k64 = KEY_WOW64_64KEY;
constexpr REGSAM k32 = KEY_WOW64_32KEY;
const reg::HKEY HKLM = reg::HKEY_LOCAL_MACHINE;

// What a test reads back of an entry.
struct Entry {
    // One record holds what any of the three list kinds reports. Hooks fills the file fields and
    // the registry fields. Settings fills no file fields. Files fills only the file fields. Any
    // field a getter does not fill stays empty.
    std::wstring category, clsid, hive, keyPath, subKey, valueName, mime, setting, displayName;
    std::wstring fullPath, md5, url;
    // The zeros here are also what ExpectNoFileData requires of an entry whose path names no
    // readable file.
    DWORD adler = 0, first4 = 0;
    ULONGLONG size = 0;
};

// Copies an entry's file data out through the ILogFile getters. Hooks passes each ILogRegHook
// here, and the resolution test passes a bare CLogFile.
Entry FileFields(ILogFile* f)
{
    Entry e;
    e.fullPath = f->GetFullPath();
    e.md5 = f->GetMD5();
    e.url = f->GetUrl();
    e.adler = f->GetAdler();
    e.first4 = f->GetFirst4Bytes();
    e.size = f->GetFileSize();
    return e;
}

// The Python line hashes only the first 1024 bytes, so the logger's checksum is expected to cover
// at most that prefix. The 3003-byte program of the resolution test is summed over its first 1024
// bytes only. The first output line is the decimal value, which is compared with std::to_string of
// the DWORD.
std::string Adler32ByPython(const stdfs::path& file)
{
    const auto r = RunTool({"python3", "-c",
                            "import sys, zlib; print(zlib.adler32(open(sys.argv[1], 'rb').read()[:1024]))",
                            file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output.substr(0, r.output.find('\n'));
}

// The file's identity as the outside tools give it.
void ExpectFileData(const Entry& e, const stdfs::path& file)
{
    // The whole file is read so that its size and first four bytes can be taken from the same
    // bytes.
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(platform::text::ToUtf8(e.md5), Md5sum(file)) << file;
    EXPECT_EQ(std::to_string(e.adler), Adler32ByPython(file)) << file;
    EXPECT_EQ(e.size, bytes.size());
    // The first four bytes are checked only when there are at least four. A shorter file, such as
    // the two-byte tiny.bin, must report 0 here while its digest, checksum and size are still
    // given.
    EXPECT_EQ(std::int64_t(e.first4), bytes.size() >= 4 ? sentineltest::First4(bytes) : 0);
}

// Checks only the data fields; each caller checks fullPath on its own, since that path may still
// hold the lower-cased text.
void ExpectNoFileData(const Entry& e)
{
    EXPECT_EQ(e.md5, L"");
    EXPECT_EQ(e.adler, 0u);
    EXPECT_EQ(e.first4, 0u);
    EXPECT_EQ(e.size, 0u);
}

// Each test gets a fresh logger on a TestHost, its own folder under drive C, and the SID of the
// user whose part of the registry is read.
class Chronicle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logger is built on m_host. The factory test shows that a logger without a host
        // collects nothing.
        m_logger = Ref<CCommonLogger>::Adopt(new CCommonLogger(&m_host));
        m_sid = platform::env::UserSid();
        // The SID prefixes every key of the user's part below HKEY_USERS. If it were empty, those
        // plants would land at the root of that hive.
        ASSERT_FALSE(m_sid.empty());
    }

    // A file below the test's folder with the bytes; its Windows path.
    std::wstring Plant(const std::wstring& rel, const std::string& bytes)
    {
        // HostPath maps the Windows path the logger sees to the host file system. Parent folders
        // are created first so nested names like "App Dir\\app.exe" can be written.
        const auto host = platform::fs::HostPath(m_dir.Win(rel));
        stdfs::create_directories(host->parent_path());
        WriteBytes(*host, bytes);
        return m_dir.Win(rel);
    }
    // Dereferences the mapped path without a check, so it is only used on paths below the prefix.
    static stdfs::path Host(const std::wstring& win) { return *platform::fs::HostPath(win); }
    // The logger reports fullPath lower-cased, so every expected path goes through the same
    // lowering.
    static std::wstring Lower(const std::wstring& s) { return platform::text::ToLower(s); }

    // Copies every hook of the list into Entry values and then frees the list. Nothing read from
    // the list is kept past FreeRegistryHookEntries. userKey is the SID, or empty for the machine
    // alone.
    std::vector<Entry> Hooks(const std::wstring& userKey)
    {
        std::vector<Entry> out;
        LogRegHookList* list = m_logger->GetRegistryHookEntries(userKey);
        // EXPECT_NE records the failure but goes on. The early return then gives an empty vector,
        // so later size checks fail instead of dereferencing null.
        EXPECT_NE(list, nullptr);
        if (!list)
            return out;
        for (ILogRegHook* h : *list) {
            Entry e = FileFields(h);
            e.category = h->GetCategoryName();
            e.clsid = h->GetClsid();
            e.hive = h->GetHiveName();
            e.keyPath = h->GetKeyPath();
            e.subKey = h->GetSubKey();
            e.valueName = h->GetValueName();
            e.mime = h->GetMime();
            out.push_back(e);
        }
        m_logger->FreeRegistryHookEntries(list);
        return out;
    }

    // Same pattern as Hooks for system settings. These entries carry no file data, so FileFields
    // is not used.
    std::vector<Entry> Settings(const std::wstring& userKey)
    {
        std::vector<Entry> out;
        LogSystemSettingList* list = m_logger->GetSystemSettingEntries(userKey);
        EXPECT_NE(list, nullptr);
        if (!list)
            return out;
        for (ILogSystemSetting* s : *list) {
            Entry e;
            e.category = s->GetCategoryName();
            e.keyPath = s->GetKeyPath();
            e.valueName = s->GetValueName();
            e.setting = s->GetSetting();
            e.mime = s->GetMimeType();
            e.url = s->GetUrl();
            e.displayName = s->GetDisplayName();
            e.hive = s->GetHiveName();
            out.push_back(e);
        }
        m_logger->FreeSystemSettingEntries(list);
        return out;
    }

    // Shared by the process, scheduled-task and cache lists. Each has its own getter and free
    // method, so both are passed in as callables.
    template <class Get, class Free> std::vector<Entry> Files(Get get, Free free)
    {
        std::vector<Entry> out;
        LogFileList* list = get();
        EXPECT_NE(list, nullptr);
        if (!list)
            return out;
        for (ILogFile* f : *list)
            out.push_back(FileFields(f));
        free(list);
        return out;
    }

    // Keeps matching copies in their original order. The extension and cache checks rely on that
    // order.
    static std::vector<Entry> Where(const std::vector<Entry>& all,
                                    const std::function<bool(const Entry&)>& keep)
    {
        std::vector<Entry> out;
        for (const Entry& e : all)
            if (keep(e))
                out.push_back(e);
        return out;
    }

    // Members are destroyed in reverse order, so m_logger is released before the folder and the
    // host it was built on.
    utiltest::TestHost m_host;
    utiltest::DriveCFolder m_dir{"chron"};
    Ref<CCommonLogger> m_logger;
    std::wstring m_sid;
};

// ------------------------------------------------------------ factory

TEST(ChronicleFactory, ServesOneSharedLoggerThatOutlivesTheFactory)
{
    // The factory has no host. It is let go through Release, not delete.
    auto* factory = new CChronicleFactory(nullptr);
    ExtensionIdList* ids = nullptr;
    // The id list is allocated by the factory and handed back with FreeInterfaceIds. It must hold
    // exactly the logger's id.
    factory->GetInterfaceIds(&ids);
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_TRUE(ids->front() == IID_ICommonLogger);
    factory->FreeInterfaceIds(ids);

    // An interface id the factory does not list gives null.
    EXPECT_EQ(factory->CreateInstance(IID_IRegistryUtil), nullptr);
    auto first = Ref<CExtUnknown>::Adopt(factory->CreateInstance(IID_ICommonLogger));
    auto second = Ref<CExtUnknown>::Adopt(factory->CreateInstance(IID_ICommonLogger));
    ASSERT_NE(first, nullptr);
    // Both requests give the same object: the logger is shared, not made per request.
    EXPECT_EQ(first, second);
    // Casts down through ICommonLogger to reach CCommonLogger's RefCount.
    auto* logger = static_cast<CCommonLogger*>(static_cast<ICommonLogger*>(first.get()));
    // Three references while the factory lives: the two Refs and one more. After the factory's
    // Release, two remain, so the logger outlives the factory.
    EXPECT_EQ(logger->RefCount(), 3);
    EXPECT_TRUE(*first->GetId() == IID_ICommonLogger);
    factory->Release();
    EXPECT_EQ(logger->RefCount(), 2);

    // Without a host nothing is collected; a null list frees as nothing.
    EXPECT_EQ(logger->GetRegistryHookEntries(L""), nullptr);
    EXPECT_EQ(logger->GetProcessFileEntries(), nullptr);
    logger->FreeProcessFileEntries(nullptr);
    logger->FreeRegistryHookEntries(nullptr);
}

TEST(ChronicleEntries, HiveNames)
{
    // HKEY_USERS is named as the current user because the user's part is read below HKEY_USERS\SID
    // but reported as that user's.
    EXPECT_EQ(chronicle::HiveName(nullptr), L"");
    EXPECT_EQ(chronicle::HiveName(reg::HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(chronicle::HiveName(reg::HKEY_USERS), L"HKEY_CURRENT_USER");
    EXPECT_EQ(chronicle::HiveName(reg::HKEY_CURRENT_USER), L"HKEY_CURRENT_USER");
}

// ------------------------------------------------------- file resolution

TEST_F(Chronicle, CommandLinesResolveToTheFileTheyName)
{
    // 3003 bytes, more than the 1024 the checksum covers.
    const std::string program = "MZ\x90" + std::string(3000, 'p');
    // The blank in "App Dir" makes an unquoted command line ambiguous, so it must be resolved word
    // by word.
    const std::wstring app = Plant(L"App Dir\\app.exe", program);
    const std::wstring tiny = Plant(L"tiny.bin", "ab");
    // The process id keeps the library name apart from other runs in the shared Windows folder.
    // The file is removed at the end of the test.
    const std::wstring library = L"chron" + std::to_wstring(::getpid()) + L".dll";
    const std::wstring inWindows = platform::env::WindowsDirectory() + L"\\" + library;
    WriteBytes(Host(inWindows), "MZ library");
    // Lowered because resolved paths come back lower-case.
    const std::wstring windows = Lower(platform::env::WindowsDirectory());

    struct Case {
        std::wstring text;
        std::wstring path;                // the entry's path afterwards
        std::optional<std::wstring> file; // the file whose data it holds
    };
    // Tracing the first case: app + " -silent" tries words until "…\\app dir\\app.exe" exists, so
    // the path is Lower(app) with app's data. The last missing case finds no file, so the whole
    // text, arguments included, comes back lowered.
    const Case cases[] = {
        // a command with arguments, through the word-by-word search
        {app + L" -silent", Lower(app), app},
        {L"\"" + app + L"\" /quiet \"x y\"", Lower(app), app},
        // a program starter: the library it loads, found on the search path
        {L"RUNDLL32.EXE " + library + L",Control_RunDLL", windows + L"\\" + library, inWindows},
        {L"rundll32.exe,," + library + L",Entry", windows + L"\\" + library, inWindows},
        // native and system-relative forms
        {L"\\??\\" + app, Lower(app), app},
        {L"\\SystemRoot\\" + library, windows + L"\\" + library, inWindows},
        {L"%SystemRoot%\\" + library, windows + L"\\" + library, inWindows},
        // a bare name on the search path
        {library, windows + L"\\" + library, inWindows},
        // nothing to read: the lower-cased text stays, without data
        {L"", L"", std::nullopt},
        {m_dir.Win(L"App Dir"), Lower(m_dir.Win(L"App Dir")), std::nullopt},
        {L"C:\\No\\Such\\Program.exe /x", L"c:\\no\\such\\program.exe /x", std::nullopt},
        // fewer than four bytes
        {tiny, Lower(tiny), tiny},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        // A fresh entry per case, so no path or data carries over from the previous case.
        auto entry = Ref<CLogFile>::Adopt(new CLogFile());
        chronicle::ResolveCommandLineFile(entry.get(), &m_host, c.text);
        const Entry e = FileFields(entry.get());
        EXPECT_EQ(e.fullPath, c.path);
        if (c.file)
            ExpectFileData(e, Host(*c.file));
        else
            ExpectNoFileData(e);
    }
    stdfs::remove(Host(inWindows));
}

// ------------------------------------------------------ registry hooks

TEST_F(Chronicle, RegistryHooksInBothViewsAndTheUsersPart)
{
    const std::wstring app = Plant(L"hooks\\app.exe", "MZ app");
    const std::wstring dll = Plant(L"hooks\\helper.dll", "MZ helper");
    const std::wstring drv = Plant(L"hooks\\chron.sys", "MZ driver");
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring windows = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    const std::wstring bho =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
    const std::wstring withServer = L"{C0000000-0000-0000-0000-000000000001}";
    const std::wstring noServer = L"{C0000000-0000-0000-0000-000000000002}";

    // Chron64 carries an argument, Chron32 is quoted, ChronBoth sits in both views and ChronEmpty
    // has no text. The test expects one, one, two and one entries.
    PlantValue(HKLM, run, k64, L"Chron64", REG_SZ, app + L" /tray");
    PlantValue(HKLM, run, k32, L"Chron32", REG_SZ, L"\"" + app + L"\"");
    PlantValue(HKLM, run, k64, L"ChronBoth", REG_SZ, app);
    PlantValue(HKLM, run, k32, L"ChronBoth", REG_SZ, app);
    PlantValue(HKLM, run, k64, L"ChronEmpty", REG_SZ, L"");
    // Planted below HKEY_USERS\SID as REG_EXPAND_SZ. It is expected once, with the hive named
    // HKEY_CURRENT_USER.
    PlantValue(reg::HKEY_USERS, m_sid + L"\\" + run, k64, L"ChronUser", REG_EXPAND_SZ, app);
    // "dll, app" must split into exactly two entries, one per file.
    PlantValue(HKLM, windows, k64, L"AppInit_DLLs", REG_SZ, dll + L", " + app);
    // The trailing comma must not produce a second, empty entry.
    PlantValue(HKLM, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", k64, L"Userinit", REG_SZ,
               app + L",");
    PlantValue(HKLM, L"SYSTEM\\CurrentControlSet\\Services\\ChronSvc", k64, L"ImagePath", REG_EXPAND_SZ,
               L"\\??\\" + drv);
    // Only withServer gets an InProcServer32 default value. Hooks found by class id take their
    // file from it.
    PlantValue(HKLM, L"Software\\Classes\\CLSID\\" + withServer + L"\\InProcServer32", k64, L"", REG_SZ, dll);
    // Browser helpers are bare keys named by class id. noServer's key yields an entry with no file
    // data.
    sentineltest::PlantKey(HKLM, bho + withServer, k64);
    sentineltest::PlantKey(HKLM, bho + noServer, k64);
    // A search hook naming a class with no server is expected to give no entry at all.
    PlantValue(HKLM, L"Software\\Microsoft\\Internet Explorer\\URLSearchHooks", k64, noServer, REG_SZ, L"");
    PlantValue(HKLM, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs", k64, L"chronk",
               REG_SZ, app);
    // Browser extensions: a script, a band by class id; a downloaded
    // component with its address.
    const std::wstring extensions = L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\";
    // Three extension keys: EXEC names a program, BandCLSID names a class, and the third holds
    // only an unrelated value, which must give nothing.
    PlantValue(HKLM, extensions + L"{E0000000-0000-0000-0000-000000000001}", k64, L"EXEC", REG_SZ, app);
    PlantValue(HKLM, extensions + L"{E0000000-0000-0000-0000-000000000002}", k64, L"BandCLSID", REG_SZ,
               withServer);
    PlantValue(HKLM, extensions + L"{E0000000-0000-0000-0000-000000000003}", k64, L"Other", REG_SZ, app);
    // CODEBASE gives the DPF entry its url. Its class id and file come from withServer.
    PlantValue(HKLM,
               L"SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" + withServer +
                   L"\\DownloadInformation",
               k64, L"CODEBASE", REG_SZ, L"http://dpf.chron.test/x.cab");
    // The ANSI path of dll, a NUL, then more bytes. The Winsock-LSP entry must resolve to dll
    // alone, so only the text before the NUL is used.
    std::string packed = platform::text::ToAnsi(dll) + std::string(1, '\0') + "\x01 protocol";
    {
        // Scoped so the key is closed before the logger reads the registry.
        reg::Key key;
        ASSERT_EQ(key.Create(HKLM,
                             L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\"
                             L"Catalog_Entries\\000000000099",
                             KEY_ALL_ACCESS | k64),
                  0);
        ASSERT_EQ(
            reg::SetValue(key.get(), L"PackedCatalogItem", REG_BINARY, packed.data(), DWORD(packed.size())),
            0);
    }

    // With the SID, the list includes the user's part.
    const std::vector<Entry> all = Hooks(m_sid);
    // Selects entries by category and value name.
    auto named = [&](const std::wstring& category, const std::wstring& valueName) {
        return Where(all, [&](const Entry& e) { return e.category == category && e.valueName == valueName; });
    };
    // Selects entries by category and resolved path; the path is lowered to match how entries
    // report it.
    auto naming = [&](const std::wstring& category, const std::wstring& path) {
        return Where(all,
                     [&](const Entry& e) { return e.category == category && e.fullPath == Lower(path); });
    };

    // Run values: one entry per view that holds the value.
    const auto run64 = named(L"RunEntry", L"Chron64");
    ASSERT_EQ(run64.size(), 1u);
    EXPECT_EQ(run64[0].hive, L"HKEY_LOCAL_MACHINE");
    EXPECT_TRUE(platform::text::EqualsNoCase(run64[0].keyPath, run));
    EXPECT_EQ(run64[0].fullPath, Lower(app));
    ExpectFileData(run64[0], Host(app));
    EXPECT_EQ(named(L"RunEntry", L"Chron32").size(), 1u);
    // Two entries, one per view holding the value.
    EXPECT_EQ(named(L"RunEntry", L"ChronBoth").size(), 2u);
    const auto empty = named(L"RunEntry", L"ChronEmpty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].fullPath, L"");
    ExpectNoFileData(empty[0]);
    // The user's part: read once, shown as the current user's.
    const auto user = named(L"RunEntry", L"ChronUser");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].hive, L"HKEY_CURRENT_USER");
    EXPECT_TRUE(user[0].keyPath.starts_with(m_sid + L"\\")) << platform::text::ToUtf8(user[0].keyPath);
    EXPECT_EQ(user[0].fullPath, Lower(app));

    // Lists split at commas and blanks; a drive letter's colon stays.
    EXPECT_EQ(naming(L"AppInitDlls", dll).size(), 1u);
    EXPECT_EQ(naming(L"AppInitDlls", app).size(), 1u);
    // Exactly two AppInit entries: the dll and the app.
    EXPECT_EQ(Where(all, [](const Entry& e) { return e.category == L"AppInitDlls"; }).size(), 2u);
    EXPECT_EQ(naming(L"Winlogon-Userinit", app).size(), 1u);
    // The trailing comma of Userinit yields no extra entry.
    EXPECT_EQ(Where(all, [](const Entry& e) { return e.category == L"Winlogon-Userinit"; }).size(), 1u);

    // Below SYSTEM: read once.
    const auto service = Where(
        all, [](const Entry& e) { return e.category == L"Service" && e.subKey.ends_with(L"\\ChronSvc"); });
    ASSERT_EQ(service.size(), 1u);
    EXPECT_EQ(service[0].fullPath, Lower(drv));
    EXPECT_EQ(service[0].hive, L"HKEY_LOCAL_MACHINE");
    ExpectFileData(service[0], Host(drv));
    const auto known = named(L"KnownDlls", L"chronk");
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].fullPath, Lower(app));
    EXPECT_EQ(naming(L"Winsock-LSP", dll).size(), 1u);

    // Browser helpers: with and without a server; a search hook without one
    // gives nothing.
    const auto withFile =
        Where(all, [&](const Entry& e) { return e.category == L"BHO" && e.clsid == withServer; });
    ASSERT_EQ(withFile.size(), 1u);
    EXPECT_EQ(withFile[0].fullPath, Lower(dll));
    ExpectFileData(withFile[0], Host(dll));
    const auto without =
        Where(all, [&](const Entry& e) { return e.category == L"BHO" && e.clsid == noServer; });
    ASSERT_EQ(without.size(), 1u);
    ExpectNoFileData(without[0]);
    EXPECT_TRUE(
        Where(all, [&](const Entry& e) { return e.clsid == noServer && e.category != L"BHO"; }).empty());

    // Order follows the extension keys: the EXEC key first, the BandCLSID key second. The third
    // key adds nothing.
    const auto extension = Where(all, [](const Entry& e) { return e.category == L"IEExtension"; });
    ASSERT_EQ(extension.size(), 2u);
    EXPECT_EQ(extension[0].fullPath, Lower(app));
    EXPECT_EQ(extension[1].clsid, withServer);
    EXPECT_EQ(extension[1].fullPath, Lower(dll));
    const auto dpf = Where(all, [](const Entry& e) { return e.category == L"DPF"; });
    ASSERT_EQ(dpf.size(), 1u);
    EXPECT_EQ(dpf[0].url, L"http://dpf.chron.test/x.cab");
    EXPECT_EQ(dpf[0].clsid, withServer);
    EXPECT_TRUE(dpf[0].keyPath.ends_with(L"\\DownloadInformation"));
    ExpectFileData(dpf[0], Host(dll));

    // Without a user key, nothing of the user's part.
    const auto machineOnly = Hooks(L"");
    EXPECT_TRUE(Where(machineOnly, [](const Entry& e) { return e.hive == L"HKEY_CURRENT_USER"; }).empty());
    EXPECT_EQ(Where(machineOnly, [](const Entry& e) { return e.valueName == L"Chron64"; }).size(), 1u);
}

// ---------------------------------------------------- system settings

TEST_F(Chronicle, SystemSettingsOfTheMachineAndTheUser)
{
    // The policy and zone paths are upper-case, while registry key names match whatever their
    // case.
    const std::wstring main = L"Software\\Microsoft\\Internet Explorer\\Main";
    const std::wstring policies = L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\SYSTEM";
    const std::wstring domains =
        L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\INTERNET SETTINGS\\ZONEMAP\\DOMAINS\\chron.test";
    const std::wstring user = m_sid + L"\\";
    PlantValue(HKLM, main, k64, L"Start Page", REG_SZ, L"http://start.chron.test/");
    PlantValue(reg::HKEY_USERS, user + main, k64, L"Start Page", REG_SZ, L"http://user.chron.test/");
    // An ASSERT inside this lambda returns only from the lambda. The test itself goes on after a
    // failed plant.
    auto plantDword = [](reg::HKEY root, const std::wstring& path, const std::wstring& name, DWORD v) {
        reg::Key key;
        ASSERT_EQ(key.Create(root, path, KEY_ALL_ACCESS | k64), 0);
        ASSERT_EQ(reg::SetValue(key.get(), name, REG_DWORD, &v, 4), 0);
    };
    // The machine holds 0 and the user 1. The test expects a single TaskManager entry, "OFF", with
    // an empty key path.
    plantDword(HKLM, policies, L"DisableTaskMgr", 0);
    plantDword(reg::HKEY_USERS, user + policies, L"DisableTaskMgr", 1);
    // The test expects value 2 on chron.test to give Trusted-Zone for http, and 4 on www to give
    // Restricted-Zone for https. The value 1 on ftp must give no Trusted-Zone entry.
    plantDword(reg::HKEY_USERS, user + domains, L"http", 2);
    plantDword(reg::HKEY_USERS, user + domains + L"\\www", L"https", 4);
    plantDword(reg::HKEY_USERS, user + domains + L"\\ftp", L"ftp", 1);
    // The é checks that a non-ASCII display name comes through unchanged.
    PlantValue(HKLM, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ChronApp", k64,
               L"DisplayName", REG_SZ, L"Chron App \u00e9");
    // The entry is expected to carry the class name htafile as its mime, with key path and hive
    // left empty.
    PlantValue(HKLM, L"SOFTWARE\\Classes\\htafile\\shell\\open\\command", k64, L"", REG_SZ,
               L"chron-hta \"%1\"");
    PlantValue(HKLM, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{chron}", k64,
               L"NameServer", REG_SZ, L"10.9.8.7");
    // Set only in the user's part, so the IE-Proxy entry is expected with the current user's hive.
    PlantValue(reg::HKEY_USERS, user + L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
               k64, L"ProxyServer", REG_SZ, L"proxy.chron.test:8080");

    const std::vector<Entry> all = Settings(m_sid);
    auto category = [&](const std::wstring& name) {
        return Where(all, [&](const Entry& e) { return e.category == name; });
    };
    auto settingOf = [&](const std::wstring& name, const std::wstring& setting) {
        return Where(all, [&](const Entry& e) { return e.category == name && e.setting == setting; });
    };

    // Below software of the machine: one entry per view that holds it; the
    // user's part (outside software\classes) once.
    EXPECT_EQ(settingOf(L"Url-Setting", L"http://start.chron.test/").size(), 1u);
    const auto userStart = settingOf(L"Url-Setting", L"http://user.chron.test/");
    ASSERT_EQ(userStart.size(), 1u);
    EXPECT_EQ(userStart[0].hive, L"HKEY_CURRENT_USER");
    // The value name is reported upper-cased.
    EXPECT_EQ(userStart[0].valueName, L"START PAGE");
    EXPECT_TRUE(userStart[0].keyPath.starts_with(user));

    const auto taskManager = category(L"TaskManager-Setting");
    ASSERT_EQ(taskManager.size(), 1u);
    EXPECT_EQ(taskManager[0].setting, L"OFF");
    EXPECT_EQ(taskManager[0].keyPath, L"");
    EXPECT_EQ(settingOf(L"Trusted-Zone", L"http").size(), 1u);
    EXPECT_EQ(settingOf(L"Restricted-Zone", L"https").size(), 1u);
    EXPECT_TRUE(settingOf(L"Trusted-Zone", L"ftp").empty());

    const auto app = Where(all, [](const Entry& e) { return e.displayName == L"Chron App \u00e9"; });
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(app[0].category, L"UninstallApp");
    EXPECT_TRUE(app[0].keyPath.ends_with(L"\\ChronApp"));
    const auto hta = settingOf(L"ShellOpenCmd", L"chron-hta \"%1\"");
    ASSERT_FALSE(hta.empty());
    EXPECT_EQ(hta[0].mime, L"htafile");
    EXPECT_EQ(hta[0].keyPath, L"");
    EXPECT_EQ(hta[0].hive, L"");
    EXPECT_FALSE(settingOf(L"DNSHijack", L"10.9.8.7").empty());
    const auto proxy = settingOf(L"IE-Proxy", L"proxy.chron.test:8080");
    ASSERT_EQ(proxy.size(), 1u);
    EXPECT_EQ(proxy[0].hive, L"HKEY_CURRENT_USER");

    // Without a user key, no setting is reported as the current user's.
    EXPECT_TRUE(Where(Settings(L""), [](const Entry& e) { return e.hive == L"HKEY_CURRENT_USER"; }).empty());
}

// ------------------------------------------------- processes, tasks, cache

TEST_F(Chronicle, AChildStartedFromThePrefixIsListed)
{
    const std::wstring program = m_dir.Win(L"bin\\chronsleep.exe");
    // The program is copied into the prefix so that its path, and so its entry, can be told apart
    // from every other process.
    cleantest::CopySleep(Host(program));
    auto child =
        std::make_unique<cleantest::Child>(Host(program), std::vector<std::string>{"chronsleep", "60"});
    ASSERT_TRUE(child->Running());

    // The list is taken while the child runs. Ending the child afterwards does not change what was
    // copied into all.
    const auto all = Files([&] { return m_logger->GetProcessFileEntries(); },
                           [&](LogFileList* l) { m_logger->FreeProcessFileEntries(l); });
    child.reset();
    const auto mine = Where(all, [&](const Entry& e) { return e.fullPath == Lower(program); });
    ASSERT_EQ(mine.size(), 1u);
    ExpectFileData(mine[0], Host(program));
}

TEST_F(Chronicle, ScheduledTasksComeFromTheWorkItemFiles)
{
    const std::wstring app = Plant(L"task dir\\tool.exe", "MZ tool");
    // Work items are read from Tasks under the Windows folder, which is created if missing.
    const std::wstring tasks = platform::env::WindowsDirectory() + L"\\Tasks";
    ASSERT_TRUE(platform::fs::CreateFolderTree(tasks));
    // The process id tags the file names in the shared Tasks folder.
    const std::string tag = "chron" + std::to_string(::getpid());
    auto write = [&](const std::string& name, const testsupport::Bytes& bytes) {
        WriteBytes(Host(tasks) / (tag + name), std::string(bytes.begin(), bytes.end()));
    };
    // The first string names the program; a space in "task dir" must not split it.
    write("-tool.job", testsupport::WorkItemFile({app, L"/run", L"", L"chron", L""}));
    // A program that does not exist still gives an entry with its lowered path and no data.
    write("-gone.job", testsupport::WorkItemFile({L"C:\\Chron\\Gone.exe", L"", L"", L"", L""}));
    auto damaged = testsupport::WorkItemFile({L"C:\\Chron\\Damaged.exe", L"", L"", L"", L""});
    // Cut to 80 bytes, this work item is expected to give no entry.
    damaged.resize(80);
    write("-damaged.job", damaged);
    // With no program named, no entry is expected.
    write("-none.job", testsupport::WorkItemFile({L"", L"", L"", L"", L""}));

    const auto all = Files([&] { return m_logger->GetScheduledTaskEntries(); },
                           [&](LogFileList* l) { m_logger->FreeScheduledTaskEntries(l); });
    // The files are removed before any ASSERT can end the test early.
    for (const char* name : {"-tool.job", "-gone.job", "-damaged.job", "-none.job"})
        stdfs::remove(Host(tasks) / (tag + name));

    const auto tool = Where(all, [&](const Entry& e) { return e.fullPath == Lower(app); });
    ASSERT_EQ(tool.size(), 1u);
    ExpectFileData(tool[0], Host(app));
    const auto gone = Where(all, [](const Entry& e) { return e.fullPath == L"c:\\chron\\gone.exe"; });
    ASSERT_EQ(gone.size(), 1u);
    ExpectNoFileData(gone[0]);
    EXPECT_TRUE(
        Where(all, [](const Entry& e) { return e.fullPath.find(L"damaged") != std::wstring::npos; }).empty());
    // Of the four files only tool and gone give entries. The total also expects no other work-item
    // files in Tasks.
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(Chronicle, CacheEntriesAgreeWithMsiecfexport)
{
    std::wstring cache;
    {
        // The host's path manager must report the same cache folder the platform gives, so the
        // index is written where the logger reads.
        auto paths = Ref<IAppPathManager>::Adopt(m_host.Get<IAppPathManager>(IID_IAppPathManager));
        ASSERT_TRUE(SUCCEEDED(platform::env::FolderPath(platform::env::CSIDL_INTERNET_CACHE,
                                                        platform::env::CSIDL_FLAG_CREATE, cache)));
        ASSERT_EQ(paths->GetFolderPath(platform::env::CSIDL_INTERNET_CACHE), cache);
    }
    const std::vector<std::string> folders = {"ABCDEFGH", "Q1W2E3R4"};
    const std::vector<testsupport::CacheRecord> records = {
        {"http://chron.test/page.htm", "page[1].htm", 0, 2},
        {"http://chron.test/logo.png", "logo[1].png", 1, 2},
        {"http://chron.test/" + std::string(300, 's') + ".js", "script[1].JS", 1, 4},
        {"http://c.t/", "l[1].htm", 1, 1}, // ends at the file's end
    };
    // Two indexes: Content.IE5 gets every record and Low\\Content.IE5 only the first.
    const struct {
        const wchar_t* sub;
        bool low;
    } indexes[] = {{L"\\Content.IE5\\", false}, {L"\\Low\\Content.IE5\\", true}};
    // Built from msiecfexport's reading in the order it lists records: Content.IE5's first, then
    // Low's.
    std::vector<std::tuple<std::wstring, std::wstring>> expected; // path, url
    for (const auto& index : indexes) {
        const stdfs::path folder = Host(cache + index.sub);
        stdfs::create_directories(folder);
        const auto bytes =
            testsupport::CacheIndexFile(folders, index.low ? std::vector{records[0]} : records);
        WriteBytes(folder / "index.dat", std::string(bytes.begin(), bytes.end()));
        std::string output;
        // The expected records come from the outside tool's reading of the index, not from
        // records, so the logger is compared with an independent parse.
        const auto read = testsupport::MsiecfexportRecords((folder / "index.dat").string(), &output);
        ASSERT_EQ(read.size(), index.low ? 1u : records.size()) << output;
        for (const auto& [url, name, dir] : read) {
            // Each record's file is written where the index places it, so every listed entry has
            // data to check.
            const std::wstring path =
                cache + index.sub + platform::text::FromUtf8(dir) + L"\\" + platform::text::FromUtf8(name);
            stdfs::create_directories(Host(path).parent_path());
            WriteBytes(Host(path), "cached " + name);
            // The extension after the last dot, lowered: "script[1].JS" gives "js" and is kept,
            // while png is left out.
            const std::wstring ext = Lower(path.substr(path.rfind(L'.') + 1));
            if (ext == L"htm" || ext == L"js")
                expected.emplace_back(Lower(path), platform::text::FromUtf8(url));
        }
    }

    // HTM and htm differ only in case and repeat each other. expected lists each file once, so
    // matching ignores case and a repeated extension adds no duplicate.
    const LogExtensionList extensions{L"HTM", L"js", L"htm"};
    const auto all = Files([&] { return m_logger->GetInternetCacheEntries(&extensions); },
                           [&](LogFileList* l) { m_logger->FreeInternetCacheEntries(l); });
    std::vector<std::tuple<std::wstring, std::wstring>> got;
    for (const Entry& e : all) {
        got.emplace_back(e.fullPath, e.url);
        // Each returned entry must name an existing file whose data the outside tools agree with.
        ExpectFileData(e, Host(e.fullPath));
    }
    // Paths, urls and order must all match exactly.
    EXPECT_EQ(got, expected);
    testsupport::RemoveTree(Host(cache + L"\\Content.IE5"));
    testsupport::RemoveTree(Host(cache + L"\\Low"));
}

} // namespace
