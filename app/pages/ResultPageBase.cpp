// ResultPageBase.cpp - the shared frame and helpers of the results pages.
#include "app/pages/ResultPageBase.h"

#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QPainter>

#include <cmath>

namespace app {

CScanResultItem::CScanResultItem(IScanResult* result) : result_(Ref<IScanResult>::Share(result))
{
    // The data word holds the raw result pointer, so list code that sees only items can reach the
    // result. The Ref above keeps it alive for the row's life.
    data = reinterpret_cast<UINT_PTR>(result);
}

CScanResultItem::~CScanResultItem() = default;

IResultsHost* ResultsHostOf(const QWidget* page)
{
    // The host is the parent widget only if it implements IResultsHost; otherwise dynamic_cast
    // yields null.
    return page != nullptr ? dynamic_cast<IResultsHost*>(page->parentWidget()) : nullptr;
}

IMaintEngine* CResultPageBase::MainEngine() const
{
    return host_ != nullptr ? host_->Engine() : nullptr;
}

bool ProposedToFix(IScanResultMalware* file)
{
    // Malware and unwanted programs are always proposed; a user-installed program is proposed only
    // for a startup record, and everything else is not.
    switch (file->GetRecommendation()) {
    case kRecommendMalware:
    case kRecommendUnwanted:
        return true;
    case kRecommendUserInstalled:
        return file->GetRecordKind() == kRecordStartup;
    default:
        return false;
    }
}

bool CountsAsFound(IScanResult* result)
{
    if (result == nullptr)
        return false;
    switch (result->GetType()) {
    case kResultTypeRegistry:
    case kResultTypePrivacy:
        return true;
    case kResultTypeDriver: {
        auto* driver = dynamic_cast<IScanResultDriver*>(result);
        return driver != nullptr && driver->GetStatus() == kDriverOutdated;
    }
    case kResultTypeMalware: {
        auto* file = dynamic_cast<IScanResultMalware*>(result);
        if (file == nullptr)
            return false;
        // Malware counts whatever its record kind, including a browser helper.
        if (file->GetRecommendation() == kRecommendMalware)
            return true;
        // A browser helper object that is not malware has no row of its own.
        return ProposedToFix(file) && file->GetRecordKind() != kRecordBrowserHelper;
    }
    default:
        return false;
    }
}

bool ScanKindHasModule(IMaintEngine* engine, DWORD kind)
{
    IMaintScanManager* scans = engine != nullptr ? engine->GetScanManager() : nullptr;
    // No engine or no scan manager answers true, so only a present manager can rule a kind out.
    return scans == nullptr || scans->ServesKind(kind);
}

IMaintIgnoreManager* IgnoreListOf(IMaintEngine* engine)
{
    if (engine == nullptr || engine->GetScanManager() == nullptr)
        return nullptr;
    return engine->GetScanManager()->GetIgnoreManager();
}

int IgnoreHitTest(bool checkable, int left, int top, int right, int bottom, int x, int y,
                  const std::wstring& question, const std::function<void()>& ignore)
{
    (void)bottom;
    // The offset from the edges is 45 with check boxes and 30 without. Example: with check boxes
    // and right at 500, the Ignore zone is x 455 to 489 and y top to top + 25.
    const int d = checkable ? 45 : 30;
    // The check box: the root toggles it.
    if (x >= left + d && x < left + d + 13 && y >= top && y < top + 26)
        return ui::kRowMiss;
    if (x >= right - d && x < right - d + 35 && y >= top && y < top + 26) {
        using namespace platform::ui;
        // The question is modal; No falls through to a miss, and nothing is ignored.
        if (MessageBox(nullptr, question, L"", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            if (ignore)
                ignore();
            return kRowIgnored;
        }
    }
    return ui::kRowMiss;
}

QRect IgnoreZone(bool checkable, const ui::RECT& row)
{
    // Round the link as it is drawn, its middle where the click counts.
    const int d = checkable ? 45 : 30;
    // For a checkable row whose right edge is 500: x 455, 43 wide, inset 3 from the row's top and
    // bottom.
    return QRect(row.right - d, row.top + 3, d - 2, ui::kRowHeight - 6);
}

void DrawLinkText(QPainter& dc, const std::wstring& text, int left, int top, int right, int bottom)
{
    const ui::CThemeColors& theme = ui::Theme();
    const QBrush brush(ui::ArgbColor(theme.link_text));
    ui::DrawThemeString(&dc, left, top, right - left, bottom - top, text, &theme.LinkFont, &brush,
                        ui::kStringAlignNear, ui::kStringAlignCenter);
}

void DrawIgnoreLink(QPainter& dc, int left, int top, int right, int bottom)
{
    DrawLinkText(dc, L"Ignore", left, top, right, bottom);
}

void DrawFileIconAndName(QPainter& dc, const QImage* icon, int left, int top, int right, int bottom,
                         const std::wstring& name, DWORD argb)
{
    const int height = bottom - top;
    int textLeft = left;
    // A null or empty image leaves the text starting at left.
    if (icon != nullptr && !icon->isNull()) {
        dc.save();
        dc.setRenderHint(QPainter::SmoothPixmapTransform);
        // The icon is a square of height - 4, 2 below the top; the text then starts one pixel past
        // a full row-height square.
        dc.drawImage(QRect(left, top + 2, height - 4, height - 4), *icon);
        dc.restore();
        textLeft = left + height + 1;
    }
    ui::DrawRowText(dc, QRect(textLeft, top, right - textLeft, height), name, argb, Qt::ElideRight);
}

std::wstring FormatByteSize(ULONGLONG bytes)
{
    // Below 1024 the exact count is given, so 1023 reads "1023 bytes".
    if (bytes < 1024)
        return std::to_wstring(bytes) + L" bytes";
    static const wchar_t* const kUnits[] = {L"KB", L"MB", L"GB", L"TB", L"PB", L"EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The unit stops at index 5, EB, however large the value.
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits, cut rather than rounded.
    int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    const double scale = std::pow(10.0, decimals);
    const double cut = std::floor(value * scale + 1e-9) / scale;
    return platform::text::Format(L"%.*f %s", decimals, cut, kUnits[unit]);
}

// ------------------------------------------------------------------ frame

CResultPageBase::CResultPageBase(const std::wstring& headerImage, UINT titleId, UINT descriptionId,
                                 bool backEnabled, bool forwardEnabled)
    : ui::CBaseDlg(IDD, nullptr, L"")
{
    headerImage_ = ui::LoadSkinImage(headerImage);
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(titleId), LoadAppString(descriptionId));
    EnableNavButtons(backEnabled, forwardEnabled);
    ShowNavButtons(true);
}

CResultPageBase::~CResultPageBase() = default;

bool CResultPageBase::OnInitDialog()
{
    // The base is set up first. The list is created before PrepareList, which works on the created
    // list.
    if (!ui::CBaseDlg::OnInitDialog())
        return false;
    List().Create(this);
    PrepareList();
    return true;
}

void CResultPageBase::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    LayoutList();
}

void CResultPageBase::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    LayoutList();
    // A kind the program cannot scan yet was not scanned, whatever the scan
    // asked for.
    if (List().GetItemCount() == 0 && !ScanKindHasModule(MainEngine(), ScanKind()))
        List().SetEmptyText(LoadAppString(172));
}

void CResultPageBase::LayoutList()
{
    // Before creation the list does not exist yet to be placed.
    if (!IsCreated())
        return;
    // At 800 by 600 the panel is (1, 100, 799, 600), and the list sits 10 pixels inside it at (11,
    // 110).
    listRect_ = ui::RECT{1, 100, width() - 1, height()};
    List().setGeometry(listRect_.left + 10, listRect_.top + 10, listRect_.Width() - 20,
                       listRect_.Height() - 20);
}

void CResultPageBase::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    // The half-pixel shift puts one-pixel antialiased edges on pixel centres, so they are not
    // spread across two pixels.
    dc.translate(0.5, 0.5);
    ui::DrawGlassPanel(dc, listRect_.left, listRect_.top, listRect_.right, listRect_.bottom, true, true);
    dc.restore();
}

} // namespace app
