// CategoryScanners.h - the eleven category scanners of the registry cleaner.
//
// Each entry runs on the engine's scan thread and makes the passes its
// category needs (CRegistryCleanerEngine::RunCategoryPasses applies the view
// rules): a first pass with the 64-bit-view flag set to the engine's IsWow64() and, on
// 64-bit Windows, a second one in the 32-bit view where the category wants
// it. Every problem goes to AddProblem; what a category writes into the
// problem's key, value name and value is what its fix acts on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "registry/RegistryCategory.h"

class CRegistryCleanerEngine;

void ScanComEntries(CRegistryCleanerEngine& engine);       // 0
void ScanUninstallEntries(CRegistryCleanerEngine& engine); // 1
void ScanFontEntries(CRegistryCleanerEngine& engine);      // 2
void ScanSharedDlls(CRegistryCleanerEngine& engine);       // 3
void ScanAppPaths(CRegistryCleanerEngine& engine);         // 4
void ScanHelpFiles(CRegistryCleanerEngine& engine);        // 5
void ScanStartupItems(CRegistryCleanerEngine& engine);     // 6
void ScanFileReferences(CRegistryCleanerEngine& engine);   // 7
void ScanShortcuts(CRegistryCleanerEngine& engine);        // 8
void ScanEmptyKeys(CRegistryCleanerEngine& engine);        // 9
void ScanFileAssociations(CRegistryCleanerEngine& engine); // 10

// The scanner object of a category, as the engine installs it.
std::unique_ptr<IRegistryCategoryScanner> CreateRegistryCategoryScanner(REGPROBLEM_TYPE type);

// Category 8's look at one shortcut: true when it is to be left alone (its
// target exists in the view `is64Bit` names, or the link cannot be judged);
// `target` receives the target text (empty when there is none).
bool ResolveShortcutTarget(std::wstring_view shortcutPath, std::wstring& target, bool is64Bit);

// The folder the shortcut walk starts from: the root of the current drive.
// When the current folder lies on no drive of the machine, or on a drive
// that stands for the host's own folders (the Z: drive of a prefix, which is
// the host's whole file system), the walk starts at the root of the Windows
// folder's drive instead: the host is not the machine's disk.
std::wstring ShortcutSearchRoot();
