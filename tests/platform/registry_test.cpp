// Tests of the registry calls on a temporary copy of a fresh Wine prefix:
// saving, views, the merged classes root, the Wine-server lock, damaged
// files, enumeration, deletion, names and handles.
#include "platform/registry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "registry_fixture.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/Unprivileged.h"

// Lets posix_spawnp below hand the sleeping child this test's own environment, so it finds `sleep`
// on the same PATH.
extern char** environ;

namespace stdfs = std::filesystem;

using namespace platform::reg;
using regtest::ReadFile;
using regtest::WriteFile;

namespace {

// ERROR_SUCCESS cast to LONG, the type every registry call here returns, so EXPECT_EQ compares
// like with like.
constexpr LONG OK = LONG(ERROR_SUCCESS);

// Closes a key when the test leaves its scope.
struct Key {
    // Null means no key is held. Only a non-null handle is closed, so a Key whose open failed
    // needs no care.
    HKEY h = nullptr;
    // Runs when a test leaves its scope, including the early return of a failed ASSERT, so handles
    // never outlive the test that opened them.
    ~Key()
    {
        if (h)
            CloseKey(h);
    }
    // Overloaded so that `&k` hands OpenKey and CreateKey the address of the stored handle as
    // their out parameter. The plain address of a Key object can therefore not be taken with `&`.
    HKEY* operator&() { return &h; }
    // Lets a Key be passed wherever a call takes an HKEY.
    operator HKEY() const { return h; }
};

// Defaults to the 64-bit view, so the path names the key where it is stored, with no redirection.
// Any failure of the open, not only a missing key, counts as absent.
bool Exists(HKEY root, std::wstring_view path, REGSAM view = KEY_WOW64_64KEY)
{
    Key k;
    return OpenKey(root, path, KEY_READ | view, &k) == OK;
}

// The two sentinels tell a missing key from a missing or non-string value in a failed EXPECT's
// output. View 0 leaves the choice to the default view.
std::wstring ReadString(HKEY root, std::wstring_view path, std::wstring_view name, REGSAM view = 0)
{
    Key k;
    if (OpenKey(root, path, KEY_READ | view, &k) != OK)
        return L"<no key>";
    // Any failure of QueryString, including a value of a non-string type, yields "<no value>".
    std::wstring v;
    if (QueryString(k, name, &v) != OK)
        return L"<no value>";
    return v;
}

// Enumerates from index 0 until EnumKey gives anything but OK. A key that cannot be listed gives
// an empty list, which the damaged-file test relies on.
std::vector<std::wstring> SubKeys(HKEY key)
{
    std::vector<std::wstring> names;
    std::wstring n;
    // The loop ends on ERROR_NO_MORE_ITEMS past the last subkey, and equally on any other error.
    for (DWORD i = 0; EnumKey(key, i, &n) == OK; ++i)
        names.push_back(n);
    return names;
}

// Every test runs on a fresh copy of the three fixture hives. The registry is reset and the debug
// log is captured in log_ for the test to inspect.
class Registry : public regtest::TempPrefix {};

} // namespace

// ------------------------------------------------------------------ saving

TEST_F(Registry, UnchangedHivesAreNotRewrittenAndAChangeTouchesOnlyItsBlock)
{
    // Taken before anything is read, so the later comparison proves that loading the hive and
    // flushing it wrote nothing.
    const std::string before = ReadFile(File("system.reg"));
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.chm", L""), L"chm.file");
    // Nothing was changed, so Flush must leave the file byte for byte as it was.
    EXPECT_EQ(Flush(), OK);
    EXPECT_EQ(ReadFile(File("system.reg")), before);

    // One value added: the file differs only inside that key's block.
    Key k;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS, &k), OK);
    // No batch or write delay is active here, so this change is on disk as soon as the call
    // returns.
    ASSERT_EQ(SetDword(k, L"LastKnownGood", 2), OK);
    const std::string after = ReadFile(File("system.reg"));
    // A key's header line in the file starts on a new line, doubles each backslash of the name,
    // and ends with a space before the key's seconds.
    const std::string head = "\n[System\\\\Select] ";
    std::size_t at = before.find(head);
    ASSERT_NE(at, std::string::npos);
    // Everything up to and including the header prefix of the changed key must be untouched.
    EXPECT_EQ(after.substr(0, at + head.size()), before.substr(0, at + head.size()));
    // Key blocks are separated by a blank line. The first blank line after the header marks the
    // end of this key's block.
    std::size_t blockEnd = after.find("\n\n", at + 1);
    // If no blank line follows, the block runs to the end of the file.
    std::string block = after.substr(at, blockEnd == std::string::npos ? std::string::npos : blockEnd - at);
    // The new value must sit directly after the key's existing Current value.
    EXPECT_NE(block.find("\"Current\"=dword:00000001\n\"LastKnownGood\"=dword:00000002"), std::string::npos)
        << block;
    // The rest of the file after the block is unchanged.
    std::size_t oldEnd = before.find("\n\n", at + 1);
    // Compares the two files from each one's block end onward, so any change outside the block
    // fails here.
    EXPECT_EQ(after.substr(blockEnd == std::string::npos ? after.size() : blockEnd),
              before.substr(oldEnd == std::string::npos ? before.size() : oldEnd));

    // Delete it again: everything but that key's time lines is as before.
    ASSERT_EQ(DeleteValue(k, L"LastKnownGood"), OK);
    // After the delete only the key's time can differ, and the equal total size shows the new
    // seconds and #time lines are as long as the old ones.
    const std::string restored = ReadFile(File("system.reg"));
    EXPECT_EQ(restored.size(), before.size());
    EXPECT_EQ(restored.substr(0, at + head.size()), before.substr(0, at + head.size()));
    // From the Current value onward the block and the rest of the file match the original.
    EXPECT_EQ(restored.substr(restored.find("\"Current\"", at)),
              before.substr(before.find("\"Current\"", at)));
    // No temporary file is left behind.
    int files = 0;
    // Counts every entry left in the prefix folder.
    for (auto& e : std::filesystem::directory_iterator(prefix_)) {
        (void)e;
        ++files;
    }
    // Three, the hive files the fixture copied. A leftover temporary file from saving would make
    // it four.
    EXPECT_EQ(files, 3);
}

TEST_F(Registry, EveryValueTypeSurvivesSaveAndReload)
{
    // Each case holds the exact bytes the value should store, so the round trip through the file
    // is checked byte for byte.
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {L"sz", REG_SZ, platform::text::ToUtf16LE(L"C:\\x \"q\" \u00e9\U0001F600", true)},
        {L"expand", REG_EXPAND_SZ, platform::text::ToUtf16LE(L"%SystemRoot%\\x", true)},
        {L"multi", REG_MULTI_SZ, platform::text::ToUtf16LE(std::wstring(L"a\0bc\0\0", 6), false)},
        {L"multi odd", REG_MULTI_SZ, platform::text::ToUtf16LE(std::wstring(L"a\0\0b", 4), false)},
        {L"dword", REG_DWORD, {1, 2, 3, 4}},
        {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {L"binary", REG_BINARY, std::vector<std::uint8_t>(300, 0x5a)},
        {L"empty", REG_BINARY, {}},
        {L"none", REG_NONE, {0}},
        {L"link", REG_LINK, platform::text::ToUtf16LE(L"\\Registry\\Machine\\x", false)},
        {L"resource list", REG_RESOURCE_LIST, {9, 8, 7}},
        {L"devprop", 0xffff0012, {0xde, 0xad}},
        {L"", REG_SZ, platform::text::ToUtf16LE(L"default", true)},
    };
    {
        // Held in an inner block so the handle is closed before the reset, which invalidates open
        // handles.
        Key k;
        ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Types", KEY_ALL_ACCESS, &k), OK);
        for (const auto& c : cases)
            ASSERT_EQ(SetValue(k, c.name, c.type, c.data), OK) << c.name;
    }
    // Lifts the cached copy, so the reads below come from the saved user.reg alone.
    testsupport::ResetRegistry(); // forget the memory copy; read the file again
    Key k;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Types", KEY_READ, &k), OK);
    // Every case must come back with its type and bytes unchanged. This includes the zero-length
    // binary value, the unnamed type number and the empty-named default value.
    for (const auto& c : cases) {
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(QueryValue(k, c.name, &type, &data), OK) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // Spot-checks how the file writes some of the values.
    const std::string text = ReadFile(File("user.reg"));
    EXPECT_NE(text.find("\n[Software\\\\Tavlo\\\\Types] "), std::string::npos);
    // The multi-string is written in Wine's str(7) form, with its inner zeros escaped as \0 rather
    // than as a hex byte list.
    EXPECT_NE(text.find("\"multi\"=str(7):\"a\\0bc\\0\"\n"), std::string::npos);
    // A qword is written as hex(b), the registry's type number for REG_QWORD, followed by its
    // eight bytes in order.
    EXPECT_NE(text.find("\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
    // The empty-named default value is written as @.
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
}

TEST_F(Registry, TypedQueriesCheckTheType)
{
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
    // Four values of different types, each read back below by the matching typed query.
    ASSERT_EQ(SetString(k, L"s", L"text"), OK);
    ASSERT_EQ(SetString(k, L"e", L"%TEMP%", REG_EXPAND_SZ), OK);
    ASSERT_EQ(SetDword(k, L"d", 0xfeedbeef), OK);
    ASSERT_EQ(SetMultiString(k, L"m", {L"one", L"", L"three"}), OK);
    std::wstring s;
    DWORD d = 0;
    std::vector<std::wstring> m;
    // Value names match regardless of case, so "S" finds the value stored as "s".
    EXPECT_EQ(QueryString(k, L"S", &s), OK);
    EXPECT_EQ(s, L"text");
    // QueryString accepts REG_EXPAND_SZ as well and returns the text with %TEMP% left unexpanded.
    EXPECT_EQ(QueryString(k, L"e", &s), OK);
    EXPECT_EQ(s, L"%TEMP%");
    EXPECT_EQ(QueryDword(k, L"d", &d), OK);
    EXPECT_EQ(d, 0xfeedbeefu);
    EXPECT_EQ(QueryMultiString(k, L"m", &m), OK);
    // The empty string in the middle of the list survives.
    EXPECT_EQ(m, (std::vector<std::wstring>{L"one", L"", L"three"}));
    // A typed query on a value of another type fails with ERROR_UNSUPPORTED_TYPE instead of
    // converting it.
    EXPECT_EQ(QueryDword(k, L"s", &d), LONG(ERROR_UNSUPPORTED_TYPE));
    EXPECT_EQ(QueryString(k, L"d", &s), LONG(ERROR_UNSUPPORTED_TYPE));
    EXPECT_EQ(QueryMultiString(k, L"s", &m), LONG(ERROR_UNSUPPORTED_TYPE));
    // A missing value gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(QueryString(k, L"missing", &s), LONG(ERROR_FILE_NOT_FOUND));
    // SetString refuses a non-string type with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetString(k, L"x", L"y", REG_DWORD), LONG(ERROR_INVALID_PARAMETER));
}

TEST_F(Registry, BatchScopeDefersWritingToItsEnd)
{
    const std::string before = ReadFile(File("user.reg"));
    {
        // While this scope lives, the 50 writes below only change the in-memory copy. The file is
        // written once, when the scope ends.
        BatchScope batch;
        Key k;
        ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(SetDword(k, L"n" + std::to_wstring(i), DWORD(i)), OK);
        {
            // A nested scope ending does not save; only the outermost one does, which the next
            // check shows.
            BatchScope inner;
        }
        // Still inside the outer scope, so the file must be exactly as it was before.
        EXPECT_EQ(ReadFile(File("user.reg")), before);
    }
    // 49 is 0x31, the hex a dword is written in.
    EXPECT_NE(ReadFile(File("user.reg")).find("\"n49\"=dword:00000031"), std::string::npos);
}

TEST_F(Registry, WritesUpdateTheKeyTime)
{
    Key k;
    // This key's write time in the fixture is known, so the time before and after a change can be
    // compared.
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS, &k), OK);
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(k, &info), OK);
    // QueryInfoKey reports the fixture's stored time for the key.
    EXPECT_EQ(FileTimeToU64(info.lastWriteTime), 0x1dd8a62345ae222ull);
    FILETIME listed{};
    Key sys;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"System", KEY_READ, &sys), OK);
    std::wstring name;
    // Walks System's subkeys until Select, so that listed holds the time EnumKey reports for it.
    for (DWORD i = 0; EnumKey(sys, i, &name, &listed) == OK; ++i)
        if (name == L"Select")
            break;
    // The time EnumKey lists for a subkey is the same one QueryInfoKey gives for the key itself.
    EXPECT_EQ(FileTimeToU64(listed), 0x1dd8a62345ae222ull);

    // A write moves the key's time past the fixture's.
    ASSERT_EQ(SetDword(k, L"x", 1), OK);
    ASSERT_EQ(QueryInfoKey(k, &info), OK);
    std::uint64_t t = FileTimeToU64(info.lastWriteTime);
    EXPECT_GT(t, 0x1dd8a62345ae222ull);
    // The key line's seconds and the #time line name the same instant.
    std::string text = ReadFile(File("system.reg"));
    const std::string line = "[System\\\\Select] ";
    std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    // Reads the decimal seconds after "] " up to the line's end.
    unsigned long long secs = std::stoull(text.substr(at + line.size()));
    char expect[64];
    // The #time line holds the whole 64-bit FILETIME in lower-case hex with no padding.
    std::snprintf(expect, sizeof expect, "#time=%llx", (unsigned long long)t);
    // Converts the FILETIME count of 100-ns ticks to Unix seconds: subtract the offset between the
    // two epochs, then divide by ten million.
    EXPECT_EQ(secs, (t - 116444736000000000ull) / 10000000ull);
    // The #time line must directly follow the key's header line.
    EXPECT_EQ(text.compare(text.find('\n', at) + 1, std::strlen(expect), expect), 0);
}

