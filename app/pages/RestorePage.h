// RestorePage.h - CRestorePage, the restore point manager of the disk tab:
// lists the machine's restore points (newest first) and creates, removes
// and rolls back to one through its own restore-point module. A roll back
// asks the platform to restart Windows (recorded, never this computer) and
// ends the program with exit code 1.
//
// Window thread only; the module waits for its own worker threads.
#pragma once

#include "MaintEngine/Services.h"
#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <QTableWidget>

#include <functional>
#include <memory>
#include <string>

namespace app {

// Said before a roll back, after the question.
inline constexpr const wchar_t* kRollBackExplained =
    L"The machine's registry goes back to how this point saved it; an Undo point of how it is now is made "
    L"first. The program then closes and starts again on the restored machine.";

class CRestorePage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 331 };
    static constexpr UINT kList = 1000;
    static constexpr UINT kRemove = 1140;
    static constexpr UINT kRestore = 1143;
    static constexpr UINT kCreate = 1144;
    // Reads after a create until the new point is listed, at most this often.
    static constexpr int kMaxRereads = 50;

    using ModuleFactory = std::function<std::unique_ptr<ISystemRestoreModule>()>;
    // The program's own module (CSystemRestoreModule) unless given one.
    explicit CRestorePage(ModuleFactory factory = {});
    ~CRestorePage() override;

    // IHomePageButton
    std::wstring GetTitle() override { return L"Restore Point Manager"; }
    std::wstring GetImage() override;
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override;
    void Open() override;

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    // Lists the points again; with a sequence number, reads until that
    // point is there (at most kMaxRereads times). False when the points
    // cannot be read or the point never showed.
    bool FillRestorePointList(DWORD sequenceNumber);
    // Sizes the columns to what they hold; the last fills the width.
    void FitColumns();
    void AddRestorePointRow(const RestorePointRecord& record);
    void OnRemove();
    void OnRestore();
    void OnCreateRestorePoint();

    // The name the Type column shows for a restore point type.
    static std::wstring TypeName(DWORD type);

    // Tests: the pause before a read again (10 ms by default) and how the
    // message loop is ended after a roll back (QCoreApplication::exit).
    void SetPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }
    void SetExit(std::function<void(int code)> exit) { exit_ = std::move(exit); }

    QTableWidget& List() { return list_; }
    ui::CGlassButton& RemoveButton() { return remove_; }
    ui::CGlassButton& RestoreButton() { return restore_; }
    ui::CGlassButton& CreateButton() { return create_; }

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void UpdateButtons();
    // The sequence number of the selected line, or false.
    bool SelectedSequence(DWORD& sequence) const;
    // The selected point's number once the user said Yes to the question;
    // without a selection, the message naming what to select it for.
    bool ConfirmSelected(const wchar_t* verb, const std::wstring& question, DWORD& sequence);
    void Tell(const std::wstring& text, UINT icon);

    std::unique_ptr<ISystemRestoreModule> module_;
    std::unique_ptr<QImage> header_;
    QTableWidget list_;
    ui::CGlassButton remove_;
    ui::CGlassButton restore_;
    ui::CGlassButton create_;
    std::function<void(int)> pause_;
    std::function<void(int)> exit_;
};

} // namespace app
