// RegistryCategory.h - how a category scanner plugs into the registry
// cleaner engine, and which registry views each category scans.
//
// The engine's scan thread runs the enabled categories 0 to 10 in order and
// calls the scanner registered for each (CRegistryCleanerEngine::
// SetCategoryScanner; the built-in scanners come from CreateCategoryScanner).
// A scanner makes every pass its category needs through
// CRegistryCleanerEngine::RunCategoryPasses, which applies the view rules
// below, walks the registry with the engine's enumeration helpers (they test
// the cancel flag at every step), announces each key or file it examines
// (NotifyScanItem) and hands every problem to AddProblem.
#pragma once

#include <memory>

#include "registry/RegistryProblem.h"

class CRegistryCleanerEngine;

class IRegistryCategoryScanner {
public:
    virtual ~IRegistryCategoryScanner() = default;
    // Runs on the engine's scan thread. Must return soon after the engine's
    // cancel flag is set.
    virtual void Scan(CRegistryCleanerEngine& engine) = 0;
};

// The built-in scanner of a category; null where there is none (the category
// then finds nothing, but is still announced as started and ended).
std::unique_ptr<IRegistryCategoryScanner> CreateCategoryScanner(REGPROBLEM_TYPE type);

// Which views a category scans. Every category scans first with the
// 64-bit-view flag set to the engine's IsWow64(); on 64-bit Windows the second pass, in
// the 32-bit view, depends on the plan:
enum class Wow64ScanPlan {
    // Categories 1 to 5 and 10: a second pass only when the category's root
    // key text is redirected; a shared root was covered by the first pass.
    RootKey,
    // Categories 0 and 6: always a second pass, in which each key is examined
    // only when its own text is redirected (ExamineInPass).
    EveryKey,
    // Categories 7 and 9: the second pass walks the redirected entries of
    // g_arrRedirectedKeys (RedirectedKeysContaining) in the 32-bit view.
    RedirectedKeys,
    // Category 8 (shortcuts, a file-system walk): one pass only.
    FirstPassOnly,
};

struct CategoryViewRule {
    Wow64ScanPlan plan;
    const wchar_t* rootKeyText; // for RootKey: the text that decides the second pass
};

const CategoryViewRule& CategoryViews(REGPROBLEM_TYPE type);
