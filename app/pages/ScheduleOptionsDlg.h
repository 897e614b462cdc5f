// ScheduleOptionsDlg.h - CScheduleOptionsDlg, the small modal dialog in
// which the user sets when one schedule runs: a start time (hour and quarter
// hour) and the days of the week. A plain dialog with the platform look; the
// schedule pages open it from New... and Edit... and turn its values into a
// ScheduleRecord with the functions below.
//
// Window thread only.
#pragma once

#include "app/TaskScheduler.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace app {

class CScheduleOptionsDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 177 };
    static constexpr int kHour = 162;
    static constexpr int kMinute = 164;
    static constexpr int kSunday = 172;
    static constexpr int kMonday = 166; // Tuesday 167 ... Saturday 171

    explicit CScheduleOptionsDlg(QWidget* parent = nullptr);

    // Exchanged with the controls: set before the dialog shows, read after
    // OK. Index order of `days`: Sunday ... Saturday, 1 when ticked.
    int days[7] = {0, 0, 0, 0, 0, 0, 0};
    int hourIndex = 0;   // 0-23, -1 none
    int minuteIndex = 0; // 0-3, -1 none

    // The controls (tests drive them as a user would).
    QCheckBox* DayBox(int day) const { return dayBoxes_[day]; }
    QComboBox* HourList() const { return hours_; }
    QComboBox* MinuteList() const { return minutes_; }
    QPushButton* OkButton() const { return ok_; }

    // Loads the controls from the members (done when the dialog shows).
    void LoadControls();

protected:
    void showEvent(QShowEvent* e) override;
    void accept() override;

private:
    void UpdateOk();

    QCheckBox* dayBoxes_[7] = {};
    QComboBox* hours_ = nullptr;
    QComboBox* minutes_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool loaded_ = false;
};

// A new schedule: 02:00, no day ticked.
void SetNewScheduleDefaults(CScheduleOptionsDlg& dlg);
// Edit...: the record's days ticked; its hour; its minute to the quarter
// hour below (60 and above: 00).
void RecordToDialog(const ScheduleRecord& record, CScheduleOptionsDlg& dlg);
// After OK: days, hour (2 when none) and minute (index x 15, 0 when none).
void DialogToRecord(const CScheduleOptionsDlg& dlg, ScheduleRecord& record);

} // namespace app
