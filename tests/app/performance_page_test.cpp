// performance_page_test.cpp - the Performance tab and its parts: the CPU
// sampler on counters the test sets (its 200 ms cache reads none, averages
// cover the samples taken) and on the real /proc/stat (a spinning child
// raises the system figure); the memory figures from meminfo texts (no swap
// divides by nothing); the graph drawn to an image (newest point at the
// right edge, grid lines every 30 samples, the 1000-point cap); the page's
// timer plotting the capped system load and the page-file figure.
#include "MainWindowFixture.h"
#include "app/pages/PerformancePage.h"

#include <QPainter>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace testing_main;
using app::CGraph;
using app::CpuSamplerState;
using app::CpuUsageSampler;
using platform::process::MemoryStatus;

constexpr ULONGLONG kSecond = 10000000ull; // FILETIME units

// Counters the test moves; every read of a time is counted.
class Counters : public app::ICpuCounters {
public:
    DWORD tick = 1000;
    ULONGLONG wall = 100 * kSecond;
    ULONGLONG idle = 0, kernel = 0, user = 0, ownKernel = 0, ownUser = 0;
    bool systemKnown = true;
    int reads = 0;

    DWORD TickCount() override { return tick; }
    ULONGLONG WallTime() override
    {
        ++reads;
        return wall;
    }
    bool SystemTimes(ULONGLONG& i, ULONGLONG& k, ULONGLONG& u) override
    {
        ++reads;
        i = idle, k = kernel, u = user;
        return systemKnown;
    }
    bool ProcessTimes(ULONGLONG& k, ULONGLONG& u) override
    {
        ++reads;
        k = ownKernel, u = ownUser;
        return true;
    }
    // One second passes with the system `busy` percent loaded (of 4 cores)
    // and the program using `own` percent of one core.
    void Pass(int busy, int own)
    {
        tick += 1000;
        wall += kSecond;
        const ULONGLONG all = 4 * kSecond;
        idle += all * (100 - busy) / 100;
        kernel += all * (100 - busy) / 100 + all * busy / 200; // idle counts as kernel time
        user += all * busy / 200;
        ownUser += kSecond * own / 100;
    }
};

TEST(CpuUsageSamplerTest, TheCacheReadsNoCounterAndTheAveragesCoverOnlySamplesTaken)
{
    Counters c;
    CpuSamplerState state;
    CpuUsageSampler sampler(&c, &state);
    int system = -1;
    ULONGLONG time = 1;

    // The first measurement only takes the baselines.
    c.Pass(0, 0);
    EXPECT_EQ(sampler.Sample(&system, &time), 0);
    EXPECT_EQ(system, 0);
    EXPECT_EQ(time, c.kernel + c.user);

    struct Step {
        int busy, own;
        int wantSystem, wantOwn; // averages of the samples so far
    };
    const Step steps[] = {
        {40, 10, 40, 10}, {60, 30, 50, 20}, {80, 50, 60, 30},
        {20, 10, 50, 25}, {100, 0, 60, 20}, {100, 0, 72, 18}, // the sixth replaces the first of five
    };
    for (const Step& s : steps) {
        c.Pass(s.busy, s.own);
        EXPECT_EQ(sampler.Sample(&system, nullptr), s.wantOwn) << s.busy;
        EXPECT_EQ(system, s.wantSystem) << s.busy;
    }

    // Within 200 ms: the cached figures, no counter read.
    const int reads = c.reads;
    c.tick += 200;
    c.Pass(0, 0);
    c.tick -= 1000; // only 200 ms on the tick count
    EXPECT_EQ(sampler.Sample(&system, &time), 18);
    EXPECT_EQ(system, 72);
    EXPECT_EQ(c.reads, reads);
    // Another sampler of the same state shares the cache.
    CpuUsageSampler second(&c, &state);
    EXPECT_EQ(second.Sample(nullptr, nullptr), 18);
    EXPECT_EQ(c.reads, reads);
    c.tick += 201;
    second.Sample(&system, nullptr);
    EXPECT_GT(c.reads, reads);
}

TEST(CpuUsageSamplerTest, WithoutTheSystemsTimesTheLoadStaysZero)
{
    Counters c;
    c.systemKnown = false;
    CpuSamplerState state;
    CpuUsageSampler sampler(&c, &state);
    c.Pass(0, 0);
    sampler.Sample(nullptr, nullptr);
    c.Pass(90, 50);
    int system = -1;
    EXPECT_EQ(sampler.Sample(&system, nullptr), 50);
    EXPECT_EQ(system, 0);
}

