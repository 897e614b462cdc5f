// GeneralSettingsDlg.cpp - the general settings dialog.
#include "app/pages/GeneralSettingsDlg.h"

#include "app/AppSettings.h"
#include "app/OpenWithHook.h"
#include "app/ProfileDefaults.h"
#include "app/TaskScheduler.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/UiContext.h"

#include <QResizeEvent>

#include <cwctype>

namespace app {

using namespace platform::ui;

namespace {

// One row of kBoxes: the box's control id and caption, the profile value it stands for and that
// value's default.
struct BoxText {
    UINT id;
    const wchar_t* caption;
    const wchar_t* value; // null: the open-with hook
    int defaultValue;
};

// In the order of the page, top to bottom.
const BoxText kBoxes[] = {
    {CGeneralSettingsDlg::kConfirmExit, L"Display available Exit actions when clicking the Close 'x' button.",
     L"ConfirmExit", kConfirmExitDefault},
    {CGeneralSettingsDlg::kMinimizeOnExit, L"Minimize to the system tray instead of exiting.",
     L"MinimizeOnExit", kMinimizeOnExitDefault},
    {CGeneralSettingsDlg::kLaunchOnStartup, L"Launch application when Windows starts.", L"LaunchOnStartup",
     kLaunchOnStartupDefault},
    {CGeneralSettingsDlg::kScanOnStartup, L"Automatically start scan when application starts.",
     L"ScanOnStartup", kScanOnStartupDefault},
    {CGeneralSettingsDlg::kRestorePoint, L"Create restore point before cleaning.", L"RestorePointBeforeClean",
     kRestorePointBeforeCleanDefault},
    {CGeneralSettingsDlg::kAutoClean, L"Automatically start cleaning after scan.", L"AutoClean",
     kAutoCleanDefault},
    {CGeneralSettingsDlg::kShowMessages, L"Show Product News when application starts.", L"ShowMessages",
     kShowMessagesDefault},
    {CGeneralSettingsDlg::kMalwareWarning, L"Notify me when malware processes are detected.",
     L"ShowMalwareWarning", kShowMalwareWarningDefault},
    {CGeneralSettingsDlg::kDefragWarning, L"Notify me when any drive is fragmented more than ",
     L"ShowDefragWarning", kShowDefragWarningDefault},
    {CGeneralSettingsDlg::kOpenWithHook, L"Notify me to handle unknown file types when attempting to open.",
     nullptr, 0},
};

// The values SaveGeneralSettings writes after ConfirmExit, in this order.
const UINT kSavedAfterConfirmExit[] = {
    CGeneralSettingsDlg::kMinimizeOnExit, CGeneralSettingsDlg::kScanOnStartup,
    CGeneralSettingsDlg::kRestorePoint,   CGeneralSettingsDlg::kAutoClean,
    CGeneralSettingsDlg::kShowMessages,   CGeneralSettingsDlg::kMalwareWarning,
    CGeneralSettingsDlg::kDefragWarning,
};

// The leading decimal number of the text (white space, an optional sign,
// then digits); 0 when it has none. At most nine characters are read.
long LeadingNumber(const std::wstring& text)
{
    // Only the first nine characters are read: "1234567890" gives 123456789, "  42%" gives 42 and
    // "abc" gives 0.
    const std::wstring head = text.substr(0, 9);
    std::size_t i = 0;
    while (i < head.size() && std::iswspace(head[i]))
        ++i;
    bool negative = false;
    if (i < head.size() && (head[i] == L'+' || head[i] == L'-'))
        negative = head[i++] == L'-';
    long value = 0;
    for (; i < head.size() && head[i] >= L'0' && head[i] <= L'9'; ++i)
        value = value * 10 + (head[i] - L'0');
    return negative ? -value : value;
}

} // namespace

// The "%" label starts without a parent; OnInitDialog gives it the page.
CGeneralSettingsDlg::CGeneralSettingsDlg()
    : CSettingsDlgBase(IDD, {LoadAppString(128), L"images/buttons and headers/settings_general.png",
                             LoadAppString(195), LoadAppString(196), L"General Settings",
                             L"images/buttons and headers/button_generalsettings.png"}),
      percent_(nullptr, kPercentLabel, L"%")
{
    description_ = LoadAppString(219);
}

CGeneralSettingsDlg::~CGeneralSettingsDlg() = default;

CGeneralSettingsDlg::Option* CGeneralSettingsDlg::Find(UINT id)
{
    // A linear search; it returns null for an id that is not a box, and for every id before
    // OnInitDialog fills options_.
    for (Option& option : options_)
        if (option.id == id)
            return &option;
    return nullptr;
}

ui::CTransButton* CGeneralSettingsDlg::Box(UINT id)
{
    Option* option = Find(id);
    return option != nullptr ? option->box.get() : nullptr;
}

bool CGeneralSettingsDlg::OnInitDialog()
{
    // options_ is built in the order of kBoxes, and Layout gives the i-th option the i-th row.
    for (const BoxText& text : kBoxes) {
        // state stays 0 until LoadGeneralSettings reads the profile.
        Option option{text.id, text.value, text.defaultValue, nullptr, 0};
        option.box =
            std::make_unique<ui::CTransButton>(this, text.id, ui::CTransButton::Kind::CheckBox, text.caption);
        option.box->show();
        options_.push_back(std::move(option));
    }
    percent_.setParent(this);
    percent_.show();
    field_.setParent(this);
    field_.setObjectName(QString::number(kLimitField));
    field_.setAlignment(Qt::AlignRight);
    // Every key restarts the pause after which the field is saved.
    connect(&field_, &QLineEdit::textEdited, this, [this] {
        // Killing before setting restarts the 350 ms wait, so the save happens only after the last
        // key.
        timers_.KillTimer(kSaveTimer);
        timers_.SetTimer(kSaveTimer, kSaveDelayMs);
    });
    field_.show();
    Layout();
    // The values are loaded only after every box and the field exist and are laid out.
    LoadGeneralSettings();
    return true;
}

void CGeneralSettingsDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlgBase::resizeEvent(e);
    // A resize can arrive before OnInitDialog has built the boxes, and Layout dereferences each
    // box.
    if (!options_.empty() && options_.front().box)
        Layout();
}

