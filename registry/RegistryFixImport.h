// RegistryFixImport.h - reads registry files back into the registry: the
// restore of the backups that the fixes write, and any file regedit exports.
//
// Accepted files:
//   "Windows Registry Editor Version 5.00" in UTF-16LE with its byte-order
//     mark (what regedit and the fixes write), or in UTF-8 (with or without
//     a byte-order mark);
//   "REGEDIT4" in the ANSI code page, whose hex(2) and hex(7) data are 8-bit
//     strings and are stored as UTF-16, as regedit does.
// Lines: "[key]" creates the key (and its parents), "[-key]" deletes it with
// everything below; "@=" / "\"name\"=" followed by "\"text\"", "dword:N",
// "hex:..", "hex(T):.." (continued over lines ending in "\") sets a value and
// "=-" deletes it; blank lines and lines beginning with ';' are skipped. Keys
// name their root in full or short form (HKEY_LOCAL_MACHINE or HKLM, ...).
//
// The whole file is read and checked before anything is changed: a damaged
// file (unknown header, bad key or value line, bad hex, unknown root) changes
// nothing and is reported with its line number. The changes are then made in
// the given registry view and the hives are written once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

struct RegImportResult {
    // ERROR_SUCCESS; ERROR_NOT_REGISTRY_FILE for a file that is not a
    // registry file or is damaged (see `line` and `message`); the Win32 code
    // of a file that cannot be read or of a registry call that failed.
    LONG code = 0;
    std::size_t line = 0;   // 1-based line of the damage or the failed change; 0 when none
    std::wstring message;   // what was wrong, for the user
    std::size_t keys = 0;   // key lines carried out
    std::size_t values = 0; // value lines carried out
};

// Imports a file given by its Windows path into the view `view`
// (KEY_WOW64_64KEY for the 64-bit view, 0 for the process's own).
RegImportResult ImportRegFile(const std::wstring& windowsPath, REGSAM view);

// Imports the bytes of a registry file as they are stored.
RegImportResult ImportRegBytes(const std::vector<std::uint8_t>& bytes, REGSAM view);

// Imports the text of a registry file (header line first) into the
// registry's memory: the hives are not written here, the caller writes
// them or holds them (the fixes put back a deletion whose backup or hive
// could not be written).
RegImportResult ImportRegText(std::u16string_view text, REGSAM view);

// Restores a backup of the fixes: a file whose name ends in ".64Bit.reg" into
// the 64-bit view, any other into the process's own (32-bit) view, where the
// fix found what it deleted.
RegImportResult RestoreRegBackup(const std::wstring& windowsPath);

// The text of a registry file's bytes as UTF-16 code units, by its byte-order
// mark (UTF-16LE, UTF-8) or, without one, as UTF-8 when the bytes are valid
// UTF-8 and else as the ANSI code page.
std::u16string DecodeRegFileBytes(const std::vector<std::uint8_t>& bytes);
