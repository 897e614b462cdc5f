// categories_test.cpp - each category scanned over a prefix that holds intact
// entries beside broken ones: exactly the broken ones are reported, with the
// texts their fixes act on, in the view they were found in.
#include <gtest/gtest.h>

#include <functional>

#include "CategoryTestSupport.h"
#include "platform/msi.h"
#include "registry/CategoryScanners.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/HostPaths.h"
#include "tests/support/TestDeadline.h"

using namespace cattest;

namespace {

// Short handles for the three roots the plants write under; each String, Dword and Key call also
// takes a view, k64 or k32, that decides which registry view the entry lands in.
const reg::HKEY HKLM = reg::HKEY_LOCAL_MACHINE;
const reg::HKEY HKCU = reg::HKEY_CURRENT_USER;
const reg::HKEY HKU = reg::HKEY_USERS;

// Classes are planted under HKLM or HKCU, but COM and association problems come back named under
// HKEY_CLASSES_ROOT (kCr), so the expected keys differ from the planted ones.
const std::wstring kClasses = L"Software\\Classes\\";
// Uninstall entries are planted here, one subkey per entry; each problem's value is that subkey
// name, e.g. "Gone".
const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The key text uninstall problems carry, with SOFTWARE in capitals, whichever view the entry was
// planted in.
const std::wstring kUninstallText =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Windows-form path of the tester user's desktop; shortcut problems are keyed by the link's full
// path built from it.
const std::wstring kDesktop = L"C:\\users\\tester\\Desktop\\";

std::wstring Clsid(int n)
{
    // Only the last two hex digits vary: Clsid(0x0A) gives {00000000-0000-0000-0000-00000000000A},
    // a 38-character braced GUID; n must stay within 0..0xFF, or %02X prints more digits and the
    // last group grows past twelve.
    return platform::text::Format(L"{00000000-0000-0000-0000-0000000000%02X}", n);
}

// Drive E: is a CD-ROM drive with an empty disc folder.
void CdromDrive(const CategoryPrefix& prefix)
{
    // Maps E: to a folder under the prefix root; Wine's Drives value "cdrom" then marks it as a
    // disc drive, and the font and shortcut cases expect its missing files to go unreported.
    prefix.Drive('e', prefix.Root() / "cdrom");
    String(HKLM, L"Software\\Wine\\Drives", k64, L"e:", L"cdrom");
}

// One category's test: plant writes files and registry entries into a fresh prefix, and expected
// lists exactly the problems a scan of that category alone must return, each with key, value,
// data, type and a last field of 1 for the 64-bit view or 0 for the 32-bit one.
struct Case {
    const char* name;
    REGPROBLEM_TYPE category;
    std::function<void(CategoryPrefix&)> plant;
    std::vector<Problem> expected;
};

void PlantCom(CategoryPrefix& p)
{
    // Files that exist: the only32 files sit only in syswow64 and only64.dll only in system32, so
    // whether an entry resolves depends on the view it is read in.
    for (const char* f :
         {"windows/system32/good.dll", "windows/system32/only64.dll", "windows/syswow64/only32.dll",
          "Program Files/App64/app.exe", "Program Files (x86)/App32/app.exe", "windows/system32/good.tlb",
          "windows/syswow64/only32.tlb"})
        p.File(f);
    const std::wstring c = kClasses + L"CLSID\\";
    // 64-bit classes.
    String(HKLM, c + Clsid(0x0A) + L"\\InprocServer32", k64, L"", L"C:\\windows\\system32\\good.dll");
    String(HKLM, c + Clsid(0x0B) + L"\\InprocServer32", k64, L"", L"%SystemRoot%\\system32\\good.dll",
           REG_EXPAND_SZ);
    String(HKLM, c + Clsid(0x0C) + L"\\DefaultIcon", k64, L"", L"%SystemRoot%\\system32\\good.dll,3",
           REG_EXPAND_SZ);
    String(HKLM, c + Clsid(0x0D) + L"\\LocalServer32", k64, L"",
           L"\"C:\\Program Files\\App64\\app.exe\" /automation");
    String(HKLM, c + Clsid(0x0E) + L"\\LocalServer32", k64, L"", L"%ProgramFiles%\\App64\\app.exe",
           REG_EXPAND_SZ);
    // Expected in the 64-bit view: 0x0F names a missing DLL, 0x10 a missing icon, and 0x11 a DLL
    // that exists only in syswow64; 0x12 and 0x13 are not expected.
    String(HKLM, c + Clsid(0x0F) + L"\\InprocServer32", k64, L"", L"C:\\windows\\system32\\gone.dll");
    String(HKLM, c + Clsid(0x10) + L"\\DefaultIcon", k64, L"", L"C:\\Missing\\icon.ico,0");
    String(HKLM, c + Clsid(0x11) + L"\\InprocServer32", k64, L"", L"C:\\windows\\system32\\only32.dll");
    String(HKLM, c + Clsid(0x12) + L"\\InprocServer32", k64, L"", L"Q:\\Apps\\x.dll"); // no drive Q:
    String(HKLM, c + Clsid(0x13) + L"\\InprocServer32", k64, L"", L"gone.dll");        // no drive letter
    // AppID references: 0xA1 has a key below and 0xA2 has none, so only 0x15 is expected; 0x16
    // stores 0xA1 without braces (substr(1, 36) drops the first and last of the 38 characters) and
    // must still resolve.
    String(HKLM, c + Clsid(0x14), k64, L"AppID", Clsid(0xA1));
    String(HKLM, c + Clsid(0x15), k64, L"AppID", Clsid(0xA2));
    String(HKLM, c + Clsid(0x16), k64, L"AppID", Clsid(0xA1).substr(1, 36)); // braces added by the scan
    Key(HKLM, kClasses + L"AppID\\" + Clsid(0xA1), k64);
    String(HKLM, kClasses + L"AppID\\good.exe", k64, L"AppID", Clsid(0xA1));
    // AppID\gone.exe points at 0xA3, which has no key, so it is expected; good.exe points at the
    // existing 0xA1.
    String(HKLM, kClasses + L"AppID\\gone.exe", k64, L"AppID", Clsid(0xA3));
    // ProgIDs: Bad.Prog names a class with no key and Broken.Prog one whose server is missing,
    // both expected; Good.Prog and Wow.Prog are not.
    String(HKLM, kClasses + L"Good.Prog\\CLSID", k64, L"", Clsid(0x0A));
    String(HKLM, kClasses + L"Bad.Prog\\CLSID", k64, L"", Clsid(0xFF));
    String(HKLM, kClasses + L"Broken.Prog\\CLSID", k64, L"", Clsid(0x0F)); // its server is missing
    String(HKLM, kClasses + L"Wow.Prog\\CLSID", k64, L"", Clsid(0x21));    // a class of the 32-bit view
    const std::wstring t = kClasses + L"TypeLib\\";
    // Type libraries: only 0xB2, whose file is missing, is in the expected list; 0xB3's only32.tlb
    // exists only in syswow64 and is still not expected.
    String(HKLM, t + Clsid(0xB1) + L"\\1.0\\0\\win32", k64, L"", L"C:\\windows\\system32\\good.tlb");
    String(HKLM, t + Clsid(0xB2) + L"\\1.0\\409\\win32", k64, L"", L"C:\\Missing\\lib.tlb");
    String(HKLM, t + Clsid(0xB3) + L"\\2.0\\0\\win32", k64, L"", L"C:\\windows\\system32\\only32.tlb");
    Key(HKLM, t + Clsid(0xB3) + L"\\2.0\\FLAGS", k64);
    // 32-bit classes: System32 is the 32-bit system folder for them.
    String(HKLM, c + Clsid(0x21) + L"\\InprocServer32", k32, L"", L"C:\\windows\\system32\\only32.dll");
    // 0x22 is expected with last field 0, since only64.dll exists only in system32; 0x23 is not,
    // so its %ProgramFiles% path must reach the planted Program Files (x86) file.
    String(HKLM, c + Clsid(0x22) + L"\\InprocServer32", k32, L"", L"C:\\windows\\system32\\only64.dll");
    String(HKLM, c + Clsid(0x23) + L"\\LocalServer32", k32, L"", L"%ProgramFiles%\\App32\\app.exe",
           REG_EXPAND_SZ);
}

// Prefix of expected COM and association keys: HKLM Software\Classes\CLSID\... is reported as
// HKEY_CLASSES_ROOT\CLSID\....
const std::wstring kCr = L"HKEY_CLASSES_ROOT\\";

void PlantUninstall(CategoryPrefix& p)
{
    for (const char* f : {"Program Files/App/uninst.exe", "Program Files/App/setup.com",
                          "Program Files (x86)/App32/uninst.exe"})
        p.File(f);
    // Expected: Gone, MsiUpper and Quoted, plus Gone32 in the 32-bit view; Good, Msi, Spaces (an
    // unquoted path with spaces followed by an argument), Env and Good32 are not, and NoString has
    // no UninstallString to check.
    String(HKLM, kUninstall + L"Good", k64, L"UninstallString", L"\"C:\\Program Files\\App\\uninst.exe\" /S");
    String(HKLM, kUninstall + L"Gone", k64, L"UninstallString", L"C:\\Program Files\\Gone\\uninst.exe");
    String(HKLM, kUninstall + L"Msi", k64, L"UninstallString",
           L"MsiExec.exe /X{12345678-1234-1234-1234-123456789012}");
    String(HKLM, kUninstall + L"MsiUpper", k64, L"UninstallString",
           L"MSIEXEC.EXE /X{12345678-1234-1234-1234-123456789012}");
    String(HKLM, kUninstall + L"Spaces", k64, L"UninstallString",
           L"C:\\Program Files\\App\\setup.com remove");
    String(HKLM, kUninstall + L"Env", k64, L"UninstallString", L"%ProgramFiles%\\App\\uninst.exe",
           REG_EXPAND_SZ);
    String(HKLM, kUninstall + L"NoString", k64, L"DisplayName", L"No uninstaller");
    String(HKLM, kUninstall + L"Quoted", k64, L"UninstallString",
           L"\"C:\\Program Files\\Gone Too\\u.exe\" /quiet");
    String(HKLM, kUninstall + L"Good32", k32, L"UninstallString",
           L"C:\\Program Files (x86)\\App32\\uninst.exe");
    // Gone32 is expected with last field 0 and its data as stored, %ProgramFiles% unexpanded.
    String(HKLM, kUninstall + L"Gone32", k32, L"UninstallString", L"%ProgramFiles%\\Gone32\\u.exe",
           REG_EXPAND_SZ);
}

void PlantFonts(CategoryPrefix& p)
{
    // good.ttf, a bare name, is not expected since windows/Fonts holds it, while the bare gone.ttf
    // is; full paths are expected only when the file is absent.
    p.File("windows/Fonts/good.ttf");
    p.File("Fonts2/full.ttf");
    CdromDrive(p);
    const std::wstring k = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    String(HKLM, k, k64, L"Good (TrueType)", L"good.ttf");
    String(HKLM, k, k64, L"Gone (TrueType)", L"gone.ttf");
    String(HKLM, k, k64, L"Full (TrueType)", L"C:\\Fonts2\\full.ttf");
    String(HKLM, k, k64, L"FullGone (TrueType)", L"C:\\Fonts2\\gone.ttf");
    // Entries on the CD-ROM drive E: and on the absent drive Q: are left out of the expected list.
    String(HKLM, k, k64, L"Disc (TrueType)", L"E:\\fonts\\x.ttf");
    String(HKLM, k, k64, L"NoDrive (TrueType)", L"Q:\\x.ttf");
    // Wine's own fonts, served from its data folder: present.
    p.File("winedata/fonts/coure.fon");
    // The data folder becomes drive_c/winedata, which holds only coure.fon: Courier in capitals
    // still matches it, "Small Fonts Too" is expected, and "Small Fonts", naming the same absent
    // file, is not.
    testsupport::UseWineDataDir((p.DriveC() / "winedata").string());
    String(HKLM, k, k64, L"Courier", L"COURE.FON");
    String(HKLM, k, k64, L"Small Fonts", L"smalle.fon");
    String(HKLM, k, k64, L"Small Fonts Too", L"smalle.fon");
    // Elsewhere names coure.fon by a full path outside the data folder, where no such file exists,
    // so it is expected.
    String(HKLM, k, k64, L"Elsewhere", L"C:\\Elsewhere\\coure.fon");
}

void PlantSharedDlls(CategoryPrefix& p)
{
    // SharedDLLs entries keep the path in the value name; expected problems carry it as the value
    // with empty data.
    p.File("windows/system32/good.dll");
    p.File("windows/syswow64/only32.dll");
    p.File("windows/system32/only64.dll");
    const std::wstring k = L"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    // good.dll exists; the bare good.dll and the unexpanded %CommonProgramFiles% path are not
    // expected; the Common Files gone.dll is.
    Dword(HKLM, k, k64, L"C:\\windows\\system32\\good.dll", 1);
    Dword(HKLM, k, k64, L"C:\\Program Files\\Common Files\\gone.dll", 1);
    Dword(HKLM, k, k64, L"good.dll", 1);
    Dword(HKLM, k, k64, L"%CommonProgramFiles%\\Vendor\\unset.dll", 1); // never expanded by Windows either
    // In the 32-bit view system32 paths stand for syswow64, so only32.dll is found and only64.dll
    // is expected with last field 0.
    Dword(HKLM, k, k32, L"C:\\windows\\system32\\only32.dll", 1);
    Dword(HKLM, k, k32, L"C:\\windows\\system32\\only64.dll", 1);
}

void PlantAppPaths(CategoryPrefix& p)
{
    p.File("Program Files/App/good.exe");
    const std::wstring k = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    // Only gone.exe is expected; the quoted and %ProgramFiles% forms reach the existing good.exe,
    // and nodefault.exe has no default value to check.
    String(HKLM, k + L"good.exe", k64, L"", L"C:\\Program Files\\App\\good.exe");
    String(HKLM, k + L"gone.exe", k64, L"", L"C:\\Program Files\\Gone\\gone.exe");
    String(HKLM, k + L"quoted.exe", k64, L"", L"\"C:\\Program Files\\App\\good.exe\"");
    String(HKLM, k + L"env.exe", k64, L"", L"%ProgramFiles%\\App\\good.exe", REG_EXPAND_SZ);
    String(HKLM, k + L"nodefault.exe", k64, L"Path", L"C:\\Nowhere");
}

void PlantHelp(CategoryPrefix& p)
{
    p.File("windows/help/good.hlp");
    const std::wstring help = L"Software\\Microsoft\\Windows\\HELP";
    // HELP values name the folder holding the file: good.hlp exists in C:\windows\help and
    // gone.hlp does not, trailing backslash or not; the value with a Folder: prefix is not
    // expected.
    String(HKLM, help, k64, L"good.hlp", L"C:\\windows\\help");
    String(HKLM, help, k64, L"gone.hlp", L"C:\\windows\\help\\");
    String(HKLM, help, k64, L"folder.hlp", L"Folder:C:\\Nowhere");
    // HTML Help entries are checked too; gone32.hlp in the 32-bit view is expected with last field
    // 0.
    String(HKLM, L"Software\\Microsoft\\Windows\\HTML Help", k64, L"gone.chm", L"C:\\Missing");
    String(HKLM, help, k32, L"gone32.hlp", L"C:\\Missing32");
}

void PlantStartup(CategoryPrefix& p)
{
    for (const char* f : {"Program Files/App/good.exe", "windows/notepad.exe",
                          "users/tester/AppData/Roaming/Tool/tool.exe", "windows/syswow64/only32.exe"})
        p.File(f);
    // Start-menu folders for the MenuOrder subkeys CommonApp and UserApp, one under ProgramData
    // and one in the user's profile, so neither is reported.
    p.Folder("ProgramData/Microsoft/Windows/Start Menu/Programs/CommonApp");
    p.Folder("users/tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/UserApp");
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Expected Run entries: Gone, with its -tray argument kept in the data, and Gone32; Good's
    // quoted path, bare notepad (found as windows\notepad.exe) and Sys32 (system32 as syswow64 in
    // the 32-bit view) are not, nor are Rundll and the default value.
    String(HKLM, run, k64, L"Good", L"\"C:\\Program Files\\App\\good.exe\" -min");
    String(HKLM, run, k64, L"Gone", L"C:\\Program Files\\Gone\\gone.exe -tray");
    String(HKLM, run, k64, L"Rundll", L"rundll32.exe C:\\Missing\\x.dll,Entry");
    String(HKLM, run, k64, L"Bare", L"notepad");
    String(HKLM, run, k64, L"", L"C:\\Missing\\default.exe");
    String(HKLM, run, k32, L"Gone32", L"C:\\Program Files (x86)\\Gone\\g.exe");
    String(HKLM, run, k32, L"Sys32", L"C:\\windows\\system32\\only32.exe");
    // HKCU Run values keep %APPDATA% unexpanded in the expected data; UserGood reaches the planted
    // tool.exe.
    String(HKCU, run, k64, L"UserGood", L"%APPDATA%\\Tool\\tool.exe", REG_EXPAND_SZ);
    String(HKCU, run, k64, L"UserGone", L"%APPDATA%\\Gone\\gone.exe", REG_EXPAND_SZ);
    const std::wstring order = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\";
    // Each MenuOrder subkey names a start-menu folder; GoneApp has none, so it is expected with
    // the parent key as key, the subkey name as value and the ProgramData folder path as data.
    for (const wchar_t* name : {L"CommonApp", L"UserApp", L"GoneApp"})
        Key(HKCU, order + L"Start Menu\\Programs\\" + name, k64);
    // A second menu, Start Menu2, is walked too; its missing folder is still reported with a Start
    // Menu\Programs path in the data.
    Key(HKCU, order + L"Start Menu2\\Programs\\GoneApp2", k64);
}

void PlantFileReferences(CategoryPrefix& p)
{
    // Under Software\Classes\Thing only Gone is expected; the path with a switch, the wildcard,
    // folder, semicolon list, extension-less, syswow64-only, absent-drive and DWORD values are
    // not.
    p.File("Tools/tool.exe");
    p.File("windows/syswow64/only32.dll");
    const std::wstring thing = kClasses + L"Thing";
    String(HKLM, thing, k64, L"Path", L"C:\\Tools\\tool.exe /switch");
    String(HKLM, thing, k64, L"Gone", L"C:\\Tools\\gone.exe");
    String(HKLM, thing, k64, L"Wild", L"C:\\Tools\\*.txt");
    String(HKLM, thing, k64, L"Dir", L"C:\\Tools\\");
    String(HKLM, thing, k64, L"Semi", L"C:\\Tools\\tool.exe;C:\\Other");
    String(HKLM, thing, k64, L"NoExt", L"C:\\Tools\\tool");
    String(HKLM, thing, k64, L"Shared32", L"C:\\windows\\system32\\only32.dll");
    String(HKLM, thing, k64, L"Drive", L"Q:\\x\\y.exe");
    Dword(HKLM, thing, k64, L"Number", 7);
    // Of the keys outside Classes only HARDWARE\Devices is expected; the Vendor, System and
    // Installer Products values are not.
    String(HKLM, L"HARDWARE\\Devices", k64, L"Driver", L"C:\\Missing\\drv.sys");
    String(HKLM, L"Software\\Vendor\\App", k64, L"Exe", L"C:\\Missing\\v.exe");
    String(HKLM, L"System\\Foo", k64, L"Exe", L"C:\\Missing\\s.exe");
    String(HKLM, kClasses + L"Installer\\Products\\X", k64, L"Package", L"C:\\Missing\\i.msi");
    // The 32-bit class server is expected with an empty value name, SOFTWARE in capitals and last
    // field 0.
    String(HKLM, kClasses + L"CLSID\\" + Clsid(0x31) + L"\\InprocServer32", k32, L"",
           L"C:\\Missing\\w32.dll");
}

void WriteAdvertised(const std::wstring& path, const platform::msi::Descriptor& d)
{
    // The link holds no target path, only the composed installer descriptor, so its target must be
    // found through the component records planted below.
    platform::shell::ShellLinkData link;
    link.darwinId = platform::msi::ComposeDescriptor(d);
    platform::shell::WriteShellLinkFile(path, link);
}

GUID MakeGuid(std::uint32_t n)
{
    // Only the first field varies, so each n gives a distinct GUID, e.g. MakeGuid(2) and
    // MakeGuid(3) differ in it alone.
    return GUID{n, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
}

void PlantShortcuts(CategoryPrefix& p)
{
    namespace msi = platform::msi;
    // Expected: gone.lnk, envgone.lnk (data left unexpanded), sub\deep\gone2.lnk, adv-gone.lnk and
    // adv-unknown.lnk, each keyed by the link's path with last field 0.
    p.File("Program Files/App/good.exe");
    p.File("windows/notepad.exe");
    p.File("Moved/tool.exe");
    CdromDrive(p);
    Shortcut(kDesktop + L"good.lnk", L"C:\\Program Files\\App\\good.exe");
    Shortcut(kDesktop + L"gone.lnk", L"C:\\Program Files\\Gone\\gone.exe");
    Shortcut(kDesktop + L"env.lnk", L"%windir%\\notepad.exe");
    Shortcut(kDesktop + L"envgone.lnk", L"%windir%\\gone.exe");
    // Targets on the CD-ROM drive, on the absent Q: and on a UNC share are not expected, nor is
    // UPPER.LNK, though its target is missing.
    Shortcut(kDesktop + L"cdroot.lnk", L"E:\\");
    Shortcut(kDesktop + L"cdfile.lnk", L"E:\\setup.exe");
    Shortcut(kDesktop + L"absent.lnk", L"Q:\\x.exe");
    Shortcut(kDesktop + L"net.lnk", L"\\\\server\\share\\x.exe");
    Shortcut(kDesktop + L"UPPER.LNK", L"C:\\Missing\\u.exe");
    p.Folder("users/tester/Desktop/sub/deep");
    Shortcut(kDesktop + L"sub\\deep\\gone2.lnk", L"C:\\Missing\\deep.exe");
    // Moved with its target: the relative path still finds it.
    Shortcut(L"C:\\Moved\\moved.lnk", L"C:\\Old\\tool.exe", L".\\tool.exe");
    // Folders the walk leaves alone: SendTo, and a link out of the drive.
    p.Folder("users/tester/AppData/Roaming/Microsoft/Windows/SendTo");
    Shortcut(L"C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\SendTo\\gone.lnk",
             L"C:\\Missing\\s.exe");
    stdfs::create_directories(p.Root() / "outside");
    // The symlink replaces Documents, so the link written through it lands in Root/outside, beyond
    // drive_c, and is not expected.
    stdfs::create_symlink(p.Root() / "outside", p.DriveC() / "users/tester/Documents");
    Shortcut(L"C:\\users\\tester\\Documents\\broken.lnk", L"C:\\Missing\\o.exe");
    // Advertised shortcuts and the installer's component records.
    const auto record = [](const GUID& product, const GUID& component, const std::wstring& keyPath) {
        // A component record: the key is the packed component GUID under S-1-5-18's Components,
        // the value name the packed product GUID, the data the key path an advertised link's
        // target resolves to.
        String(HKLM,
               L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\" +
                   msi::PackedGuid(component),
               k64, msi::PackedGuid(product), keyPath);
    };
    const GUID product = MakeGuid(1);
    record(product, MakeGuid(2), L"C:\\Program Files\\App\\good.exe");
    record(product, MakeGuid(3), L"C:\\Program Files\\Gone\\g.exe");
    // Component 2 records an existing file, 3 a missing one and 4 has no record, so adv-gone and
    // adv-unknown are expected with empty value and data; adv-nocomp names no component and is
    // not.
    WriteAdvertised(kDesktop + L"adv-good.lnk", {product, L"Main", true, MakeGuid(2)});
    WriteAdvertised(kDesktop + L"adv-gone.lnk", {product, L"Main", true, MakeGuid(3)});
    WriteAdvertised(kDesktop + L"adv-unknown.lnk", {product, L"Main", true, MakeGuid(4)});
    WriteAdvertised(kDesktop + L"adv-nocomp.lnk", {product, L"Main", false, {}});
}

// HKCU entries are reported under this user hive, so expected empty keys are named from here.
const std::wstring kUserHive = L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\";

void PlantEmptyKeys(CategoryPrefix&)
{
    // Expected: EmptyApp, WineApp\Empty and ParentApp\EmptyChild; ParentApp itself has a subkey,
    // and Wine\MenuFiles, HasValue, the Classes, Run and Keyboard Layout keys and the .Default key
    // are not expected.
    Key(HKCU, L"Software\\EmptyApp", k64);
    // Wine's own configuration keeps empty keys; a program named like it does not count.
    Key(HKCU, L"Software\\Wine\\MenuFiles", k64);
    Key(HKCU, L"Software\\WineApp\\Empty", k64);
    Key(HKCU, L"Software\\ParentApp\\EmptyChild", k64);
    String(HKCU, L"Software\\HasValue", k64, L"Setting", L"1");
    Key(HKCU, L"Software\\Classes\\EmptyClass", k64);
    Key(HKCU, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", k64);
    Key(HKCU, L"Keyboard Layout\\Preload", k64);
    Key(HKU, L".Default\\Software\\EmptyDefault", k64);
}

void PlantFileAssociations(CategoryPrefix& p)
{
    p.File("Program Files/App/good.exe");
    p.File("Tools/tool.exe");
    // Writes the extension's default value as the type name and, unless command is empty, that
    // type's open command; a broken association is reported at the extension key with the type
    // name as data.
    const auto assoc = [](reg::HKEY root, const std::wstring& ext, const std::wstring& type,
                          const std::wstring& command) {
        String(root, kClasses + ext, k64, L"", type);
        if (!command.empty())
            String(root, kClasses + type + L"\\shell\\open\\command", k64, L"", command);
    };
    // Expected: .gone and .user (planted in HKCU, reported under HKEY_CLASSES_ROOT); the
    // extension-less tool paths, the relative notepad.exe, the missing command and the
    // %ProgramFiles% form are not.
    assoc(HKLM, L".good", L"goodfile", L"\"C:\\Program Files\\App\\good.exe\" \"%1\"");
    assoc(HKLM, L".gone", L"gonefile", L"C:\\Program Files\\Gone\\gone.exe %1");
    assoc(HKLM, L".noext", L"noextfile", L"C:\\Tools\\tool");
    assoc(HKLM, L".noext2", L"noext2file", L"C:\\Tools\\tool -x");
    assoc(HKLM, L".rel", L"relfile", L"notepad.exe %1");
    assoc(HKLM, L".nocmd", L"nocmdfile", L"");
    assoc(HKLM, L".env", L"envfile", L"%ProgramFiles%\\App\\good.exe %1");
    assoc(HKCU, L".user", L"userfile", L"C:\\Missing\\u.exe \"%1\"");
}

const std::vector<Case>& Cases()
{
    // Built once, on first call, and shared by the parameterised tests and AllCategoriesTogether,
    // which runs every plant and joins every expected list.
    static const std::vector<Case> cases = {
        {"ComEntries",
         REGPROBLEM_COM_ACTIVEX,
         PlantCom,
         {
             {kCr + L"CLSID\\" + Clsid(0x0F) + L"\\InprocServer32", L"(Default)",
              L"C:\\windows\\system32\\gone.dll", REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"CLSID\\" + Clsid(0x10) + L"\\DefaultIcon", L"(Default)", L"C:\\Missing\\icon.ico,0",
              REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"CLSID\\" + Clsid(0x11) + L"\\InprocServer32", L"(Default)",
              L"C:\\windows\\system32\\only32.dll", REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"CLSID\\" + Clsid(0x15), L"AppID", Clsid(0xA2), REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"AppID\\gone.exe", L"AppID", Clsid(0xA3), REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"Bad.Prog\\CLSID", L"{Default}", Clsid(0xFF), REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"Broken.Prog\\CLSID", L"{Default}", Clsid(0x0F), REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"TypeLib\\" + Clsid(0xB2) + L"\\1.0\\409\\win32", L"(Default)", L"C:\\Missing\\lib.tlb",
              REGPROBLEM_COM_ACTIVEX, 1},
             {kCr + L"CLSID\\" + Clsid(0x22) + L"\\InprocServer32", L"(Default)",
              L"C:\\windows\\system32\\only64.dll", REGPROBLEM_COM_ACTIVEX, 0},
         }},
        {"UninstallEntries",
         REGPROBLEM_UNINSTALL,
         PlantUninstall,
         {
             {kUninstallText, L"Gone", L"C:\\Program Files\\Gone\\uninst.exe", REGPROBLEM_UNINSTALL, 1},
             {kUninstallText, L"MsiUpper", L"MSIEXEC.EXE /X{12345678-1234-1234-1234-123456789012}",
              REGPROBLEM_UNINSTALL, 1},
             {kUninstallText, L"Quoted", L"\"C:\\Program Files\\Gone Too\\u.exe\" /quiet",
              REGPROBLEM_UNINSTALL, 1},
             {kUninstallText, L"Gone32", L"%ProgramFiles%\\Gone32\\u.exe", REGPROBLEM_UNINSTALL, 0},
         }},
        {"FontEntries",
         REGPROBLEM_FONTS,
         PlantFonts,
         {
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
              L"Gone (TrueType)", L"gone.ttf", REGPROBLEM_FONTS, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
              L"FullGone (TrueType)", L"C:\\Fonts2\\gone.ttf", REGPROBLEM_FONTS, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
              L"Small Fonts Too", L"smalle.fon", REGPROBLEM_FONTS, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", L"Elsewhere",
              L"C:\\Elsewhere\\coure.fon", REGPROBLEM_FONTS, 1},
         }},
        {"SharedDlls",
         REGPROBLEM_SHARED_DLLS,
         PlantSharedDlls,
         {
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
              L"C:\\Program Files\\Common Files\\gone.dll", L"", REGPROBLEM_SHARED_DLLS, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
              L"C:\\windows\\system32\\only64.dll", L"", REGPROBLEM_SHARED_DLLS, 0},
         }},
        {"AppPaths",
         REGPROBLEM_APP_PATHS,
         PlantAppPaths,
         {
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", L"gone.exe",
              L"C:\\Program Files\\Gone\\gone.exe", REGPROBLEM_APP_PATHS, 1},
         }},
        {"HelpFiles",
         REGPROBLEM_HELP_FILES,
         PlantHelp,
         {
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HELP", L"gone.hlp", L"C:\\windows\\help\\",
              REGPROBLEM_HELP_FILES, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HTML Help", L"gone.chm", L"C:\\Missing",
              REGPROBLEM_HELP_FILES, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\HELP", L"gone32.hlp", L"C:\\Missing32",
              REGPROBLEM_HELP_FILES, 0},
         }},
        {"StartupItems",
         REGPROBLEM_STARTUP,
         PlantStartup,
         {
             {L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Gone",
              L"C:\\Program Files\\Gone\\gone.exe -tray", REGPROBLEM_STARTUP, 1},
             {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"UserGone",
              L"%APPDATA%\\Gone\\gone.exe", REGPROBLEM_STARTUP, 1},
             {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start "
              L"Menu\\Programs",
              L"GoneApp", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\GoneApp",
              REGPROBLEM_STARTUP, 1},
             {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start "
              L"Menu2\\Programs",
              L"GoneApp2", L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\GoneApp2",
              REGPROBLEM_STARTUP, 1},
             {L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Gone32",
              L"C:\\Program Files (x86)\\Gone\\g.exe", REGPROBLEM_STARTUP, 0},
         }},
        {"FileReferences",
         REGPROBLEM_FILE_REFERENCES,
         PlantFileReferences,
         {
             {L"HKEY_LOCAL_MACHINE\\Software\\Classes\\Thing", L"Gone", L"C:\\Tools\\gone.exe",
              REGPROBLEM_FILE_REFERENCES, 1},
             {L"HKEY_LOCAL_MACHINE\\HARDWARE\\Devices", L"Driver", L"C:\\Missing\\drv.sys",
              REGPROBLEM_FILE_REFERENCES, 1},
             {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + Clsid(0x31) + L"\\InprocServer32", L"",
              L"C:\\Missing\\w32.dll", REGPROBLEM_FILE_REFERENCES, 0},
         }},
        {"Shortcuts",
         REGPROBLEM_SHORTCUTS,
         PlantShortcuts,
         {
             {kDesktop + L"gone.lnk", L"C:\\Program Files\\Gone\\gone.exe",
              L"C:\\Program Files\\Gone\\gone.exe", REGPROBLEM_SHORTCUTS, 0},
             {kDesktop + L"envgone.lnk", L"%windir%\\gone.exe", L"%windir%\\gone.exe", REGPROBLEM_SHORTCUTS,
              0},
             {kDesktop + L"sub\\deep\\gone2.lnk", L"C:\\Missing\\deep.exe", L"C:\\Missing\\deep.exe",
              REGPROBLEM_SHORTCUTS, 0},
             {kDesktop + L"adv-gone.lnk", L"", L"", REGPROBLEM_SHORTCUTS, 0},
             {kDesktop + L"adv-unknown.lnk", L"", L"", REGPROBLEM_SHORTCUTS, 0},
         }},
        {"EmptyKeys",
         REGPROBLEM_EMPTY_KEYS,
         PlantEmptyKeys,
         {
             {kUserHive + L"Software\\EmptyApp", L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, 1},
             {kUserHive + L"Software\\WineApp\\Empty", L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, 1},
             {kUserHive + L"Software\\ParentApp\\EmptyChild", L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, 1},
         }},
        {"FileAssociations",
         REGPROBLEM_FILE_ASSOCIATIONS,
         PlantFileAssociations,
         {
             {kCr + L".gone", L"(Default)", L"gonefile", REGPROBLEM_FILE_ASSOCIATIONS, 1},
             {kCr + L".user", L"(Default)", L"userfile", REGPROBLEM_FILE_ASSOCIATIONS, 1},
         }},
    };
    return cases;
}

