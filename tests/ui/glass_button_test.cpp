// glass_button_test.cpp - the glass button on a skinned page: fonts by size,
// hover and pressed looks, the grey disabled image, a parent that is not
// skinned, the frame animation, and the command it sends its parent.
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ui;
namespace fs = std::filesystem;

namespace {

// A skinned page over a plain window, recording the commands it gets.
class Page : public CBaseDlg {
public:
    Page() : CBaseDlg(1, nullptr, L"") { SetTransparent(false); }
    std::vector<UINT> commands;

protected:
    BOOL OnCommand(UINT id, UINT) override
    {
        commands.push_back(id);
        return TRUE;
    }
};

class GlassButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        Theme().Load(fs::path(TAVLO_SOURCE_DIR "/resources").wstring());
        // Made once the skin folder is set: the page loads its images.
        page = std::make_unique<Page>();
        page->resize(400, 300);
        page->Create(nullptr);
        page->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override { SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring()); }

    // The button as it paints itself.
    QImage Shot(CGlassButton& b)
    {
        page->repaint();
        return b.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    std::unique_ptr<Page> page;
};

bool Differ(const QImage& a, const QImage& b)
{
    return a != b;
}

} // namespace

TEST_F(GlassButtonTest, TheCaptionFontFollowsTheSize)
{
    const CThemeColors& t = Theme();
    CGlassButton b(page.get(), 1001);
    EXPECT_EQ(b.objectName(), QStringLiteral("1001"));
    b.resize(120, 51);
    EXPECT_EQ(b.CaptionFont(), t.TitleFont);
    b.resize(120, 50);
    EXPECT_EQ(b.CaptionFont(), t.ButtonFont);
    b.SetUnderline(true);
    b.resize(120, 60);
    EXPECT_EQ(b.CaptionFont(), t.TitleUnderlineFont);
    b.SetUnderline(false);

    // With an icon: large only above 100 high and 200 wide.
    b.SetIcon(L"images/buttons and headers/button_defrag.png");
    b.resize(201, 120);
    EXPECT_EQ(b.CaptionFont(), t.TitleFont);
    b.resize(200, 120);
    EXPECT_EQ(b.CaptionFont(), t.ButtonFont);
}

TEST_F(GlassButtonTest, HoverPressedAndDisabledLooks)
{
    CGlassButton b(page.get(), 7);
    b.SetCaption(L"Go");
    b.setGeometry(20, 20, 150, 40);
    b.show();
    QCoreApplication::processEvents();
    const QImage normal = Shot(b);

    QTest::mouseMove(&b, QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.IsHover());
    EXPECT_TRUE(b.Timers().IsActive(1000));
    const QImage hover = Shot(b);
    EXPECT_TRUE(Differ(normal, hover));

    // Pressed under the mouse: the normal colours again.
    b.setDown(true);
    EXPECT_EQ(Shot(b), normal);
    b.setDown(false);

    // The mouse has gone: the hover timer clears the hover.
    QCursor::setPos(b.mapToGlobal(QPoint(-50, -50)));
    b.Timers().Fire(1000);
    EXPECT_FALSE(b.IsHover());
    EXPECT_FALSE(b.Timers().IsActive(1000));

    // Disabled with images: the normal image in grey, also under the mouse.
    b.SetImages(L"images/buttons and headers/startbg.png", L"images/buttons and headers/startbg_over.png");
    b.setEnabled(false);
    const QImage greyed = Shot(b);
    QTest::mouseMove(&b, QPoint(12, 12));
    EXPECT_EQ(Shot(b), greyed);
    bool anyColour = false;
    for (int y = 0; y < greyed.height(); y += 3)
        for (int x = 0; x < greyed.width(); x += 3) {
            const QColor c = greyed.pixelColor(x, y);
            anyColour |= std::abs(c.red() - c.blue()) > 12 && c.alpha() > 200;
        }
    EXPECT_FALSE(anyColour) << "the disabled image is grey";
}

TEST_F(GlassButtonTest, AClickSendsTheCommandAndReturnsTheFocus)
{
    CGlassButton b(page.get(), 1362);
    b.setGeometry(10, 10, 100, 30);
    b.show();
    QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));
    EXPECT_EQ(page->commands, (std::vector<UINT>{1362}));
    EXPECT_TRUE(page->hasFocus() || QApplication::focusWidget() == page.get());
}

TEST_F(GlassButtonTest, OnAParentThatIsNotSkinnedNothingIsDrawn)
{
    QWidget plain;
    plain.resize(200, 100);
    CGlassButton b(&plain, 3);
    b.setGeometry(0, 0, 100, 40);
    QImage canvas(100, 40, QImage::Format_ARGB32);
    canvas.fill(Qt::magenta);
    const QImage before = canvas;
    b.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(canvas, before);
}

TEST_F(GlassButtonTest, AnimationSkipsMissingFramesAndLoops)
{
    // Frames 1 to 8 with the fifth missing.
    const fs::path skin = fs::temp_directory_path() / ("tavlo-anim-" + std::to_string(::getpid()));
    fs::create_directories(skin / "anim");
    for (int n = 1; n <= 8; ++n)
        if (n != 5)
            fs::copy_file(fs::path(TAVLO_PROGRAM_DIR) / "images/Start Anim" / (std::to_string(n) + ".png"),
                          skin / "anim" / ("P" + std::to_string(n) + ".png"));
    SetSkinFolder(skin.wstring());
    CGlassButton b(page.get(), 9);
    b.SetIcon(L"anim/P1.png");
    b.SetAnimationFrames(L"anim/P", L"png", 1, 8);
    EXPECT_EQ(b.FrameCount(), 7);
    b.setGeometry(0, 0, 120, 120);
    b.show();
    b.StartAnimation();
    EXPECT_TRUE(b.IsAnimating());
    EXPECT_TRUE(b.Timers().IsActive(100));
    for (int i = 1; i <= 7; ++i) {
        b.Timers().Fire(100);
        EXPECT_EQ(b.FrameIndex(), i % 7);
    }
    b.hide();
    EXPECT_FALSE(b.Timers().IsActive(100)) << "hidden: no frames";
    b.show();
    EXPECT_TRUE(b.Timers().IsActive(100));

    CGlassButton none(page.get(), 10);
    none.SetAnimationFrames(L"anim/Q", L"png", 1, 3);
    none.StartAnimation();
    EXPECT_FALSE(none.IsAnimating()) << "no frames, no animation";
    fs::remove_all(skin);
}
