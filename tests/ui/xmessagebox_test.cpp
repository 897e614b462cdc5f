// xmessagebox_test.cpp - the message box run for real: button sets and
// custom buttons, the check box, Escape and Close, the count-downs (driven
// by their timers, not by waiting), remembered answers in a temporary
// prefix's registry, the clipboard text, and a screenshot.
#include "ui/XMessageBox.h"

#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/ui/services.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/UiDoubles.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace ui;
namespace reg = platform::reg;
namespace fs = std::filesystem;

namespace {

// Answers armed and never used; dropped after each test so they cannot
// answer the next test's boxes.
std::vector<QPointer<QTimer>> g_pending;

// Runs `act` on the box once it is open (the box's own loop runs meanwhile).
void WhenOpen(std::function<void(CXDialogTemplate&)> act)
{
    // The timer has no parent: g_pending keeps a guarded pointer to it so TearDown can delete it
    // if it never found a box, and once deleteLater has run that pointer reads null.
    auto* timer = new QTimer;
    g_pending.push_back(timer);
    // Polls every 5 ms. The ticks come from whatever event loop is running, which during an
    // XMessageBox call is the box's own modal loop.
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Any other modal widget, or none yet, gives null from the cast, so the timer simply keeps
        // polling.
        auto* box = qobject_cast<CXDialogTemplate*>(QApplication::activeModalWidget());
        // A box that exists but is not yet shown is skipped, so act never runs before the dialog
        // is up.
        if (box == nullptr || !box->isVisible())
            return;
        // Stopped before act runs, so events processed inside act (clicks, key presses) cannot
        // fire this timer again and each armed answer acts at most once; the delete itself waits
        // for the event loop.
        timer->stop();
        timer->deleteLater();
        act(*box);
    });
    // Armed before the call that opens the box; nothing fires until that call's loop runs.
    timer->start();
}

// Each test gets a fresh temporary prefix and registry, the skin and theme set, and a scripted
// platform message box service in place of the installed one.
class XMessageBoxTest : public ::testing::Test {
protected:
    // Temporary folder made in SetUp and removed with all its content in TearDown; the prefix
    // lives inside it.
    fs::path temp;
    // Records every platform box asked for and returns the answer given to Answer.
    platform::ui::ScriptedMessageBoxes platformBoxes;
    // The service installed before SetUp, put back in TearDown.
    platform::ui::MessageBoxService* old = nullptr;

    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/tavlo-xmb-XXXXXX";
        temp = ::mkdtemp(tmpl);
        fs::create_directories(temp / "prefix");
        ::setenv("WINEPREFIX", (temp / "prefix").c_str(), 1);
        // The reset comes after WINEPREFIX points at the fresh prefix, so remembered answers a
        // test writes end up in the temporary prefix's registry.
        testsupport::ResetRegistry();
        // Skin folder and theme are both set before any box is built.
        SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        Theme().Load(fs::path(TAVLO_SOURCE_DIR "/resources").wstring());
        // SetMessageBoxService returns the service it replaces; from here the double receives
        // every box that goes to the platform.
        old = platform::ui::SetMessageBoxService(&platformBoxes);
    }
    void TearDown() override
    {
        // Answers still armed are deleted here so they cannot answer a box of the next test; for a
        // timer that already deleted itself the guarded pointer is null and the delete does
        // nothing.
        for (QPointer<QTimer>& t : g_pending)
            delete t.data();
        g_pending.clear();
        platform::ui::SetMessageBoxService(old);
        // Removes the string lookup a test may have installed.
        SetStringTable({});
        // The registry is reset again before the prefix folder that holds it is removed.
        testsupport::ResetRegistry();
        fs::remove_all(temp);
    }
};

} // namespace

