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

namespace e2e {

class ScreenFixture : public ProgramFixture {
protected:
    explicit ScreenFixture(int display) : kDisplay(display) {}

    void SetUp() override
    {
        if (const std::string why = XDisplay::Unavailable(kDisplay, {"Xvfb", "openbox", "xdotool"});
            !why.empty())
            GTEST_SKIP() << why;
        ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        x_.StartForTest(kDisplay, temp_, ProgramEnvironment());
        if (HasFatalFailure() || IsSkipped())
            return;
        display_ = x_.Name();
    }

    void TearDown() override
    {
        x_.Stop();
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

    // Every screenshot a road asked for (Shot) was written.
    void ExpectEveryShotSaved() const
    {
        for (const fs::path& shot : shots_)
            EXPECT_TRUE(fs::exists(shot)) << shot;
    }

    int RunOnDisplay(const std::string& name, const std::vector<std::string>& commands,
                     std::vector<std::string> moreEnv = {})
    {
        moreEnv.push_back("DISPLAY=" + display_);
        moreEnv.push_back("QT_QPA_PLATFORM=xcb");
        return RunTavlo(name, commands, {}, 0, moreEnv);
    }

    const int kDisplay;
    XDisplay x_;
    std::string display_;
    mutable std::vector<fs::path> shots_;
};

} // namespace e2e
