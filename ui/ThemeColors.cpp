// ThemeColors.cpp - colors.xml, the theme's brushes and fonts, skin images.
#include "ui/ThemeColors.h"

#include "platform/hostfile.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QRegularExpression>
#include <QScreen>

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

using Accessor = DWORD& (*)(CThemeColors&);

// One colour of colors.xml: its group element, its element name, the fallback value, and a
// function that returns a reference to the field it fills.
struct Entry {
    const char* group;
    const char* element;
    DWORD fallback;
    Accessor slot;
};

// TOP handles the top-level "colors" group. GRP handles a nested field t.g.name read from element
// g inside "controls". link_text lives under "controls" but is a top-level field, so its entry is
// written by hand.
#define TOP(name, fb)                                                                                        \
    {                                                                                                        \
        "colors", #name, fb, [](CThemeColors& t) -> DWORD& { return t.name; }                                \
    }
#define GRP(g, name, fb)                                                                                     \
    {                                                                                                        \
#g, #name, fb, [](CThemeColors & t) -> DWORD& { return t.g.name; }                                   \
    }

// Every colour in the order colors.xml is read, with the value it takes when
// the XML library fails.
const Entry kEntries[] = {
    TOP(body_text, 0xFFFFFFFF),
    TOP(frame_grad_start, 0xFF45909F),
    TOP(frame_grad_end, 0xFFB3CFD8),
    TOP(tab_highlight, 0xFF24C1E0),
    TOP(tab_text, 0xFF000000),
    TOP(client, 0xFFFFFFFF),
    TOP(client_trim, 0xFF808080),
    TOP(progress_text, 0xFF000000),
    TOP(progress_text_detected, 0xFF000000),
    TOP(progress_text_detected_lower, 0xFF000000),
    TOP(results_health_text, 0xFF000000),
    {"controls", "link_text", 0xFF0000FF, [](CThemeColors& t) -> DWORD& { return t.link_text; }},
    GRP(checkbox, box, 0xFF4B4B4B),
    GRP(checkbox, shade, 0xFFE6E6E6),
    GRP(dlg, top_bg_start, 0xBF083B7A),
    GRP(dlg, top_bg_end, 0xBF336699),
    GRP(dlg, top_bg_hl_start, 0xE10C45A2),
    GRP(dlg, top_bg_hl_end, 0xE1477AB7),
    GRP(list, bg, 0xFFFFFFFF),
    GRP(list, group_bg, 0xFFFFFFFF),
    GRP(list, group_txt, 0xFF000000),
    GRP(list, group_border, 0xFF7D7D7D),
    GRP(list, root_text, 0xFF000000),
    GRP(list, root_bg, 0xFFD3E2F1),
    GRP(list, root_bg2, 0xFFB5CBE1),
    GRP(list, item_first_col, 0xFFF2F6FB),
    GRP(list, item_text, 0xFF000000),
    GRP(list, item_bg, 0xFFE3EEF8),
    GRP(list, malware_text, 0xFF8E0F15),
    GRP(list, line, 0xFF7D7D7D),
    GRP(group, txt, 0xFFFFFFFF),
    GRP(group, border_start, 0xC8FFFFFF),
    GRP(group, border_end, 0x19FFFFFF),
    GRP(button, text, 0xFF000000),
    GRP(button, starttext, 0xFF000000),
    GRP(button, start, 0xFF000000),
    GRP(button, end, 0xFF000000),
    GRP(button, overstart, 0xFF000000),
    GRP(button, overend, 0xFF000000),
    GRP(button, fixstart, 0xFF000000),
    GRP(button, fixend, 0xFF000000),
    GRP(button, fixoverstart, 0xFF000000),
    GRP(button, fixoverend, 0xFF000000),
    GRP(button, malfixstart, 0xFF000000),
    GRP(button, malfixend, 0xFF000000),
    GRP(button, malfixoverstart, 0xFF000000),
    GRP(button, malfixoverend, 0xFF000000),
    GRP(home_screen_setting, home_screen_settings_background, 0xFF000000),
    GRP(home_screen_setting, home_screen_settings_control_border, 0xFF000000),
    GRP(home_screen_setting, home_screen_settings_text, 0xFF000000),
    GRP(home_screen_setting, home_screen_settings_list_background, 0xFF000000),
};

#undef TOP
#undef GRP

