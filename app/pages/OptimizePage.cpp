// OptimizePage.cpp - the Windows optimisation page.
#include "app/pages/OptimizePage.h"

#include "MaintEngine/EngineConfig.h"
#include "app/AppSettings.h"
#include "app/MachineInUse.h"
#include "app/pages/CategoryList.h"
#include "app/pages/PageHost.h"
#include "ui/ThemeColors.h"

#include <QLabel>

namespace app {

namespace {

// Plain functions rather than pointers to members: GCC 12 with the
// sanitizers called the first row's setter for every row through a table of
// pointers to virtual members.
struct Option {
    UINT id;
    const wchar_t* caption;
    DWORD (*read)(IOptimizationModule&);
    DWORD (*write)(IOptimizationModule&, DWORD);
    DWORD (*supported)(IOptimizationModule&);
    int x, y; // from the left edge of the block of boxes and the page's top
};

#define TAVLO_OPTION(id, caption, read, write, supported, x, y)                                              \
    {                                                                                                        \
        id, caption, [](IOptimizationModule& m) { return m.read(); },                                        \
            [](IOptimizationModule& m, DWORD on) { return m.write(on); },                                    \
            [](IOptimizationModule& m) { return m.supported(); }, x, y                                       \
    }

// In the order of their controls.
const Option kOptions[COptimizePage::kOptionCount] = {
    TAVLO_OPTION(COptimizePage::IDC_HYBRID_SLEEP, L"Allow Hybrid Sleep", IsHybridSleepOn, SetHybridSleep,
                 IsHybridSleepSupported, 0, 100),
    TAVLO_OPTION(COptimizePage::IDC_HIBERNATION, L"Allow Hibernation", IsHibernationOn, SetHibernation,
                 IsHibernationSupported, 0, 120),
    TAVLO_OPTION(COptimizePage::IDC_ERROR_REPORTING, L"Send Errors to Microsoft", IsErrorReportingOn,
                 SetErrorReporting, IsErrorReportingSupported, 260, 100),
    TAVLO_OPTION(COptimizePage::IDC_PREFETCH, L"Enable Prefetch", IsPrefetchOn, SetPrefetch,
                 IsPrefetchSupported, 260, 120),
    TAVLO_OPTION(COptimizePage::IDC_DESKTOP_SEARCH, L"Enable Desktop Search", IsSearchServiceRunning,
                 SetSearchService, IsSearchServicePresent, 260, 140),
    TAVLO_OPTION(COptimizePage::IDC_CLEAR_PAGE_FILE, L"Clear Page File on Reboot", IsPageFileClearingOn,
                 SetPageFileClearing, IsPageFileClearingSupported, 260, 160),
};

#undef TAVLO_OPTION

const wchar_t kButtonImage[] = L"images/buttons and headers/button_optimize.png";

} // namespace

COptimizePage::COptimizePage()
    : ui::CBaseDlg(IDD, nullptr, LoadAppString(128)), description_(LoadAppString(466))
{
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/header_optimize.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(457), LoadAppString(447));
    EnableNavButtons(true, false);
    ShowNavButtons(true);
}

COptimizePage::~COptimizePage() = default;

std::wstring COptimizePage::GetImage()
{
    return kButtonImage;
}

void COptimizePage::Open()
{
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabOptimize, this);
}

void COptimizePage::OnNavBack()
{
    ShowSystemToolsHub(host_);
}

ui::CTransButton* COptimizePage::Box(UINT id)
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (kOptions[i].id == id)
            return boxes_[i].get();
    return nullptr;
}

bool COptimizePage::OnInitDialog()
{
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        boxes_[i] = std::make_unique<ui::CTransButton>(this, kOptions[i].id, ui::CTransButton::Kind::CheckBox,
                                                       kOptions[i].caption);
        boxes_[i]->show();
    }
    // Windows keeps hybrid sleep and hibernation together: say so where
    // the boxes are, before and after a click moves the other one.
    const QString together = QStringLiteral("Hybrid sleep uses the hibernation file: Windows may switch one "
                                            "of these two when the other changes.");
    Box(IDC_HYBRID_SLEEP)->setToolTip(together);
    Box(IDC_HIBERNATION)->setToolTip(together);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("SwitchNote"));
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: %1").arg(ui::Theme().bodyTextBrush.color().name()));
    note_->hide();
    Layout();
    if (engine_ == nullptr)
        if (IPageHost* host = host_)
            engine_ = host->Engine();
    if (engine_ == nullptr)
        return true; // the boxes keep their first state
    module_ = engine_->GetOptimizationModule();
    if (module_ == nullptr) {
        // The engine keeps the module (and deletes it); its backups go to
        // the machine's data folder.
        EngineConfig config;
        if (IPageHost* host = host_)
            config = host->MakeEngineConfig();
        module_ = CreateOptimizationModule(&config);
        engine_->SetOptimizationModule(module_);
    }
    ReadSettings();
    UpdateEnabled();
    return true;
}

void COptimizePage::ReadSettings()
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        boxes_[i]->setChecked(kOptions[i].read(*module_) != 0);
}

void COptimizePage::UpdateEnabled()
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        boxes_[i]->setEnabled(kOptions[i].supported(*module_) != 0);
}

BOOL COptimizePage::OnCommand(UINT id, UINT code)
{
    (void)code;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        if (kOptions[i].id != id)
            continue;
        // The box has taken the user's mark already.
        const bool wanted = boxes_[i]->isChecked();
        if (module_ == nullptr || RefuseWhileMachineInUse(this)) {
            // Nothing can switch the setting: the mark goes back.
            boxes_[i]->setChecked(!wanted);
            return TRUE;
        }
        std::array<bool, kOptionCount> before{};
        for (std::size_t k = 0; k < boxes_.size(); ++k)
            before[k] = boxes_[k]->isChecked();
        kOptions[i].write(*module_, wanted ? 1 : 0);
        // What the system holds now, this setting's and any other that
        // the switch moved with it.
        ReadSettings();
        UpdateEnabled();
        QStringList moved;
        for (std::size_t k = 0; k < boxes_.size(); ++k)
            if (k != i && boxes_[k]->isChecked() != before[k])
                moved << QStringLiteral("\"%1\" is now %2")
                             .arg(QString::fromWCharArray(kOptions[k].caption),
                                  boxes_[k]->isChecked() ? QStringLiteral("on") : QStringLiteral("off"));
        if (note_ != nullptr) {
            note_->setText(moved.isEmpty() ? QString()
                                           : moved.join(QStringLiteral("; ")) +
                                                 QStringLiteral(": Windows switches it together with \"%1\".")
                                                     .arg(QString::fromWCharArray(kOptions[i].caption)));
            note_->setVisible(!moved.isEmpty());
        }
        return TRUE;
    }
    return FALSE;
}

void COptimizePage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void COptimizePage::Layout()
{
    // About the middle; a taller page keeps the boxes in its middle too.
    const int x = (width() - 460) / 2;
    const int top = ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i])
            boxes_[i]->setGeometry(x + kOptions[i].x, top + kOptions[i].y, 200, 20);
    if (note_ != nullptr)
        note_->setGeometry(x, top + 190, 460, 40);
}

QString COptimizePage::NoteText() const
{
    return note_ != nullptr && !note_->isHidden() ? note_->text() : QString();
}

} // namespace app
