// RegistryFixBackup.h - the .reg backups that every registry fix writes
// before it deletes anything, and their text.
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

// One backup file. Created on the first Append: the folder is made when it is
// missing, the file is created new (an existing file is never overwritten)
// and gets the byte-order mark and the header line. Every Append reaches the
// disk (written and synced) before it returns, so whatever a fix deletes after
// a successful Append is in the file even if the program dies next.
class CRegBackupFile {
public:
    // `windowsPath`: where the file goes (its folder is created as needed).
    explicit CRegBackupFile(std::wstring windowsPath = {});
    ~CRegBackupFile();
    CRegBackupFile(const CRegBackupFile&) = delete;
    CRegBackupFile& operator=(const CRegBackupFile&) = delete;

    // Appends the text (already in CR LF form). ERROR_SUCCESS, or the Win32
    // code of what failed; on failure nothing of the text counts as written.
    LONG Append(std::u16string_view text);
    // Closes the file (the next Append would create a new one: callers give a
    // new path first).
    void Close();
    void SetPath(std::wstring windowsPath);

    const std::wstring& Path() const { return m_path; }
    // True once the file was created by this object.
    bool Created() const { return m_created; }

private:
    LONG Open();

    std::mutex m_lock;
    std::wstring m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_broken = false; // a failed write left a partial text: no further appends
};

// Writes the text as UTF-16LE bytes (units as they are, so unpaired
// surrogates survive).
std::vector<std::uint8_t> Utf16LEBytes(std::u16string_view text);

// The Win32 code for an errno value of a failed file call.
LONG Win32FromErrno(int error);
