// registry.h - the registry of the machine prefix, with Win32 semantics.
//
// The machine is a Wine-style prefix (platform/prefix.h). Its three registry
// files are the hives:
//   system.reg   HKEY_LOCAL_MACHINE
//   user.reg     HKEY_USERS\<user SID from the file's header> = HKEY_CURRENT_USER
//   userdef.reg  HKEY_USERS\.Default
// HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over
// HKLM\Software\Classes (user keys and values win; enumeration lists the union
// once). HKEY_CURRENT_CONFIG is HKLM\System\CurrentControlSet\Hardware
// Profiles\Current.
//
// Loading and saving. A hive is read on its first use and kept in memory for
// the whole process (one store per prefix, guarded by one mutex, so every call
// here is thread-safe). After each call that changes a hive the hive's file is
// written again: a temporary file in the same folder, fsync, rename. A hive
// file that is a symbolic link is written through it as Wine's server writes
// it: the temporary file is made beside the file the link (or chain of links)
// leads to and renamed there, and the link stays; a link that leads to no
// plain file is not written (ERROR_WRITE_FAULT, HiveWriteError says why).
// Inside a BatchScope the writes wait until the outermost scope ends; with a write
// delay (SetWriteDelay) a burst of changes is written once. The text is
// written exactly as Wine writes it (key order, time lines, value forms,
// escapes, 80-column hex wrapping), so a hive that was loaded and not changed
// saves byte for byte; option lines that this code does not know are kept.
//
// Errors are the Win32 numbers (wintypes.h), returned as LONG:
//   ERROR_FILE_NOT_FOUND      key or value does not exist
//   ERROR_INVALID_HANDLE      not a key handle (closed, never opened, or
//                             from before the hives were replaced)
//   ERROR_INVALID_PARAMETER   bad argument (null out-pointer, both view flags)
//   ERROR_BAD_PATHNAME        a subkey path that starts with '\'
//   ERROR_ACCESS_DENIED       the handle lacks the access right; write access
//                             to a hive whose file or folder we may not write;
//                             a key with subkeys deleted with DeleteKey; a
//                             root or a hive deleted
//   ERROR_KEY_DELETED         the handle's key was deleted meanwhile
//   ERROR_MORE_DATA           a caller's buffer is too small (sized forms)
//   ERROR_NO_MORE_ITEMS       enumeration index past the end
//   ERROR_UNSUPPORTED_TYPE    typed query of a value of another type
//   ERROR_CHILD_MUST_BE_VOLATILE  a lasting key created below a volatile one
//   ERROR_ALREADY_EXISTS      REG_OPTION_CREATE_LINK on an existing key
//   ERROR_BADDB               the hive's file is damaged (see below)
//   ERROR_SHARING_VIOLATION   a Wine server holds the prefix, or the hive's
//                             file was rewritten by another program after
//                             this process read it (see below)
//   ERROR_SHUTDOWN_IN_PROGRESS  the hive files were replaced by a roll back
//                             (WithHiveFiles below): no more changes
//   ERROR_WRITE_FAULT         the hive's file could not be written; the change
//                             stays in memory and is written by the next save
//
// A file that is no registry file (bad header) or cannot be read is reported
// once through platform/debug.h; every call that reaches that hive then
// answers ERROR_BADDB, and the file is never written by this process. A line
// that cannot be read (bad quoting, bad hex, an unknown value form, a key line
// that does not close...) is reported with the file name and line, and the
// rest of the file is read as Wine reads it: the line is kept as it stands
// (with the lines Wine takes as its continuation), with the key whose block
// holds it, and written back after that key's values (a key line that cannot
// be read is kept with the lines of its block). Wine's reading of the file
// stays the same: a hex value that broke off at the end of the file is
// written back with a comment line after it, which Wine also takes as a
// failed continuation, and a kept line whose value name the key has again
// since is left out, as Wine's own save leaves it. A hive whose kept lines
// would not read back the same where the writer puts them is not written
// (ERROR_BADDB). ReadProblems lists all of it.
//
// While a Wine server runs on the prefix it owns the registry and writes its
// own copy on exit, so changes here would be lost or would clobber it. While
// WineServerHolds (below) says so, every call that would change the registry
// answers ERROR_SHARING_VIOLATION and changes nothing. Wine writes its
// copy when the server exits; a hive file that changed on disk after this
// process read (or last wrote) it is likewise not written again: changes to
// that hive answer ERROR_SHARING_VIOLATION (reported once through
// platform/debug.h) until the store is loaded afresh.
//
// WOW64. The process counts as a 32-bit process on 64-bit Windows: with no
// view flag, keys are opened in the 32-bit view (SetDefaultView changes that
// for the whole process). KEY_WOW64_64KEY / KEY_WOW64_32KEY pick a view per
// call. In the 32-bit view, HKLM\Software\X is HKLM\Software\Wow6432Node\X,
// except the shared keys Windows 7 keeps in one copy (Software\Classes and a
// fixed list under Software\Microsoft, see registry_wow64.cpp), and
// ...\Software\Classes\{CLSID, DirectShow, Interface, Media Type,
// MediaFoundation} of every hive map to ...\Software\Classes\Wow6432Node\X.
// A 32-bit path through HKLM\Software\Wow6432Node is read without it, so a
// shared key reached that way is still the shared copy; Wow6432Node written
// below Classes is taken as written. The 64-bit view takes every path as
// written. A hive whose file says "#arch=win32" has one view only.
//
// Names of keys and values compare without regard to case (all of Unicode);
// keys keep the case they were created with. Link keys (REG_LINK value
// "SymbolicLinkValue", e.g. Software\Wow6432Node\Classes) are followed on open.
// Lengths of names are counted in wchar_t units, without the terminator.
// Value data are the bytes Win32 sees: strings are UTF-16LE with their
// terminator (REG_MULTI_SZ with the extra final one), REG_DWORD 4 bytes
// little-endian, REG_QWORD 8 bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::reg {

