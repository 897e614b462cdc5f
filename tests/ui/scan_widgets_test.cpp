// scan_widgets_test.cpp - the scan page's output list, step strip and glow
// bar: lines kept and shown, step texts and marks, the slide and the
// magnifier's circle, and the glow's sweep, with time handed in.
#include "ui/ScanOutput.h"
#include "ui/ScanningProg.h"
#include "ui/ThemeColors.h"
#include "ui/VistaProgressBar.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using namespace ui;

class ScanWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme().Load(std::filesystem::path(TAVLO_SOURCE_DIR "/resources").wstring());
        SetSkinFolder(std::filesystem::path(TAVLO_PROGRAM_DIR).wstring());
        parent.resize(800, 600);
        parent.show();
    }
    static std::filesystem::path Artifacts()
    {
        const char* dir = std::getenv("TAVLO_ARTIFACTS_DIR");
        std::filesystem::path out = dir ? dir : TAVLO_ARTIFACTS_DIR;
        std::filesystem::create_directories(out);
        return out;
    }
    QWidget parent;
};

// -------------------------------------------------------------- output list

TEST_F(ScanWidgetsTest, OutputListDropsARepeatOfTheLastLine)
{
    struct Case {
        std::vector<const wchar_t*> added;
        std::size_t kept;
    };
    const Case cases[] = {
        {{L"a", L"a"}, 1},       {{L"C:\\Windows\\file.dll", L"c:\\WINDOWS\\FILE.DLL"}, 1},
        {{L"a", L"b", L"a"}, 3}, {{L"a", L"b", L"b", L"B", L"a"}, 3},
        {{L"", L""}, 1},
    };
    for (const Case& c : cases) {
        CScanOutput output;
        output.Create(&parent);
        for (const wchar_t* text : c.added)
            output.AddLine(text, nullptr);
        EXPECT_EQ(output.Lines().size(), c.kept);
    }
}

TEST_F(ScanWidgetsTest, OutputListShowsTheNewestLinesAtTheBottom)
{
    CScanOutput output;
    output.Create(&parent);
    output.setGeometry(10, 10, 402, 312); // a client area 310 pixels high
    ASSERT_EQ(output.ClientRect().height(), 310);
    auto image = LoadSkinImage(L"images/progress/small_registry.png");
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 40; ++i)
        output.AddLine(L"HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{line " + std::to_wstring(i) + L"}",
                       image.get());
    EXPECT_EQ(output.FirstShownLine(), 30) << "lines 30 to 39 are shown";

    QImage shot(output.ClientRect().size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&shot);
        output.Draw(p);
    }
    // Ten rows of 30 pixels, 31 apart: the first column in its colour, the
    // gap between rows in the background.
    const QRgb firstCol = ArgbColor(Theme().list.item_first_col).rgb();
    const QRgb bg = ArgbColor(Theme().list.bg).rgb();
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(shot.pixel(1, 31 * r + 1), firstCol) << "row " << r;
        EXPECT_EQ(shot.pixel(1, 31 * r + 30), bg) << "gap below row " << r;
    }
    EXPECT_EQ(shot.pixel(1, 31 * 10 - 1), bg) << "no eleventh row";

    output.AddLine(L"C:\\Program Files\\A very long folder name that goes on and on\\and on\\and on\\"
                   L"Another folder\\program.exe",
                   image.get());
    shot.fill(Qt::transparent);
    {
        QPainter p(&shot);
        output.Draw(p);
    }
    shot.save(QString::fromStdString((Artifacts() / "ui-scan-output.png").string()));

    output.Clear();
    EXPECT_TRUE(output.Lines().empty());
    EXPECT_EQ(output.FirstShownLine(), 0);
}

