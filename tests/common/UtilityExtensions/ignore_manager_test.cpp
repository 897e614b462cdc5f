// ignore_manager_test.cpp - the ignore list: matching ignoring case, the
// item paths of each kind, saving to and loading from Ignore.db (read by the
// sqlite3 shell too), and what a second holder of the file sees.
#include <string>

#include <gtest/gtest.h>

#include "IIgnoreManager.h"
#include "IRegistryUtil.h"
#include "ITraceResult.h"
#include "IgnoreManager.h"
#include "tests/support/FailingNew.h"
#include "utildb_support.h"

using namespace utildbtest;
namespace reg = platform::reg;

namespace {

// Each test gets a new data folder and a host pointed at it. Tests that create a second host reuse
// the same folder, which simulates another holder of Ignore.db.
class Ignore : public ::testing::Test {
protected:
    void SetUp() override { host = MakeHost(); }
    void TearDown() override { Drop(); }

    std::unique_ptr<TestHost> MakeHost()
    {
        auto made = std::make_unique<TestHost>();
        made->SetDataFolder(dir.Win());
        return made;
    }
    IIgnoreManager* Manager() { return Held(host.get(), manager); }
    // Fetches the manager into the slot only once. Repeated calls then return the same pointer,
    // and one Release at the end balances the single Get.
    IIgnoreManager* Held(TestHost* from, IIgnoreManager*& slot)
    {
        if (!slot)
            slot = from->Get<IIgnoreManager>(IID_IIgnoreManager);
        return slot;
    }
    // Releases the manager and its factory, as the end of an extension
    // manager does.
    void Drop()
    {
        if (manager)
            manager->Release();
        // Clearing the pointer makes the next Manager() call fetch a new manager from whatever
        // host is current.
        manager = nullptr;
        host.reset();
    }
    std::wstring Title(const std::wstring& path)
    {
        std::wstring title = L"<none>";
        IgnoreResultList* list = Manager()->GetIgnoreList();
        for (IIgnoreResult* item : *list)
            if (item->GetPath() == path)
                title = item->GetTitle();
        Manager()->FreeIgnoreList(list);
        return title;
    }
    std::size_t Size()
    {
        IgnoreResultList* list = Manager()->GetIgnoreList();
        const std::size_t n = list->size();
        Manager()->FreeIgnoreList(list);
        return n;
    }

    // Declared before host, so during member destruction host goes first, while the folder still
    // exists.
    DataFolder dir;
    std::unique_ptr<TestHost> host;
    IIgnoreManager* manager = nullptr;
};

TEST_F(Ignore, FilesMatchIgnoringCaseButAreKeptByExactPath)
{
    IIgnoreManager* m = Manager();
    EXPECT_EQ(m->IsFileIgnored(L"C:\\a.exe"), 0);
    m->AddFile(L"C:\\a.exe", L"Trojan.Alpha");
    EXPECT_EQ(m->IsFileIgnored(L"C:\\A.EXE"), 1);
    m->RemoveFile(L"C:\\A.EXE");
    EXPECT_EQ(m->IsFileIgnored(L"C:\\a.exe"), 0);

    // The same path in two cases is stored as two items (size 2). A remove in a third case takes
    // out only one of them (size 1), and the remaining item still matches.
    m->AddFile(L"C:\\a.exe", L"one");
    m->AddFile(L"C:\\A.EXE", L"two");
    EXPECT_EQ(Size(), 2u);
    m->RemoveFile(L"c:\\a.EXE");
    EXPECT_EQ(Size(), 1u);
    EXPECT_EQ(m->IsFileIgnored(L"C:\\a.exe"), 1);

    // The later item under the same exact path wins, with its title.
    m->AddFile(L"C:\\b.exe", L"first");
    m->AddFile(L"C:\\b.exe", L"second");
    EXPECT_EQ(Title(L"C:\\b.exe"), L"second");
}

TEST_F(Ignore, ItemPathsAndDescriptionsByKind)
{
    IIgnoreManager* m = Manager();
    IRegistryUtil* util = host->Get<IRegistryUtil>(IID_IRegistryUtil);
    ASSERT_NE(util, nullptr);
    IRegistryKey* key = util->OpenKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Evil", 0);
    IRegistryValue* value = util->OpenValue(reg::HKEY_CURRENT_USER, L"Software\\Run", L"Updater", REG_SZ, 1);
    // Each row gives the expected path, type and description. Registry paths start with the root's
    // name, and descriptions leave it out. For a value, the path joins the value name with a
    // backslash and the description joins it with a colon. An untyped MakeResult has an empty
    // description.
    struct Case {
        IIgnoreResult* item;
        const wchar_t* path;
        LONG type;
        const wchar_t* description;
    } cases[] = {
        {m->MakeFileResult(L"C:\\x.exe", L"t"), L"C:\\x.exe", IGNORE_TYPE_FILE, L"C:\\x.exe"},
        {m->MakeHostsLineResult(L"C:\\hosts", L"127.0.0.1 ads.example", L"t"),
         L"C:\\hosts:127.0.0.1 ads.example", IGNORE_TYPE_HOSTS_LINE, L"C:\\hosts:127.0.0.1 ads.example"},
        {m->MakeRegistryKeyResult(key, L"t"), L"HKEY_LOCAL_MACHINE\\Software\\Evil", IGNORE_TYPE_REGISTRY,
         L"Software\\Evil"},
        {m->MakeRegistryValueResult(value, L"t"), L"HKEY_CURRENT_USER\\Software\\Run\\Updater",
         IGNORE_TYPE_REGISTRY, L"Software\\Run:Updater"},
        {m->MakeResult(L"anything", 7), L"anything", 7, L""},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.item, nullptr) << c.path;
        EXPECT_EQ(c.item->GetPath(), c.path);
        EXPECT_EQ(c.item->GetTypeID(), c.type);
        EXPECT_EQ(c.item->GetDescription(), c.description);
        c.item->Release();
    }
    // A null key yields no item instead of an item with an empty path.
    EXPECT_EQ(m->MakeRegistryKeyResult(nullptr, L"t"), nullptr);