// A key handle. Opaque: only the functions here look inside.
struct KeyObject;
using HKEY = KeyObject*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000002u)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000003u)));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000005u)));
// Windows 9x only; no hive stands behind it here, so calls on it answer an error.
inline HKEY const HKEY_DYN_DATA = reinterpret_cast<HKEY>(std::intptr_t(std::int32_t(0x80000006u)));

// Windows keeps no key more than 512 levels below its hive's root, but a
// hive here holds whatever a program of the machine wrote, and Wine keeps
// keys far deeper. The key tree and its file take any depth. A walk of the
// keys below a key (a scan, a backup, a copy, the support log) goes at most
// this many levels below where it starts: deeper, every key's path would be
// longer than all the keys above it together. It says where it stopped and
// leaves what it did not walk as it stands.
inline constexpr std::size_t kMaxWalkDepth = 512;

// ------------------------------------------------------------------ views

enum class View { Bit32, Bit64 };

// The view used when a call gives neither KEY_WOW64_32KEY nor KEY_WOW64_64KEY.
// Bit32 at start (a 32-bit process on 64-bit Windows).
void SetDefaultView(View view);
View DefaultView();

// ------------------------------------------------------------------- keys

// RegOpenKeyExW. `subKey` may be empty (a new handle to `parent` itself) and
// may hold several components separated by '\'. `options` REG_OPTION_OPEN_LINK
// opens a link key itself instead of its target.
LONG OpenKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result, DWORD options = 0);

// RegCreateKeyExW: opens the key, creating it and any missing parents.
// `disposition` (may be null) gets REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. REG_OPTION_VOLATILE keys live in memory only.
// REG_OPTION_CREATE_LINK makes a new link key (ERROR_ALREADY_EXISTS when the
// key is there); its target is the REG_LINK value "SymbolicLinkValue", a full
// path such as "\Registry\Machine\Software\X", set through the handle.
LONG CreateKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result,
               DWORD* disposition = nullptr, DWORD options = REG_OPTION_NON_VOLATILE);

