// maint_ignore_manager_test.cpp - the ignore list: matching rules, the
// ignorelist.db file (format, escaping, round trip) and what happens to the
// file when it is damaged or cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "MaintTestSupport.h"
#include "maintenance/MaintIgnoreManager.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/fs.h"
#include "registry/RegistryProblem.h"
#include "tests/support/Unprivileged.h"

namespace {

using mainttest::TempPrefix;
namespace fs = std::filesystem;

// Results hold a pointer to their problem; the fixture keeps the problems.
class IgnoreListTest : public ::testing::Test {
protected:
    // The manager gets the Windows-style path in m_folder, while FileHost and FileText reach the
    // same folder through its host path, so the two must keep naming one place; the trailing
    // backslash is part of the path handed over.
    void SetUp() override
    {
        m_folderHost = m_prefix.DriveC() / "Program Files" / "Tavlo";
        fs::create_directories(m_folderHost);
        m_folder = L"C:\\Program Files\\Tavlo\\";
    }

    IScanResult* Registry(const std::wstring& key, const std::wstring& valueName, const std::wstring& value,
                          bool is64)
    {
        // The fixture owns each problem so it outlives the result that points at it; is64 is what
        // keeps the 64-bit and 32-bit twins apart and adds the @@64BIT part of the key text.
        m_problems.push_back(std::make_unique<CRegistryProblem>(
            key, valueName, value, REGPROBLEM_FILE_REFERENCES, is64 ? TRUE : FALSE));
        // back().get() stays valid as m_problems grows, because reallocation moves only the
        // unique_ptrs, not the problems they hold.
        return new CScanResultRegistry(m_problems.back().get(), nullptr);
    }
    // In the entry's key text these three names are joined with @@ in this order: application,
    // category, entity.
    static IScanResult* Privacy(const std::wstring& app, const std::wstring& category,
                                const std::wstring& entity)
    {
        PrivacyItemRecord item;
        item.applicationName = app;
        item.categoryName = category;
        item.entityName = entity;
        return new CScanResultPrivacy(item, nullptr);
    }
    static IScanResult* Malware(const std::wstring& path)
    {
        auto record = std::make_unique<FileInfoRecord>();
        record->path = path;
        // These fixed md5 and version texts come back as the md5 and version attributes of the
        // saved process element.
        record->md5 = L"0123456789abcdef0123456789abcdef";
        record->productVersion = L"1.2.3";
        record->sourceKind = 3;
        return new CScanResultMalware(std::move(record), nullptr);
    }
    // The suffix names a sibling file, e.g. ".damaged" reads ignorelist.db.damaged; a missing file
    // reads as an empty string, because the stream fails and the iterators meet at once.
    std::string FileText(const char* suffix = "") const
    {
        std::ifstream in(m_folderHost / (std::string("ignorelist.db") + suffix), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path FileHost() const { return m_folderHost / "ignorelist.db"; }

    TempPrefix m_prefix;
    fs::path m_folderHost;
    std::wstring m_folder;
    std::vector<std::unique_ptr<CRegistryProblem>> m_problems;
};

// Results are released through Release, not delete, so Result frees each one when the test's scope
// ends.
struct Released {
    void operator()(IScanResult* r) const { r->Release(); }
};
using Result = std::unique_ptr<IScanResult, Released>;

TEST_F(IgnoreListTest, MatchingRules)
{
    CMaintIgnoreManager list(nullptr, m_folder);
    Result reg64(Registry(L"HKEY_LOCAL_MACHINE\\Software\\A", L"Path", L"C:\\gone.exe", true));
    Result reg32(Registry(L"HKEY_LOCAL_MACHINE\\Software\\A", L"Path", L"C:\\gone.exe", false));
    // IsIgnored also records its answer on the result: the ignore state is 1 before the problem is
    // on the list and 2 after.
    EXPECT_EQ(list.IsIgnored(reg64.get()), 0u);
    EXPECT_EQ(reg64->GetIgnoreState(), 1u);

    // AddResult returns 1 only when it adds a new entry.
    EXPECT_EQ(list.AddResult(reg64.get()), 1u);
    // The same problem again keeps one entry.
    EXPECT_EQ(list.AddResult(reg64.get()), 0u);
    EXPECT_EQ(list.IsIgnored(reg64.get()), 1u);
    EXPECT_EQ(reg64->GetIgnoreState(), 2u);
    // The 32-bit view's twin is another problem.
    EXPECT_EQ(list.IsIgnored(reg32.get()), 0u);

    // Process paths compare without case; other texts with case.
    Result upper(Malware(L"C:\\Program Files\\App\\TOOL.EXE"));
    // The stored key text is lower-cased (entry 1 below), so any casing of the same path finds it.
    Result lower(Malware(L"c:\\program files\\app\\tool.exe"));
    EXPECT_EQ(list.AddResult(upper.get()), 1u);
    EXPECT_EQ(list.IsIgnored(lower.get()), 1u);
    Result priv(Privacy(L"Browser", L"Internet Browsing History", L"Cookies"));
    Result privCase(Privacy(L"Browser", L"Internet Browsing History", L"cookies"));
    EXPECT_EQ(list.AddResult(priv.get()), 1u);
    EXPECT_EQ(list.IsIgnored(privCase.get()), 0u);

    // Each call given a null pointer answers 0 instead of failing.
    EXPECT_EQ(list.IsIgnored(nullptr), 0u);
    EXPECT_EQ(list.AddResult(nullptr), 0u);
    EXPECT_EQ(list.AddEntry(nullptr), 0u);
    EXPECT_EQ(list.Contains(nullptr), 0u);

    // Entries come back in the order they were added, each one holding a reference that the loop
    // below releases.
    std::vector<IIgnoreEntry*> entries;
    list.GetEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->GetType(), kIgnoreRegistry);
    // Registry key text is key@@value@@value name@@64BIT, with the value ahead of its name.
    EXPECT_EQ(entries[0]->GetKeyText(), L"HKEY_LOCAL_MACHINE\\Software\\A@@C:\\gone.exe@@Path@@64BIT");
    EXPECT_EQ(entries[1]->GetKeyText(), L"c:\\program files\\app\\tool.exe");
    EXPECT_EQ(entries[2]->GetKeyText(), L"Browser@@Internet Browsing History@@Cookies");
    for (IIgnoreEntry* e : entries)
        e->Release();
}

TEST_F(IgnoreListTest, FileRoundTripWithEscaping)
{
    {
        CMaintIgnoreManager list(nullptr, m_folder);
        // The key, value name and value cover every escape: < > & " and ' become named entities,
        // while the tab and the é become &#x with four upper-case hex digits.
        Result reg(
            Registry(L"HKEY_CURRENT_USER\\Software\\<Caf\u00e9> & \"Co\"", L"Name's", L"\tC:\\x.exe", true));
        Result priv(Privacy(L"Browser", L"Internet Browsing History", L"Cookies"));
        Result proc(Malware(L"C:\\Tools\\\u00dcber.exe"));
        ASSERT_EQ(list.AddResult(reg.get()), 1u);
        ASSERT_EQ(list.AddResult(proc.get()), 1u);
        ASSERT_EQ(list.AddResult(priv.get()), 1u);
        // Saved as soon as it changed, not only at the end.
        EXPECT_TRUE(fs::exists(FileHost()));
        // True here because each AddResult above wrote the file at once.
        EXPECT_TRUE(list.LastSaveSucceeded());
    }
    const std::string text = FileText();
    for (unsigned char c : text)
        EXPECT_LT(c, 128) << "only ASCII is written";
    EXPECT_EQ(
        text,
        "<ignorelist>\n"
        "\t<registry key=\"HKEY_CURRENT_USER\\Software\\&lt;Caf&#x00E9;&gt; &amp; &quot;Co&quot;\" "
        "value=\"&#x0009;C:\\x.exe\" valuename=\"Name&apos;s\" 64bit=\"1\" />\n"
        "\t<process filepath=\"c:\\tools\\&#x00FC;ber.exe\" md5=\"0123456789abcdef0123456789abcdef\" "
        "version=\"1.2.3\" />\n"
        "\t<privacy application=\"Browser\" category=\"Internet Browsing History\" entry=\"Cookies\" />\n"
        "</ignorelist>\n");

    // A new manager reads the same entries back (registry, privacy, process).
    CMaintIgnoreManager again(nullptr, m_folder);
    Result reg(
        Registry(L"HKEY_CURRENT_USER\\Software\\<Caf\u00e9> & \"Co\"", L"Name's", L"\tC:\\x.exe", true));
    // Upper-case ÜBER still matches the stored ü, so case folding reaches beyond ASCII.
    Result proc(Malware(L"C:\\TOOLS\\\u00dcBER.EXE"));
    EXPECT_EQ(again.IsIgnored(reg.get()), 1u);
    EXPECT_EQ(again.IsIgnored(proc.get()), 1u);
    std::vector<IIgnoreEntry*> entries;
    again.GetEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    // After reloading, the order is registry, privacy, process, not the order in the file.
    EXPECT_EQ(entries[0]->GetType(), kIgnoreRegistry);
    EXPECT_EQ(entries[1]->GetType(), kIgnorePrivacy);
    EXPECT_EQ(entries[2]->GetType(), kIgnoreProcess);

    // Removing every entry leaves no file.
    for (IIgnoreEntry* e : entries) {
        EXPECT_EQ(again.RemoveEntry(e), 1u);
        // A second removal of the same entry finds nothing and answers 0.
        EXPECT_EQ(again.RemoveEntry(e), 0u) << "an entry is removed once";
        e->Release();
    }
    // Once the last entry is removed, the file is deleted rather than left holding an empty list.
    EXPECT_FALSE(fs::exists(FileHost()));
    CIgnorePrivacyEntry stranger(L"a", L"b", L"c");
    // An entry that never came from this manager is not removed, even though it is the same kind.
    EXPECT_EQ(again.RemoveEntry(&stranger), 0u);
}

TEST_F(IgnoreListTest, DamagedFileIsKeptAside)
{
    // The registry element is never closed and the end tag lacks its '>', so parsing fails.
    const std::string damaged = "<ignorelist><registry key=\"x\" </ignorelist";
    std::ofstream(FileHost(), std::ios::binary) << damaged;
    {
        // A file that fails to parse loads as an empty list.
        CMaintIgnoreManager list(nullptr, m_folder);
        std::vector<IIgnoreEntry*> entries;
        list.GetEntries(entries);
        EXPECT_TRUE(entries.empty());
        // Nothing is written over it until the list changes.
        EXPECT_EQ(FileText(), damaged);
        Result priv(Privacy(L"App", L"Cat", L"Entry"));
        // This first change moves the unreadable file to ignorelist.db.damaged and then writes the
        // new list.
        ASSERT_EQ(list.AddResult(priv.get()), 1u);
    }
    EXPECT_EQ(FileText(".damaged"), damaged);
    EXPECT_NE(FileText().find("<privacy application=\"App\""), std::string::npos);

    // A document without the list element, or with other elements, adds nothing.
    std::ofstream(FileHost(), std::ios::binary | std::ios::trunc) << "<other><registry key=\"k\" /></other>";
    // The registry element sits under another root, so nothing is read from it.
    CMaintIgnoreManager other(nullptr, m_folder);
    std::vector<IIgnoreEntry*> entries;
    other.GetEntries(entries);
    EXPECT_TRUE(entries.empty());
}

TEST_F(IgnoreListTest, FailedSaveKeepsFileAndList)
{
    // The folder takes no new file, so the save cannot happen. Root may write
    // anything: the check runs as an unprivileged user.
    EXPECT_TRUE(testsupport::RunUnprivileged(m_prefix.Root(), [this] {
        CMaintIgnoreManager list(nullptr, m_folder);
        Result first(Privacy(L"App", L"Cat", L"First"));
        if (list.AddResult(first.get()) != 1u)
            return false;
        const std::string before = FileText();
        // Without owner write, the folder takes no new file, while the existing file can still be
        // read.
        fs::permissions(m_folderHost, fs::perms::owner_read | fs::perms::owner_exec);
        Result second(Privacy(L"App", L"Cat", L"Second"));
        // The entry is added in memory and still matches, the save is reported failed, and the
        // file keeps its earlier text.
        const bool kept = list.AddResult(second.get()) == 1u && !list.LastSaveSucceeded() &&
                          FileText() == before && list.IsIgnored(second.get()) == 1u;
        // Permissions come back before returning, so the result is computed first and the folder
        // can be written again afterwards.
        fs::permissions(m_folderHost, fs::perms::owner_all);
        return kept;
    }));
}

TEST_F(IgnoreListTest, RemovalThatCannotBeSavedKeepsTheEntry)
{
    // Otherwise the entry would be gone from the list shown and from the
    // scans, and back after the next start.
    EXPECT_TRUE(testsupport::RunUnprivileged(m_prefix.Root(), [this] {
        CMaintIgnoreManager list(nullptr, m_folder);
        Result first(Privacy(L"App", L"Cat", L"First"));
        if (list.AddResult(first.get()) != 1u)
            return false;
        const std::string before = FileText();
        std::vector<IIgnoreEntry*> entries;
        list.GetEntries(entries);
        fs::permissions(m_folderHost, fs::perms::owner_read | fs::perms::owner_exec);
        const bool kept =
            list.RemoveEntry(entries[0]) == 0u && FileText() == before && list.IsIgnored(first.get()) == 1u;
        fs::permissions(m_folderHost, fs::perms::owner_all);
        // The same entry object, still held, is removed once the folder takes writes again.
        const bool removedLater = list.RemoveEntry(entries[0]) == 1u && list.IsIgnored(first.get()) == 0u;
        entries[0]->Release();
        return kept && removedLater;
    }));
}

} // namespace
