// FakePageHost.h - a host for a page on its own: it records what the page
// asks of it, in order, and hands out the engine and layout the test gives.
#pragma once

#include "MaintEngine/EngineConfig.h"
#include "app/HealthRating.h"
#include "app/pages/PageHost.h"

#include <QWidget>

#include <string>
#include <vector>

namespace testing_main {

// Stands in for the host of a page under test: each navigation, busy, navigation-switch, warning
// or exit request becomes a wide string appended to `calls`, in the order the page made them, so a
// test can compare the whole sequence. The disabled-tabs tip is kept apart in `tabsTip`. Engine()
// hands out whatever the test put in `engine`, the engine config is default-built, the home page
// manager is null, and the rating and window are members the host owns.
class FakePageHost : public app::IPageHost {
public:
    void ShowHomePage() override { calls.push_back(L"home"); }
    void ShowDiskPage() override { calls.push_back(L"disk"); }
    void ShowDuplicateFinder() override { calls.push_back(L"duplicates"); }
    void ShowDiskTool(UINT command) override { calls.push_back(L"disk tool " + std::to_wstring(command)); }
    void ShowDriverPage(int start) override { calls.push_back(L"drivers " + std::to_wstring(start)); }
    void OpenFileExtensionPage(const std::wstring& text) override { calls.push_back(L"extension " + text); }
    void OpenWaitingFile() override { calls.push_back(L"waiting file"); }
    // Only the tab number is recorded; the page pointer is ignored.
    void OpenPageInTab(int tab, ui::CBaseDlg*) override
    {
        calls.push_back(L"open in tab " + std::to_wstring(tab));
    }
    void ShowHub(int tab) override { calls.push_back(L"hub " + std::to_wstring(tab)); }
    void SetTabPage(int tab, QWidget*) override { calls.push_back(L"tab page " + std::to_wstring(tab)); }
    // Always reports success; nothing is started.
    bool StartScan() override
    {
        calls.push_back(L"scan");
        return true;
    }
    void SetBusy(bool busy) override { calls.push_back(busy ? L"busy" : L"not busy"); }
    void EnableNavigation(bool enabled) override
    {
        calls.push_back(enabled ? L"navigation on" : L"navigation off");
    }
    // Overwritten on each call, so only the last tip is kept.
    void SetDisabledTabsTip(const std::wstring& tip) override { tabsTip = tip; }
    void ShowMalwareWarning() override { calls.push_back(L"malware warning"); }
    void CloseNow() override { calls.push_back(L"close"); }
    void RequestExit() override { calls.push_back(L"exit requested"); }
    IMaintEngine* Engine() const override { return engine; }
    EngineConfig MakeEngineConfig() const override { return {}; }
    app::CHomePageManager* HomePageManager() const override { return nullptr; }
    app::CHealthRating& HealthRating() override { return rating; }
    QWidget* Window() override { return &window; }

    // Null until the test sets it.
    IMaintEngine* engine = nullptr;
    app::CHealthRating rating;
    QWidget window;
    std::wstring tabsTip;
    // Numbers are written in decimal, so ShowDriverPage(2) leaves "drivers 2".
    std::vector<std::wstring> calls;
};

} // namespace testing_main
