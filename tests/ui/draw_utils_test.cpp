// draw_utils_test.cpp - the drawing primitives and memory contexts, checked
// on pixels, and a gallery of them saved as a test artefact.
#include "ui/DrawUtils.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"

#include <QDir>
#include <QPainter>
#include <QPicture>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ui;

namespace {

// The image is filled because a new QImage holds uninitialised pixels. ARGB32 makes pixelColor
// read back exactly what was drawn.
QImage Canvas(int w, int h, QColor fill = Qt::white)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(fill);
    return img;
}

// Only red, green and blue are compared; alpha is ignored. Each channel may differ by up to
// `tolerance`, which absorbs antialiasing. A tolerance of 0 demands an exact match.
bool IsColour(const QImage& img, int x, int y, QColor c, int tolerance = 8)
{
    const QColor p = img.pixelColor(x, y);
    return std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
           std::abs(p.blue() - c.blue()) <= tolerance;
}

// The static flag loads the shipped theme at most once per process. Tests that use theme colours
// or fonts call this first.
void LoadShippedTheme()
{
    static bool loaded = false;
    if (!loaded)
        Theme().Load(std::filesystem::path(TAVLO_SOURCE_DIR "/resources").wstring());
    loaded = true;
}

} // namespace

// With diameter 0 and width 1, RECT{10,10,30,30} is outlined on columns 10 and 29 and rows 10 and
// 29. The right and bottom coordinates are exclusive, as in a RECT, and the inside stays white.
TEST(Shapes, FrameWithoutDiameterIsOnePixelSmaller)
{
    QImage img = Canvas(40, 40);
    {
        QPainter p(&img);
        DrawRoundRectFrame(p, RECT{10, 10, 30, 30}, 0, RGB(0, 0, 0), 1, kCornersAll);
    }
    EXPECT_TRUE(IsColour(img, 10, 20, Qt::black));
    EXPECT_TRUE(IsColour(img, 29, 20, Qt::black));
    EXPECT_TRUE(IsColour(img, 20, 29, Qt::black));
    EXPECT_TRUE(IsColour(img, 30, 20, Qt::white)) << "the right edge is one pixel in";
    EXPECT_TRUE(IsColour(img, 20, 30, Qt::white));
    EXPECT_TRUE(IsColour(img, 20, 20, Qt::white));
}

// With diameter 26 and only the top corners set, (1,1) and (99,1) fall outside the top curves,
// while the square bottom corners still contain (1,59). With kCornersAll, (1,59) is cut off too.
TEST(Shapes, CornerSetThreeRoundsOnlyTheTop)
{
    QPainterPath path;
    AddRoundRectPath(path, 0, 0, 100, 60, 26, kCornerTopLeft | kCornerTopRight);
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    EXPECT_FALSE(path.contains(QPointF(99, 1)));
    EXPECT_TRUE(path.contains(QPointF(1, 59)));
    EXPECT_TRUE(path.contains(QPointF(99, 59)));
    EXPECT_TRUE(path.contains(QPointF(50, 30)));

    QPainterPath all;
    AddRoundRectPath(all, 0, 0, 100, 60, 26, kCornersAll);
    EXPECT_FALSE(all.contains(QPointF(1, 59)));
}

// The first pair (100,80) and the second pair (10,20) end up as the bounding box's right-bottom
// and left-top corners, to within half a pixel.
TEST(Shapes, CreateRoundRectPathOrdersItsCorners)
{
    const QPainterPath a = CreateRoundRectPath(100, 80, 10, 20, 10);
    const QRectF b = a.boundingRect();
    EXPECT_NEAR(b.left(), 10, 0.5);
    EXPECT_NEAR(b.top(), 20, 0.5);
    EXPECT_NEAR(b.right(), 100, 0.5);
    EXPECT_NEAR(b.bottom(), 80, 0.5);
}

