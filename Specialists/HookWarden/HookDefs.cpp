// HookDefs.cpp - searches and cleans of the hook definitions.
//
// Every key a search looks at is opened for reading only: a hook the
// process cannot write is still reported. A text names a file only when it
// resolves to that very path on the disk; a bare name counts when the
// system's search path leads to the reported file, never by its name alone.
#include "HookDefs.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "SpecialistHelpers.h"
#include "SysHelpers.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "platform/shellpath.h"
#include "platform/text.h"

namespace reg = platform::reg;
namespace text = platform::text;

namespace {

// Only plain and expandable string values count as text here; multi-string, binary and DWORD
// values give false, so the callers skip them.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Wraps a pointer fresh from OpenKey, MakeValue or OpenValue with Ref<T>::Adopt; a null pointer
// gives an empty Ref, which every caller tests before use.
template <class T> Ref<T> Own(T* object)
{
    return Ref<T>::Adopt(object);
}

// Opens for reading; the caller closes.
bool OpenForReading(IRegistryKey* key)
{
    // A null key counts as not opened, and Open returning 0 is success; each caller that gets true
    // here closes the key itself once it has loaded what it needs.
    return key && key->Open(TRUE) == 0;
}

// Strips blanks, tabs and line breaks at both ends. Example: "  a b \r\n" becomes "a b"; an
// all-blank text has no first non-blank character and becomes empty.
void Trim(std::wstring& s)
{
    const auto first = s.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) {
        s.clear();
        return;
    }
    // The last non-blank position exists whenever a first one does, so the length last - first + 1
    // is never computed from npos.
    s = s.substr(first, s.find_last_not_of(L" \t\r\n") - first + 1);
}