// Each row gives a style, the ids ButtonIds reports in order, and CancelResult, the answer Escape
// or Close gives, 0 where they give none.
TEST_F(XMessageBoxTest, ButtonSetsGiveTheirIds)
{
    struct Row {
        UINT style;
        std::vector<int> ids;
        int cancel;
    };
    const Row rows[] = {
        {platform::ui::MB_OK, {1}, 1},
        {platform::ui::MB_OKCANCEL, {1, 2}, 2},
        {platform::ui::MB_ABORTRETRYIGNORE, {3, 4, 5}, 0},
        {platform::ui::MB_YESNOCANCEL, {6, 7, 2}, 2},
        {platform::ui::MB_YESNO, {6, 7}, 0},
        {platform::ui::MB_RETRYCANCEL, {4, 2}, 2},
        {MB_CANCELTRYCONTINUE, {2, 10, 11}, 2},
        {MB_CONTINUEABORT, {11, 3}, 0},
        {MB_SKIPSKIPALLCANCEL, {14, 15, 2}, 2},
        {MB_IGNOREIGNOREALLCANCEL, {5, 16, 2}, 2},
        {0xC, {1}, 0},
        {platform::ui::MB_YESNO | MB_YESTOALL | MB_NOTOALL, {6, 19, 7, 20}, 0},
        {platform::ui::MB_OK | MB_HELP, {1, 300}, 1},
    };
    for (const Row& r : rows) {
        // Built but never shown: ButtonIds and CancelResult are read from the constructed box
        // alone.
        CXDialogTemplate box(nullptr, L"text", L"caption", r.style, XMSGBOXPARAMS{});
        // The style goes into the failure message in hex so a failing row can be told apart.
        EXPECT_EQ(box.ButtonIds(), r.ids) << std::hex << r.style;
        EXPECT_EQ(box.CancelResult(), r.cancel) << std::hex << r.style;
    }
    // Default button: 0x100 is the second; a number past the last is the first.
    EXPECT_EQ(
        CXDialogTemplate(nullptr, L"t", L"c", platform::ui::MB_YESNO | MB_DEFBUTTON2, {}).DefaultButtonId(),
        7);
    // MB_DEFBUTTON4 names a fourth button that a two-button set lacks, so Yes (6) becomes the
    // default.
    EXPECT_EQ(
        CXDialogTemplate(nullptr, L"t", L"c", platform::ui::MB_YESNO | MB_DEFBUTTON4, {}).DefaultButtonId(),
        6);
}

TEST_F(XMessageBoxTest, CaptionsComeFromTheStringTableUnlessTold)
{
    // Only id 302 has an entry; every other id maps to an empty string, which counts as no entry.
    SetStringTable([](UINT id) { return id == 302 ? std::wstring(L"Help") : std::wstring(); });
    CXDialogTemplate looked(nullptr, L"t", L"c", platform::ui::MB_OK | MB_HELP, {});
    // The Help button's id is 300, yet its caption comes from table entry 302.
    EXPECT_EQ(looked.Button(300)->text(), QStringLiteral("Help"));
    EXPECT_EQ(looked.Button(1)->text(), QStringLiteral("OK")) << "no entry: the built-in text";
    // MB_NORESOURCE skips the table, so the built-in caption keeps its ampersand mnemonic.
    CXDialogTemplate builtIn(nullptr, L"t", L"c", platform::ui::MB_OK | MB_HELP | MB_NORESOURCE, {});
    EXPECT_EQ(builtIn.Button(300)->text(), QStringLiteral("&Help"));
    XMSGBOXPARAMS p;
    // With overrideCaptions set, captions entry 11 becomes the OK button's text.
    p.overrideCaptions = true;
    p.captions[11] = L"Fine";
    CXDialogTemplate overridden(nullptr, L"t", L"c", platform::ui::MB_OK, p);
    EXPECT_EQ(overridden.Button(1)->text(), QStringLiteral("Fine"));
}

