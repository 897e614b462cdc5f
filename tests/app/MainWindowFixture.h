// MainWindowFixture.h - a main window for tests: a temporary prefix whose
// registry holds the profile, the program folder of the build (settings,
// strings, colours and skin), scripted message boxes and shell, and an
// engine of the test's own (FakeMaintEngine.h).
#pragma once

#include "FakeMaintEngine.h"
#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/RegistryProfile.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/ui/services.h"
#include "platform/ui/timers.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/UiDoubles.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"
#include "ui/XMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace testing_main {

namespace fs = std::filesystem;

// While one lives, the windows' timers elapse only when a test fires them.
using HeldTimers = platform::ui::TimersHeldForTests;

// Delivers what was posted (the engine's threads post to the pages) and
// whatever that causes in turn.
inline void Pump(int rounds = 3)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Answers armed but never used; a test's leftovers must not answer the next
// test's questions.
inline std::vector<QPointer<QTimer>>& PendingAnswers()
{
    static std::vector<QPointer<QTimer>> pending;
    return pending;
}

inline void DropPendingAnswers()
{
    for (QPointer<QTimer>& t : PendingAnswers())
        delete t.data();
    PendingAnswers().clear();
}

// Runs `act` on the next modal dialog of that class once it is shown (its
// own loop runs meanwhile).
template <typename Dialog> void WhenModalOpens(std::function<void(Dialog&)> act)
{
    auto* timer = new QTimer;
    PendingAnswers().push_back(timer);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
}

// Runs `act` on the next message box of the program (XMessageBox) once it
// is open; the box's own loop runs meanwhile.
inline void WhenXMessageBoxOpens(std::function<void(ui::CXDialogTemplate&)> act)
{
    WhenModalOpens<ui::CXDialogTemplate>(std::move(act));
}

// Answers the next XMessageBox with a button, ticking its check box first
// when asked.
inline void AnswerXMessageBox(int buttonId, bool tick = false)
{
    WhenXMessageBoxOpens([buttonId, tick](ui::CXDialogTemplate& box) {
        if (tick && box.CheckBox() != nullptr)
            box.CheckBox()->setChecked(true);
        box.Press(buttonId);
    });
}

inline fs::path ArtifactsFolder()
{
    const fs::path dir = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(dir);
    return dir;
}

class MainWindowTest : public ::testing::Test {
protected:
    fs::path temp;
    platform::ui::ScriptedMessageBoxes boxes;
    platform::ui::RecordingShell shell;
    platform::ui::MessageBoxService* oldBoxes = nullptr;
    platform::ui::ShellService* oldShell = nullptr;
    std::unique_ptr<app::RegistryProfile> profile;
    std::unique_ptr<app::CMainFrame> frame;
    fake::Engine* engine = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tavlo-mainwin-XXXXXX";
        temp = ::mkdtemp(tmpl);
        fs::create_directories(temp / "prefix");
        ::setenv("WINEPREFIX", (temp / "prefix").c_str(), 1);
        testsupport::ResetRegistry();
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        ui::SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        ReadSettings(TAVLO_PROGRAM_DIR);
        ui::Theme().Load(fs::path(TAVLO_PROGRAM_DIR).wstring());
        profile =
            std::make_unique<app::RegistryProfile>(app::GetCompanyName(), app::LoadStringResource(57344));
        ui::SetProfile(profile.get());
        // The e-mail form is modal and comes on its own shortly after the
        // window; tests that want it ask for it.
        ui::Profile().WriteInt(L"", L"PromptForEmail", 0);
        ui::SetStringTable([](UINT id) { return app::LoadAppString(id); });
        oldBoxes = platform::ui::SetMessageBoxService(&boxes);
        oldShell = platform::ui::SetShellService(&shell);
    }

    void TearDown() override
    {
        DropPendingAnswers();
        frame.reset();
        Pump();
        platform::ui::SetMessageBoxService(oldBoxes);
        platform::ui::SetShellService(oldShell);
        ui::SetStringTable({});
        ui::SetProfile(nullptr);
        profile.reset();
        app::ResetAppSettings();
        testsupport::ResetRegistry();
        fs::remove_all(temp);
    }

    static void ReadSettings(const fs::path& folder)
    {
        app::ResetAppSettings();
        app::ReadAppSettings(folder.wstring());
    }

    // The build's settings with a redirect host, so the web links (Help
    // among them) exist.
    void ReadSettingsWithLinks()
    {
        ReadSettingsWith("REDIRECT_HOST", "links.example");
        app::BuildLinkUrls();
    }
    // The build's settings with one element, empty there, given a value.
    void ReadSettingsWith(const std::string& element, const std::string& value)
    {
        ReadSettingsWith({{element, value}});
    }
    // The same with several elements.
    void ReadSettingsWith(std::initializer_list<std::pair<std::string, std::string>> values)
    {
        std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [element, value] : values) {
            const std::string empty = "<" + element + "></" + element + ">";
            ASSERT_NE(text.find(empty), std::string::npos) << element;
            text.replace(text.find(empty), empty.size(), "<" + element + ">" + value + "</" + element + ">");
        }
        fs::create_directories(temp / "settings");
        std::ofstream(temp / "settings" / "settings.xml", std::ios::binary) << text;
        ReadSettings(temp / "settings");
    }

    // Makes, creates and shows the main window; `finishAtOnce`: scans end as
    // soon as they start.
    app::CMainFrame& Open(bool finishAtOnce = false)
    {
        frame = std::make_unique<app::CMainFrame>(fake::Factory(&engine, finishAtOnce));
        EXPECT_TRUE(frame->Create());
        frame->show();
        Pump();
        return *frame;
    }

    // Lets the engine's threads report and the window take what they posted.
    void Settle()
    {
        if (engine != nullptr)
            engine->scans.Join();
        Pump();
    }

    static void Save(QWidget& w, const char* name)
    {
        const QImage shot = w.grab().toImage();
        ASSERT_TRUE(shot.save(QString::fromStdString((ArtifactsFolder() / name).string())));
    }
    // A message as the program's message boxes show it, saved to look at.
    static void SaveMessage(const std::wstring& text, const char* name)
    {
        QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                        QString::fromStdWString(text), QMessageBox::Ok);
        box.show();
        QCoreApplication::processEvents();
        Save(box, name);
    }
};

} // namespace testing_main
