// The fix of every category: what goes, what stays, which view, which backup
// file, and that importing the backups gives the prefix back byte for byte
// (key times aside). Then the refusals, the empty parents, the shortcut move
// and the fix-all run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "../TempPrefix.h"
#include "FixTestSupport.h"
#include "platform/hostfile.h"
#include "platform/library.h"
#include "platform/regkey.h"
#include "platform/sync.h"
#include "registry/LogFile.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/WriteFaults.h"

using namespace fixtest;
using platform::text::ToUtf8;

namespace {

// Problems under HKEY_USERS name this SID, while the checks read the same keys through
// HKEY_CURRENT_USER, so the engine and the registry support treat this SID's hive as the current
// user's.
const wchar_t kUserSid[] = L"S-1-5-21-0-0-0-1000";

// Each test gets a fresh TempPrefix with a C:\Tavlo data folder and one engine. The engine is tied
// to this fixture's problem list, ignore lists and repeat-detection list, so a test can read back
// what a fix recorded.
class FixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data folder has to exist on the host before the engine is pointed at it, because
        // backups are written into its Backup subfolder.
        stdfs::create_directories(prefix.Root() / "drive_c" / "Tavlo");
        // The engine keeps pointers to problems, ignoreTexts, ignoreTypes and repeat. Those
        // members are declared before engine, so they are destroyed after it and outlive every use
        // the engine makes of them.
        engine = std::make_unique<CRegistryCleanerEngine>(
            1, nullptr, &problems, &ignoreTexts, &ignoreTypes, std::vector<std::wstring>{},
            std::vector<std::wstring>{}, std::vector<std::wstring>{}, &repeat);
        // The folder is given in its Windows form; BackupFolder() below builds the host path that
        // the same folder's Backup subfolder maps to.
        engine->CleanSweep().SetDataFolder(L"C:\\Tavlo");
    }

    // Host path of C:\Tavlo\Backup inside this fixture's prefix. The tests use it to look for
    // backup files, to restore from them, or to block the folder.
    stdfs::path BackupFolder() const { return prefix.Root() / "drive_c" / "Tavlo" / "Backup"; }

    // Copies the repeat-detection texts in record order, so a test can compare the whole sequence
    // at once (parents first, then the problem itself).
    std::vector<std::wstring> RepeatTexts() const
    {
        std::vector<std::wstring> texts;
        for (std::size_t i = 0; i < repeat.size(); ++i)
            texts.push_back(repeat.Text(i));
        return texts;
    }

    TempPrefix prefix;
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeat;
    std::unique_ptr<CRegistryCleanerEngine> engine;
};

// One expected state after a fix: which root, path and view to look in, and whether the key or
// named value should still be there.
struct Check {
    reg::HKEY root;
    std::wstring path;
    REGSAM view;
    std::wstring value; // empty: the key itself
    bool present;
};

// An empty value name means the check is about the key itself, so the key test is used; otherwise
// the named value is looked up inside the key.
bool Present(const Check& c)
{
    return c.value.empty() ? KeyExists(c.root, c.path, c.view) : ValueExists(c.root, c.path, c.view, c.value);
}

} // namespace

