// LinkField.cpp - the link field: markup parsing, layout and clicks.
#include "ui/LinkField.h"

#include "platform/debug.h"
#include "platform/ui/messages.h"
#include "ui/KeyboardFocus.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// The program's counter of link-field control ids.
UINT g_nextLinkFieldId = kFirstLinkFieldId;

// The words of a text: split at spaces, a run of spaces separating like one;
// the spaces beyond the first stay at the end of the word before them.
std::vector<std::wstring> SplitWords(const std::wstring& text)
{
    std::vector<std::wstring> words;
    std::size_t start = 0;
    // Uses <= so the word after the last space is still read. Example: "a  b" gives {"a ", "b"}. A
    // leading space is dropped because there is no word before it, and a single trailing space
    // adds nothing.
    while (start <= text.size()) {
        std::size_t space = text.find(L' ', start);
        if (space == std::wstring::npos)
            space = text.size();
        std::wstring word = text.substr(start, space - start);
        if (word.empty()) {
            // Another space of a run: it belongs to the word before it.
            if (space < text.size() && !words.empty())
                words.back() += L' ';
        } else {
            words.push_back(std::move(word));
        }
        // This can step one past the end, which ends the loop.
        start = space + 1;
    }
    return words;
}

// The visible text of a link's markup as the layout shows it: between the
// first ">" and "</" (or the end).
std::wstring ShownLinkText(const std::wstring& run)
{
    // Example: "<A id=3>Help</A>" has '>' at 7 and "</" at 12, giving substr(8, 4) = "Help".
    // Markup without '>' shows nothing.
    const std::size_t open = run.find(L'>');
    if (open == std::wstring::npos)
        return {};
    const std::size_t close = run.find(L"</", open + 1);
    return run.substr(open + 1, close == std::wstring::npos ? std::wstring::npos : close - open - 1);
}

bool IsLinkRun(const std::wstring& run)
{
    return !run.empty() && run[0] == L'<' && run.find(L'>') != std::wstring::npos;
}

// The width a run takes: trailing spaces take no room.
qreal RunWidth(const QFontMetricsF& metrics, const std::wstring& run)
{
    // A run that is empty or all spaces takes no width.
    std::size_t end = run.find_last_not_of(L' ');
    if (end == std::wstring::npos)
        return 0;
    return metrics.horizontalAdvance(QString::fromStdWString(run.substr(0, end + 1)));
}

QFont LinkFontOf(const QFont& plain)
{
    // The plain font's family and unit, one unit smaller, underlined.
    QFont link = plain;
    // Qt reports pixelSize() as -1 when the font was sized in points, so the branch follows
    // whichever unit the font uses. A pixel size never drops below 1, and a point size of 1 or
    // less is left as it is.
    if (plain.pixelSize() > 0)
        link.setPixelSize(std::max(1, plain.pixelSize() - 1));
    else if (plain.pointSizeF() > 1)
        link.setPointSizeF(plain.pointSizeF() - 1);
    link.setUnderline(true);
    return link;
}

} // namespace

CLinkField::CLinkField()
{
    // Mouse tracking delivers mouseMoveEvent without a button held, which the hand cursor over
    // links needs. The field stays hidden until Create shows it.
    setMouseTracking(true);
    hide();
}

CLinkField::~CLinkField() = default;

bool CLinkField::Create(QWidget* parent)
{
    if (parent == nullptr)
        return false;
    setParent(parent);
    // Every successful Create takes a fresh id from the shared counter, and the object name
    // carries it. Calling Create twice gives the field a new id.
    id_ = g_nextLinkFieldId++;
    setObjectName(QString::number(id_));
    setWindowTitle(QStringLiteral("LinkField"));
    // Before SetText there are no links, so a new field is not a Tab stop.
    setFocusPolicy(KeyLinks().empty() ? Qt::NoFocus : Qt::TabFocus);
    // Created with zero size; the caller has to set the real geometry.
    setGeometry(0, 0, 0, 0);
    // A font set by SetFontSize before Create is kept.
    if (!fontSet_) {
        font_ = CreateThemeFont(-1, false, false, false);
        fontSet_ = true;
    }
    show();
    return true;
}

void CLinkField::SetFontSize(int points, bool bold)
{
    // Scaled by 96 / the screen's pixels per inch, so the text keeps its
    // pixel size on any resolution.
    const int dpiY = ScreenDpiY();
    // Example: 10 points on a 120 dpi screen gives 10*96/120 = 8. Integer division truncates. A
    // dpi of 0 or less leaves the size unscaled.
    const int scaled = dpiY > 0 ? points * 96 / dpiY : points;
    font_ = CreateThemeFont(scaled, bold, false, false);
    fontSet_ = true;
}

