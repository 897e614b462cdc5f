// Wow64Views.h - the two registry views of a 32-bit process on 64-bit
// Windows, as the registry cleaner sees them.
//
// On 64-bit Windows a key such as HKEY_LOCAL_MACHINE\SOFTWARE exists once for
// 64-bit programs and once (redirected) for 32-bit ones, while other keys are
// shared by both. The cleaner scans a category first in the 64-bit view and
// then, where the keys it looks at are redirected, a second time in the
// process's own 32-bit view; a fix deletes in the view where the problem was
// found. The key tables here, and the rule that classifies a key text with
// them, decide where that second pass is needed: a shared key seen in both
// passes would otherwise be reported twice.
//
// View flags: the 64-bit view is asked for with KEY_WOW64_64KEY; the 32-bit
// view with no view flag at all (the process's native view). KEY_WOW64_32KEY
// is never used.
//
// The tables are built once, on the thread that makes the registry module,
// before any scan thread exists; afterwards they are only read, without a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/wintypes.h"

// The redirected and shared key tables with their classification rule. The
// process-wide instance is g_wow64KeyTables; tests build their own to try a
// particular Windows version.
struct Wow64KeyTables {
    std::vector<std::wstring> redirected; // as built, in the tables' letter case
    std::vector<std::wstring> shared;
    std::vector<std::wstring> redirectedLower; // lower-cased copies the rule uses
    std::vector<std::wstring> sharedLower;

    // Appends the entries for Windows `major`.`minor` (one set for 6.0, one
    // for every other version), reading the class ids (6.0) or the loaded
    // user hives (others) from the registry, then replaces the lower-case
    // copies. Building twice appends the same entries again, which changes no
    // result of the rule.
    void Build(DWORD major, DWORD minor);

    // The rule: R is the longest redirected entry that occurs anywhere in the
    // lower-cased text, S the longest shared one (0 when none occurs); the text
    // is redirected when R > S. Equal lengths and texts holding no entry are
    // not redirected.
    bool IsRedirected(std::wstring_view keyText) const;
};

extern Wow64KeyTables g_wow64KeyTables;
// The process-wide lists under their own names. g_arrRedirectedKeys is also
// walked by the file-reference and empty-key categories.
extern std::vector<std::wstring>& g_arrRedirectedKeys;
extern std::vector<std::wstring>& g_arrSharedKeys;
extern std::vector<std::wstring>& g_arrRedirectedKeysLower;
extern std::vector<std::wstring>& g_arrSharedKeysLower;

// Fills the process-wide tables for the prefix's Windows version. Returns 1.
// Called by the registry module before it creates the engine.
int BuildWow64KeyTables();

// The classification rule over the process-wide tables. `keyText` is a full
// key text beginning with the long root name.
bool IsWow64RedirectedKey(std::wstring_view keyText);

// The entries of g_arrRedirectedKeys, in list order, whose text contains
// `rootName` (for example "HKEY_LOCAL_MACHINE"), each with its subkey path
// (the text after its first backslash; empty when there is none). The
// file-reference and empty-key categories walk these in the 32-bit view.
struct RedirectedEntry {
    std::wstring text;
    std::wstring subKeyPath;
};
std::vector<RedirectedEntry> RedirectedKeysContaining(std::wstring_view rootName);

// KEY_WOW64_64KEY for the 64-bit view, 0 for the process's own view.
inline REGSAM Wow64ViewFlag(bool is64Bit)
{
    return is64Bit ? KEY_WOW64_64KEY : 0;
}

// True when the process runs under WOW64 (a 64-bit Windows). The registry
// cleaner engine asks once, when it is made; a test plays the other kind of
// Windows on its own engine (CRegistryCleanerEngine::SetWow64).
bool IsProcessWow64();

// Switches WOW64 file-system redirection off for the calling thread and stores
// the old state in `oldValue`; RevertWow64Redirection puts it back. Callers
// pair the two around a single file-system call on the same thread. Return the
// layer's result (non-zero on success).
BOOL DisableWow64Redirection(void** oldValue);
BOOL RevertWow64Redirection(void* oldValue);

// The same pair for a scope: redirection is off (when `off` is true) from
// construction until destruction, on every way out of the scope.
class Wow64FsRedirectionOff {
public:
    explicit Wow64FsRedirectionOff(bool off = true);
    ~Wow64FsRedirectionOff();
    Wow64FsRedirectionOff(const Wow64FsRedirectionOff&) = delete;
    Wow64FsRedirectionOff& operator=(const Wow64FsRedirectionOff&) = delete;

private:
    bool m_active = false;
    void* m_oldValue = nullptr;
};

// Deletes `subKey` of `root` in the view that `accessMask` names
// (KEY_WOW64_64KEY or none); the key must have no subkeys. Returns the Win32
// result code.
LONG DeleteRegistryKeyEx(platform::reg::HKEY root, std::wstring_view subKey, REGSAM accessMask,
                         DWORD reserved);