// With the fifth argument false, the inner rectangle equals the panel. With it true, the panel
// shrinks from {10,20,210,120} to {13,20,209,117}: left +3, right -1, bottom -3, top unchanged.
TEST(Glass, PanelReturnsItsInnerRectangle)
{
    LoadShippedTheme();
    QImage img = Canvas(300, 200);
    QPainter p(&img);
    EXPECT_EQ(DrawGlassPanel(p, 10, 20, 210, 120, false, true), (RECT{10, 20, 210, 120}));
    EXPECT_EQ(DrawGlassPanel(p, 10, 20, 210, 120, true, true), (RECT{13, 20, 209, 117}));
    EXPECT_FALSE(p.hasClipping()) << "the painter's clip is given back";
}

// Across the 80-pixel square, a centre at 0.25 lands at 100 + 0.25·80 = 120, which is red. The
// point (178,178) near the edge is blue within a tolerance of 40. Pixels outside stay black.
TEST(Glow, CentreLiesInsideAnOffsetRectangle)
{
    QImage img = Canvas(200, 200, Qt::black);
    {
        QPainter p(&img);
        // Red centre at a quarter of the rectangle, blue edge.
        FillRadialGlowAt(p, RECT{100, 100, 180, 180}, 0, RGB(0, 0, 255), RGB(255, 0, 0), kCornersAll, 0.25,
                         0.25, 0.3, 0.3);
    }
    EXPECT_TRUE(IsColour(img, 120, 120, Qt::red));
    EXPECT_TRUE(IsColour(img, 178, 178, Qt::blue, 40));
    EXPECT_TRUE(IsColour(img, 50, 50, Qt::black)) << "nothing outside the rectangle";
}

// DrawCheckBox is drawn in states 0, 1 and 2 on a 20-pixel box.
TEST(Marks, StatesDrawNothingASquareOrATick)
{
    auto draw = [](int state) {
        QImage img = Canvas(20, 20);
        QPainter p(&img);
        DrawCheckBox(p, RECT{0, 0, 20, 20}, state, RGB(255, 255, 255), RGB(128, 128, 128), RGB(0, 0, 0));
        return img;
    };
    const QImage none = draw(0), square = draw(2), tick = draw(1);
    EXPECT_TRUE(IsColour(none, 9, 9, Qt::white));
    EXPECT_TRUE(IsColour(square, 8, 8, Qt::black));
    // The square covers (8,8) but ends before (14,14), which is 6 pixels from the 20-pixel edge.
    EXPECT_TRUE(IsColour(square, 14, 14, Qt::white)) << "the square ends 6 pixels in";
    // The tick passes (l + 0.35 w, t + 0.75 h) of the shrunk box.
    EXPECT_FALSE(IsColour(tick, 1 + int(0.35 * 18), 1 + int(0.75 * 18), Qt::white, 60));
    EXPECT_TRUE(IsColour(tick, 9, 3, Qt::white));
}

TEST(Images, GreyUsesTheLuminanceWeights)
{
    QImage src = Canvas(2, 2, QColor(200, 100, 50));
    QImage dst = Canvas(2, 2, Qt::black);
    {
        QPainter p(&dst);
        DrawImageGrey(p, &src, 0, 0, 2, 2, 0);
    }
    // 0.3086·200 + 0.6094·100 + 0.082·50 + 0.5 = 127.26, which truncates to 127. A tolerance of 1
    // allows for rounding.
    const int grey = int(0.3086 * 200 + 0.6094 * 100 + 0.082 * 50 + 0.5);
    EXPECT_TRUE(IsColour(dst, 1, 1, QColor(grey, grey, grey), 1));
    const QImage half = Desaturate(src, 1.0);
    EXPECT_EQ(half.pixelColor(0, 0), QColor(200, 100, 50)) << "saturation 1 leaves the colour";
}