TEST_F(Registry, VolatileKeysAreNotWritten)
{
    Key v, child;
    // REG_OPTION_VOLATILE makes a key that lives only in memory.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Volatile Environment2", KEY_ALL_ACCESS, &v, nullptr,
                        REG_OPTION_VOLATILE),
              OK);
    ASSERT_EQ(SetString(v, L"x", L"y"), OK);
    // A non-volatile child of a volatile key is refused with ERROR_CHILD_MUST_BE_VOLATILE.
    EXPECT_EQ(CreateKey(v, L"Sub", KEY_ALL_ACCESS, &child), LONG(ERROR_CHILD_MUST_BE_VOLATILE));
    // The volatile key's value is still readable from memory.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Volatile Environment2", L"x"), L"y");
    // Writes are immediate here, so the missing name shows that volatile keys are left out of the
    // save.
    EXPECT_EQ(ReadFile(File("user.reg")).find("Volatile Environment2"), std::string::npos);
}

TEST_F(Registry, MissingFilesStartEmptyAndAreCreatedOnWrite)
{
    // With userdef.reg gone, the reset makes the HKEY_USERS\.Default hive start empty.
    std::filesystem::remove(File("userdef.reg"));
    testsupport::ResetRegistry();
    Key k;
    // The name is matched regardless of case, and Software is absent because the hive is empty.
    EXPECT_EQ(OpenKey(HKEY_USERS, L".DEFAULT\\Software", KEY_READ, &k), LONG(ERROR_FILE_NOT_FOUND));
    // Creating a key makes the hive's file appear again, on the first write.
    ASSERT_EQ(CreateKey(HKEY_USERS, L".Default\\Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
    ASSERT_EQ(SetDword(k, L"a", 1), OK);
    std::string text = ReadFile(File("userdef.reg"));
    // rfind(s, 0) == 0 means the file starts with s. That is the version line, the relative-root
    // comment, a blank line, the #arch line, a blank line, then the first key.
    EXPECT_EQ(
        text.rfind(
            "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n#arch=win64\n"
            "\n[Software\\\\Tavlo] ",
            0),
        0u)
        << text;
}

// ------------------------------------------------------------------- views

TEST_F(Registry, ThirtyTwoBitViewRedirectsAsWindowsDoes)
{
    // Each case pairs the name a 32-bit caller uses with the place the key is really stored.
    struct Case {
        const wchar_t* path;   // as a 32-bit caller names it under HKLM
        const wchar_t* stored; // where the key really is (64-bit view)
    } cases[] = {
        // redirected
        {L"Software\\Tavlo\\A", L"Software\\Wow6432Node\\Tavlo\\A"},
        {L"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\T",
         L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\T"},
        {L"SOFTWARE\\Classes\\CLSID\\{T}", L"Software\\Classes\\Wow6432Node\\CLSID\\{T}"},
        {L"Software\\Classes\\Interface\\{T}", L"Software\\Classes\\Wow6432Node\\Interface\\{T}"},
        // shared
        {L"Software\\Classes\\.tavlo", L"Software\\Classes\\.tavlo"},
        {L"Software\\Classes\\AppID\\{T}", L"Software\\Classes\\AppID\\{T}"},
        {L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\T",
         L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\T"},
        {L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\t.exe",
         L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\t.exe"},
        {L"Software\\Policies\\T", L"Software\\Policies\\T"},
        // not under Software at all
        {L"System\\Tavlo", L"System\\Tavlo"},
        // already naming the 32-bit copy
        {L"Software\\Wow6432Node\\Tavlo\\B", L"Software\\Wow6432Node\\Tavlo\\B"},
    };
    // Without a batch, each CreateKey and SetString below would save the hive again.
    BatchScope batch; // one save at the end is enough here
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::text::ToUtf8(c.path)));
        Key k;
        // No view flag is given, so the key is created in the default view.
        ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS, &k), OK); // default view: 32-bit
        ASSERT_EQ(SetString(k, L"v", L"x"), OK);
        // The key must exist at its stored path when looked at without redirection.
        EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, c.stored, KEY_WOW64_64KEY));
        // A 32-bit caller reads the key back under the name it used.
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, c.path, L"v", KEY_WOW64_32KEY), L"x");
        // A case is shared when the caller's name and the stored path are the same string. The
        // CLSID case written as "SOFTWARE" differs, so it counts as redirected.
        bool shared = std::wstring_view(c.path) == std::wstring_view(c.stored);
        // A redirected key was only created in its 32-bit copy, so the 64-bit view finds no key
        // under the caller's name.
        EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, c.path, L"v", KEY_WOW64_64KEY), shared ? L"x" : L"<no key>");
    }
}

TEST_F(Registry, ViewsOfSoftwareAndTheDefaultViewSwitch)
{
    Key s32, s64;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software", KEY_READ | KEY_WOW64_32KEY, &s32), OK);
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software", KEY_READ | KEY_WOW64_64KEY, &s64), OK);
    // The subkey lists of both views of Software, compared next.
    auto names32 = SubKeys(s32), names64 = SubKeys(s64);
    // The 32-bit Software is Wow6432Node: it has no Wow6432Node of its own.
    EXPECT_EQ(std::count(names64.begin(), names64.end(), L"Wow6432Node"), 1);
    // The 32-bit Software must not list a Wow6432Node of its own.
    EXPECT_EQ(std::count(names32.begin(), names32.end(), L"Wow6432Node"), 0);
    // A shared key below a 32-bit Software handle is the shared copy.
    EXPECT_EQ(ReadString(s32, L"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", L"MS Shell Dlg"),
              ReadString(s64, L"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", L"MS Shell Dlg"));
    // Asking for both views at once fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software", KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &s32),
              LONG(ERROR_INVALID_PARAMETER));

    Key k;
    // The default view is still 32-bit here, so this key lands under Wow6432Node, as the next
    // check shows.
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Tavlo"));
    // From here on, calls with no view flag use the 64-bit view.
    SetDefaultView(View::Bit64);
    EXPECT_EQ(DefaultView(), View::Bit64);
    // View 0 now means 64-bit, and there is no unredirected Software\Tavlo yet.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", 0));
    Key k64;
    // With the 64-bit default, this makes the second copy, at the unredirected path.
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", KEY_ALL_ACCESS, &k64), OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", KEY_WOW64_64KEY));
    // Deletion in a chosen view removes only that copy.
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", KEY_WOW64_32KEY), OK);
    // Deleting in the 32-bit view removed the Wow6432Node copy.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Tavlo"));
    // Exists looks in the 64-bit view by default, where that copy remains.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Tavlo"));
}

TEST_F(Registry, LinkKeysAreFollowedUnlessOpenedAsLinks)
{
    // Wow6432Node\Classes is a link to Classes\Wow6432Node in a Wine prefix.
    Key viaLink;
    // Without REG_OPTION_OPEN_LINK the open follows the link and lands on its target, whose
    // subkeys include CLSID.
    ASSERT_EQ(
        OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Classes", KEY_READ | KEY_WOW64_64KEY, &viaLink),
        OK);
    auto names = SubKeys(viaLink);
    EXPECT_NE(std::find(names.begin(), names.end(), L"CLSID"), names.end());
    Key link;
    // REG_OPTION_OPEN_LINK opens the link key itself, whose SymbolicLinkValue holds the target.
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Classes", KEY_READ | KEY_WOW64_64KEY,
                      &link, REG_OPTION_OPEN_LINK),
              OK);
    DWORD type = 0;
    std::vector<std::uint8_t> target;
    ASSERT_EQ(QueryValue(link, L"SymbolicLinkValue", &type, &target), OK);
    EXPECT_EQ(type, REG_LINK);
    // The target is an NT-style registry path, read here from its raw UTF-16LE bytes.
    EXPECT_EQ(platform::text::FromUtf16LE(target.data(), target.size()),
              L"\\Registry\\Machine\\Software\\Classes\\Wow6432Node");

    // A link of our own, to a user key.
    Key made;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Target", KEY_ALL_ACCESS, &made), OK);
    ASSERT_EQ(SetString(made, L"v", L"reached"), OK);
    Key newLink;
    // REG_OPTION_CREATE_LINK makes an empty link key. Its target is set afterwards through
    // SymbolicLinkValue.
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\TavloLink", KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        &newLink, nullptr, REG_OPTION_CREATE_LINK),
              OK);
    // HKEY_CURRENT_USER appears in NT form as \Registry\User followed by CurrentUserSid.
    auto path =
        platform::text::ToUtf16LE(L"\\Registry\\User\\" + CurrentUserSid() + L"\\Software\\Tavlo\\Target");
    ASSERT_EQ(SetValue(newLink, L"SymbolicLinkValue", REG_LINK, path), OK);
    // Reading through the machine key reaches the value stored under the user's key.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\TavloLink", L"v", KEY_WOW64_64KEY), L"reached");
    // Creating a link where a key of that name already exists fails with ERROR_ALREADY_EXISTS.
    EXPECT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\TavloLink", KEY_ALL_ACCESS | KEY_WOW64_64KEY, &made,
                        nullptr, REG_OPTION_CREATE_LINK),
              LONG(ERROR_ALREADY_EXISTS));
    // The link key itself is saved in system.reg.
    EXPECT_NE(ReadFile(File("system.reg")).find("[Software\\\\TavloLink] "), std::string::npos);

    // HKEY_CURRENT_CONFIG is the current hardware profile.
    EXPECT_EQ(ReadString(HKEY_CURRENT_CONFIG, L"Software\\Fonts", L"FONTS.FON"), L"vgasys.fon");
}

