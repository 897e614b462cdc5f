// ResultsPage.h - the overall results of a scan: CResultsPage (dialog
// template 315) draws the health rating above a glass panel that holds
// CResultsList (dialog template 419), a scrollable summary with one row per
// result category: malware, privacy files, active processes, registry
// problems, startup processes and hardware drivers. A row shows whether its
// category was scanned, how many results were detected and how many are
// selected, a red or green image, a button that cleans the category's
// selected results (drivers: opens the driver page) and an "Edit" link to
// the category's result page. Detected malware comes first, then the
// fullest categories.
//
// Window thread only.
#pragma once

#include "app/pages/ResultPageBase.h"
#include "ui/GlassButton.h"
#include "ui/LinkField.h"
#include "ui/MemDC.h"
#include "ui/ScrollHelper.h"
#include "ui/TransparentParent.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace app {

// Row kinds.
inline constexpr DWORD kResultRegistry = 1;
inline constexpr DWORD kResultDrivers = 2;
inline constexpr DWORD kResultMalware = 4;
inline constexpr DWORD kResultProcesses = 8;
inline constexpr DWORD kResultStartup = 16;
inline constexpr DWORD kResultPrivacy = 32;

// One row of the summary.
struct CResultItem {
    DWORD kind = 0;
    bool scanned = false;
    DWORD selected = 0;
    DWORD detected = 0;
    std::unique_ptr<QImage> redImage;
    std::unique_ptr<QImage> greenImage;
    // The green image in grey: a category the scan did not scan to its end
    // is never shown as clean.
    std::unique_ptr<QImage> greyImage;
    // Why the category was not scanned to its end; empty when it was.
    std::wstring notScannedReason;
    // Startup entries or running programs listed for review, proposed for
    // a change or not (other rows: 0).
    DWORD listed = 0;
    DWORD selectedColour = 0xFF000000;
    std::wstring selectedTitle;
    std::wstring selectedSubtitle;
    DWORD noneColour = 0xFF000000;
    std::wstring noneTitle;
    std::wstring noneSubtitle;
    ui::CLinkField* link = nullptr;
    ui::CGlassButton* button = nullptr;

    // The title of the current state.
    const std::wstring& Title() const { return selected != 0 ? selectedTitle : noneTitle; }
    // The subtitle of the current state: the reason a category was not
    // scanned, what a list of programs for review holds, or the state's own.
    std::wstring Subtitle() const;
    // The image of the current state: red with a selection, grey when not
    // scanned (to its end), else green.
    const QImage* Image() const;
};

class CResultsList : public QWidget, public ui::CTransparentParent {
    Q_OBJECT
public:
    enum { IDD = 419 };
    // Control ids of the buttons.
    static constexpr UINT kCleanPrivacy = 1165;
    static constexpr UINT kRemoveMalware = 1166;
    static constexpr UINT kOptimizeStartup = 1167;
    static constexpr UINT kOptimizeMemory = 1168;
    static constexpr UINT kCleanRegistry = 1169;
    static constexpr UINT kInstallDrivers = 1170;

    // Builds the six rows (every image is required).
    CResultsList();
    ~CResultsList() override;

    // Makes the panel a child of `parent` and initialises it.
    bool Create(QWidget* parent);
    // The scan page whose results the panel shows.
    void SetHost(IResultsHost* host) { host_ = host; }
    IResultsHost* Host() const { return host_; }

    // Takes the counts from the scan page, sorts and places the rows.
    void LoadResults();
    // Places the buttons and links of the rows.
    void LayoutRows();

    // ---- state
    const std::vector<CResultItem*>& Rows() const { return rows_; }
    CResultItem* RowOfKind(DWORD kind) const;
    // The host's remarks on the scan, drawn under the rows.
    const std::vector<std::wstring>& Notes() const { return notes_; }
    // What the scan could not look at and why, drawn over the rows (in the
    // first screen, however many rows and notes follow).
    const std::vector<std::wstring>& Warnings() const { return warnings_; }
    // Where warning `index` is drawn in the panel at the current scroll
    // position.
    QRect WarningRect(std::size_t index) const;
    // The panel's area inside its scroll bars.
    QRect ClientArea() const;
    int RowHeight() const { return rowHeight_; }
    ui::CGlassButton& Button(int index) { return buttons_[index]; }
    ui::CLinkField& Link(int index) { return links_[index]; }
    ui::ScrollHelper& Scroller() { return scroller_; }

    ui::CMemDCPerm* GetBackgroundDC() override { return &background_; }
    // Paints the panel as it shows itself onto `g` at the origin.
    void Draw(QPainter& g);
    // The panel's height with every row and note shown, its border included.
    int NeededHeight() const;

    // The panel's window procedure: commands, link clicks, scroll messages.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The comparison of the rows' order: true when a comes before b.
    static bool ComesBefore(const CResultItem& a, const CResultItem& b);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void OnInitDialog();
    void OnCommand(UINT id);
    void DrawRow(QPainter& g, const CResultItem& row, int index, int x, int y, int width);
    int MalwareButtonLeft() const;
    // The header line, the six rows and the notes, as tall as they are drawn.
    int ContentHeight() const;
    // The warnings' width (the panel's inner width) and the height of each,
    // wrapped to it.
    int WarningWidth() const;
    int WarningHeight(std::size_t index) const;
    // The height of a warning's or a note's text, wrapped at the warnings'
    // width; all the notes' with the gap above them.
    int TextHeight(const std::wstring& text) const;
    int NotesHeight() const;
    // The room the warnings take over the rows (none without warnings).
    int WarningsHeight() const;
    void UpdateDisplaySize();

    // Space above, between and below the warnings.
    static constexpr int kWarningGap = 6;

    IResultsHost* host_ = nullptr;
    std::array<ui::CGlassButton, 6> buttons_;
    std::array<ui::CLinkField, 6> links_;
    std::vector<CResultItem*> rows_;
    std::vector<std::wstring> notes_;
    std::vector<std::wstring> warnings_;
    std::vector<std::unique_ptr<CResultItem>> owned_;
    ui::ScrollHelper scroller_;
    std::unique_ptr<ui::CWindowScrollBars> bars_;
    ui::CMemDCPerm background_;
    int rowHeight_ = 0;
    bool linksMade_ = false;
};

class CResultsPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 315 };
    CResultsPage();
    ~CResultsPage() override;

    CResultsList& Panel() { return panel_; }
    const ui::RECT& PanelRect() const { return panelRect_; }

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The health rating's top, under the page header.
    static constexpr int kHealthTop = 96;
    // The scan page's health record, if it has one.
    CHealthRating* HealthRecord() const;
    int HealthHeight() const;
    void LayoutPanel();

    ui::RECT panelRect_;
    // How far the health rating and the panel moved down to stand in the
    // middle of a page taller than they need.
    int blockShift_ = 0;
    CResultsList panel_;
    std::unique_ptr<QImage> headerImage_;
};

} // namespace app