// Pieces between separators; runs of separators give no empty piece.
std::vector<std::wstring> Split(const std::wstring& s, const wchar_t* separators)
{
    std::vector<std::wstring> pieces;
    std::size_t pos = 0;
    // Example: "a.dll,, b.dll" with separators ", \t" gives "a.dll" and "b.dll". When the last
    // piece runs to the end, end is npos, substr takes the rest, and the next search from npos
    // ends the loop.
    while ((pos = s.find_first_not_of(separators, pos)) != std::wstring::npos) {
        const std::size_t end = s.find_first_of(separators, pos);
        pieces.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return pieces;
}

// A path LongPath cannot convert (empty result) keeps its original text, so the caller still
// compares something.
void LongPathText(std::wstring& s)
{
    const std::wstring longPath = platform::fs::LongPath(s);
    if (!longPath.empty())
        s = longPath;
}

// The name a bare command names: quotes, folder and arguments dropped.
std::wstring BareName(std::wstring s)
{
    // Example: "\"C:\Prog\x.exe\" /a" is cut at the second quote, loses the remaining quote, then
    // the shell helpers drop the folder and arguments, leaving "x.exe".
    const auto quote = s.find(L'"');
    if (quote != std::wstring::npos) {
        const auto second = s.find(L'"', quote + 1);
        if (second != std::wstring::npos)
            s.resize(second);
    }
    std::erase(s, L'"');
    platform::shell::PathStripPath(s);
    platform::shell::PathRemoveArgs(s);
    Trim(s);
    return s;
}

// A pass over one root in one view.
struct Pass {
    // true walks HKEY_USERS under the place's SID, false walks HKEY_LOCAL_MACHINE.
    bool user;
    // 0 for the default view; passes with any other view survive Passes only under WOW64 and
    // PassPlace only for redirected keys.
    LONG view;
};

// Keeps the given order and drops every pass with a non-zero view when the process is not under
// WOW64. Example: {{true,0},{false,0},{true,1},{false,1}} shrinks to its first two passes there.
std::vector<Pass> Passes(std::initializer_list<Pass> order)
{
    std::vector<Pass> passes;
    const bool wow64 = IsWow64();
    for (const Pass& p : order)
        if (p.view == 0 || wow64)
            passes.push_back(p);
    return passes;
}

// Root and path of a pass; false when the flags leave it out or the view-1
// pass would see the same key as view 0.
bool PassPlace(const HookPlace& place, const Pass& pass, const std::wstring& keyPath, reg::HKEY* root,
               std::wstring* path)
{
    // Example: a user pass with userSid S yields HKEY_USERS and S\keyPath; a machine pass keeps
    // keyPath as given under HKEY_LOCAL_MACHINE.
    if (pass.user ? !place.currentUser : !place.machine)
        return false;
    *root = pass.user ? reg::HKEY_USERS : reg::HKEY_LOCAL_MACHINE;
    *path = pass.user ? place.userSid + L"\\" + keyPath : keyPath;
    // View 0 is always searched; view 1 only when the key lies where WOW64 keeps a separate copy,
    // so the same key is not reported twice.
    return pass.view == 0 || specialists::IsRegistryPathRedirected(*path, *root);
}

// Calls `f` with each sub-key of the key, each opened for reading and
// closed again afterwards; a key or sub-key that does not open is passed
// over.
template <class F> void EachOpenSubKey(IRegistryKey* key, F f)
{
    // The parent is open only long enough to load its sub-key list, so during each call of f only
    // that sub-key is held open by this walk.
    if (!OpenForReading(key))
        return;
    key->LoadSubKeys(FALSE);
    key->Close();
    for (DWORD i = 0; i < key->GetSubKeyCount(); ++i) {
        IRegistryKey* sub = key->GetSubKey(i);
        if (!OpenForReading(sub))
            continue;
        f(sub);
        sub->Close();
    }
}

// The key of a hook goes through the janitor; a key object that cannot be
// made at all counts as done.
LONG QuarantineKey(IJanitor* janitor, IRegistryUtil* registry, CRegHookTraceResult* hook, LONG view)
{
    // Returns 1 when the janitor's QuarantineRegistryKey returns 0, else 0. The view comes from
    // the caller: the stored view for sub-key and Winlogon hooks, 0 for services and Winsock
    // entries.
    auto key = Own(registry->OpenKey(hook->GetRoot(), hook->GetKeyPath(), view));
    if (!key)
        return 1;
    return janitor->QuarantineRegistryKey(key.get()) == 0 ? 1 : 0;
}

// The sandbox is made ready and the clean job told that a restart finishes
// it.
void ForRestart(ICleanController* controller, ISandBoxManager* sandbox)
{
    // Without a sandbox manager only the status is raised; the status is raised in both cases.
    if (sandbox)
        sandbox->Prepare();
    controller->RaiseStatus(2);
}

} // namespace

// ------------------------------------------------------------------ base

void CRegHookDef::SearchSubKeyValues(const std::wstring& keyPath, LONG view, const wchar_t* valueName,
                                     const std::function<bool(IRegistryValue*)>& startsFile,
                                     const std::wstring& path, HookFindings& found)
{
    // Always searches under HKEY_LOCAL_MACHINE. Each sub-key's value named valueName is built with
    // MakeValue and judged by startsFile; a match records the sub-key itself, so a clean acts on
    // the whole entry, not just the value.
    auto key = Own(m_registry->OpenKey(reg::HKEY_LOCAL_MACHINE, keyPath, view));
    EachOpenSubKey(key.get(), [&](IRegistryKey* sub) {
        auto value = Own(sub->MakeValue(valueName, 0, nullptr, 0));
        if (value && startsFile(value.get())) {
            // The finding takes the view the parent key object reports, and the value's key path,
            // that is, the sub-key's path.
            auto hook = NewFinding(path, key->GetView());
            hook->SetLocation(value->GetRoot(), value->GetKeyPath());
            found.push_back(std::move(hook));
        }
    });
}