// A list whose height is no whole number of rows: once the lines outgrow
// it, the rows reach both edges (the newest on the bottom one), and the
// scroll bar reaches the first line; scrolled up, a new line leaves the view
// where the user put it.
TEST_F(ScanWidgetsTest, OutputListFillsItsBoxAndScrollsToEveryLine)
{
    CScanOutput output;
    output.Create(&parent);
    output.setGeometry(10, 10, 402, 202); // a client area 200 pixels high
    ASSERT_EQ(output.ClientRect().height(), 200);
    const auto draw = [&output] {
        QImage shot(output.ClientRect().size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        QPainter p(&shot);
        output.Draw(p);
        return shot;
    };
    const QRgb firstCol = ArgbColor(Theme().list.item_first_col).rgb();
    for (int i = 0; i < 3; ++i)
        output.AddLine(L"line " + std::to_wstring(i), nullptr);
    EXPECT_TRUE(output.Bar().isHidden()) << "three lines fit";
    EXPECT_EQ(output.FirstShownLine(), 0);

    for (int i = 3; i < 9; ++i)
        output.AddLine(L"line " + std::to_wstring(i), nullptr);
    ASSERT_FALSE(output.Bar().isHidden()) << "nine lines of 31 pixels outgrow 200";
    QImage shot = draw();
    EXPECT_EQ(shot.pixel(1, 0), firstCol) << "an older row, cut, fills the top";
    EXPECT_EQ(shot.pixel(1, 198), firstCol) << "the newest row stands on the bottom edge";
    EXPECT_EQ(output.FirstShownLine(), 2);

    output.Bar().setValue(0);
    EXPECT_EQ(output.FirstShownLine(), 0) << "the bar reaches the first line";
    output.AddLine(L"line 9", nullptr);
    EXPECT_EQ(output.ScrollPosition(), 0) << "the user's place is kept";
    output.Bar().setValue(output.Bar().maximum());
    output.AddLine(L"line 10", nullptr);
    EXPECT_EQ(output.ScrollPosition() + output.ClientRect().height(), output.LinesHeight())
        << "at the bottom, the list follows the newest line";
}

// ------------------------------------------------------------------- steps

class StepListTest : public ScanWidgetsTest {
protected:
    void SetUp() override
    {
        ScanWidgetsTest::SetUp();
        steps = std::make_unique<CScanningProg>();
        steps->SetTickSource([this] { return now; });
        ASSERT_TRUE(steps->Create(&parent));
        steps->setGeometry(0, 0, 700, 150);
        steps->AddStep(1, L"Registry", LoadSkinImage(L"images/scanning/registry.png"));
        steps->AddStep(3, L"Driver", LoadSkinImage(L"images/scanning/driver.png"));
        steps->AddStep(2, L"Process", LoadSkinImage(L"images/scanning/process.png"));
        steps->AddStep(4, L"Privacy", LoadSkinImage(L"images/scanning/privacy.png"));
        steps->SetSteps({1, 2, 3, 4});
    }
    // Runs the slide until it stops; returns the offsets seen.
    std::vector<int> Slide()
    {
        std::vector<int> offsets;
        while (steps->Timers().IsActive(CScanningProg::kSlideTimer) && offsets.size() < 1000) {
            steps->Timers().Fire(CScanningProg::kSlideTimer);
            offsets.push_back(steps->ScrollOffset());
        }
        return offsets;
    }
    DWORD now = 1000;
    std::unique_ptr<CScanningProg> steps;
};

TEST_F(StepListTest, StatusTextsAndMarks)
{
    steps->SetActiveStep(1);
    Slide();
    steps->SetStepState(2, 1);
    steps->SetStepState(3, 5);
    steps->SetStepState(4, 0);
    steps->SetStepState(99, 7); // unknown: nothing changes
    struct Case {
        int position;
        const wchar_t* text;
        bool detected;
        const char* mark;
    };
    auto unknown = LoadSkinImage(L"images/progress/add_unknown.png");
    const Case cases[] = {
        {0, L"Scanning", false, nullptr},     // the active step: no mark
        {1, L"1 Item", true, "add_error"},    // count 1
        {2, L"5 Items", true, "add_error"},   // count 5
        {3, L"No Items", false, "add_check"}, // a state with 0
    };
    for (const Case& c : cases) {
        bool detected = false;
        EXPECT_EQ(steps->StatusText(c.position, &detected), c.text) << c.position;
        EXPECT_EQ(detected, c.detected) << c.position;
        const QImage* mark = steps->StateImage(c.position);
        if (c.mark == nullptr)
            EXPECT_EQ(mark, nullptr);
        else
            EXPECT_EQ(*mark, *LoadSkinImage(L"images/progress/" + QString(c.mark).toStdWString() + L".png"));
    }
    steps->ResetSteps();
    EXPECT_EQ(steps->StatusText(1), L"Not Scanned");
    EXPECT_EQ(*steps->StateImage(1), *unknown);
    EXPECT_EQ(steps->ActiveIndex(), 0);
    EXPECT_EQ(steps->ScrollOffset(), 0);
}

TEST_F(StepListTest, TheStripSlidesEightPixelsATickAndThenCircles)
{
    steps->SetActiveStep(1);
    Slide();
    ASSERT_EQ(steps->ScrollOffset(), 0);
    ASSERT_TRUE(steps->Timers().IsActive(CScanningProg::kPulseTimer));

    // Position 0 to 2: 270 pixels in steps of 8, the last one short.
    steps->SetActiveStep(3);
    EXPECT_TRUE(steps->IsScrolling());
    EXPECT_FALSE(steps->Timers().IsActive(CScanningProg::kPulseTimer)) << "the circling stops while sliding";
    EXPECT_EQ(steps->Timers().Interval(CScanningProg::kSlideTimer), 5u);
    const std::vector<int> offsets = Slide();
    ASSERT_EQ(offsets.size(), 34u);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], 8 * static_cast<int>(i + 1));
    EXPECT_EQ(offsets.back(), 270);
    EXPECT_FALSE(steps->IsScrolling());
    EXPECT_EQ(steps->Timers().Interval(CScanningProg::kPulseTimer), 100u);

    // The active tile sits in the frame.
    const RECT frame = steps->Frame();
    const RECT active = steps->Steps()[1].rect; // id 3 is the second step added
    EXPECT_EQ(active.left, frame.left);
    EXPECT_EQ(active.Width(), CScanningProg::kStepWidth);

    // A new active step first snaps the strip to the old one, so a slide in
    // progress finishes at once.
    steps->SetActiveStep(4);
    steps->Timers().Fire(CScanningProg::kSlideTimer);
    steps->SetActiveStep(2);
    EXPECT_EQ(steps->ScrollOffset(), 3 * 135);
}