// A subkey opened from a key's handle is the key the whole path names from
// the root, in either view, and also below a link or from a link opened as
// one.
TEST_F(Registry, SubkeysOfAHandleAreTheKeysOfTheWholePath)
{
    Key made;
    // The 32-bit copy of the class key, holding "wow".
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\CLSID\\{T}",
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, &made),
              OK);
    ASSERT_EQ(SetString(made, L"v", L"wow"), OK);
    // The native copy, holding "native", so a read shows which copy a relative open reached.
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{T}",
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, &made),
              OK);
    ASSERT_EQ(SetString(made, L"v", L"native"), OK);

    // The expected value tells which copy the child open from each parent handle must reach.
    struct Case {
        const wchar_t* parent;
        REGSAM view;
        DWORD options;
        const wchar_t* expected;
    } cases[] = {
        {L"Software\\Classes", KEY_WOW64_64KEY, 0, L"native"},
        {L"Software\\Classes", KEY_WOW64_32KEY, 0, L"wow"},
        {L"Software\\Wow6432Node\\Classes", KEY_WOW64_64KEY, 0, L"wow"},
        {L"Software\\Wow6432Node\\Classes", KEY_WOW64_64KEY, REG_OPTION_OPEN_LINK, L"wow"},
    };
    for (const Case& c : cases) {
        Key parent, child;
        // The parent is opened in the case's view, as the link itself in the last case.
        ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, c.parent, KEY_READ | c.view, &parent, c.options), OK);
        // The relative open passes the same view. Below the link, and below the link opened as
        // one, it must still resolve to Classes\Wow6432Node\CLSID\{T}.
        ASSERT_EQ(OpenKey(parent, L"CLSID\\{T}", KEY_READ | c.view, &child), OK);
        std::wstring v;
        EXPECT_EQ(QueryString(child, L"v", &v), OK);
        EXPECT_EQ(v, c.expected) << platform::text::ToUtf8(c.parent) << " options " << c.options;
    }
}

// A key opened below a handle in the 32-bit view is the key the whole path
// from the root names in that view, whichever view the handle was opened in
// (the open starts at the handle's key only where that leads to the same
// place). Each key holds its own stored path as a value.
TEST_F(Registry, ThirtyTwoBitChildrenOfAHandleAreTheKeysOfTheWholePath)
{
    // Each key stores its own path in the value "at", so a read shows which key an open reached.
    const wchar_t* const stored[] = {
        L"Software\\Tavlo\\A",
        L"Software\\Wow6432Node\\Tavlo\\A",
        L"Software\\Microsoft\\OLE\\T",
        L"Software\\Wow6432Node\\Microsoft\\OLE\\T",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\t.exe",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\T",
        L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run\\T",
        L"Software\\Classes\\CLSID\\{T}\\InprocServer32",
        L"Software\\Classes\\Wow6432Node\\CLSID\\{T}\\InprocServer32",
        L"Software\\Classes\\.tavlo\\ShellNew",
    };
    {
        BatchScope batch;
        for (const wchar_t* path : stored) {
            Key k;
            // Created in the 64-bit view so each path is taken as written, with no redirection.
            ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &k), OK);
            ASSERT_EQ(SetString(k, L"at", path), OK);
        }
    }
    // A handle to open, and where its key is stored in 64-bit terms, which forms the reference
    // whole path.
    struct Parent {
        HKEY root;
        const wchar_t* path;
        REGSAM view;
        const wchar_t* where; // below HKLM, where the handle's key is
    } parents[] = {
        {HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_32KEY, L"Software\\Wow6432Node"},
        {HKEY_LOCAL_MACHINE, L"Software", KEY_WOW64_64KEY, L"Software"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft", KEY_WOW64_32KEY, L"Software\\Wow6432Node\\Microsoft"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft", KEY_WOW64_64KEY, L"Software\\Microsoft"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_32KEY,
         L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", KEY_WOW64_64KEY,
         L"Software\\Microsoft\\Windows\\CurrentVersion"},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\OLE", KEY_WOW64_64KEY, L"Software\\Microsoft\\OLE"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes", KEY_WOW64_64KEY, L"Software\\Classes"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", KEY_WOW64_64KEY, L"Software\\Classes\\CLSID"},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", KEY_WOW64_32KEY,
         L"Software\\Classes\\Wow6432Node\\CLSID"},
        {HKEY_CLASSES_ROOT, L"", KEY_WOW64_32KEY, L"Software\\Classes"},
        {HKEY_CLASSES_ROOT, L"CLSID", KEY_WOW64_64KEY, L"Software\\Classes\\CLSID"},
        {HKEY_CLASSES_ROOT, L"CLSID", KEY_WOW64_32KEY, L"Software\\Classes\\Wow6432Node\\CLSID"},
        {HKEY_CLASSES_ROOT, L"CLSID\\{T}", KEY_WOW64_32KEY, L"Software\\Classes\\Wow6432Node\\CLSID\\{T}"},
    };
    // Relative paths of several depths. Where neither side reaches a key, both give "<no key>" and
    // still compare equal.
    const wchar_t* const children[] = {
        L"Tavlo\\A",
        L"Microsoft\\OLE\\T",
        L"OLE\\T",
        L"T",
        L"App Paths\\t.exe",
        L"Windows\\CurrentVersion\\App Paths\\t.exe",
        L"Run\\T",
        L"Microsoft\\Windows\\CurrentVersion\\Run\\T",
        L"Classes\\CLSID\\{T}\\InprocServer32",
        L"CLSID\\{T}\\InprocServer32",
        L"{T}\\InprocServer32",
        L"InprocServer32",
        L".tavlo\\ShellNew",
    };
    for (const Parent& p : parents) {
        Key parent;
        ASSERT_EQ(OpenKey(p.root, p.path, KEY_READ | p.view, &parent), OK) << platform::text::ToUtf8(p.path);
        for (const wchar_t* child : children) {
            // The whole path from the root, opened in the 32-bit view, is the reference answer.
            const std::wstring whole = std::wstring(p.where) + L"\\" + child;
            SCOPED_TRACE(platform::text::ToUtf8(whole) + " from a handle to " +
                         platform::text::ToUtf8(p.path));
            // For example, child Tavlo\A below the 64-bit Software handle gives whole path
            // Software\Tavlo\A. In the 32-bit view that redirects to Software\Wow6432Node\Tavlo\A,
            // so the relative open must redirect too.
            EXPECT_EQ(ReadString(parent, child, L"at", KEY_WOW64_32KEY),
                      ReadString(HKEY_LOCAL_MACHINE, whole, L"at", KEY_WOW64_32KEY));
        }
    }
}

// ----------------------------------------------------- merged classes root

// A class key opened from a class key's handle merges both copies as the
// whole path from HKEY_CLASSES_ROOT does, including a user copy made after
// the parent was opened.
TEST_F(Registry, ClassSubkeysOfAHandleMergeBothCopies)
{
    Key m, parent, u, child;
    // At first only the machine has the class key.
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TavloC\\Sub", KEY_ALL_ACCESS, &m), OK);
    ASSERT_EQ(SetString(m, L"m", L"machine"), OK);
    // The parent handle is opened from HKEY_CLASSES_ROOT while only the machine copy exists.
    ASSERT_EQ(OpenKey(HKEY_CLASSES_ROOT, L"TavloC", KEY_READ | KEY_WOW64_64KEY, &parent), OK);
    // The user copy appears after the parent handle exists.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\TavloC\\Sub", KEY_ALL_ACCESS, &u), OK);
    ASSERT_EQ(SetString(u, L"u", L"user"), OK);

    // A differently cased child name opened from that parent must show both copies' values.
    ASSERT_EQ(OpenKey(parent, L"SUB", KEY_READ | KEY_WOW64_64KEY, &child), OK);
    std::wstring v;
    EXPECT_EQ(QueryString(child, L"u", &v), OK);
    EXPECT_EQ(v, L"user");
    EXPECT_EQ(QueryString(child, L"m", &v), OK);
    EXPECT_EQ(v, L"machine");
    // A path missing from both copies is not found, even though Sub exists in each.
    EXPECT_EQ(OpenKey(parent, L"Sub\\None", KEY_READ | KEY_WOW64_64KEY, &child), LONG(ERROR_FILE_NOT_FOUND));
}

// A class key with no copy in one hive is looked for there again once
// anything changed: the user's copy made after a first look shows, and goes
// again with it.
TEST_F(Registry, ClassKeysMissingFromAHiveAreLookedForAgainAfterAChange)
{
    Key m, parent;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TavloM\\Sub\\Deep", KEY_ALL_ACCESS, &m), OK);
    ASSERT_EQ(SetString(m, L"m", L"machine"), OK);
    ASSERT_EQ(OpenKey(HKEY_CLASSES_ROOT, L"TavloM", KEY_READ | KEY_WOW64_64KEY, &parent), OK);
    // Reopens from the parent on every call, so each answer is a fresh lookup, not a kept handle.
    const auto childValue = [&](std::wstring_view path, std::wstring_view name) {
        Key child;
        if (OpenKey(parent, path, KEY_READ | KEY_WOW64_64KEY, &child) != OK)
            return std::wstring(L"<no key>");
        std::wstring v;
        return QueryString(child, name, &v) == OK ? v : std::wstring(L"<no value>");
    };
    // Two rounds, so a second lookup of a key absent from the user hive gives the same answers as
    // the first.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(childValue(L"Sub\\Deep", L"m"), L"machine");
        EXPECT_EQ(childValue(L"Sub\\Deep", L"u"), L"<no value>");
        EXPECT_EQ(childValue(L"Sub\\User", L"u"), L"<no key>");
    }
    {
        Key u;
        // A user copy of a key the machine already has.
        ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\TavloM\\Sub\\Deep", KEY_ALL_ACCESS, &u),
                  OK);
        ASSERT_EQ(SetString(u, L"u", L"user"), OK);
        Key only;
        // A key that only the user hive has.
        ASSERT_EQ(
            CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\TavloM\\Sub\\User", KEY_ALL_ACCESS, &only), OK);
        ASSERT_EQ(SetString(only, L"u", L"user only"), OK);
    }
    // After the change the user's copies are found below the same old parent handle.
    EXPECT_EQ(childValue(L"Sub\\Deep", L"u"), L"user");
    EXPECT_EQ(childValue(L"Sub\\Deep", L"m"), L"machine");
    EXPECT_EQ(childValue(L"Sub\\User", L"u"), L"user only");
    // Removes every user copy, so lookups fall back to the machine's alone.
    ASSERT_EQ(DeleteTree(HKEY_CURRENT_USER, L"Software\\Classes\\TavloM"), OK);
    EXPECT_EQ(childValue(L"Sub\\Deep", L"u"), L"<no value>");
    EXPECT_EQ(childValue(L"Sub\\User", L"u"), L"<no key>");
}