// Nothing happens unless GetOption1 is non-zero. A path is marked for this kind only when the
// search found something, so a file with no hook stays open to later checks of the same kind.
void CRegHookDef::Check(IScanController* controller, IFileEntry* file, IFileTraceResult* finding)
{
    if (!controller || !file)
        return;
    IScanOptions* options = controller->GetScanOptions();
    if (!options || options->GetOption1() == 0)
        return;
    const std::wstring path = file->GetPath();
    if (controller->IsAlreadyReported(path, m_kind))
        return;
    HookFindings found;
    Search(path, found);
    if (found.empty())
        return;
    controller->MarkReported(path, m_kind);
    // All findings for one file go to the handler in a single call together with the file's own
    // trace result.
    m_handler->HandleTraceResults(controller, file, finding, found);
}

// Every finding carries the file path, this definition's kind and the view of the pass that found
// it.
Ref<CRegHookTraceResult> CRegHookDef::NewFinding(const std::wstring& path, LONG view)
{
    return Ref<CRegHookTraceResult>::Adopt(new CRegHookTraceResult(path, m_kind, view));
}

// The text is taken by copy because ResolveHookFilePath rewrites it. Example: "%SystemRoot%\x.dll"
// resolves to an expanded long path and is compared case-insensitively with path; "x.dll" has no
// backslash and goes the bare-name way.
bool CRegHookDef::TextNamesFile(std::wstring value, const std::wstring& path)
{
    if (hookwarden::ResolveHookFilePath(value))
        return text::EqualsNoCase(value, path);
    if (value.find(L'\\') != std::wstring::npos)
        return false; // a path that leads nowhere names no file
    std::wstring name = BareName(value);
    // A bare name must be found by platform::shell::FindOnPath before its long form is compared; a
    // name the search path does not reach never matches.
    if (name.empty() || !platform::shell::FindOnPath(name))
        return false;
    LongPathText(name);
    return text::EqualsNoCase(name, path);
}

