// ScreenFixture.h - the program as a user sees it: the test build on a
// sample machine in a real X display (Xvfb on the given display number)
// with a window manager (openbox), driven with the display's own pointer and
// keys (xdotool). Shot() names a picture of the whole display under the
// artifacts folder ("screen-*.png") for the script to save.
//
// A test skips where Xvfb, openbox or xdotool is missing, or its display is
// taken.
#pragma once

#include "tests/e2e/ProgramFixture.h"
#include "tests/support/RunTool.h"

namespace e2e {

class ScreenFixture : public ProgramFixture {
protected:
    explicit ScreenFixture(int display) : kDisplay(display) {}

    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool"})
            if (testsupport::FindTool(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(kDisplay);
        if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(kDisplay) + "-lock"))
            GTEST_SKIP() << "display :" << kDisplay << " is in use";
        ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;

        display_ = ":" + std::to_string(kDisplay);
        xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                      temp_ / "xvfb.log");
        ASSERT_GT(xvfb_, 0);
        // The server is up once its socket is there.
        for (int i = 0; i < 200 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(socket)) << ReadText(temp_ / "xvfb.log");
        std::vector<std::string> env = ProgramEnvironment();
        env.push_back("DISPLAY=" + display_);
        openbox_ = Spawn({"openbox"}, env, temp_ / "openbox.log");
        ASSERT_GT(openbox_, 0);
    }

    void TearDown() override
    {
        // Only the children this test started.
        for (pid_t pid : {openbox_, xvfb_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                WaitChild(pid, std::chrono::seconds(10));
            }
        if (!temp_.empty())
            ProgramFixture::TearDown();
    }

    std::string Shot(const std::string& name) const
    {
        const fs::path file = artifacts_ / ("screen-" + name + ".png");
        fs::remove(file);
        shots_.push_back(file);
        return "shot " + file.string();
    }

    int RunOnDisplay(const std::string& name, const std::vector<std::string>& commands)
    {
        return RunTavlo(name, commands, {}, 0, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"});
    }

    const int kDisplay;
    std::string display_;
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    mutable std::vector<fs::path> shots_;
};

} // namespace e2e