TEST_F(Registry, ClassesRootShowsUserClassesOverMachineClasses)
{
    Key u, m;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\.tavlo", KEY_ALL_ACCESS, &u), OK);
    ASSERT_EQ(SetString(u, L"", L"user"), OK);
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tavlo", KEY_ALL_ACCESS, &m), OK);
    ASSERT_EQ(SetString(m, L"", L"machine"), OK);
    ASSERT_EQ(SetString(m, L"Content Type", L"text/x-tavlo"), OK);

    Key c;
    // Opened through the merged root with an upper-case name and write access.
    ASSERT_EQ(OpenKey(HKEY_CLASSES_ROOT, L".TAVLO", KEY_ALL_ACCESS, &c), OK);
    std::wstring s;
    // Where both copies hold a value, the user's copy wins.
    EXPECT_EQ(QueryString(c, L"", &s), OK);
    EXPECT_EQ(s, L"user");
    // A value only the machine has shows through.
    EXPECT_EQ(QueryString(c, L"Content Type", &s), OK);
    EXPECT_EQ(s, L"text/x-tavlo");
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(c, &info), OK);
    // The default value is counted once, though both copies have it, plus Content Type: 2.
    EXPECT_EQ(info.values, 2u);
    // Machine-only classes show through.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".chm", L""), L"chm.file");
    // The union is listed once, in order.
    auto names = SubKeys(HKEY_CLASSES_ROOT);
    EXPECT_EQ(std::count(names.begin(), names.end(), L".tavlo"), 1);
    // Sorted by the lower-cased name.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return platform::text::ToLower(a) < platform::text::ToLower(b);
    }));
    // A write through the merged key lands in the user's copy, which has it.
    ASSERT_EQ(SetString(c, L"", L"changed"), OK);
    // The user's copy got it.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\.tavlo", L""), L"changed");
    // The machine's copy is unchanged.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tavlo", L""), L"machine");
    // A new class key goes to the machine; the 32-bit view of CLSID is redirected.
    Key clsid;
    // No view flag, so the default 32-bit view applies and CLSID is redirected.
    ASSERT_EQ(CreateKey(HKEY_CLASSES_ROOT, L"CLSID\\{0000-TAVLO}", KEY_ALL_ACCESS, &clsid), OK);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\CLSID\\{0000-TAVLO}"));
    // The new key is not visible in the 64-bit view of the merged root.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID\\{0000-TAVLO}", KEY_WOW64_64KEY));
}

TEST_F(Registry, UsersHoldsDefaultAndTheCurrentUser)
{
    // The fixed SID of the prefix's one user.
    EXPECT_EQ(CurrentUserSid(), L"S-1-5-21-0-0-0-1000");
    // Exactly these two subkeys, in this order.
    EXPECT_EQ(SubKeys(HKEY_USERS), (std::vector<std::wstring>{L".Default", L"S-1-5-21-0-0-0-1000"}));
    EXPECT_EQ(ReadString(HKEY_USERS, L"S-1-5-21-0-0-0-1000\\Control Panel\\Colors", L"ActiveTitle"),
              L"50 150 250");
    // HKEY_CURRENT_USER reads the same key as the SID's subkey of HKEY_USERS.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Control Panel\\Colors", L"ActiveTitle"), L"50 150 250");
    // .DEFAULT matches the stored .Default regardless of case.
    EXPECT_NE(ReadString(HKEY_USERS,
                         L".DEFAULT\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         L"AppData"),
              L"<no key>");
    Key k;
    // Creating another user's key under HKEY_USERS fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(CreateKey(HKEY_USERS, L"S-1-5-21-9", KEY_ALL_ACCESS, &k), LONG(ERROR_ACCESS_DENIED));
}

// ----------------------------------------------------- Wine server running

TEST_F(Registry, WritesAreRefusedWhileAWineServerHoldsThePrefix)
{
    // Snapshots taken before the server appears, to prove below that nothing on disk changed.
    const std::string system = ReadFile(File("system.reg")), user = ReadFile(File("user.reg"));
    Key existing;
    // A handle with write access opened before the server appears is refused writes all the same.
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel\\Colors", KEY_ALL_ACCESS, &existing), OK);
    // Puts a socket in the server folder named from the prefix's device and inode.
    FakeWineServer();

    // The code every refused change must give.
    const LONG busy = LONG(ERROR_SHARING_VIOLATION);
    Key k;
    EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\New", KEY_ALL_ACCESS, &k), busy);
    EXPECT_EQ(SetString(existing, L"ActiveTitle", L"1 2 3"), busy);
    EXPECT_EQ(SetString(existing, L"NewValue", L"x"), busy);
    EXPECT_EQ(DeleteValue(existing, L"ActiveTitle"), busy);
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, L"System\\Select"), busy);
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, L"Control Panel"), busy);
    // Emptying a key through its own handle is a change too.
    EXPECT_EQ(DeleteTree(existing, L""), busy);
    {
        // Inside a batch the refusal is immediate, not deferred to the scope's end.
        BatchScope batch;
        EXPECT_EQ(SetDword(existing, L"x", 1), busy);
    }
    // Nothing changed, in memory or on disk; reading still works.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tavlo"));
    // Reads keep working while a server is present.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Control Panel\\Colors", L"ActiveTitle"), L"50 150 250");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"Control Panel\\Colors", L"NewValue"), L"<no value>");
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"System\\Select"));
    EXPECT_EQ(ReadFile(File("system.reg")), system);
    EXPECT_EQ(ReadFile(File("user.reg")), user);
    // Opening an existing key for writing is no change.
    Key again;
    DWORD disp = 0;
    // Opening an existing key with CreateKey changes nothing, so it succeeds.
    EXPECT_EQ(CreateKey(HKEY_CURRENT_USER, L"Control Panel", KEY_ALL_ACCESS, &again, &disp), OK);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
}

