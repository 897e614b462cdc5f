// AppSettings.h - the branding and configuration of this installation
// (settings.xml in the program folder), the user-facing texts of the string
// table, and the web links built from them.
//
// Everything here is read once on the window thread during start-up and is
// read-only afterwards; the accessors hand out copies, so any thread may
// call them then.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <vector>

namespace app {

// Reads <programFolder>/settings.xml (a missing file sets nothing) and then
// loads the feature texts of the string table. A file that is there but
// cannot be read or is not whole, well-formed XML (cut short, say) sets
// nothing either, and `problem` (when given) gets what is wrong and where;
// it is emptied otherwise. False for a damaged file.
bool ReadAppSettings(const std::wstring& programFolder, std::wstring* problem = nullptr);

// Forgets everything read (tests).
void ResetAppSettings();

// The string-table entry `id` with "%APPNAME%" and then "%COMPANYNAME%"
// replaced by the settings.xml values; empty when there is no such entry.
std::wstring LoadAppString(UINT id);
// LoadAppString, or `fallback` when the table has no such entry.
std::wstring TextOr(UINT id, const wchar_t* fallback);
// The raw string-table entry (no replacements); empty when there is none.
std::wstring LoadStringResource(UINT id);

std::wstring GetAppName();
std::wstring GetAppVersion();
std::wstring GetExeName();
std::wstring GetCompanyName();
std::wstring GetCompanyUrl();
std::wstring GetCompanyWebButton();
std::wstring GetVendorId();
std::wstring GetLanguageId();
std::wstring GetCpid();
std::wstring GetPidText();
int GetPidNumber();
std::wstring GetWindowClassName();
std::wstring GetUpdaterPath();
std::wstring GetHomeScreenIcon1();
std::wstring GetHomeScreenIcon2();
std::wstring GetHomeScreenIcon3();
std::wstring GetHomeScreenIcon4();
std::wstring GetHomeScreenIcon5();
std::wstring GetHomeScreenIcon6();
// The scan kinds in the order the scan runs them (1 registry, 2 process and
// malware, 3 drivers, 4 privacy; a token that is no number gives 0).
std::vector<int> GetScanOrder();
std::wstring GetScanOrderText();
// 1 when the kind is in the SCAN_TYPES list, else 0.
int IsScanTypeListed(int kind);
// The hosts of the web links (installation configuration; empty builds no link).
std::wstring GetRedirectHost();
std::wstring GetRedirectHostVendor1();
// The bases ("https://host[:port]") of the product-news server and of the
// e-mail subscription form; empty: the feature sends nothing.
std::wstring GetProductNewsUrl();
std::wstring GetEmailFormUrl();
// Whether the file look-up service (LOOKUP_SCAN_HOST) and the driver service
// (DRIVER_SERVICE_URL) are set up; without them the engine asks nothing
// online.
bool OnlineLookupsConfigured();
bool DriverServiceConfigured();
// Whether the product-news server and the e-mail form's server are set up;
// without them neither is offered at start-up.
bool ProductNewsConfigured();
bool EmailFormConfigured();

// The results' quiet remarks when a service is left unset in settings.xml.
inline constexpr const wchar_t* kLookupsNotConfiguredNote =
    L"Online look-ups are not configured: files were checked against what this computer already knows.";
inline constexpr const wchar_t* kNoDriverServiceNote =
    L"No driver service is configured: drivers were not checked for updates.";
// Registry problems a scan left out because they were fixed before and came
// back ("1 registry problem that was fixed before has come back and is not
// listed again.").
std::wstring RepeatsLeftOutNote(unsigned long count);
// The driver service answered, but has no package for the driver asked for.
inline constexpr const wchar_t* kNoDriverPackageMessage =
    L"The driver service has no download for this driver yet. Nothing was changed; you can try again later.";

// An integer as the C run-time's _wtoi reads it: leading blanks, an optional
// sign, decimal digits up to the first other character; no digits give 0.
int TextToInt(const std::wstring& text);
// "4;;1" -> {4, 1}: tokens cut at ';', empty ones skipped.
std::vector<int> ParseIntList(const std::wstring& text);

// ---- feature texts (string table, loaded by ReadAppSettings)
std::wstring GetRestorePointTitle();         // 431
std::wstring GetRestorePointDescription();   // 432
std::wstring GetStartupTitle();              // 433
std::wstring GetStartupDescription();        // 434
std::wstring GetProcessTitle();              // 435
std::wstring GetProcessDescription();        // 436
std::wstring GetBhoTitle();                  // 437
std::wstring GetBhoDescription();            // 438
std::wstring GetDriverTitle();               // 439
std::wstring GetDriverDescription();         // 440
std::wstring GetFileExtensionTitle();        // 441
std::wstring GetFileExtensionDescription();  // 442
std::wstring GetDiskBrowserTitle();          // 443
std::wstring GetDiskBrowserDescription();    // 444
std::wstring GetDuplicateTitle();            // 445
std::wstring GetDuplicateDescription();      // 446
std::wstring GetOptimizeHubDescription();    // 447
std::wstring GetScanScheduleDescription();   // 448
std::wstring GetResultsTitle();              // 449
std::wstring GetDiskHubDescription();        // 450
std::wstring GetCleaningTitle();             // 451
std::wstring GetDontFixLinkText();           // 452
std::wstring GetOptimizeWindowsTitle();      // 457
std::wstring GetDeleteTempFilesText();       // 458
std::wstring GetDeleteRecentHistoryText();   // 459
std::wstring GetSelectFileTypeText();        // 460
std::wstring GetSelectMoveFolderText();      // 461
std::wstring GetChooseMoveFolderPrompt();    // 462
std::wstring GetOptimizeProcessesItem();     // 463
std::wstring GetOptimizeStartupItem();       // 464
std::wstring GetOptimizeBhoItem();           // 465
std::wstring GetOptimizeWindowsItem();       // 466
std::wstring GetOptimizeDriversItem();       // 467
std::wstring GetOptimizeExtensionsItem();    // 468
std::wstring GetDiskRestorePointsItem();     // 469
std::wstring GetDiskDuplicatesItem();        // 470
std::wstring GetDiskFileTypesItem();         // 471
std::wstring GetSettingsScheduleItem();      // 472
std::wstring GetSettingsRegistryItem();      // 473
std::wstring GetDefragDescription();         // 474
std::wstring GetDefragTitle();               // 475
std::wstring GetDiskDefragItem();            // 476
std::wstring GetDefragScheduleTitle();       // 478
std::wstring GetDefragScheduleDescription(); // 479
std::wstring GetSettingsDefragItem();        // 480
// Any feature text by its string-table id (431 to 480); empty for others.
std::wstring GetFeatureText(UINT id);

// ---- web links
// Builds the About, e-mail form and Help links from the profile's
// "AffiliateID" and the settings values.
void BuildLinkUrls();
std::wstring GetLinkPattern();
// Each finished link followed by "&cpid=<CPID>&pid=<PID text>"; empty when
// no redirect host is configured.
std::wstring GetAboutPageLink();
std::wstring GetEmailFormLink();
std::wstring GetHelpLink();

} // namespace app
