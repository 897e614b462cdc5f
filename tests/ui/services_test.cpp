// services_test.cpp - the scripted services and the shell's checks.
#include "platform/ui/services.h"
#include "tests/support/UiDoubles.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace platform::ui;

TEST(Services, ScriptedMessageBoxesAnswerInOrderAndRecord)
{
    ScriptedMessageBoxes boxes;
    MessageBoxService* old = SetMessageBoxService(&boxes);
    boxes.Answer(IDNO);
    EXPECT_EQ(MessageBox(nullptr, L"first?", L"cap", MB_YESNO | MB_ICONQUESTION), IDNO);
    // An empty queue takes the type's first button.
    EXPECT_EQ(MessageBox(nullptr, L"second", L"", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, L"third", L"", MB_YESNOCANCEL), IDYES);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, L"first?");
    EXPECT_EQ(calls[0].caption, L"cap");
    EXPECT_EQ(calls[0].type, MB_YESNO | MB_ICONQUESTION);
    SetMessageBoxService(old);
}

TEST(Services, ScriptedFolderPickerCancelsOnEmptyAnswer)
{
    ScriptedFolderPicker picker;
    FolderPickerService* old = SetFolderPickerService(&picker);
    picker.Answer(L"C:\\Downloads");
    picker.Answer(L"");
    std::wstring chosen = L"unchanged";
    EXPECT_TRUE(BrowseForFolder(nullptr, L"Pick", L"", chosen));
    EXPECT_EQ(chosen, L"C:\\Downloads");
    chosen = L"unchanged";
    EXPECT_FALSE(BrowseForFolder(nullptr, L"Pick again", L"", chosen));
    EXPECT_EQ(chosen, L"unchanged");
    EXPECT_EQ(picker.Titles().size(), 2u);
    SetFolderPickerService(old);
}

// Nobody sees the screen: the real box shows nothing (on the offscreen
// platform its own loop would wait for ever), says its text on standard
// error and answers at once with what acts least; the real folder picker is
// cancelled. A box or picker that did open is noted and closed by a timer
// that only its own loop can run.
TEST(Services, WhileNobodySeesTheRealQuestionsAnswerAtOnceWithWhatActsLeast)
{
    bool opened = false;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&opened] {
        opened = true;
        DismissOpenQuestions();
    });
    SetNobodySees(true);
    const struct {
        UINT type;
        int answer;
    } rows[] = {
        {MB_OK | MB_ICONERROR, IDOK},     {MB_OKCANCEL, IDCANCEL},    {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},       {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
    };
    for (const auto& r : rows) {
        probe.start(0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBox(nullptr, L"Delete \u00fcber.txt?\nFor good.", L"caption", r.type), r.answer)
            << std::hex << r.type;
        const std::string said = testing::internal::GetCapturedStderr();
        probe.stop();
        EXPECT_NE(said.find(": Delete \u00fcber.txt?\nFor good.\n"), std::string::npos) << said;
    }
    probe.start(0);
    std::wstring chosen = L"unchanged";
    EXPECT_FALSE(BrowseForFolder(nullptr, L"Pick", L"", chosen));
    EXPECT_EQ(chosen, L"unchanged");
    probe.stop();
    SetNobodySees(false);
    EXPECT_FALSE(opened) << "a box or picker opened";
}

TEST(Services, OnlyWebAndMailAddressesPassForUrls)
{
    struct Row {
        const wchar_t* target;
        bool url;
    };
    const Row rows[] = {
        // normal
        {L"https://example.test/redirect/?aid=18", true},
        {L"http://example.test/", true},
        {L"HTTPS://example.test/", true},
        {L"mailto:someone@example.test", true},
        // not addresses the shell should open as such
        {L"https://", false},
        {L"file:///etc/passwd", false},
        {L"javascript:alert(1)", false},
        {L"--help", false},
        {L" https://example.test/", false},
        {L"https://example.test/\nsecond", false},
        {L"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(IsOpenableUrl(r.target), r.url) << std::string(r.target, r.target + wcslen(r.target));
}

TEST(Services, TheRealShellRefusesWhatIsNeitherAddressNorExistingPath)
{
    // Nothing here may start a program: every target is refused before that.
    EXPECT_EQ(ShellOpen(L""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ShellOpen(L"-v"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ShellOpen(L"Q:\\no\\such\\file.txt"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ShellOpenFolder(L""), ERROR_DIRECTORY);
    EXPECT_EQ(ShellOpenFolder(L"Q:\\no\\such\\folder"), ERROR_DIRECTORY);
}

TEST(Services, RecordingShellAndRebootStartNothing)
{
    RecordingShell shell;
    RecordingReboot reboot;
    ShellService* oldShell = SetShellService(&shell);
    RebootService* oldReboot = SetRebootService(&reboot);
    EXPECT_EQ(ShellOpen(L"https://example.test/help"), ERROR_SUCCESS);
    EXPECT_EQ(ShellOpenFolder(L"C:\\Downloads"), ERROR_SUCCESS);
    EXPECT_FALSE(RebootRequested());
    EXPECT_TRUE(RequestReboot());
    EXPECT_TRUE(RebootRequested());
    EXPECT_EQ(shell.Opened(), (std::vector<std::wstring>{L"https://example.test/help", L"C:\\Downloads"}));
    SetShellService(oldShell);
    SetRebootService(oldReboot);
}
