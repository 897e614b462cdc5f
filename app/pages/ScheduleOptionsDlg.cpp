// ScheduleOptionsDlg.cpp - the schedule editor.
#include "app/pages/ScheduleOptionsDlg.h"

#include "platform/text.h"
#include "ui/KeyboardFocus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace app {

namespace {

// Dialog units of the template to pixels; wider than the template's font
// needs, so the day names of the larger desktop font fit.
QRect Du(int x, int y, int w, int h)
{
    // Each value is scaled and then cut down by integer division: Du(0, 0, 266, 126) gives 266 * 7
    // / 4 = 465 by 126 * 13 / 8 = 204.
    return QRect(x * 7 / 4, y * 13 / 8, w * 7 / 4, h * 13 / 8);
}

// A nonzero id becomes the control's object name; 0, as used for the group boxes, leaves the name
// unset.
template <typename W> W* Place(W* w, int id, QRect where)
{
    if (id != 0)
        w->setObjectName(QString::number(id));
    w->setGeometry(where);
    return w;
}

// These three tables are all indexed Sunday ... Saturday, matching `days`. Only Sunday's id, 172,
// sits outside the run 166-171.
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const int kDayIds[7] = {172, 166, 167, 168, 169, 170, 171};
// Where each day's box sits (dialog units).
const int kDayPos[7][2] = {{87, 45}, {145, 45}, {198, 45}, {87, 60}, {145, 60}, {198, 60}, {87, 76}};

} // namespace

CScheduleOptionsDlg::CScheduleOptionsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString("dlg%1").arg(IDD));
    setWindowTitle(QStringLiteral("Schedule Options"));
    setModal(true);
    setFixedSize(Du(0, 0, 266, 126).size());
    Place(new QGroupBox(this), 0, Du(8, 6, 248, 30));
    Place(new QLabel(QStringLiteral("Start Time:"), this), 161, Du(18, 18, 60, 10));
    hours_ = Place(new QComboBox(this), kHour, Du(86, 15, 48, 14));
    Place(new QLabel(QStringLiteral(" :"), this), 163, Du(140, 17, 12, 10));
    minutes_ = Place(new QComboBox(this), kMinute, Du(157, 15, 48, 14));
    // Hour index equals the hour: 00 is index 0 and 23 is index 23.
    for (int h = 0; h < 24; ++h)
        hours_->addItem(QString::fromStdWString(platform::text::Format(L"%.2d", h)));
    // Four entries, 00, 15, 30 and 45, so a minute index times 15 gives the minute.
    for (int m = 0; m < 60; m += 15)
        minutes_->addItem(QString::fromStdWString(platform::text::Format(L"%.2d", m)));
    Place(new QGroupBox(this), 0, Du(8, 38, 248, 58));
    Place(new QLabel(QStringLiteral("Scheduled On:"), this), 165, Du(17, 45, 66, 10));
    for (int d = 0; d < 7; ++d) {
        dayBoxes_[d] = Place(new QCheckBox(QString::fromLatin1(kDayNames[d]), this), kDayIds[d],
                             Du(kDayPos[d][0], kDayPos[d][1], 54, 10));
        // Each tick or untick rechecks whether OK may be pressed.
        connect(dayBoxes_[d], &QCheckBox::clicked, this, [this] { UpdateOk(); });
    }
    ok_ = Place(new QPushButton(QStringLiteral("OK"), this), 1, Du(150, 103, 50, 14));
    ok_->setDefault(true);
    ui::DotFocus(ok_);
    auto* cancel = Place(new QPushButton(QStringLiteral("Cancel"), this), 2, Du(206, 103, 50, 14));
    // This goes through the accept override, which also guards the Enter key.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CScheduleOptionsDlg::LoadControls()
{
    // The flag lets showEvent skip loading once this has run, so showing the dialog again keeps
    // what the user set.
    loaded_ = true;
    // An index out of range leaves the list with nothing chosen (-1); accept then stores -1, which
    // DialogToRecord turns into 2 or 0.
    hours_->setCurrentIndex(hourIndex >= 0 && hourIndex < 24 ? hourIndex : -1);
    minutes_->setCurrentIndex(minuteIndex >= 0 && minuteIndex < 4 ? minuteIndex : -1);
    for (int d = 0; d < 7; ++d)
        dayBoxes_[d]->setChecked(days[d] != 0);
    // Run after the days are set, so a new schedule with no day ticked opens with OK disabled.
    UpdateOk();
}

void CScheduleOptionsDlg::showEvent(QShowEvent* e)
{
    if (!loaded_)
        LoadControls();
    QDialog::showEvent(e);
}

void CScheduleOptionsDlg::UpdateOk()
{
    // OK needs at least one ticked day.
    bool any = false;
    for (QCheckBox* box : dayBoxes_)
        any = any || box->isChecked();
    ok_->setEnabled(any);
}

void CScheduleOptionsDlg::accept()
{
    // Enter presses OK too: without a day it does nothing, as the button.
    if (!ok_->isEnabled())
        return;
    // The members change only on OK; Cancel leaves them as they were loaded.
    hourIndex = hours_->currentIndex();
    minuteIndex = minutes_->currentIndex();
    for (int d = 0; d < 7; ++d)
        days[d] = dayBoxes_[d]->isChecked() ? 1 : 0;
    QDialog::accept();
}

void SetNewScheduleDefaults(CScheduleOptionsDlg& dlg)
{
    // Index 2 is 02:00, because the hour index equals the hour.
    dlg.hourIndex = 2;
    dlg.minuteIndex = 0;
    for (int& d : dlg.days)
        d = 0;
}

void RecordToDialog(const ScheduleRecord& record, CScheduleOptionsDlg& dlg)
{
    // Bit d stands for day d, with bit 0 for Sunday: days = 0x22 ticks Monday (bit 1) and Friday
    // (bit 5).
    for (int d = 0; d < 7; ++d)
        dlg.days[d] = (record.days >> d) & 1;
    // The hour is copied without a check; LoadControls turns a value outside 0-23 into no choice.
    dlg.hourIndex = record.hour;
    // The minute is rounded down to a quarter hour: 37 gives 37 / 15 = 2 (30); a minute outside
    // 0-59 gives index 0.
    dlg.minuteIndex = record.minute >= 0 && record.minute < 60 ? record.minute / 15 : 0;
}

void DialogToRecord(const CScheduleOptionsDlg& dlg, ScheduleRecord& record)
{
    // This is the inverse of RecordToDialog: Monday and Friday ticked give bits 1 and 5, so days =
    // 34.
    record.days = 0;
    for (int d = 0; d < 7; ++d)
        if (dlg.days[d])
            record.days |= 1 << d;
    // Index 3 gives minute 45; when no entry is chosen, the time falls back to 02:00.
    record.hour = dlg.hourIndex == -1 ? 2 : dlg.hourIndex;
    record.minute = dlg.minuteIndex == -1 ? 0 : dlg.minuteIndex * 15;
}

} // namespace app