// A process other than this one holding a POSIX write lock on `file`, as a
// Wine server holds its "lock" (a lock of this process would not show to its
// own F_GETLK). Ends, and so drops the lock, with the object.
class LockHolder {
public:
    // The pipe carries the child's report of whether it got the lock. If the pipe cannot be made,
    // no child is started and Locked stays false.
    explicit LockHolder(const stdfs::path& file)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // The child takes the lock and keeps it for as long as it lives.
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in a child of a threaded process.
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // A write lock on the file's first byte.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            // F_SETLK does not wait. held is 1 only if both the open and the lock succeeded.
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
            (void)!::write(ready[1], &held, 1);
            // The child never returns into the test's code. It waits here until the destructor
            // kills it.
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        // The parent closed its write end first, so if the child dies before reporting, read sees
        // end of file instead of blocking.
        char held = 0;
        // True only if the fork succeeded and the child reported 1.
        locked_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    // SIGKILL ends the child and releases its lock. waitpid then reaps it so no zombie stays
    // behind.
    ~LockHolder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// However the installed Wine names its server folder, a server of the
// prefix is seen; a server that ended or died is not (nobody holds its
// lock); in doubt the prefix is in use.
TEST_F(Registry, AWineServerIsSeenWhereverWineKeepsItsFolder)
{
    // Builds the same server-<dev>-<ino> folder name that FakeWineServer uses.
    struct stat st {};
    ASSERT_EQ(::stat(prefix_.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    // Debian's Wine: /tmp/wine-XXXXXX/, named in the prefix's "wineserver" file.
    const std::string tmpName = "wine-tavlotest" + std::to_string(::getpid());
    const stdfs::path tmpFolder = stdfs::path("/tmp") / tmpName;
    const stdfs::path server = tmpFolder / name;

    // The server's folder, as Wine leaves it: its socket and its lock.
    auto serverFolder = [&] {
        stdfs::create_directories(server);
        WriteFile(server / "socket", "");
        // The prefix's wineserver file names the /tmp folder, followed by a newline.
        WriteFile(prefix_ / "wineserver", tmpName + "\n");
    };
    // Lives across one row so the lock is held while that row is checked. It is reset after the
    // row.
    std::unique_ptr<LockHolder> holder;
    struct Row {
        const char* what;
        std::function<void()> make;
        bool held;
    };
    const std::vector<Row> rows = {
        {"nothing", [] {}, false},
        {"a live server: its lock held",
         [&] {
             serverFolder();
             holder = std::make_unique<LockHolder>(server / "lock");
             // An ASSERT inside the lambda only leaves the lambda, so the row's check still runs.
             ASSERT_TRUE(holder->Locked());
         },
         true},
        {"a server ending (its socket gone, its lock still held)",
         [&] {
             serverFolder();
             holder = std::make_unique<LockHolder>(server / "lock");
             ASSERT_TRUE(holder->Locked());
             // The socket is gone while the lock is still held.
             stdfs::remove(server / "socket");
         },
         true},
        {"a server that died: socket and lock left, nobody holds the lock",
         [&] {
             serverFolder();
             // A lock file that no process holds.
             WriteFile(server / "lock", "");
         },
         false},
        {"a dead server's folder in another /tmp/wine-* folder than the prefix names",
         [&] {
             serverFolder();
             WriteFile(server / "lock", "");
             // The prefix now names a different folder than the one holding the server folder.
             WriteFile(prefix_ / "wineserver", "wine-tavlotest-elsewhere\n");
         },
         false},
        {"a socket whose lock is a FIFO (never opened, so never waited on)",
         [&] {
             serverFolder();
             // A FIFO where the lock file should be.
             ASSERT_EQ(::mkfifo((server / "lock").c_str(), 0600), 0);
         },
         true},
        {"a socket whose lock is a link (to a lock nobody holds)",
         [&] {
             serverFolder();
             WriteFile(tmpFolder / "elsewhere", "");
             // A link where the lock file should be, pointing at a file nobody locks.
             stdfs::create_symlink(tmpFolder / "elsewhere", server / "lock");
         },
         true},
        {"a server that ended left its lock",
         [&] {
             stdfs::create_directories(server);
             WriteFile(server / "lock", "");
             // A lock with no socket, and a wineserver file without a trailing newline.
             WriteFile(prefix_ / "wineserver", tmpName);
         },
         false},
        {"the socket in the folder the prefix names",
         [&] {
             // A socket with no lock file beside it.
             stdfs::create_directories(server);
             WriteFile(server / "socket", "");
             WriteFile(prefix_ / "wineserver", tmpName + "\n");
         },
         true},
        {"the socket in /tmp/.wine-<uid>-style folder (the test's server folder)", [&] { FakeWineServer(); },
         true},
        {"a prefix file that cannot be read", [&] { stdfs::create_directories(prefix_ / "wineserver"); },
         true},
    };
    // Each row starts clean. serverDir_ is made again because FakeWineServer writes into it.
    for (const Row& row : rows) {
        std::error_code ec;
        stdfs::remove_all(tmpFolder, ec);
        stdfs::remove_all(serverDir_, ec);
        stdfs::remove_all(prefix_ / "wineserver", ec);
        stdfs::create_directories(serverDir_);
        row.make();
        // The one call under test, asked with the prefix's path.
        EXPECT_EQ(WineServerHolds(prefix_), row.held) << row.what;
        // Kills any lock holder before the next row.
        holder.reset();
    }

    // A server process working in its folder, before any socket is there.
    std::error_code ec;
    stdfs::remove_all(tmpFolder, ec);
    stdfs::remove_all(prefix_ / "wineserver", ec);
    stdfs::remove_all(serverDir_, ec);
    stdfs::create_directories(server);
    // An empty server folder, with no file naming it, is not taken as a server.
    EXPECT_FALSE(WineServerHolds(prefix_));
    // The child is started with the server folder as its working directory.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, server.c_str());
    // posix_spawnp wants non-const argument strings, hence the writable arrays.
    char sleepName[] = "sleep", forever[] = "600";
    char* argv[] = {sleepName, forever, nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for sleep, using the test's environment.
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the child has entered the folder.
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return WineServerHolds(prefix_); }, std::chrono::microseconds(0)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Once the process has ended and been reaped, the prefix is free again.
    EXPECT_FALSE(WineServerHolds(prefix_));
    stdfs::remove_all(tmpFolder, ec);
}

// With a write delay a burst of changes stays in memory until it is
// written once, atomically; a Flush writes it at once.
TEST_F(Registry, ABurstOfChangesIsWrittenOnce)
{
    const std::string before = ReadFile(File("user.reg"));
    // With an hour's delay nothing reaches the disk during this test unless Flush is called.
    SetWriteDelay(std::chrono::hours(1));
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
    for (DWORD i = 0; i < 9; ++i)
        ASSERT_EQ(SetDword(k, L"Run" + std::to_wstring(i), i), OK);
    // Nine changes and still no write.
    EXPECT_EQ(ReadFile(File("user.reg")), before);
    DWORD run8 = 0;
    // The in-memory copy already holds the changes.
    EXPECT_EQ(QueryDword(k, L"Run8", &run8), OK);
    EXPECT_EQ(run8, 8u);
    EXPECT_EQ(Flush(), OK);
    const std::string after = ReadFile(File("user.reg"));
    EXPECT_NE(after.find("\"Run8\"=dword:00000008"), std::string::npos);
    // Nothing waits any more; going back to immediate writing writes what waits.
    EXPECT_EQ(Flush(), OK);
    // The delay is still set, so this waits in memory.
    ASSERT_EQ(SetDword(k, L"Late", 1), OK);
    EXPECT_EQ(ReadFile(File("user.reg")), after);
    // Switching back to immediate writing writes what was waiting.
    SetWriteDelay(std::chrono::milliseconds(0));
    EXPECT_NE(ReadFile(File("user.reg")).find("\"Late\"=dword:00000001"), std::string::npos);
    // A Wine server that started meanwhile: the flush is refused and says so.
    SetWriteDelay(std::chrono::hours(1));
    // The change is accepted in memory before the server appears.
    ASSERT_EQ(SetDword(k, L"Refused", 1), OK);
    FakeWineServer();
    // The flush is refused with ERROR_SHARING_VIOLATION.
    EXPECT_EQ(Flush(), LONG(ERROR_SHARING_VIOLATION));
    SetWriteDelay(std::chrono::milliseconds(0));
    // The refused change never reaches the disk, even once writes are immediate again.
    EXPECT_EQ(ReadFile(File("user.reg")).find("Refused"), std::string::npos);
}

TEST_F(Registry, AFileRewrittenByAnotherProgramIsNotOverwritten)
{
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
    // This write leaves the file as the registry last saved it.
    ASSERT_EQ(SetDword(k, L"mine", 1), OK);
    // Wine exits and writes its own copy.
    std::string theirs =
        ReadFile(File("user.reg")) + "\n[Software\\\\Wine\\\\Theirs] 1797098228\n#time=1dd8a623459e6ba\n";
    // Replaces the file with another program's copy that has an extra key.
    WriteFile(File("user.reg"), theirs);
    // The file no longer matches what was last saved, so the change is refused and the file is
    // left alone.
    EXPECT_EQ(SetDword(k, L"mine", 2), LONG(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadFile(File("user.reg")), theirs);
    // The refusal is also logged.
    EXPECT_NE(log_.find(L"changed by another program"), std::wstring::npos);
    // Loaded afresh, both changes are there and writing works again.
    testsupport::ResetRegistry();
    // After the reset the other program's key is read from the file.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Wine\\Theirs"));
    Key again;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &again), OK);
    // Writing works again once the hive has been reloaded.
    EXPECT_EQ(SetDword(again, L"mine", 3), OK);
}

TEST_F(Registry, AFileRewrittenByAnotherProgramIsReadAfreshOnceNothingOfItIsHeld)
{
    {
        // The handle closes with this block, so no key of the hive stays open.
        Key k;
        ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), OK);
        ASSERT_EQ(SetDword(k, L"mine", 1), OK);
    }
    // A Wine program wrote a key; its server wrote the file when it ended.
    WriteFile(File("user.reg"), ReadFile(File("user.reg")) +
                                    "\n[Software\\\\Wine\\\\Theirs] 1797098228\n#time=1dd8a623459e6ba\n");
    // No key of the hive is open and nothing waits to be written: the next
    // look (the file is compared at most every 100 ms) reads it afresh.
    EXPECT_TRUE(testsupport::WaitUntil([] { return Exists(HKEY_CURRENT_USER, L"Software\\Wine\\Theirs"); }));
    // Opened after the hive was read afresh.
    Key again;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &again), OK);
    // This write is not refused, because the hive's copy now matches the file.
    EXPECT_EQ(SetDword(again, L"mine", 2), OK);
    const std::string after = ReadFile(File("user.reg"));
    EXPECT_NE(after.find("Theirs"), std::string::npos);
    // The saved file keeps the other program's key and holds this change.
    EXPECT_NE(after.find("\"mine\"=dword:00000002"), std::string::npos);
}

// ------------------------------------------------------------ damaged files

TEST_F(Registry, DamagedFileIsReportedAndNeverOverwritten)
{
    const std::string good = ReadFile(File("system.reg"));
    // Replaces only the version header line and keeps every other byte.
    const std::string damaged = "WINE REGISTRY Version 1\n" + good.substr(good.find('\n') + 1);
    WriteFile(File("system.reg"), damaged);
    testsupport::ResetRegistry();
    Key k;
    // A read under the damaged hive gives ERROR_BADDB, and so do changes below.
    EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software", KEY_READ, &k), LONG(ERROR_BADDB));
    EXPECT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Tavlo", KEY_ALL_ACCESS, &k), LONG(ERROR_BADDB));
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, L"System\\Select"), LONG(ERROR_BADDB));
    // The damaged hive lists nothing, because EnumKey fails at index 0.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{});
    // .chm exists only in the machine's classes, so the merged root fails as well.
    EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, L".chm", KEY_READ, &k), LONG(ERROR_BADDB));
    // The message names the file and the line, and the hive is listed as
    // not read at all.
    EXPECT_NE(log_.find(L"system.reg line 1"), std::wstring::npos) << platform::text::ToUtf8(log_);
    EXPECT_NE(log_.find(L"damaged"), std::wstring::npos);
    const std::vector<ReadProblem> problems = ReadProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, File("system.reg"));
    EXPECT_EQ(problems[0].line, 0u);
    // Other hives still work, and saving them leaves the damaged one alone.
    Key u;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo", KEY_ALL_ACCESS, &u), OK);
    ASSERT_EQ(SetDword(u, L"x", 1), OK);
    // Saving the user hive succeeds while the machine hive is damaged.
    EXPECT_EQ(Flush(), OK);
    // The damaged file is never rewritten.
    EXPECT_EQ(ReadFile(File("system.reg")), damaged);
}

// A hive file that cannot be opened is listed with the cause the open met,
// kept from the moment it failed: a link that leads round in a loop and a
// chain longer than the system follows are told apart; a chain of 40 links
// reads, as Wine's does.
TEST_F(Registry, AHiveFileThatCannotBeOpenedIsListedWithItsCause)
{
    const stdfs::path hive = File("user.reg");
    // The real file is moved aside, and each chain's last link points at it.
    const stdfs::path whole = base_ / "user.reg.whole";
    stdfs::rename(hive, whole);
    // chain(n) makes exactly n links: hive to 1, then i to i+1, then the last to the real file.
    // For 40 that is 1, then 38, then 1, so 40 links in all.
    const auto chain = [&](int links) {
        const stdfs::path folder = base_ / ("chain" + std::to_string(links));
        stdfs::create_directories(folder);
        stdfs::create_symlink(folder / "1", hive);
        for (int i = 1; i < links - 1; ++i)
            stdfs::create_symlink(folder / std::to_string(i + 1), folder / std::to_string(i));
        stdfs::create_symlink(whole, folder / std::to_string(links - 1));
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        // With a null cause, the hive must read without problems.
        const char* cause; // none: read
    } cases[] = {
        {"loop",
         [&] {
             // hive and loop point at each other, so following them never ends.
             stdfs::create_symlink(base_ / "loop", hive);
             stdfs::create_symlink(hive, base_ / "loop");
         },
         "too many levels of symbolic links: its links lead round in a loop"},
        {"41 links", [&] { chain(41); }, "too many levels of symbolic links: a chain of more than 40 links"},
        {"40 links", [&] { chain(40); }, nullptr},
        {"a folder", [&] { stdfs::create_directory(hive); }, "it is a folder, not a file"},
    };
    // Each case plants its own hive path and reads it from scratch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link or the empty folder left by the previous case.
        stdfs::remove(hive);
        c.plant();
        // Forces the next open to read the hive again.
        testsupport::ResetRegistry();
        Key k;
        EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel", KEY_READ, &k),
                  c.cause != nullptr ? LONG(ERROR_BADDB) : OK);
        const std::vector<ReadProblem> problems = ReadProblems();
        if (c.cause == nullptr) {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].file, hive);
        EXPECT_EQ(problems[0].line, 0u);
        // The listed cause is this exact text.
        EXPECT_EQ(problems[0].what, c.cause);
        // The log carries the same cause.
        EXPECT_NE(log_.find(platform::text::FromUtf8(c.cause)), std::wstring::npos)
            << platform::text::ToUtf8(log_);
    }

    // A file this user may not read (root may: the check runs as a user
    // without privileges).
    stdfs::remove(hive);
    // A real copy again, this time with every permission removed.
    stdfs::copy_file(whole, hive);
    stdfs::permissions(hive, stdfs::perms::none, stdfs::perm_options::replace);
    // The lambda reports by its return value.
    EXPECT_TRUE(testsupport::RunUnprivileged(base_, [&] {
        testsupport::ResetRegistry();
        Key k;
        const std::vector<ReadProblem> problems =
            OpenKey(HKEY_CURRENT_USER, L"Control Panel", KEY_READ, &k) == LONG(ERROR_BADDB)
                ? ReadProblems()
                : std::vector<ReadProblem>{};
        // Exactly one problem is listed, with its cause.
        return problems.size() == 1 && problems[0].what == "access is denied";
    }));
}

