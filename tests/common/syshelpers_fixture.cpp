// syshelpers_fixture.cpp - the temporary prefix of the system-helper tests.
#include "syshelpers_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/fs.h"
#include "platform/registry.h"

namespace fsys = std::filesystem;

namespace {

// The registry of a fresh 64-bit Windows 7 SP1, cut down to what the helpers
// read: the version, the Program Files folders, the environment.
const char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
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

const char kUserReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Environment] 1797098228\n"
    "#time=1dd8a6234c05fb2\n"
    "\"TEMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n"
    "\"TMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n";

const char kUserdefReg[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to REGISTRY\\\\User\\\\.Default\n"
    "\n"
    "#arch=win64\n";

void SaveEnv(const char* name, std::string& value, bool& had)
{
    const char* v = std::getenv(name);
    had = v != nullptr;
    value = v ? v : "";
}

void RestoreEnv(const char* name, const std::string& value, bool had)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

void SysHelpersTest::SetUp()
{
    std::string tmpl = (fsys::temp_directory_path() / "tavlo-syshelpers-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_root = tmpl;
    m_prefix = m_root / "prefix";
    m_driveC = m_prefix / "drive_c";
    fsys::create_directories(m_root / "home");
    fsys::create_directories(m_prefix / "dosdevices");
    for (const char* folder : {"windows/system32", "windows/syswow64", "windows/temp", "Program Files",
                               "Program Files (x86)", "users/tester/Temp"})
        fsys::create_directories(m_driveC / folder);
    fsys::create_directory_symlink("../drive_c", m_prefix / "dosdevices" / "c:");
    fsys::create_directory_symlink("/", m_prefix / "dosdevices" / "z:");
    WriteBytes(m_prefix / "system.reg", kSystemReg);
    WriteBytes(m_prefix / "user.reg", kUserReg);
    WriteBytes(m_prefix / "userdef.reg", kUserdefReg);

    SaveEnv("WINEPREFIX", m_oldPrefix, m_hadPrefix);
    SaveEnv("HOME", m_oldHome, m_hadHome);
    setenv("WINEPREFIX", m_prefix.c_str(), 1);
    setenv("HOME", (m_root / "home").c_str(), 1);
    platform::reg::ResetForTests();
}

void SysHelpersTest::TearDown()
{
    platform::reg::ResetForTests();
    RestoreEnv("WINEPREFIX", m_oldPrefix, m_hadPrefix);
    RestoreEnv("HOME", m_oldHome, m_hadHome);
    std::error_code ec;
    // Give back write access that a test took away, then remove everything.
    for (auto it = fsys::recursive_directory_iterator(m_root, ec); !ec && it != fsys::end(it); it.increment(ec))
        if (!it->is_symlink())
            fsys::permissions(it->path(), fsys::perms::owner_write, fsys::perm_options::add, ec);
    fsys::remove_all(m_root, ec);
}

std::wstring SysHelpersTest::Win(const fsys::path& host)
{
    return platform::fs::ToWindowsPath(host);
}

void SysHelpersTest::WriteBytes(const fsys::path& host, const std::string& bytes)
{
    fsys::create_directories(host.parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string SysHelpersTest::ReadBytes(const fsys::path& host)
{
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
