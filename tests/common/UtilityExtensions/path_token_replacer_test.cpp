// path_token_replacer_test.cpp - the trie matcher on a small table, then the
// real token table for the prefix user and for another user of the prefix.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppPathManager.h"
#include "DelimitingTextStateMachine.h"
#include "PathTokenReplacer.h"
#include "platform/env.h"
#include "platform/security.h"
#include "spine_test_prefix.h"

namespace {

using spinetest::TempPrefix;

std::unique_ptr<DelimitingTextStateMachine> SmallMachine()
{
    auto m = std::make_unique<DelimitingTextStateMachine>(L'%', 8);
    m->AddToken(L"%windir%", L"C:\\windows");
    m->AddToken(L"%temp%", L"T");
    m->AddToken(L"%appdata%", L"C:\\users\\u\\AppData\\Roaming");
    m->AddToken(L"%winsock0%", L"SYSTEM\\CurrentControlSet\\Catalog_Entries");
    return m;
}

TEST(DelimitingTextStateMachine, ReplacesInOnePass)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        // normal
        {L"%windir%\\system32\\x.dll", L"C:\\windows\\system32\\x.dll"},
        {L"%temp%%appdata%", L"TC:\\users\\u\\AppData\\Roaming"},
        {L"a%temp%b%temp%c", L"aTbTc"},
        {L"%winsock0%\\000000000001", L"SYSTEM\\CurrentControlSet\\Catalog_Entries\\000000000001"},
        {L"", L""},
        {L"no tokens at all", L"no tokens at all"},
        // unknown and unfinished candidates pass through
        {L"%foo%\\%windir%", L"%foo%\\C:\\windows"},
        {L"% word % %temp%", L"% word % T"},
        // a delimiter that ends a failed candidate does not open a new one
        {L"%notatoken%%windir%", L"%notatoken%%windir%"},
        {L"%%appdata%", L"%%appdata%"},     // the second % ends the first candidate as text
        {L"x\\%appdata", L"x\\%appdata"},   // closing delimiter missing
        {L"%APPDATA%\\x", L"%APPDATA%\\x"}, // matching is exact
        {L"%temp", L"%temp"},
        {L"%", L"%"},
        {L"%te\u00e9mp%%temp%", L"%te\u00e9mp%%temp%"}, // non-ASCII ends a candidate (and so does its %)
        {L"\u00e9%temp%\u00e9", L"\u00e9T\u00e9"},
        // replacements are not scanned again
        {L"%temp%windir%", L"Twindir%"},
    };
    auto m = SmallMachine();
    for (const Case& c : cases) {
        std::wstring text = c.in;
        m->Replace(text);
        EXPECT_EQ(text, c.out) << "input: " << platform::text::ToUtf8(c.in);
    }
}

TEST(DelimitingTextStateMachine, AddTokenRules)
{
    DelimitingTextStateMachine m(L'%', 3);
    EXPECT_FALSE(m.AddToken(L"windir%", L"W")) << "must start with the delimiter";
    EXPECT_EQ(m.ValueCount(), 0u);
    EXPECT_FALSE(m.AddToken(L"%w\u00e9%", L"W")) << "token characters must be below 128";
    EXPECT_TRUE(m.AddToken(L"%a%", L"first"));
    EXPECT_FALSE(m.AddToken(L"%a%", L"second")) << "no node created";
    EXPECT_EQ(m.ValueCount(), 2u) << "a repeated token still takes a table entry";
    EXPECT_TRUE(m.AddToken(L"%b%", L"B"));
    EXPECT_FALSE(m.AddToken(L"%c%", L"C")) << "table full";
    std::wstring text = L"%a%%b%%c%";
    m.Replace(text);
    EXPECT_EQ(text, L"firstB%c%");
}

TEST(DelimitingTextStateMachine, StepResults)
{
    auto m = SmallMachine();
    EXPECT_EQ(m->Step(L'x'), 0);
    EXPECT_EQ(m->Step(L'%'), 1);
    for (wchar_t c : std::wstring(L"temp"))
        EXPECT_EQ(m->Step(c), 1);
    EXPECT_EQ(m->Step(L'%'), 2);
    EXPECT_EQ(m->Step(L'q'), 0);
    EXPECT_EQ(m->Step(L'%'), 1);
    EXPECT_EQ(m->Step(L'%'), 0) << "no token is just two delimiters";
    EXPECT_EQ(m->Step(L'%'), 1);
    EXPECT_EQ(m->Step(L'\u00e9'), 0);
}

TEST(DelimitingTextStateMachine, LongTextsAreReturnedWhole)
{
    auto m = SmallMachine();
    // Longer than the first buffer, with no token.
    std::wstring plain(5000, L'a');
    std::wstring text = plain;
    m->Replace(text);
    EXPECT_EQ(text, plain);

    // Replacements that push the output far past the buffer.
    std::wstring in, expected;
    for (int i = 0; i < 400; ++i) {
        in += L"%appdata%\\";
        expected += L"C:\\users\\u\\AppData\\Roaming\\";
    }
    text = in;
    m->Replace(text);
    EXPECT_EQ(text, expected);

    // And the buffer is fine to reuse for short texts afterwards.
    text = L"%temp%";
    m->Replace(text);
    EXPECT_EQ(text, L"T");
}