// Lines of system.reg that cannot be read are reported with their line and
// kept; every other key of the machine is there, and a change writes them
// back as they stood.
TEST_F(Registry, LinesThatCannotBeReadAreReportedAndWrittenBack)
{
    const std::string good = ReadFile(File("system.reg"));
    // The number of lines in the good file, so the first appended line is number lines + 1.
    const std::size_t lines = std::size_t(std::count(good.begin(), good.end(), '\n'));
    // Four unreadable lines: a quote inside a string value, a non-hex digit, stray text, and a
    // line continuation at the end of the file.
    const std::string bad = R"(@=""C:\\x.exe" "%1"")"
                            "\n\"Width\"=hex:0g\nstray text\n\"Tail\"=hex:00,\\\n";
    // Appended after the file's last key, which the later write shows to be System\Select.
    WriteFile(File("system.reg"), good + bad);
    testsupport::ResetRegistry();
    // Keys before the bad lines read normally.
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                         L"ProductName", KEY_WOW64_64KEY),
              L"Microsoft Windows 7");
    Key select;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS, &select), OK);
    DWORD current = 0;
    EXPECT_EQ(QueryDword(select, L"Current", &current), OK);
    EXPECT_EQ(current, 1u);
    Key chm;
    EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, L".chm", KEY_READ, &chm), OK);

    const std::vector<ReadProblem> problems = ReadProblems();
    // One problem for each bad line.
    ASSERT_EQ(problems.size(), 4u);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(problems[i].file, File("system.reg"));
        // Line numbers count from 1, so the bad lines are lines + 1 through lines + 4.
        EXPECT_EQ(problems[i].line, lines + 1 + i) << i;
        EXPECT_NE(log_.find(L"system.reg line " + std::to_wstring(lines + 1 + i)), std::wstring::npos)
            << platform::text::ToUtf8(log_);
    }

    // A change of the same key writes them back, after its values.
    ASSERT_EQ(SetDword(select, L"Tavlo", 7), OK);
    const std::string written = ReadFile(File("system.reg"));
    // The bad lines are written back verbatim, right after the newly added value.
    EXPECT_NE(written.find("\"Tavlo\"=dword:00000007\n" + bad), std::string::npos)
        << written.substr(written.size() - 400);
    testsupport::ResetRegistry();
    // Hives are read only on first use, so right after a reset no problem is listed yet.
    EXPECT_EQ(ReadProblems().size(), 0u); // nothing read yet
    Key again;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_READ, &again), OK);
    // The new value survived the reload alongside the kept bad lines.
    EXPECT_EQ(QueryDword(again, L"Tavlo", &current), OK);
    EXPECT_EQ(current, 7u);
    // Reading the file again reports the same four lines.
    EXPECT_EQ(ReadProblems().size(), 4u);
}

// ------------------------------------------------------------ enumeration

TEST_F(Registry, EnumerationIsSortedIgnoringCaseAndEndsWithNoMoreItems)
{
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Enum", KEY_ALL_ACCESS, &k), OK);
    // The same names are used for a subkey and for a value.
    for (const wchar_t* n : {L"b", L"A", L"_x", L"c", L"B2"}) {
        Key sub;
        ASSERT_EQ(CreateKey(k, n, KEY_ALL_ACCESS, &sub), OK);
        ASSERT_EQ(SetDword(k, n, 1), OK);
    }
    DWORD disp = 0;
    Key again;
    // "B" finds the existing "b" regardless of case, so it is not created again.
    ASSERT_EQ(CreateKey(k, L"B", KEY_ALL_ACCESS, &again, &disp), OK);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

    // "_x" sorts first, which matches comparing on lower case: '_' is 0x5F, below 'a' at 0x61.
    // Upper-case folding would put 'A' (0x41) first.
    const std::vector<std::wstring> order = {L"_x", L"A", L"b", L"B2", L"c"};
    EXPECT_EQ(SubKeys(k), order);
    std::vector<std::wstring> values;
    std::wstring n;
    DWORD i = 0;
    for (; EnumValue(k, i, &n) == OK; ++i)
        values.push_back(n);
    EXPECT_EQ(values, order);
    // Past the last value the call gives ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(EnumValue(k, i, &n), LONG(ERROR_NO_MORE_ITEMS));
    // Index 5 is past the fifth and last subkey.
    EXPECT_EQ(EnumKey(k, 5, &n), LONG(ERROR_NO_MORE_ITEMS));

    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(k, &info), OK);
    EXPECT_EQ(info.subKeys, 5u);
    EXPECT_EQ(info.values, 5u);
    // Lengths are in characters, and "B2" is the longest at 2. maxValueLen is 4 bytes, the size of
    // a dword.
    EXPECT_EQ(info.maxSubKeyLen, 2u);
    EXPECT_EQ(info.maxValueNameLen, 2u);
    EXPECT_EQ(info.maxValueLen, 4u);
}

TEST_F(Registry, SizedFormsReportTooSmallBuffersAndLeaveThemAlone)
{
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Sized", KEY_ALL_ACCESS, &k), OK);
    Key sub;
    ASSERT_EQ(CreateKey(k, L"abcdef", KEY_ALL_ACCESS, &sub), OK);
    ASSERT_EQ(SetString(k, L"name", L"hello"), OK); // 12 bytes

    wchar_t buf[16];
    std::wmemset(buf, L'#', 16);
    DWORD chars = 6; // no room for the terminator
    // Six characters plus the terminator need 7, so the call fails and the buffer is untouched, as
    // the next line checks.
    EXPECT_EQ(EnumKey(k, 0, buf, &chars), LONG(ERROR_MORE_DATA));
    EXPECT_EQ(buf[0], L'#');
    // Room for the terminator. The returned count of 6 leaves the terminator out.
    chars = 7;
    FILETIME ft{};
    EXPECT_EQ(EnumKey(k, 0, buf, &chars, &ft), OK);
    EXPECT_EQ(chars, 6u);
    EXPECT_EQ(std::wstring(buf), L"abcdef");
    // The listed time was set when the subkey was made.
    EXPECT_NE(FileTimeToU64(ft), 0u);

    std::uint8_t data[16];
    std::memset(data, 0xcc, sizeof data);
    // 11 bytes is one short of the 12 needed.
    DWORD type = 0xdead, size = 11;
    EXPECT_EQ(QueryValue(k, L"name", &type, data, &size), LONG(ERROR_MORE_DATA));
    // The needed size is reported and the data is left untouched.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(data[0], 0xcc);
    size = 0;
    // Without a buffer the call only reports the size. The name matches regardless of case.
    EXPECT_EQ(QueryValue(k, L"NAME", nullptr, nullptr, &size), OK);
    EXPECT_EQ(size, 12u);
    size = 16;
    EXPECT_EQ(QueryValue(k, L"name", &type, data, &size), OK);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 12u);
    // Exactly 12 bytes were written. The byte after them keeps its fill.
    EXPECT_EQ(data[12], 0xcc);
    // A data buffer with no size is refused.
    EXPECT_EQ(QueryValue(k, L"name", &type, data, nullptr), LONG(ERROR_INVALID_PARAMETER));

    wchar_t vname[8];
    // "name" needs 5 characters with its terminator, one more than the 4 given.
    DWORD vchars = 4, vsize = 2;
    EXPECT_EQ(EnumValue(k, 0, vname, &vchars, &type, data, &vsize), LONG(ERROR_MORE_DATA)); // name too small
    vchars = 8;
    EXPECT_EQ(EnumValue(k, 0, vname, &vchars, &type, data, &vsize), LONG(ERROR_MORE_DATA)); // data too small
    // The needed data size is reported even though the data did not fit.
    EXPECT_EQ(vsize, 12u);
    // The name was still copied out, since it fit.
    EXPECT_EQ(std::wstring(vname), L"name");
    vchars = 8;
    // Index 1 is past the single value.
    EXPECT_EQ(EnumValue(k, 1, vname, &vchars, &type, data, &vsize), LONG(ERROR_NO_MORE_ITEMS));
}

