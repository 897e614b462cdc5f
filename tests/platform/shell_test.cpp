// shell_test.cpp - shortcut files, advertised shortcuts and the shell's path
// questions. Shortcuts written here are read back by lnkinfo (liblnk-utils)
// where it is installed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "platform/msi.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/shelllink.h"
#include "platform/shellpath.h"
#include "platform/text.h"
#include "tests/support/RegistryReset.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
namespace shell = platform::shell;
namespace msi = platform::msi;
using platform::text::ToUtf8;

// A prefix with drive C:, the Windows folders and the search path.
class ShellPrefix : public ::testing::Test {
protected:
    // Builds a throwaway prefix in /tmp with drive_c, system32, syswow64, Tools, a c: link and
    // hand-written registry files, then points WINEPREFIX at it.
    void SetUp() override
    {
        char pattern[] = "/tmp/tavlo-shell-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* d :
             {"drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/Tools", "dosdevices"})
            stdfs::create_directories(root_ / d);
        // The link target is relative, so c: resolves to drive_c inside this root wherever the
        // root lives.
        stdfs::create_symlink("../drive_c", root_ / "dosdevices" / "c:");
        // The machine hive sets SystemRoot to C:\windows and an expandable PATH of system32, the
        // Windows folder and C:\Tools, in that order. windir expands to SystemRoot, which the
        // env.lnk test relies on.
        std::ofstream(root_ / "system.reg")
            << "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n"
               "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
               "\"CurrentMajorVersionNumber\"=dword:0000000a\n\"SystemRoot\"=\"C:\\\\windows\"\n\n"
               "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
               "\"PATH\"=str(2):\"%SystemRoot%\\\\system32;%SystemRoot%;C:\\\\Tools\"\n"
               "\"windir\"=str(2):\"%SystemRoot%\"\n\n";
        // The user hive is tied to the SID S-1-5-21-0-0-0-1000.
        std::ofstream(root_ / "user.reg")
            << "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
               "#arch=win64\n\n";
        std::ofstream(root_ / "userdef.reg") << "WINE REGISTRY Version 2\n\n#arch=win64\n\n";
        // WINEPREFIX is set before the reset so the reset works on this root's files.
        setenv("WINEPREFIX", root_.c_str(), 1);
        testsupport::ResetRegistry();
    }
    void TearDown() override
    {
        // The reset runs again while WINEPREFIX still names this root, before the files are
        // removed.
        testsupport::ResetRegistry();
        unsetenv("WINEPREFIX");
        std::error_code ec;
        // The error_code overload keeps a cleanup failure from throwing out of TearDown.
        stdfs::remove_all(root_, ec);
    }

    // Creates a one-byte file under drive_c, making its parent folders; that is enough for the
    // file to exist, but it is never a valid shortcut.
    void File(const std::string& relative)
    {
        const stdfs::path p = root_ / "drive_c" / relative;
        stdfs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
    }
    // Host path of a name relative to drive_c.
    std::string Host(const std::string& relative) const { return (root_ / "drive_c" / relative).string(); }

    stdfs::path root_;
};

// lnkinfo's report of a file, or empty when the tool is not installed.
std::string LnkInfo(const std::string& path)
{
    // An empty report means the tool is absent, and callers then skip.
    if (access("/usr/bin/lnkinfo", X_OK) != 0)
        return {};
    // Single quotes keep a path with spaces as one argument; stderr is merged so tool errors
    // appear in failure messages.
    const std::string command = "/usr/bin/lnkinfo '" + path + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buf{};
        // Reads 512-byte pieces until end of stream; fgets keeps the newlines, so the report's
        // lines stay intact.
        while (fgets(buf.data(), int(buf.size()), pipe))
            out += buf.data();
        pclose(pipe);
    }
    return out;
}