// RegCloseKey. Closing a predefined root is allowed and does nothing.
LONG CloseKey(HKEY key);

// RegEnumKeyExW. Subkeys come in the hive's order (sorted ignoring case).
// Past the end: ERROR_NO_MORE_ITEMS. `lastWrite` may be null.
LONG EnumKey(HKEY key, DWORD index, std::wstring* name, FILETIME* lastWrite = nullptr);
// Sized form: `*nameChars` is the buffer size in wchar_t including the
// terminator; on success it gets the length without it. Too small:
// ERROR_MORE_DATA and nothing written.
LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, FILETIME* lastWrite = nullptr);

// RegQueryInfoKeyW. Maxima are over the current subkeys/values (names in
// wchar_t without terminator, data in bytes); zero when there are none.
struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD maxClassLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
    FILETIME lastWriteTime{};
};
LONG QueryInfoKey(HKEY key, KeyInfo* info);

// StoredKeyName: the name the key `key` is kept under, as its parent lists it: the letters
// it was created with, whatever spelling opened it (names compare without
// case). A class key of HKEY_CLASSES_ROOT gives the user's copy's name when
// there is one, as the listing does. A predefined root and the root of a hive
// give an empty name.
LONG StoredKeyName(HKEY key, std::wstring* name);

// RegDeleteKeyExW: deletes `subKey` of `parent`, which must have no subkeys
// (else ERROR_ACCESS_DENIED). `viewMask` is KEY_WOW64_32KEY, KEY_WOW64_64KEY
// or 0 (the default view). An empty `subKey` deletes the key `parent` names.
LONG DeleteKey(HKEY parent, std::wstring_view subKey, REGSAM viewMask = 0);

// The native deletion of an opened key (NtDeleteKey): deletes the key the
// handle names, which must have no subkeys (else ERROR_ACCESS_DENIED). The
// handle stays open and answers ERROR_KEY_DELETED from then on.
LONG DeleteOpenedKey(HKEY key);

// RegDeleteTreeW: deletes `subKey` of `parent` with all its subkeys and
// values. An empty `subKey` deletes every subkey and value of `parent` and
// keeps `parent` itself (refused with ERROR_ACCESS_DENIED on a predefined
// root). `viewMask` as for DeleteKey. Link keys inside the tree are removed
// themselves; the keys they point to are left alone.
LONG DeleteTree(HKEY parent, std::wstring_view subKey, REGSAM viewMask = 0);

// ----------------------------------------------------------------- values
// An empty value name is the key's default value ("@").

// RegQueryValueExW, sized form. `type`, `data` may be null. With `data` null,
// `*dataBytes` (if given) gets the size. A buffer too small: ERROR_MORE_DATA,
// `*dataBytes` = the size needed, nothing copied.
LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, void* data, DWORD* dataBytes);
// OpenKey(parent, subKey, access), the sized QueryValue on that key and
// CloseKey, under one hold of the store's lock: for walks that read one
// value of each of many keys. The error of the open when it fails, else the
// query's.
LONG QueryValueBelow(HKEY parent, std::wstring_view subKey, REGSAM access, std::wstring_view name,
                     DWORD* type, void* data, DWORD* dataBytes);
// Whole value. `type` or `data` may be null.
LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, std::vector<std::uint8_t>* data);

// RegSetValueExW: creates or replaces the value with these exact bytes.
LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const void* data, DWORD dataBytes);
LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const std::vector<std::uint8_t>& data);

// RegDeleteValueW.
LONG DeleteValue(HKEY key, std::wstring_view name);

// The name the value `name` of `key` is kept under: the letters it was
// created with, whatever spelling asks for it (names compare without case).
// ERROR_FILE_NOT_FOUND when the key holds no such value.
LONG StoredValueName(HKEY key, std::wstring_view name, std::wstring* stored);

