// trans_button_test.cpp - the transparent check box and radio button: the
// page's background around the mark and behind the text, the toolkit's own
// mark, no fill over a parent that keeps no image, the text colours and the
// command a click sends.
#include "ui/BaseDlg.h"
#include "ui/ThemeColors.h"
#include "ui/TransButton.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ui;
namespace fs = std::filesystem;

namespace {

constexpr QRgb kPageColour = 0xFF3366CC;
constexpr QRgb kUntouched = 0xFFFF00FF;

// A skinned page painted in one colour, recording its commands.
class Page : public CBaseDlg {
public:
    Page() : CBaseDlg(1, nullptr, L"") { SetTransparent(false); }
    void DrawPageContent(CMemDCPerm& dc) override
    {
        dc.fillRect(QRect(0, 0, width(), height()), QColor(kPageColour));
    }
    std::vector<UINT> commands;

protected:
    BOOL OnCommand(UINT id, UINT) override
    {
        commands.push_back(id);
        return TRUE;
    }
};

class TransButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        Theme().Load(fs::path(TAVLO_SOURCE_DIR "/resources").wstring());
        page = std::make_unique<Page>();
        page->resize(400, 300);
        page->Create(nullptr);
        page->show();
        QCoreApplication::processEvents();
    }

    // What the button paints over an image filled with kUntouched.
    static QImage Painted(QWidget& button)
    {
        QImage image(button.size(), QImage::Format_ARGB32);
        image.fill(kUntouched);
        button.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    }

    std::unique_ptr<Page> page;
};

} // namespace

TEST_F(TransButtonTest, CheckBoxShowsThePageAroundItsOwnMark)
{
    CTransButton box(page.get(), 1163, CTransButton::Kind::CheckBox, L"Add to the open-with list");
    box.setGeometry(20, 40, 220, 24);
    box.show();
    page->repaint();
    const QImage clear = Painted(box);
    box.setChecked(true);
    const QImage shot = Painted(box);
    // Around the mark and behind the text: the page, no face, no frame.
    for (QPoint p : {QPoint(0, 0), QPoint(219, 0), QPoint(219, 23), QPoint(0, 23), QPoint(100, 1)})
        EXPECT_EQ(shot.pixel(p), kPageColour) << p.x() << "," << p.y();
    // The toolkit's own mark: a white box with a 0x4B4B4B border.
    const QRect mark = CTransButton::MarkRect(box.rect());
    EXPECT_EQ(mark, QRect(0, 24 / 2 - 13 / 2 - 1, 13, 13));
    EXPECT_EQ(shot.pixel(mark.left() + 1, mark.center().y()), 0xFF4B4B4B);
    EXPECT_EQ(clear.pixel(mark.center()), 0xFFFFFFFF);
    // The tick of the checked box.
    bool tick = false;
    for (int x = mark.left() + 2; x < mark.right() - 1; ++x)
        tick = tick || shot.pixel(x, mark.center().y() + 1) != 0xFFFFFFFF;
    EXPECT_TRUE(tick);
    // Some text was drawn right of the mark.
    bool text = false;
    for (int x = CTransButton::TextRect(box.rect()).left(); x < 219 && !text; ++x)
        for (int y = 0; y < 24 && !text; ++y)
            text = shot.pixel(x, y) != kPageColour;
    EXPECT_TRUE(text);
    QImage saved = page->grab().toImage();
    fs::create_directories(TAVLO_ARTIFACTS_DIR);
    saved.save(QString::fromStdString(fs::path(TAVLO_ARTIFACTS_DIR "/transbutton-checkbox.png").string()));

    QTest::mouseClick(&box, Qt::LeftButton);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(page->commands, std::vector<UINT>{1163});
}

TEST_F(TransButtonTest, NothingIsFilledOverAParentThatKeepsNoImage)
{
    QWidget plain;
    plain.resize(300, 100);
    CTransButton radio(&plain, 7, CTransButton::Kind::RadioButton, L"Radio");
    radio.setGeometry(0, 0, 200, 24);
    plain.show();
    QCoreApplication::processEvents();
    const QImage shot = Painted(radio);
    EXPECT_EQ(shot.pixel(199, 0), kUntouched);
    EXPECT_EQ(shot.pixel(150, 23), kUntouched);
}

TEST_F(TransButtonTest, TextColourFollowsHoverAndDisabledState)
{
    CTransButton box(page.get(), 1, CTransButton::Kind::CheckBox, L"x");
    const DWORD body = Theme().body_text;
    const DWORD bodyGdi = ((body >> 16) & 0xFF) | (body & 0xFF00) | ((body & 0xFF) << 16);
    EXPECT_EQ(box.TextColourGdi(), bodyGdi);
    box.SetHoverTextColour(0x0000FF);
    EXPECT_EQ(box.TextColourGdi(), bodyGdi); // not under the mouse
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&box, &enter);
    EXPECT_EQ(box.TextColourGdi(), 0x0000FFu);
    box.setEnabled(false);
    EXPECT_EQ(box.TextColourGdi(), 0x969696u);
    box.SetGreyWhenDisabled(false);
    EXPECT_EQ(box.TextColourGdi(), 0x0000FFu);
}