// The first element of that name below `parent`, searching depth first (an
// element before its descendants, a whole subtree before the next sibling).
// An empty node when there is none; every search below an empty node finds
// nothing again.
pugi::xml_node FindElement(const pugi::xml_node& parent, const char* name)
{
    if (!parent)
        return {};
    return parent.find_node([name](const pugi::xml_node& n) {
        // The comparison is case-sensitive, and only element nodes match.
        return n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0;
    });
}

// Decimal as the C run-time's atoi reads it: leading blanks, an optional
// sign, digits up to the first other character; no digits give 0.
long long LeadingInteger(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = (v * 10 + (s[i] - '0')) & 0xFFFFFFFFFFFFLL; // only the low bits are kept later
    return negative ? -v : v;
}

// One component: the text of the first child node that carries text, at
// most 255 characters. A component without any text counts as 0.
DWORD ReadComponent(const pugi::xml_node& node)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            std::string_view text = c.value();
            if (text.size() > 255)
                text = text.substr(0, 255);
            // Only the low byte is kept. Example: "300" gives 44, and "-1" gives 0xFF.
            return static_cast<DWORD>(LeadingInteger(text)) & 0xFF;
        }
    }
    return 0;
}

DWORD ReadColor(const pugi::xml_node& colorElement)
{
    // A missing element, or one without exactly four child nodes of any kind, gives 0xFFFFFFFF.
    if (!colorElement)
        return 0xFFFFFFFF;
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node c = colorElement.first_child(); c; c = c.next_sibling())
        children.push_back(c);
    if (children.size() != 4)
        return 0xFFFFFFFF;
    DWORD argb = 0;
    for (const auto& c : children)
        argb = (argb << 8) | ReadComponent(c);
    return argb;
}

// An override of the skin folder. It is empty until SetSkinFolder is called, and g_skinMutex
// guards it.
std::wstring g_skinFolder;
std::mutex g_skinMutex;

} // namespace

// ------------------------------------------------------------------ colours

CThemeColors::CThemeColors()
{
    // Every colour starts as opaque black. Brushes and fonts are built only by
    // BuildBrushesAndFonts.
    for (const Entry& e : kEntries)
        e.slot(*this) = 0xFF000000;
}

std::vector<std::pair<std::pair<std::string, std::string>, DWORD>> CThemeColors::Table()
{
    std::vector<std::pair<std::pair<std::string, std::string>, DWORD>> out;
    for (const Entry& e : kEntries)
        out.push_back({{e.group, e.element}, e.fallback});
    return out;
}

DWORD* CThemeColors::Slot(std::string_view group, std::string_view element)
{
    // An empty group means the top-level "colors". An unknown pair gives nullptr. link_text is
    // found under "controls".
    if (group.empty())
        group = "colors";
    for (const Entry& e : kEntries)
        if (group == e.group && element == e.element)
            return &e.slot(*this);
    return nullptr;
}

const DWORD* CThemeColors::Find(std::string_view group, std::string_view element) const
{
    return const_cast<CThemeColors*>(this)->Slot(group, element);
}

void CThemeColors::SetDefaults()
{
    for (const Entry& e : kEntries)
        e.slot(*this) = e.fallback;
}

CThemeColors::LoadResult CThemeColors::Load(const std::wstring& programFolder)
{
    for (const Entry& e : kEntries)
        e.slot(*this) = 0xFF000000;
    const std::filesystem::path path = std::filesystem::path(programFolder) / "colors.xml";
    std::string bytes;
    // At most 1 MiB is read. When the read fails, the colours stay opaque black and no brushes or
    // fonts are built.
    if (!platform::hostfile::ReadRegularFile(path, bytes, std::size_t(1) << 20))
        return LoadResult::FileMissing;
    // The file is 8-bit text in the ANSI code page, cut at its first zero byte
    // as the string it is read into would be.
    const std::string_view text(bytes.c_str());
    return LoadFromText(platform::text::FromAnsi(text));
}