// RegEnumValueW. Values come in the hive's order (sorted ignoring case).
// `type`, `data` may be null.
LONG EnumValue(HKEY key, DWORD index, std::wstring* name, DWORD* type = nullptr,
               std::vector<std::uint8_t>* data = nullptr);
// Sized form: `*nameChars` as in EnumKey; `data`/`dataBytes` as in QueryValue
// (either may be null). A name buffer too small gives ERROR_MORE_DATA and
// nothing; a data buffer too small gives ERROR_MORE_DATA with the name, type
// and needed size filled in.
LONG EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, void* data,
               DWORD* dataBytes);

// Several subkeys or values listed under one hold of the store's lock, for
// walks over many keys (one call per name would take the lock for each).
// Entry i is what the sized EnumKey / EnumValue gives for index + i with the
// same buffer sizes, copied out before the lock is let go; the buffers keep
// their room from one call to the next.
struct EnumBatch {
    std::wstring names;              // the names, one after another
    std::vector<std::size_t> ends;   // where each name ends in `names`
    std::vector<DWORD> types;        // values only
    std::vector<std::uint8_t> data;  // values only: the data, one after another
    std::vector<std::size_t> dataAt; // values only: where each value's data begins

    std::size_t size() const { return ends.size(); }
    std::wstring_view Name(std::size_t i) const
    {
        const std::size_t begin = i ? ends[i - 1] : 0;
        return std::wstring_view(names).substr(begin, ends[i] - begin);
    }
    const std::uint8_t* Data(std::size_t i) const { return data.data() + dataAt[i]; }
    DWORD DataBytes(std::size_t i) const
    {
        return DWORD((i + 1 < dataAt.size() ? dataAt[i + 1] : data.size()) - dataAt[i]);
    }
};
// Up to `maxCount` subkeys of `key` from `index` on, into `out` (emptied
// first). ERROR_SUCCESS once `maxCount` are listed; else what EnumKey gives
// for the first index not listed: ERROR_NO_MORE_ITEMS past the end,
// ERROR_MORE_DATA for a name of `nameChars` characters or more, or the error
// of the handle.
LONG EnumKeyBatch(HKEY key, DWORD index, DWORD nameChars, std::size_t maxCount, EnumBatch& out);
// The same for values, each with its type and data; a value whose data are
// larger than `dataBytes` ends the list with ERROR_MORE_DATA.
LONG EnumValueBatch(HKEY key, DWORD index, DWORD nameChars, DWORD dataBytes, std::size_t maxCount,
                    EnumBatch& out);

// ------------------------------------------------------ typed convenience

// REG_SZ or REG_EXPAND_SZ, unexpanded, up to the first NUL (a missing
// terminator is tolerated). Other types: ERROR_UNSUPPORTED_TYPE.
LONG QueryString(HKEY key, std::wstring_view name, std::wstring* value);
// REG_DWORD of 4 bytes. Other types or sizes: ERROR_UNSUPPORTED_TYPE.
LONG QueryDword(HKEY key, std::wstring_view name, DWORD* value);
// REG_MULTI_SZ split at its NULs; the empty string that ends the list is not
// part of it. Other types: ERROR_UNSUPPORTED_TYPE.
LONG QueryMultiString(HKEY key, std::wstring_view name, std::vector<std::wstring>* value);

// `type` REG_SZ or REG_EXPAND_SZ; written with the terminator.
LONG SetString(HKEY key, std::wstring_view name, std::wstring_view value, DWORD type = REG_SZ);
LONG SetDword(HKEY key, std::wstring_view name, DWORD value);
LONG SetMultiString(HKEY key, std::wstring_view name, const std::vector<std::wstring>& value);

// ------------------------------------------------------------------ store

// The path a key of the 32-bit view has in the 64-bit view, where the
// redirected keys show below Wow6432Node (regedit's export of a 32-bit key
// names it so): "Software\X" of HKLM gives "Software\Wow6432Node\X".
// `root` is HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS (the first
// component then names the user). Other roots, shared keys, a hive with one
// view and a path that cannot be read come back as given; the letters of
// the components are kept.
std::wstring PathIn64BitView(HKEY root, std::wstring_view path);

