// CategoryPageFixture.h - what the tests of the startup and helper object
// managers share: an adaptor handing out entries the test made, and the
// page loaded on a test engine with its rows and their places.
#pragma once

#include "IAppPathManager.h"
#include "MainWindowFixture.h"
#include "maintenance/FileCacheManager.h"
#include "platform/fs.h"
#include "tests/support/UtilityHost.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_main {

// The Utility extension and a file cache of the prefix WINEPREFIX names, as
// the engine's list adaptors use them (data in C:\Data).
class ListServices {
public:
    ListServices()
    {
        for (const wchar_t* folder : {L"C:\\Data", L"C:\\Program"})
            EXPECT_TRUE(platform::fs::CreateFolderTree(folder));
        IAppPathManager* paths = GetExtService<IAppPathManager>(&host, IID_IAppPathManager);
        EXPECT_NE(paths, nullptr);
        if (paths != nullptr) {
            paths->SetPath(APP_PATH_DATA, L"C:\\Data");
            paths->Release();
        }
        cache = std::make_unique<CFileCacheManager>(L"C:\\Program\\", &host, &config, FileCacheOptions{},
                                                    L"C:\\Data\\");
    }

    testsupport::UtilityHost host;
    EngineConfig config;
    std::unique_ptr<CFileCacheManager> cache;
};

// An entry whose answers the test sets: its name (command or path), its
// recommendation and state; `refuse` keeps the state as it is.
template <class Entry> class ScriptedEntryOf : public Entry {
public:
    ScriptedEntryOf(std::wstring name, DWORD recommendation, DWORD state)
        : name_(std::move(name)), recommendation_(recommendation), state_(state)
    {
    }
    DWORD GetRecommendation() override { return recommendation_; }
    DWORD GetState() override { return state_; }
    DWORD SetState(DWORD state) override
    {
        ++calls;
        if (refuse)
            return 0;
        state_ = state;
        return 1;
    }
    bool refuse = false;
    int calls = 0;

protected:
    std::wstring name_;

private:
    DWORD recommendation_;
    DWORD state_;
};

// Hands out copies of `entries`; null without a list service.
template <class Entry, class Adaptor> class ScriptedAdaptor : public Adaptor {
public:
    std::vector<Entry*> entries;
    bool service = true;
    std::vector<Entry*>* GetEntries() override
    {
        return service ? new std::vector<Entry*>(entries) : nullptr;
    }
    DWORD FreeEntries(std::vector<Entry*>* list) override
    {
        delete list;
        return 1;
    }
};

template <class Page, class Item> class CategoryPageTest : public MainWindowTest {
protected:
    std::unique_ptr<Page> page;

    void TearDown() override
    {
        page.reset();
        MainWindowTest::TearDown();
    }

    // The page made on the engine, with its loader done and its result taken.
    Page& Load(IMaintEngine* engine)
    {
        page = std::make_unique<Page>();
        page->SetEngine(engine);
        EXPECT_TRUE(page->Create(nullptr));
        page->resize(760, 560);
        page->StopLoader();
        Pump();
        return *page;
    }

    // The rows top to bottom, with the y of each (below the group's header,
    // every root a 26-pixel header and its rows).
    std::vector<std::pair<Item*, int>> Rows()
    {
        std::vector<std::pair<Item*, int>> rows;
        int y = 36;
        for (ui::CRLIRoot* root : page->List().Group()->roots) {
            y += ui::kRowHeight;
            for (ui::CRLItem* item : root->items) {
                rows.emplace_back(dynamic_cast<Item*>(item), y);
                y += ui::kRowHeight;
            }
        }
        return rows;
    }

    std::vector<std::wstring> RootCaptions()
    {
        std::vector<std::wstring> captions;
        for (ui::CRLIRoot* root : page->List().Group()->roots)
            captions.push_back(root->rootCaption);
        return captions;
    }

    // Clicks a row's check box (category roots have none: offset 30).
    int ClickBox(int y) { return page->List().ClickAt(QPoint(35, y + 13)); }
};

} // namespace testing_main
