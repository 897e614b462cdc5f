// ThemeLabel.h - a transparent text window in a theme colour, optionally
// inside a thin rounded border. It takes its parent's image beneath it as
// background (CTransparentParent) and draws straight onto itself, without
// background, on any other parent. Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <optional>
#include <string>

class QPainter;

namespace ui {

// String trimming: 3 ends a cut line with the ellipsis character; 5 keeps
// one line and cuts a path in its middle, so its start and its file name
// stay readable.
constexpr int kStringTrimmingNone = 0;
constexpr int kStringTrimmingEllipsisCharacter = 3;
constexpr int kStringTrimmingEllipsisPath = 5;

class CThemeLabel : public QWidget {
    Q_OBJECT
public:
    explicit CThemeLabel(QWidget* parent = nullptr, UINT id = 0, const std::wstring& text = {});
    ~CThemeLabel() override;

    void SetText(const std::wstring& text);
    const std::wstring& Text() const { return text_; }
    // The font: a theme font of `points`, regular or bold.
    void SetFont(int points, bool bold);
    void SetTextColour(DWORD argb) { textColour_ = argb; }
    void SetBorderColour(DWORD argb) { borderColour_ = argb; }
    void SetBackgroundColour(DWORD argb) { backgroundColour_ = argb; }
    // 0: no border.
    void SetBorderWidth(float width) { borderWidth_ = width; }
    void SetTrimming(int trimming) { trimming_ = trimming; }

    DWORD TextColour() const { return textColour_; }
    DWORD BorderColour() const { return borderColour_; }
    float BorderWidth() const { return borderWidth_; }
    // The font, made now when none is set (the message font, regular).
    const QFont& Font();

    // The rectangle (0, 0, width, height) the text needs, with the border
    // on every side and one pixel more each way. `g` null: measured on a
    // 1 x 1 image.
    QRect MeasureText(QPainter* g = nullptr);

    // Draws the label onto `g` over the rectangle (0, 0, w, h).
    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::wstring text_;
    DWORD textColour_;
    DWORD borderColour_ = 0x9BFFFFFF;
    DWORD backgroundColour_;
    std::optional<QFont> font_;
    float borderWidth_ = 0;
    int trimming_ = kStringTrimmingEllipsisCharacter;
};

} // namespace ui