// Whether a Wine server holds the prefix folder `prefix` (or may: in doubt
// the answer is yes). Wine names the server's folder
// "server-<dev>-<ino>" after the prefix folder's device and inode (lower-case
// hex) and keeps it in /tmp/.wine-<uid>/ or in the /tmp folder its build
// chooses and records in the prefix's "wineserver" file. A held lock on the
// "lock" there, a "socket" whose lock cannot be asked, a process of this user
// working in that folder, or a "wineserver" file that cannot be read each
// count; a socket whose lock nobody holds is a dead server's and does not.
// platform/hostpaths.h may name one more parent folder to look in first.
// Short of memory the answer is yes, never an exception.
bool WineServerHolds(const std::filesystem::path& prefix) noexcept;

// The SID text of the prefix's user (the header of user.reg; Wine's
// "S-1-5-21-0-0-0-1000" when the file is missing).
std::wstring CurrentUserSid();

// RegFlushKey for the whole store: writes every changed hive now, even inside
// a BatchScope. ERROR_SUCCESS when nothing needed writing.
LONG Flush();

// Why the last write of the hive file `name` ("system.reg", "user.reg" or
// "userdef.reg") failed: the error the system gave where it failed (errno),
// kept apart from errno, which the calls after it change. 0 when its last
// write went through, or none failed.
int HiveWriteError(std::string_view name);

// How changed hives are written outside a BatchScope. Zero (at start): each
// call that changes a hive writes it before it returns. Otherwise a burst of
// changes is written once: when no change came for `delay`, or ten times
// `delay` after the first unwritten change at the latest, by a writer thread;
// also by Flush, at the end of a BatchScope, and when the process ends. The
// changing calls then answer ERROR_SUCCESS once the change is made in
// memory; callers that must know the change reached the file call Flush.
void SetWriteDelay(std::chrono::milliseconds delay);

// The hive files in one consistent state. `work` runs with the store's lock
// held, after every changed hive was written, and gets the prefix folder: no
// call here reads or changes a hive while it runs. It is not run, and the
// error is returned, when a Wine server holds the prefix
// (ERROR_SHARING_VIOLATION) or a changed hive cannot be written. When `work`
// sets `replaced` (it changed the files), the store forgets what it loaded
// and every open handle (they answer ERROR_INVALID_HANDLE), reads the files
// afresh on the next call, and takes no more changes in this process: the
// machine is restarting, so every change answers ERROR_SHUTDOWN_IN_PROGRESS
// and nothing written later (at exit included) lands on the new files.
// Returns what `work` returns.
LONG WithHiveFiles(const std::function<LONG(const std::filesystem::path& prefix, bool& replaced)>& work);

// What the reading of the hives read so far found wrong: `line` 0 for a file
// that could not be read at all (its hive is left alone, see above), else
// the first line of what could not be read. In file order; hives not read
// yet are not read for it.
struct ReadProblem {
    std::filesystem::path file;
    std::size_t line = 0;
    // What is wrong with the line; for a file not read at all, why (the
    // cause the system gave when the file was opened or read: "access is
    // denied", a loop of links...).
    std::string what;
};
std::vector<ReadProblem> ReadProblems();

// Defers the writing of changed hives until the outermost scope of the
// process ends (the scopes of all threads count together). The end writes
// every changed hive; an error there goes to platform/debug.h and the hive
// stays marked changed for the next write or Flush.
class BatchScope {
public:
    BatchScope();
    ~BatchScope();
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;
};

// A count that goes up whenever what the registry holds may have changed:
// every change a call here makes to a key or a value in memory (whether or
// not its hive's file could be written yet) and every replacement through
// WithHiveFiles. It never
// goes down and takes no lock, so code that keeps what it read from the
// registry (the environment block, the Windows folder) can tell cheaply when
// to read again: read the count first, then the values, and keep them under
// the count read.
std::uint64_t ChangeCount();

} // namespace platform::reg