CThemeColors::LoadResult CThemeColors::LoadFromText(std::wstring_view xml)
{
    for (const Entry& e : kEntries)
        e.slot(*this) = 0xFF000000;
    pugi::xml_document doc;
    // The wide text is handed over as wchar_t, so the XML's own encoding declaration does not
    // apply.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size() * sizeof(wchar_t), pugi::parse_default, pugi::encoding_wchar);
    // The library reads leniently: an empty file, text without elements and
    // malformed text (which keeps the elements read so far) all go on with
    // what was read. Only a failure of the library itself gives the fallbacks.
    if (parsed.status == pugi::status_out_of_memory || parsed.status == pugi::status_internal_error) {
        SetDefaults();
        BuildBrushesAndFonts();
        return LoadResult::ParseFailed;
    }
    // "colors" is the first match anywhere in the document. "controls" is searched below it, and
    // each other group below "controls".
    const pugi::xml_node colors = FindElement(doc, "colors");
    const pugi::xml_node controls = FindElement(colors, "controls");
    for (const Entry& e : kEntries) {
        pugi::xml_node parent;
        if (std::strcmp(e.group, "colors") == 0)
            parent = colors;
        else if (std::strcmp(e.group, "controls") == 0)
            parent = controls;
        else
            parent = FindElement(controls, e.group);
        // An element missing from the file gives 0xFFFFFFFF, not the entry's fallback. Fallbacks
        // appear only on the library failure above.
        e.slot(*this) = ReadColor(FindElement(parent, e.element));
    }
    BuildBrushesAndFonts();
    return LoadResult::Loaded;
}

void CThemeColors::BuildBrushesAndFonts(int dpiX, int dpiY)
{
    itemTextBrush = QBrush(ArgbColor(list.item_text));
    bodyTextBrush = QBrush(ArgbColor(body_text));
    clientBrush = QBrush(ArgbColor(client));
    // The same client colour, forced opaque.
    clientGdiBrush = QBrush(ArgbColor(client | 0xFF000000));

    if (QGuiApplication::instance() == nullptr)
        return; // fonts need the application; a theme read without one has none
    if (dpiX <= 0)
        dpiX = ScreenDpiX();
    if (dpiY <= 0)
        dpiY = ScreenDpiY();
    // Points are scaled down by the DPI and then turned back into pixels at dpiY. Example: 22
    // points at 96 DPI give 29 px; at 144 DPI they become 14 points and then 28 px.
    const int title = ScaleThemePoints(22, dpiX);
    const int medium = ScaleThemePoints(13, dpiX);
    const int text = ScaleThemePoints(9, dpiX);
    TitleFont = CreateThemeFont(title, false, false, false, dpiY);
    TitleUnderlineFont = CreateThemeFont(title, false, false, true, dpiY);
    DescriptionFont = CreateThemeFont(text, false, false, false, dpiY);
    MediumFont = CreateThemeFont(medium, false, false, false, dpiY);
    MediumBoldFont = CreateThemeFont(medium, true, false, false, dpiY);
    TextFont = CreateThemeFont(text, false, false, false, dpiY);
    ButtonFont = CreateThemeFont(text, false, false, false, dpiY);
    BoldTextFont = CreateThemeFont(text, true, false, false, dpiY);
    LinkFont = CreateThemeFont(text, false, false, true, dpiY);
}

CThemeColors& Theme()
{
    // Built on first use, with every colour opaque black until a load.
    static CThemeColors theme;
    return theme;
}

[[noreturn]] void ExitWithInstallationError()
{
    platform::ui::MessageBox(nullptr, kInstallationErrorText, L"", platform::ui::MB_OK);
    // Ends the process with status 0 once the box is dismissed.
    std::exit(0);
}

void LoadThemeOrExit(const std::wstring& programFolder)
{
    // Only a missing file ends the program. A library failure goes on with the fallbacks.
    if (Theme().Load(programFolder) == CThemeColors::LoadResult::FileMissing)
        ExitWithInstallationError();
}

// -------------------------------------------------------------------- fonts

int ScreenDpiX()
{
    if (QGuiApplication::instance() != nullptr)
        if (const QScreen* s = QGuiApplication::primaryScreen())
            return qRound(s->logicalDotsPerInchX());
    // 96 is used when there is no application or no primary screen.
    return 96;
}

int ScreenDpiY()
{
    if (QGuiApplication::instance() != nullptr)
        if (const QScreen* s = QGuiApplication::primaryScreen())
            return qRound(s->logicalDotsPerInchY());
    return 96;
}

int ScaleThemePoints(int points, int dpiX)
{
    if (dpiX <= 0)
        return points;
    // Integer division truncates. Example: 13 points at 120 DPI give 10.
    return points * 96 / dpiX;
}

int ThemePointsToPixels(int points, int dpiY)
{
    // The rounded multiply-divide of the points-to-height conversion.
    const long long num = static_cast<long long>(points) * dpiY;
    // Halves are rounded away from zero. Example: 9 points at 96 DPI give (864 + 36) / 72 = 12 px.
    return static_cast<int>((num + (num >= 0 ? 36 : -36)) / 72);
}

