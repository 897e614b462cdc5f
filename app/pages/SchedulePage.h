// SchedulePage.h - the schedule pages of the settings tab: CSchedulePage
// lists the user's scheduled scans ("-scan" tasks named APPNAME + "_sch_" +
// id); the defragmentation schedule page (DefragSchedulePage.h) does the
// same for "-defrag" tasks. CScheduleListPage is what both share: the
// schedule list (at most ten), New..., Edit... and Delete over a
// CTaskScheduleManager, and the editor (CScheduleOptionsDlg).
//
// Every line of the list stands for the task at the same index of the task
// manager, also when a task's trigger text is empty or the task cannot be
// read, so Edit... and Delete always act on the line's own task.
//
// Window thread only.
#pragma once

#include "app/HomePageButton.h"
#include "app/TaskScheduler.h"
#include "app/pages/PageHost.h"
#include "app/pages/ScheduleOptionsDlg.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <QListWidget>

#include <functional>
#include <memory>
#include <string>

namespace app {

class CScheduleListPage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    static constexpr UINT kList = 151;
    static constexpr UINT kNew = 152;
    static constexpr UINT kDelete = 154;
    static constexpr UINT kEdit = 160;
    static constexpr int kMaxSchedules = 10;

    // Runs the editor modally; true after OK. Tests put their own in place.
    using EditorRunner = std::function<bool(CScheduleOptionsDlg&)>;
    void SetEditorRunner(EditorRunner runner) { editor_ = std::move(runner); }

    // IHomePageButton
    std::wstring GetHoverImage() override { return GetImage(); }
    void Open() override;

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    void FillScheduleList();
    void OnNew();
    void OnEdit();
    void OnDelete();

    QListWidget& ScheduleList() { return list_; }
    ui::CGlassButton& NewButton() { return new_; }
    ui::CGlassButton& EditButton() { return edit_; }
    ui::CGlassButton& DeleteButton() { return delete_; }
    CTaskScheduleManager& TaskManager() { return tasks_; }

protected:
    // `baseSuffix` follows APPNAME in the task names; the schedule panel is
    // (1, panelTop, width - 1, panelTop + 200) on the default page and grows
    // with a taller one (PanelBottom).
    CScheduleListPage(UINT dialogId, const std::wstring& pageTitle, std::wstring baseSuffix,
                      const wchar_t* parameters, int panelTop);

    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    virtual void Layout();
    // The bottom of the schedules' panel.
    int PanelBottom() const;

    // The header image (skin path); a missing one ends the program.
    void LoadHeader(const std::wstring& image, const std::wstring& title, const std::wstring& description);

private:
    void UpdateButtons();
    // The task index of the selected line, or -1.
    int SelectedTask() const;
    ScheduleRecord NewRecord(const CScheduleOptionsDlg& dlg) const;

    std::wstring baseSuffix_;
    const wchar_t* parameters_;
    int panelTop_;
    std::unique_ptr<QImage> header_;
    QListWidget list_;
    ui::CGlassButton new_;
    ui::CGlassButton edit_;
    ui::CGlassButton delete_;
    CTaskScheduleManager tasks_;
    EditorRunner editor_;
};

class CSchedulePage : public CScheduleListPage {
    Q_OBJECT
public:
    enum { IDD = 150 };
    CSchedulePage();

    std::wstring GetTitle() override { return L"Scan Schedule"; }
    std::wstring GetImage() override;
    std::wstring GetDescription() override;
};

} // namespace app