// Reads the string value built with MakeValue on CLSID\<clsid>\InprocServer32 under
// HKEY_CLASSES_ROOT in the pass's view, expands environment variables and compares the whole text
// with path; quotes and arguments are not stripped here.
bool CRegHookDef::ClsidServerMatches(const std::wstring& path, const std::wstring& clsid, LONG view)
{
    auto key =
        Own(m_registry->OpenKey(reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InprocServer32", view));
    if (!OpenForReading(key.get()))
        return false;
    // The value object is made while the key is open; the key is closed before the type and string
    // are read from it.
    auto value = Own(key->MakeValue(L"", 0, nullptr, 0));
    key->Close();
    if (!value || !IsStringType(value->GetType()))
        return false;
    std::wstring server = value->GetString();
    ExpandEnvVars(server);
    return text::EqualsNoCase(server, path);
}

// ------------------------------------------------------------ sub-keys

void CSubKeyDef::Search(const std::wstring& path, HookFindings& found)
{
    // Within a pass the first sub-key whose CLSID server is the file ends the pass, so each pass
    // adds at most one finding and the search at most four.
    for (const Pass& pass : Passes({{true, 0}, {false, 0}, {true, 1}, {false, 1}})) {
        reg::HKEY root = nullptr;
        std::wstring keyPath;
        if (!PassPlace(m_place, pass, m_keyPath, &root, &keyPath))
            continue;
        auto key = Own(m_registry->OpenKey(root, keyPath, pass.view));
        if (!OpenForReading(key.get()))
            continue;
        key->LoadSubKeys(FALSE);
        key->Close();
        for (DWORD i = 0; i < key->GetSubKeyCount(); ++i) {
            IRegistryKey* sub = key->GetSubKey(i);
            // LastComponent must succeed on the sub-key path; the text it leaves in name is used
            // as the CLSID.
            std::wstring name = sub ? sub->GetPath() : std::wstring();
            if (!sub || !m_registry->LastComponent(name))
                continue;
            if (ClsidServerMatches(path, name, pass.view)) {
                auto hook = NewFinding(path, pass.view);
                hook->SetLocation(sub->GetRoot(), sub->GetPath());
                found.push_back(std::move(hook));
                break;
            }
        }
    }
}

LONG CSubKeyDef::Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
                       CRegHookTraceResult* hook)
{
    // Quarantines the whole CLSID sub-key in the view it was found in.
    return QuarantineKey(janitor, registry, hook, hook->GetView());
}

// --------------------------------------------------------------- values

void CSubValueDef::MatchValues(IRegistryKey* key, const std::wstring& path, LONG view, HookFindings& found)
{
    // Mode 1 treats each value's data as a file reference, mode 0 treats each value's name as a
    // CLSID; any other mode matches nothing. The key's values must already be loaded.
    for (DWORD i = 0; i < key->GetValueCount(); ++i) {
        IRegistryValue* value = key->GetValue(i);
        if (!value)
            continue;
        bool match = false;
        if (m_matchMode == 1)
            match = TextNamesFile(value->GetDataText(), path);
        else if (m_matchMode == 0)
            match = ClsidServerMatches(path, value->GetName(), view);
        if (match) {
            auto hook = NewFinding(path, view);
            // Name and type are kept with the location so Clean can open exactly this value again.
            hook->SetValueLocation(value->GetRoot(), value->GetKeyPath(), value->GetName(), value->GetType());
            found.push_back(std::move(hook));
        }
    }
}

void CSubValueDef::Search(const std::wstring& path, HookFindings& found)
{
    // Both orders visit view 0 with machine before user; in view 1 the sub-key form visits user
    // first and the flat form machine first, which sets the order of findings in found.
    const auto passes = SubKeys() ? Passes({{false, 0}, {true, 0}, {true, 1}, {false, 1}})
                                  : Passes({{false, 0}, {true, 0}, {false, 1}, {true, 1}});
    for (const Pass& pass : passes) {
        for (const std::wstring& listed : m_keyPaths) {
            reg::HKEY root = nullptr;
            std::wstring keyPath;
            if (!PassPlace(m_place, pass, listed, &root, &keyPath))
                continue;
            auto key = Own(m_registry->OpenKey(root, keyPath, pass.view));
            if (SubKeys()) {
                EachOpenSubKey(key.get(), [&](IRegistryKey* sub) {
                    sub->LoadValues();
                    MatchValues(sub, path, pass.view, found);
                });
            } else if (OpenForReading(key.get())) {
                key->LoadValues();
                key->Close();
                MatchValues(key.get(), path, pass.view, found);
            }
        }
    }
}

LONG CSubValueDef::Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
                         CRegHookTraceResult* hook)
{
    // The value is opened again from the stored root, key path, name, type and view; a value
    // object that cannot be made returns 1, as for keys.
    auto value = Own(registry->OpenValue(hook->GetRoot(), hook->GetKeyPath(), hook->GetValueName(),
                                         hook->GetValueType(), hook->GetView()));
    if (!value)
        return 1;
    return janitor->QuarantineRegistryValue(value.get()) == 0 ? 1 : 0;
}

// ------------------------------------------------------- reverted values

void CSubValueRevertDef::Search(const std::wstring& path, HookFindings& found)
{
    // Each pass reads one value. Example: Shell holding "explorer.exe c:\x\bad.exe" against revert
    // text "explorer.exe" splits into two pieces; the second resolves to c:\x\bad.exe and matches
    // that path, giving one finding.
    for (const Pass& pass : Passes({{true, 0}, {false, 0}, {true, 1}, {false, 1}})) {
        reg::HKEY root = nullptr;
        std::wstring keyPath;
        if (!PassPlace(m_place, pass, m_keyPath, &root, &keyPath))
            continue;
        auto value = Own(m_registry->OpenValue(root, keyPath, m_valueName, m_valueType, pass.view));
        // A value that does not exist or whose Read does not return 0 gives nothing for this pass.
        if (!value || value->Read(TRUE) != 0)
            continue;
        const std::wstring data = value->GetDataText();
        // Data equal to the revert text, ignoring case, is already in its default state and is
        // skipped.
        if (text::EqualsNoCase(data, m_revertText))
            continue;
        for (const std::wstring& piece : Split(data, L", \t")) {
            if (TextNamesFile(piece, path)) {
                auto hook = NewFinding(path, pass.view);
                hook->SetValueLocation(value->GetRoot(), value->GetKeyPath(), value->GetName(),
                                       value->GetType());
                found.push_back(std::move(hook));
                break;
            }
        }
    }
}