// One case per category (and per road inside a category): plant, fix,
// check, restore from the backups, compare the hive files.
TEST_F(FixTest, EachCategoryDeletesWhatItsProblemNamesAndTheBackupGivesItBack)
{
    const std::wstring clsid = L"{11111111-2222-3333-4444-555555555555}";
    const std::wstring classes = L"Software\\Classes\\";
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring menu =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start Menu\\Programs";
    // A 5000-byte REG_BINARY value, so the backup and its import must carry a long binary value
    // exactly.
    std::vector<std::uint8_t> big(5000, 0x5a);

    // plant writes the registry state a scan would have found, problem is what the scan would
    // report, after lists the expected presence, and backup64 picks which of the two .reg files
    // must receive the backup.
    struct Case {
        const char* what;
        std::function<void()> plant;
        CRegistryProblem problem;
        std::vector<Check> after;
        bool backup64; // which .reg file takes it
    };
    std::vector<Case> cases;
    // The problem names the key through HKEY_CLASSES_ROOT, while the data is planted under
    // HKEY_LOCAL_MACHINE\Software\Classes. The fix has to find it through the merged classes view.
    cases.push_back(
        {"COM server entry: the entry's key goes, the class stays",
         [&] {
             // The class key holds its own default value, so removing the server subkey does not
             // leave it empty, and it must stay.
             PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + clsid, k64, L"", L"Widget");
             // Spelt otherwise than the problem names it: the restore must
             // bring back the stored spelling.
             PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + clsid + L"\\InProcServer32", k64, L"",
                       L"C:\\gone\\w.dll");
             PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + clsid + L"\\InProcServer32", k64,
                       L"ThreadingModel", L"Both");
         },
         CRegistryProblem(L"HKEY_CLASSES_ROOT\\CLSID\\" + clsid + L"\\InprocServer32", L"(Default)",
                          L"C:\\gone\\w.dll", REGPROBLEM_COM_ACTIVEX, TRUE),
         {{reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InprocServer32", k64, L"", false},
          {reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, k64, L"", true}},
         true});
    // The value is stored as "AppId" but the problem says "AppID"; value names match without
    // regard to case. The LocalServer32 subkey shows that only the value goes and the class key is
    // left.
    cases.push_back({"COM class with a dangling AppID: only the AppID value goes",
                     [&] {
                         PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + clsid, k64, L"AppId",
                                   L"{DEAD}");
                         PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + clsid + L"\\LocalServer32",
                                   k64, L"", L"C:\\windows\\notepad.exe");
                     },
                     CRegistryProblem(L"HKEY_CLASSES_ROOT\\CLSID\\" + clsid, L"AppID", L"{DEAD}",
                                      REGPROBLEM_COM_ACTIVEX, TRUE),
                     {{reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, k64, L"AppID", false},
                      {reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\LocalServer32", k64, L"", true}},
                     true});
    // The same extension exists in the user's and the machine's classes, and the machine copy has
    // an OpenWithList subkey. The checks look through HKEY_CLASSES_ROOT and through each root
    // directly, so a copy left in either place fails.
    cases.push_back({"class key in the user's and the machine's classes: both copies go",
                     [&] {
                         PutString(reg::HKEY_CURRENT_USER, classes + L".zzz", k64, L"", L"zzzfile");
                         PutString(reg::HKEY_LOCAL_MACHINE, classes + L".zzz", k64, L"", L"zzzfile");
                         PutString(reg::HKEY_LOCAL_MACHINE, classes + L".zzz\\OpenWithList", k64, L"a",
                                   L"b.exe");
                     },
                     CRegistryProblem(L"HKEY_CLASSES_ROOT\\.zzz", L"(Default)", L"zzzfile",
                                      REGPROBLEM_FILE_ASSOCIATIONS, TRUE),
                     {{reg::HKEY_CLASSES_ROOT, L".zzz", k64, L"", false},
                      {reg::HKEY_CURRENT_USER, classes + L".zzz", k64, L"", false},
                      {reg::HKEY_LOCAL_MACHINE, classes + L".zzz", k64, L"", false}},
                     true});
    // The entry carries a quote and a backslash in a value name, non-ASCII and quoted data, and
    // every value type plus a subkey. The byte-for-byte comparison after the restore proves the
    // .reg backup escapes and encodes each one; the sibling entry must be untouched.
    cases.push_back(
        {"uninstall entry of every value kind and a subkey, 64-bit view",
         [&] {
             const std::wstring p = uninstall + L"\\Gone Product";
             PutString(reg::HKEY_LOCAL_MACHINE, p, k64, L"UninstallString", L"\"C:\\gone\\un.exe\" /x");
             PutString(reg::HKEY_LOCAL_MACHINE, p, k64, L"Display\"Name\\",
                       L"Gr\u00fc\u00dfe \u4e2d\u6587 \"q\"");
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"Icon", REG_EXPAND_SZ, Wide(u"%ProgramFiles%\\g.ico"));
             // The literal holds 'a', NUL, 'b'. Passing the length 3 explicitly keeps the embedded
             // NUL, which a plain C-string constructor would cut off.
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"List", REG_MULTI_SZ, Wide(std::u16string(u"a\0b", 3), 2));
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"Size", REG_DWORD, Bytes({1, 2, 3, 4}));
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"Q", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"None", REG_NONE, {});
             Put(reg::HKEY_LOCAL_MACHINE, p, k64, L"Big", REG_BINARY, big);
             PutString(reg::HKEY_LOCAL_MACHINE, p + L"\\Sub", k64, L"x", L"y");
             PutString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Other", k64, L"UninstallString",
                       L"C:\\o.exe");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          L"Gone Product", L"\"C:\\gone\\un.exe\" /x", REGPROBLEM_UNINSTALL, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Gone Product", k64, L"", false},
          {reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Other", k64, L"", true}},
         true});
    // The same entry name exists in both views with different data. The problem's last argument is
    // FALSE, so only the 32-bit copy goes, and its backup lands in the 32-bit .reg file while the
    // 64-bit file is never created.
    cases.push_back(
        {"uninstall entry of the 32-bit view: its own backup file",
         [&] {
             PutString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Old32", k32, L"UninstallString",
                       L"C:\\o32.exe");
             PutString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Old32", k64, L"UninstallString",
                       L"C:\\o64.exe");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          L"Old32", L"C:\\o32.exe", REGPROBLEM_UNINSTALL, FALSE),
         {{reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Old32", k32, L"", false},
          {reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Old32", k64, L"", true}},
         false});
    cases.push_back(
        {"font value",
         [&] {
             PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                       k64, L"Gone (TrueType)", L"gone.ttf");
             PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                       k64, L"Arial (TrueType)", L"arial.ttf");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                          L"Gone (TrueType)", L"gone.ttf", REGPROBLEM_FONTS, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", k64,
           L"Gone (TrueType)", false},
          {reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", k64,
           L"Arial (TrueType)", true}},
         true});
    // The value name is itself a Windows path, so its backslashes must not be read as key
    // separators. The problem carries empty data, so the fix goes by the name alone.
    cases.push_back(
        {"shared DLL value whose name is a path",
         [&] {
             Put(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", k64,
                 L"C:\\gone\\shared.dll", REG_DWORD, Bytes({1, 0, 0, 0}));
             Put(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", k64,
                 L"C:\\windows\\kept.dll", REG_DWORD, Bytes({2, 0, 0, 0}));
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                          L"C:\\gone\\shared.dll", L"", REGPROBLEM_SHARED_DLLS, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", k64,
           L"C:\\gone\\shared.dll", false},
          {reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", k64,
           L"C:\\windows\\kept.dll", true}},
         true});
    // The problem's value name names a subkey of App Paths; the whole gone.exe key goes and its
    // sibling kept.exe stays.
    cases.push_back(
        {"application path key",
         [&] {
             PutString(reg::HKEY_LOCAL_MACHINE,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gone.exe", k64, L"",
                       L"C:\\gone\\gone.exe");
             PutString(reg::HKEY_LOCAL_MACHINE,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kept.exe", k64, L"",
                       L"C:\\windows\\notepad.exe");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                          L"gone.exe", L"C:\\gone\\gone.exe", REGPROBLEM_APP_PATHS, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gone.exe", k64,
           L"", false},
          {reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kept.exe", k64,
           L"", true}},
         true});
    cases.push_back(
        {"help file value",
         [&] {
             PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\HELP", k64, L"gone.hlp",
                       L"C:\\gone");
             PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\HELP", k64, L"kept.hlp",
                       L"C:\\windows\\help");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HELP", L"gone.hlp", L"C:\\gone",
                          REGPROBLEM_HELP_FILES, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\HELP", k64, L"gone.hlp", false},
          {reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\HELP", k64, L"kept.hlp", true}},
         true});
    cases.push_back({"user run value",
                     [&] {
                         PutString(reg::HKEY_CURRENT_USER, run, k64, L"Gone", L"C:\\gone\\start.exe");
                         PutString(reg::HKEY_CURRENT_USER, run, k64, L"Kept", L"C:\\windows\\notepad.exe");
                     },
                     CRegistryProblem(L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      L"Gone", L"C:\\gone\\start.exe", REGPROBLEM_STARTUP, TRUE),
                     {{reg::HKEY_CURRENT_USER, run, k64, L"Gone", false},
                      {reg::HKEY_CURRENT_USER, run, k64, L"Kept", true}},
                     true});
    // Here the problem spells Software in mixed case, where the user run case above used
    // HKEY_CURRENT_USER; both must reach the planted key.
    cases.push_back(
        {"machine run value",
         [&] {
             PutString(reg::HKEY_LOCAL_MACHINE, run, k64, L"Gone", L"C:\\gone\\start.exe");
             PutString(reg::HKEY_LOCAL_MACHINE, run, k64, L"Kept", L"C:\\windows\\notepad.exe");
         },
         CRegistryProblem(L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Gone",
                          L"C:\\gone\\start.exe", REGPROBLEM_STARTUP, TRUE),
         {{reg::HKEY_LOCAL_MACHINE, run, k64, L"Gone", false},
          {reg::HKEY_LOCAL_MACHINE, run, k64, L"Kept", true}},
         true});
    // In this category the problem's name is a subkey holding a binary Order value, and its data
    // is a Start Menu path. The fix removes the named key rather than a value.
    cases.push_back({"start-menu order entry: a key",
                     [&] {
                         Put(reg::HKEY_CURRENT_USER, menu + L"\\Gone App", k64, L"Order", REG_BINARY,
                             Bytes({8, 0, 0, 0}));
                         Put(reg::HKEY_CURRENT_USER, menu + L"\\Kept App", k64, L"Order", REG_BINARY,
                             Bytes({8, 0, 0, 0}));
                     },
                     CRegistryProblem(L"HKEY_CURRENT_USER\\" + menu, L"Gone App",
                                      L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Gone App",
                                      REGPROBLEM_STARTUP, TRUE),
                     {{reg::HKEY_CURRENT_USER, menu + L"\\Gone App", k64, L"", false},
                      {reg::HKEY_CURRENT_USER, menu + L"\\Kept App", k64, L"", true}},
                     true});
    // The problem is addressed through HKEY_USERS and the SID, while the checks use
    // HKEY_CURRENT_USER; passing both shows they reach the same keys.
    cases.push_back({"file reference under HKEY_USERS",
                     [&] {
                         PutString(reg::HKEY_USERS, std::wstring(kUserSid) + L"\\Software\\Vendor", k64,
                                   L"Path", L"C:\\gone\\data.bin");
                         PutString(reg::HKEY_USERS, std::wstring(kUserSid) + L"\\Software\\Vendor", k64,
                                   L"Kept", L"1");
                     },
                     CRegistryProblem(std::wstring(L"HKEY_USERS\\") + kUserSid + L"\\Software\\Vendor",
                                      L"Path", L"C:\\gone\\data.bin", REGPROBLEM_FILE_REFERENCES, TRUE),
                     {{reg::HKEY_CURRENT_USER, L"Software\\Vendor", k64, L"Path", false},
                      {reg::HKEY_CURRENT_USER, L"Software\\Vendor", k64, L"Kept", true}},
                     true});
    // Deleting Leaf leaves Hollow empty, so Hollow goes too. Software stays because Other still
    // holds a value. Checking that Hollow is absent also covers Leaf.
    cases.push_back({"empty key under HKEY_USERS, with the parent it leaves empty",
                     [&] {
                         MakeKey(reg::HKEY_USERS, std::wstring(kUserSid) + L"\\Software\\Hollow\\Leaf", k64);
                         PutString(reg::HKEY_USERS, std::wstring(kUserSid) + L"\\Software\\Other", k64, L"v",
                                   L"1");
                     },
                     CRegistryProblem(std::wstring(L"HKEY_USERS\\") + kUserSid + L"\\Software\\Hollow\\Leaf",
                                      L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, TRUE),
                     {{reg::HKEY_CURRENT_USER, L"Software\\Hollow", k64, L"", false},
                      {reg::HKEY_CURRENT_USER, L"Software\\Other", k64, L"", true}},
                     true});

    // Each case runs in its own prefix, with the registry reset and repeat emptied. The folder
    // creation, the snapshot and the restore all use fresh.Root(), so one case's keys or backups
    // cannot leak into the next.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempPrefix fresh;
        testsupport::ResetRegistry();
        stdfs::create_directories(fresh.Root() / "drive_c" / "Tavlo");
        repeat.clear();
        c.plant();
        // The snapshot is taken after planting and before the fix; the restore at the end of the
        // case must reproduce it.
        const Hives before = ReadHives(fresh.Root());

        // ASSERT ends the whole test on failure, since every later check in this case depends on
        // the fix having run.
        ASSERT_EQ(engine->FixProblem(c.problem), LONG(ERROR_SUCCESS));
        for (const Check& check : c.after)
            EXPECT_EQ(Present(check), check.present) << ToUtf8(check.path) << " " << ToUtf8(check.value);
        // The repeat-detection record of the problem itself comes after
        // those of the parents its fix emptied.
        ASSERT_FALSE(repeat.empty());
        // The problem's own record is the last one, and its text is the lowercased ProblemText.
        // For example, the Settings test below records "(64bit):
        // hkey_local_machine\\software\\vendor\\app\\settings\\data|c:\\gone\\x.dat".
        EXPECT_EQ(repeat.Text(repeat.size() - 1), platform::text::ToLower(c.problem.ProblemText()));
        EXPECT_EQ(repeat[repeat.size() - 1].type, c.problem.type);

        // RegBackupPath(true) is the 64-bit view's file and RegBackupPath(false) the 32-bit one.
        // Each case expects exactly one of them to be created.
        const std::wstring written = engine->CleanSweep().RegBackupPath(c.backup64);
        const std::wstring other = engine->CleanSweep().RegBackupPath(!c.backup64);
        EXPECT_TRUE(engine->CleanSweep().RegBackupCreated(c.backup64));
        EXPECT_FALSE(engine->CleanSweep().RegBackupCreated(!c.backup64));
        // The set is ended before the file is read, so the backup is complete on disk and the next
        // case opens a new set.
        engine->CleanSweep().EndBackupSet();
        // rfind with position 0 is a starts-with test. The UTF-16 backup must open with the
        // regedit 5.00 header and a CRLF.
        EXPECT_TRUE(Utf16FileText(*platform::fs::HostPath(written))
                        .rfind("Windows Registry Editor Version 5.00\r\n", 0) == 0);
        EXPECT_FALSE(stdfs::exists(*platform::fs::HostPath(other)));

        std::vector<RegImportResult> results;
        // Exactly one backup file is found and imported, and every import result must be a
        // success; a failure reports its message and line.
        EXPECT_EQ(RestoreAllBackups(fresh.Root() / "drive_c" / "Tavlo" / "Backup", &results), 1);
        for (const auto& r : results)
            EXPECT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
        // Byte-level comparison of the hive files, by the helper's rules, against the state before
        // the fix.
        EXPECT_EQ(ReadHives(fresh.Root()), before);
    }
}

