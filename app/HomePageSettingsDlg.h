// HomePageSettingsDlg.h - the home screen settings: the list of every
// feature that offers itself, the six-slot grid (CHomePageButtons) to drag
// them onto, and "Reset to Default". It offers itself on the home screen
// too. Window thread only.
#pragma once

#include "app/HomePageButton.h"
#include "app/HomePageButtons.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <QListWidget>

#include <memory>

namespace app {

class CHomePageManager;

// The feature list: dragging an item offers that feature (source -1).
class CFeatureListWidget : public QListWidget, public CHostedPage {
    Q_OBJECT
public:
    explicit CFeatureListWidget(QWidget* parent);

    // The drag data of the item at the selection mark.
    std::unique_ptr<QMimeData> DragDataOfCurrent() const;

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
};

class CHomePageSettingsDlg : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 424 };
    static constexpr UINT kResetButton = 1362;
    static constexpr UINT kFeatureList = 1000;

    CHomePageSettingsDlg();
    ~CHomePageSettingsDlg() override;

    std::wstring GetTitle() override { return L"Home Screen Settings"; }
    std::wstring GetImage() override { return L"images/buttons and headers/button_icons.png"; }
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;
    void OnNavBack() override;
    void SetHost(IPageHost* host) override;

    CFeatureListWidget& FeatureList() { return *list_; }
    CHomePageButtons& Grid() { return grid_; }
    ui::CGlassButton& ResetButton() { return reset_; }
    QRect PanelRect() const { return panel_; }

    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QRect WorkArea() const;
    QRect ListStrip() const;

    ui::CGlassButton reset_;
    CFeatureListWidget* list_;
    CHomePageButtons grid_;
    std::wstring description_;
    std::unique_ptr<QImage> headerImage_;
    QRect panel_;
};

} // namespace app
