// PerformancePage.h - the Performance tab of the process manager: three
// scrolling graphs, the system's CPU load, the memory load and the page-file
// use, each in its group box, one point a second for about sixteen minutes.
// The timer runs from the page's creation to its end, also while the tab is
// hidden, so the history has no gaps.
//
// Window thread only.
#pragma once

#include "app/pages/CpuUsageSampler.h"
#include "app/pages/Graph.h"
#include "platform/process.h"
#include "platform/ui/timers.h"
#include "ui/BaseDlg.h"

#include <QGroupBox>

#include <functional>

namespace app {

// The page-file figure: the share of the commit limit in use, 0 to 100
// (0 when the system tells no limit).
int PageFilePercent(const platform::process::MemoryStatus& status);

class CPerformancePage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 329 };
    enum {
        IDC_MEMORY_GROUP = 1130,
        IDC_CPU_GROUP = 1131,
        IDC_PAGEFILE_GROUP = 1132,
        IDC_MEMORY_GRAPH = 1133,
        IDC_CPU_GRAPH = 1134,
        IDC_PAGEFILE_GRAPH = 1135,
    };
    static constexpr UINT kTimerSample = 100;

    // Null counters: the system's.
    explicit CPerformancePage(ICpuCounters* counters = nullptr, CpuSamplerState* state = nullptr);
    ~CPerformancePage() override;

    // The memory figures the timer reads; tests set their own.
    using MemorySource = std::function<bool(platform::process::MemoryStatus&)>;
    void SetMemorySource(MemorySource source) { memory_ = std::move(source); }

    CGraph& CpuGraph() { return cpu_; }
    CGraph& MemoryGraph() { return memoryGraph_; }
    CGraph& PageFileGraph() { return pageFile_; }
    platform::ui::WindowTimers& Timers() { return timers_; }
    int LastProcessPercent() const { return process_; }
    int LastSystemPercent() const { return system_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void OnSample();
    void Layout();

    QGroupBox cpuGroup_;
    QGroupBox memoryGroup_;
    QGroupBox pageFileGroup_;
    CGraph cpu_;
    CGraph memoryGraph_;
    CGraph pageFile_;
    CpuUsageSampler sampler_;
    int process_ = 0;
    int system_ = 0;
    ULONGLONG systemTime_ = 0;
    MemorySource memory_;
    platform::ui::WindowTimers timers_{this};
};

} // namespace app