// The last entry of a category's collection goes, the collection stays, in
// either view; the parents a deletion empties go, and every backup names
// each key where its view keeps it, so that a plain import of the files (in
// the 64-bit view, as regedit does) gives back exactly the machine before.
TEST_F(FixTest, TheMachinesOwnKeysStayAndEveryBackupNamesItsKeysInTheirView)
{
    // Entries are planted in both views and both roots, including a 32-bit vendor key three levels
    // deep. One FixProblems call then fixes them all and the two backup files are checked.
    const std::wstring clsid = L"{22222222-3333-4444-5555-666666666666}";
    const std::wstring version = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32", k32, L"",
              L"C:\\gone\\w32.dll");
    PutString(reg::HKEY_LOCAL_MACHINE, version + L"Uninstall\\Gone32", k32, L"UninstallString",
              L"C:\\gone\\u.exe");
    PutString(reg::HKEY_LOCAL_MACHINE, version + L"App Paths\\gone.exe", k64, L"", L"C:\\gone\\gone.exe");
    Put(reg::HKEY_LOCAL_MACHINE, version + L"SharedDLLs", k32, L"C:\\gone\\s.dll", REG_DWORD,
        Bytes({1, 0, 0, 0}));
    PutString(reg::HKEY_CURRENT_USER, version + L"Run", k64, L"Gone", L"C:\\gone\\run.exe");
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor32\\App\\Settings", k32, L"Data",
              L"C:\\gone\\d.bin");
    const Hives before = ReadHives(prefix.Root());

    // The last field chooses the view: FALSE targets the 32-bit copy. The data is empty in each
    // problem, so every fix goes by path and name only.
    const CRegistryProblem problems[] = {
        {L"HKEY_CLASSES_ROOT\\CLSID\\" + clsid + L"\\InprocServer32", L"(Default)", L"",
         REGPROBLEM_COM_ACTIVEX, FALSE},
        {L"HKEY_LOCAL_MACHINE\\" + version + L"Uninstall", L"Gone32", L"", REGPROBLEM_UNINSTALL, FALSE},
        {L"HKEY_LOCAL_MACHINE\\" + version + L"App Paths", L"gone.exe", L"", REGPROBLEM_APP_PATHS, TRUE},
        {L"HKEY_LOCAL_MACHINE\\" + version + L"SharedDLLs", L"C:\\gone\\s.dll", L"", REGPROBLEM_SHARED_DLLS,
         FALSE},
        {L"HKEY_CURRENT_USER\\" + version + L"Run", L"Gone", L"", REGPROBLEM_STARTUP, TRUE},
        {L"HKEY_LOCAL_MACHINE\\Software\\Vendor32\\App\\Settings", L"Data", L"", REGPROBLEM_FILE_REFERENCES,
         FALSE},
    };
    // FixProblems takes pointers. The array lives until the end of the test, so the pointers stay
    // valid for the whole call.
    std::vector<const CRegistryProblem*> all;
    for (const CRegistryProblem& p : problems)
        all.push_back(&p);
    std::size_t fixed = 0;
    // The arguments are a per-index callback (ignored here), a per-item outcome callback that
    // counts successes, and a stop predicate that always returns false, so the run is never
    // cancelled.
    engine->FixProblems(
        all, [](std::size_t) {},
        [&](std::size_t, const CRegistryCleanerEngine::FixOutcome& o) {
            fixed += o.code == LONG(ERROR_SUCCESS) ? 1 : 0;
        },
        [] { return false; });
    EXPECT_EQ(fixed, all.size());

    // The class key goes because removing its only subkey emptied it, but CLSID itself stays.
    // Uninstall, App Paths, SharedDLLs and Run stay though each lost its last entry. Vendor32
    // goes, because Settings, then App, then Vendor32 were each emptied in turn.
    const Check after[] = {
        {reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\" + clsid, k32, L"", false},
        {reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", k32, L"", true},
        {reg::HKEY_LOCAL_MACHINE, version + L"Uninstall", k32, L"", true},
        {reg::HKEY_LOCAL_MACHINE, version + L"App Paths", k64, L"", true},
        {reg::HKEY_LOCAL_MACHINE, version + L"SharedDLLs", k32, L"", true},
        {reg::HKEY_CURRENT_USER, version + L"Run", k64, L"", true},
        {reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor32", k32, L"", false},
    };
    for (const Check& check : after)
        EXPECT_EQ(Present(check), check.present) << ToUtf8(check.path);

    // Every key of the 32-bit file is named below Wow6432Node.
    const std::string text32 =
        Utf16FileText(*platform::fs::HostPath(engine->CleanSweep().RegBackupPath(false)));
    std::size_t keys = 0;
    // Each key header starts a line with '['. The search resumes at at + 1 so it moves past the
    // match just handled.
    for (std::size_t at = text32.find("\r\n["); at != std::string::npos; at = text32.find("\r\n[", at + 1)) {
        // The header line runs from just after the CRLF (at + 2) to the next CRLF, so its length
        // is that CRLF's position minus at + 2.
        const std::string line = text32.substr(at + 2, text32.find("\r\n", at + 2) - at - 2);
        EXPECT_NE(line.find("\\Wow6432Node\\"), std::string::npos) << line;
        ++keys;
    }
    // The server and its emptied class, the uninstall entry, the shared DLLs'
    // value, the Settings value, then Settings, App and Vendor32 emptied.
    EXPECT_EQ(keys, 8u) << text32;

    // Both files are imported only through the 64-bit view, as regedit does. This works for the
    // 32-bit entries only because their headers name Wow6432Node.
    for (bool is64 : {false, true}) {
        const RegImportResult r = ImportRegFile(engine->CleanSweep().RegBackupPath(is64), KEY_WOW64_64KEY);
        EXPECT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
    }
    EXPECT_EQ(ReadHives(prefix.Root()), before);
}

TEST_F(FixTest, OnlyParentsTheDeletionEmptiedGoAndTheyAreRecordedUnderTheirOwnRoot)
{
    // Vendor\App\Settings holds the one value; Vendor\Stale was empty before.
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor\\App\\Settings", k64, L"Data", L"C:\\gone\\x.dat");
    // Stale was empty before the fix and must survive it, because only parents that this deletion
    // emptied are removed. Its presence also keeps Vendor from being emptied.
    MakeKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor\\Stale", k64);
    // An empty key kept for the second half of the test, where a fix that deletes nothing must
    // leave it alone.
    MakeKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Lonely\\Empty", k64);

    CRegistryProblem problem(L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\App\\Settings", L"Data",
                             L"C:\\gone\\x.dat", REGPROBLEM_FILE_REFERENCES, TRUE);
    // Removing Data empties Settings, which goes. That empties App, which goes too. Vendor stops
    // the climb because Stale is still in it.
    ASSERT_EQ(engine->FixProblem(problem), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor\\App", k64));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor\\Stale", k64));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Vendor", k64));
    // Each emptied parent is recorded as its "(default)" entry with empty data, in the order it
    // went: Settings, then App. The problem's own record, with its data, comes last.
    EXPECT_EQ(RepeatTexts(),
              (std::vector<std::wstring>{
                  L"(64bit): hkey_local_machine\\software\\vendor\\app\\settings\\(default)|",
                  L"(64bit): hkey_local_machine\\software\\vendor\\app\\(default)|",
                  L"(64bit): hkey_local_machine\\software\\vendor\\app\\settings\\data|c:\\gone\\x.dat",
              }));

    // A value that is not there deletes nothing, and no empty key near it.
    repeat.clear();
    // A font problem for a value that does not exist, in a key that is already empty.
    CRegistryProblem missing(L"HKEY_LOCAL_MACHINE\\Software\\Lonely\\Empty", L"Nothing", L"",
                             REGPROBLEM_FONTS, TRUE);
    // The fix still succeeds and still records the problem once. The empty key stays, because no
    // deletion of this fix emptied it.
    EXPECT_EQ(engine->FixProblem(missing), LONG(ERROR_SUCCESS));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Lonely\\Empty", k64));
    EXPECT_EQ(repeat.size(), 1u);
}

TEST_F(FixTest, RefusedProblemsDeleteNothingAndAreNotRecordedAsFixed)
{
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P", k64,
              L"UninstallString", L"x");
    PutString(reg::HKEY_CURRENT_USER, L"Software\\Vendor", k64, L"Path", L"C:\\gone\\x");
    // The snapshot is taken before the refused fixes; unchanged hive files show that none of them
    // deleted anything.
    const Hives before = ReadHives(prefix.Root());
    const CRegistryProblem cases[] = {
        // a root the category does not work under
        {L"HKEY_LOCAL_MACHINE\\Software\\Classes\\.zzz", L"(Default)", L"", REGPROBLEM_FILE_ASSOCIATIONS,
         TRUE},
        {L"HKEY_CURRENT_USER\\Software\\Vendor", L"Path", L"C:\\gone\\x", REGPROBLEM_FILE_REFERENCES, TRUE},
        // the root in other letters, or without a path
        {L"hkey_local_machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"P", L"",
         REGPROBLEM_UNINSTALL, TRUE},
        {L"HKEY_USERS", L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, TRUE},
        {L"HKEY_LOCAL_MACHINEX\\Software", L"P", L"", REGPROBLEM_UNINSTALL, TRUE},
        // no subkey name: the whole Uninstall key would go
        {L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"", L"",
         REGPROBLEM_UNINSTALL, TRUE},
        // no such category
        {L"HKEY_LOCAL_MACHINE\\Software", L"x", L"", REGPROBLEM_TYPE(11), TRUE},
    };
    // Every case is refused with ERROR_INVALID_PARAMETER, whatever the reason for the refusal.
    for (const CRegistryProblem& p : cases)
        EXPECT_EQ(engine->FixProblem(p), LONG(ERROR_INVALID_PARAMETER)) << ToUtf8(p.ProblemText());
    // A refusal records nothing as fixed, changes no hive, and opens no backup set, so the Backup
    // folder is never created.
    EXPECT_TRUE(repeat.empty());
    EXPECT_EQ(ReadHives(prefix.Root()), before);
    EXPECT_FALSE(stdfs::exists(BackupFolder()));
}