// A batch lists what the sized calls give index by index, and stops where
// they would first refuse: past the end, or at a name or data too large.
TEST_F(Registry, BatchesListWhatTheSizedCallsGive)
{
    Key k, classes;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\TavloB", KEY_ALL_ACCESS, &k), OK);
    // Names of several lengths, so the sizes tried below cut them off at different points.
    for (const wchar_t* n : {L"abcdef", L"b\U0001F600", L"\u00c4rger", L"c", L"z"}) {
        Key sub;
        ASSERT_EQ(CreateKey(k, n, KEY_ALL_ACCESS, &sub), OK);
        // Data of 'x' repeated to the name's length. For "c" that is 4 bytes, 'x' and a terminator
        // in UTF-16, which fits even 4 bytes of room. "abcdef" needs 14 bytes and does not.
        ASSERT_EQ(SetString(k, n, std::wstring(std::wcslen(n), L'x')), OK);
    }
    ASSERT_EQ(SetDword(k, L"d", 7), OK);
    // A zero-length binary value, given with a null pointer.
    ASSERT_EQ(SetValue(k, L"empty", REG_BINARY, nullptr, 0), OK);
    {
        Key m; // the machine's copy adds to the merged listing
        ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TavloB\\m", KEY_ALL_ACCESS, &m), OK);
    }
    // Opened through the merged root, which adds the machine's subkey m to its listing.
    ASSERT_EQ(OpenKey(HKEY_CLASSES_ROOT, L"TavloB", KEY_READ | KEY_WOW64_64KEY, &classes), OK);

    struct Entry {
        std::wstring name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        // A defaulted == lets whole listings be compared at once.
        bool operator==(const Entry&) const = default;
    };
    // The plain user key, and the merged one.
    for (HKEY key : {HKEY(k), HKEY(classes)}) {
        // Counts include the terminator, so with 2 only single-letter names fit.
        for (DWORD nameChars : {2u, 6u, 7u, 64u}) {
            for (DWORD dataBytes : {4u, 12u, 64u}) {
                SCOPED_TRACE(std::to_string(nameChars) + " chars, " + std::to_string(dataBytes) + " bytes");
                // Index by index.
                std::vector<Entry> keys, values;
                // Remembers the code that ended each listing, either ERROR_NO_MORE_ITEMS or
                // ERROR_MORE_DATA.
                LONG keysEnd, valuesEnd;
                for (DWORD i = 0;; ++i) {
                    wchar_t name[64];
                    DWORD chars = nameChars;
                    if ((keysEnd = EnumKey(key, i, name, &chars)) != OK)
                        break;
                    // Built from the returned character count.
                    keys.push_back({std::wstring(name, chars), 0, {}});
                }
                for (DWORD i = 0;; ++i) {
                    wchar_t name[64];
                    std::uint8_t data[64];
                    DWORD chars = nameChars, type = 0, size = dataBytes;
                    if ((valuesEnd = EnumValue(key, i, name, &chars, &type, data, &size)) != OK)
                        break;
                    values.push_back({std::wstring(name, chars), type, {data, data + size}});
                }
                // In batches of every size.
                for (std::size_t most : {std::size_t(1), std::size_t(2), std::size_t(64)}) {
                    // The test appends each call's batch.size() entries and starts the next call
                    // at the count so far. Each call's batch therefore holds only that call's
                    // entries.
                    EnumBatch batch;
                    std::vector<Entry> batchKeys, batchValues;
                    LONG r;
                    do {
                        r = EnumKeyBatch(key, DWORD(batchKeys.size()), nameChars, most, batch);
                        for (std::size_t i = 0; i < batch.size(); ++i)
                            batchKeys.push_back({std::wstring(batch.Name(i)), 0, {}});
                    } while (r == OK);
                    EXPECT_EQ(batchKeys, keys);
                    // The batches end with the same code the sized calls stopped on.
                    EXPECT_EQ(r, keysEnd);
                    do {
                        r = EnumValueBatch(key, DWORD(batchValues.size()), nameChars, dataBytes, most, batch);
                        for (std::size_t i = 0; i < batch.size(); ++i)
                            batchValues.push_back({std::wstring(batch.Name(i)),
                                                   batch.types[i],
                                                   {batch.Data(i), batch.Data(i) + batch.DataBytes(i)}});
                    } while (r == OK);
                    EXPECT_EQ(batchValues, values);
                    EXPECT_EQ(r, valuesEnd);
                }
            }
        }
    }
    EnumBatch batch;
    // A value that is no key handle is refused, and the batch is left empty.
    EXPECT_EQ(EnumKeyBatch(reinterpret_cast<HKEY>(0x7777770), 0, 64, 8, batch), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(batch.size(), 0u);
}

// One call that opens, reads and closes answers what the three calls do.
TEST_F(Registry, AValueReadBelowAKeyIsWhatOpeningAndQueryingGive)
{
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Classes\\TavloQ\\Sub", KEY_ALL_ACCESS, &k), OK);
    ASSERT_EQ(SetString(k, L"name", L"hello"), OK); // 12 bytes
    ASSERT_EQ(SetDword(k, L"", 7), OK);
    Key parent;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software", KEY_READ, &parent), OK);
    // room is the size of the data buffer handed to both paths.
    struct Case {
        HKEY parent;
        const wchar_t* sub;
        REGSAM access;
        const wchar_t* name;
        DWORD room;
    } cases[] = {
        {parent, L"Classes\\TavloQ\\Sub", KEY_READ, L"NAME", 64},
        {parent, L"Classes\\TavloQ\\Sub", KEY_READ, L"name", 11},
        {parent, L"Classes\\TavloQ\\Sub", KEY_READ | KEY_WRITE, L"", 64},
        {parent, L"Classes\\TavloQ\\Sub", KEY_READ, L"missing", 64},
        {parent, L"Classes\\TavloQ\\None", KEY_READ, L"name", 64},
        {parent, L"\\Classes", KEY_READ, L"name", 64},
        {parent, L"Classes\\TavloQ\\Sub", KEY_ENUMERATE_SUB_KEYS, L"name", 64},
        {HKEY_CLASSES_ROOT, L"TavloQ\\Sub", KEY_READ | KEY_WOW64_64KEY, L"name", 64},
        {HKEY_CLASSES_ROOT, L"TavloQ\\Sub", KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, L"name", 64},
        {reinterpret_cast<HKEY>(0x7777770), L"Sub", KEY_READ, L"name", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.sub) + " " + platform::text::ToUtf8(c.name));
        // Both buffers start with the same fill, so a byte written by only one path shows in the
        // memcmp.
        std::uint8_t expected[64], got[64];
        std::memset(expected, 0xcc, sizeof expected);
        std::memset(got, 0xcc, sizeof got);
        DWORD expectedType = 0xdead, expectedSize = c.room, gotType = 0xdead, gotSize = c.room;
        Key opened;
        // The reference result, the first failure of the separate open and query.
        LONG r = OpenKey(c.parent, c.sub, c.access, &opened);
        if (r == OK)
            r = QueryValue(opened, c.name, &expectedType, expected, &expectedSize);
        // One call must match the open-then-query result in code, type, size and every buffer
        // byte. The cases cover too little room, a missing key or value, a bad path, missing
        // rights, both views at once and an invalid handle.
        EXPECT_EQ(QueryValueBelow(c.parent, c.sub, c.access, c.name, &gotType, got, &gotSize), r);
        EXPECT_EQ(gotType, expectedType);
        EXPECT_EQ(gotSize, expectedSize);
        EXPECT_EQ(std::memcmp(got, expected, sizeof got), 0);
    }
}

// A value as the hive file gave it answers the sized forms with the bytes
// Win32 sees, and changes, goes and comes back like any other.
TEST_F(Registry, ValuesReadFromTheFileAnswerTheSizedFormsAndChange)
{
    Key k;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.chm", KEY_ALL_ACCESS, &k), OK);
    static const std::uint8_t kChmFile[] = "c\0h\0m\0.\0f\0i\0l\0e\0\0"; // and the array's own 0
    std::uint8_t data[32];
    std::memset(data, 0xcc, sizeof data);
    // size starts at the whole buffer.
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(QueryValue(k, L"", &type, data, &size), OK);
    EXPECT_EQ(type, REG_SZ);
    // Eight UTF-16 characters plus the terminator: 18 bytes.
    ASSERT_EQ(size, 18u);
    EXPECT_EQ(std::memcmp(data, kChmFile, 18), 0);
    // Nothing beyond those 18 bytes was written.
    EXPECT_EQ(data[18], 0xcc);
    // Four characters are enough for the empty name of the default value, at index 0.
    wchar_t name[4];
    DWORD chars = 4;
    size = sizeof data;
    ASSERT_EQ(EnumValue(k, 0, name, &chars, &type, data, &size), OK);
    EXPECT_EQ(size, 18u);
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(k, &info), OK);
    // 18 bytes is also the key's largest value.
    EXPECT_EQ(info.maxValueLen, 18u);

    ASSERT_EQ(SetString(k, L"", L"chm.other"), OK);
    ASSERT_EQ(SetDword(k, L"Extra", 7), OK);
    // A value added and removed again.
    ASSERT_EQ(DeleteValue(k, L"Extra"), OK);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.chm", L""), L"chm.other");
    const std::string file = ReadFile(File("system.reg"));
    const std::size_t at = file.find("[Software\\\\Classes\\\\.chm]");
    ASSERT_NE(at, std::string::npos);
    // The key's block, up to the next blank line.
    const std::string block = file.substr(at, file.find("\n\n", at) - at);
    // The changed default value is written as @ with its new text.
    EXPECT_NE(block.find("\n@=\"chm.other\""), std::string::npos) << block;
    EXPECT_EQ(block.find("Extra"), std::string::npos) << block;
}

// ---------------------------------------------------------------- deletion

TEST_F(Registry, DeleteKeyNeedsALeafAndDeleteTreeTakesAll)
{
    Key top;
    // Makes Tree, A and B in one call. top is B.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree\\A\\B", KEY_ALL_ACCESS, &top), OK);
    ASSERT_EQ(SetDword(top, L"x", 1), OK);
    Key tree;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree", KEY_ALL_ACCESS, &tree), OK);

    // A key with subkeys cannot be deleted this way and gives ERROR_ACCESS_DENIED.
    EXPECT_EQ(DeleteKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree"), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DeleteOpenedKey(tree), LONG(ERROR_ACCESS_DENIED));
    // A missing key gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DeleteKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree\\Missing"), LONG(ERROR_FILE_NOT_FOUND));
    // DeleteTree removes the key with everything below it.
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree"), OK);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tavlo\\Tree"));
    // Handles of deleted keys answer so.
    EXPECT_EQ(SetDword(top, L"y", 1), LONG(ERROR_KEY_DELETED));
    std::wstring n;
    // A handle kept to a deleted key reports ERROR_KEY_DELETED.
    EXPECT_EQ(EnumKey(tree, 0, &n), LONG(ERROR_KEY_DELETED));
    Key child;
    EXPECT_EQ(OpenKey(tree, L"A", KEY_READ, &child), LONG(ERROR_KEY_DELETED));
    // The whole subtree is gone from the saved file.
    EXPECT_EQ(ReadFile(File("user.reg")).find("Tavlo\\\\Tree"), std::string::npos);

    // A leaf goes with DeleteKey, and an opened leaf with DeleteOpenedKey.
    Key leaf;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Leaf", KEY_ALL_ACCESS, &leaf), OK);
    EXPECT_EQ(DeleteOpenedKey(leaf), OK);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Tavlo\\Leaf"));
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Leaf2", KEY_ALL_ACCESS, &child), OK);
    // The path matches regardless of case, and a handle still open on the key does not stop the
    // delete.
    EXPECT_EQ(DeleteKey(HKEY_CURRENT_USER, L"software\\tavlo\\LEAF2"), OK);

    // DeleteTree with no subkey empties the key and keeps it.
    Key keep;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Keep\\Sub", KEY_ALL_ACCESS, &child), OK);
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Keep", KEY_ALL_ACCESS, &keep), OK);
    ASSERT_EQ(SetDword(keep, L"v", 1), OK);
    // An empty subpath empties the handle's own key but keeps the key itself.
    EXPECT_EQ(DeleteTree(keep, L""), OK);
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(keep, &info), OK);
    EXPECT_EQ(info.subKeys + info.values, 0u);
    // An empty subpath below a root key is refused.
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, L""), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DeleteKey(HKEY_LOCAL_MACHINE, L""), LONG(ERROR_ACCESS_DENIED));
}

// A key a hundred thousand levels deep, made, saved, read again and deleted
// with its tree (the one beside it staying), on a stack far smaller than one
// call a level would need.
TEST_F(Registry, AKeyAHundredThousandLevelsDeepIsSavedReadAndDeletedWithoutItsDepthInStack)
{
    // Software\Deep followed by 100,000 levels named a.
    std::wstring path = L"Software\\Deep";
    for (int i = 0; i < 100000; ++i)
        path += L"\\a";
    // A stack of 1 MiB leaves about 10 bytes for each of the 100,000 levels, too little for one
    // call frame per level.
    ASSERT_TRUE(testsupport::RunOnSmallStack(
        [&] {
            for (const wchar_t* top : {L"Software\\Deep", L"Software\\Deep2"}) {
                Key deep;
                // substr(13) skips the 13 characters of "Software\Deep", so each top gets the same
                // 100,000-level tail.
                ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, top + path.substr(13), KEY_ALL_ACCESS, &deep), OK);
                ASSERT_EQ(SetDword(deep, L"v", 1), OK);
            }
            // Writes the hive, and the reset makes the next reads come from the file.
            Flush();
            testsupport::ResetRegistry();
            const std::string saved = ReadFile(File("user.reg"));
            // The tree beside the deleted one was saved.
            EXPECT_NE(saved.find("\n[Software\\\\Deep2\\\\a\\\\a"), std::string::npos);
            DWORD v = 0;
            {
                Key deep;
                ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, path, KEY_READ, &deep), OK);
                EXPECT_EQ(QueryDword(deep, L"v", &v), OK);
                EXPECT_EQ(v, 1u);
            }
            // Deletes the whole 100,000-level tree in one call.
            EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, L"Software\\Deep"), OK);
            Flush();
            testsupport::ResetRegistry();
            EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\Deep"));
            Key other;
            // After a save and reload only the other tree remains.
            ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Deep2" + path.substr(13), KEY_READ, &other), OK);
            EXPECT_EQ(QueryDword(other, L"v", &v), OK);
        },
        1 << 20));
}

