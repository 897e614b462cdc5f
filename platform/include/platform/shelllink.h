// shelllink.h - shortcut files (.lnk): reading and writing the shell link
// binary format, and the ShellLink object that programs use to load a
// shortcut, resolve it and ask for its target.
//
// The file layout is the documented one: a 76-byte header (size 0x4C, the
// ShellLink class id, link flags, target attributes, times, size, icon index,
// show command, hot key), then, as the flags say, the target's item id list,
// the link info (volume and local base path, or network share, and the common
// path suffix), the string data (description, relative path, working
// folder, arguments, icon location; UTF-16LE with the Unicode flag, else the
// ANSI code page), and the extra data blocks ended by a block of size < 4.
// Blocks this code does not interpret are kept and written back unchanged.
//
// Paths in a link are Windows paths of the machine; nothing here touches the
// host file system except through platform/fs.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::shell {

// Class id of the ShellLink object: {00021401-0000-0000-C000-000000000046}.
inline constexpr GUID CLSID_ShellLink{0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Link flags, as stored in the header.
inline constexpr DWORD SLDF_HAS_ID_LIST = 0x00000001;
inline constexpr DWORD SLDF_HAS_LINK_INFO = 0x00000002;
inline constexpr DWORD SLDF_HAS_NAME = 0x00000004;
inline constexpr DWORD SLDF_HAS_RELPATH = 0x00000008;
inline constexpr DWORD SLDF_HAS_WORKINGDIR = 0x00000010;
inline constexpr DWORD SLDF_HAS_ARGS = 0x00000020;
inline constexpr DWORD SLDF_HAS_ICONLOCATION = 0x00000040;
inline constexpr DWORD SLDF_UNICODE = 0x00000080;
inline constexpr DWORD SLDF_FORCE_NO_LINKINFO = 0x00000100;
inline constexpr DWORD SLDF_HAS_EXP_SZ = 0x00000200;
inline constexpr DWORD SLDF_RUN_IN_SEPARATE = 0x00000400;
inline constexpr DWORD SLDF_HAS_DARWINID = 0x00001000;
inline constexpr DWORD SLDF_RUNAS_USER = 0x00002000;
inline constexpr DWORD SLDF_HAS_EXP_ICON_SZ = 0x00004000;

// Extra data block signatures that this code reads and writes itself.
inline constexpr DWORD EXP_SZ_LINK_SIG = 0xA0000001;   // environment-variable target
inline constexpr DWORD EXP_DARWIN_ID_SIG = 0xA0000006; // Windows Installer descriptor
inline constexpr DWORD EXP_SZ_ICON_SIG = 0xA0000007;   // environment-variable icon

// IShellLink::Resolve and GetPath flags.
inline constexpr DWORD SLR_NO_UI = 0x0001;
inline constexpr DWORD SLR_UPDATE = 0x0004;
inline constexpr DWORD SLGP_SHORTPATH = 0x0001;
inline constexpr DWORD SLGP_UNCPRIORITY = 0x0002;
inline constexpr DWORD SLGP_RAWPATH = 0x0004;

// Everything a shortcut file holds.
struct ShellLinkData {
    DWORD linkFlags = 0;
    DWORD fileAttributes = 0;
    FILETIME creationTime{};
    FILETIME accessTime{};
    FILETIME writeTime{};
    DWORD fileSize = 0;
    INT iconIndex = 0;
    DWORD showCommand = 1; // SW_SHOWNORMAL
    WORD hotKey = 0;

    // The target's item id list as stored (kept for writing back), and the
    // file-system path it spells ("C:\dir\file"), empty when it names no
    // file-system item.
    std::vector<std::uint8_t> idList;
    std::wstring idListPath;

    // Link info. A local target has a local base path; a network target has
    // a share name ("\\server\share") and, when it was reached through a
    // drive letter, that device name ("Z:"). The common path suffix follows
    // either.
    bool hasLocalPath = false;
    DWORD driveType = 3; // DRIVE_FIXED
    DWORD driveSerialNumber = 0;
    std::wstring volumeLabel;
    std::wstring localBasePath;
    bool hasNetworkPath = false;
    std::wstring netName;
    std::wstring deviceName;
    DWORD networkProviderType = 0;
    std::wstring commonPathSuffix;

    // String data.
    std::wstring name;
    std::wstring relativePath;
    std::wstring workingDir;
    std::wstring arguments;
    std::wstring iconLocation;

    // Extra data this code interprets; the rest is kept as raw blocks (each
    // with its size and signature) in file order.
    std::wstring envTarget;     // with SLDF_HAS_EXP_SZ: the target with %variables%
    std::wstring iconEnvTarget; // with SLDF_HAS_EXP_ICON_SZ
    std::wstring darwinId;      // with SLDF_HAS_DARWINID: the installer descriptor
    std::vector<std::vector<std::uint8_t>> otherBlocks;
};

// Decodes a shortcut file's bytes. False for anything that is not a shell
// link or is cut short or inconsistent (every offset and size is checked).
bool ParseShellLink(const std::uint8_t* data, std::size_t size, ShellLinkData& link);
// Encodes a link. The header flags for the optional parts are set from which
// fields are filled (SLDF_UNICODE always: strings are written as UTF-16LE).
std::vector<std::uint8_t> BuildShellLink(const ShellLinkData& link);

// Reads a shortcut file (at most 1 MiB). Returns ERROR_SUCCESS, the file's
// open or read error, or ERROR_BAD_FORMAT when it is not a valid link.
DWORD ReadShellLinkFile(std::wstring_view path, ShellLinkData& link);
// Writes a shortcut file, replacing an existing one. Returns a Win32 code.
DWORD WriteShellLinkFile(std::wstring_view path, const ShellLinkData& link);

// The target path as the ShellLink object's GetPath gives it: with `raw` the
// environment form as stored (when there is one), else expanded; otherwise
// the link info's local path or share path with the common suffix, else the
// id list's path. Empty when the link names no file-system path.
std::wstring LinkTargetPath(const ShellLinkData& link, bool raw);

// Fills a link for a target path the way SetPath does: a path holding a
// %variable% is kept in the environment block and stored expanded in the
// link info; a "\\server\share\..." path becomes a network link.
void SetLinkTarget(ShellLinkData& link, std::wstring_view target);

// The ShellLink object, in the parts the program uses: IPersistFile's Load
// and Save, and IShellLinkW's Resolve, GetPath and setters.
class ShellLink {
public:
    // Reads the file. `mode` is the storage mode (read access); kept for the
    // calling convention. S_OK, or an HRESULT of the file error, or E_FAIL for
    // a file that is no valid link.
    HRESULT Load(std::wstring_view path, DWORD mode = 0);
    // Writes the link to `path` (empty: the file it was loaded from).
    HRESULT Save(std::wstring_view path = {}, BOOL remember = TRUE);

    // Looks for a target that is gone: a target that exists, or a link without
    // a file-system target, is left as it is (S_OK). Otherwise the relative
    // path stored in the link is tried from the link's own folder, as the
    // shell does when a folder was moved with its shortcut; when that names
    // an existing item the link points there from now on (written back to its
    // file with SLR_UPDATE) and S_OK is returned. S_FALSE when no target was
    // found. There is never any user interface.
    HRESULT Resolve(DWORD flags);

    // The target path into `buffer` of `chars` characters (truncated to fit,
    // always terminated). S_OK with a path; S_FALSE and an empty text when the
    // link names no file-system path.
    HRESULT GetPath(wchar_t* buffer, int chars, DWORD flags) const;
    std::wstring Path(DWORD flags) const;

    HRESULT SetPath(std::wstring_view path);
    HRESULT SetArguments(std::wstring_view arguments);
    HRESULT SetDescription(std::wstring_view description);
    HRESULT SetWorkingDirectory(std::wstring_view folder);
    HRESULT SetRelativePath(std::wstring_view relativePath);
    HRESULT SetIconLocation(std::wstring_view iconPath, int index);

    const ShellLinkData& Data() const { return m_link; }
    ShellLinkData& Data() { return m_link; }

private:
    ShellLinkData m_link;
    std::wstring m_file; // the file Load read, for Save and Resolve
};

} // namespace platform::shell
