// tray_road_test.cpp - the notification area as a user meets it, in a real X
// display (Xvfb :78) with a window manager (openbox) and a tray host
// (trayer) that the test starts, ends and starts again: the icon's tooltip,
// its menu with "Launch" as the default item, the close that hides the
// window in the tray and the double-click that brings it back, the icon back
// with its tooltip after the host restarted, and the malware balloon whose
// click starts a scan. Pictures go to the artifacts folder ("tray-*.png").
// Skipped where Xvfb, openbox, xdotool or trayer is missing, or display :78
// is taken.
//
// And "Tavlo-test report.doc": the File Extension Manager on ".doc" with its
// look-up at a loopback HTTPS service.
#include "tests/e2e/ProgramFixture.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/RunTool.h"

#include <csignal>

namespace {

using namespace e2e;

constexpr int kDisplay = 78;

class TrayRoadTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        if (const std::string why = XDisplay::Unavailable(kDisplay, {"Xvfb", "openbox", "xdotool", "trayer"});
            !why.empty())
            GTEST_SKIP() << why;
        ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        display_.StartForTest(kDisplay, temp_, ProgramEnvironment());
    }

    void TearDown() override
    {
        // Only the children this test started.
        for (pid_t pid : {program_pid_, trayer_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                WaitChild(pid, std::chrono::seconds(10));
            }
        display_.Stop();
        if (!temp_.empty())
            ProgramFixture::TearDown();
    }

    std::vector<std::string> DisplayEnv() const
    {
        std::vector<std::string> env = ProgramEnvironment();
        env.push_back("DISPLAY=" + display_.Name());
        return env;
    }

    pid_t StartTrayer(const std::string& log)
    {
        return Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                      "32", "--SetDockType", "true", "--transparent", "false", "--tint", "0xdddddd"},
                     DisplayEnv(), temp_ / log);
    }

    // Starts the test build with the script and arguments; it runs on while
    // the test acts outside it.
    pid_t StartTavlo(const std::string& name, const std::vector<std::string>& commands,
                     const std::vector<std::string>& args = {})
    {
        const fs::path script = temp_ / (name + ".txt");
        {
            std::ofstream out(script);
            for (const std::string& c : commands)
                out << c << '\n';
        }
        std::vector<std::string> env = DisplayEnv();
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("TAVLO_TEST_SCRIPT=" + script.string());
        env.push_back("TAVLO_TEST_CLOCK=quick");
        return Spawn(ProgramWith(args), env, temp_ / (name + ".log"));
    }

    int Finish(pid_t& pid, const std::string& name)
    {
        const int code = WaitChild(pid);
        pid = -1;
        if (code != 0)
            ADD_FAILURE() << name << " ended with " << code << ":\n" << ReadText(temp_ / (name + ".log"));
        return code;
    }

    bool WaitForFile(const fs::path& file)
    {
        return testsupport::WaitUntil([&] { return fs::exists(file); }, std::chrono::milliseconds(50));
    }

    std::string Shot(const std::string& name) const
    {
        const fs::path file = artifacts_ / ("tray-" + name + ".png");
        fs::remove(file);
        return "shot " + file.string();
    }

    XDisplay display_;
    pid_t trayer_ = -1;
    pid_t program_pid_ = -1;
};

} // namespace