TEST(Images, AlphaScalesTheImage)
{
    QImage src = Canvas(4, 4, Qt::black);
    QImage dst = Canvas(4, 4, Qt::white);
    {
        QPainter p(&dst);
        DrawImageAlpha(p, &src, RECT{0, 0, 4, 4}, 0.5);
    }
    // Black at alpha 0.5 over white gives 255·0.5 ≈ 127 in each channel. A tolerance of 3 covers
    // rounding.
    EXPECT_TRUE(IsColour(dst, 2, 2, QColor(127, 127, 127), 3));
}

TEST(Text, HintFollowsSizeAndWeight)
{
    const QFont text = CreateThemeFont(9, false, false, false, 96);
    const QFont medium = CreateThemeFont(13, false, false, false, 96);
    const QFont title = CreateThemeFont(22, false, false, false, 96);
    const QFont bold = CreateThemeFont(9, true, false, false, 96);
    // At 96 dpi, regular 9-point text is grid-fitted. Both 13- and 22-point text and bold 9-point
    // text are antialiased.
    EXPECT_EQ(ChooseTextHint(text), TextHint::ClearTypeGridFit);
    EXPECT_EQ(ChooseTextHint(medium), TextHint::AntiAlias);
    EXPECT_EQ(ChooseTextHint(title), TextHint::AntiAlias);
    EXPECT_EQ(ChooseTextHint(bold), TextHint::AntiAlias);
}

// Each call lacks one piece: the painter, the font, the brush or the rectangle. None of them may
// mark the canvas.
TEST(Text, MissingPiecesDrawNothing)
{
    QImage img = Canvas(50, 20);
    QPainter p(&img);
    const QFont f = CreateThemeFont(9, false, false, false, 96);
    const QBrush b(Qt::black);
    DrawThemeString(nullptr, 0, 0, 50, 20, L"x", &f, &b, 0, 0);
    DrawThemeString(&p, 0, 0, 50, 20, L"xxxx", nullptr, &b, 0, 0);
    DrawThemeString(&p, 0, 0, 50, 20, L"xxxx", &f, nullptr, 0, 0);
    DrawThemeStringRect(&p, nullptr, L"xxxx", &f, &b, 0, 0);
    // Ending the painter before reading makes the drawn pixels visible in the image.
    p.end();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_TRUE(IsColour(img, x, y, Qt::white, 0));
}

// A 22-point caption in a 60-pixel-wide box must leave every column from 61 on untouched.
TEST(Text, StaysInsideItsRectangleUnlessToldNotToClip)
{
    QImage img = Canvas(200, 40);
    {
        QPainter p(&img);
        const QFont f = CreateThemeFont(22, false, false, false, 96);
        const QBrush b(Qt::black);
        DrawThemeString(&p, 0, 0, 60, 40, L"A long caption that does not fit", &f, &b, 0, 0);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 61; x < 200; ++x)
            ASSERT_TRUE(IsColour(img, x, y, Qt::white, 0)) << x << "," << y;
}

TEST(MemDC, BuffersUntilItEnds)
{
    QImage target = Canvas(50, 50);
    QPainter tp(&target);
    {
        const QRect r(10, 10, 20, 20);
        CMemDC2 dc(&tp, RGB(0, 0, 255), &r);
        EXPECT_TRUE(dc.IsBuffered());
        dc->fillRect(QRect(15, 15, 5, 5), Qt::red);
        // Ending the target painter makes its pixels readable. It is begun again so that the
        // buffer's destructor can copy into it.
        tp.end();
        EXPECT_TRUE(IsColour(target, 16, 16, Qt::white, 0)) << "nothing reaches the target before the end";
        tp.begin(&target);
    }
    tp.end();
    EXPECT_TRUE(IsColour(target, 16, 16, Qt::red, 0)) << "drawn with the target's coordinates";
    // The buffer is first filled with the blue given for the rectangle. The red square keeps the
    // target's coordinates and is not shifted by the rectangle's corner.
    EXPECT_TRUE(IsColour(target, 11, 11, Qt::blue, 0)) << "the rectangle is filled first";
    EXPECT_TRUE(IsColour(target, 5, 5, Qt::white, 0));
}