TEST_F(XMessageBoxTest, CustomButtonsWithTheCheckBox)
{
    XMSGBOXPARAMS p;
    // Three newline-separated captions give ids 23, 24 and 25 and replace the Yes/No set the style
    // names.
    p.customButtons = L"Exit\nMinimize\nCancel";
    p.options = XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS;
    const UINT style = MB_DONOTASKAGAIN | platform::ui::MB_ICONQUESTION | platform::ui::MB_YESNO;
    {
        CXDialogTemplate box(nullptr, L"Would you like to close?", L"Halvex", style, p);
        EXPECT_EQ(box.ButtonIds(), (std::vector<int>{23, 24, 25}));
        // No custom button is a cancel button, so CancelResult is 0 and the window also loses its
        // close button.
        EXPECT_EQ(box.CancelResult(), 0);
        EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint) << "the Close command is disabled";
        ASSERT_NE(box.CheckBox(), nullptr);
        EXPECT_EQ(box.CheckBox()->objectName(), QStringLiteral("5555"));
        EXPECT_EQ(box.CheckBox()->text(), QStringLiteral("Don't ask me again"));
        EXPECT_NE(box.findChild<QWidget*>(QStringLiteral("1001")), nullptr);
        EXPECT_NE(box.findChild<QWidget*>(QStringLiteral("1000")), nullptr);
        // The row and the check box never meet.
        const QRect check = box.CheckBox()->geometry();
        EXPECT_LT(check.right(), box.Button(23)->geometry().left());
        // geometry().right() is the last pixel column, so +1 gives the edge; right-justified, the
        // last button ends 16 pixels inside the box width.
        EXPECT_EQ(box.Button(25)->geometry().right() + 1, box.BoxSize().width() - 16) << "right-aligned";
    }

    // Escape does nothing; the second button answers 24.
    WhenOpen([](CXDialogTemplate& box) {
        // With no cancel result, Escape and close() both leave the box open; only the click on
        // button 24 ends it.
        QTest::keyClick(&box, Qt::Key_Escape);
        EXPECT_TRUE(box.isVisible());
        box.close();
        EXPECT_TRUE(box.isVisible());
        QTest::mouseClick(box.Button(24), Qt::LeftButton);
    });
    // XMessageBox blocks in the box's modal loop, and that is where the armed timer finds the box
    // and acts.
    EXPECT_EQ(XMessageBox(nullptr, L"Would you like to close?", L"Halvex", style, &p), 24);

    // Ticked: 23 + the flag.
    WhenOpen([](CXDialogTemplate& box) {
        // Ticking the check box adds the flag 0x1000000 to the button id: 23 + 0x1000000.
        QTest::mouseClick(box.CheckBox(), Qt::LeftButton);
        QTest::mouseClick(box.Button(23), Qt::LeftButton);
    });
    EXPECT_EQ(XMessageBox(nullptr, L"Would you like to close?", L"Halvex", style, &p), 23 + 0x1000000);

    // Five captions make four buttons.
    XMSGBOXPARAMS five;
    five.customButtons = L"A\nB\nC\nD\nE";
    // Style 0 with five captions: ButtonIds reports four buttons, ids 23 to 26, and the fifth
    // caption gets none.
    CXDialogTemplate box(nullptr, L"t", L"c", 0, five);
    EXPECT_EQ(box.ButtonIds(), (std::vector<int>{23, 24, 25, 26}));
}

