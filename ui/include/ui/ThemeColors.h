// ThemeColors.h - the one colour theme of the program (colors.xml), its
// brushes and fonts, and the skin image loader.
//
// The theme is read once at start-up, before any window exists, and is
// read-only afterwards; windows read its members directly on the window
// thread. Colours are 32-bit ARGB (alpha in the top byte). In the text of the
// toolkit a colour is named by its colors.xml group and element, as
// list/item_text; colours of the top level by element alone.
#pragma once

#include "platform/wintypes.h"

#include <QBrush>
#include <QFont>
#include <QImage>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The installation message shown when a required skin file is missing.
inline constexpr const wchar_t* kInstallationErrorText =
    L"There appears to be an error with your installation.  Please reinstall the application";

class CThemeColors {
public:
    // Every colour starts opaque black, as before anything is read.
    CThemeColors();

    // ---- colours, by group, in colors.xml order
    DWORD body_text;
    DWORD frame_grad_start;
    DWORD frame_grad_end;
    DWORD tab_highlight;
    DWORD tab_text;
    DWORD client;
    DWORD client_trim;
    DWORD progress_text;
    DWORD progress_text_detected;
    DWORD progress_text_detected_lower;
    DWORD results_health_text;
    DWORD link_text; // controls/link_text

    struct Checkbox {
        DWORD box, shade;
    } checkbox;
    struct Dlg {
        DWORD top_bg_start, top_bg_end, top_bg_hl_start, top_bg_hl_end;
    } dlg;
    struct List {
        DWORD bg, group_bg, group_txt, group_border, root_text, root_bg, root_bg2, item_first_col, item_text,
            item_bg, malware_text, line;
    } list;
    struct Group {
        DWORD txt, border_start, border_end;
    } group;
    struct Button {
        DWORD text, starttext, start, end, overstart, overend, fixstart, fixend, fixoverstart, fixoverend,
            malfixstart, malfixend, malfixoverstart, malfixoverend;
    } button;
    struct HomeScreenSetting {
        DWORD home_screen_settings_background, home_screen_settings_control_border, home_screen_settings_text,
            home_screen_settings_list_background;
    } home_screen_setting;

    // ---- brushes (made from the colours after loading)
    QBrush itemTextBrush;  // list/item_text
    QBrush bodyTextBrush;  // body_text
    QBrush clientBrush;    // client
    QBrush clientGdiBrush; // client without its alpha, for dialog and control backgrounds

    // ---- fonts
    QFont TitleFont;          // 22 pt
    QFont TitleUnderlineFont; // 22 pt, underlined
    QFont DescriptionFont;    // 9 pt
    QFont MediumFont;         // 13 pt
    QFont MediumBoldFont;     // 13 pt bold
    QFont TextFont;           // 9 pt
    QFont ButtonFont;         // 9 pt
    QFont BoldTextFont;       // 9 pt bold
    QFont LinkFont;           // 9 pt underlined

    enum class LoadResult {
        Loaded,      // colours read from the file (missing ones are white)
        ParseFailed, // the XML library failed: the fallback colours apply
        FileMissing, // colors.xml could not be opened: the program cannot start
    };

    // Reads <folder>/colors.xml, then makes the brushes and fonts. The file is
    // taken as 8-bit text in the ANSI code page.
    LoadResult Load(const std::wstring& programFolder);
    // The same from text already in memory (the file's content).
    LoadResult LoadFromText(std::wstring_view xml);
    // The fallback colours, used when the XML library fails.
    void SetDefaults();
    // Brushes from the colours and fonts for the screen's pixels per inch.
    void BuildBrushesAndFonts(int dpiX = 0, int dpiY = 0);

    // One colour by group and element ("list", "item_text"); the top-level
    // colours by an empty group or "colors". Null for an unknown name.
    const DWORD* Find(std::string_view group, std::string_view element) const;

    // Every colour in file order, with its fallback value.
    static std::vector<std::pair<std::pair<std::string, std::string>, DWORD>> Table();

private:
    DWORD* Slot(std::string_view group, std::string_view element);
};

// The process-wide theme.
CThemeColors& Theme();

// Loads the process-wide theme from the program folder. A missing colors.xml
// shows the installation message and ends the process with exit code 0, before
// any window exists.
void LoadThemeOrExit(const std::wstring& programFolder);

// Shows the installation message (OK, no caption of its own) and ends the
// process with exit code 0.
[[noreturn]] void ExitWithInstallationError();

// A font from the system's message font: `points` scaled to pixels for the
// screen's vertical pixels per inch (-1 keeps the message font's own size).
QFont CreateThemeFont(int points, bool bold, bool italic, bool underline, int dpiY = 0);

// The theme's point-size scaling: points x 96 / horizontal pixels per inch,
// truncated (22, 13, 9 stay at 96 dpi and become 17, 10, 7 at 120 dpi).
int ScaleThemePoints(int points, int dpiX);
// Pixel height of a font of `points` at `dpiY` (rounded multiply-divide).
int ThemePointsToPixels(int points, int dpiY);

// The screen's pixels per inch (96 when there is no screen).
int ScreenDpiX();
int ScreenDpiY();

// Loads a skin image: `relativePath` below the program folder, with "/" or
// "\" as separators, each component matched without regard to case. Null when
// the file is missing, unreadable, not an image, or the composed path is
// longer than MAX_PATH.
std::unique_ptr<QImage> LoadSkinImage(const std::wstring& relativePath);
std::unique_ptr<QImage> LoadSkinImage(const std::wstring& programFolder, const std::wstring& relativePath);
// Decodes the image file at `path`, read through the host-file gate (Qt's
// own open would wait at a FIFO in its place); a resource (":/...") is read
// by Qt. Null when it is no plain file or no image.
std::unique_ptr<QImage> ReadImageFile(const QString& path);

// The program folder skin images are read from (the program's own folder
// unless set).
std::wstring SkinFolder();
void SetSkinFolder(const std::wstring& folder);

// 0xAARRGGBB -> QColor, and a GDI colour (red in the low byte) -> opaque ARGB.
QColor ArgbColor(DWORD argb);
DWORD GdiToArgb(DWORD colorref);
constexpr DWORD RGB(BYTE r, BYTE g, BYTE b)
{
    return DWORD(r) | DWORD(g) << 8 | DWORD(b) << 16;
}

} // namespace ui
