// EngineTestSupport.h - a recording event sink, a category scanner made from
// a function, and the engine with the lists its owner would hold.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ostream>

#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"
#include "tests/support/TestDeadline.h"

// One event as the sink saw it. For item and problem events lParam is stored as 0 and the text is
// copied, so two runs compare equal with the defaulted == even though the pointers they got
// differ.
struct RecordedEvent {
    UINT message;
    WPARAM wParam;
    LPARAM lParam; // numbers only; pointers are copied into `text` / `problem`
    std::wstring text;
    bool operator==(const RecordedEvent&) const = default;
};

// The fields of a reported CRegistryProblem, copied while the callback runs, so the record holds
// no pointer into the engine's objects.
struct RecordedProblem {
    std::wstring key, valueName, value;
    REGPROBLEM_TYPE type;
    LONG is64Bit;
    bool operator==(const RecordedProblem&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to print a problem, its texts as UTF-8,
// when an expectation on problems fails.
inline void PrintTo(const RecordedProblem& p, std::ostream* os)
{
    *os << "{" << platform::text::ToUtf8(p.key) << " | " << platform::text::ToUtf8(p.valueName) << " | "
        << platform::text::ToUtf8(p.value) << " | type " << p.type
        << (p.is64Bit ? " | 64-bit}" : " | 32-bit}");
}

// Records every event; signals `done` on 1704. Item events (1705) are only
// counted unless `keepItems` is set.
class RecordingSink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Every change to items, events and problems happens under this lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (message == REGSCAN_SCAN_ITEM) {
            ++items;
            // For an item event lParam points to a wide string; only its copy is kept, and lParam
            // is stored as 0.
            if (keepItems)
                events.push_back({message, wParam, 0, reinterpret_cast<const wchar_t*>(lParam)});
            return;
        }
        if (message == REGSCAN_PROBLEM_FOUND) {
            // A found problem arrives as a pointer to the CRegistryProblem; its fields go to
            // `problems`, and the event keeps only the key as text.
            const auto* p = reinterpret_cast<const CRegistryProblem*>(lParam);
            problems.push_back({p->key(), p->valueName(), p->value(), p->type, p->is64Bit});
            events.push_back({message, wParam, 0, p->key()});
            return;
        }
        events.push_back({message, wParam, lParam, {}});
        // The end event is pushed before `done` is set, so a waiter that wakes finds it already in
        // `events`.
        if (message == REGSCAN_SCAN_DONE)
            done.Set();
    }

    bool keepItems = false;
    std::size_t items = 0;
    std::vector<RecordedEvent> events;
    std::vector<RecordedProblem> problems;
    platform::Event done{true, false};

private:
    std::mutex m_mutex;
};

// Lets a test give any lambda as a category scanner: Scan hands the engine straight to it.
class FnScanner : public IRegistryCategoryScanner {
public:
    explicit FnScanner(std::function<void(CRegistryCleanerEngine&)> fn) : m_fn(std::move(fn)) {}
    void Scan(CRegistryCleanerEngine& engine) override { m_fn(engine); }

private:
    std::function<void(CRegistryCleanerEngine&)> m_fn;
};

// The lists the registry module keeps, and an engine over them.
struct EngineLists {
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    std::vector<std::wstring> whitelistKeys, whitelistValues, whitelistValueNames;
    MultipleDetectionList repeats;

    // The engine is given the addresses of these lists, so this EngineLists must outlive it.
    std::unique_ptr<CRegistryCleanerEngine> MakeEngine(RecordingSink* sink)
    {
        auto engine = std::make_unique<CRegistryCleanerEngine>(1, nullptr, &problems, &ignoreTexts,
                                                               &ignoreTypes, whitelistKeys, whitelistValues,
                                                               whitelistValueNames, &repeats);
        // Every category, 0 to kRegProblemTypeCount - 1, gets a null scanner; a test then sets
        // FnScanners on the categories it exercises.
        for (int i = 0; i < kRegProblemTypeCount; ++i)
            engine->SetCategoryScanner(static_cast<REGPROBLEM_TYPE>(i), nullptr);
        engine->SetEventSink(sink);
        return engine;
    }
};

inline void SetAllCategories(CRegistryCleanerEngine& engine, BYTE on)
{
    BYTE flags[kRegProblemTypeCount];
    for (auto& f : flags)
        f = on;
    engine.SetCategoryFlags(flags);
}

// Runs a scan and waits for its end event.
inline bool RunScan(CRegistryCleanerEngine& engine, RecordingSink& sink)
{
    // Resetting first keeps an end event left from an earlier scan from ending this wait at once.
    sink.done.Reset();
    if (!engine.StartScan())
        return false;
    // False when the scan would not start or did not end within the time the test has left.
    return sink.done.Wait(testsupport::MillisecondsLeftInTest()) == WAIT_OBJECT_0;
}

inline void PlantString(platform::reg::HKEY root, const std::wstring& path, REGSAM view,
                        const std::wstring& name, const std::wstring& data)
{
    platform::reg::HKEY key = nullptr;
    if (platform::reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return;
    platform::reg::SetString(key, name, data);
    platform::reg::CloseKey(key);
}