TEST_F(XMessageBoxTest, EscapeGivesCancelWhereThereIsOne)
{
    // YESNOCANCEL has a Cancel button, so Escape answers with its id, 2.
    WhenOpen([](CXDialogTemplate& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", platform::ui::MB_YESNOCANCEL | MB_NOSOUND), 2);
    WhenOpen([](CXDialogTemplate& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    // With only OK, Escape answers OK's id, 1.
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", platform::ui::MB_OK | MB_NOSOUND), 1);
}

TEST_F(XMessageBoxTest, TheCountDownPressesTheDefaultButton)
{
    XMSGBOXPARAMS p;
    p.timeoutSeconds = 2000; // above 999: 10
    WhenOpen([](CXDialogTemplate& box) {
        QPushButton* def = box.Button(7);
        ASSERT_NE(def, nullptr);
        // The count starts at 10, not 2000, and shows on the default button, No, chosen by
        // MB_DEFBUTTON2.
        EXPECT_EQ(def->text(), QStringLiteral("&No = 10"));
        // Timer 1 is the count-down, with one tick every 1000 ms.
        EXPECT_EQ(box.Timers().Interval(1), 1000u);
        // Fire runs a tick at once instead of waiting a second; nine ticks take 10 down to 1.
        for (int i = 0; i < 9; ++i)
            box.Timers().Fire(1);
        EXPECT_EQ(def->text(), QStringLiteral("&No = 1"));
        // The tenth tick reaches zero and presses the default button, which closes the box.
        box.Timers().Fire(1);
    });
    const int result =
        XMessageBox(nullptr, L"t", L"c", platform::ui::MB_YESNO | MB_DEFBUTTON2 | MB_NOSOUND, &p);
    // A timed-out answer is the button id ORed with MB_TIMEOUT; both sides are cast to DWORD so
    // the flag bits compare as unsigned.
    EXPECT_EQ(DWORD(result), DWORD(7) | MB_TIMEOUT);

    // A click in the box stops the count-down and restores the caption.
    WhenOpen([](CXDialogTemplate& box) {
        // After one tick the default Yes would read "&Yes = 4" (timeout 5). The click at (3, 3)
        // lands on the box itself, away from every button, and stops timer 1.
        box.Timers().Fire(1);
        QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        EXPECT_FALSE(box.Timers().IsActive(1));
        EXPECT_EQ(box.Button(6)->text(), QStringLiteral("&Yes"));
        // Press answers with id 6 directly, without a mouse click.
        box.Press(6);
    });
    // p is reused; only the timeout changes, to 5 seconds.
    p.timeoutSeconds = 5;
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", platform::ui::MB_YESNO | MB_NOSOUND, &p), 6);
}

TEST_F(XMessageBoxTest, DisabledSecondsHoldTheButtons)
{
    XMSGBOXPARAMS p;
    // For two seconds the buttons are disabled and the caption shows the seconds left.
    p.disabledSeconds = 2;
    WhenOpen([](CXDialogTemplate& box) {
        EXPECT_FALSE(box.Button(1)->isEnabled());
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Wait 2"));
        QTest::keyClick(&box, Qt::Key_Escape);
        EXPECT_TRUE(box.isVisible()) << "not even Escape while disabled";
        // Timer 2 drives this count-down, and each Fire takes one second off: "Wait 2", then "Wait
        // 1", then the plain caption with the buttons enabled again.
        box.Timers().Fire(2);
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Wait 1"));
        box.Timers().Fire(2);
        EXPECT_TRUE(box.Button(1)->isEnabled());
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Wait"));
        // Cancel (2) can answer once the buttons are enabled.
        QTest::mouseClick(box.Button(2), Qt::LeftButton);
    });
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"Wait", platform::ui::MB_OKCANCEL | MB_NOSOUND, &p), 2);
}

// Nobody sees the screen: no box opens; its text goes to standard error and
// the answer is the one that acts least, Cancel for custom buttons (their
// callers act only on the button they named).
TEST_F(XMessageBoxTest, WhileNobodySeesNoBoxOpensAndTheAnswerActsLeast)
{
    // Set only if a box is ever shown; done(0) would then close it so the test cannot hang.
    bool opened = false;
    WhenOpen([&opened](CXDialogTemplate& box) {
        opened = true;
        box.done(0);
    });
    // Two custom captions, neither of them a standard id; the row expects IDCANCEL for them.
    XMSGBOXPARAMS custom;
    custom.customButtons = L"End process\nCancel";
    XMSGBOXPARAMS standard;
    const struct {
        UINT style;
        XMSGBOXPARAMS* params;
        int answer;
    } rows[] = {
        {platform::ui::MB_OK, &standard, platform::ui::IDOK},
        {platform::ui::MB_YESNO | MB_YESTOALL | MB_DEFBUTTON2, &standard, platform::ui::IDNO},
        {platform::ui::MB_ABORTRETRYIGNORE, &standard, platform::ui::IDABORT},
        {MB_CANCELTRYCONTINUE, &standard, platform::ui::IDCANCEL},
        {MB_CONTINUEABORT, &standard, platform::ui::IDABORT},
        {MB_SKIPSKIPALLCANCEL, &standard, platform::ui::IDCANCEL},
        {MB_IGNOREIGNOREALLCANCEL | MB_DONOTASKAGAIN, &standard, platform::ui::IDCANCEL},
        {platform::ui::MB_ICONQUESTION, &custom, platform::ui::IDCANCEL},
    };
    // While this is set, each call in the loop writes its text to standard error instead of
    // opening a box; it is cleared again after the loop.
    platform::ui::SetNobodySees(true);
    for (const auto& r : rows) {
        // Standard error is captured per call, so each row checks its own line.
        testing::internal::CaptureStderr();
        EXPECT_EQ(XMessageBox(nullptr, L"Go on?", L"c", r.style, r.params), r.answer) << std::hex << r.style;
        const std::string said = testing::internal::GetCapturedStderr();
        // Only the ": Go on?" ending is checked; whatever comes before the colon is not.
        EXPECT_NE(said.find(": Go on?\n"), std::string::npos) << said;
    }
    platform::ui::SetNobodySees(false);
    // The armed answer never found a box; TearDown deletes its timer.
    EXPECT_FALSE(opened);
    // No call reached the platform service either.
    EXPECT_TRUE(platformBoxes.Calls().empty());
}

TEST_F(XMessageBoxTest, ATickedAnswerIsRememberedAndReturnedWithoutABox)
{
    XMSGBOXPARAMS p;
    // The path, text and number together choose the key and the value name an answer is remembered
    // under.
    p.registryPath = L"Tavlo\\Halvex";
    p.answerText = L"Delete the old restore points?";
    p.answerNumber = 3;
    const UINT style = platform::ui::MB_YESNO | MB_DONOTASKAGAIN | MB_NOSOUND;

    // Not ticked: nothing is written.
    WhenOpen([](CXDialogTemplate& box) { box.Press(6); });
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", style, &p), 6);
    reg::Key key;
    // The key does not exist yet, so opening it for reading fails.
    EXPECT_NE(key.Open(reg::HKEY_CURRENT_USER, XMessageBoxKeyPath(p.registryPath), KEY_READ), ERROR_SUCCESS);

    // Ticked: the full answer goes into the registry ...
    WhenOpen([](CXDialogTemplate& box) {
        // The check box is ticked directly and then No is pressed, so the answer is 7 plus the
        // flag 0x1000000.
        box.CheckBox()->setChecked(true);
        box.Press(7);
    });
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", style, &p), 7 + 0x1000000);
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, XMessageBoxKeyPath(p.registryPath), KEY_READ), ERROR_SUCCESS);
    DWORD value = 0;
    // The value name comes from answerText and the number 3, built the same way
    // XMessageBoxValueName builds it.
    EXPECT_EQ(reg::QueryDword(key.get(), XMessageBoxValueName(p.answerText, 3), &value), ERROR_SUCCESS);
    // Closed here because the same Key object is reused below to create the key.
    key.Close();
    EXPECT_EQ(value, 7u + 0x1000000u);

    // ... and answers the next call without a box.
    bool shown = false;
    WhenOpen([&](CXDialogTemplate& box) {
        shown = true;
        box.Press(6);
    });
    // The remembered 7 + 0x1000000 comes back at once and no box opens.
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", style, &p), 7 + 0x1000000);
    // Lets the armed timer run. It finds no modal box, so shown stays false and the timer stays
    // armed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);

    // A remembered value without a check-box flag does not stop the question.
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, XMessageBoxKeyPath(p.registryPath), KEY_WRITE),
              ERROR_SUCCESS);
    // A bare 7, without the check-box flag, is written under the same value name.
    reg::SetDword(key.get(), XMessageBoxValueName(p.answerText, 3), 7);
    key.Close();
    // The earlier armed answer is still polling too; either one may answer this box, and both set
    // shown and press 6.
    WhenOpen([&](CXDialogTemplate& box) {
        shown = true;
        box.Press(6);
    });
    // The unflagged value is not taken as an answer, so the box opens and Yes answers it.
    EXPECT_EQ(XMessageBox(nullptr, L"t", L"c", style, &p), 6);
    EXPECT_TRUE(shown);
}

