// wow64_views_test.cpp - the redirected and shared key tables and the rule
// that classifies a key text, for Windows 6.0 and for the other versions.
#include <gtest/gtest.h>

#include "TempPrefix.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;

namespace {

// Creates or opens `path` under `root` in the view chosen by `view`, where 0 means the process's
// own view; a failed ASSERT_EQ here returns only from this helper, so the calling test keeps
// running.
void CreateKey(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::Key key;
    ASSERT_EQ(key.Create(root, path, KEY_ALL_ACCESS | view), ERROR_SUCCESS) << platform::text::ToUtf8(path);
}

// One classification case: a key text and whether IsRedirected must call it redirected.
struct RuleCase {
    const wchar_t* text;
    bool redirected;
};

void ExpectRule(const Wow64KeyTables& tables, const RuleCase& c)
{
    // The text is printed in UTF-8 on a mismatch so the failing case can be told apart in a table
    // of cases.
    EXPECT_EQ(tables.IsRedirected(c.text), c.redirected) << platform::text::ToUtf8(c.text);
}

} // namespace

// Build(major, minor) appends entries to the tables; the prefix is what gives the build its user
// hives and class ids to read.
TEST(Wow64Views, TableSizesPerVersion)
{
    TempPrefix prefix;
    Wow64KeyTables other;
    other.Build(10, 0);
    // 16 fixed redirected entries and five per user hive with SOFTWARE\Classes
    // (the test prefix's user hive has one; .Default has none).
    EXPECT_EQ(other.redirected.size(), 16u + 5u);
    EXPECT_EQ(other.shared.size(), 53u);
    EXPECT_EQ(other.redirected.front(), L"HKEY_LOCAL_MACHINE\\SOFTWARE");
    // The fixed entries fill indexes 0 to 15, so the prefix user's five class entries sit at
    // indexes 16 to 20.
    EXPECT_EQ(other.redirected[16], L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\SOFTWARE\\Classes\\CLSID");
    EXPECT_EQ(other.redirected[20], L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\SOFTWARE\\Classes\\MediaFoundation");
    EXPECT_EQ(other.redirectedLower.front(), L"hkey_local_machine\\software");

    // On 6.0 the lists are much shorter, and class ids add shared entries only when the machine's
    // class ids exist; this prefix has none.
    Wow64KeyTables vista;
    vista.Build(6, 0);
    EXPECT_EQ(vista.redirected.size(), 3u);
    EXPECT_EQ(vista.shared.size(), 41u);

    // Building again appends the same entries; the lower-case lists follow.
    other.Build(10, 0);
    // Entries are not de-duplicated, so two builds give 2 × 21 = 42 entries, and the answer for a
    // text is unchanged.
    EXPECT_EQ(other.redirected.size(), 2 * 21u);
    EXPECT_EQ(other.redirectedLower.size(), other.redirected.size());
    EXPECT_TRUE(other.IsRedirected(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\x"));
}

TEST(Wow64Views, RuleOnOtherVersions)
{
    TempPrefix prefix;
    Wow64KeyTables t;
    // Version 6.1 gets the same tables as 10.0; only 6.0 is built differently.
    t.Build(6, 1);
    // The longest matching entry of either list decides the case, with lower-cased comparison
    // anywhere in the text.
    const RuleCase cases[] = {
        // the longer redirected entry wins over the root alone
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", true},
        // a longer shared entry wins over HKEY_LOCAL_MACHINE\SOFTWARE
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", false},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", false},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt", false},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{1}", true},
        {L"HKEY_CLASSES_ROOT", false},
        {L"HKEY_CLASSES_ROOT\\CLSID\\", true},
        {L"HKEY_CLASSES_ROOT\\AppID\\x.exe", false},
        {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet", false},
        // case and position do not matter: the match is a plain substring
        {L"hkey_local_machine\\software\\example", true},
        {L"prefix HKEY_CLASSES_ROOT\\Interface\\{x}", true},
        // a user's class keys are redirected once that user's entries exist
        {L"hkey_users\\s-1-5-21-0-0-0-1000\\software\\classes\\clsid\\{X}", true},
        {L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Classes\\.txt", false},
        {L"HKEY_USERS\\.DEFAULT\\Software\\Classes\\CLSID\\{X}", false},
        // no entry at all
        {L"", false},
        {L"Software\\Classes\\CLSID", false},
    };
    for (const auto& c : cases)
        ExpectRule(t, c);
}

// The tables are set by hand and Build is never called, so no registry prefix is needed here.
TEST(Wow64Views, EqualLengthsAreNotRedirected)
{
    Wow64KeyTables t;
    t.redirectedLower = {L"hkey_x\\abc"};
    t.sharedLower = {L"hkey_x\\abd"};
    // Both entries are 10 characters and both occur in the text, so the tie goes to "not
    // redirected"; a redirected entry wins only if it is strictly longer.
    EXPECT_FALSE(t.IsRedirected(L"HKEY_X\\ABC and HKEY_X\\ABD"));
    EXPECT_TRUE(t.IsRedirected(L"HKEY_X\\ABC"));
    EXPECT_FALSE(t.IsRedirected(L"HKEY_X\\ABD"));
}

TEST(Wow64Views, VistaSharesClassIdsWithoutInProcServer)
{
    // Class id A has neither InprocServer32 nor InprocHandler32, so it is treated as shared; B and
    // C each have one and add nothing.
    TempPrefix prefix;
    // The 6.0 build reads the class ids of the process's own (32-bit) view.
    CreateKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000A}",
              0);
    CreateKey(reg::HKEY_LOCAL_MACHINE,
              L"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000B}\\InprocServer32", 0);
    CreateKey(reg::HKEY_LOCAL_MACHINE,
              L"SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000C}\\InprocHandler32", 0);

    Wow64KeyTables t;
    t.Build(6, 0);
    // Each shared class id adds two entries, its HKLM\SOFTWARE\Classes path and its
    // HKEY_CLASSES_ROOT path, ahead of the 41 fixed ones.
    ASSERT_EQ(t.shared.size(), 2u + 41u);
    EXPECT_EQ(t.shared[0],
              L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{00000000-0000-0000-0000-00000000000A}");
    EXPECT_EQ(t.shared[1], L"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000A}");

    // The lower-case "a" still matches A's entry because the comparison ignores case, and its
    // DefaultIcon subkey matches as a substring.
    const RuleCase cases[] = {
        {L"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000A}", false},
        {L"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000a}\\DefaultIcon", false},
        {L"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000B}", true},
        {L"HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000C}", true},
        // App Paths is redirected on 6.0: its shared entry is not in that list
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", true},
        {L"HKEY_CLASSES_ROOT\\Interface\\{x}", false},
    };
    for (const auto& c : cases)
        ExpectRule(t, c);
}

TEST(Wow64Views, ProcessTablesAndRedirectedEntries)
{
    TempPrefix prefix;
    // The process-wide tables are emptied first because a build appends to them, and they are
    // emptied again at the end so other tests start with empty tables.
    g_wow64KeyTables = {};
    EXPECT_EQ(BuildWow64KeyTables(), 1);
    // The test prefix says Windows 10: the tables of the other versions.
    EXPECT_EQ(g_arrRedirectedKeys.size(), 21u);
    EXPECT_EQ(g_arrSharedKeysLower.size(), 53u);
    EXPECT_TRUE(IsWow64RedirectedKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HELP"));

    // Returns the redirected entries whose text contains the given root, each with subKeyPath set
    // to the text after the root and its backslash:
    // "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\MediaFoundation" gives
    // "SOFTWARE\Classes\MediaFoundation".
    const auto machine = RedirectedKeysContaining(L"HKEY_LOCAL_MACHINE");
    ASSERT_EQ(machine.size(), 6u);
    EXPECT_EQ(machine[0].subKeyPath, L"SOFTWARE");
    EXPECT_EQ(machine[5].text, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\MediaFoundation");
    EXPECT_EQ(machine[5].subKeyPath, L"SOFTWARE\\Classes\\MediaFoundation");

    const auto users = RedirectedKeysContaining(L"HKEY_USERS");
    ASSERT_EQ(users.size(), 5u);
    EXPECT_EQ(users[0].subKeyPath, L"S-1-5-21-0-0-0-1000\\SOFTWARE\\Classes\\CLSID");
    g_wow64KeyTables = {};
}

TEST(Wow64Views, DeletionFollowsTheViewFlag)
{
    TempPrefix prefix;
    // The same path is created once in the 64-bit view and once in the process's 32-bit view,
    // giving two separate keys.
    CreateKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", KEY_WOW64_64KEY);
    CreateKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", 0);

    // The deletion uses only the view its flag names, so the 32-bit copy is still there
    // afterwards.
    EXPECT_EQ(DeleteRegistryKeyEx(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    platform::reg::Key key;
    EXPECT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", KEY_READ), ERROR_SUCCESS);
    key.Close();
    EXPECT_EQ(DeleteRegistryKeyEx(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", 0, 0), ERROR_SUCCESS);
    EXPECT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\ViewTest", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST(Wow64Views, FileSystemRedirectionPairRestoresOnScopeExit)
{
    TempPrefix prefix;
    // The redirection state is read back through the platform layer around each scope.
    ASSERT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
    {
        // While this object lives, file-system redirection is off; its destructor at the closing
        // brace turns it back on.
        Wow64FsRedirectionOff off;
        EXPECT_FALSE(platform::fs::Wow64FsRedirectionEnabled());
    }
    EXPECT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
    {
        // Constructed with false, the object leaves redirection as it was, both while it lives and
        // when it is destroyed.
        Wow64FsRedirectionOff notOff(false);
        EXPECT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
    }
}
