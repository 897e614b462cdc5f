// packed_texts_test.cpp - the problem record's packed texts give back exactly
// what they were given, whatever the characters and lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "registry/PackedTexts.h"
#include "registry/RegistryProblem.h"

namespace {

TEST(PackedTexts, GiveBackEveryTextExactly)
{
    const std::wstring longAscii(200000, L'k');
    std::wstring longWide = longAscii;
    longWide.back() = L'\u0100'; // one wide character at the very end widens the whole text
    const std::wstring cases[] = {
        L"",
        L"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0}",
        L"caf\u00E9 \u00FF\u00A0",            // all below 256: one byte each
        std::wstring(L"nul\0inside", 10),     // a NUL is a character like any other
        L"\u0100\u4E2D\u6587\\\u00E9",        // above 255
        L"\U0001F600 \xD800 lone surrogate",  // beyond the BMP, and a lone surrogate
        std::wstring(1, wchar_t(0x7FFFFFFF)), // the largest value a wchar_t holds
        longAscii,
        longWide,
    };
    for (const std::wstring& first : cases) {
        for (const std::wstring& second : cases) {
            const PackedTexts packed{first, L"", second};
            ASSERT_EQ(packed.Count(), 3u);
            EXPECT_EQ(packed.Text(0), first) << platform::text::ToUtf8(first.substr(0, 40));
            EXPECT_EQ(packed.Text(1), L"");
            EXPECT_EQ(packed.Text(2), second) << platform::text::ToUtf8(second.substr(0, 40));
            EXPECT_EQ(packed.Length(2), second.size());
            std::wstring appended = L"x";
            packed.AppendTo(2, appended);
            EXPECT_EQ(appended, L"x" + second);
        }
    }
}

TEST(PackedTexts, CopiesAreWholeAndIndexesPastTheEndAreEmpty)
{
    PackedTexts copy;
    EXPECT_EQ(copy.Count(), 0u);
    EXPECT_EQ(copy.Text(0), L"");
    {
        const PackedTexts original{L"\u4E2D", L"ascii", L"\u00E9"};
        copy = original;
        EXPECT_EQ(PackedTexts(original).Text(2), L"\u00E9");
    }
    EXPECT_EQ(copy.Count(), 3u);
    EXPECT_EQ(copy.Text(0), L"\u4E2D");
    EXPECT_EQ(copy.Text(1), L"ascii");
    EXPECT_EQ(copy.Text(2), L"\u00E9");
    EXPECT_EQ(copy.Text(3), L"");
    EXPECT_EQ(copy.Length(7), 0u);
}

TEST(RegistryProblem, KeepsItsTextsInTheirPlaces)
{
    const CRegistryProblem problem(L"HKEY_CLASSES_ROOT\\.caf\u00E9", L"(Default)", L"C:\\\u4E2D\\x.exe",
                                   REGPROBLEM_FILE_ASSOCIATIONS, TRUE);
    EXPECT_EQ(problem.key(), L"HKEY_CLASSES_ROOT\\.caf\u00E9");
    EXPECT_EQ(problem.valueName(), L"(Default)");
    EXPECT_EQ(problem.value(), L"C:\\\u4E2D\\x.exe");
    EXPECT_EQ(problem.checked, 1);
    EXPECT_EQ(problem.ProblemText(), L"(64bit): HKEY_CLASSES_ROOT\\.caf\u00E9\\(Default)|C:\\\u4E2D\\x.exe");
    EXPECT_EQ(problem.ProblemText(),
              MakeProblemText(problem.key(), problem.valueName(), problem.value(), true));
}

} // namespace