void CLinkField::SetText(const std::wstring& text)
{
    runs_.clear();
    links_.clear();
    const std::vector<std::wstring> words = SplitWords(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Only a word starting with "<A" (case-sensitive) opens a link; every other word becomes a
        // plain run.
        if (words[i].rfind(L"<A", 0) != 0) {
            runs_.push_back(words[i]);
            continue;
        }
        // A link: its words up to and including the one that closes it.
        std::wstring markup = words[i];
        // Words are joined back with single spaces until one holds "</A>". An unclosed link
        // swallows the rest of the text.
        while (markup.find(L"</A>") == std::wstring::npos && i + 1 < words.size())
            markup += L' ' + words[++i];
        // A link without "id=" is still kept as a run and drawn in the link style, but it gets no
        // links_ entry, so it cannot be clicked, focused or pressed.
        const std::size_t idAt = markup.find(L"id=");
        if (idAt != std::wstring::npos) {
            const std::size_t gt = markup.find(L'>', idAt);
            int id = 0;
            // Reads decimal digits after "id=" up to '>' or the first non-digit. Example: "id=12>"
            // gives 12, while a quoted id="5" gives 0.
            for (std::size_t k = idAt + 3; k < markup.size() && k != gt && iswdigit(markup[k]); ++k)
                id = id * 10 + (markup[k] - L'0');
            std::wstring shown;
            if (gt != std::wstring::npos) {
                // The map key runs from '>' to the next '<'. Layout and KeyLinks look links up by
                // ShownLinkText, which stops at "</", so the two agree only when the shown text
                // contains no '<'.
                const std::size_t lt = markup.find(L'<', gt + 1);
                shown = markup.substr(gt + 1, lt == std::wstring::npos ? std::wstring::npos : lt - gt - 1);
            }
            // Links are keyed by their shown text. A second link with the same text keeps the
            // first one's id and shares its entry. The rect stays empty until the field is
            // painted.
            links_.try_emplace(shown, Link{id, QRectF(), false});
        }
        runs_.push_back(std::move(markup));
    }
    // A new text starts the keyboard walk at its first link.
    keyLink_ = 0;
    platform::debug::Output(L"link field: " + text);
    // Only a field with something to press is a Tab stop.
    setFocusPolicy(KeyLinks().empty() ? Qt::NoFocus : Qt::TabFocus);
}

int CLinkField::Relayout()
{
    // With no painter, Layout only measures. It draws nothing and leaves the stored link rects
    // unchanged.
    return Layout(nullptr);
}

int CLinkField::Layout(QPainter* g)
{
    const QRect client = rect();
    // A transparent field skips the fill, so what PaintOverParent puts beneath shows through.
    if (g != nullptr && !transparent)
        g->fillRect(client, ArgbColor(backgroundColour));

    const QFont plain = font_;
    const QFont link = LinkFontOf(plain);
    const QFontMetricsF plainMetrics(plain), linkMetrics(link);
    const qreal lineHeight = plainMetrics.lineSpacing();

    qreal indent = 0;
    if (leadingImage != nullptr && !leadingImage->isNull()) {
        if (g != nullptr)
            g->drawImage(QPointF(client.left(), client.top()), *leadingImage);
        // The image is drawn once at the top left, and every line, including wrapped ones, starts
        // 5 px past its right edge.
        indent = leadingImage->width() + 5;
    }
    qreal x = client.left() + indent;
    qreal y = client.top();
    // The gap between runs is half a space wide, truncated to whole pixels.
    const int gap = static_cast<int>(plainMetrics.horizontalAdvance(QLatin1Char(' ')) / 2);

    for (const std::wstring& run : runs_) {
        const bool isLink = IsLinkRun(run);
        const std::wstring shown = isLink ? ShownLinkText(run) : run;
        const QFontMetricsF& metrics = isLink ? linkMetrics : plainMetrics;
        const qreal width = RunWidth(metrics, shown);
        // Wraps when the run would pass the right edge. A run wider than the whole line still
        // wraps first, so an overlong first run leaves the first line empty.
        if (x + width > client.x() + client.width()) {
            x = client.left() + indent;
            y += lineHeight + 1;
        }
        const QRectF where(x, y, width, metrics.height());
        if (g != nullptr) {
            g->save();
            g->setFont(isLink ? link : plain);
            g->setPen(ArgbColor(isLink ? linkColour : textColour));
            // The drawing box is wider than the measured width, so glyph overhang and the trailing
            // spaces excluded by RunWidth are not clipped or elided.
            g->drawText(QRectF(x, y, width + metrics.maxWidth() + 1, metrics.height()),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdWString(shown));
            g->restore();
            if (isLink) {
                // Link rects are only updated while painting, so mouse and focus hit tests use the
                // last painted layout.
                auto found = links_.find(shown);
                if (found != links_.end())
                    found->second.rect = where;
            }
        }
        // Example: a width of 30.7 with a gap of 2 advances x by 32, because the width is
        // truncated before adding.
        x += gap + static_cast<int>(width);
    }
    // Returns the bottom of the last line. Example: two lines with a spacing of 15 and top 0 give
    // y = 16, so the result is 32.
    return static_cast<int>(y + lineHeight + 1);
}