// Entries deleted in order from the front of a long key (as a Fix All
// deletes them), then from its end and its middle, leave the others in
// order, and the key takes new ones anywhere; a key's and a value's stored
// names answer whatever spelling asks for them.
TEST_F(Registry, DeletionsFromTheFrontOfALongKeyLeaveTheRestInOrder)
{
    Key key;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Long", KEY_ALL_ACCESS, &key), OK);
    // One save when the test ends, instead of one for each of the many changes.
    BatchScope batch;
    std::vector<std::wstring> names;
    // Adds a value and a subkey of the same name. The expected list is kept sorted with
    // lower_bound, and since all names share the same prefix, plain order here agrees with
    // case-insensitive order.
    const auto add = [&](const std::wstring& name) {
        Key sub;
        EXPECT_EQ(SetDword(key, name, 1), OK);
        EXPECT_EQ(CreateKey(key, name, KEY_ALL_ACCESS, &sub), OK);
        names.insert(std::lower_bound(names.begin(), names.end(), name), name);
    };
    const auto remove = [&](std::size_t at) {
        EXPECT_EQ(DeleteValue(key, names[at]), OK);
        EXPECT_EQ(DeleteKey(key, names[at]), OK);
        names.erase(names.begin() + std::ptrdiff_t(at));
    };
    // Item10 to Item73.
    for (int i = 0; i < 64; ++i)
        add(L"Item" + std::to_wstring(10 + i));
    // Takes away the front twenty, Item10 to Item29, leaving Item30 to Item73.
    for (int i = 0; i < 20; ++i)
        remove(0);
    // Removes Item73, leaving 43 names.
    remove(names.size() - 1);
    // Index 21 of 43 is Item51.
    remove(names.size() / 2);
    // Index 3 is Item33.
    remove(3);
    // One new name at the front, one at the end, and one between Item40 and Item41.
    for (const wchar_t* name : {L"Item00", L"Item99", L"Item40a"})
        add(name);

    EXPECT_EQ(SubKeys(key), names);
    std::vector<std::wstring> values;
    std::wstring name;
    for (DWORD i = 0; EnumValue(key, i, &name) == OK; ++i)
        values.push_back(name);
    EXPECT_EQ(values, names);

    std::wstring stored;
    // Gives the spelling the name is stored under, whatever spelling asked for it.
    EXPECT_EQ(StoredValueName(key, L"ITEM40A", &stored), OK);
    EXPECT_EQ(stored, L"Item40a");
    // item10 was deleted at the start.
    EXPECT_EQ(StoredValueName(key, L"item10", &stored), LONG(ERROR_FILE_NOT_FOUND));
    Key sub;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"SOFTWARE\\tavlo\\LONG\\item40A", KEY_READ, &sub), OK);
    // The key was opened under a different spelling, and its stored name is returned.
    EXPECT_EQ(StoredKeyName(sub, &stored), OK);
    EXPECT_EQ(stored, L"Item40a");
}

// Code that keeps what it read (the environment block, the Windows folder)
// reads again when the count has moved: every change must move it, reads
// must not.
TEST_F(Registry, ChangeCountMovesWithEveryChangeAndOnlyThen)
{
    Key k;
    std::uint64_t count = ChangeCount();
    // True only if the count rose since the last look. Each look also moves the baseline.
    auto moved = [&] {
        const std::uint64_t now = ChangeCount();
        const bool changed = now > count;
        count = now;
        return changed;
    };
    // Two keys made in one call.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Counted\\Sub", KEY_ALL_ACCESS, &k), OK);
    EXPECT_TRUE(moved());
    ASSERT_EQ(SetDword(k, L"v", 1), OK);
    EXPECT_TRUE(moved());
    // Replacing a value's data moves the count too.
    ASSERT_EQ(SetDword(k, L"v", 2), OK);
    EXPECT_TRUE(moved());

    DWORD v = 0;
    EXPECT_EQ(QueryDword(k, L"v", &v), OK);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.chm", L""), L"chm.file");
    EXPECT_FALSE(SubKeys(HKEY_CLASSES_ROOT).empty());
    // None of the reads above, including listing the merged root, moved it.
    EXPECT_FALSE(moved());

    ASSERT_EQ(DeleteValue(k, L"v"), OK);
    EXPECT_TRUE(moved());
    ASSERT_EQ(DeleteKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\Counted\\Sub"), OK);
    EXPECT_TRUE(moved());
    ASSERT_EQ(DeleteTree(HKEY_CURRENT_USER, L"Software\\Tavlo"), OK);
    EXPECT_TRUE(moved());
    testsupport::ResetRegistry();
    // Dropping the in-memory copy counts as a change, so kept reads are read again.
    EXPECT_TRUE(moved());
}

// ---------------------------------------------------------- names, handles

TEST_F(Registry, NonAsciiNamesCompareIgnoringCaseAndSurviveTheFile)
{
    // A Latin letter, two CJK characters and a character outside the BMP, which takes a surrogate
    // pair in UTF-16.
    const std::wstring key = L"\u00c4rger \u4e2d\u6587 \U0001F600";
    Key k;
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\" + key, KEY_ALL_ACCESS, &k), OK);
    ASSERT_EQ(SetString(k, L"Gr\u00fc\u00dfe", L"\u00e9t\u00e9"), OK);
    const std::string text = ReadFile(File("user.reg"));
    // The file writes each non-ASCII UTF-16 unit as \x and hex, so the last character becomes two
    // units.
    EXPECT_NE(text.find("[Software\\\\\\xc4rger \\x4e2d\\x6587 \\xd83d\\xde00] "), std::string::npos);
    // ß is written as \x00df, padded to four digits, where the next character 'e' is itself a hex
    // digit. é, followed by 't', keeps the short form \xe9.
    EXPECT_NE(text.find("\"Gr\\xfc\\x00dfe\"=\"\\xe9t\\xe9\"\n"), std::string::npos);

    testsupport::ResetRegistry();
    // After a reload, a name matches with its non-ASCII letters in another case.
    EXPECT_EQ(
        ReadString(HKEY_CURRENT_USER, L"SOFTWARE\\\u00e4RGER \u4e2d\u6587 \U0001F600", L"GR\u00dc\u00dfE"),
        L"\u00e9t\u00e9");
    Key sw;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software", KEY_READ, &sw), OK);
    auto names = SubKeys(sw);
    // Listing returns the name in the case it was stored in.
    EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()); // stored case kept

    // A name whose characters all fit in a byte (kept so) beside one whose
    // do not: each is found in any case, and they list in name order.
    Key latin;
    // A name whose characters all fit in a single byte.
    ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, L"Software\\\u00c4rger", KEY_ALL_ACCESS, &latin), OK);
    // Forces both names to be read back from the file.
    testsupport::ResetRegistry();
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software", KEY_READ, &sw), OK);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"SOFTWARE\\\u00e4RGER"));
    // A shorter prefix of a name does not match it.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"SOFTWARE\\\u00e4RGE"));
    names = SubKeys(sw);
    const auto plain = std::find(names.begin(), names.end(), L"\u00c4rger");
    ASSERT_NE(plain, names.end());
    ASSERT_NE(plain + 1, names.end());
    // The shorter name sorts directly before the longer one it begins.
    EXPECT_EQ(*(plain + 1), key);
    wchar_t buf[8];
    DWORD chars = 8;
    // Eight characters hold the five of the name plus its terminator.
    ASSERT_EQ(EnumKey(sw, DWORD(plain - names.begin()), buf, &chars), OK);
    EXPECT_EQ(std::wstring(buf, chars), L"\u00c4rger");
}

TEST_F(Registry, HandlesAreCheckedAndAccessIsEnforced)
{
    Key k;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel\\Colors", KEY_READ, &k), OK);
    // A read-only handle cannot set values.
    EXPECT_EQ(SetString(k, L"x", L"y"), LONG(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DeleteValue(k, L"ActiveTitle"), LONG(ERROR_ACCESS_DENIED));
    Key w;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel\\Colors", KEY_SET_VALUE, &w), OK);
    std::wstring s;
    // A write-only handle cannot read.
    EXPECT_EQ(QueryString(w, L"ActiveTitle", &s), LONG(ERROR_ACCESS_DENIED));

    // A leading backslash gives ERROR_BAD_PATHNAME.
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, L"\\Control Panel", KEY_READ, &w), LONG(ERROR_BAD_PATHNAME));
    Key trailing;
    // A trailing backslash is accepted.
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel\\", KEY_READ, &trailing), OK);

    // A bare handle, so the test closes it itself.
    HKEY raw = nullptr;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel", KEY_READ, &raw), OK);
    EXPECT_EQ(CloseKey(raw), OK);
    // A handle that is already closed is invalid.
    EXPECT_EQ(CloseKey(raw), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(EnumKey(raw, 0, &s), LONG(ERROR_INVALID_HANDLE));
    // Closing a predefined root key succeeds.
    EXPECT_EQ(CloseKey(HKEY_LOCAL_MACHINE), OK);
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel", KEY_READ, &raw), OK);
    testsupport::ResetRegistry();
    // A reset invalidates every open handle.
    EXPECT_EQ(QueryString(raw, L"x", &s), LONG(ERROR_INVALID_HANDLE));
    // A null out pointer is refused.
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, L"Control Panel", KEY_READ, nullptr), LONG(ERROR_INVALID_PARAMETER));
}

TEST_F(Registry, ReadOnlyPrefixRefusesWriteAccess)
{
    // Replaces all permissions with owner read alone.
    std::filesystem::permissions(File("system.reg"), std::filesystem::perms::owner_read);
    // Root may write anything: the check runs as an unprivileged user.
    EXPECT_TRUE(testsupport::RunUnprivileged(base_, [] {
        testsupport::ResetRegistry();
        Key k;
        DWORD size = 0;
        // On a read-only hive, opening for writing is refused while reading works. QueryValueBelow
        // follows the same rule. Current is a dword, so its size is 4.
        return OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS, &k) ==
                   LONG(ERROR_ACCESS_DENIED) &&
               OpenKey(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_READ, &k) == OK &&
               QueryValueBelow(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS, L"Current", nullptr,
                               nullptr, &size) == LONG(ERROR_ACCESS_DENIED) &&
               QueryValueBelow(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_READ, L"Current", nullptr, nullptr,
                               &size) == OK &&
               size == 4;
    }));
}

TEST_F(Registry, CallsFromManyThreadsAreSerialised)
{
    std::vector<std::thread> threads;
    // Four threads, each working on its own key.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread defers its own writes to the end of its scope.
            BatchScope batch;
            Key k;
            // An ASSERT in a thread only ends that thread's lambda.
            ASSERT_EQ(
                CreateKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\T" + std::to_wstring(t), KEY_ALL_ACCESS, &k),
                OK);
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(SetDword(k, L"v" + std::to_wstring(i), DWORD(i)), OK);
        });
    for (auto& th : threads)
        th.join();
    // A reset then a reload, so only what was saved is counted.
    testsupport::ResetRegistry();
    for (int t = 0; t < 4; ++t) {
        Key k;
        ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, L"Software\\Tavlo\\T" + std::to_wstring(t), KEY_READ, &k), OK);
        KeyInfo info;
        ASSERT_EQ(QueryInfoKey(k, &info), OK);
        // All 200 values of each thread reached the file.
        EXPECT_EQ(info.values, 200u);
    }
}
