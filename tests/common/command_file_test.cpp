// command_file_test.cpp - the file part of a command line, checked against
// the support logs' own patterns run through std::regex (the oracle, on
// short lines, where its recursion is shallow), and on lines far longer than
// a backtracking matcher's stack holds.
#include "common/CommandFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>

#include "platform/text.h"

namespace {

const std::wregex kDrivePath(LR"(^([A-Za-z]+:[^:/<>|*?]*[^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)[ \t]+.*$)");
const std::wregex kBareName(LR"(^([^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)[ \t]+.*$)");
const std::wregex kWholePath(LR"(^([A-Za-z]+:[^:/<>|*?]*)([^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)$)");
const std::wregex kFileNamed(LR"(^([A-Za-z]+:[^:/<>|*?]*)?([^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)([ \t]+.*)?$)");

std::optional<std::wstring> Oracle(const std::wstring& line, const std::wregex& pattern)
{
    std::wsmatch match;
    if (!std::regex_match(line, match, pattern))
        return std::nullopt;
    return match[1].str();
}

std::optional<std::wstring> Owned(std::optional<std::wstring_view> part)
{
    return part ? std::optional<std::wstring>(std::wstring(*part)) : std::nullopt;
}

void ExpectSameAsThePatterns(const std::wstring& line)
{
    SCOPED_TRACE(platform::text::ToUtf8(line));
    EXPECT_EQ(Owned(commandfile::DrivePathBeforeArguments(line)), Oracle(line, kDrivePath));
    EXPECT_EQ(Owned(commandfile::BareNameBeforeArguments(line)), Oracle(line, kBareName));
    EXPECT_EQ(commandfile::IsWholeFilePath(line), Oracle(line, kWholePath).has_value());
    EXPECT_EQ(commandfile::NamesAFile(line), Oracle(line, kFileNamed).has_value());
}

TEST(CommandFile, SameAnswersAsThePatterns)
{
    for (const wchar_t* line : {
             L"C:\\Program Files\\App\\tool.exe /quiet now",
             L"C:\\dir.v2\\tool.exe.bak -x",
             L"C:\\a b\\c.d e.f g",
             L"tool.exe -arg",
             L"tool.exe",
             L"C:\\tool.exe",
             L"C:\\tool.exe\\",
             L"C:\\tool.exe\t\targs\nmore",
             L"C:\\tool.exe args\r",
             L"ab:c.d x",
             L":c.d x",
             L"C:.x y",
             L"C:\\.x y",
             L"C:\\a\\.x y",
             L"C:\\x. y",
             L"",
         })
        ExpectSameAsThePatterns(line);
    // Lines of the characters that decide between the patterns' runs, most
    // of them after a drive.
    const std::wstring alphabet = L"dd\\\\..  \t\n1:/*";
    const wchar_t* const starts[] = {L"", L"C:", L"Cd:", L"C:\\"};
    std::mt19937 random(2024);
    int matched = 0;
    for (int i = 0; i < 100000; ++i) {
        std::wstring line(random() % 11, L' ');
        for (wchar_t& c : line)
            c = alphabet[random() % alphabet.size()];
        line.insert(0, starts[random() % std::size(starts)]);
        ExpectSameAsThePatterns(line);
        matched += commandfile::DrivePathBeforeArguments(line) ||
                   commandfile::BareNameBeforeArguments(line) || commandfile::IsWholeFilePath(line);
    }
    EXPECT_GT(matched, 1000) << "the lines try the matches, not only their failures";
}

// A backtracking matcher goes one level deeper per character: these lines
// took all of an 8 MiB stack. One pass takes them as it takes short ones.
TEST(CommandFile, LongLines)
{
    const std::wstring arguments(1000000, L'x');
    EXPECT_EQ(commandfile::DrivePathBeforeArguments(L"C:\\App\\tool.exe " + arguments),
              std::optional<std::wstring_view>(L"C:\\App\\tool.exe"));
    EXPECT_EQ(commandfile::BareNameBeforeArguments(L"tool.exe " + arguments),
              std::optional<std::wstring_view>(L"tool.exe"));
    const std::wstring folders = L"C:" + std::wstring(1000000, L'\\') + L"tool.exe";
    EXPECT_TRUE(commandfile::IsWholeFilePath(folders));
    EXPECT_TRUE(commandfile::NamesAFile(folders + L" " + arguments));
    EXPECT_TRUE(commandfile::NamesAFile(arguments + L".exe"));
    EXPECT_FALSE(commandfile::NamesAFile(folders + L" \n" + arguments));
    EXPECT_EQ(commandfile::DrivePathBeforeArguments(folders + L" " + arguments),
              std::optional<std::wstring_view>(folders));
}

} // namespace
