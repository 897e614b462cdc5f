// Graph.h - CGraph, a small scrolling line graph: one or more series of
// values from 0 to 100, one point per sample, the newest at the right edge
// and every older one two pixels further left, over a faint grid whose
// vertical lines move with the data. While the mouse is over it, a legend
// names the series in their colours.
//
// A series is a shared point array; an owner may lend its own (the process
// page lends each process's history) and keeps it after the graph has gone.
// Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <QPoint>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace app {

// x = sample number, y = value from 0 to 100.
using GraphPoints = std::vector<QPoint>;

class CGraph : public QWidget {
    Q_OBJECT
public:
    // A series keeps at most this many points; the oldest go first.
    static constexpr int kMaxPoints = 1000;

    // `id` is the control id (and the object name).
    explicit CGraph(QWidget* parent = nullptr, UINT id = 0);
    ~CGraph() override;

    // The owner's series, legend texts and colours (ARGB), one of each per
    // series; a null series is an empty one.
    std::vector<std::shared_ptr<GraphPoints>> series;
    std::vector<std::wstring> legend;
    std::vector<DWORD> colours;

    // Appends (last x + 1, value) to series 0, made when there is none, and
    // redraws at once.
    void AddValue(int value);
    // Drops the oldest points of every series beyond the cap.
    void Trim();
    bool IsHover() const { return hover_; }

    // Paints the graph as it shows itself onto `g`, over (0, 0, width, height).
    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void DrawLegend(QPainter& g);

    bool hover_ = false;
};

} // namespace app