TEST_F(XMessageBoxTest, ValueNamesAndKeys)
{
    // "AB": 'A' (65) at 0 -> 65 % 64 = 1 -> 'B'; 'B' (66) at 1 -> 71 % 64 = 7 -> 'H'.
    EXPECT_EQ(XMessageBoxValueName(L"AB", 12), L"BH12");
    // 600 characters are cut to 490 before the number is appended: 490 + "0" = 491.
    EXPECT_EQ(XMessageBoxValueName(std::wstring(600, L'x'), 0).size(), 491u) << "cut to 490 characters";
    const std::wstring key = XMessageBoxKeyPath(L"Co\\App");
    EXPECT_EQ(key.rfind(L"Software\\Co\\App\\", 0), 0u);
    EXPECT_EQ(key.substr(key.size() - 12), L"\\XMessageBox");
    EXPECT_EQ(XMessageBoxKeyPath(L"").rfind(L"Software\\", 0), 0u);
    EXPECT_EQ(XMessageBoxKeyPath(L"").find(L"\\\\"), std::wstring::npos) << "no empty path part";
}

TEST_F(XMessageBoxTest, SystemModalWithAHandOrExclamationIconIsThePlatformsBox)
{
    // The scripted service will answer IDNO to the next platform box.
    platformBoxes.Answer(platform::ui::IDNO);
    EXPECT_EQ(XMessageBox(nullptr, L"text", L"cap",
                          MB_SYSTEMMODAL | platform::ui::MB_ICONEXCLAMATION | platform::ui::MB_YESNO),
              platform::ui::IDNO);
    // Exactly one call reached the platform service, and it carried the text and caption
    // unchanged.
    ASSERT_EQ(platformBoxes.Calls().size(), 1u);
    EXPECT_EQ(platformBoxes.Calls()[0].text, L"text");
    EXPECT_EQ(platformBoxes.Calls()[0].caption, L"cap");
    // A null caption is "Error"; a text id is looked up.
    SetStringTable([](UINT id) { return id == 77 ? std::wstring(L"From the table") : std::wstring(); });
    // XMsgText::Id(77) is looked up in the string table and a default XMsgText is the null
    // caption; the answer is not checked here.
    XMessageBox(nullptr, XMsgText::Id(77), XMsgText(), MB_SYSTEMMODAL | platform::ui::MB_ICONHAND);
    ASSERT_EQ(platformBoxes.Calls().size(), 2u);
    EXPECT_EQ(platformBoxes.Calls()[1].text, L"From the table");
    EXPECT_EQ(platformBoxes.Calls()[1].caption, L"Error");
}