TEST_F(FixTest, WithoutABackupNothingIsDeleted)
{
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\gone.exe";
    PutString(reg::HKEY_LOCAL_MACHINE, key, k64, L"", L"C:\\gone\\gone.exe");
    CRegistryProblem problem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                             L"gone.exe", L"C:\\gone\\gone.exe", REGPROBLEM_APP_PATHS, TRUE);

    // What stands where the Backup folder should be: a file, or a link to a
    // folder outside the machine, which no backup (of a key, or of a
    // shortcut moved there) ever goes through.
    const testsupport::TempDir outsideFolder{"outside"};
    const stdfs::path outside = outsideFolder.Path();
    const stdfs::path desktop = prefix.Root() / "drive_c" / "users" / "Public" / "Desktop";
    stdfs::create_directories(desktop);
    std::ofstream(desktop / "gone.lnk") << "link bytes";
    // For a shortcut problem, the key text is the .lnk file's own path and the name and data are
    // its missing target.
    CRegistryProblem shortcut(L"C:\\users\\Public\\Desktop\\gone.lnk", L"C:\\gone\\app.exe",
                              L"C:\\gone\\app.exe", REGPROBLEM_SHORTCUTS, FALSE);
    struct Case {
        const char* name;
        bool link; // else a file
        CRegistryProblem* problem;
        LONG code;
    };
    // A plain file in the folder's place fails with ERROR_PATH_NOT_FOUND. A directory link fails
    // with ERROR_STOPPED_ON_SYMLINK, both for a key's backup and for a shortcut move.
    const Case cases[] = {
        {"a file", false, &problem, LONG(ERROR_PATH_NOT_FOUND)},
        {"a link", true, &problem, LONG(ERROR_STOPPED_ON_SYMLINK)},
        {"a link, for a moved shortcut", true, &shortcut, LONG(ERROR_STOPPED_ON_SYMLINK)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link)
            stdfs::create_directory_symlink(outside, BackupFolder());
        else
            std::ofstream(BackupFolder()) << "not a folder";
        // Whatever blocks the folder, the key stays, the shortcut keeps its bytes, nothing is
        // recorded as fixed, and the outside folder stays empty.
        EXPECT_EQ(engine->FixProblem(*c.problem), c.code);
        EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, key, k64));
        EXPECT_EQ(ReadFile(desktop / "gone.lnk"), "link bytes");
        EXPECT_TRUE(repeat.empty());
        EXPECT_TRUE(stdfs::is_empty(outside));
        // This removes the file or the link itself, not the link's target. Ending the set makes
        // the next case try the folder again from scratch.
        stdfs::remove(BackupFolder());
        engine->CleanSweep().EndBackupSet();
    }

    // Data that a .reg file cannot carry: a value name with a line break, a
    // link key inside the tree.
    PutString(reg::HKEY_LOCAL_MACHINE, key, k64, L"two\nlines", L"x");
    EXPECT_EQ(engine->FixProblem(problem), LONG(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, key, k64));

    const std::wstring app = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\linked.exe";
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Target", k64, L"keep", L"me");
    reg::Key link;
    // REG_OPTION_CREATE_LINK makes Link a registry link key, and its SymbolicLinkValue points it
    // at Software\Target.
    ASSERT_EQ(reg::CreateKey(reg::HKEY_LOCAL_MACHINE, app + L"\\Link", KEY_ALL_ACCESS | k64, link.Put(),
                             nullptr, REG_OPTION_CREATE_LINK),
              LONG(ERROR_SUCCESS));
    reg::SetValue(link.get(), L"SymbolicLinkValue", REG_LINK,
                  Wide(u"\\Registry\\Machine\\Software\\Target", 0));
    link.Close();
    CRegistryProblem linked(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                            L"linked.exe", L"", REGPROBLEM_APP_PATHS, TRUE);
    // The tree holding the link is refused. The link key and the value under the target it points
    // to must both survive, and nothing is recorded.
    EXPECT_EQ(engine->FixProblem(linked), LONG(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, app + L"\\Link", k64));
    EXPECT_TRUE(ValueExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Target", k64, L"keep"));
    EXPECT_TRUE(repeat.empty());
}

