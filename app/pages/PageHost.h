// PageHost.h - what a page needs of the window that holds it: going to
// another page or back to a hub, the busy and navigation state while the
// page's work runs, the engine, the health rating and the home-screen
// layout, and the window its message boxes belong to.
//
// The main window is the host of every page and hands itself to each page it
// holds; a page hands its host on to the pages and lists it holds in turn. A
// page without a host (a test's own page) does none of these.
//
// Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <string>

class IMaintEngine;
struct EngineConfig;
class QWidget;

namespace ui {
class CBaseDlg;
}

namespace app {

class CHealthRating;
class CHomePageManager;

// The tabs of the main window.
inline constexpr int kTabHome = 0;
inline constexpr int kTabOptimize = 1;
inline constexpr int kTabDisk = 2;
inline constexpr int kTabSettings = 3;

class IPageHost {
public:
    virtual ~IPageHost() = default;

    // ---- navigation
    virtual void ShowHomePage() = 0;
    virtual void ShowDiskPage() = 0;
    // The duplicate finder from its start.
    virtual void ShowDuplicateFinder() = 0;
    // A disk tool by its hub command.
    virtual void ShowDiskTool(UINT command) = 0;
    // 0: a new drivers-only scan; 1: the last stored results.
    virtual void ShowDriverPage(int start) = 0;
    virtual void OpenFileExtensionPage(const std::wstring& text) = 0;
    // The file a second start handed over while a clean ran, if any.
    virtual void OpenWaitingFile() = 0;
    // A page in its tab, selected and focused, busy off, navigation on.
    virtual void OpenPageInTab(int tab, ui::CBaseDlg* page) = 0;
    // Back from a tool page: the hub of its tab.
    virtual void ShowHub(int tab) = 0;
    // Only the page the tab shows changes.
    virtual void SetTabPage(int tab, QWidget* page) = 0;

    // ---- work
    // False while busy or while the engine still scans.
    virtual bool StartScan() = 0;
    virtual void SetBusy(bool busy) = 0;
    virtual void EnableNavigation(bool enabled) = 0;
    // Why the other tabs are locked, as their tooltip.
    virtual void SetDisabledTabsTip(const std::wstring& tip) = 0;
    virtual void ShowMalwareWarning() = 0;
    // Closes the window without asking (the page's work has stopped).
    virtual void CloseNow() = 0;
    // The next close of the window skips the exit question.
    virtual void RequestExit() = 0;

    // ---- parts (null when there is none)
    virtual IMaintEngine* Engine() const = 0;
    virtual EngineConfig MakeEngineConfig() const = 0;
    virtual CHomePageManager* HomePageManager() const = 0;
    virtual CHealthRating& HealthRating() = 0;
    // The owner of the pages' message boxes and dialogs.
    virtual QWidget* Window() = 0;
};

// What a page or list keeps of its host. Hosts are handed over, never owned:
// the holder of a page takes the host back before it goes.
class CHostedPage {
public:
    virtual ~CHostedPage() = default;
    // Pages that hold pages or lists of their own hand the host on.
    virtual void SetHost(IPageHost* host) { host_ = host; }
    IPageHost* Host() const { return host_; }

protected:
    IPageHost* host_ = nullptr;
};

} // namespace app
