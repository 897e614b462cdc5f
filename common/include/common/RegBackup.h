// RegBackup.h - the .reg backups that every registry fix (and a driver
// installation) writes before it deletes or changes anything, and their text.
//
// Format. A backup is a registry file in the "Windows Registry Editor Version
// 5.00" form that regedit exports and imports: UTF-16LE with a byte-order
// mark, CR LF line ends, one "[full key name]" line per key followed by its
// values. That form is the one whose definition is Unicode, so key and value
// names and string data in any script come back exactly; an 8-bit file in the
// system code page would turn every character outside it into '?' and the
// backup could no longer restore what was deleted.
//
// Values are written so that importing them gives back the same type and the
// same bytes:
//   "name"="text"           REG_SZ that is one clean string (even length,
//                           exactly one terminating NUL, no line break)
//   "name"=dword:0000002a   REG_DWORD of exactly 4 bytes
//   "name"=hex:01,02        REG_BINARY
//   "name"=hex(N):..        every other type and every REG_SZ or REG_DWORD
//                           whose bytes the short forms cannot carry (hex(2)
//                           expandable strings, hex(7) string lists, hex(b)
//                           quad words, hex(0) none, hex(ffff0007) ...)
// Names and strings have '\' and '"' escaped with a backslash; "@" is the
// default value. Hex data wraps before column 80 with ",\" and two spaces,
// as regedit writes it. Any size is written: nothing is cut at a buffer.
//
// A key or value name holding a line break cannot be written in this format
// at all; the renderers refuse it, and a fix then deletes nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/wintypes.h"

// The long name of a predefined root ("HKEY_LOCAL_MACHINE"); empty for any
// other handle.
std::wstring RegRootName(platform::reg::HKEY root);

// The first line of every backup.
inline constexpr char16_t kRegEditHeader[] = u"Windows Registry Editor Version 5.00";

// Appends "[name]" and CR LF. False (nothing appended) when the name holds a
// line break.
bool RenderRegKeyLine(std::u16string& out, std::wstring_view fullKeyName);

// Appends one value line ("@=..." or "\"name\"=...", wrapped as needed) and
// CR LF. False (nothing appended) when the name holds a line break.
bool RenderRegValueLine(std::u16string& out, std::wstring_view name, DWORD type,
                        const std::vector<std::uint8_t>& data);

// One backup file of UTF-16LE text: a .reg backup, or the list of moved
// shortcuts. At every moment the file is whole or absent: each Append writes
// a new version of the file (what it held, then the text) under a temporary
// name in the same folder, syncs it and renames it over the old one, so a
// reader, a crash or a full disk never leaves a part of an Append behind.
// The first Append makes the folder when it is missing and creates the file
// (never over an existing file) with the byte-order mark and the header text.
class CBackupTextFile {
public:
    // `header`: written once after the byte-order mark (with its line end).
    explicit CBackupTextFile(std::u16string header = {});
    ~CBackupTextFile();
    CBackupTextFile(const CBackupTextFile&) = delete;
    CBackupTextFile& operator=(const CBackupTextFile&) = delete;

    // Where the next file goes; forgets the current one.
    void SetPath(std::wstring windowsPath);
    // Appends the text (already in CR LF form): on disk and synced when it
    // returns ERROR_SUCCESS; otherwise the Win32 code of what failed
    // (ERROR_DISK_FULL, ERROR_ACCESS_DENIED for a read-only folder,
    // ERROR_FILE_EXISTS when the first Append finds a file of that name) and
    // the file is as it was.
    LONG Append(std::u16string_view text);
    // Takes the last successful Append back out: the file is cut back to
    // what it held before (removed when that Append made it). Cutting needs
    // no room on the disk. ERROR_SUCCESS, or the Win32 code.
    LONG TakeBackLast();
    // Forgets the file; Append then fails until SetPath names a new one.
    void Close();

    std::wstring Path() const;
    // True while the file made by this object is there.
    bool Created() const;

private:
    mutable std::mutex m_lock;
    const std::u16string m_header;
    std::wstring m_path;
    bool m_created = false;
    bool m_closed = true;
    // Bytes of the file before the last Append (0 when that Append made
    // it); -1 when there is nothing to take back.
    std::int64_t m_before = -1;
};

// The header of a .reg backup, with its line end.
std::u16string RegBackupHeader();

// Writes the text as UTF-16LE bytes (units as they are, so unpaired
// surrogates survive).
std::vector<std::uint8_t> Utf16LEBytes(std::u16string_view text);

// The Win32 code for an errno value of a failed file call.
LONG Win32FromErrno(int error);

// Two registry paths joined with a backslash (either may be empty).
std::wstring JoinRegPath(std::wstring_view a, std::wstring_view b);

// The key line's path: a key of the 32-bit view is named where the 64-bit
// view keeps it (below Wow6432Node), as regedit's export of a 32-bit key
// does, so that importing the file with any view puts it back in its place.
std::wstring RegBackupKeyPath(platform::reg::HKEY root, const std::wstring& path, REGSAM view);

// The path `rest` below `base` with each component spelt as the registry
// keeps it: names compare without case, and a restore must bring back the
// very spelling it deleted.
std::wstring StoredRegPath(platform::reg::HKEY root, const std::wstring& base, std::wstring_view rest,
                           REGSAM view);

// Appends the key and everything below it, key lines and values, as .reg
// text. A tree holding a link key is refused (ERROR_NOT_SUPPORTED): a .reg
// file cannot say that a key stands for another, so such a tree is never
// deleted. So is a tree with keys more than platform::reg::kMaxWalkDepth
// levels below the key: each key line spells the whole path, and the text
// would grow with the square of the depth. Any other failure is the
// registry's code.
LONG ExportRegTree(platform::reg::HKEY root, const std::wstring& path, REGSAM view, std::u16string& text);

// The same for a key of one root as it is found there, spelt as stored
// (ERROR_FILE_NOT_FOUND when it is absent); nothing is appended on failure.
// HKEY_CLASSES_ROOT's merged view is the registry cleaner's own business.
LONG ExportRegKeyTree(platform::reg::HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text);