std::vector<std::uint8_t> Bytes(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    // The whole file as raw bytes, for exact comparison with a rebuilt link.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ShellPrefix, ShortcutRoundTripsAndReadsAsTheFormatSays)
{
    shell::ShellLink link;
    // Non-ASCII letters check that strings survive save and load as Unicode.
    link.SetPath(L"C:\\Program Files\\Ünï App\\app.exe");
    link.SetArguments(L"/x \"y z\"");
    link.SetWorkingDirectory(L"C:\\Program Files\\Ünï App");
    link.SetDescription(L"An app");
    link.SetRelativePath(L"..\\Ünï App\\app.exe");
    link.SetIconLocation(L"C:\\icons\\a.ico", 2);
    // An extra data block of a kind the data type does not model. Its first byte, 0x0C, equals its
    // 12-byte length. It must come back byte for byte.
    link.Data().otherBlocks.push_back({0x0C, 0, 0, 0, 0x99, 0, 0, 0xA0, 1, 2, 3, 4}); // kept as it is
    ASSERT_EQ(link.Save(L"C:\\Tools\\app.lnk"), S_OK);

    shell::ShellLink back;
    ASSERT_EQ(back.Load(L"C:\\Tools\\app.lnk"), S_OK);
    const auto& d = back.Data();
    EXPECT_EQ(back.Path(0), L"C:\\Program Files\\Ünï App\\app.exe");
    EXPECT_EQ(d.arguments, L"/x \"y z\"");
    EXPECT_EQ(d.workingDir, L"C:\\Program Files\\Ünï App");
    EXPECT_EQ(d.name, L"An app");
    EXPECT_EQ(d.relativePath, L"..\\Ünï App\\app.exe");
    EXPECT_EQ(d.iconLocation, L"C:\\icons\\a.ico");
    EXPECT_EQ(d.iconIndex, 2);
    ASSERT_EQ(d.otherBlocks.size(), 1u);
    EXPECT_EQ(d.otherBlocks[0], link.Data().otherBlocks[0]);
    // Rebuilding from the parsed data gives exactly the saved file's bytes, so loading and
    // rebuilding lose nothing.
    EXPECT_EQ(shell::BuildShellLink(d), Bytes(Host("Tools/app.lnk")));

    const std::string info = LnkInfo(Host("Tools/app.lnk"));
    // The skip comes after the round trip, so those checks run with or without the tool.
    if (info.empty())
        GTEST_SKIP() << "lnkinfo is not installed";
    EXPECT_NE(info.find("Local path\t\t\t: C:\\Program Files\\Ünï App\\app.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Command line arguments\t\t: /x \"y z\""), std::string::npos) << info;
    EXPECT_NE(info.find("Working directory\t\t: C:\\Program Files\\Ünï App"), std::string::npos) << info;
    EXPECT_NE(info.find("Relative path\t\t\t: ..\\Ünï App\\app.exe"), std::string::npos) << info;
    EXPECT_NE(info.find("Icon location\t\t\t: C:\\icons\\a.ico"), std::string::npos) << info;
}

TEST_F(ShellPrefix, EnvironmentAndNetworkTargets)
{
    shell::ShellLinkData env;
    // A target with an environment variable is stored unexpanded.
    shell::SetLinkTarget(env, L"%windir%\\notepad.exe");
    shell::ShellLinkData net;
    shell::SetLinkTarget(net, L"\\\\server\\share\\dir\\x.exe");
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\env.lnk", env), ERROR_SUCCESS);
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\net.lnk", net), ERROR_SUCCESS);

    shell::ShellLink link;
    ASSERT_EQ(link.Load(L"C:\\env.lnk"), S_OK);
    wchar_t path[MAX_PATH];
    // SLGP_RAWPATH returns the stored text; flags 0 expand %windir% through the registry's windir,
    // giving C:\windows.
    EXPECT_EQ(link.GetPath(path, MAX_PATH, shell::SLGP_RAWPATH), S_OK);
    EXPECT_STREQ(path, L"%windir%\\notepad.exe");
    EXPECT_EQ(link.GetPath(path, MAX_PATH, 0), S_OK);
    EXPECT_STREQ(path, L"C:\\windows\\notepad.exe");
    ASSERT_EQ(link.Load(L"C:\\net.lnk"), S_OK);
    // A UNC target reads back exactly as given.
    EXPECT_EQ(link.Path(0), L"\\\\server\\share\\dir\\x.exe");

    const std::string envInfo = LnkInfo((root_ / "drive_c/env.lnk").string());
    const std::string netInfo = LnkInfo((root_ / "drive_c/net.lnk").string());
    if (envInfo.empty())
        GTEST_SKIP() << "lnkinfo is not installed";
    EXPECT_NE(envInfo.find("Local path\t\t\t: C:\\windows\\notepad.exe"), std::string::npos) << envInfo;
    EXPECT_NE(envInfo.find("Environment variables location\t: %windir%\\notepad.exe"), std::string::npos)
        << envInfo;
    EXPECT_NE(netInfo.find("Network path\t\t\t: \\\\server\\share\\dir\\x.exe"), std::string::npos)
        << netInfo;
}

// A link with only an item id list, as some programs write them: My Computer,
// drive C:, a folder whose long name is in its extension block, a file.
TEST(ShellLinkIdList, PathFromTheItemIds)
{
    std::vector<std::uint8_t> list;
    // Appends one item: a two-byte little-endian size that counts itself, then the body. For
    // example, the 23-byte drive body gives 25, written as 0x19, 0x00.
    auto item = [&](std::vector<std::uint8_t> body) {
        const std::size_t size = body.size() + 2;
        list.push_back(std::uint8_t(size));
        list.push_back(std::uint8_t(size >> 8));
        list.insert(list.end(), body.begin(), body.end());
    };
    item({0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30,
          0x30, 0x9D});
    std::vector<std::uint8_t> drive = {0x2F, 'C', ':', '\\', 0};
    // Zero-padded to 23 bytes after the drive text and its terminator.
    drive.resize(23, 0);
    item(drive);
    // Folder: short name PROGRA~1, extension block version 3 with the long name.
    std::vector<std::uint8_t> folder = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
    for (char c : std::string("PROGRA~1"))
        folder.push_back(std::uint8_t(c));
    folder.push_back(0);
    folder.push_back(0); // pad to an even offset
    std::vector<std::uint8_t> ext = {0, 0, 3, 0, 0x04, 0x00, 0xEF, 0xBE, 0, 0,
                                     0, 0, 0, 0, 0,    0,    0x14, 0,    0, 0};
    const std::vector<std::uint8_t> longName = platform::text::ToUtf16LE(L"Program Files", true);
    ext.insert(ext.end(), longName.begin(), longName.end());
    ext.push_back(0);
    ext.push_back(0);
    // The block's first byte holds its own total length, so it is set only after the name and the
    // two trailing zero bytes are appended.
    ext[0] = std::uint8_t(ext.size());
    folder.insert(folder.end(), ext.begin(), ext.end());
    item(folder);
    std::vector<std::uint8_t> file = {0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0};
    for (char c : std::string("app.exe"))
        file.push_back(std::uint8_t(c));
    file.push_back(0);
    item(file);
    // Two zero bytes end the id list.
    list.push_back(0);
    list.push_back(0);

    shell::ShellLinkData link;
    // Only the id list is set, so the path must come from the items alone, with the short name
    // PROGRA~1 giving way to the long name in the extension block.
    link.idList = list;
    const std::vector<std::uint8_t> bytes = shell::BuildShellLink(link);
    shell::ShellLinkData back;
    ASSERT_TRUE(shell::ParseShellLink(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.idListPath, L"C:\\Program Files\\app.exe");
    // With no other target stored, LinkTargetPath yields the id-list path as well.
    EXPECT_EQ(shell::LinkTargetPath(back, true), L"C:\\Program Files\\app.exe");
}

TEST(ShellLinkDamage, CutOrCorruptFilesAreRefused)
{
    shell::ShellLinkData link;
    shell::SetLinkTarget(link, L"C:\\Program Files\\App\\app.exe");
    link.arguments = L"/x";
    // A descriptor is added so the end of the file carries data that the cut loop can look for.
    link.darwinId = L"w_1^VX!!!!!!!!!MKKSkMain<";
    const std::vector<std::uint8_t> bytes = shell::BuildShellLink(link);
    shell::ShellLinkData back;
    ASSERT_TRUE(shell::ParseShellLink(bytes.data(), bytes.size(), back));
    // Every shorter file that still claims the parts is refused or read
    // without them; none is read past its end.
    for (std::size_t n = 0; n + 4 < bytes.size(); ++n) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + n);
        if (shell::ParseShellLink(cut.data(), cut.size(), back)) {
            EXPECT_TRUE(back.darwinId.empty()) << n;
        }
    }
    std::vector<std::uint8_t> bad = bytes;
    // 0x4C is the 76-byte header, so 12 bytes on is the volume id offset in link info. Writing
    // 0x7F to its third byte makes that offset at least 0x7F0000.
    bad[0x4C + 12 + 2] = 0x7F; // the volume id offset points outside the link info
    EXPECT_FALSE(shell::ParseShellLink(bad.data(), bad.size(), back));
    bad = bytes;
    // Byte 4 begins the class id after the header size, and flipping one bit of it must be enough
    // for the file to be refused.
    bad[4] ^= 1; // not the ShellLink class
    EXPECT_FALSE(shell::ParseShellLink(bad.data(), bad.size(), back));
}

