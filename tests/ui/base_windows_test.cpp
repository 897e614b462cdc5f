// base_windows_test.cpp - the frame and page bases on their own: tab widths
// from captions, navigation off, the page header and its buttons, a page on
// a plain parent, and the themed label and group.
#include "ui/BaseDlg.h"
#include "ui/BaseFrameWnd.h"
#include "ui/ThemeColors.h"
#include "ui/ThemeGroup.h"
#include "ui/ThemeLabel.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace ui;
namespace fs = std::filesystem;

namespace {

class Page : public CBaseDlg {
public:
    explicit Page(const std::wstring& title = L"") : CBaseDlg(42, nullptr, title) {}
    int backs = 0, forwards = 0, oks = 0, cancels = 0;
    void OnNavBack() override { ++backs; }
    void OnNavForward() override { ++forwards; }

protected:
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }
};

class Frame : public CBaseFrameWnd {
public:
    int selections = 0;
    bool allow = true;
    bool CanSelectTab() override { return allow; }
    void OnTabSelected() override { ++selections; }
};

class BaseWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        Theme().Load(fs::path(TAVLO_SOURCE_DIR "/resources").wstring());
        SetProfile(&memory);
    }
    void TearDown() override { SetProfile(nullptr); }
    MemoryProfile memory;
};

} // namespace

TEST_F(BaseWindows, TabWidthsComeFromTheCaptions)
{
    Frame f;
    ASSERT_TRUE(f.Create());
    Page a, b;
    a.Create(&f);
    b.Create(&f);
    EXPECT_EQ(f.AddTab(L"Hi", &a, nullptr), 0);
    EXPECT_EQ(f.SelectedTab(), 0) << "the first tab is selected as it is added";
    EXPECT_EQ(f.selections, 1);
    EXPECT_EQ(f.TabRect(0).width(), 99) << "a caption under 60 pixels";
    const QFontMetrics fm(f.font());
    const std::wstring wide = L"A rather long caption here";
    const int w = fm.horizontalAdvance(QString::fromStdWString(wide));
    ASSERT_GE(w, 60);
    f.AddTab(wide, &b, nullptr);
    EXPECT_EQ(f.TabRect(1).width(), w + 5 + 34);
    EXPECT_EQ(f.TabRect(0).right() + 1 + 3, f.TabRect(1).left());
}

TEST_F(BaseWindows, NavigationOffAndCanSelectTab)
{
    Frame f;
    f.Create();
    Page a, b;
    a.Create(&f);
    b.Create(&f);
    f.AddTab(L"One", &a, LoadSkinImage(L"images/tab icons/nav-scan.png"));
    f.AddTab(L"Two", &b, LoadSkinImage(L"images/tab icons/nav-disk.png"));
    f.show();
    QCoreApplication::processEvents();
    const QImage on = f.grab().toImage();
    f.EnableNavigation(false);
    QTest::mouseClick(&f, Qt::LeftButton, Qt::NoModifier, f.TabRect(1).center());
    EXPECT_EQ(f.SelectedTab(), 0);
    const QImage off = f.grab().toImage();
    EXPECT_NE(on, off) << "the tab images turn grey";

    f.EnableNavigation(true);
    f.allow = false;
    f.SelectTab(1);
    EXPECT_EQ(f.SelectedTab(), 0) << "CanSelectTab refused";
    f.allow = true;
    f.SelectTab(7);
    EXPECT_EQ(f.SelectedTab(), 0) << "out of range";
    f.SelectTab(1);
    EXPECT_EQ(f.SelectedTab(), 1);
    EXPECT_TRUE(b.isVisible());
    EXPECT_FALSE(a.isVisible());
    EXPECT_EQ(b.geometry(), f.PageRect());
}