void CGeneralSettingsDlg::Layout()
{
    // Laid out for the default page; a larger page holds the same block in
    // its middle rather than in its top-left corner.
    const QPoint shift = ui::GainedRoomShift(size());
    const int left = 50 + shift.x(), top = 120 + shift.y();
    // Rows are 32 px apart and 22 px high: with no shift, the tenth box (i = 9) lands at y = 120 +
    // 288 = 408.
    const int step = 32, height = 22;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        ui::CTransButton& box = *options_[i].box;
        const int y = top + step * static_cast<int>(i);
        if (options_[i].id == kDefragWarning) {
            // The field and its "%" follow the box's text on the same line.
            const int w = box.sizeHint().width();
            box.setGeometry(left, y, w, height);
            // The field starts 2 px after the box's own text width and is 40 px wide, so it ends
            // at w + 42; the "%" follows 4 px later at w + 46.
            field_.setGeometry(left + w + 2, y, 40, height);
            // The label draws from its top: set down to the line of the text.
            percent_.setGeometry(left + w + 46, y + 3, 20, height - 3);
        } else {
            // Every other box gets a fixed 620 px width.
            box.setGeometry(left, y, 620, height);
        }
    }
}

void CGeneralSettingsDlg::ReadBack()
{
    for (Option& option : options_)
        option.state = option.box->isChecked() ? 1 : 0;
}

void CGeneralSettingsDlg::UpdateControls()
{
    for (Option& option : options_)
        option.box->setChecked(option.state != 0);
}

void CGeneralSettingsDlg::LoadGeneralSettings()
{
    // Called before OnInitDialog has built the boxes, it does nothing.
    if (options_.empty())
        return;
    ui::IProfile& profile = ui::Profile();
    for (Option& option : options_) {
        if (option.value != nullptr)
            option.state = profile.GetInt(L"", option.value, option.defaultValue) != 0 ? 1 : 0;
        else
            option.state = IsOpenWithHookInstalled() ? 1 : 0;
    }
    // The minimize box can be changed only while the exit-actions box is clear.
    Find(kMinimizeOnExit)->box->setEnabled(Find(kConfirmExit)->state == 0);
    UpdateControls();
    // A machine with nothing to hook shows the box unavailable, and why.
    const std::wstring unavailable = OpenWithHookUnavailable();
    Find(kOpenWithHook)->box->setEnabled(unavailable.empty());
    Find(kOpenWithHook)->box->setToolTip(QString::fromStdWString(unavailable));
    // The stored limit is taken as it is, without a range check, and shown in the field.
    limit_ = static_cast<int>(profile.GetInt(L"", L"DefragWarningLimit", kDefragWarningLimitDefault));
    field_.setText(QString::fromStdWString(platform::text::Format(L"%d", limit_)));
}

