// tab_ctrl_test.cpp - the self-painting tab control: over a skinned page the
// tabs are drawn in two tones with the selected one white and joined to the
// page (no line under it), the legend reads image then caption with the
// last entry rightmost; over a plain parent the control is its background
// colour only; in paint mode 0 the style draws and no legend shows. A click
// on a tab selects it and tells the owner once.
#include "ui/BaseDlg.h"
#include "ui/TabCtrl.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ui;
namespace fs = std::filesystem;

namespace {

constexpr QRgb kPageColour = 0xFF2A6A9B;
constexpr QRgb kOutline = 0xFF3C3C46; // RGB(60, 60, 70)

class Page : public CBaseDlg {
public:
    Page() : CBaseDlg(1, nullptr, L"") { SetTransparent(false); }
    void DrawPageContent(CMemDCPerm& dc) override
    {
        dc.fillRect(QRect(0, 0, width(), height()), QColor(kPageColour));
    }
};

std::unique_ptr<QImage> Swatch(QRgb colour)
{
    auto image = std::make_unique<QImage>(16, 16, QImage::Format_ARGB32);
    image->fill(colour);
    return image;
}

QImage Painted(CBaseTabCtrl& tabs)
{
    QImage image(tabs.size(), QImage::Format_ARGB32);
    image.fill(0xFFFF00FF);
    QPainter g(&image);
    tabs.Draw(g);
    return image;
}

class TabCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        Theme().Load(fs::path(TAVLO_SOURCE_DIR "/resources").wstring());
        page = std::make_unique<Page>();
        page->resize(640, 200);
        page->Create(nullptr);
        page->show();
        tabs = new CEnTabCtrl(page.get(), 1129);
        tabs->setGeometry(10, 10, 620, 150);
        tabs->InsertItem(0, L"Processes");
        tabs->InsertItem(1, L"Performance");
        tabs->SetCurSel(0);
        tabs->show();
        page->repaint();
        QCoreApplication::processEvents();
    }

    void AddLegend()
    {
        tabs->AddTabImage(Swatch(0xFF00FF00), L"System");
        tabs->AddTabImage(Swatch(0xFFFF0000), L"Malware");
    }

    std::unique_ptr<Page> page;
    CEnTabCtrl* tabs = nullptr;
};

} // namespace

TEST_F(TabCtrlTest, PaintsTwoToneTabsTheSelectedOneJoinedToThePageAndTheLegend)
{
    AddLegend();
    tabs->SetPaintMode(2);
    tabs->SetBackgroundColor(RGB(42, 106, 155));
    const QImage shot = Painted(*tabs);
    const QRect first = tabs->GetItemRect(0).ToQRect();
    const QRect second = tabs->GetItemRect(1).ToQRect();
    // The selected tab is white and covers the border line under it; the
    // other tab's face is two-tone with the border line below it.
    EXPECT_EQ(shot.pixel(first.center().x(), first.bottom()), 0xFFFFFFFFu);
    EXPECT_EQ(shot.pixel(first.center().x(), 20), 0xFFFFFFFFu) << "no line under the selected tab";
    EXPECT_EQ(shot.pixel(second.center().x(), 20), kOutline);
    const QRgb upper = shot.pixel(second.center().x(), second.top() + 2);
    const QRgb lower = shot.pixel(second.center().x(), second.bottom() - 1);
    EXPECT_NE(upper, lower);
    EXPECT_LT(qRed(lower), qRed(upper));
    // The outline: the unselected tab's left edge and the display area's.
    EXPECT_EQ(shot.pixel(second.left(), second.center().y()), kOutline);
    EXPECT_EQ(shot.pixel(0, 100), kOutline);
    EXPECT_EQ(shot.pixel(tabs->width() - 1, 100), kOutline);
    // Above the tabs' strip and inside the display area: the page.
    EXPECT_EQ(shot.pixel(tabs->width() - 1, 0), kPageColour);
    EXPECT_EQ(shot.pixel(300, 100), kPageColour);
    // The legend: the last entry's image (red) right of the first's (green),
    // each left of its caption, at y 2.
    int green = -1, red = -1;
    for (int x = second.right() + 1; x < tabs->width(); ++x) {
        if (shot.pixel(x, 10) == 0xFF00FF00 && green < 0)
            green = x;
        if (shot.pixel(x, 10) == 0xFFFF0000 && red < 0)
            red = x;
    }
    ASSERT_GT(green, 0);
    ASSERT_GT(red, 0);
    EXPECT_LT(green, red);
    EXPECT_EQ(shot.pixel(red, 1), kPageColour) << "images start at y 2";
    EXPECT_EQ(shot.pixel(red, 2), 0xFFFF0000u);
    bool caption = false;
    for (int x = red + 18; x < tabs->width() - 1 && !caption; ++x)
        for (int y = 2; y < 18 && !caption; ++y)
            caption = shot.pixel(x, y) != kPageColour;
    EXPECT_TRUE(caption) << "the caption follows its image";
    fs::create_directories(TAVLO_ARTIFACTS_DIR);
    page->repaint();
    page->grab().save(QString::fromStdString(fs::path(TAVLO_ARTIFACTS_DIR "/tabctrl-legend.png").string()));
}

TEST_F(TabCtrlTest, OverAPlainParentOnlyTheBackgroundColourShows)
{
    QWidget plain;
    plain.resize(400, 100);
    CEnTabCtrl own(&plain, 7);
    own.setGeometry(0, 0, 400, 100);
    own.InsertItem(0, L"Processes");
    own.SetCurSel(0);
    own.SetPaintMode(2);
    own.SetBackgroundColor(RGB(42, 106, 155));
    const QImage shot = Painted(own);
    const QRect tab = own.GetItemRect(0).ToQRect();
    // No face: the background colour where the white tab would be.
    EXPECT_EQ(shot.pixel(tab.center()), kPageColour);
    EXPECT_EQ(shot.pixel(200, 60), kPageColour);
}

TEST_F(TabCtrlTest, ModeZeroLeavesPaintingToTheStyleWithoutLegend)
{
    AddLegend();
    const QImage shot = Painted(*tabs);
    for (int x = 0; x < tabs->width(); ++x)
        for (int y = 0; y < 22; ++y) {
            ASSERT_NE(shot.pixel(x, y), 0xFF00FF00u);
            ASSERT_NE(shot.pixel(x, y), 0xFFFF0000u);
        }
}

TEST_F(TabCtrlTest, AClickSelectsATabAndTellsTheOwnerOnce)
{
    int told = 0;
    QObject::connect(tabs, &CBaseTabCtrl::SelChange, [&] { ++told; });
    const QRect second = tabs->GetItemRect(1).ToQRect();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, second.center());
    EXPECT_EQ(tabs->GetCurSel(), 1);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, second.center());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 5, 100));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(tabs->GetCurSel(), 1);
}
