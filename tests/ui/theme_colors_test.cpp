// theme_colors_test.cpp - colors.xml, the theme fonts and skin images.
#include "ui/ThemeColors.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using ui::CThemeColors;

namespace {

// Builds the four children a, r, g and b of a colour element from decimal numbers; the loader
// packs them as alpha, red, green and blue from the high byte down, so C(255, 24, 193, 224) reads
// as 0xFF18C1E0.
std::wstring C(int a, int r, int g, int b)
{
    return L"<a>" + std::to_wstring(a) + L"</a><r>" + std::to_wstring(r) + L"</r><g>" + std::to_wstring(g) +
           L"</g><b>" + std::to_wstring(b) + L"</b>";
}

// True only if every entry of the table holds value; the first mismatch ends the walk, and the
// result of Find is dereferenced directly, so every name pair in the table must resolve.
bool AllColours(const CThemeColors& t, DWORD value)
{
    for (const auto& [name, fallback] : CThemeColors::Table())
        if (*t.Find(name.first, name.second) != value)
            return false;
    return true;
}

// A fresh directory under /tmp for the life of one test, removed with everything in it when the
// object goes out of scope.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/tavlo-skin-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

// A theme that has not loaded anything reads as opaque black in every entry.
TEST(ThemeColors, EverythingIsBlackBeforeLoading)
{
    CThemeColors t;
    EXPECT_TRUE(AllColours(t, 0xFF000000));
}

// Each text still counts as Loaded: text that yields no usable colour is not an error, and every
// entry it leaves unset becomes white.
TEST(ThemeColors, FilesWithoutUsableColoursGiveWhite)
{
    const wchar_t* texts[] = {
        L"",               // empty file
        L"just some text", // no elements
        L"<colors/>",      // an empty colors element
        L"<colors></colors>",
        L"<other><x/></other>",                 // no colors element at all
        L"<colors><body_text><a>1</a></colors>" // malformed: what was read so far counts
    };
    // A new theme per text, so no colour from an earlier text can carry over.
    for (const wchar_t* text : texts) {
        CThemeColors t;
        EXPECT_EQ(t.LoadFromText(text), CThemeColors::LoadResult::Loaded);
        EXPECT_TRUE(AllColours(t, 0xFFFFFFFF)) << std::wstring(text).size();
    }
}

TEST(ThemeColors, ComponentsAreReadInOrderWhateverTheirNames)
{
    struct Row {
        std::wstring element;
        DWORD expected;
    };
    // Trace of the third row: 300 & 0xFF = 0x2C, 256 gives 0x00, -1 gives 0xFF, and " 12abc" reads
    // as 12 = 0x0C, giving 0x2C00FF0C. The first row shows that the child names are not checked,
    // only their order.
    const Row rows[] = {
        {L"<body_text><x>255</x><y>255</y><z>0</z><w>0</w></body_text>", 0xFFFF0000},
        {L"<body_text>" + C(255, 24, 193, 224) + L"</body_text>", 0xFF18C1E0},
        // low 8 bits of each component
        {L"<body_text><a>300</a><r>256</r><g>-1</g><b> 12abc</b></body_text>", 0x2C00FF0C},
        // three or five children: white
        {L"<body_text><a>1</a><r>2</r><g>3</g></body_text>", 0xFFFFFFFF},
        {L"<body_text><a>1</a><r>2</r><g>3</g><b>4</b><c>5</c></body_text>", 0xFFFFFFFF},
        // a component without text counts as 0
        {L"<body_text><a>255</a><r/><g>3</g><b>4</b></body_text>", 0xFF000304},
    };
    for (const Row& r : rows) {
        CThemeColors t;
        t.LoadFromText(L"<colors>" + r.element + L"</colors>");
        EXPECT_EQ(t.body_text, r.expected) << std::string(r.element.begin(), r.element.end());
    }
}

// The loader takes the first colors element in depth-first order, even inside other elements, and
// looks up each name within that element only.
TEST(ThemeColors, LookupsSearchDepthFirst)
{
    CThemeColors t;
    t.LoadFromText(L"<root><deep><colors>"
                   L"<controls><link_text>" +
                   C(255, 1, 2, 3) +
                   L"</link_text>"
                   L"<client>" +
                   C(255, 9, 9, 9) +
                   L"</client>"
                   L"<list><item_text>" +
                   C(255, 4, 5, 6) +
                   L"</item_text></list></controls>"
                   L"<client>" +
                   C(255, 7, 7, 7) +
                   L"</client>"
                   L"</colors></deep>"
                   L"<colors><body_text>" +
                   C(255, 1, 1, 1) + L"</body_text></colors></root>");
    EXPECT_EQ(t.link_text, 0xFF010203u);
    EXPECT_EQ(t.list.item_text, 0xFF040506u);
    // controls comes first, so its client wins over the top-level one
    EXPECT_EQ(t.client, 0xFF090909u);
    // the second colors element is never read
    EXPECT_EQ(t.body_text, 0xFFFFFFFFu);
    // a group outside controls is not found
    EXPECT_EQ(t.button.text, 0xFFFFFFFFu);
}

// SetDefaults fills each entry with its fallback from the table, which need not be the white that
// a missing element gives.
TEST(ThemeColors, FallbacksMatchTheTable)
{
    CThemeColors t;
    t.SetDefaults();
    EXPECT_EQ(t.body_text, 0xFFFFFFFFu);
    EXPECT_EQ(t.frame_grad_start, 0xFF45909Fu);
    EXPECT_EQ(t.tab_text, 0xFF000000u);
    EXPECT_EQ(t.link_text, 0xFF0000FFu);
    EXPECT_EQ(t.dlg.top_bg_hl_end, 0xE1477AB7u);
    EXPECT_EQ(t.list.malware_text, 0xFF8E0F15u);
    EXPECT_EQ(t.group.border_end, 0x19FFFFFFu);
    for (DWORD c : {t.button.text, t.button.start, t.button.end, t.button.malfixoverend,
                    t.home_screen_setting.home_screen_settings_text})
        EXPECT_EQ(c, 0xFF000000u);
    // The table has one entry per colour; a colour added or removed changes this count.
    EXPECT_EQ(CThemeColors::Table().size(), 51u);
}

// An empty directory has no colours file, and Load reports that instead of loading defaults.
TEST(ThemeColors, AMissingFileIsReported)
{
    TempDir dir;
    CThemeColors t;
    EXPECT_EQ(t.Load(dir.path.wstring()), CThemeColors::LoadResult::FileMissing);
}

// The shipped theme keeps every text readable on what it is drawn on.
TEST(ThemeColors, TheShippedThemeIsReadable)
{
    // Loads the theme shipped with the sources and checks pairs of text and background against the
    // contrast ratio of WCAG.
    CThemeColors t;
    ASSERT_EQ(t.Load(std::filesystem::path(TAVLO_SOURCE_DIR "/resources").wstring()),
              CThemeColors::LoadResult::Loaded);
    // Every colour is in the file: none fell back to the white of a missing element.
    EXPECT_NE(t.button.start, 0xFFFFFFFFu);
    EXPECT_NE(t.home_screen_setting.home_screen_settings_text, 0xFFFFFFFFu);
    // Relative luminance from the red, green and blue bytes; the alpha byte is ignored.
    auto luminance = [](DWORD c) {
        auto ch = [](int v) {
            const double s = v / 255.0;
            // Turns an sRGB channel into linear light, with the straight segment for very dark
            // values.
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch((c >> 16) & 255) + 0.7152 * ch((c >> 8) & 255) + 0.0722 * ch(c & 255);
    };
    auto contrast = [&](DWORD a, DWORD b) {
        double x = luminance(a), y = luminance(b);
        if (x < y)
            std::swap(x, y);
        // The ratio runs from 1 for equal colours to 21 for white on black: (1 + 0.05) / (0 +
        // 0.05). The 4.5 checked below is the usual minimum for normal text.
        return (x + 0.05) / (y + 0.05);
    };
    struct Pair {
        const char* what;
        DWORD text, background;
    };
    const Pair pairs[] = {
        {"button caption on its gradient top", t.button.text, t.button.start},
        {"button caption on its gradient bottom", t.button.text, t.button.end},
        {"fix button caption", t.button.text, t.button.fixstart},
        {"malware fix button caption", t.button.text, t.button.malfixend},
        {"page text on glass", t.body_text, t.dlg.top_bg_end},
        {"tab caption on the frame", t.tab_text, t.frame_grad_start},
        {"list item", t.list.item_text, t.list.item_bg},
        {"category header", t.list.root_text, t.list.root_bg2},
        {"group header", t.list.group_txt, t.list.group_bg},
        {"malware result", t.list.malware_text, t.list.item_bg},
        {"home screen settings", t.home_screen_setting.home_screen_settings_text,
         t.home_screen_setting.home_screen_settings_background},
    };
    for (const Pair& p : pairs)
        EXPECT_GE(contrast(p.text, p.background), 4.5) << p.what;
}

// Scaling keeps pixel height when the pixels per inch grow from 96, and truncates: 22 x 96 / 120 =
// 17.6 gives 17, and 9 x 96 / 120 = 7.2 gives 7.
TEST(ThemeFonts, PointsScaleWithThePixelsPerInch)
{
    EXPECT_EQ(ui::ScaleThemePoints(22, 96), 22);
    EXPECT_EQ(ui::ScaleThemePoints(13, 96), 13);
    EXPECT_EQ(ui::ScaleThemePoints(22, 120), 17);
    EXPECT_EQ(ui::ScaleThemePoints(13, 120), 10);
    EXPECT_EQ(ui::ScaleThemePoints(9, 120), 7);
    // nearly the same pixel height either way
    EXPECT_EQ(ui::ThemePointsToPixels(22, 96), 29);
    EXPECT_EQ(ui::ThemePointsToPixels(17, 120), 28);
    const QFont bold = ui::CreateThemeFont(13, true, false, true, 96);
    // 13 x 96 / 72 = 17.3, so the font is 17 pixels tall.
    EXPECT_EQ(bold.pixelSize(), 17);
    EXPECT_TRUE(bold.bold());
    EXPECT_TRUE(bold.underline());
}

// One real image under images/Main, one file named as a PNG that holds no image, then lookups
// under several spellings of the same path.
TEST(SkinImages, PathsResolveWithoutRegardToCaseOrSeparator)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path / "images" / "Main");
    QImage img(4, 3, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString((dir.path / "images/Main/bg.png").string())));
    std::ofstream(dir.path / "images/Main/broken.png") << "not a picture";
    const std::wstring folder = dir.path.wstring();

    // Each spelling differs from the path on disk only in letter case or in the kind of slash, and
    // each must load the 4 by 3 image.
    for (const wchar_t* rel :
         {L"images/Main/bg.png", L"images/main/bg.png", L"IMAGES\\MAIN\\BG.PNG", L"Images\\main/Bg.png"}) {
        auto loaded = ui::LoadSkinImage(folder, rel);
        ASSERT_TRUE(loaded) << std::wstring(rel).size();
        EXPECT_EQ(loaded->size(), QSize(4, 3));
    }
    // A missing file, an unreadable one, an empty name and a 300-character file name each give no
    // image.
    EXPECT_FALSE(ui::LoadSkinImage(folder, L"images/Main/missing.png"));
    EXPECT_FALSE(ui::LoadSkinImage(folder, L"images/Main/broken.png"));
    EXPECT_FALSE(ui::LoadSkinImage(folder, L""));
    EXPECT_FALSE(ui::LoadSkinImage(folder, L"images/Main/" + std::wstring(300, L'x') + L".png"));
}