LONG CSubValueRevertDef::Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
                               ISandBoxManager* sandbox, CRegHookTraceResult* hook)
{
    // The restart status is raised before the value is opened, so it is raised even when the value
    // cannot be opened.
    ForRestart(controller, sandbox);
    auto value = Own(registry->OpenValue(hook->GetRoot(), hook->GetKeyPath(), hook->GetValueName(),
                                         hook->GetValueType(), hook->GetView()));
    if (!value)
        return 1;
    // The revert text is written in the definition's own type, as UTF-16LE bytes from ToUtf16LE
    // with its second argument true; janitor result 0 maps to 1.
    const auto bytes = text::ToUtf16LE(m_revertText, true);
    return janitor->ReplaceRegistryValueData(value.get(), m_valueType, bytes.data(), DWORD(bytes.size())) == 0
               ? 1
               : 0;
}

// ------------------------------------------------ notification packages

void CWinLogonDef::Search(const std::wstring& path, HookFindings& found)
{
    // Machine only: view 0 and, under WOW64, view 1; each Notify sub-key with a string DllName
    // naming the file gives one finding located at that sub-key.
    for (const Pass& pass : Passes({{false, 0}, {false, 1}}))
        SearchSubKeyValues(
            L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify", pass.view, L"DllName",
            [&](IRegistryValue* value) {
                return IsStringType(value->GetType()) && TextNamesFile(value->GetDataText(), path);
            },
            path, found);
}

LONG CWinLogonDef::Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
                         ISandBoxManager* sandbox, CRegHookTraceResult* hook)
{
    ForRestart(controller, sandbox);
    // The whole Notify sub-key is quarantined in the view it was found in, after the restart is
    // prepared.
    return QuarantineKey(janitor, registry, hook, hook->GetView());
}

// -------------------------------------------------------------- services

std::wstring CServiceDef::ServiceFilePath(std::wstring t)
{
    // Example: "\"C:\Program Files\S\svc.exe\" -k net" loses its outer quotes, then is cut at "
    // -", leaving "C:\Program Files\S\svc.exe".
    ExpandEnvVars(t);
    if (!t.empty() && t[0] == L'"' && t.find(L'"', 1) != std::wstring::npos) {
        t.erase(t.rfind(L'"'), 1);
        t.erase(0, 1);
    }
    auto startsWith = [&t](std::wstring_view head) {
        return t.size() >= head.size() &&
               text::EqualsNoCase(std::wstring_view(t).substr(0, head.size()), head);
    };
    if (startsWith(L"\\??\\"))
        t.erase(0, 4);
    // The system-root forms name the machine's own system folder.
    const std::wstring system = m_tokens ? m_tokens->GetTokenValue(37) : std::wstring();
    // Example: "\SystemRoot\system32\drivers\x.sys" matches the second head and becomes the
    // token's value followed by "\drivers\x.sys".
    for (std::wstring_view head : {L"SystemRoot\\system32", L"\\SystemRoot\\system32", L"system32"})
        if (!system.empty() && startsWith(head))
            t = system + t.substr(head.size());
    // The patterns are tried in this fixed order and the first one found wins, not the earliest
    // position. Example: "c:\x.exe /a -b" is cut at " -", leaving "c:\x.exe /a".
    for (const wchar_t* pattern : {L" -", L" /", L" service"}) {
        const auto at = t.find(pattern);
        if (at != std::wstring::npos) {
            t.resize(at);
            break;
        }
    }
    // Text still wrapped in quotes after the cut loses one outer pair.
    if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"')
        t = t.substr(1, t.size() - 2);
    return t;
}