TEST(CpuUsageSamplerTest, ASpinningChildRaisesTheSystemFigure)
{
    CpuSamplerState state;
    CpuUsageSampler sampler(nullptr, &state);
    int system = -1;
    // Calls within 200 ms of the sampler's making get the cache; the
    // baselines come with the first one after that.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sampler.Sample(&system, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        volatile unsigned long n = 0;
        for (;;)
            n = n + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sampler.Sample(&system, nullptr);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // One core kept busy is at least its share of every core (the rest of
    // the machine only adds to it).
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GE(system, int(100 / cores) - 3) << cores << " cores";
    EXPECT_LE(system, 100);
}

// ---------------------------------------------------------------- memory

TEST(MemoryStatusTest, LoadAndPageFileFromMeminfo)
{
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        DWORD load;
        int pageFile;
    };
    const Case cases[] = {
        {"with swap",
         "MemTotal:        8000000 kB\nMemFree:  1000000 kB\nMemAvailable:    2000000 kB\n"
         "SwapTotal:       4000000 kB\nCommitLimit:     8000000 kB\nCommitted_AS:    6000000 kB\n",
         true, 75, 75},
        // The kernel commits beyond its limit without swap: all of it in use.
        {"no swap, over-committed",
         "MemTotal: 4000000 kB\nMemAvailable: 3000000 kB\nSwapTotal: 0 kB\nCommitLimit: 2000000 kB\n"
         "Committed_AS: 5000000 kB\n",
         true, 25, 100},
        // No commit figures at all: no limit, no division.
        {"no limit", "MemTotal: 1000 kB\nMemFree: 500 kB\nBuffers: 100 kB\nCached: 150 kB\n", true, 25, 0},
        {"no total", "MemFree: 500 kB\n", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        MemoryStatus status;
        ASSERT_EQ(platform::process::ParseMemInfo(c.text, status), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(status.memoryLoad, c.load) << c.name;
        EXPECT_EQ(app::PageFilePercent(status), c.pageFile) << c.name;
    }
    MemoryStatus real;
    ASSERT_TRUE(platform::process::GlobalMemoryStatusEx(&real));
    EXPECT_GT(real.totalPhys, 0u);
    EXPECT_LE(real.memoryLoad, 100u);
    EXPECT_GE(app::PageFilePercent(real), 0);
    EXPECT_LE(app::PageFilePercent(real), 100);
}

// ----------------------------------------------------------------- graph

QImage DrawGraph(CGraph& graph)
{
    QImage image(graph.size(), QImage::Format_ARGB32);
    image.fill(0xFFFF00FF);
    QPainter g(&image);
    graph.Draw(g);
    return image;
}

bool White(QRgb p)
{
    return (p & 0xFFFFFF) == 0xFFFFFF;
}

class GraphTest : public MainWindowTest {};

TEST_F(GraphTest, NewestPointAtTheRightEdgeAndGridLinesEveryThirtySamples)
{
    CGraph graph(nullptr, 1134);
    graph.resize(400, 100);
    EXPECT_TRUE(White(DrawGraph(graph).pixel(200, 50))) << "an empty graph is white";
    // Samples 0 to 99 at 0, the newest at 100.
    for (int i = 0; i < 99; ++i)
        graph.AddValue(0);
    graph.AddValue(100);
    const QImage shot = DrawGraph(graph);
    const int R = graph.width();
    // The newest point's column reaches the top; two pixels left it does not.
    EXPECT_FALSE(White(shot.pixel(R - 1, 2)));
    EXPECT_TRUE(White(shot.pixel(R - 5, 2)));
    // Vertical lines at samples 90, 60, 30 and 0: columns R - 1 - 2 (99 - x).
    const int y = 40;
    for (int sample : {90, 60, 30, 0}) {
        const int x = R - 1 - 2 * (99 - sample);
        EXPECT_FALSE(White(shot.pixel(x, y))) << "line at sample " << sample;
        EXPECT_TRUE(White(shot.pixel(x + 6, y))) << "nothing beside sample " << sample;
    }
    // Horizontal lines at 25, 50 and 75 across the graph.
    EXPECT_FALSE(White(shot.pixel(150, 100 - 25 - 1)));
    EXPECT_FALSE(White(shot.pixel(150, 100 - 75 - 1)));
    EXPECT_TRUE(White(shot.pixel(150, 100 - 60 - 1)));

    // One more sample: the lines move two pixels to the left.
    graph.AddValue(0);
    const QImage moved = DrawGraph(graph);
    EXPECT_FALSE(White(moved.pixel(R - 1 - 2 * (100 - 90), y)));
    EXPECT_TRUE(White(moved.pixel(R - 1 - 2 * (99 - 90), y)));
    DrawGraph(graph).save(QString::fromStdString((ArtifactsFolder() / "graph.png").string()));
}

TEST_F(GraphTest, KeepsTheLastThousandPoints)
{
    CGraph graph;
    graph.resize(2100, 50);
    for (int i = 0; i < 1005; ++i)
        graph.AddValue(50);
    ASSERT_EQ(graph.series.size(), 1u);
    ASSERT_EQ(graph.series[0]->size(), 1000u);
    EXPECT_EQ(graph.series[0]->front().x(), 5);
    EXPECT_EQ(graph.series[0]->back().x(), 1004);
    // A lent series is trimmed when drawn: its area reaches 1000 samples
    // back (1999 pixels), no further.
    auto lent = std::make_shared<app::GraphPoints>();
    for (int i = 0; i < 1200; ++i)
        lent->push_back(QPoint(i, 50));
    graph.series[0] = lent;
    const QImage shot = DrawGraph(graph);
    EXPECT_EQ(lent->size(), 1000u);
    const int R = graph.width();
    EXPECT_FALSE(White(shot.pixel(R - 1 - 2 * 999, 45)));
    EXPECT_TRUE(White(shot.pixel(R - 1 - 2 * 999 - 4, 45)));
}

TEST_F(GraphTest, LegendShowsWhileHoveredOnlyWithTexts)
{
    CGraph graph;
    graph.resize(300, 80);
    graph.AddValue(10);
    graph.colours = {0xFF0000FF, 0xFFFF0000};
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&graph, &enter);
    ASSERT_TRUE(graph.IsHover());
    // No texts: no box.
    EXPECT_TRUE(White(DrawGraph(graph).pixel(296, 3)));
    graph.legend = {L"CPU Usage", L"Memory Usage"};
    const QImage shot = DrawGraph(graph);
    EXPECT_FALSE(White(shot.pixel(296, 3)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&graph, &leave);
    EXPECT_TRUE(White(DrawGraph(graph).pixel(296, 3)));
}

// ------------------------------------------------------------------ page

class PerformancePageTest : public MainWindowTest {};

TEST_F(PerformancePageTest, TheTimerPlotsTheCappedLoadMemoryAndPageFile)
{
    Counters c;
    CpuSamplerState state;
    app::CPerformancePage page(&c, &state);
    page.SetMemorySource([](MemoryStatus& s) {
        return platform::process::ParseMemInfo(
            "MemTotal: 1000 kB\nMemAvailable: 600 kB\nCommitLimit: 500 kB\nCommitted_AS: 400 kB\n", s);
    });
    ASSERT_TRUE(page.Create(nullptr));
    page.resize(600, 420);
    EXPECT_TRUE(page.Timers().IsActive(app::CPerformancePage::kTimerSample));
    EXPECT_EQ(page.Timers().Interval(app::CPerformancePage::kTimerSample), 1000u);

    c.Pass(0, 0);
    page.Timers().Fire(app::CPerformancePage::kTimerSample);
    c.Pass(100, 300); // the whole system busy and the program on three cores
    page.Timers().Fire(app::CPerformancePage::kTimerSample);
    const app::GraphPoints& cpu = *page.CpuGraph().series[0];
    ASSERT_EQ(cpu.size(), 2u);
    EXPECT_EQ(cpu[0].y(), 0) << "the first tick only takes the baselines";
    EXPECT_EQ(cpu[1].y(), 100);
    EXPECT_EQ(page.LastProcessPercent(), 300);
    EXPECT_EQ(page.MemoryGraph().series[0]->back().y(), 40);
    EXPECT_EQ(page.PageFileGraph().series[0]->back().y(), 80);

    // The layout: three group boxes, each with its graph inside.
    page.show();
    Pump();
    const int b = (420 - 40) / 3;
    EXPECT_EQ(page.findChild<QWidget*>("1130")->geometry(), QRect(10, 10 + b + 10, 580, b));
    EXPECT_EQ(page.MemoryGraph().geometry(), QRect(20, 30 + b + 10, 560, b - 35));
    Save(page, "performance-tab.png");
}

} // namespace