    // The typed forms with a root and a path build the same items.
    m->AddRegistryKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Evil", L"Evil");
    EXPECT_EQ(m->IsRegistryKeyObjectIgnored(key), 1);
    EXPECT_EQ(m->IsRegistryKeyIgnored(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\EVIL"), 1);
    // The root is part of the path, so the same subkey under another root does not match.
    EXPECT_EQ(m->IsRegistryKeyIgnored(reg::HKEY_CURRENT_USER, L"Software\\Evil"), 0);
    m->AddRegistryValueObject(value, L"Run");
    EXPECT_EQ(m->IsRegistryValueIgnored(reg::HKEY_CURRENT_USER, L"software\\run", L"UPDATER"), 1);
    m->RemoveRegistryValue(reg::HKEY_CURRENT_USER, L"Software\\Run", L"Updater");
    EXPECT_EQ(m->IsRegistryValueObjectIgnored(value), 0);
    m->RemoveRegistryKeyObject(key);
    EXPECT_EQ(m->IsRegistryKeyIgnored(reg::HKEY_LOCAL_MACHINE, L"Software\\Evil"), 0);

    m->AddHostsLine(L"C:\\hosts", L"127.0.0.1 ads.example", L"Hijack");
    EXPECT_EQ(m->IsHostsLineIgnored(L"c:\\HOSTS", L"127.0.0.1 ADS.example"), 1);
    // The hosts line is matched through the file type. Only the path "file:line" counts, not the
    // kind.
    EXPECT_EQ(m->IsEntryIgnored(L"C:\\hosts:127.0.0.1 ads.example", IGNORE_TYPE_FILE), 1);
    m->RemoveHostsLine(L"C:\\hosts", L"127.0.0.1 ads.example");
    EXPECT_EQ(m->IsHostsLineIgnored(L"C:\\hosts", L"127.0.0.1 ads.example"), 0);

    key->Release();
    value->Release();
    util->Release();
}

// Items of different kinds whose paths are equal ignoring case are one item
// to the matching.
TEST_F(Ignore, KindsPlayNoPartInMatching)
{
    IIgnoreManager* m = Manager();
    m->AddFile(L"HKEY_LOCAL_MACHINE\\Software\\Run\\x", L"as a file");
    EXPECT_EQ(m->IsRegistryValueIgnored(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\RUN", L"X"), 1);
    // The removal uses the registry type and different case, yet it removes the item that was
    // added as a file.
    m->RemoveEntry(L"hkey_local_machine\\software\\run\\X", IGNORE_TYPE_REGISTRY);
    EXPECT_EQ(m->IsFileIgnored(L"HKEY_LOCAL_MACHINE\\Software\\Run\\x"), 0);
}

// A finding adds, removes and tests itself through the manager.
class FileFinding : public ITraceResult {
public:
    explicit FileFinding(std::wstring path) : m_path(std::move(path)) {}
    void AddRef() override {}
    void Release() override {}
    LONG GetResultType() override { return 2; }
    void Reserved1() override {}
    void Reserved2() override {}
    LONG GetTraceNumber() override { return 1; }
    std::wstring GetItemPath() override { return m_path; }
    LONG GetMalwareId() override { return 0; }
    std::wstring GetMalwareName() override { return L"Trojan.Alpha"; }
    std::int16_t GetThreatLevel() override { return -1; }
    LONG GetRemoveByDefault() override { return 1; }
    void SetMalwareId(LONG) override {}
    void SetMalwareName(const std::wstring&) override {}
    void SetThreatLevel(std::int16_t) override {}
    void SetRemoveByDefault(LONG) override {}
    LONG GetCategory() override { return 0; }
    void SetSelected(LONG) override {}
    LONG GetSelected() override { return 0; }
    void SetCleanState(LONG) override {}
    LONG GetCleanState() override { return 0; }
    LONG AddToIgnoreList(IIgnoreManager* m) override { return m->AddFile(m_path, GetMalwareName()); }
    LONG RemoveFromIgnoreList(IIgnoreManager* m) override { return m->RemoveFile(m_path); }
    LONG IsIgnored(IIgnoreManager* m) override { return m->IsFileIgnored(m_path); }
    const GUID* GetSpecialistId() override { return &m_id; }
    void SetSpecialistId(GUID id) override { m_id = id; }

private:
    std::wstring m_path;
    GUID m_id{};
};

TEST_F(Ignore, FindingsUseTheirOwnOperations)
{
    IIgnoreManager* m = Manager();
    FileFinding finding(L"C:\\found.exe");
    EXPECT_EQ(m->IsTraceResultIgnored(&finding), 0);
    m->AddTraceResult(&finding);
    EXPECT_EQ(m->IsTraceResultIgnored(&finding), 1);
    EXPECT_EQ(Title(L"C:\\found.exe"), L"Trojan.Alpha");
    m->RemoveTraceResult(&finding);
    EXPECT_EQ(m->IsTraceResultIgnored(&finding), 0);
    // A null finding is reported as not ignored.
    EXPECT_EQ(m->IsTraceResultIgnored(nullptr), 0);
}

TEST_F(Ignore, SavedListIsWhatTheNextHolderAndTheShellRead)
{
    Manager()->AddFile(L"C:\\a.exe", L"Trojan.Alpha");
    Manager()->AddHostsLine(L"C:\\windows\\system32\\drivers\\etc\\hosts", L"127.0.0.1 bad.example",
                            L"Hijack");

    // Not saved yet: another holder of the file does not see it.
    auto other = MakeHost();
    IIgnoreManager* second = nullptr;
    EXPECT_EQ(Held(other.get(), second)->IsFileIgnored(L"C:\\a.exe"), 0);
    second->Release();
    second = nullptr;
    other.reset();

    Manager()->Save();
    other = MakeHost();
    // After Save, a new holder loads the item, and matching still ignores case.
    EXPECT_EQ(Held(other.get(), second)->IsFileIgnored(L"C:\\A.EXE"), 1);
    second->Release();
    second = nullptr;
    other.reset();

    ToolResult schema = RunTool({"sqlite3", dir.Host("Ignore.db"), ".schema"});
    EXPECT_EQ(schema.exitCode, 0) << schema.output;
    EXPECT_EQ(schema.output,
              "CREATE TABLE ignoreResults (id INTEGER PRIMARY KEY, path TEXT, typeID INTEGER, title TEXT, "
              "description TEXT);\n");
    ToolResult rows =
        RunTool({"sqlite3", dir.Host("Ignore.db"),
                 "SELECT typeID, hex(path), length(CAST(path AS BLOB)) FROM ignoreResults ORDER BY path;"});
    EXPECT_EQ(rows.exitCode, 0) << rows.output;
    // Texts are UTF-16 with their terminating NUL stored.
    EXPECT_NE(rows.output.find("0|43003A005C0061002E006500780065000000|18\n"), std::string::npos)
        << rows.output;
    // The hosts-line row has typeID 2. Its path sorts after "C:\a.exe" ('w' comes after 'a'), so
    // this row starts after a newline.
    EXPECT_NE(rows.output.find("\n2|"), std::string::npos) << rows.output;
    ToolResult encoding = RunTool({"sqlite3", dir.Host("Ignore.db"), "PRAGMA encoding;"});
    EXPECT_EQ(encoding.output, "UTF-16le\n");

    // Rows written by someone else load too: the text is taken up to its
    // first NUL, and the later row of an exact path wins.
    ToolResult insert = RunTool({"sqlite3", dir.Host("Ignore.db"),
                                 "INSERT INTO ignoreResults (path, typeID, title, description) VALUES "
                                 "('C:\\shell.exe', 0, 'first', 'd'), ('C:\\shell.exe', 0, 'second', 'd');"});
    ASSERT_EQ(insert.exitCode, 0) << insert.output;
    // Nothing has changed since Save, so this holder's exit does not overwrite the rows just
    // inserted.
    Drop();
    host = MakeHost();
    EXPECT_EQ(Manager()->IsFileIgnored(L"c:\\SHELL.exe"), 1);
    EXPECT_EQ(Title(L"C:\\shell.exe"), L"second");
    EXPECT_EQ(Title(L"C:\\a.exe"), L"Trojan.Alpha");
    // The three items are a.exe, the hosts line and shell.exe; the duplicate shell.exe row does
    // not count.
    EXPECT_EQ(Size(), 3u);
}

// Two extension managers each hold the list: one that changed nothing does
// not write its stale copy over the other's save when it goes.
TEST_F(Ignore, AnUnchangedHolderDoesNotOverwriteAnothersSave)
{
    // Forces this holder to load the list, then leaves it unchanged.
    Manager()->IsFileIgnored(L"C:\\x.exe"); // loaded, unchanged
    auto other = MakeHost();
    IIgnoreManager* second = nullptr;
    // Only the second holder changes anything. Releasing its manager and then its host writes
    // Ignore.db.
    Held(other.get(), second)->AddFile(L"C:\\new.exe", L"New");
    second->Release();
    other.reset(); // saves on the way out

    Drop(); // the unchanged holder goes
    host = MakeHost();
    EXPECT_EQ(Manager()->IsFileIgnored(L"C:\\new.exe"), 1);

    // A changed holder saves on the way out.
    Manager()->RemoveFile(L"C:\\new.exe");
    Drop();
    host = MakeHost();
    EXPECT_EQ(Manager()->IsFileIgnored(L"C:\\new.exe"), 0);
}

// With no data folder, the list still works in memory. Save must not fall back to the root of the
// drive.
TEST(IgnoreWithoutDataFolder, ListWorksButNothingIsStored)
{
    TestHost host; // no data folder set
    IIgnoreManager* m = host.Get<IIgnoreManager>(IID_IIgnoreManager);
    ASSERT_NE(m, nullptr);
    m->AddFile(L"C:\\a.exe", L"t");
    EXPECT_EQ(m->IsFileIgnored(L"C:\\A.exe"), 1);
    m->Save();
    m->Release();
    auto root = platform::fs::HostPath(L"C:\\Ignore.db");
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(Exists(root->string())) << "never at the root of the drive";

    // A manager built directly with a null argument still keeps and matches an in-memory list. Any
    // registry query answers 0 for a key that was never added.
    auto* bare = new CIgnoreManager(nullptr);
    bare->AddFile(L"C:\\b.exe", L"t");
    EXPECT_EQ(bare->IsFileIgnored(L"C:\\B.EXE"), 1);
    EXPECT_EQ(bare->IsRegistryKeyIgnored(reg::HKEY_LOCAL_MACHINE, L"Software"), 0);
    bare->Release();
}

// A list short of memory is no list, never one that shows fewer ignored
// items than there are; and an item that could not be added is not ignored.
TEST_F(Ignore, ShortOfMemoryNoShortListAndNoFalseIgnore)
{
    IIgnoreManager* m = Manager();
    for (const wchar_t* path : {L"C:\\a.exe", L"C:\\b.exe", L"C:\\c.exe"})
        m->AddFile(path, L"Trojan.Alpha");
    // For each allocation index n, the next allocations fail after n of them. The lambda reports
    // whether the armed failure actually fired, and a positive run count shows at least one run
    // hit it.
    const auto listRuns = testsupport::ForEachFailingAllocation([&](long n) {
        testsupport::FailAllocationAfter(n);
        IgnoreResultList* list = m->GetIgnoreList();
        const bool failed = testsupport::DisarmAllocationFailure();
        // A list that is returned at all must be complete. Failure may only show up as no list.
        if (list) {
            EXPECT_EQ(list->size(), 3u) << "allocation " << n;
        }
        // Called even when list is null, so every run hands back whatever it got.
        m->FreeIgnoreList(list);
        return failed;
    });
    EXPECT_GT(listRuns, 0);
    // After all the failed runs the manager still holds exactly three items.
    EXPECT_EQ(Size(), 3u) << "every reference the failed lists took is given back";

    const auto addRuns = testsupport::ForEachFailingAllocation([&](long n) {
        // A new path on each run keeps earlier runs' partial adds from affecting this run's
        // answer.
        const std::wstring path = L"C:\\new" + std::to_wstring(n) + L".exe";
        LONG added = 0;
        testsupport::FailAllocationAfter(n);
        // AddFile may report failure by throwing bad_alloc. In that case added stays 0, and the
        // file must then not be ignored.
        try {
            added = m->AddFile(path, L"Adware.Beta");
        } catch (const std::bad_alloc&) {
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        EXPECT_EQ(m->IsFileIgnored(path), added)
            << "allocation " << n << ": the answer and the list disagree";
        return failed;
    });
    EXPECT_GT(addRuns, 0);
}

} // namespace
