// PerformancePage.cpp - the Performance tab of the process manager.
#include "app/pages/PerformancePage.h"

#include "ui/ThemeColors.h"

#include <algorithm>

namespace app {

using namespace platform::ui;

// Gives the share of the commit limit in use as the complement of the free share. For example, a
// limit of 8,000 with 2,000 available gives free = 25.0, so the result is 75. The int cast
// truncates any fraction, and the clamp holds the figure to 0–100 even if available exceeds the
// limit.
int PageFilePercent(const platform::process::MemoryStatus& status)
{
    // A zero limit returns 0 instead of dividing by zero.
    if (status.totalPageFile == 0)
        return 0;
    const double free = double(status.availPageFile) * 100.0 / double(status.totalPageFile);
    return std::clamp(int(100.0 - free), 0, 100);
}

CPerformancePage::CPerformancePage(ICpuCounters* counters, CpuSamplerState* state)
    : ui::CBaseDlg(IDD, nullptr, L""), cpuGroup_(QStringLiteral("CPU Usage")),
      memoryGroup_(QStringLiteral("Memory Usage")), pageFileGroup_(QStringLiteral("PageFile Usage")),
      sampler_(counters, state), memory_([](platform::process::MemoryStatus& status) {
          // By default the memory figures come from the system's status call. A failed call
          // returns false, and OnSample then plots 0 on both memory graphs.
          return platform::process::GlobalMemoryStatusEx(&status) != FALSE;
      })
{
    cpuGroup_.setObjectName(QString::number(IDC_CPU_GROUP));
    memoryGroup_.setObjectName(QString::number(IDC_MEMORY_GROUP));
    pageFileGroup_.setObjectName(QString::number(IDC_PAGEFILE_GROUP));
    cpu_.setObjectName(QString::number(IDC_CPU_GRAPH));
    memoryGraph_.setObjectName(QString::number(IDC_MEMORY_GRAPH));
    pageFile_.setObjectName(QString::number(IDC_PAGEFILE_GRAPH));
}

CPerformancePage::~CPerformancePage() = default;

bool CPerformancePage::OnInitDialog()
{
    // The captions in the page's text colour, readable on the glass.
    QPalette captions;
    captions.setColor(QPalette::WindowText, ui::ArgbColor(ui::Theme().body_text));
    // The member widgets are parented to the page only here. The group boxes go in first so that
    // the graphs raised after them are drawn on top.
    for (QGroupBox* group : {&cpuGroup_, &memoryGroup_, &pageFileGroup_}) {
        group->setParent(this);
        group->setPalette(captions);
    }
    // The graphs lie over their group boxes.
    for (CGraph* graph : {&cpu_, &memoryGraph_, &pageFile_}) {
        graph->setParent(this);
        graph->raise();
    }
    // This one-second timer is what drives OnSample, through WindowProc.
    timers_.SetTimer(kTimerSample, 1000);
    Layout();
    return true;
}

LRESULT CPerformancePage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only the sample timer is handled here. Every message, this one included, still goes on to
    // the base dialog.
    if (message == WM_TIMER && wParam == kTimerSample)
        OnSample();
    return ui::CBaseDlg::WindowProc(message, wParam, lParam);
}

void CPerformancePage::OnSample()
{
    // Sample returns the program's own share and writes the system load and time through the
    // pointers. The program's share is kept only for LastProcessPercent.
    process_ = sampler_.Sample(&system_, &systemTime_);
    // The system's load already holds the program's own use.
    cpu_.AddValue(std::min(system_, 100));
    platform::process::MemoryStatus status;
    const bool known = memory_ && memory_(status);
    // An unknown status still adds a 0 point to both memory graphs, so every graph keeps one point
    // per tick.
    memoryGraph_.AddValue(known ? int(std::min<DWORD>(status.memoryLoad, 100)) : 0);
    pageFile_.AddValue(known ? PageFilePercent(status) : 0);
}

void CPerformancePage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CPerformancePage::Layout()
{
    // Splits the height less 40 into three bands. With a height of 340, b = 100 and g = 65: the
    // groups start at y 10, 120 and 230, and each graph starts 20 px below its group's top, inset
    // 10 px more on each side. The max calls keep sizes non-negative on a tiny page.
    const int b = (height() - 40) / 3;
    const int g = b - 35;
    QGroupBox* groups[] = {&cpuGroup_, &memoryGroup_, &pageFileGroup_};
    CGraph* graphs[] = {&cpu_, &memoryGraph_, &pageFile_};
    for (int k = 0; k < 3; ++k) {
        groups[k]->setGeometry(10, 10 + k * (b + 10), std::max(0, width() - 20), std::max(0, b));
        graphs[k]->setGeometry(20, 30 + k * (b + 10), std::max(0, width() - 40), std::max(0, g));
    }
}

} // namespace app