TEST_F(XMessageBoxTest, ReportAndClipboard)
{
    std::wstring reported;
    XMSGBOXPARAMS p;
    // reportUserData comes back to the callback as its second argument.
    p.reportUserData = 9;
    p.reportCallback = [&](const std::wstring& text, DWORD data) {
        reported = text + L"/" + std::to_wstring(data);
    };
    WhenOpen([](CXDialogTemplate& box) {
        // IDREPORT runs the callback with the box's text and the user data, giving "Body/9", and
        // leaves the box open.
        box.Press(IDREPORT);
        EXPECT_TRUE(box.isVisible()) << "the box stays open";
        // Clipboard layout: dashed rule lines around the title and the body, then each button
        // caption followed by three spaces, every line ending in CR LF, with the captions shown
        // without ampersands.
        EXPECT_EQ(box.ClipboardText(),
                  L"---------------------------\r\nTitle\r\n---------------------------\r\n"
                  L"Body\r\n---------------------------\r\nOK   Report   \r\n"
                  L"---------------------------\r\n");
        box.Press(1);
    });
    // MB_NOSOUND alone gives the OK set; the report callback adds the Report button that the
    // clipboard text lists.
    EXPECT_EQ(XMessageBox(nullptr, L"Body", L"Title", MB_NOSOUND, &p), 1);
    EXPECT_EQ(reported, L"Body/9");
}

TEST_F(XMessageBoxTest, Screenshot)
{
    XMSGBOXPARAMS p;
    p.customButtons = L"Exit\nMinimize\nCancel";
    p.options = XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS;
    CXDialogTemplate box(
        nullptr, L"Would you like to close the application or minimize it to the system tray?", L"Halvex",
        MB_DONOTASKAGAIN | platform::ui::MB_ICONQUESTION | platform::ui::MB_YESNO, p);
    // Shown and events processed so that layout and painting are done before grab renders the
    // widget.
    box.show();
    QCoreApplication::processEvents();
    // Folder set at build time, created if missing before the PNG is written.
    const fs::path dir = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(dir);
    // grab renders the box into a pixmap, and a failed save fails the test.
    ASSERT_TRUE(box.grab().save(QString::fromStdString((dir / "xmessagebox-close-question.png").string())));
    box.hide();
}