// Every token and the folder it stands for, for a user whose profile is
// `profile`; %temp% is always the engine process's own.
std::vector<std::pair<std::wstring, std::wstring>> ExpectedTable(const std::wstring& profile)
{
    const std::wstring roaming = profile + L"\\AppData\\Roaming";
    const std::wstring startMenu = roaming + L"\\Microsoft\\Windows\\Start Menu";
    const std::wstring commonStartMenu = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    const std::wstring catalog = L"\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries";
    return {
        {L"%appdata%", roaming},
        {L"%appdata-allusers%", L"C:\\ProgramData"},
        {L"%autostart%", startMenu + L"\\Programs\\StartUp"},
        {L"%autostart-allusers%", commonStartMenu + L"\\Programs\\StartUp"},
        {L"%commonprogramfiles%", L"C:\\Program Files (x86)\\Common Files"},
        {L"%desktop%", profile + L"\\Desktop"},
        {L"%desktop-allusers%", L"C:\\users\\Public\\Desktop"},
        {L"%favorites%", profile + L"\\Favorites"},
        // The prefix keeps the all-users favourites in the user's profile.
        {L"%favorites-allusers%", profile + L"\\Favorites"},
        {L"%programfiles%", L"C:\\Program Files (x86)"},
        {L"%startmenu%", startMenu},
        {L"%startmenu-allusers%", commonStartMenu},
        {L"%startupprograms%", startMenu + L"\\Programs"},
        {L"%startupprograms-allusers%", commonStartMenu + L"\\Programs"},
        {L"%system%", L"C:\\windows\\system32"},
        {L"%temp%", TempPrefix::MyProfile() + L"\\Temp"},
        {L"%userprofile%", profile},
        {L"%windir%", L"C:\\windows"},
        {L"%winsock0%", L"SYSTEM\\CurrentControlSet" + catalog},
        {L"%winsock1%", L"SYSTEM\\ControlSet001" + catalog},
        {L"%winsock2%", L"SYSTEM\\ControlSet002" + catalog},
        {L"%winsock3%", L"SYSTEM\\ControlSet003" + catalog},
        {L"%internet0%", L"Software\\Microsoft\\Internet Explorer"},
        {L"%run%", L"Software\\Microsoft\\Windows\\Currentversion\\Run"},
        {L"%runservice%", L"Software\\Microsoft\\Windows\\Currentversion\\RunServices"},
        {L"%cookiesdir%", L"C:\\windows\\Cookies"},
        {L"%cookiesuserdir%", profile + L"\\AppData\\Local\\Microsoft\\Windows\\INetCookies"},
    };
}

void ExpectTable(CPathTokenReplacer* replacer, const std::wstring& profile)
{
    auto table = ExpectedTable(profile);
    ASSERT_EQ(table.size(), CPathTokenReplacer::kTokenCount);
    for (const auto& [token, value] : table) {
        std::wstring text = token + L"\\tail";
        replacer->ReplaceTokens(text);
        EXPECT_EQ(text, value + L"\\tail") << platform::text::ToUtf8(token);
    }
}

struct ReplacerHolder {
    CPathTokenReplacer* replacer = new CPathTokenReplacer();
    ~ReplacerHolder() { replacer->Release(); }
};

TEST(PathTokenReplacer, BeforeTheTableTextIsUnchanged)
{
    ReplacerHolder h;
    std::wstring text = L"%windir%\\x";
    h.replacer->ReplaceTokens(text);
    EXPECT_EQ(text, L"%windir%\\x");
    EXPECT_EQ(h.replacer->GetTokenValue(platform::env::CSIDL_SYSTEM), L"");
}

TEST(PathTokenReplacer, TokensOfThePrefixUserChosenFromThisProcess)
{
    // As the engine host does it: choose the user, then build the table with
    // the manager's token.
    auto* paths = new CAppPathManager();
    paths->SetUserFromProcess(static_cast<DWORD>(::getpid()));
    ASSERT_NE(paths->GetUserToken(), nullptr);
    ReplacerHolder h;
    h.replacer->BuildTokenTable(paths->GetUserToken());
    paths->Release();

    ExpectTable(h.replacer, TempPrefix::MyProfile());
    EXPECT_EQ(h.replacer->GetTokenValue(37), L"C:\\windows\\system32");
    EXPECT_EQ(h.replacer->GetTokenValue(26), L"");
}

TEST(PathTokenReplacer, TokensOfAnotherUserOfThePrefix)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(platform::security::OpenUserToken(spinetest::kOtherSid, &token));
    ReplacerHolder h;
    h.replacer->BuildTokenTable(token);
    platform::security::CloseToken(token);
    ExpectTable(h.replacer, TempPrefix::OtherProfile());

    // A second build (the prefix user's, without a token) replaces the first.
    h.replacer->BuildTokenTable(nullptr);
    ExpectTable(h.replacer, TempPrefix::MyProfile());
}

// The specialists of concurrent jobs share one replacer.
TEST(PathTokenReplacer, ConcurrentCallersGetTheirOwnText)
{
    ReplacerHolder h;
    h.replacer->BuildTokenTable(nullptr);
    const std::wstring expectedApp = TempPrefix::MyProfile() + L"\\AppData\\Roaming\\a.exe";
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::wstring text =
                    (t % 2) ? std::wstring(L"%windir%\\b.dll") : std::wstring(L"%appdata%\\a.exe");
                h.replacer->ReplaceTokens(text);
                if (text != ((t % 2) ? std::wstring(L"C:\\windows\\b.dll") : expectedApp))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