void CServiceDef::Search(const std::wstring& path, HookFindings& found)
{
    // View 0 only; every service sub-key's ImagePath is judged, and a match records the service
    // key.
    SearchSubKeyValues(
        L"SYSTEM\\CurrentControlSet\\Services", 0, L"ImagePath",
        [&](IRegistryValue* value) {
            if (!IsStringType(value->GetType()))
                return false;
            // A text longer than any path names no file.
            const std::wstring image = ServiceFilePath(value->GetDataText());
            // Example: a 300-character image never matches, even if path were the same text.
            return image.size() < 260 && text::EqualsNoCase(image, path);
        },
        path, found);
}

// A service key that cannot be recorded and removed stays as it is and the
// clean reports the failure: emptying its image path would leave a service
// that can no longer start, with nothing recorded to restore.
LONG CServiceDef::Clean(ICleanController* controller, IJanitor* janitor, IRegistryUtil* registry,
                        ISandBoxManager* sandbox, CRegHookTraceResult* hook)
{
    ForRestart(controller, sandbox);
    // The service key is quarantined in view 0 whatever view the finding holds.
    return QuarantineKey(janitor, registry, hook, 0);
}

// ------------------------------------------------------ Winsock catalogs

namespace {
// Shared by Search and FinishClean, so the catalogs renumbered are the ones searched.
const wchar_t* const kNameSpaceCatalog =
    L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5";
const wchar_t* const kProtocolCatalog =
    L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9";
} // namespace

void CWinsockDef::Search(const std::wstring& path, HookFindings& found)
{
    // The NameSpace catalog names its library in LibraryPath, the Protocol catalog inside
    // PackedCatalogItem; CatalogLibraryText reads either form.
    const std::pair<const wchar_t*, const wchar_t*> catalogs[] = {{kNameSpaceCatalog, L"LibraryPath"},
                                                                  {kProtocolCatalog, L"PackedCatalogItem"}};
    for (const auto& [catalog, valueName] : catalogs)
        SearchSubKeyValues(
            std::wstring(catalog) + L"\\Catalog_Entries", 0, valueName,
            [&](IRegistryValue* value) {
                return TextNamesFile(specialists::CatalogLibraryText(value), path);
            },
            path, found);
}

LONG CWinsockDef::Clean(ICleanController*, IJanitor* janitor, IRegistryUtil* registry, ISandBoxManager*,
                        CRegHookTraceResult* hook)
{
    return QuarantineKey(janitor, registry, hook, 0);
}

void CWinsockDef::FinishClean(ISandBoxManager*)
{
    // Both catalogs are renumbered whichever of them had entries removed; a catalog whose entries
    // are already in sequence keeps its keys.
    hookwarden::RenumberCatalog(kNameSpaceCatalog);
    hookwarden::RenumberCatalog(kProtocolCatalog);
}