TEST_F(ShellPrefix, DamagedFileLoadsAsFailure)
{
    File("Tools/bad.lnk");
    shell::ShellLink link;
    // A one-byte file gives E_FAIL, while a missing file gives FILE_NOT_FOUND as an HRESULT, so
    // callers can tell the two apart.
    EXPECT_EQ(link.Load(L"C:\\Tools\\bad.lnk"), E_FAIL);
    EXPECT_EQ(link.Load(L"C:\\Tools\\none.lnk"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ShellPrefix, ResolveFollowsTheRelativePathAndUpdatesTheFile)
{
    File("Moved/tool.exe");
    shell::ShellLinkData data;
    // The stored target C:\Old\tool.exe does not exist; only the relative path, taken from the
    // link's folder C:\Moved, leads to a real file.
    shell::SetLinkTarget(data, L"C:\\Old\\tool.exe");
    data.relativePath = L".\\tool.exe";
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\Moved\\tool.lnk", data), ERROR_SUCCESS);

    shell::ShellLink link;
    ASSERT_EQ(link.Load(L"C:\\Moved\\tool.lnk"), S_OK);
    // Resolve changes the loaded object in memory only.
    EXPECT_EQ(link.Resolve(shell::SLR_NO_UI), S_OK);
    EXPECT_EQ(link.Path(0), L"C:\\Moved\\tool.exe");
    shell::ShellLink reread;
    ASSERT_EQ(reread.Load(L"C:\\Moved\\tool.lnk"), S_OK);
    EXPECT_EQ(reread.Path(0), L"C:\\Old\\tool.exe"); // not written without SLR_UPDATE
    // SLR_UPDATE writes the resolved target back into the file, as the reload shows.
    EXPECT_EQ(reread.Resolve(shell::SLR_NO_UI | shell::SLR_UPDATE), S_OK);
    ASSERT_EQ(reread.Load(L"C:\\Moved\\tool.lnk"), S_OK);
    EXPECT_EQ(reread.Path(0), L"C:\\Moved\\tool.exe");

    shell::SetLinkTarget(data, L"C:\\Old\\gone.exe");
    data.relativePath = L".\\gone.exe";
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\Moved\\gone.lnk", data), ERROR_SUCCESS);
    ASSERT_EQ(link.Load(L"C:\\Moved\\gone.lnk"), S_OK);
    // When neither the target nor the relative path exists, the result is S_FALSE rather than an
    // error code.
    EXPECT_EQ(link.Resolve(shell::SLR_NO_UI), S_FALSE);
}

TEST(MsiCodes, CompressedAndPackedForms)
{
    GUID g{};
    // A 20-character compressed code decodes to this GUID and encodes back unchanged.
    ASSERT_TRUE(msi::DecodeCompressedGuid(L"w_1^VX!!!!!!!!!MKKSk", g));
    EXPECT_EQ(msi::GuidText(g), L"{91120000-0030-0000-0000-0000000FF1CE}");
    EXPECT_EQ(msi::EncodeCompressedGuid(g), L"w_1^VX!!!!!!!!!MKKSk");
    // 18 characters are too few.
    EXPECT_FALSE(msi::DecodeCompressedGuid(L"w_1^VX!!!!!!!!!MKK", g));
    EXPECT_FALSE(msi::DecodeCompressedGuid(L"w_1^VX!!!!!!!!!MKK\"k", g)); // not a digit
    EXPECT_FALSE(msi::DecodeCompressedGuid(L"~~~~~!!!!!!!!!!!!!!!", g));  // beyond 32 bits

    // Packed form: the first three groups are reversed character by character (12345678 to
    // 87654321, ABCD to DCBA), and the last two swap each pair of digits (1234 to 2143).
    ASSERT_TRUE(msi::ParseGuid(L"{12345678-ABCD-EFAB-1234-ABCDEFABCDEF}", g));
    EXPECT_EQ(msi::PackedGuid(g), L"87654321DCBABAFE2143BADCFEBADCFE");

    msi::Descriptor d;
    // A descriptor is the product code, then the feature name, then '>' and the component code.
    ASSERT_TRUE(msi::DecomposeDescriptor(L"w_1^VX!!!!!!!!!MKKSkEXCELFiles>tW{~$4Q]c@II=l2xaTO5Z", d));
    EXPECT_EQ(msi::GuidText(d.product), L"{91120000-0030-0000-0000-0000000FF1CE}");
    EXPECT_EQ(d.feature, L"EXCELFiles");
    ASSERT_TRUE(d.hasComponent);
    EXPECT_EQ(msi::GuidText(d.component), L"{0638C49D-BB8B-4CD1-B191-052E8F325736}");
    // A '<' ends the feature with no component.
    ASSERT_TRUE(msi::DecomposeDescriptor(L"w_1^VX!!!!!!!!!MKKSkEXCELFiles<", d));
    EXPECT_EQ(d.feature, L"EXCELFiles");
    EXPECT_FALSE(d.hasComponent);
    // Too short to hold even a product code.
    EXPECT_FALSE(msi::DecomposeDescriptor(L"short", d));
}

TEST_F(ShellPrefix, AdvertisedShortcutsAndComponentPaths)
{
    File("Tools/app.exe");
    GUID product{}, present{}, gone{}, unused{}, unknown{};
    msi::ParseGuid(L"{11111111-2222-3333-4444-555555555555}", product);
    msi::ParseGuid(L"{AAAAAAAA-0000-0000-0000-000000000001}", present);
    msi::ParseGuid(L"{AAAAAAAA-0000-0000-0000-000000000002}", gone);
    msi::ParseGuid(L"{AAAAAAAA-0000-0000-0000-000000000003}", unused);
    msi::ParseGuid(L"{AAAAAAAA-0000-0000-0000-000000000004}", unknown);
    // Records a component for the product: the key is named by the packed component code, and its
    // value, named by the packed product code, holds the key path.
    auto record = [&](const GUID& component, const std::wstring& keyPath) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\"
                             L"Components\\" +
                                 msi::PackedGuid(component),
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        reg::SetString(key.get(), msi::PackedGuid(product), keyPath);
    };
    record(present, L"C:\\Tools\\app.exe");
    record(gone, L"C:\\Tools\\gone.exe");
    // An empty key path marks the component as not used.
    record(unused, L"");

    shell::ShellLinkData link;
    // Feature Main with a component, so the descriptor carries all three codes.
    link.darwinId = msi::ComposeDescriptor({product, L"Main", true, present});
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\adv.lnk", link), ERROR_SUCCESS);
    // 39 characters fit a braced GUID of 38 plus the terminator.
    wchar_t productCode[39], feature[39], component[39];
    ASSERT_EQ(msi::MsiGetShortcutTarget(L"C:\\adv.lnk", productCode, feature, component), ERROR_SUCCESS);
    EXPECT_STREQ(productCode, L"{11111111-2222-3333-4444-555555555555}");
    EXPECT_STREQ(feature, L"Main");
    EXPECT_STREQ(component, L"{AAAAAAAA-0000-0000-0000-000000000001}");
    shell::ShellLinkData plain;
    shell::SetLinkTarget(plain, L"C:\\Tools\\app.exe");
    ASSERT_EQ(shell::WriteShellLinkFile(L"C:\\plain.lnk", plain), ERROR_SUCCESS);
    // A shortcut without a descriptor fails, and a null feature buffer is accepted.
    EXPECT_EQ(msi::MsiGetShortcutTarget(L"C:\\plain.lnk", productCode, nullptr, component),
              ERROR_FUNCTION_FAILED);

    const std::wstring p = msi::GuidText(product);
    wchar_t path[MAX_PATH];
    DWORD chars = MAX_PATH;
    // On success chars becomes the path's length without the terminator: C:\Tools\app.exe is 16.
    EXPECT_EQ(msi::MsiGetComponentPath(p, msi::GuidText(present), path, &chars), msi::INSTALLSTATE_LOCAL);
    EXPECT_STREQ(path, L"C:\\Tools\\app.exe");
    EXPECT_EQ(chars, 16u);
    chars = MAX_PATH;
    // A recorded key path whose file is missing is ABSENT, an empty one is NOTUSED, and an
    // unrecorded component is UNKNOWN.
    EXPECT_EQ(msi::MsiGetComponentPath(p, msi::GuidText(gone), path, &chars), msi::INSTALLSTATE_ABSENT);
    chars = MAX_PATH;
    EXPECT_EQ(msi::MsiGetComponentPath(p, msi::GuidText(unused), path, &chars), msi::INSTALLSTATE_NOTUSED);
    chars = MAX_PATH;
    EXPECT_EQ(msi::MsiGetComponentPath(p, msi::GuidText(unknown), path, &chars), msi::INSTALLSTATE_UNKNOWN);
    // A component text that is not a GUID gives INVALIDARG.
    EXPECT_EQ(msi::MsiGetComponentPath(p, L"not a guid", path, &chars), msi::INSTALLSTATE_INVALIDARG);
    chars = 4;
    // A 4-character buffer is too small, so the result is MOREDATA and chars reports the 16
    // needed.
    EXPECT_EQ(msi::MsiGetComponentPath(p, msi::GuidText(present), path, &chars), msi::INSTALLSTATE_MOREDATA);
    EXPECT_EQ(chars, 16u);
}

TEST_F(ShellPrefix, DriveKindsAndNetworkPaths)
{
    stdfs::create_directories(root_ / "disc");
    stdfs::create_directories(root_ / "share");
    // Drive letters are links in dosdevices, and each drive's kind comes from
    // Software\Wine\Drives.
    stdfs::create_symlink(root_ / "disc", root_ / "dosdevices" / "e:");
    stdfs::create_symlink(root_ / "share", root_ / "dosdevices" / "n:");
    reg::Key key;
    ASSERT_EQ(
        key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
        ERROR_SUCCESS);
    // The names are lower case here, while the queries below use either case.
    reg::SetString(key.get(), L"e:", L"cdrom");
    reg::SetString(key.get(), L"n:", L"network");
    key.Close();

    EXPECT_EQ(shell::GetDriveType(L"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(shell::GetDriveType(L"e:\\"), DRIVE_CDROM);
    EXPECT_EQ(shell::GetDriveType(L"N:"), DRIVE_REMOTE);
    // Q: has no dosdevices link, so it has no root.
    EXPECT_EQ(shell::GetDriveType(L"Q:\\"), DRIVE_NO_ROOT_DIR);
    // A UNC root is remote without any drive letter.
    EXPECT_EQ(shell::GetDriveType(L"\\\\server\\share\\"), DRIVE_REMOTE);
    EXPECT_TRUE(shell::PathIsNetworkPath(L"\\\\server\\share\\x.exe"));
    // A drive typed as network counts as a network path; a cdrom drive does not.
    EXPECT_TRUE(shell::PathIsNetworkPath(L"N:\\x.exe"));
    EXPECT_FALSE(shell::PathIsNetworkPath(L"C:\\x.exe"));
    EXPECT_FALSE(shell::PathIsNetworkPath(L"E:\\x.exe"));
}

TEST_F(ShellPrefix, FindOnPathSearchesTheStandardFoldersThenPath)
{
    File("windows/system32/sys.dll");
    File("windows/win.exe");
    File("Tools/tool.exe");
    File("Extra/tool.exe");
    File("windows/syswow64/only32.dll");
    wchar_t file[MAX_PATH] = L"tool.exe";
    // The caller's extra folders end with a null entry.
    const wchar_t* extra[] = {L"C:\\Extra", nullptr};
    ASSERT_TRUE(shell::PathFindOnPath(file, extra));
    EXPECT_STREQ(file, L"C:\\Extra\\tool.exe"); // the caller's folders come first
    std::wstring name = L"tool.exe";
    ASSERT_TRUE(shell::FindOnPath(name));
    // Without extra folders, the registry's PATH finds the file in C:\Tools.
    EXPECT_EQ(name, L"C:\\Tools\\tool.exe");
    name = L"win.exe";
    EXPECT_TRUE(shell::FindOnPath(name));
    name = L"win"; // no extension is added
    EXPECT_FALSE(shell::FindOnPath(name));
    name = L"C:\\Tools\\tool.exe"; // a full path is tested as it stands
    EXPECT_TRUE(shell::FindOnPath(name));
    name = L"C:\\Elsewhere\\tool.exe";
    EXPECT_FALSE(shell::FindOnPath(name));
    // The system folder is the 32-bit one while redirection is on.
    name = L"only32.dll";
    EXPECT_TRUE(shell::FindOnPath(name));
    EXPECT_EQ(name, L"C:\\windows\\system32\\only32.dll");
    name = L"sys.dll";
    // sys.dll exists only in the real system32, so it stays hidden until redirection is turned
    // off.
    EXPECT_FALSE(shell::FindOnPath(name));
    void* old = nullptr;
    platform::fs::Wow64DisableWow64FsRedirection(&old);
    EXPECT_TRUE(shell::FindOnPath(name));
    // Restores the state saved in old, so later code runs with redirection as it was.
    platform::fs::Wow64RevertWow64FsRedirection(old);
}

} // namespace