TEST(MemDC, APrinterContextIsDrawnIntoDirectly)
{
    // A QPicture target makes CMemDC2 skip the buffer: Dc() is the target painter itself, and
    // drawing is recorded as made. The recording is then replayed onto a black canvas to check the
    // result.
    QPicture picture;
    QPainter tp(&picture);
    {
        const QRect r(0, 0, 20, 20);
        CMemDC2 dc(&tp, RGB(255, 255, 255), &r);
        EXPECT_FALSE(dc.IsBuffered());
        EXPECT_EQ(&dc.Dc(), &tp);
        dc->fillRect(QRect(2, 2, 4, 4), Qt::green);
    }
    tp.end();
    QImage replay = Canvas(20, 20, Qt::black);
    QPainter rp(&replay);
    picture.play(&rp);
    rp.end();
    EXPECT_TRUE(IsColour(replay, 3, 3, Qt::green, 0));
}

TEST(MemDC, PermanentContextKeepsTheLastImage)
{
    QImage window = Canvas(40, 40);
    QPainter wp(&window);
    CMemDCPerm background;
    background.Create(&wp, RGB(255, 0, 0), 0, 0, 40, 40);
    background.fillRect(QRect(0, 0, 10, 10), Qt::green);
    background.CopyToTarget();
    wp.end();
    // After CopyToTarget, Target() is null, while Image() keeps the red background with the green
    // corner.
    EXPECT_EQ(background.Target(), nullptr);
    EXPECT_TRUE(IsColour(window, 5, 5, Qt::green, 0));
    EXPECT_TRUE(IsColour(background.Image(), 20, 20, Qt::red, 0)) << "children copy from the kept image";

    // A child starts from its parent's image under it.
    QImage child = Canvas(10, 10, Qt::black);
    QPainter cp(&child);
    CMemDCPerm childBackground;
    // The child's 10×10 area starts from the parent's image at offset (5,5). Child (2,2) reads
    // parent (7,7), which is green. Child (8,8) reads parent (13,13), which is red.
    childBackground.CreateFrom(&cp, background.Image(), 0, 0, 10, 10, 5, 5);
    childBackground.CopyToTarget();
    cp.end();
    EXPECT_TRUE(IsColour(child, 2, 2, Qt::green, 0));
    EXPECT_TRUE(IsColour(child, 8, 8, Qt::red, 0));
}

