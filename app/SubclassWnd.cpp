// SubclassWnd.cpp - hook chains on the window messages of a window.
#include "app/SubclassWnd.h"

#include <QObject>

#include <map>

namespace app {

using platform::ui::WindowMessageEvent;

// The head hook of every hooked window, and the filter through which the
// window's messages reach them.
class CSubclassWndMap : public QObject {
public:
    // Made on first use and kept for the life of the process; every hook of every window goes
    // through this one map.
    static CSubclassWndMap& Get()
    {
        static CSubclassWndMap map;
        return map;
    }

    // A window that is already hooked gets the new hook in front of its old head. A first hook
    // installs the filter once and ties the window's destruction to Drop. The hook must be out of
    // any other chain beforehand, which Hook sees to.
    void Add(CSubclassWnd* hook, QObject* window)
    {
        auto it = heads_.find(window);
        if (it != heads_.end()) {
            hook->next_ = it->second;
            it->second = hook;
        } else {
            hook->next_ = nullptr;
            heads_.emplace(window, hook);
            window->installEventFilter(this);
            // The window's end cuts its chain, as WM_NCDESTROY does.
            QObject::connect(window, &QObject::destroyed, this, [this, window] { Drop(window); });
        }
        hook->window_ = window;
    }

    void Remove(CSubclassWnd* hook)
    {
        QObject* window = hook->window_;
        auto it = heads_.find(window);
        if (it != heads_.end()) {
            // Removing the head: its next becomes the head, or, when there is none, the window is
            // forgotten and its filter and destruction link are undone.
            if (it->second == hook) {
                if (hook->next_ != nullptr)
                    it->second = hook->next_;
                else {
                    heads_.erase(it);
                    window->removeEventFilter(this);
                    QObject::disconnect(window, &QObject::destroyed, this, nullptr);
                }
            } else {
                // Further down the chain, the hook is unlinked from its predecessor; a hook that
                // is not found leaves the chain as it was.
                for (CSubclassWnd* h = it->second; h != nullptr; h = h->next_)
                    if (h->next_ == hook) {
                        h->next_ = hook->next_;
                        break;
                    }
            }
        }
        hook->window_ = nullptr;
        hook->next_ = nullptr;
    }

    // The window's own procedure: the message delivered past the hooks.
    LRESULT CallWindow(QObject* window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WindowMessageEvent e(message, wParam, lParam);
        // Straight to the window's handler; the filter (and so the chain)
        // is not run again.
        window->event(&e);
        return e.result;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        WindowMessageEvent* m = WindowMessageEvent::From(e);
        // Events other than window messages pass on to the window untouched.
        if (m == nullptr)
            return false;
        auto it = heads_.find(watched);
        if (it == heads_.end())
            return false;
        // The head's WindowProc starts the chain. Returning true keeps Qt from delivering the
        // message a second time, so the window sees it only through CallWindow.
        m->result = it->second->WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }

private:
    void Drop(QObject* window)
    {
        auto it = heads_.find(window);
        if (it == heads_.end())
            return;
        // Every hook of the destroyed window is cleared, so that its later destructor or Hook call
        // does not try to remove it from a window that is gone. The filter of a destroyed object
        // needs no removal.
        for (CSubclassWnd* h = it->second; h != nullptr;) {
            CSubclassWnd* next = h->next_;
            h->window_ = nullptr;
            h->next_ = nullptr;
            h = next;
        }
        heads_.erase(it);
    }

    std::map<QObject*, CSubclassWnd*> heads_;
};

CSubclassWnd::~CSubclassWnd()
{
    if (window_ != nullptr)
        CSubclassWndMap::Get().Remove(this);
}

bool CSubclassWnd::Hook(QObject* window)
{
    if (window_ != nullptr)
        CSubclassWndMap::Get().Remove(this);
    if (window != nullptr)
        CSubclassWndMap::Get().Add(this, window);
    // Always true.
    return true;
}

LRESULT CSubclassWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A hook after the head is reached through its predecessor's call of this base WindowProc.
    if (next_ != nullptr)
        return next_->WindowProc(message, wParam, lParam);
    // An unhooked hook answers 0 without reaching any window.
    if (window_ == nullptr)
        return 0;
    return CSubclassWndMap::Get().CallWindow(window_, message, wParam, lParam);
}

} // namespace app
