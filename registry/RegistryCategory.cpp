// RegistryCategory.cpp - the view rules of the eleven categories.
#include "registry/RegistryCategory.h"

namespace {

// The root key texts that decide the second pass of categories 1 to 5 and 10.
// Category 5 scans "HTML Help" beside "HELP"; both follow the decision for HELP.
const wchar_t kUninstallRoot[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kFontsRoot[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const wchar_t kSharedDllsRoot[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const wchar_t kAppPathsRoot[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
const wchar_t kHelpRoot[] = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HELP";
const wchar_t kClassesRoot[] = L"HKEY_CLASSES_ROOT";

const CategoryViewRule kRules[kRegProblemTypeCount] = {
    {Wow64ScanPlan::EveryKey, nullptr},        // 0 COM/ActiveX entries
    {Wow64ScanPlan::RootKey, kUninstallRoot},  // 1 uninstall entries
    {Wow64ScanPlan::RootKey, kFontsRoot},      // 2 font entries
    {Wow64ScanPlan::RootKey, kSharedDllsRoot}, // 3 shared DLLs
    {Wow64ScanPlan::RootKey, kAppPathsRoot},   // 4 application paths
    {Wow64ScanPlan::RootKey, kHelpRoot},       // 5 help files
    {Wow64ScanPlan::EveryKey, nullptr},        // 6 startup items
    {Wow64ScanPlan::RedirectedKeys, nullptr},  // 7 file and path references
    {Wow64ScanPlan::FirstPassOnly, nullptr},   // 8 program shortcuts
    {Wow64ScanPlan::RedirectedKeys, nullptr},  // 9 empty registry keys
    {Wow64ScanPlan::RootKey, kClassesRoot},    // 10 file associations
};

const CategoryViewRule kNoCategory{Wow64ScanPlan::FirstPassOnly, nullptr};

} // namespace

const CategoryViewRule& CategoryViews(REGPROBLEM_TYPE type)
{
    if (type < 0 || type >= kRegProblemTypeCount)
        return kNoCategory;
    return kRules[type];
}
