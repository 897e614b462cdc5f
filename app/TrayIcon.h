// TrayIcon.h - CTrayIcon, the program's one icon in the notification area
// (platform/ui/tray.h): its icon and tooltip, its balloon, its popup menu on
// a right click and the double-click command, and its return when a tray
// host starts again ("TaskbarCreated"). The icon sees its callback message
// and the host's start through a hook on the owner window
// (CTrayIcon::CTrayHook), so the owner still receives the callback message
// in its own handling.
//
// Window thread only.
#pragma once

#include "app/SubclassWnd.h"
#include "platform/ui/tray.h"

#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace app {

// The callback message of the icon (WM_USER + 10).
constexpr UINT WM_TRAY_NOTIFY = platform::ui::WM_USER + 10; // 1034
// The command a double-click on the icon sends to the owner.
constexpr UINT ID_TRAY_DOUBLECLICK = 32779;

// The popup menu of the icon (resource 186) and its commands.
constexpr UINT IDR_TRAY_MENU = 186;
constexpr UINT ID_TRAY_LAUNCH = 32773;
constexpr UINT ID_TRAY_START_SCAN = 32774;
constexpr UINT ID_TRAY_UPDATE = 32775;
constexpr UINT ID_TRAY_EXIT = 32776;

// The menu resource `id` as a popup menu (its first submenu), or null when
// there is none.
std::unique_ptr<QMenu> LoadPopupMenu(UINT id);

class CTrayIcon {
public:
    class CTrayHook : public CSubclassWnd {
    public:
        explicit CTrayHook(CTrayIcon* icon) : icon_(icon) {}
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    private:
        CTrayIcon* icon_;
    };

    CTrayIcon();
    // Takes the icon out of the notification area and unhooks.
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The owner receives the callback message WM_TRAY_NOTIFY and the menu's
    // commands.
    void Attach(QWidget* owner);
    // Adds, changes or (without an icon) removes the icon; a null tooltip
    // keeps the kept one. The notification call's result (TRUE when there
    // is nothing to do).
    BOOL UpdateIcon(platform::ui::HICON icon, const wchar_t* tooltip);
    // A warning balloon (90 s) with text and title.
    BOOL ShowBalloon(const wchar_t* text, const wchar_t* title);
    void SetMenuId(UINT id) { menuId_ = id; }
    UINT MenuId() const { return menuId_; }
    // Asked for each menu command before the menu shows: false greys it.
    void SetCommandEnabler(std::function<bool(UINT)> enabled) { enabled_ = std::move(enabled); }

    // The callback (icon id, mouse message): the menu on a right-button up,
    // the double-click command; true when handled.
    virtual bool OnTrayNotify(UINT id, UINT mouseMessage);
    // A tray host started: the icon is added again with its tooltip.
    virtual void OnTaskbarCreated();

    const platform::ui::NOTIFYICONDATAW& Record() const { return record_; }
    // The menu while it is open (the scripted user reads it), else null.
    static QMenu* OpenMenu();

private:
    platform::ui::NOTIFYICONDATAW record_;
    UINT menuId_ = 0;
    CTrayHook windowHook_;
    CTrayHook parentHook_;
    // The icon last asked for: a tray host that starts later gets it.
    platform::ui::HICON wanted_ = nullptr;
    std::function<bool(UINT)> enabled_;
};

} // namespace app
