// MainFrame.cpp - the main window: messages from a second start, and a
// themed face until the pages arrive.
#include "app/MainFrame.h"

#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QCloseEvent>
#include <QPainter>

namespace app {

using namespace platform::ui;

CMainFrame::CMainFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromStdWString(GetAppName()));
    setMinimumSize(800, 580);
    resize(800, 580);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::SetStatus(const std::wstring& status)
{
    status_ = status;
    platform::debug::Output(L"main frame: " + status);
    update();
}

bool CMainFrame::StartScan()
{
    if (busy_)
        return false;
    SetStatus(L"scan started");
    return true;
}

bool CMainFrame::StartScheduledDefrag()
{
    if (busy_)
        return false;
    SetStatus(L"scheduled defragmentation started");
    return true;
}

void CMainFrame::OpenFileExtensionPage(const std::wstring& extension)
{
    SetStatus(L"file extension page for \"" + extension + L"\"");
}

void CMainFrame::RestoreAndRaise()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_APP_START_SCAN:
        RestoreAndRaise();
        if (!busy_)
            StartScan();
        return 1;
    case WM_APP_START_DEFRAG:
        RestoreAndRaise();
        if (!busy_)
            StartScheduledDefrag();
        return 1;
    case WM_APP_FORCE_CLOSE:
        forcedClose_ = true;
        PostMessage(this, WM_CLOSE, 0, 0);
        return 1;
    case WM_CLOSE:
        close();
        return 0;
    case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds != nullptr && cds->dwData == 0)
            SendMessage(this, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(cds->lpData), 0);
        return 0;
    }
    case WM_APP_OPEN_FILE: {
        RestoreAndRaise();
        if (wParam != 0) {
            // The text is UTF-16 with its terminator.
            const auto* p = reinterpret_cast<const char16_t*>(wParam);
            std::size_t n = 0;
            while (p[n] != 0)
                ++n;
            OpenFileExtensionPage(platform::text::FromUtf16(std::u16string_view(p, n)));
        }
        return 1;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            RestoreAndRaise();
            return 0;
        }
        return 0;
    default:
        return 0;
    }
}

bool CMainFrame::event(QEvent* e)
{
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QWidget::event(e);
}

void CMainFrame::paintEvent(QPaintEvent*)
{
    const ui::CThemeColors& t = ui::Theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ui::MakeLinearGradient(QRectF(rect()), ui::GradientMode::Vertical, t.frame_grad_start,
                                              t.frame_grad_end));
    const ui::RECT inner = ui::DrawGlassPanel(p, 20, 20, width() - 20, height() - 20, true, true);
    ui::DrawHeaderGlass(p, inner.left + 10, inner.top + 10, inner.right - 10, inner.top + 90, false);
    const std::wstring title = GetAppName().empty() ? LoadStringResource(128) : GetAppName();
    ui::DrawThemeString(&p, inner.left + 30, inner.top + 14, inner.Width() - 60, 40, title, &t.TitleFont,
                        &t.bodyTextBrush, ui::kStringAlignNear, ui::kStringAlignNear);
    ui::DrawThemeString(&p, inner.left + 35, inner.top + 54, inner.Width() - 70, 32,
                        L"Version " + GetAppVersion(), &t.DescriptionFont, &t.bodyTextBrush,
                        ui::kStringAlignNear, ui::kStringAlignNear);
    if (!status_.empty())
        ui::DrawThemeString(&p, inner.left + 30, inner.top + 110, inner.Width() - 60, 40, status_,
                            &t.MediumFont, &t.bodyTextBrush, ui::kStringAlignNear, ui::kStringAlignNear);
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    platform::debug::Output(L"main frame: closing");
    e->accept();
}

} // namespace app