TEST_F(StepListTest, AnUnknownActiveStepKeepsTheActiveStepAndRestartsTheCircle)
{
    steps->SetActiveStep(2);
    Slide();
    const int active = steps->ActiveIndex();
    steps->SetActiveStep(42);
    EXPECT_EQ(steps->ActiveIndex(), active);
    EXPECT_EQ(Slide().size(), 1u) << "one slide tick";
    EXPECT_TRUE(steps->Timers().IsActive(CScanningProg::kPulseTimer));
}

TEST_F(StepListTest, TheMagnifierCirclesTheFrame)
{
    steps->SetActiveStep(1);
    Slide();
    struct Tick {
        DWORD later; // milliseconds after the previous pulse
        int x, y, phase;
    };
    const Tick ticks[] = {
        // the first pulse after a slide steps 16
        {0, 26, 10, 0},   {100, 42, 10, 0}, {100, 55, 13, 1}, // x passes 55: the rest goes down
        {100, 55, 29, 1}, {100, 55, 45, 1}, {100, 49, 55, 2}, // y passes 55: the rest goes left
        {200, 17, 55, 2},                                     // 200 ms since the last pulse: steps of 32
        {100, 10, 55, 3}, {100, 10, 39, 3}, {100, 10, 23, 3}, {100, 10, 10, 0},
    };
    for (const Tick& t : ticks) {
        now += t.later;
        steps->Timers().Fire(CScanningProg::kPulseTimer);
        EXPECT_EQ(steps->PulseX(), t.x);
        EXPECT_EQ(steps->PulseY(), t.y);
        EXPECT_EQ(steps->PulsePhase(), t.phase);
    }
    // Hiding stops the circle; the next slide starts it again.
    steps->hide();
    EXPECT_FALSE(steps->Timers().IsActive(CScanningProg::kPulseTimer));
}

