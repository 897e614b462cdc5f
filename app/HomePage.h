// HomePage.h - the page of the Home tab: the animated start-scan button,
// the six feature buttons the user chose (CHomePageManager) and the PC's
// health rating in the top-left corner. The static operations compute,
// store and draw the main window's health record (CHealthRating).
// Window thread only.
#pragma once

#include "app/HealthRating.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ThemeLabel.h"

#include <array>
#include <string>

class QPainter;

namespace app {

class CHomePageManager;
class IHomePageButton;

// DrawHealthRating flags.
inline constexpr int kRatingLongWithSentence = 2;
inline constexpr int kRatingCentred = 8;

class CHomePage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 130 };
    static constexpr UINT kStartButton = 1001;
    static constexpr UINT kFirstFeatureButton = 1355; // to 1360
    // The line that asks for a scan after a roll back.
    static constexpr UINT kRolledBackLine = 1370;

    CHomePage();
    ~CHomePage() override;

    ui::CGlassButton& StartButton() { return start_; }
    ui::CGlassButton& FeatureButton(int slot) { return features_[slot]; }
    // Places the buttons and gives the feature buttons the layout's features.
    void LayoutButtons();

    // ---- the health record
    // Rating -1 and every count 0; then the stored rating when the last scan
    // is at most 30 days old (a healthy one lowered to 1 after a week); then
    // the eight images.
    static void LoadHealthRating(CHealthRating& record);
    // Recomputes the rating from the counts and writes "HealthRating":
    // healthy only when every count is 0 and the scan is under a week old.
    static void ComputeHealthRating(CHealthRating& record);
    // Draws the rating's image (long with its sentence for flag 2, short
    // otherwise), centred between left and right with flag 8.
    static void DrawHealthRating(const CHealthRating& record, QPainter& g, int flags, int left, int top,
                                 int right);
    // The sentence of a rating ("Your PC is healthy!" ...); empty for others.
    static std::wstring RatingSentence(int rating);

    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    CHomePageManager* Manager() const;

    ui::CGlassButton start_;
    ui::CThemeLabel rolledBackLine_;
    std::array<ui::CGlassButton, 6> features_;
    std::array<IHomePageButton*, 6> shown_{};
};

} // namespace app