TEST_F(TrayRoadTest, IconMenuRestoreHostRestartAndMalwareBalloon)
{
    trayer_ = StartTrayer("trayer.log");
    ASSERT_GT(trayer_, 0);
    const std::string before = Path("tray-before.txt"), menu = Path("tray-menu.txt"),
                      after = Path("tray-after-restart.txt"), restartNow = Path("restart-now"),
                      restarted = Path("restarted"), afterBalloon = Path("tray-after-balloon.txt");
    const std::vector<std::string> road = {
        "wait MainFrame",
        "waittray",
        "trayinfo " + before,
        Shot("01-icon"),
        "xtray right",
        "menuinfo " + menu,
        Shot("02-menu"),
        "xkey Escape",
        // The close question's Minimize hides the window in the tray; a
        // double-click on the icon brings it back.
        "xkey alt+F4",
        "waitmodal",
        "xbutton Minimize",
        Shot("03-hidden"),
        "xtray double",
        "wait MainFrame",
        // The tray host ends and starts again.
        "touch " + restartNow,
        "waitfile " + restarted,
        "waittray",
        "trayinfo " + after,
        Shot("04-after-restart"),
        // The malware balloon; its click starts the malware scan.
        "balloon malware",
        "xballoon",
        "wait dlg311",
        "trayinfo " + afterBalloon,
        Shot("05-scan-from-balloon"),
        "exit 0",
    };
    program_pid_ = StartTavlo("tray-road", road);
    ASSERT_GT(program_pid_, 0);

    // The host goes; once the program saw it go, a new one starts.
    ASSERT_TRUE(WaitForFile(restartNow)) << ReadText(temp_ / "tray-road.log");
    ::kill(trayer_, SIGTERM);
    WaitChild(trayer_, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    trayer_ = StartTrayer("trayer2.log");
    ASSERT_GT(trayer_, 0);
    std::ofstream(restarted).put('\n');
    ASSERT_EQ(Finish(program_pid_, "tray-road"), 0);

    const std::string first = ReadText(before);
    EXPECT_TRUE(Contains(first, "docked=1")) << first;
    EXPECT_TRUE(Contains(first, "tip=Halvex\n")) << first; // no scan yet
    EXPECT_TRUE(Contains(first, "icon=128")) << first;
    EXPECT_EQ(ReadText(menu), "Launch\t1\t1\nStart scan\t1\t0\nUpdate\t1\t0\nExit\t1\t0\n");
    const std::string second = ReadText(after);
    EXPECT_TRUE(Contains(second, "docked=1")) << second;
    EXPECT_TRUE(Contains(second, "tip=Halvex\n")) << second;
    EXPECT_TRUE(Contains(ReadText(afterBalloon), "balloon=2"));
}

// The program with a file name on its command line, under the offscreen
// platform (no display, so it runs beside the display tests).
using FileRoadTest = ProgramFixture;

TEST_F(FileRoadTest, AFileOnTheCommandLineOpensTheExtensionPageWithItsLookUp)
{
    if (!testsupport::SharedTestCa())
        GTEST_SKIP() << "openssl is not available";
    testsupport::HttpsTestServer server(testsupport::SharedLocalhostCert());
    ASSERT_TRUE(server.Running());
    server.Handle("GET", "/lookup", [](const testsupport::TestRequest& q, testsupport::TestReply& r) {
        r.contentType = "text/html";
        r.body = "<html><body><h2>Programs that open ." + q.query.at("ext") +
                 " files</h2><p>A word processor, a viewer.</p></body></html>";
    });
    // The installation's look-up service and the authority it trusts.
    std::string settings = ReadText(program_ / "settings.xml");
    // Whatever the fixture set there before (it may trust its own service).
    const auto set = [&settings](const std::string& element, const std::string& value) {
        const std::string open = "<" + element + ">", close = "</" + element + ">";
        const std::size_t at = settings.find(open);
        ASSERT_NE(at, std::string::npos) << element;
        const std::size_t end = settings.find(close, at);
        ASSERT_NE(end, std::string::npos) << element;
        settings.replace(at, end + close.size() - at, open + value + close);
    };
    set("FILE_EXTENSION_LOOKUP_URL", server.BaseUrl() + "/lookup");
    set("TLS_CA_FILE", testsupport::SharedTestCa()->CaCert().string());
    std::ofstream(program_ / "settings.xml", std::ios::binary) << settings;

    // No display needed: the page is pictured as the program draws it.
    ASSERT_EQ(RunTavlo("file-road",
                       {"wait dlg422", "waitpage 778",
                        "grab MainFrame " + (artifacts_ / "tray-fileext-doc.png").string(), "exit 0"},
                       {"report.doc"}),
              0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query.at("ext"), "doc");
}