TEST_F(StepListTest, TheMagnifierIsHiddenWhileSliding)
{
    // Without a skinned parent the strip lays itself on the client colour.
    steps->SetActiveStep(1);
    Slide();
    steps->SetStepState(1, 3);
    steps->SetActiveStep(2);
    auto render = [&] {
        QImage shot(steps->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&shot);
        steps->Draw(p);
        return shot;
    };
    steps->Timers().Fire(CScanningProg::kSlideTimer);
    const QImage sliding = render();
    Slide();
    const QImage still = render();
    const QPoint at = steps->MagnifierBase() + QPoint(steps->PulseX(), steps->PulseY());
    auto magnifier = LoadSkinImage(L"images/progress/scan.png");
    // An opaque pixel of the magnifier shows in the still strip only.
    QPoint opaque(-1, -1);
    for (int y = 0; y < magnifier->height() && opaque.x() < 0; ++y)
        for (int x = 0; x < magnifier->width(); ++x)
            if (qAlpha(magnifier->pixel(x, y)) == 255) {
                opaque = QPoint(x, y);
                break;
            }
    ASSERT_GE(opaque.x(), 0);
    const QRgb own = magnifier->pixel(opaque) & 0xFFFFFF;
    EXPECT_EQ(still.pixel(at + opaque) & 0xFFFFFF, own);
    EXPECT_NE(sliding.pixel(at + opaque) & 0xFFFFFF, own);
    still.save(QString::fromStdString((Artifacts() / "ui-scan-steps.png").string()));
}

// ---------------------------------------------------------------- glow bar

TEST_F(ScanWidgetsTest, TheGlowSweepsWhileVisible)
{
    DWORD now = 5000;
    CVistaProgressBar bar;
    bar.SetTickSource([&] { return now; });
    ASSERT_TRUE(bar.Create(&parent, QRect(10, 10, 300, 20), 768, false, false));
    const int glow = bar.GlowWidth();
    ASSERT_GT(glow, 0);
    EXPECT_EQ(bar.Offset(), -glow) << "starts just left of the bar";
    EXPECT_FALSE(bar.Timers().IsActive(CVistaProgressBar::kAnimationTimer));

    bar.show();
    EXPECT_EQ(bar.Timers().Interval(CVistaProgressBar::kAnimationTimer), 20u);
    now += 20;
    bar.Timers().Fire(CVistaProgressBar::kAnimationTimer);
    EXPECT_EQ(bar.Offset(), -glow + 10) << "half a pixel per millisecond";

    // Past the right edge it comes back in from the left, right edge first.
    now += 2 * (300 + glow);
    bar.Timers().Fire(CVistaProgressBar::kAnimationTimer);
    EXPECT_EQ(bar.Offset(), -glow);
    now += 40;
    bar.Timers().Fire(CVistaProgressBar::kAnimationTimer);
    EXPECT_EQ(bar.Offset(), -glow + 20);

    QImage shot(bar.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&shot);
        bar.Draw(p);
    }
    // The glow has come back in at the left; the right is the bare trough.
    EXPECT_NE(shot.pixel(290, 15), shot.pixel(5, 15));
    shot.save(QString::fromStdString((Artifacts() / "ui-glow-bar.png").string()));

    bar.hide();
    EXPECT_FALSE(bar.Timers().IsActive(CVistaProgressBar::kAnimationTimer));
    const int kept = bar.Offset();
    bar.show();
    EXPECT_EQ(bar.Offset(), kept) << "the position survives hiding";
}

} // namespace
