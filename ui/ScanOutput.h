// ScanOutput.h - CScanOutput, the scrolling list of one-line messages of the
// scan page: each line a text with an optional small image, the newest lines
// always at the bottom. The scan page adds a line for every item the scan
// reports and clears the list at the next scan.
//
// Window thread only: the scan page brings the lines its engine threads
// report to the window thread before it adds them.
#pragma once

#include "platform/wintypes.h"

#include <QFont>
#include <QFrame>
#include <QImage>

#include <string>
#include <vector>

namespace ui {

inline constexpr UINT kScanOutputControlId = 9879;

class CScanOutput : public QFrame {
    Q_OBJECT
public:
    static constexpr int kLinePitch = 31;
    static constexpr int kLineHeight = 30;

    struct Line {
        std::wstring text;
        const QImage* image = nullptr; // the caller's
    };

    explicit CScanOutput(QWidget* parent = nullptr);
    ~CScanOutput() override;

    // Makes the list a visible, bordered child of `parent`, which moves it
    // into place. FALSE when it cannot.
    BOOL Create(QWidget* parent);
    // Appends the line and redraws at once, unless the last line has the
    // same text (compared without regard to case).
    void AddLine(const std::wstring& text, const QImage* image);
    // Forgets every line (the images stay the caller's).
    void Clear();

    const std::vector<Line>& Lines() const { return lines_; }
    // The index of the first line shown, for the present height.
    int FirstShownLine() const;
    // The client area (inside the border).
    QRect ClientRect() const { return contentsRect(); }
    const QFont& ListFont() const { return font_; }

    // Paints the client area as it shows itself into `g` at 0, 0.
    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<Line> lines_;
    QFont font_;
};

} // namespace ui
