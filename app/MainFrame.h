// MainFrame.h - the program's main window as far as start-up needs it: the
// window a second start hands its command to, and the operations start-up
// calls (start a scan, the scheduled defragmentation, the file-extension
// page). The skinned frame with its tabs and pages is built on this shape.
#pragma once

#include "platform/ui/timers.h"

#include <QWidget>

#include <string>

namespace app {

class CMainFrame : public QWidget {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // False (and nothing happens) while busy.
    bool StartScan();
    bool StartScheduledDefrag();
    void OpenFileExtensionPage(const std::wstring& extension);
    bool IsBusy() const { return busy_; }

    // What the window was last asked to do, as shown on it (tests read it).
    std::wstring Status() const { return status_; }

    // The window procedure of the main window's own messages.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void SetStatus(const std::wstring& status);
    void RestoreAndRaise();

    bool busy_ = false;
    bool forcedClose_ = false;
    std::wstring status_;
};

} // namespace app
