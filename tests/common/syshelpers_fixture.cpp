// syshelpers_fixture.cpp - the temporary prefix of the system-helper tests.
#include "syshelpers_fixture.h"

#include "platform/fs.h"

namespace fsys = std::filesystem;

namespace {

// The registry of a fresh 64-bit Windows 7 SP1, cut down to what the helpers
// read: the version, the Program Files folders, the environment.
const char kSystemReg[] =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1797098228\n"
    "#time=1dd8a6234c05fb2\n"
    "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
    "\"CommonFilesDir (x86)\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
    "#time=1dd8a6234c05fb2\n"
    "\"CSDVersion\"=\"Service Pack 1\"\n"
    "\"CurrentBuildNumber\"=\"7601\"\n"
    "\"CurrentVersion\"=\"6.1\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
    "#time=1dd8a6234c05fb2\n"
    "\"CSDVersion\"=\"Service Pack 1\"\n"
    "\"CurrentBuildNumber\"=\"7601\"\n"
    "\"CurrentVersion\"=\"6.1\"\n"
    "\n"
    "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
    "#time=1dd8a62346eb022\n"
    "\"ComSpec\"=str(2):\"%SystemRoot%\\\\system32\\\\cmd.exe\"\n"
    "\"PATH\"=str(2):\"%SystemRoot%\\\\system32;%SystemRoot%\"\n"
    "\"TEMP\"=str(2):\"%SystemRoot%\\\\TEMP\"\n"
    "\"TMP\"=str(2):\"%SystemRoot%\\\\TEMP\"\n"
    "\"windir\"=str(2):\"%SystemRoot%\"\n"
    "\n"
    "[System\\\\CurrentControlSet\\\\Control\\\\Windows] 1797098228\n"
    "#time=1dd8a62346eab40\n"
    "\"CSDVersion\"=dword:00000100\n";

// The user hive holds only TEMP and TMP. They are written in the same expandable form as the
// machine's environment values and built on %USERPROFILE%, so expanding them draws on both hives.
const char kUserReg[] = "[Environment] 1797098228\n"
                        "#time=1dd8a6234c05fb2\n"
                        "\"TEMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n"
                        "\"TMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n";

} // namespace

// Each test gets a fresh prefix built from the two registry texts and the folder list, so registry
// and file changes made by one test never reach the next.
void SysHelpersTest::SetUp()
{
    // The folder list gives disk places to paths the registry texts name, such as the two Program
    // Files folders and the windows temp folder.
    m_prefix.emplace("syshelpers",
                     testsupport::TempPrefix::Layout{
                         .systemReg = kSystemReg,
                         .userReg = kUserReg,
                         .folders = {"windows/system32", "windows/syswow64", "windows/temp", "Program Files",
                                     "Program Files (x86)", "users/tester/Temp"}});
}

void SysHelpersTest::TearDown()
{
    // Ends the prefix after each test. Host() dereferences m_prefix, so it must not be called once
    // TearDown has run.
    m_prefix.reset();
}

std::wstring SysHelpersTest::Win(const fsys::path& host)
{
    // Tests hand this wide form to the helpers under test and keep the host path for their own
    // std::filesystem checks.
    return platform::fs::ToWindowsPath(host);
}
