// home_page_test.cpp - the home page: the health rating computed from a table
// of profile states and counts, its images, and the buttons' layout.
#include "MainWindowFixture.h"

#include "app/HomePage.h"
#include "platform/registry.h"

#include <QPainter>
#include <QTest>

#include <ctime>
#include <fstream>

using namespace testing_main;
using namespace app;

namespace {

// Seconds in one day, used to turn a scan age in days into a timestamp.
constexpr long long kDay = 86400;

// The last scan `days` whole days ago (and a little).
void LastScanDaysAgo(long long days)
{
    // The extra 60 seconds put the scan a minute past `days` whole days. For example, 7 gives now
    // - 604800 - 60, so a second passing during the test cannot make the age round down.
    WriteLastScanTime(static_cast<long long>(std::time(nullptr)) - days * kDay - 60);
}

int StoredRating()
{
    // The default of 99 differs from every rating the tests expect (-1 to 2), so a rating that was
    // never stored fails the comparison instead of matching by chance.
    return static_cast<int>(ui::Profile().GetInt(L"", L"HealthRating", 99));
}

bool SameImage(const QImage& a, const QImage& b)
{
    // Both images are converted to ARGB32 first, so two images that differ only in their pixel
    // format still compare equal pixel by pixel.
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST_F(MainWindowTest, TheStoredRatingDependsOnTheAgeOfTheLastScan)
{
    struct Row {
        const char* what;
        long long daysAgo; // -1: never scanned
        int stored;        // -2: nothing stored
        int expected;
    };
    // For example, a stored 2 with the last scan 10 days ago reads back as 1. A scan 31 days ago
    // gives -1 whatever was stored.
    const Row rows[] = {
        {"no scan yet", -1, 2, -1},
        {"recent healthy", 0, 2, 2},
        {"healthy a week ago stays", 7, 2, 2},
        {"healthy 10 days ago is lowered", 10, 2, 1},
        {"30 days still counts", 30, 0, 0},
        {"31 days: scan required", 31, 2, -1},
        {"nothing stored", 3, -2, -1},
        {"a stored 0 stays after a week", 10, 0, 0},
    };
    for (const Row& r : rows) {
        // Each row gets a fresh in-memory profile, so a last-scan time or rating written by one
        // row cannot leak into the next.
        ui::MemoryProfile memory;
        ui::SetProfile(&memory);
        // With no scan written, the profile holds no last-scan time at all.
        if (r.daysAgo >= 0)
            LastScanDaysAgo(r.daysAgo);
        if (r.stored != -2)
            ui::Profile().WriteInt(L"", L"HealthRating", r.stored);
        // The constructor alone derives the rating from the profile's stored rating and last-scan
        // time.
        CHealthRating record;
        EXPECT_EQ(record.rating, r.expected) << r.what;
        // The fixture's profile is restored before `memory` goes out of scope, so the profile
        // never points at a destroyed object.
        ui::SetProfile(profile.get());
    }
}

TEST_F(MainWindowTest, RatingRulesFromTheCounts)
{
    struct Row {
        // These fields feed registryProblems, privacyItems, malware, startupItems, processes and
        // outdatedDrivers, in the order assigned below.
        DWORD r, p, m, s, c, d;
        long long days;
        int expected;
    };
    // Traced examples: one malware item gives 0. Three startup items give 0 but two give 1. Seven
    // outdated drivers give 0 but one gives 1. 151 registry problems give 0 but 76 give 1. With
    // nothing found, 8 days gives 1 and 7 gives 2. At 31 days the result is -1 even with 200
    // registry problems and 5 malware items.
    const Row rows[] = {
        // Anything left behind is something to optimise, however few.
        {76, 0, 0, 0, 0, 0, 0, 1},    {75, 50, 0, 0, 0, 0, 0, 1}, {6, 0, 0, 0, 0, 0, 0, 1},
        {0, 1, 0, 0, 0, 0, 0, 1},     {0, 0, 0, 1, 0, 0, 0, 1},   {0, 0, 0, 0, 1, 0, 0, 1},
        {0, 0, 1, 0, 0, 0, 0, 0},     {0, 0, 0, 0, 0, 7, 0, 0},   {0, 0, 0, 0, 0, 1, 0, 1},
        {0, 0, 0, 0, 0, 0, 8, 1},     {0, 0, 0, 0, 0, 0, 7, 2},   {0, 0, 0, 3, 0, 0, 0, 0},
        {0, 0, 0, 2, 0, 0, 0, 1},     {0, 0, 0, 0, 3, 0, 0, 0},   {0, 0, 0, 0, 2, 0, 0, 1},
        {151, 0, 0, 0, 0, 0, 0, 0},   {0, 151, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 31, -1},
        {200, 0, 5, 0, 0, 0, 31, -1},
    };
    for (const Row& row : rows) {
        LastScanDaysAgo(row.days);
        CHealthRating record;
        record.registryProblems = row.r;
        record.privacyItems = row.p;
        record.malware = row.m;
        record.startupItems = row.s;
        record.processes = row.c;
        record.outdatedDrivers = row.d;
        // ComputeHealthRating sets record.rating and also writes it to the profile, which the
        // check after it reads back.
        CHomePage::ComputeHealthRating(record);
        EXPECT_EQ(record.rating, row.expected)
            << "r" << row.r << " p" << row.p << " m" << row.m << " s" << row.s << " c" << row.c << " d"
            << row.d << " days " << row.days;
        EXPECT_EQ(StoredRating(), row.expected) << "every computation is stored";
    }
    // Each setter recomputes.
    LastScanDaysAgo(0);
    // With a scan made today and nothing found, this record starts at 2, so each setter's change
    // shows as a new rating.
    CHealthRating record;
    record.SetMalware(1);
    EXPECT_EQ(record.rating, 0);
    record.SetMalware(0);
    EXPECT_EQ(record.rating, 2);
    record.SetOutdatedDrivers(1);
    EXPECT_EQ(record.rating, 1);

    // Nor is a machine healthy when part of its registry could not be read.
    // The hive written here has no Wow6432Node, which the default 32-bit view
    // would open for Software: the key is read in the 64-bit view.
    for (const char* stray : {"", "stray text\n"}) {
        {
            // Truncating the file replaces the previous iteration's hive. Only the stray line
            // differs between the two passes.
            std::ofstream hive(temp / "prefix" / "system.reg", std::ios::binary | std::ios::trunc);
            hive << "WINE REGISTRY Version 2\n\n[Software] 1797098228\n" << stray;
        }
        // The registry is reset so the hive just written is the one that is read.
        testsupport::ResetRegistry();
        platform::reg::HKEY machine = nullptr;
        // The key opens in both passes, so any drop in the rating comes from the stray line, not
        // from a missing key.
        ASSERT_EQ(platform::reg::OpenKey(platform::reg::HKEY_LOCAL_MACHINE, L"Software",
                                         KEY_READ | KEY_WOW64_64KEY, &machine),
                  0);
        platform::reg::CloseKey(machine);
        CHealthRating afterRead;
        CHomePage::ComputeHealthRating(afterRead);
        // Both records see the scan dated today from earlier in this test, so without the stray
        // line the rating is 2. With it, the rating is lowered to 1.
        EXPECT_EQ(afterRead.rating, *stray ? 1 : 2) << "with the line \"" << stray << "\"";
    }
}

TEST_F(MainWindowTest, RatingImagesAndSentences)
{
    CHealthRating record;
    // The fresh record is unrated, so the short-form drawing below uses the -1 image.
    ASSERT_EQ(record.rating, -1);
    EXPECT_EQ(CHomePage::RatingSentence(-1), L"Scan Required.");
    EXPECT_EQ(CHomePage::RatingSentence(2), L"Your PC is healthy!");
    EXPECT_EQ(CHomePage::RatingSentence(1), L"Your PC can be optimized.");
    EXPECT_EQ(CHomePage::RatingSentence(0), L"Your PC requires optimization!");
    // Every valid rating, -1 to 2, has both a short and a long image.
    for (int rating : {-1, 0, 1, 2}) {
        ASSERT_NE(record.ShortImage(rating), nullptr) << rating;
        ASSERT_NE(record.LongImage(rating), nullptr) << rating;
    }
    const auto unrated = ui::LoadSkinImage(L"images/health rating/halvex_unrated_short.png");
    ASSERT_TRUE(unrated);

    // Short form at the left edge: exactly the unrated image.
    QImage canvas(300, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        CHomePage::DrawHealthRating(record, p, 1, 0, 0, 300);
    }
    // The reference is painted onto black as well, so the image's transparency blends exactly as
    // it does on the canvas.
    QImage back(unrated->size(), QImage::Format_ARGB32);
    back.fill(Qt::black);
    {
        QPainter p(&back);
        p.drawImage(0, 0, *unrated);
    }
    // Only the top-left region the size of the image is compared; the rest of the canvas is
    // ignored.
    EXPECT_TRUE(SameImage(canvas.copy(QRect(QPoint(0, 0), unrated->size())), back));

    // A rating outside -1 to 2 draws nothing.
    record.rating = 5;
    QImage blank(300, 100, QImage::Format_ARGB32);
    blank.fill(Qt::black);
    // QImage copies share data until one is written, so painting `drawn` leaves `blank` unchanged
    // as the reference.
    QImage drawn = blank;
    {
        QPainter p(&drawn);
        CHomePage::DrawHealthRating(record, p, 2 | 8, 0, 0, 300);
    }
    EXPECT_TRUE(SameImage(drawn, blank));

    // Long form, centred, with its sentence right of the image.
    record.rating = 2;
    QImage withSentence = blank;
    {
        QPainter p(&withSentence);
        CHomePage::DrawHealthRating(record, p, 2 | 8, 0, 0, 300);
    }
    const QImage* high = record.LongImage(2);
    // Centring: an image 200 wide on the 300-wide canvas starts at x = 50.
    const int x = (300 - high->width()) / 2;
    bool textRight = false;
    // The loop searches the rows of the image's height, from 157 pixels past its left edge to the
    // canvas edge, and stops at the first light pixel on the black background.
    for (int yy = 0; yy < high->height() && !textRight; ++yy)
        for (int xx = x + 157; xx < 300 && !textRight; ++xx)
            textRight = withSentence.pixelColor(xx, yy).lightness() > 128;
    EXPECT_TRUE(textRight) << "the sentence starts 157 pixels right of the image";
}

TEST_F(MainWindowTest, HomePageLaysOutTheStartButtonAndTheSixFeatures)
{
    CMainFrame& f = Open();
    CHomePage& home = f.HomePage();
    const int W = home.width(), H = home.height();
    ui::CGlassButton& start = home.StartButton();
    // The 370-wide button is centred: W / 2 - 185.
    EXPECT_EQ(start.geometry(), QRect(W / 2 - 185, 10, 370, 220));
    EXPECT_EQ(start.Caption(), L"Click to Start Scan");
    EXPECT_EQ(start.toolTip(), QStringLiteral("Start a scan to optimize your system"));
    EXPECT_EQ(start.FrameCount(), 25);
    EXPECT_TRUE(start.IsAnimating());
    EXPECT_EQ(start.CaptionFont(), ui::Theme().TitleUnderlineFont);

    const wchar_t* const defaults[] = {L"Startup Manager", L"Process Manager",  L"Driver Manager",
                                       L"Defrag",          L"Duplicate Finder", L"Restore Point Manager"};
    // Each button is 165 wide with 20-pixel gaps between them. The columns start at -267, -82 and
    // +103 from the centre: -267 + 165 = -102, and 20 more is -82. The last button ends at +268.
    const int xs[] = {W / 2 - 267, W / 2 - 82, W / 2 + 103};
    for (int i = 0; i < 6; ++i) {
        // The six feature buttons are found by the object names 1355 to 1360.
        auto* b = home.findChild<ui::CGlassButton*>(QString::number(1355 + i));
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->Caption(), defaults[i]);
        // `i % 3` picks the column. The first three buttons sit at H - 240, the rest at H - 140.
        EXPECT_EQ(b->geometry(), QRect(xs[i % 3], i < 3 ? H - 240 : H - 140, 165, 80)) << i;
        EXPECT_TRUE(b->HasIcon());
        EXPECT_NE(b->Icon(), nullptr) << "the feature's image is the icon";
        EXPECT_FALSE(b->toolTip().isEmpty());
    }

    // The start button's frames advance on its 100 ms timer.
    const int before = start.FrameIndex();
    // One tick of the 100 ms timer advances one frame, wrapping back to 0 after frame 24.
    start.Timers().Fire(100);
    EXPECT_EQ(start.FrameIndex(), (before + 1) % 25);
}

// A taller window (maximised) holds the start button and the features
// together in the middle of the page instead of pulling them to its top and
// bottom edges with an empty band between.
TEST_F(MainWindowTest, HomePageHoldsItsBlockInTheMiddleOfATallPage)
{
    CMainFrame& f = Open();
    f.resize(1280, 980);
    Pump();
    CHomePage& home = f.HomePage();
    const int W = home.width(), H = home.height();
    // Taller than the 515-pixel block, so the offset `top` computed next is positive.
    ASSERT_GT(H, 515);
    // For example, H = 915 gives top = 200, so the start button sits at 210 and the two rows at
    // 475 and 575.
    const int top = (H - 515) / 2;
    EXPECT_EQ(home.StartButton().geometry(), QRect(W / 2 - 185, top + 10, 370, 220));
    for (int i : {0, 3}) {
        auto* b = home.findChild<ui::CGlassButton*>(QString::number(1355 + i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), QRect(W / 2 - 267, top + (i < 3 ? 515 - 240 : 515 - 140), 165, 80)) << i;
    }
}

TEST_F(MainWindowTest, AChangedLayoutShowsOnTheHomePage)
{
    CMainFrame& f = Open();
    CHomePageManager* manager = f.HomePageManager();
    ASSERT_NE(manager, nullptr);
    // Slot 2 is the third feature button, object name 1357 (1355 + 2).
    manager->SetSlot(2, manager->FindByTitle(L"Scan Settings"));
    // The settings page holds the tab before the home page is shown again, and the home page must
    // still show the changed slot.
    f.OpenPageInTab(kTabSettings, &f.HomePageSettings());
    f.ShowHomePage();
    Pump();
    auto* b = f.HomePage().findChild<ui::CGlassButton*>(QStringLiteral("1357"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Caption(), L"Scan Settings");
    // Its button opens that feature.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
    EXPECT_EQ(f.SelectedTab(), kTabSettings);
    // The page in the tab is the scan settings dialog, recognised by its dialog object name.
    EXPECT_EQ(f.TabPage(kTabSettings)->objectName(), ui::DialogObjectName(CScanSettingsDlg::IDD));
}