void CLinkField::Draw(QPainter& g)
{
    g.save();
    g.setRenderHint(QPainter::TextAntialiasing);
    Layout(&g);
    g.restore();
    // The focus rectangle is drawn after restore, around the key link only while the field has
    // focus. It is widened by 2 px on each side and 1 px at the bottom.
    if (const Link* link = KeyLink(); link != nullptr && hasFocus())
        DrawFocusRect(g, link->rect.adjusted(-2, 0, 2, 1), ArgbColor(linkColour));
}

std::vector<std::wstring> CLinkField::KeyLinks() const
{
    // Links are listed in order of appearance, only those with a links_ entry, and each text once.
    // keyLink_ indexes into this list.
    std::vector<std::wstring> texts;
    for (const std::wstring& run : runs_) {
        if (!IsLinkRun(run))
            continue;
        std::wstring shown = ShownLinkText(run);
        if (links_.count(shown) != 0 && std::find(texts.begin(), texts.end(), shown) == texts.end())
            texts.push_back(std::move(shown));
    }
    return texts;
}

const CLinkField::Link* CLinkField::KeyLink() const
{
    const std::vector<std::wstring> texts = KeyLinks();
    if (texts.empty())
        return nullptr;
    // The clamp keeps a stale keyLink_ in range after the list shrinks. at() finds the key,
    // because KeyLinks only lists texts present in links_.
    return &links_.at(texts[static_cast<std::size_t>(std::clamp(keyLink_, 0, int(texts.size()) - 1))]);
}

std::wstring CLinkField::FocusedLink() const
{
    const std::vector<std::wstring> texts = KeyLinks();
    // Empty while the field lacks focus, even if it has links.
    if (texts.empty() || !hasFocus())
        return {};
    return texts[static_cast<std::size_t>(std::clamp(keyLink_, 0, int(texts.size()) - 1))];
}

void CLinkField::focusInEvent(QFocusEvent* e)
{
    // Coming forward the walk starts at the first link, coming back at the
    // last.
    if (e->reason() == Qt::TabFocusReason)
        keyLink_ = 0;
    else if (e->reason() == Qt::BacktabFocusReason)
        keyLink_ = std::max(0, static_cast<int>(KeyLinks().size()) - 1);
    QWidget::focusInEvent(e);
    update();
}

bool CLinkField::focusNextPrevChild(bool next)
{
    // Tab stays in the field until its last link.
    const int count = static_cast<int>(KeyLinks().size());
    if (hasFocus()) {
        // Example: with 3 links at index 2, Tab gives 3, which is out of range, so the base class
        // moves focus to the next widget. Shift+Tab at index 0 leaves backwards the same way.
        const int to = keyLink_ + (next ? 1 : -1);
        if (to >= 0 && to < count) {
            keyLink_ = to;
            update();
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void CLinkField::keyPressEvent(QKeyEvent* e)
{
    const Link* link = KeyLink();
    // Return, Enter and Space all press the key link. Other keys, or a field with no links, go to
    // the base class.
    const bool press = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
    if (!press || link == nullptr) {
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    // The key is accepted even on auto-repeat, but only a fresh press posts the link id to the
    // parent.
    if (!e->isAutoRepeat() && parentWidget() != nullptr)
        platform::ui::PostMessage(parentWidget(), WM_LINKFIELD_CLICK, static_cast<WPARAM>(link->id), 0);
}

void CLinkField::paintEvent(QPaintEvent*)
{
    PaintOverParent(
        this, [this](QPainter& g) { Draw(g); }, transparent);
}

void CLinkField::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF p = e->position();
    bool anyHot = false;
    // Every link's hot flag is recomputed from its last painted rect; the hand cursor shows if any
    // link is hot.
    for (auto& [text, link] : links_) {
        link.hot = link.rect.contains(p);
        anyHot = anyHot || link.hot;
    }
    setCursor(anyHot ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(e);
}

void CLinkField::leaveEvent(QEvent* e)
{
    // The pointer left the control: nothing is under it any more.
    for (auto& [text, link] : links_)
        link.hot = false;
    setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(e);
}

void CLinkField::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    pressed_.clear();
    const QPointF p = e->position();
    // Remembers the text of the link under the pointer; pressed_ is empty when the press misses
    // every link.
    for (const auto& [text, link] : links_)
        if (link.rect.contains(p))
            pressed_ = text;
    e->accept();
}

void CLinkField::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    if (!pressed_.empty()) {
        auto found = links_.find(pressed_);
        // The click fires only if the release lands inside the same link that was pressed.
        // Pressing on a link and releasing elsewhere does nothing.
        if (found != links_.end() && found->second.rect.contains(e->position()) && parentWidget() != nullptr)
            platform::ui::PostMessage(parentWidget(), WM_LINKFIELD_CLICK,
                                      static_cast<WPARAM>(found->second.id), 0);
    }
    e->accept();
}

} // namespace ui