// googletest finds this by argument-dependent lookup when it prints a Case, so a failure names the
// case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class CategoryScan : public testing::TestWithParam<Case> {};

TEST_P(CategoryScan, ReportsExactlyTheBrokenEntries)
{
    const Case& c = GetParam();
    // Each case gets its own fresh prefix, so no plant sees another's entries.
    CategoryPrefix prefix;
    c.plant(prefix);
    // Scan is limited to this one category; its result is compared with the sorted expected list.
    EXPECT_EQ(Scan({c.category}), Sorted(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Categories, CategoryScan, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             // The case name becomes the test's suffix, so every name must be
                             // unique and a valid googletest name.
                             return std::string(info.param.name);
                         });

// Every category at once over all the planted entries: the categories do
// not disturb each other, and the one scan finds what the eleven found.
TEST(CategoryScanAll, AllCategoriesTogether)
{
    // One prefix for all plants, run in list order; expected gathers every case's list.
    CategoryPrefix prefix;
    std::vector<Problem> expected;
    for (const Case& c : Cases()) {
        c.plant(prefix);
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    }
    const std::vector<Problem> found = Scan();
    // Each category finds exactly its own planted problems, except where the
    // cases overlap by design: the file-reference walk also reads the class
    // keys the COM and association cases planted, the COM scan sees the
    // 32-bit class the file-reference case planted, and the start-menu order
    // keys are empty keys. Those must find their own among more; a class
    // value both walks reach is one problem, reported by the COM scan that
    // runs first.
    for (int type = 0; type < kRegProblemTypeCount; ++type) {
        // mine holds the expected problems of this type, theirs the found ones.
        std::vector<Problem> mine, theirs;
        for (const Problem& p : expected)
            if (p.type == type)
                mine.push_back(p);
        for (const Problem& p : found)
            if (p.type == type)
                theirs.push_back(p);
        // For these three types each expected problem must be among the found ones, which may hold
        // more.
        if (type == REGPROBLEM_FILE_REFERENCES || type == REGPROBLEM_COM_ACTIVEX ||
            type == REGPROBLEM_EMPTY_KEYS) {
            for (const Problem& p : mine) {
                const bool asCom = type == REGPROBLEM_FILE_REFERENCES &&
                                   std::any_of(found.begin(), found.end(), [&p](const Problem& q) {
                                       return q.type == REGPROBLEM_COM_ACTIVEX && q.value == p.value &&
                                              q.is64Bit == p.is64Bit &&
                                              p.key.find(L"\\Classes\\") != std::wstring::npos;
                                   });
                // The key is printed as UTF-8 to name the expected problem not found.
                EXPECT_TRUE(asCom || std::find(theirs.begin(), theirs.end(), p) != theirs.end())
                    << platform::text::ToUtf8(p.key);
            }
        } else {
            // Every other type must match exactly; both sides are sorted since found order need
            // not follow planting order.
            EXPECT_EQ(Sorted(theirs), Sorted(mine)) << "category " << type;
        }
    }
}

// The shortcut walk covers the current drive, but never the host's whole
// file system: a current folder on the drive mapped to "/" sends the walk to
// the Windows folder's drive.
TEST(ShortcutSearchRoot, CurrentDriveUnlessItIsTheHostRoot)
{
    CategoryPrefix prefix;
    // D: maps to a folder of the test and Z: to the host root, as Wine sets it.
    prefix.Drive('d', prefix.Root() / "data");
    stdfs::create_symlink("/", prefix.Root() / "dosdevices" / "z:");
    const std::wstring old = platform::fs::CurrentDirectory();
    ASSERT_TRUE(platform::fs::SetCurrentDirectory(L"D:\\"));
    EXPECT_EQ(ShortcutSearchRoot(), L"D:\\");
    // A current folder on Z:, the host root, sends the walk to C:\.
    ASSERT_TRUE(platform::fs::SetCurrentDirectory(L"Z:\\tmp"));
    EXPECT_EQ(ShortcutSearchRoot(), L"C:\\");
    // Puts the old current folder back so later tests start where they expect.
    platform::fs::SetCurrentDirectory(old);
}

// A cancel during the registry walk ends it at the next enumeration step.
// A chain of folders on the drive, walked on a small stack, three times
// deeper than a walk calling itself per folder could go on it: the shortcut
// walk keeps its way down on a list of its own and finds the broken shortcut
// at the bottom.
TEST(ShortcutWalk, ADeepChainOffTheStack)
{
    CategoryPrefix prefix;
    // 300 levels, three times what a walk calling itself per folder could reach on the 32 KiB
    // stack below.
    constexpr int kLevels = 300;
    ASSERT_TRUE(testsupport::MakeFolderChain(prefix.DriveC() / "t", kLevels));
    // ChainPath gives the Windows path of the deepest folder, to which broken.lnk is added.
    const std::wstring link = testsupport::ChainPath(L"C:\\t", kLevels) + L"\\broken.lnk";
    Shortcut(link, L"C:\\Missing\\x.exe");
    ProblemSink sink;
    TestEngine test(&sink);
    // The stack is 32 << 10 = 32768 bytes; a true result means the walk ended on it before the
    // sink is checked.
    ASSERT_TRUE(testsupport::RunOnSmallStack([&] { ScanShortcuts(test.engine); }, 32 << 10));
    // Exactly the one broken link: key its path, value and data its target, last field 0.
    EXPECT_EQ(sink.problems, (std::vector<Problem>{{link, L"C:\\Missing\\x.exe", L"C:\\Missing\\x.exe",
                                                    REGPROBLEM_SHORTCUTS, 0}}));
}

TEST(CategoryScanCancel, FileReferenceWalkStopsAtCancel)
{
    CategoryPrefix prefix;
    // 200 keys each naming a missing file, so an uncancelled walk would report 200 problems.
    for (int i = 0; i < 200; ++i)
        String(HKLM, kClasses + L"Many\\Key" + std::to_wstring(i), k64, L"File", L"C:\\Missing\\x.exe");

    class CancellingSink : public ProblemSink {
    public:
        // Set once the engine exists, so it starts null and OnScanEvent checks it.
        CRegistryCleanerEngine* engine = nullptr;
        void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
        {
            // The base sink records the event first, then the first found problem cancels the
            // scan.
            ProblemSink::OnScanEvent(message, wParam, lParam);
            if (message == REGSCAN_PROBLEM_FOUND && engine)
                engine->CancelScan();
        }
    };
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    CancellingSink sink;
    // The lists and sink must outlive the scan, which runs while the test waits below.
    CRegistryCleanerEngine engine(1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeats);
    sink.engine = &engine;
    engine.SetEventSink(&sink);
    // Only the file-reference category is enabled.
    BYTE flags[kRegProblemTypeCount] = {};
    flags[REGPROBLEM_FILE_REFERENCES] = 1;
    engine.SetCategoryFlags(flags);
    ASSERT_TRUE(engine.StartScan());
    // Waits no longer than the test's remaining time; WAIT_OBJECT_0 means done was signalled.
    ASSERT_EQ(sink.done.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);
    EXPECT_TRUE(sink.cancelled);
    // One problem: the cancel on the first ends the walk before a second is reported.
    EXPECT_EQ(sink.problems.size(), 1u);
}

} // namespace