void CGeneralSettingsDlg::SaveGeneralSettings()
{
    if (options_.empty())
        return;
    // Reads the boxes first so that each state written matches what the user sees.
    ReadBack();
    ui::IProfile& profile = ui::Profile();
    const Option& confirm = *Find(kConfirmExit);
    // ConfirmExit is written first; the first write the profile refuses stops the save there,
    // leaving the later values and the limit unwritten, and is reported through SayNotKept.
    if (!profile.WriteInt(L"", confirm.value, confirm.state))
        return SayNotKept();
    Find(kMinimizeOnExit)->box->setEnabled(confirm.state == 0);
    // The launch and open-with boxes are not in this list; OnCommand keeps them through their own
    // calls.
    for (UINT id : kSavedAfterConfirmExit) {
        const Option& option = *Find(id);
        if (!profile.WriteInt(L"", option.value, option.state))
            return SayNotKept();
    }
    // The limit is saved last, only after every box was written, so each box click also checks and
    // saves the field.
    SaveLimit();
}

void CGeneralSettingsDlg::SaveLimit()
{
    const long value = LeadingNumber(field_.text().toStdWString());
    // 1 to 99 inclusive is kept; "0", "100" and text without a leading number (0) are refused.
    if (value >= 1 && value <= 99) {
        if (!ui::Profile().WriteInt(L"", L"DefragWarningLimit", static_cast<int>(value)))
            return SayNotKept();
        // limit_ changes only after the profile has kept the new value.
        limit_ = static_cast<int>(value);
        return;
    }
    MessageBox(this, L"The percentage value must be between 1 and 99.", L"", MB_OK | MB_ICONHAND);
    // A refused value puts the field back to the last limit kept.
    field_.setText(QString::fromStdWString(platform::text::Format(L"%d", limit_)));
}

BOOL CGeneralSettingsDlg::OnCommand(UINT id, UINT code)
{
    (void)code;
    switch (id) {
    case kConfirmExit:
    case kMinimizeOnExit:
    case kScanOnStartup:
    case kRestorePoint:
    case kAutoClean:
    case kShowMessages:
    case kMalwareWarning:
    case kDefragWarning:
        // A click on any profile-backed box saves every box and the limit.
        SaveGeneralSettings();
        return TRUE;
    case kLaunchOnStartup: {
        ReadBack();
        std::wstring why;
        // On failure, why holds the reason SetLaunchOnStartup gives, and SayNotKept shows it.
        if (!SetLaunchOnStartup(Find(kLaunchOnStartup)->state != 0, &why))
            SayNotKept(why);
        return TRUE;
    }
    case kOpenWithHook: {
        ReadBack();
        const bool wanted = Find(kOpenWithHook)->state != 0;
        // Installs or removes the hook according to the box's new state.
        const LONG rc = wanted ? InstallOpenWithHook() : RemoveOpenWithHook();
        // The box shows what the registry holds afterwards.
        if (rc != LONG(ERROR_SUCCESS)) {
            // The failure code becomes the thread's last error before the message text is built.
            platform::SetLastError(DWORD(rc));
            SayNotKept(OpenWithHookUnavailable());
        } else if (IsOpenWithHookInstalled() != wanted) {
            SayNotKept(L"no open-with command from before the hook was kept to put back");
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

LRESULT CGeneralSettingsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The save timer fires once, after typing pauses, and runs a full save including the limit.
    if (message == WM_TIMER && wParam == kSaveTimer) {
        timers_.KillTimer(kSaveTimer);
        SaveGeneralSettings();
        return 0;
    }
    return CSettingsDlgBase::WindowProc(message, wParam, lParam);
}

} // namespace app