QFont CreateThemeFont(int points, bool bold, bool italic, bool underline, int dpiY)
{
    QFont font = QGuiApplication::instance() != nullptr ? QApplication::font() : QFont();
    // A size of -1 keeps the base font's size. Any other size is at least 1 pixel.
    if (points != -1) {
        if (dpiY <= 0)
            dpiY = ScreenDpiY();
        font.setPixelSize(std::max(1, ThemePointsToPixels(points, dpiY)));
    }
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(italic);
    font.setUnderline(underline);
    font.setStrikeOut(false);
    return font;
}

// --------------------------------------------------------------- colour help

QColor ArgbColor(DWORD argb)
{
    // Alpha is the top byte, then red, green and blue.
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24));
}

DWORD GdiToArgb(DWORD colorref)
{
    const DWORD r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
    // Red and blue change places, and the result is always opaque. Example: RGB(10, 20, 30)
    // becomes 0xFF0A141E.
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// -------------------------------------------------------------- skin images

std::wstring SkinFolder()
{
    std::lock_guard lock(g_skinMutex);
    if (!g_skinFolder.empty())
        return g_skinFolder;
    // Without an override, skins come from the program's folder.
    return platform::lib::ProgramFolder().wstring();
}

void SetSkinFolder(const std::wstring& folder)
{
    std::lock_guard lock(g_skinMutex);
    g_skinFolder = folder;
}

std::unique_ptr<QImage> LoadSkinImage(const std::wstring& relativePath)
{
    return LoadSkinImage(SkinFolder(), relativePath);
}

std::unique_ptr<QImage> LoadSkinImage(const std::wstring& programFolder, const std::wstring& relativePath)
{
    // The name as it would be composed: folder, separator, relative path.
    if (programFolder.size() + 1 + relativePath.size() > MAX_PATH)
        return nullptr;
    QDir dir(QString::fromStdWString(programFolder));
    QString current = dir.absolutePath();
    // Both kinds of slash separate parts, and empty parts are dropped, so doubled or leading
    // separators do not matter.
    const QStringList parts = QString::fromStdWString(relativePath)
                                  .split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    for (const QString& part : parts) {
        const QString exact = current + QLatin1Char('/') + part;
        // The exact name is tried first. The case-blind directory scan runs only when it fails,
        // and the first matching entry in listing order wins.
        if (QFileInfo::exists(exact)) {
            current = exact;
            continue;
        }
        // The skin names its files with mixed and varying case: match each
        // component without regard to it.
        const QStringList entries =
            QDir(current).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QString found;
        for (const QString& e : entries) {
            if (platform::text::EqualsNoCase(e.toStdWString(), part.toStdWString())) {
                found = e;
                break;
            }
        }
        if (found.isEmpty())
            return nullptr;
        current += QLatin1Char('/') + found;
    }
    // Every page loads the same frame images, and a skin image is decoded
    // once per file version rather than once per page: the copies share the
    // pixels until one of them is painted on.
    const QFileInfo info(current);
    // Size and modification time are part of the key, so a changed file is decoded again under a
    // new key.
    const QString key = current + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                        QString::number(info.lastModified().toMSecsSinceEpoch());
    static std::mutex cacheLock;
    static std::unordered_map<QString, QImage> cache;
    {
        std::lock_guard lock(cacheLock);
        if (auto it = cache.find(key); it != cache.end())
            return std::make_unique<QImage>(it->second);
    }
    // The lock is not held while decoding, so two threads can decode the same file. emplace then
    // keeps whichever copy arrived first.
    auto image = ReadImageFile(current);
    if (!image)
        return nullptr;
    std::lock_guard lock(cacheLock);
    cache.emplace(key, *image);
    return image;
}

std::unique_ptr<QImage> ReadImageFile(const QString& path)
{
    auto image = std::make_unique<QImage>();
    // Paths starting with ':' are Qt resources and are read by QImageReader directly.
    if (path.startsWith(QLatin1Char(':'))) {
        QImageReader reader(path);
        return reader.read(image.get()) && !image->isNull() ? std::move(image) : nullptr;
    }
    std::string bytes;
    // Files are read whole, up to 64 MiB, and the format is hinted from the suffix.
    if (!platform::hostfile::ReadRegularFile(QFile::encodeName(path).toStdString(), bytes,
                                             std::size_t(64) << 20))
        return nullptr;
    // fromRawData does not copy, so bytes must outlive data, buffer and reader. All of them are
    // locals of this scope.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, QFileInfo(path).suffix().toLatin1());
    return reader.read(image.get()) && !image->isNull() ? std::move(image) : nullptr;
}

} // namespace ui