// A key whose tree reaches as deep as a walk goes is deleted with all of it
// in its backup; one a level deeper is left as it stands, and the fix says
// why.
TEST_F(FixTest, AKeyIsDeletedOnlyWhenItsWholeTreeCanBeBackedUp)
{
    const std::wstring apps = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    // Two App Paths keys: one with a chain of subkeys exactly kMaxWalkDepth deep, and one a level
    // deeper.
    const struct {
        const wchar_t* name;
        std::size_t levels;
        bool deleted;
    } cases[] = {
        {L"deepest.exe", platform::reg::kMaxWalkDepth, true},
        {L"deeper.exe", platform::reg::kMaxWalkDepth + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        std::wstring leaf = apps + L"\\" + c.name;
        // Each pass adds one "\a" level below the app key, so leaf lies c.levels keys below it and
        // holds a value so it is not an empty key.
        for (std::size_t i = 0; i < c.levels; ++i)
            leaf += L"\\a";
        PutString(reg::HKEY_LOCAL_MACHINE, leaf, k64, L"v", L"x");
        CRegistryProblem problem(L"HKEY_LOCAL_MACHINE\\" + apps, c.name, L"C:\\gone\\gone.exe",
                                 REGPROBLEM_APP_PATHS, TRUE);
        std::wstring reason;
        const LONG r = engine->FixProblem(problem, &reason);
        // The deepest leaf disappears only when the whole key was deleted; the deeper case must
        // leave it in place.
        EXPECT_EQ(KeyExists(reg::HKEY_LOCAL_MACHINE, leaf, k64), !c.deleted);
        if (c.deleted) {
            EXPECT_EQ(r, LONG(ERROR_SUCCESS));
            const std::string backup =
                Utf16FileText(*platform::fs::HostPath(engine->CleanSweep().RegBackupPath(true)));
            // The backup must name the deepest key itself, which shows the walk reached the bottom
            // before the delete.
            EXPECT_NE(backup.find(platform::text::ToUtf8(L"[HKEY_LOCAL_MACHINE\\" + leaf + L"]")),
                      std::string::npos);
        } else {
            EXPECT_EQ(r, LONG(ERROR_NOT_SUPPORTED));
            // The refusal fills the reason out-parameter; the test looks for the limit as the
            // message words it.
            EXPECT_NE(reason.find(L"keys more than 512 levels below it"), std::wstring::npos)
                << platform::text::ToUtf8(reason);
        }
    }
    // Only the deleted case is recorded; the refused one leaves no repeat record.
    EXPECT_EQ(repeat.size(), 1u);
}

TEST_F(FixTest, ASecondFixOfTheSameProblemFindsNothingAndSucceeds)
{
    PutString(reg::HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", k64, L"Gone",
              L"x.exe");
    PutString(reg::HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", k64, L"Kept",
              L"y.exe");
    CRegistryProblem problem(L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Gone",
                             L"x.exe", REGPROBLEM_STARTUP, TRUE);
    // The first fix writes the backup. Its bytes are read before the second fix so they can be
    // compared afterwards.
    EXPECT_EQ(engine->FixProblem(problem), LONG(ERROR_SUCCESS));
    const std::string once = ReadFile(*platform::fs::HostPath(engine->CleanSweep().RegBackupPath(true)));
    // The value is already gone, so the second fix finds nothing to back up. It succeeds and
    // leaves the backup file byte for byte the same.
    EXPECT_EQ(engine->FixProblem(problem), LONG(ERROR_SUCCESS));
    EXPECT_EQ(ReadFile(*platform::fs::HostPath(engine->CleanSweep().RegBackupPath(true))), once);
    // Both fixes are remembered in one record.
    ASSERT_EQ(repeat.size(), 1u);
    // The repeat list holds one record for both fixes, and its hitCount counts them: 2.
    EXPECT_EQ(repeat[0].hitCount, 2u);
}

TEST_F(FixTest, ABrokenShortcutMovesIntoTheBackupFolderAfterItsListLine)
{
    const stdfs::path desktop = prefix.Root() / "drive_c" / "users" / "Public" / "Desktop";
    stdfs::create_directories(desktop);
    // The shortcut's name has non-ASCII letters, so the list line and the moved file's name must
    // keep them through UTF-16 and UTF-8.
    std::ofstream(desktop / "Gr\u00fc\u00dfe.lnk") << "link bytes";
    const std::wstring path = L"C:\\users\\Public\\Desktop\\Gr\u00fc\u00dfe.lnk";
    CRegistryProblem problem(path, L"C:\\gone\\app.exe", L"C:\\gone\\app.exe", REGPROBLEM_SHORTCUTS, FALSE);

    ASSERT_EQ(engine->FixProblem(problem), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(stdfs::exists(desktop / "Gr\u00fc\u00dfe.lnk"));
    const std::wstring folder = engine->CleanSweep().BackupFolder();
    // The list is UTF-16 text with one line per moved file: the original path, a comma, the new
    // path, then CRLF.
    const std::string list = Utf16FileText(*platform::fs::HostPath(engine->CleanSweep().BakListPath()));
    const std::string prefixText = ToUtf8(path) + ",";
    ASSERT_EQ(list.rfind(prefixText, 0), 0u) << list;
    // The new path lies between the comma and the final CRLF, so its length is the list size minus
    // the prefix length minus 2.
    const std::string moved = list.substr(prefixText.size(), list.size() - prefixText.size() - 2);
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
    // The moved file must sit directly in the set's backup folder and keep the shortcut's bytes.
    EXPECT_EQ(moved.rfind(ToUtf8(folder) + "\\", 0), 0u) << moved;
    EXPECT_EQ(ReadFile(*platform::fs::HostPath(platform::text::FromUtf8(moved))), "link bytes");
    // The shortcut fix makes no registry backup.
    EXPECT_FALSE(engine->CleanSweep().RegBackupCreated(true));
    EXPECT_FALSE(engine->CleanSweep().RegBackupCreated(false));

    // A shortcut that is gone already is fixed without a list line.
    ASSERT_EQ(engine->FixProblem(problem), LONG(ERROR_SUCCESS));
    EXPECT_EQ(Utf16FileText(*platform::fs::HostPath(engine->CleanSweep().BakListPath())), list);
}

TEST_F(FixTest, BackupSetsNeverReuseAName)
{
    PutString(reg::HKEY_CURRENT_USER, L"Software\\A", k64, L"v", L"1");
    PutString(reg::HKEY_CURRENT_USER, L"Software\\B", k64, L"v", L"2");
    // The value is planted under HKEY_CURRENT_USER and fixed through HKEY_USERS and the SID, which
    // reach the same key. Each call ends its set, so the next call opens a new one.
    auto fix = [&](const wchar_t* key) {
        CRegistryProblem p(std::wstring(L"HKEY_USERS\\") + kUserSid + L"\\" + key, L"v", L"",
                           REGPROBLEM_FILE_REFERENCES, TRUE);
        EXPECT_EQ(engine->FixProblem(p), LONG(ERROR_SUCCESS));
        const std::wstring path = engine->CleanSweep().RegBackupPath(true);
        engine->CleanSweep().EndBackupSet();
        return path;
    };
    // Two sets within the same second.
    const std::wstring first = fix(L"Software\\A");
    const std::wstring second = fix(L"Software\\B");
    // The two sets run back to back, so a name built only from the time of day would collide; the
    // paths must differ. Each file names only its own key.
    EXPECT_NE(first, second);
    EXPECT_NE(Utf16FileText(*platform::fs::HostPath(first)).find("Software\\A]"), std::string::npos);
    EXPECT_NE(Utf16FileText(*platform::fs::HostPath(second)).find("Software\\B]"), std::string::npos);
    // Both sets are found and imported, which brings both values back.
    EXPECT_EQ(RestoreAllBackups(BackupFolder()), 2);
    EXPECT_TRUE(ValueExists(reg::HKEY_CURRENT_USER, L"Software\\A", k64, L"v"));
    EXPECT_TRUE(ValueExists(reg::HKEY_CURRENT_USER, L"Software\\B", k64, L"v"));
}

namespace {

// Collects the engine's events for the fix-all test. OnScanEvent locks the mutex because the run
// reports from its own thread. The test reads events only after the done event and after IsFixing
// has turned false.
class EventLog : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard lock(m_mutex);
        events.push_back({message, wParam, lParam});
        // The done event is set on REGSCAN_FIX_DONE, so the test can wait for the end of the run
        // with a deadline instead of polling.
        if (message == REGSCAN_FIX_DONE)
            done.Set();
    }
    struct Event {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    platform::Event done{true, false};

private:
    std::mutex m_mutex;
};

} // namespace

TEST_F(FixTest, TheFixAllRunFixesCheckedProblemsOfEnabledCategoriesAndLogsEveryOne)
{
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring fonts = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    PutString(reg::HKEY_CURRENT_USER, run, k64, L"A", L"a.exe");
    PutString(reg::HKEY_CURRENT_USER, run, k64, L"B", L"b.exe");
    PutString(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"F", L"f.ttf");
    PutString(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"G", L"g.ttf");
    const Hives before = ReadHives(prefix.Root());

    // The log is saved into the program's Logs folder.
    const stdfs::path programHost = prefix.Root() / "drive_c" / "Tavlo";
    stdfs::create_directories(programHost / "Logs");
    const stdfs::path oldProgram = platform::lib::ProgramFolder();
    platform::lib::SetProgramFolder(programHost);

    LogFile log(LogSettings{});
    // A second engine with a log, sharing the fixture's lists. Events go to an EventLog and
    // category flags are set, so the fix-all run has its own settings.
    CRegistryCleanerEngine fixer(0, &log, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeat);
    fixer.CleanSweep().SetDataFolder(L"C:\\Tavlo");
    EventLog events;
    fixer.SetEventSink(&events);
    // Every category is switched on, then shared DLLs is switched off, so the problem of that type
    // below is skipped even though it is checked.
    BYTE flags[kRegProblemTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    flags[REGPROBLEM_SHARED_DLLS] = 0;
    fixer.SetCategoryFlags(flags);

    auto add = [&](const std::wstring& key, const wchar_t* name, REGPROBLEM_TYPE type, LONG checked) {
        problems.push_back(std::make_unique<CRegistryProblem>(key, name, L"", type, TRUE));
        problems.back()->checked = checked;
    };
    add(L"HKEY_CURRENT_USER\\" + run, L"A", REGPROBLEM_STARTUP, 1);            // fix option 0: left
    add(L"HKEY_LOCAL_MACHINE\\" + fonts, L"F", REGPROBLEM_FONTS, 1);           // fixed whatever the option
    add(L"HKEY_LOCAL_MACHINE\\" + fonts, L"G", REGPROBLEM_FONTS, 0);           // not checked
    add(L"HKEY_LOCAL_MACHINE\\" + fonts, L"F", REGPROBLEM_SHARED_DLLS, 1);     // category switched off
    add(L"HKEY_CURRENT_USER\\Nowhere", L"x", REGPROBLEM_FILE_ASSOCIATIONS, 1); // refused: HKCU text
    // The two ignore lists go pair by pair: each text with the type at the same index. The first
    // pair must appear in the log as an IgnoredItem.
    ignoreTexts = {L"HKEY_LOCAL_MACHINE\\Software\\Ignored\\v|d", L""};
    ignoreTypes = {REGPROBLEM_FONTS, REGPROBLEM_FONTS};

    // StartFixAll returns at once and the run goes on on another thread. The test waits for
    // REGSCAN_FIX_DONE within the test deadline.
    ASSERT_TRUE(fixer.StartFixAll());
    ASSERT_EQ(events.done.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);
    // After the done event the run may still be finishing, so the test polls until IsFixing is
    // false before it restores the program folder or reads any state.
    while (fixer.IsFixing())
        platform::Sleep(1);
    platform::lib::SetProgramFolder(oldProgram);

    // Progress is reported only for the two problems that reach a fix attempt, the font F and the
    // refused association, in list order, and the single done event comes last.
    EXPECT_EQ(events.events,
              (std::vector<EventLog::Event>{{REGSCAN_FIX_PROGRESS, 22, REGPROBLEM_FONTS},
                                            {REGSCAN_FIX_PROGRESS, 19, REGPROBLEM_FILE_ASSOCIATIONS},
                                            {REGSCAN_FIX_DONE, 0, 0}}));
    // Only the font F counts as fixed. The refused association adds nothing, so the total is 1.
    EXPECT_EQ(fixer.FixedCount(REGPROBLEM_FONTS), 1);
    EXPECT_EQ(fixer.FixedCount(REGPROBLEM_FILE_ASSOCIATIONS), 0);
    EXPECT_EQ(fixer.TotalFixed(), 1);
    // The run empties the problem list after it ends, whatever each problem's outcome.
    EXPECT_TRUE(problems.empty());
    EXPECT_FALSE(ValueExists(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"F"));
    EXPECT_TRUE(ValueExists(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"G"));
    EXPECT_TRUE(ValueExists(reg::HKEY_CURRENT_USER, run, k64, L"A"));

    // The log holds every problem with its outcome, and the ignored pair.
    const std::wstring text = log.Render();
    EXPECT_NE(text.find(L"<IgnoredItem key=\"HKEY_LOCAL_MACHINE\""), std::wstring::npos) << ToUtf8(text);
    std::size_t found = 0, cleaned = 0;
    // Each FoundItem element runs to its "/>". Looking for cleaned="yes" only inside that span
    // keeps one item's attribute from being counted for another.
    for (std::size_t at = text.find(L"<FoundItem"); at != std::wstring::npos;
         at = text.find(L"<FoundItem", at + 1)) {
        ++found;
        const std::size_t end = text.find(L"/>", at);
        if (text.substr(at, end - at).find(L"cleaned=\"yes\"") != std::wstring::npos)
            ++cleaned;
    }
    // All five problems are logged, including the unchecked, switched-off and refused ones; only
    // the font F is marked cleaned.
    EXPECT_EQ(found, 5u);
    EXPECT_EQ(cleaned, 1u);
    int logs = 0;
    for (const auto& entry : stdfs::directory_iterator(programHost / "Logs"))
        logs += entry.path().extension() == ".log" ? 1 : 0;
    EXPECT_EQ(logs, 1);

    // Only the 64-bit .reg file was needed; the run ended its set.
    EXPECT_FALSE(fixer.CleanSweep().InBackupSet());
    int regFiles = 0, others = 0;
    for (const auto& entry : stdfs::directory_iterator(BackupFolder()))
        (entry.path().string().ends_with(".64Bit.reg") ? regFiles : others) += 1;
    EXPECT_EQ(regFiles, 1);
    EXPECT_EQ(others, 0);
    // Importing that file brings F back, so the hives match their state before the run.
    RestoreAllBackups(BackupFolder());
    EXPECT_EQ(ReadHives(prefix.Root()), before);
}

namespace {

// Ends its own process (SIGKILL) when the run has started its n-th fix.
class KillAtFix : public ISorvaneScanCallBack {
public:
    // n is 1-based. Each REGSCAN_FIX_PROGRESS event counts as the start of one fix, and the
    // process sends itself SIGKILL at the n-th, so no cleanup or destructor runs.
    explicit KillAtFix(int n) : m_n(n) {}
    void OnScanEvent(UINT message, WPARAM, LPARAM) override
    {
        if (message == REGSCAN_FIX_PROGRESS && ++m_seen == m_n)
            ::kill(::getpid(), SIGKILL);
    }

private:
    int m_n;
    int m_seen = 0;
};

// Files beside the hives that a hive write made as its temporary file.
std::vector<std::string> HiveTemporaries(const stdfs::path& prefix)
{
    // Lists the files in the prefix whose owner, as TemporaryFor reports it, is one of the three
    // hive files. Other files beside the hives are not listed.
    std::vector<std::string> found;
    for (const auto& entry : stdfs::directory_iterator(prefix)) {
        const std::string name = entry.path().filename().string();
        const std::string of = platform::hostfile::TemporaryFor(name);
        if (of == "system.reg" || of == "user.reg" || of == "userdef.reg")
            found.push_back(name);
    }
    return found;
}

// The name of a temporary file a write of `file` makes.
std::string Marked(const std::string& file, const char* unique)
{
    // Builds the name a write of file would give its temporary: the file name, the temporary mark,
    // then the unique suffix.
    return file + std::string(platform::hostfile::kTemporaryMark) + unique;
}

// How many fixes were written before fix `k` (1-based) began, when a batch
// holds `least` fixes or as many as were written before it.
int WrittenBefore(int k, int least)
{
    // Batch sizes grow: each holds max(least, written). With least 40, writes finish after 40, 80,
    // 160 and 320 fixes. So k = 1 or 40 gives 0, k = 41 gives 40, k = 81 or 150 gives 80, and k =
    // 300 gives 160.
    int written = 0;
    while (written + std::max(least, written) < k)
        written += std::max(least, written);
    return written;
}

} // namespace

// Killed at any moment, a fix-all run leaves whole hives, old or new in each
// batch, and every value it took from them in its backup.
TEST_F(FixTest, AKilledFixAllLeavesWholeHivesAndBacksUpEverythingItRemoved)
{
    const std::wstring fonts = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    // 300 values with batches of 40 give batches of 40, 40, 80 and 160 fixes, so the kill points
    // below fall at different places within a batch.
    constexpr int kValues = 300;
    {
        reg::BatchScope once;
        for (int i = 0; i < kValues; ++i)
            PutString(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"F" + std::to_wstring(i), L"f.ttf");
    }
    const Hives before = ReadHives(prefix.Root());

    // A child that runs the fix-all, armed by `arm` to die part way; the
    // parent then checks what the next start finds.
    auto killedRun = [&](const std::function<void(CRegistryCleanerEngine&)>& arm, int gone) {
        // The child gets a copy of the parent's memory, so the problems and the engine it creates
        // are its own, and the parent's lists stay untouched.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CRegistryCleanerEngine fixer(0, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {},
                                         &repeat);
            fixer.CleanSweep().SetDataFolder(L"C:\\Tavlo");
            // Batches of 40 fixes, the least value passed to WrittenBefore below.
            fixer.SetFixBatch(40);
            BYTE flags[kRegProblemTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
            fixer.SetCategoryFlags(flags);
            arm(fixer);
            for (int i = 0; i < kValues; ++i) {
                problems.push_back(std::make_unique<CRegistryProblem>(
                    L"HKEY_LOCAL_MACHINE\\" + fonts, L"F" + std::to_wstring(i), L"", REGPROBLEM_FONTS, TRUE));
                problems.back()->checked = 1;
            }
            fixer.StartFixAll();
            while (fixer.IsFixing())
                platform::Sleep(1);
            ::_exit(3); // the kill never came: the parent fails
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Only a death by SIGKILL counts; a normal exit or any other signal means the kill point
        // was never reached.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // The next start reads whole hives; the values are gone in whole batches.
        testsupport::ResetRegistry();
        int left = 0;
        for (int i = 0; i < kValues; ++i)
            left += ValueExists(reg::HKEY_LOCAL_MACHINE, fonts, k64, L"F" + std::to_wstring(i)) ? 1 : 0;
        // Values go only in whole written batches, so exactly gone are missing. No temporary file
        // may be left beside the hives.
        EXPECT_EQ(left, kValues - gone);
        EXPECT_TRUE(HiveTemporaries(prefix.Root()).empty());
        // Whatever went is in the backup.
        RestoreAllBackups(BackupFolder());
        EXPECT_EQ(ReadHives(prefix.Root()), before);
        // The backup folder is removed so the next kill point starts with no old sets.
        stdfs::remove_all(BackupFolder());
    };
    // The expected losses follow WrittenBefore with least 40: killed at 1 or 40, none; at 41, 40;
    // at 81 or 150, 80; at 300, 160.
    for (int killAt : {1, 40, 41, 81, 150, kValues}) {
        SCOPED_TRACE("killed at fix " + std::to_string(killAt));
        KillAtFix sink(killAt);
        killedRun([&](CRegistryCleanerEngine& fixer) { fixer.SetEventSink(&sink); },
                  WrittenBefore(killAt, 40));
    }
    // Killed as the first batch's hive takes its name, just before or just after.
    for (bool after : {false, true}) {
        SCOPED_TRACE(after ? "killed after the hive's rename" : "killed before the hive's rename");
        // The child dies as the first batch's system.reg write is renamed into place. Before the
        // rename nothing is lost; after it, the first batch of 40 is.
        killedRun(
            [&](CRegistryCleanerEngine&) { testsupport::KillAtRename(prefix.Root() / "system.reg", after); },
            after ? 40 : 0);
    }
}

// A hive write killed before its rename leaves its temporary file; the next
// start removes it, unless a live writer holds it. The user's own copies of
// the hives beside them stay, whatever their names.
TEST_F(FixTest, TheNextStartRemovesADeadWritersTemporaryHive)
{
    PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Kept", k64, L"v", L"x");
    const std::string system = ReadFile(prefix.Root() / "system.reg");
    // Half of system.reg under a temporary name, with no one holding it: a dead writer's leftover
    // that the next start must remove.
    std::ofstream(prefix.Root() / Marked("system.reg", "Ab12Cd")) << system.substr(0, system.size() / 2);
    // A temporary for user.reg that this process opens and locks with flock, standing for a writer
    // that is still alive.
    std::ofstream(prefix.Root() / Marked("user.reg", "Zz9Yy8")) << "WINE REGISTRY Version 2\n";
    const int live = ::open((prefix.Root() / Marked("user.reg", "Zz9Yy8")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Copies beside the hives that are not temporaries by name. system.reg.Ab12Cd uses the same
    // suffix but lacks the temporary mark, so it must stay.
    const std::vector<std::string> copies = {"system.reg.backup", "user.reg.old123", "userdef.reg.before",
                                             "system.reg.Ab12Cd"};
    for (const std::string& copy : copies)
        std::ofstream(prefix.Root() / copy) << system;

    // After the reset the full system.reg is still read, since Software\Kept is there, and
    // user.reg loads too. Only the locked temporary remains, and every copy keeps its bytes.
    testsupport::ResetRegistry();
    EXPECT_TRUE(ValueExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Kept", k64, L"v"));
    EXPECT_TRUE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\Classes", k64));
    EXPECT_EQ(HiveTemporaries(prefix.Root()), std::vector<std::string>{Marked("user.reg", "Zz9Yy8")});
    for (const std::string& copy : copies)
        EXPECT_EQ(ReadFile(prefix.Root() / copy), system) << copy;
    ::close(live);
}

// A write that fails - a backup's or a hive's - fails the items it carried
// with the folder and the cause, and leaves what they named in place: each
// item's outcome is what the hive files hold afterwards, and the backups
// hold what went and give the machine back.
TEST_F(FixTest, AFailedWriteFailsItsItemsWithTheCauseAndLeavesThemInPlace)
{
    using testsupport::WriteStep;
    const std::wstring appPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Two App Paths keys live in the machine's hive and the Run value in the user's, so each hive
    // write failure affects a different set of items.
    const CRegistryProblem problems[] = {
        {L"HKEY_LOCAL_MACHINE\\" + appPaths, L"gone1.exe", L"", REGPROBLEM_APP_PATHS, TRUE},
        {L"HKEY_LOCAL_MACHINE\\" + appPaths, L"gone2.exe", L"", REGPROBLEM_APP_PATHS, TRUE},
        {L"HKEY_CURRENT_USER\\" + run, L"Gone", L"", REGPROBLEM_STARTUP, TRUE},
    };
    const std::vector<const CRegistryProblem*> all = {&problems[0], &problems[1], &problems[2]};
    // Indexes 0 and 1 are the App Paths keys, named by each problem's valueName; index 2 is the
    // Run value.
    auto present = [&](std::size_t i) {
        return i < 2 ? KeyExists(reg::HKEY_LOCAL_MACHINE, appPaths + L"\\" + problems[i].valueName(), k64)
                     : ValueExists(reg::HKEY_CURRENT_USER, run, k64, L"Gone");
    };
    struct Case {
        const char* name;
        WriteStep step;
        // passing is how many steps of that kind succeed before the armed one fails. With renames
        // ordered backup, system.reg, user.reg, passing 1 fails system.reg, leaving the user's
        // value fixed, and passing 2 fails user.reg.
        long passing;
        bool fixed[3];
        const wchar_t* says;
    };
    // The renames of a batch: the backup's, then system.reg's, then user.reg's.
    const Case cases[] = {
        {"no room for the backup",
         WriteStep::Write,
         0,
         {false, false, false},
         L"C:\\Tavlo\\Backup (the disk is full)"},
        {"the backup cannot take its name",
         WriteStep::Rename,
         0,
         {false, false, false},
         L"C:\\Tavlo\\Backup (write error"},
        {"the machine's hive cannot be written",
         WriteStep::Rename,
         1,
         {false, false, true},
         L"system.reg could not be written"},
        {"the user's hive cannot be written",
         WriteStep::Rename,
         2,
         {true, true, false},
         L"user.reg could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries are replanted each pass, because a case that succeeds in part removed some
        // of them.
        for (std::size_t i = 0; i < 2; ++i)
            PutString(reg::HKEY_LOCAL_MACHINE, appPaths + L"\\" + problems[i].valueName(), k64, L"",
                      L"C:\\gone\\" + problems[i].valueName());
        PutString(reg::HKEY_CURRENT_USER, run, k64, L"Gone", L"C:\\gone\\run.exe");
        const Hives before = ReadHives(prefix.Root());
        repeat.clear();

        std::vector<CRegistryCleanerEngine::FixOutcome> outcomes(all.size());
        // The fault is armed just before the run and disarmed right after, so the reset and
        // restore below write normally.
        testsupport::FailWriteStep(c.step, c.passing);
        engine->FixProblems(
            all, [](std::size_t) {},
            [&](std::size_t i, const CRegistryCleanerEngine::FixOutcome& o) { outcomes[i] = o; },
            [] { return false; });
        EXPECT_TRUE(testsupport::DisarmWriteFault());

        std::size_t fixed = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The outcome must match what the hive files hold. A failed item's reason must contain
            // the folder or hive file and the cause given for the case.
            EXPECT_EQ(outcomes[i].code == LONG(ERROR_SUCCESS), c.fixed[i]) << i;
            if (!c.fixed[i]) {
                EXPECT_NE(outcomes[i].reason.find(c.says), std::wstring::npos) << ToUtf8(outcomes[i].reason);
            }
            // Checked first in the loaded registry, then again after the reset reloads the hive
            // files, so memory and disk must agree for each item.
            EXPECT_EQ(present(i), !c.fixed[i]) << i << " in memory";
            fixed += c.fixed[i] ? 1 : 0;
        }
        // Only items that were really removed get a repeat record, so the count equals the
        // expected fixes.
        EXPECT_EQ(repeat.size(), fixed) << "only what went is remembered as fixed";
        testsupport::ResetRegistry();
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(present(i), !c.fixed[i]) << i << " in the hive files";
        EXPECT_TRUE(HiveTemporaries(prefix.Root()).empty());

        // No backup is left when nothing went; else it gives everything back.
        EXPECT_EQ(stdfs::exists(BackupFolder()) && !stdfs::is_empty(BackupFolder()), fixed > 0);
        RestoreAllBackups(BackupFolder());
        EXPECT_EQ(ReadHives(prefix.Root()), before);
        // The set is ended and the folder removed, so the next case starts with a new set in an
        // empty folder.
        engine->CleanSweep().EndBackupSet();
        stdfs::remove_all(BackupFolder());
    }

    // A new version of a backup that a killed writer left goes at the next set.
    stdfs::create_directories(BackupFolder());
    // A backup file's temporary, named with the temporary mark, standing for a writer killed
    // mid-write. Beginning a new set removes it, leaving the folder empty.
    std::ofstream(BackupFolder() / Marked("SorvaneBak_May_01_24_10_00_00.64Bit.reg", "Ab12Cd")) << "half";
    engine->CleanSweep().BeginBackupSet();
    EXPECT_TRUE(stdfs::is_empty(BackupFolder()));
}
