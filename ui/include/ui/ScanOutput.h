// ScanOutput.h - CScanOutput, the scrolling list of one-line messages of the
// scan page: each line a text with an optional small image, the newest lines
// always at the bottom. The scan page adds a line for every item the scan
// reports and clears the list at the next scan.
//
// Once the lines outgrow the list, the newest stands on its bottom edge and
// the rows fill the list to its top (the oldest shown may be cut); a
// vertical scroll bar then reaches every earlier line. Scrolled up, the list
// stays where the user put it; scrolled to the bottom, it follows the
// newest line again.
//
// Window thread only: the scan page brings the lines its engine threads
// report to the window thread before it adds them.
#pragma once

#include "platform/wintypes.h"

#include <QFont>
#include <QFrame>
#include <QImage>

class QScrollBar;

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
    // Appends the line and has the list redrawn, unless the last line has
    // the same text (compared without regard to case). Inside a batch the
    // scroll bar and the redraw wait for the batch's end, so a burst of
    // lines costs one of each.
    void AddLine(const std::wstring& text, const QImage* image);
    void BeginBatch();
    void EndBatch();
    // Forgets every line (the images stay the caller's).
    void Clear();

    const std::vector<Line>& Lines() const { return lines_; }
    // The index of the first line shown (perhaps in part), for the present
    // height and scroll position.
    int FirstShownLine() const;
    // How far the rows are scrolled: the pixel of the lines' whole height
    // at the list's top.
    int ScrollPosition() const;
    // The height of every line with its gap.
    int LinesHeight() const { return kLinePitch * static_cast<int>(lines_.size()); }
    // The scroll bar, shown while the lines are taller than the list.
    QScrollBar& Bar() { return *bar_; }
    // The client area (inside the border).
    QRect ClientRect() const { return contentsRect(); }
    const QFont& ListFont() const { return font_; }

    // Paints the client area as it shows itself into `g` at 0, 0.
    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // Fits the scroll bar to the lines and the height; the list follows the
    // newest line unless the user scrolled away from the bottom.
    void UpdateBar();

    std::vector<Line> lines_;
    QScrollBar* bar_ = nullptr;
    int batchDepth_ = 0;
    bool batchDirty_ = false;
    QFont font_;
};

} // namespace ui