// Every primitive on one canvas, saved for a person to look at.
TEST(Gallery, DrawingPrimitives)
{
    // Draws each primitive on a 960×640 canvas and saves it. The assertions only check that the
    // save worked and that the picture is not blank.
    LoadShippedTheme();
    const CThemeColors& t = Theme();
    QImage img(960, 640, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(img.rect(), MakeLinearGradient(QRectF(img.rect()), GradientMode::Vertical, t.frame_grad_start,
                                              t.frame_grad_end));
    // DrawGlassPanel returns the inner rectangle, and every later item is placed relative to it.
    const RECT inner = DrawGlassPanel(p, 10, 10, 950, 630, true, true);
    DrawHeaderGlass(p, inner.left + 10, inner.top + 10, inner.right - 10, inner.top + 90, false);
    DrawThemeString(&p, inner.left + 24, inner.top + 14, 600, 40, L"Drawing primitives", &t.TitleFont,
                    &t.bodyTextBrush, kStringAlignNear, kStringAlignNear);
    DrawThemeString(&p, inner.left + 29, inner.top + 54, 700, 36,
                    L"Glass, rounded shapes, marks, images and themed text of the skin.", &t.DescriptionFont,
                    &t.bodyTextBrush, kStringAlignNear, kStringAlignNear);
    DrawHeaderGlass(p, inner.left + 10, inner.top + 100, inner.left + 300, inner.top + 140, true);
    DrawThemeString(&p, inner.left + 20, inner.top + 100, 270, 40, L"Highlighted header", &t.TextFont,
                    &t.bodyTextBrush, kStringAlignNear, kStringAlignCenter);

    // Glass buttons: normal, hover, thin border, fix, malware fix, disabled.
    struct Button {
        // Each caption carries its hover and thin flags and the colour pair passed as
        // DrawGlassButtonBody's last two arguments.
        const wchar_t* caption;
        DWORD top, bottom;
        bool hover, thin;
    } buttons[] = {
        {L"Start Scan", t.button.start, t.button.end, false, false},
        {L"Hover", t.button.overstart, t.button.overend, true, false},
        {L"Thin border", t.button.start, t.button.end, false, true},
        {L"Fix All", t.button.fixstart, t.button.fixend, false, false},
        {L"Remove Malware", t.button.malfixstart, t.button.malfixend, false, false},
    };
    // Buttons are 150 wide at a 160 step, so gaps are 10 pixels. After the five buttons x has
    // moved 800 pixels, which is where the disabled button goes.
    int x = inner.left + 10;
    const int by = inner.top + 160;
    for (const Button& b : buttons) {
        DrawGlassButtonBody(p, x, by, x + 150, by + 44, b.hover, b.thin, b.top, b.bottom);
        const QBrush text(ArgbColor(t.button.text));
        DrawThemeString(&p, x + 3, by, 146, 41, b.caption, &t.ButtonFont, &text, kStringAlignCenter,
                        kStringAlignCenter);
        x += 160;
    }
    DrawGlassDisabled(p, x, by, x + 120, by + 44);
    DrawThemeString(&p, x + 3, by, 116, 41, L"Disabled", &t.ButtonFont, &t.bodyTextBrush, kStringAlignCenter,
                    kStringAlignCenter);

    // Rounded shapes.
    const int sy = inner.top + 230;
    FillRoundRectSolid(p, RECT{inner.left + 10, sy, inner.left + 130, sy + 70}, 16, RGB(230, 240, 250),
                       kCornersAll);
    DrawRoundRectFrame(p, RECT{inner.left + 10, sy, inner.left + 130, sy + 70}, 16, RGB(40, 80, 120), 1.5,
                       kCornersAll);
    DrawRoundRectPanel(p, inner.left + 150, sy, 120, 70, 26, 0xFFEAF2FA, 0xFF2B8BE0, 2,
                       kCornerTopLeft | kCornerTopRight);
    FillRadialGlow(p, RECT{inner.left + 290, sy, inner.left + 450, sy + 70}, 12, RGB(30, 90, 150),
                   RGB(120, 220, 250), kCornersAll);
    DrawRoundRectFrame(p, RECT{inner.left + 470, sy, inner.left + 590, sy + 70}, 0, RGB(255, 255, 255), 1, 0);

    // Marks: list check glyphs, transparent-button boxes, radio buttons.
    const int my = inner.top + 320;
    // Columns 40 pixels apart show states 0, 1 and 2, with check glyphs on top and check boxes 30
    // pixels lower.
    for (int state = 0; state < 3; ++state) {
        const int mx = inner.left + 10 + state * 40;
        DrawCheckGlyph(p, RECT{mx, my, mx + 16, my + 16}, state, RGB(200, 200, 200), RGB(75, 75, 75),
                       RGB(255, 255, 255), RGB(20, 20, 20));
        DrawCheckBox(p, RECT{mx, my + 30, mx + 16, my + 46}, state, RGB(255, 255, 255), RGB(75, 75, 75),
                     RGB(20, 90, 20));
    }
    DrawRadioButton(p, inner.left + 140, my, inner.left + 156, my + 16, false, RGB(255, 255, 255),
                    RGB(75, 75, 75), RGB(30, 120, 200));
    DrawRadioButton(p, inner.left + 180, my, inner.left + 196, my + 16, true, RGB(255, 255, 255),
                    RGB(75, 75, 75), RGB(30, 120, 200));

    // Images: as is, translucent, grey.
    QImage swatch(48, 48, QImage::Format_ARGB32);
    {
        QPainter sp(&swatch);
        sp.fillRect(swatch.rect(), MakeLinearGradient(QRectF(swatch.rect()), GradientMode::ForwardDiagonal,
                                                      0xFFE05A4F, 0xFF3A8FD0));
        sp.setBrush(QColor(255, 210, 60));
        sp.setPen(Qt::NoPen);
        sp.drawEllipse(QRectF(12, 12, 24, 24));
    }
    // The swatch is drawn as is (alpha 1.0), translucent (0.4) and in grey.
    const int iy = inner.top + 390;
    DrawImageAlpha(p, &swatch, RECT{inner.left + 10, iy, inner.left + 58, iy + 48}, 1.0);
    DrawImageAlpha(p, &swatch, RECT{inner.left + 70, iy, inner.left + 118, iy + 48}, 0.4);
    DrawImageGrey(p, &swatch, inner.left + 130, iy, 48, 48, 0);

    // Themed text: alignments, ellipsis, prefixes, glow.
    const int ty = inner.top + 460;
    const QBrush dark(ArgbColor(t.list.item_text));
    FillRoundRectSolid(p, RECT{inner.left + 10, ty, inner.left + 430, ty + 120}, 8, RGB(255, 255, 255),
                       kCornersAll);
    DrawThemeString(&p, inner.left + 20, ty + 5, 400, 20, L"Near aligned, grid-fitted 9-point text",
                    &t.TextFont, &dark, kStringAlignNear, kStringAlignNear);
    DrawThemeString(&p, inner.left + 20, ty + 25, 400, 20, L"Centred &Bold text with a shown prefix",
                    &t.BoldTextFont, &dark, kStringAlignCenter, kStringAlignNear, true);
    DrawThemeString(&p, inner.left + 20, ty + 45, 400, 20, L"Far aligned link text", &t.LinkFont, &dark,
                    kStringAlignFar, kStringAlignNear);
    DrawThemeString(&p, inner.left + 20, ty + 70, 180, 40,
                    L"A long description that wraps and is cut with an ellipsis when it runs out of room",
                    &t.TextFont, &dark, kStringAlignNear, kStringAlignNear);
    DrawThemeString(&p, inner.left + 220, ty + 70, 200, 40, L"Medium bold", &t.MediumBoldFont, &dark,
                    kStringAlignNear, kStringAlignCenter);
    DrawGlowText(p, L"Glowing caption", RGB(16, 40, 70), inner.left + 460, ty, inner.left + 760, ty + 50, 10,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE, CreateThemeFont(13, true, false, false, 96));
    p.end();

    // TAVLO_ARTIFACTS overrides the output folder. create_directories lets the save succeed on a
    // tree without that folder.
    const char* dir = std::getenv("TAVLO_ARTIFACTS");
    const std::filesystem::path out =
        std::filesystem::path(dir ? dir : TAVLO_PROGRAM_DIR "/../artifacts") / "ui-drawing-gallery.png";
    std::filesystem::create_directories(out.parent_path());
    ASSERT_TRUE(img.save(QString::fromStdString(out.string())));
    // Not a blank picture: many distinct colours.
    QSet<QRgb> colours;
    // Sampling every fourth pixel in both directions gives 240·160 = 38,400 samples. More than 200
    // distinct colours must appear among them.
    for (int y = 0; y < img.height(); y += 4)
        for (int xx = 0; xx < img.width(); xx += 4)
            colours.insert(img.pixel(xx, y));
    EXPECT_GT(colours.size(), 200);
}