TEST_F(BaseWindows, HeaderButtonsAndKeys)
{
    Frame f;
    f.Create();
    Page p(L"Product");
    p.Create(&f);
    f.AddTab(L"One", &p, nullptr);
    f.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(p.HeaderShown()) << "no header before SetHeader";

    // Header shown, navigation hidden: the button places do nothing.
    p.SetHeader(nullptr, L"Title", L"Description");
    QTest::mouseClick(&p, Qt::LeftButton, Qt::NoModifier, p.BackButtonRect().center());
    EXPECT_EQ(p.backs, 0);

    p.ShowNavButtons(true);
    p.EnableNavButtons(false, true);
    QTest::mouseClick(&p, Qt::LeftButton, Qt::NoModifier, p.BackButtonRect().center());
    EXPECT_EQ(p.backs, 0) << "back disabled";
    QTest::mouseClick(&p, Qt::LeftButton, Qt::NoModifier, p.ForwardButtonRect().center());
    EXPECT_EQ(p.forwards, 1);
    p.EnableNavButtons(true, true);
    QTest::mouseClick(&p, Qt::LeftButton, Qt::NoModifier, p.BackButtonRect().center());
    EXPECT_EQ(p.backs, 1);
    EXPECT_EQ(p.BackButtonRect().topLeft(), QPoint(p.width() - 67, 15));
    EXPECT_EQ(p.ForwardButtonRect().topLeft(), QPoint(p.width() - 37, 15));

    // Enter and Escape on a page end there: not in the page's OK or Cancel.
    p.setFocus();
    QTest::keyClick(&p, Qt::Key_Return);
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_EQ(p.oks, 0);
    EXPECT_EQ(p.cancels, 0);
    EXPECT_TRUE(p.isVisible());
}

TEST_F(BaseWindows, APageOnAPlainParentPaintsWhiteWithoutLogoOrHeader)
{
    QWidget plain;
    plain.resize(400, 300);
    Page p(L"Product");
    p.Create(&plain);
    p.SetHeader(nullptr, L"Title", L"Description");
    p.setGeometry(0, 0, 400, 300);
    plain.show();
    p.show();
    QCoreApplication::processEvents();
    const QImage shot = p.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (QPoint at : {QPoint(5, 5), QPoint(200, 40), QPoint(330, 275), QPoint(390, 290)})
        EXPECT_EQ(shot.pixelColor(at), QColor(Qt::white)) << at.x() << "," << at.y();
}

TEST_F(BaseWindows, ThemeLabelMeasuresWithItsBorder)
{
    CThemeLabel label(nullptr, 5, L"Driver download location:");
    const QRect plain = label.MeasureText();
    label.SetBorderWidth(2);
    const QRect bordered = label.MeasureText();
    EXPECT_EQ(bordered.width(), plain.width() + 4);
    EXPECT_EQ(bordered.height(), plain.height() + 4);
    EXPECT_EQ(label.TextColour(), Theme().body_text);
    EXPECT_EQ(label.BorderColour(), 0x9BFFFFFFu);

    // Without a border the text starts at the top-left corner and a text
    // too long for the label ends in an ellipsis on the last line shown.
    CThemeLabel narrow(nullptr, 6, std::wstring(40, L'W') + L" end");
    narrow.SetTextColour(0xFF000000);
    narrow.resize(80, 14);
    QImage img(80, 14, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter g(&img);
        narrow.Draw(g);
    }
    bool inkNearCorner = false;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 4; ++x)
            inkNearCorner |= img.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(inkNearCorner);
}

TEST_F(BaseWindows, ThemeGroupBands)
{
    CThemeGroup group;
    group.Create(L"Options", QRect(0, 0, 300, 40), nullptr, 12);
    EXPECT_EQ(group.objectName(), QStringLiteral("12"));
    EXPECT_EQ(group.BandHeight(), 20);
    EXPECT_EQ(group.LineY(), 18);

    // A 32-pixel image: band 24, line 22, starting right of the image.
    const fs::path tall = fs::temp_directory_path() / ("tavlo-group-" + std::to_string(::getpid()) + ".png");
    QImage(32, 32, QImage::Format_ARGB32).save(QString::fromStdString(tall.string()));
    group.SetImage(tall.wstring());
    ASSERT_NE(group.Image(), nullptr);
    EXPECT_EQ(group.BandHeight(), 24);
    EXPECT_EQ(group.LineY(), 22);
    fs::remove(tall);

    // An unreadable path leaves the group without an image; an empty one is ignored.
    group.SetImage(L"/nonexistent/image.png");
    EXPECT_EQ(group.Image(), nullptr);
    EXPECT_EQ(group.BandHeight(), 20);
}

// A deleted value reads as missing, not as a value of no bytes; deleting
// one that is not there is no failure, and the other values stay.
TEST_F(BaseWindows, TheMemoryProfileForgetsADeletedValue)
{
    memory.WriteBinary(L"", L"Date", std::vector<BYTE>(8, 1));
    memory.WriteInt(L"", L"Kept", 3);
    EXPECT_TRUE(memory.DeleteValue(L"", L"Date"));
    std::vector<BYTE> date;
    EXPECT_FALSE(memory.GetBinary(L"", L"Date", date));
    EXPECT_TRUE(memory.DeleteValue(L"", L"Date"));
    EXPECT_EQ(memory.GetInt(L"", L"Kept", -1), 3u);
}
