// command_line_test.cpp - which switch a command line gives.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace app;

// Each row's text goes through ParseCommandLine with a stub existence check. The rows show that a
// switch must be the whole text, matched in any ASCII case. Any other text is read as a path whose
// extension comes from the last dot of its last component, so "C:\\dotted.dir\\README" has none
// and "name.my file" counts as having none.
TEST(CommandLine, TableOfCommandLines)
{
    struct Row {
        const wchar_t* text;
        Switch which;
        const wchar_t* extension;
    };
    const Row rows[] = {
        // switches, any ASCII case
        {L"", Switch::None, L""},
        {L"-install", Switch::Install, L""},
        {L"-addtask", Switch::AddTask, L""},
        {L"-report", Switch::Report, L""},
        {L"-launchonlogon", Switch::LaunchOnLogon, L""},
        {L"-uninstall", Switch::Uninstall, L""},
        {L"-shutdown", Switch::Shutdown, L""},
        {L"-scan", Switch::Scan, L""},
        {L"-SCAN", Switch::Scan, L""},
        {L"-Defrag", Switch::Defrag, L""},
        // near misses are paths; without an extension and not existing: nothing
        {L" -scan", Switch::None, L""},
        {L"-scan now", Switch::None, L""},
        {L"-scan.", Switch::File, L"."},
        {L"scan", Switch::None, L""},
        // paths
        {L"C:\\docs\\report.pdf", Switch::File, L".pdf"},
        {L"\"C:\\My Documents\\report.pdf\"", Switch::File, L".pdf"},
        {L"C:\\archive.tar.gz", Switch::File, L".gz"},
        {L"C:\\dotted.dir\\README", Switch::None, L""},
        {L"/home/user/photo.JPG", Switch::File, L".JPG"},
        {L"C:\\docs\\name.my file", Switch::None, L""},
        {L"C:\\exists-without-extension", Switch::File, L""},
    };
    // Only this one path "exists", so "C:\\exists-without-extension" is the only row without an
    // extension that still gives Switch::File.
    const auto exists = [](const std::wstring& p) { return p == L"C:\\exists-without-extension"; };
    for (const Row& r : rows) {
        const CommandLine c = ParseCommandLine(r.text, exists);
        // The wide row text is narrowed char by char for the failure message, which reads right
        // only because every row is ASCII.
        EXPECT_EQ(c.which, r.which) << std::string(r.text, r.text + wcslen(r.text));
        EXPECT_EQ(c.extension, r.extension) << std::string(r.text, r.text + wcslen(r.text));
    }
}

// Arguments after the program name become the text. One holding a space comes back quoted, and
// that quoted text still parses to its ".pdf" extension.
TEST(CommandLine, ArgumentsBecomeTheCommandLineText)
{
    char prog[] = "Tavlo", a[] = "-scan", b[] = "C:\\My Docs\\a.pdf";
    char* one[] = {prog, a};
    char* two[] = {prog, b};
    char* none[] = {prog};
    EXPECT_EQ(CommandLineText(2, one), L"-scan");
    EXPECT_EQ(CommandLineText(2, two), L"\"C:\\My Docs\\a.pdf\"");
    EXPECT_EQ(CommandLineText(1, none), L"");
    EXPECT_EQ(ParseCommandLine(CommandLineText(2, two), nullptr).extension, L".pdf");
}