using StoppedWalk = CRegistryCleanerEngine::StoppedWalk;

// At global scope with StoppedWalk's enclosing class, so googletest finds it by argument-dependent
// lookup; the leading newline puts each element of a printed vector on its own line.
static void PrintTo(const StoppedWalk& walk, std::ostream* os)
{
    *os << "\n  {" << platform::text::ToUtf8(walk.key) << ", " << walk.depth << "}";
}

namespace {

// `levels` keys "a" below `top`.
std::wstring Chain(const std::wstring& top, std::size_t levels)
{
    // Chain(L"X", 2) gives "X\a\a".
    std::wstring path = top;
    for (std::size_t i = 0; i < levels; ++i)
        path += L"\\a";
    return path;
}

} // namespace

// The walks of all keys (empty keys below HKEY_USERS, file references below
// HKEY_LOCAL_MACHINE) go as deep as Windows keeps keys: an empty key or a
// broken reference there is found, one deeper is not looked at, and the
// engine says at which key it stopped.
TEST(CategoryScanDepth, WalksStopWhereWindowsStopsAndSaySo)
{
    CategoryPrefix prefix;
    // near lies well within the walk limit; deep goes 100 levels past kMaxWalkDepth.
    const std::size_t near = 100, deep = platform::reg::kMaxWalkDepth + 100;
    // Empty-key chains end under HKCU, reference chains under HKLM classes, one near and one deep
    // of each.
    Key(HKCU, Chain(L"Software\\Near", near), k64);
    Key(HKCU, Chain(L"Software\\Deep", deep), k64);
    String(HKLM, Chain(kClasses + L"Near", near), k64, L"File", L"C:\\Missing\\near.exe");
    String(HKLM, Chain(kClasses + L"Deep", deep), k64, L"File", L"C:\\Missing\\deep.exe");

    CRegistryCleanerEngine::StoppedWalks stopped;
    // stopped receives the count of keys where walks stopped and the first of them.
    const std::vector<Problem> problems =
        Scan({REGPROBLEM_EMPTY_KEYS, REGPROBLEM_FILE_REFERENCES}, nullptr, &stopped);

    std::vector<std::wstring> found;
    // The prefix may hold other problems; keep the Near and Deep ones, joining key and value so
    // one comparison checks both; empty keys have an empty value, hence a bare trailing "|".
    for (const Problem& p : problems)
        if (p.key.find(L"\\Near\\") != std::wstring::npos || p.key.find(L"\\Deep\\") != std::wstring::npos)
            found.push_back(p.key + L"|" + p.value);
    std::sort(found.begin(), found.end());
    const std::vector<std::wstring> expected = {
        L"HKEY_LOCAL_MACHINE\\" + Chain(kClasses + L"Near", near) + L"|C:\\Missing\\near.exe",
        L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\" + Chain(L"Software\\Near", near) + L"|",
    };
    // Only the Near chains' bottoms are found; nothing past the limit on the Deep chains is.
    EXPECT_EQ(found, expected);
    // The key where a walk stopped is the one kMaxWalkDepth levels below its
    // start: HKEY_USERS, or the machine's root. It is named down to the top
    // of its branch, the first key with no sibling that leads there.
    EXPECT_EQ(stopped.count, 2u);
    // Each name is the branch top Deep whole, then an elided middle, then the last two names, with
    // depth 512.
    EXPECT_EQ(stopped.first, (std::vector<StoppedWalk>{
                                 {L"HKEY_LOCAL_MACHINE\\Software\\Classes\\Deep\\...\\a\\a", 512},
                                 {L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\Deep\\...\\a\\a", 512}}));
}

// Each key where a walk stopped is named as a registry editor finds it: from
// the root down to the first key that belongs to its deep branch alone, with
// every name whole, then the last names below it and the depth.
TEST(CategoryScanDepth, EachStoppedWalkIsNamedDownToTheTopOfItsBranch)
{
    const std::wstring m = L"HKEY_LOCAL_MACHINE\\";
    // A class key under CLSID; with another class planted beside it below, CLSID is shared and
    // this GUID key is where its branch begins.
    const std::wstring clsid = kClasses + L"CLSID\\{0D0DEE90-1111-2222-3333-444455556666}";
    // 300 levels under Forked, then b and c each lead to their own 600-level chain, so each branch
    // is named by its own top.
    const std::wstring forked = Chain(kClasses + L"Forked", 300);
    // Software(1), Classes(2), Near(3) and 505 a's reach level 508, p or q is 509 and three more
    // a's reach 512, so the stopped key lies three below its branch top and is named whole.
    const std::wstring near = Chain(kClasses + L"Near", 505);
    struct Shape {
        const char* name;
        std::vector<std::wstring> keys; // each a chain of 600 levels below it
        std::vector<StoppedWalk> named;
    };
    // Each shape's expected names are in key order, to match the sort below.
    const Shape shapes[] = {
        {"two branches among other keys",
         {kClasses + L"TavloDeepBranchNumberOne", clsid},
         {{m + clsid + L"\\...\\a\\a", 512}, {m + kClasses + L"TavloDeepBranchNumberOne\\...\\a\\a", 512}}},
        {"a fork below the top: each branch by its own top",
         {forked + L"\\b", forked + L"\\c"},
         {{m + forked + L"\\b\\...\\a\\a", 512}, {m + forked + L"\\c\\...\\a\\a", 512}}},
        {"a branch right below the root", {L"TavloDeep"}, {{m + L"TavloDeep\\...\\a\\a", 512}}},
        {"a fork three levels above: the key whole",
         {near + L"\\p", near + L"\\q"},
         {{m + near + L"\\p\\a\\a\\a", 512}, {m + near + L"\\q\\a\\a\\a", 512}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        CategoryPrefix prefix;
        // Each reference sits 600 levels below its key, past where the walk stops.
        for (const std::wstring& key : shape.keys)
            String(HKLM, Chain(key, 600), k64, L"File", L"C:\\Missing\\deep.exe");
        // CLSID holds other classes too, as on any machine.
        Key(HKLM, kClasses + L"CLSID\\" + Clsid(1), k64);
        CRegistryCleanerEngine::StoppedWalks stopped;
        // No problems: every reference lies deeper than the walk looks.
        EXPECT_EQ(Scan({REGPROBLEM_FILE_REFERENCES}, nullptr, &stopped), std::vector<Problem>{});
        // The order walks stop in is not compared; sorting by key puts e.g. the CLSID entry before
        // TavloDeepBranchNumberOne, since 'C' sorts before 'T'.
        std::sort(stopped.first.begin(), stopped.first.end(),
                  [](const StoppedWalk& a, const StoppedWalk& b) { return a.key < b.key; });
        EXPECT_EQ(stopped.first, shape.named);
        // The count equals the named keys here, as each shape yields at most two.
        EXPECT_EQ(stopped.count, shape.named.size());
    }
}

// Of many keys where walks stopped the first few are named and every one is
// counted; a key noted again, by another pass or view, is counted once.
TEST(CategoryScanDepth, ManyStoppedWalksNameTheFirstFewAndCountEachKeyOnce)
{
    ProblemSink sink;
    TestEngine test(&sink);
    // Notes K0 to K4 twice, each at depth 1, with a predicate that returns true for any size.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 5; ++i)
            test.engine.NoteWalkStopped(L"HKEY_LOCAL_MACHINE\\K" + std::to_wstring(i), 1,
                                        [](std::size_t) { return true; });
    const CRegistryCleanerEngine::StoppedWalks stopped = test.engine.WalksStopped();
    // Ten notes of five distinct keys count as 5.
    EXPECT_EQ(stopped.count, 5u);
    // Only the first three noted are named, in the order they were noted.
    EXPECT_EQ(stopped.first, (std::vector<StoppedWalk>{{L"HKEY_LOCAL_MACHINE\\K0", 1},
                                                       {L"HKEY_LOCAL_MACHINE\\K1", 1},
                                                       {L"HKEY_LOCAL_MACHINE\\K2", 1}}));
}