namespace hookwarden {

namespace {

// Copies every value (whatever its size) and sub-key; false at the first
// thing that could not be read or written, and for a tree with keys more
// than reg::kMaxWalkDepth levels below `source` (`depth`: the levels above
// it), which is not walked so deep.
bool CopyRegistryTree(reg::HKEY source, reg::HKEY target, std::size_t depth = 0)
{
    // Values are copied first, then sub-keys; ERROR_NO_MORE_ITEMS ends each enumeration, and any
    // other failure stops the whole copy.
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        const LONG rc = reg::EnumValue(source, i, &name, &type, &data);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != 0 || reg::SetValue(target, name, type, data) != 0)
            return false;
    }
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        const LONG rc = reg::EnumKey(source, i, &name);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // The check comes before the sub-key is opened. With kMaxWalkDepth N and the default depth
        // 0, keys N levels below source are copied, but a key N+1 levels below makes the copy
        // fail.
        if (rc == 0 && depth == reg::kMaxWalkDepth) {
            platform::debug::Output(L"HookWarden: a catalog entry holds keys more than " +
                                    std::to_wstring(reg::kMaxWalkDepth) +
                                    L" levels deep; it is not copied, and stays where it is");
            return false;
        }
        reg::Key from;
        reg::Key to;
        if (rc != 0 || from.Open(source, name, KEY_READ) != 0)
            return false;
        bool ok = to.Create(target, name, KEY_ALL_ACCESS) == 0;
        ok = ok && CopyRegistryTree(from.get(), to.get(), depth + 1);
        from.Close();
        // The target is closed only when Create opened it; a failed Create leaves it unopened.
        if (to)
            to.Close();
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// The i-th sub-key in enumeration order must be named i+1 in twelve zero-padded digits. Example:
// entries 000000000001 and 000000000003: at i = 1, 000000000002 is made, the old entry copied into
// it and then deleted.
void RenumberCatalog(const std::wstring& catalogPath)
{
    reg::Key entries;
    if (entries.Open(reg::HKEY_LOCAL_MACHINE, catalogPath + L"\\Catalog_Entries", KEY_ALL_ACCESS) != 0)
        return;
    DWORD i = 0;
    for (;; ++i) {
        std::wstring listed;
        if (reg::EnumKey(entries.get(), i, &listed) != 0)
            break;
        wchar_t expected[32];
        // i = 0 gives "000000000001"; the 32-character buffer holds the twelve digits with room to
        // spare.
        std::swprintf(expected, 32, L"%012d", int(i + 1));
        if (listed == expected)
            continue;
        reg::Key moved;
        DWORD disposition = 0;
        // The disposition tells whether the target name already existed; only a key made here is
        // removed after a failed copy, so an existing entry of that name is kept.
        if (reg::CreateKey(entries.get(), expected, KEY_ALL_ACCESS, moved.Put(), &disposition) != 0)
            break;
        reg::Key old;
        const bool opened = old.Open(entries.get(), listed, KEY_ALL_ACCESS) == 0;
        const bool copied = opened && CopyRegistryTree(old.get(), moved.get());
        if (old)
            old.Close();
        moved.Close();
        if (!copied) {
            // The entry stays where it is; a half-made copy goes.
            if (disposition == REG_CREATED_NEW_KEY)
                reg::DeleteTree(entries.get(), expected);
            break;
        }
        // The old entry is removed only after a complete copy; a failed delete stops the walk with
        // both copies in place.
        if (reg::DeleteTree(entries.get(), listed) != 0)
            break;
    }
    entries.Close();
    reg::Key catalog;
    if (catalog.Open(reg::HKEY_LOCAL_MACHINE, catalogPath, KEY_ALL_ACCESS) == 0) {
        // On every stop i counts the entries before that point, and that count is written even
        // when the walk stopped early.
        reg::SetDword(catalog.get(), L"Num_Catalog_Entries", i);
        catalog.Close();
    }
}

// Example: "rundll32.exe c:\x\y.dll,Entry" is lowered, cut to "c:\x\y.dll" between the runner and
// the comma, found on disk, and returned true in its long form. The text is left lowered.
bool ResolveHookFilePath(std::wstring& t)
{
    ExpandEnvVars(t);
    t = text::ToLower(t);
    for (std::wstring_view runner : {L"rundll32.exe ", L"rundll32 "}) {
        const auto at = t.find(runner);
        const auto comma = t.find(L',');
        if (at != std::wstring::npos && comma != std::wstring::npos && comma > at)
            t = t.substr(at + runner.size(), comma - at - runner.size());
    }
    // Text without a backslash returns false, and the caller then treats it as a bare name.
    if (t.find(L'\\') == std::wstring::npos)
        return false;
    // A quoted text is taken as the path once arguments and quotes are removed, without a check on
    // disk; the caller's comparison decides the match.
    if (!t.empty() && t[0] == L'"') {
        platform::shell::PathRemoveArgs(t);
        platform::shell::PathUnquoteSpaces(t);
        LongPathText(t);
        return true;
    }
    if (platform::fs::PathFileExists(t)) {
        LongPathText(t);
        return true;
    }
    std::wstring candidate;
    // Pieces split at blanks and slashes are rejoined one at a time with single blanks. Example:
    // "c:\program files\a\b.exe /s" tries "c:\program", then "c:\program files\a\b.exe", which
    // exists and is returned.
    for (const std::wstring& piece : Split(t, L" /")) {
        candidate += L" " + piece;
        Trim(candidate);
        const DWORD attributes = platform::fs::GetFileAttributes(candidate);
        if (attributes != INVALID_FILE_ATTRIBUTES && attributes != FILE_ATTRIBUTE_DIRECTORY) {
            t = candidate;
            LongPathText(t);
            return true;
        }
    }
    return false;
}

std::vector<std::wstring> RunKeys()
{
    // The six Run-family keys under CurrentVersion, a list a caller can hand to BuildHookTable as
    // runKeys.
    const std::wstring base = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    return {base + L"Run",       base + L"RunEx",       base + L"RunOnce",
            base + L"RunOnceEx", base + L"RunServices", base + L"RunServicesOnce"};
}

std::vector<std::unique_ptr<CRegHookDef>> BuildHookTable(IRegistryUtil* registry, IPathTokenReplacer* tokens,
                                                         IRegHookDefTraceHandler* handler,
                                                         const std::wstring& userSid,
                                                         const std::vector<std::wstring>& runKeys)
{
    // both searches the user's hive under userSid and the machine; machine skips the user pass
    // entirely.
    const HookPlace both{true, true, userSid};
    const HookPlace machine{false, true, userSid};
    const std::wstring winlogon = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
    std::vector<std::unique_ptr<CRegHookDef>> table;
    auto subKey = [&](const HookPlace& place, const wchar_t* path, LONG kind) {
        table.push_back(std::make_unique<CSubKeyDef>(place, path, kind, registry, tokens, handler));
    };
    auto subValue = [&](const HookPlace& place, std::vector<std::wstring> paths, LONG mode, LONG kind) {
        table.push_back(
            std::make_unique<CSubValueDef>(place, std::move(paths), mode, kind, registry, tokens, handler));
    };
    // Every revert definition is machine-only and REG_SZ; its revert text is both the skip test in
    // Search and the data Clean writes back.
    auto revert = [&](const std::wstring& path, const wchar_t* name, const wchar_t* revertText, LONG kind) {
        table.push_back(std::make_unique<CSubValueRevertDef>(machine, path, name, REG_SZ, revertText, kind,
                                                             registry, tokens, handler));
    };
    // Kind numbers are passed as given, from 2 to 17 and then 19; the table keeps this order.
    subKey(both, L"Software\\Microsoft\\Internet Explorer\\Explorer Bars", 2);
    subValue(both, {L"Software\\Microsoft\\Internet Explorer\\ToolBar"}, 0, 3);
    subKey(machine, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects", 4);
    subValue(both, {L"Software\\Microsoft\\Internet Explorer\\URLSearchHooks"}, 0, 5);
    revert(winlogon, L"Shell", L"explorer.exe", 6);
    revert(winlogon, L"userinit", L"userinit.exe,", 7);
    revert(winlogon, L"system", L"", 8);
    table.push_back(std::make_unique<CWinLogonDef>(9, registry, tokens, handler));
    revert(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", L"AppInit_DLLs", L"", 10);
    subValue(both, runKeys, 1, 11);
    table.push_back(std::make_unique<CServiceDef>(12, registry, tokens, handler));
    subValue(machine, {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks"}, 0, 13);
    table.push_back(std::make_unique<CWinsockDef>(14, registry, tokens, handler));
    // The control set the machine runs with, not a fixed one.
    subValue(machine, {L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs"}, 1, 15);
    subKey(machine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellServiceObjects", 16);
    subKey(machine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Explorer\\Extensions", 17);
    table.push_back(std::make_unique<CSubSubValueDef>(
        machine, std::vector<std::wstring>{L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components"}, 1, 19,
        registry, tokens, handler));
    return table;
}

} // namespace hookwarden
