// open_with_hook_test.cpp - the open-with hook on a temporary prefix: what
// installing writes (both command keys, quoted command, the first saved
// command and its type kept), what removing puts back, the native view, and
// keys that are not there.
#include "app/OpenWithHook.h"

#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/support/TempPrefix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace reg = platform::reg;
using testsupport::TempPrefix;

const wchar_t kOpenAs[] = L"Unknown\\shell\\openas\\command";
const wchar_t kOpenDlg[] = L"Unknown\\shell\\opendlg\\command";
const wchar_t kFolder[] = L"C:\\Program Files\\Halvex";

// Both keys with the shell's own commands; opendlg's is an expandable text.
const std::string kClasses =
    "[Software\\\\Classes\\\\Unknown\\\\shell\\\\openas\\\\command] 1700000000\n"
    "@=\"C:\\\\windows\\\\system32\\\\openwith.exe \\\"%1\\\"\"\n\n"
    "[Software\\\\Classes\\\\Unknown\\\\shell\\\\opendlg\\\\command] 1700000000\n"
    "@=str(2):\"%SystemRoot%\\\\system32\\\\rundll32.exe shell32.dll,OpenAs %1\"\n\n";

struct Value {
    DWORD type = 0;
    std::wstring text;
    bool exists = false;
};

Value Read(const wchar_t* key, const std::wstring& name)
{
    reg::Key k;
    Value v;
    if (k.Open(reg::HKEY_CLASSES_ROOT, key, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return v;
    std::vector<std::uint8_t> data;
    if (reg::QueryValue(k.get(), name, &v.type, &data) != ERROR_SUCCESS)
        return v;
    v.exists = true;
    v.text = platform::text::FromUtf16LE(data.data(), data.size(), true);
    return v;
}

const std::wstring kHook = L"\"C:\\Program Files\\Halvex\\drennow.exe\" \"%1\"";

} // namespace

TEST(OpenWithHookTest, InstallTwiceRemoveOnceRestoresTheShellsCommands)
{
    TempPrefix prefix("openwith", {kClasses});
    EXPECT_EQ(app::OpenWithHookCommand(kFolder), kHook);
    EXPECT_FALSE(app::IsOpenWithHookInstalled(kFolder));

    app::InstallOpenWithHook(kFolder, L"Halvex");
    app::InstallOpenWithHook(kFolder, L"Halvex");
    for (const wchar_t* key : {kOpenAs, kOpenDlg}) {
        SCOPED_TRACE(platform::text::ToUtf8(key));
        const Value hook = Read(key, L"");
        EXPECT_EQ(hook.type, REG_SZ);
        EXPECT_EQ(hook.text, kHook);
    }
    // The second install did not save the hook over the first saved command.
    EXPECT_EQ(Read(kOpenAs, L"Halvex.old").text, L"C:\\windows\\system32\\openwith.exe \"%1\"");
    EXPECT_EQ(Read(kOpenDlg, L"Halvex.old").type, REG_EXPAND_SZ);
    EXPECT_TRUE(app::IsOpenWithHookInstalled(kFolder));
    // The program folder moved: the stored path no longer matches.
    EXPECT_FALSE(app::IsOpenWithHookInstalled(L"D:\\Elsewhere"));

    // The native keys changed, in the machine's classes, not a 32-bit copy.
    const std::string hive = testsupport::ReadBytes(prefix.Root() / "system.reg");
    EXPECT_NE(hive.find("[Software\\\\Classes\\\\Unknown\\\\shell\\\\openas\\\\command]"), std::string::npos);
    EXPECT_EQ(hive.find("Wow6432Node"), std::string::npos);
    EXPECT_NE(hive.find("drennow.exe"), std::string::npos);

    app::RemoveOpenWithHook(L"Halvex");
    EXPECT_EQ(Read(kOpenAs, L"").text, L"C:\\windows\\system32\\openwith.exe \"%1\"");
    EXPECT_EQ(Read(kOpenAs, L"").type, REG_SZ);
    const Value dlg = Read(kOpenDlg, L"");
    EXPECT_EQ(dlg.type, REG_EXPAND_SZ);
    EXPECT_EQ(dlg.text, L"%SystemRoot%\\system32\\rundll32.exe shell32.dll,OpenAs %1");
    EXPECT_FALSE(Read(kOpenAs, L"Halvex.old").exists);
    EXPECT_FALSE(Read(kOpenDlg, L"Halvex.old").exists);
    EXPECT_FALSE(app::IsOpenWithHookInstalled(kFolder));

    // Removing again, with nothing saved, leaves the keys as they are.
    const std::string before = testsupport::ReadBytes(prefix.Root() / "system.reg");
    app::RemoveOpenWithHook(L"Halvex");
    EXPECT_EQ(testsupport::ReadBytes(prefix.Root() / "system.reg"), before);
}

TEST(OpenWithHookTest, MissingKeysAreSkippedAndLongCommandsKept)
{
    // Only openas exists, with a command longer than any fixed buffer.
    const std::wstring longCommand = L"C:\\" + std::wstring(400, L'x') + L".exe %1";
    TempPrefix prefix("openwith-long",
                      {"[Software\\\\Classes\\\\Unknown\\\\shell\\\\openas\\\\command] 1700000000\n@=\"" +
                       platform::text::ToUtf8(L"C:\\\\" + std::wstring(400, L'x') + L".exe %1") + "\"\n\n"});
    app::InstallOpenWithHook(kFolder, L"Halvex");
    EXPECT_EQ(Read(kOpenAs, L"").text, kHook);
    EXPECT_EQ(Read(kOpenAs, L"Halvex.old").text, longCommand);
    // Never created.
    reg::Key k;
    EXPECT_EQ(k.Open(reg::HKEY_CLASSES_ROOT, kOpenDlg, KEY_READ | KEY_WOW64_64KEY), ERROR_FILE_NOT_FOUND);

    app::RemoveOpenWithHook(L"Halvex");
    EXPECT_EQ(Read(kOpenAs, L"").text, longCommand);
}
