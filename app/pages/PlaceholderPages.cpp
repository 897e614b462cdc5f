// PlaceholderPages.cpp - the stand-ins of pages whose tools are not built yet.
#include "app/pages/PlaceholderPages.h"

#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "platform/ui/messages.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

using namespace platform::ui;

namespace {

// Shorthand for one of the application's strings, looked up by its resource id.
std::wstring S(UINT id)
{
    return LoadAppString(id);
}

const wchar_t* const kButtons = L"images/buttons and headers/";

// Joins a file name to the skin folder of buttons and headers, so Img(L"a.png") gives
// "images/buttons and headers/a.png".
std::wstring Img(const wchar_t* name)
{
    return std::wstring(kButtons) + name;
}

} // namespace

// ------------------------------------------------------------------ base

CPlaceholderPage::CPlaceholderPage(UINT dialogId, PlaceholderLook look, const std::wstring& pageTitle)
    : ui::CBaseDlg(dialogId, nullptr, pageTitle), look_(std::move(look))
{
    // An empty path leaves headerImage_ null, and that null is what SetHeader receives.
    if (!look_.headerImage.empty())
        headerImage_ = ui::LoadSkinImage(look_.headerImage);
    SetHeader(headerImage_.get(), look_.title, look_.description);
    // A negative backTab means there is no hub to return to, so the navigation buttons stay
    // hidden.
    if (look_.backTab >= 0) {
        ShowNavButtons(true);
        EnableNavButtons(true, false);
    }
}

CPlaceholderPage::~CPlaceholderPage() = default;

bool CPlaceholderPage::OnInitDialog()
{
    // There are no child controls to make. Everything the page shows is drawn in DrawPageContent.
    return true;
}

void CPlaceholderPage::OnNavBack()
{
    // Back returns to the hub of backTab through the main frame. Without a main frame, or with a
    // negative backTab, nothing happens.
    if (look_.backTab >= 0)
        if (CMainFrame* frame = GetMainFrame())
            frame->ShowHub(look_.backTab);
}

std::wstring CPlaceholderPage::StatusLine() const
{
    // This is the default line. Subclasses may override StatusLine to report their own state.
    return L"This part of " + GetAppName() + L" is not available in this version yet.";
}

void CPlaceholderPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    const std::wstring line = StatusLine();
    // An empty status line draws no panel at all.
    if (line.empty())
        return;
    // save and restore keep the antialiasing hint from reaching later drawing on the same context.
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    // The panel spans the width from y 110 to 200. The text sits 20 px in from its sides and 10 px
    // in from its top and bottom, centred vertically.
    const ui::RECT inner = ui::DrawGlassPanel(dc, 1, 110, width() - 1, 200, true, true);
    ui::DrawThemeString(&dc, inner.left + 20, inner.top + 10, inner.Width() - 40, inner.Height() - 20, line,
                        &theme.MediumFont, &theme.bodyTextBrush, ui::kStringAlignNear,
                        ui::kStringAlignCenter);
    dc.restore();
}

CFeaturePlaceholder::CFeaturePlaceholder(UINT dialogId, PlaceholderLook look, Feature feature)
    : CPlaceholderPage(dialogId, std::move(look)), feature_(std::move(feature))
{
}

void CFeaturePlaceholder::Open()
{
    // Shows this page in the tab its Feature names. Without a main frame, nothing happens.
    if (CMainFrame* frame = GetMainFrame())
        frame->OpenPageInTab(feature_.tab, this);
}

// ------------------------------------------------------------ tool pages

// ------------------------------------------------------ settings and others

} // namespace app
