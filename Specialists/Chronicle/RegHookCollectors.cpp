// RegHookCollectors.cpp - the registry places through which programs and
// components are started or loaded, one collector per hook kind.
//
// List values (AppInit_DLLs, Load, the Winlogon programs) are split at
// commas and blanks only: a colon belongs to a drive letter. KnownDLLs are
// read from the current control set, and class ids are looked up in the
// pass's own view, where the hook that names them lives.
#include <functional>

#include "Collectors.h"
#include "FileResolve.h"
#include "LogEntries.h"
#include "SpecialistHelpers.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace chronicle {

namespace {

// Example: "a.dll,b.dll" gives the two tokens "a.dll" and "b.dll".
constexpr wchar_t kListSeparators[] = L", \t";

// Each key is read in every place MachineAndUser gives for it, and each value found becomes one
// RunEntry.
const std::wstring kRunKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunEx",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\Setup",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run",
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows\\Run",
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows\\Load",
};
const std::wstring kWindowsKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const std::wstring kWinlogonKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// Holds one pass's reader, the host and the target list; each method appends its kind's entries,
// and All fixes the order of the kinds.
class HookCollector {
public:
    HookCollector(const RegistryReader& reader, ISwitchyard* host, LogRegHookList& list)
        : r(reader), m_host(host), m_list(list)
    {
    }

    // A new entry at the end of the list with its file from the text.
    CLogRegHook* Add(const wchar_t* category, const std::wstring& fileText)
    {
        // Pushed before resolving, so the entry is already in the list, and freed with it, if
        // resolving throws.
        auto* hook = new CLogRegHook(category);
        m_list.push_back(hook);
        ResolveCommandLineFile(hook, m_host, fileText);
        return hook;
    }

    void RunEntries()
    {
        for (const std::wstring& path : kRunKeys)
            for (const Place& place : r.MachineAndUser(path))
                r.ForEachValue(place, [&](IRegistryKey* key, IRegistryValue* value) {
                    // The value's data is the command line; the key path, root and value name
                    // record where it was found.
                    CLogRegHook* hook = Add(L"RunEntry", value->GetDataText());
                    hook->SetKeyPath(key->GetPath());
                    hook->SetRoot(key->GetRoot());
                    hook->SetValueName(value->GetName());
                });
    }

    // One entry per list token of the value.
    void ListValue(const wchar_t* category, const std::vector<Place>& places, const wchar_t* valueName)
    {
        // A missing value adds nothing; each token becomes its own entry, with no key location
        // recorded.
        for (const Place& place : places)
            if (auto value = r.ReadValue(place, valueName))
                for (const std::wstring& token : Tokens(value->GetDataText(), kListSeparators))
                    Add(category, token);
    }

    // One entry per value whose name (or data) is a class id with an
    // in-process server.
    void ClassValues(const wchar_t* category, const std::vector<Place>& places, bool idInName)
    {
        for (const Place& place : places)
            r.ForEachValue(place, [&](IRegistryKey*, IRegistryValue* value) {
                // For URLSearchHooks and SharedTaskScheduler the id is the value's name; for the
                // toolbar and Explorer lists it is the data.
                const std::wstring clsid = idInName ? value->GetName() : value->GetDataText();
                const std::wstring server = r.InProcServerPath(clsid);
                // An id without an in-process server adds no entry.
                if (!server.empty())
                    Add(category, server)->SetClsid(clsid);
            });
    }

    // Each sub-key of the machine's key with a value of that name.
    void SubKeyValues(const std::wstring& path, const wchar_t* valueName,
                      const std::function<void(IRegistryKey*, IRegistryValue*)>& f)
    {
        // Sub-keys are read only under HKEY_LOCAL_MACHINE; a sub-key without the named value is
        // skipped.
        r.ForEachSubKey({reg::HKEY_LOCAL_MACHINE, path}, [&](IRegistryKey* sub) {
            if (auto value = RegistryReader::ValueOf(sub, valueName))
                f(sub, value.get());
        });
    }

    void WinlogonNotify()
    {
        // Each Notify sub-key's DllName is resolved; the entry records the sub-key path and root,
        // not a value name.
        SubKeyValues(kWinlogonKey + L"\\Notify", L"DllName", [&](IRegistryKey* sub, IRegistryValue* value) {
            CLogRegHook* hook = Add(L"Winlogon-Notify", value->GetDataText());
            hook->SetSubKey(sub->GetPath());
            hook->SetRoot(sub->GetRoot());
        });
    }

    void WinsockLsp()
    {
        const std::wstring parameters = L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\";
        // The namespace catalog holds LibraryPath values and the protocol catalog
        // PackedCatalogItem values; CatalogLibraryText gives the library text of either.
        const std::pair<std::wstring, const wchar_t*> catalogs[] = {
            {parameters + L"NameSpace_Catalog5\\Catalog_Entries", L"LibraryPath"},
            {parameters + L"Protocol_Catalog9\\Catalog_Entries", L"PackedCatalogItem"},
        };
        for (const auto& [path, valueName] : catalogs)
            SubKeyValues(path, valueName, [&](IRegistryKey*, IRegistryValue* value) {
                Add(L"Winsock-LSP", specialists::CatalogLibraryText(value));
            });
    }

    void BrowserHelpers()
    {
        r.ForEachSubKey({reg::HKEY_LOCAL_MACHINE,
                         L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects"},
                        [&](IRegistryKey* sub) {
                            // The sub-key's name is taken as the class id; unlike ClassValues, an
                            // entry is added even when no in-process server is found.
                            const std::wstring clsid = GetLastKeyComponent(sub->GetPath());
                            Add(L"BHO", r.InProcServerPath(clsid))->SetClsid(clsid);
                        });
    }

    void Services()
    {
        // Every sub-key of Services with an ImagePath becomes an entry, with its sub-key path and
        // root.
        SubKeyValues(L"SYSTEM\\CurrentControlSet\\Services", L"ImagePath",
                     [&](IRegistryKey* sub, IRegistryValue* value) {
                         CLogRegHook* hook = Add(L"Service", value->GetDataText());
                         hook->SetSubKey(sub->GetPath());
                         hook->SetRoot(sub->GetRoot());
                     });
    }

    void IeExtensions()
    {
        for (const Place& place : r.MachineAndUser(L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions"))
            r.ForEachSubKey(place, [&](IRegistryKey* sub) {
                // The sub-key name is tried as a class id first; when it has a server, its values
                // are not read.
                const std::wstring component = GetLastKeyComponent(sub->GetPath());
                if (const std::wstring server = r.InProcServerPath(component); !server.empty()) {
                    Add(L"IEExtension", server)->SetClsid(component);
                    return;
                }
                sub->LoadValues();
                // Only the first matching value counts: exec or Script gives its data as the file,
                // BandCLSID the server of its class id; either ends this sub-key.
                for (DWORD i = 0; i < sub->GetValueCount(); ++i) {
                    IRegistryValue* value = sub->GetValue(i);
                    // A null value slot is taken as unnamed and so matches nothing.
                    const std::wstring name = value ? value->GetName() : std::wstring();
                    if (platform::text::EqualsNoCase(name, L"exec") ||
                        platform::text::EqualsNoCase(name, L"Script")) {
                        Add(L"IEExtension", value->GetDataText());
                        return;
                    }
                    if (platform::text::EqualsNoCase(name, L"BandCLSID")) {
                        const std::wstring clsid = value->GetDataText();
                        Add(L"IEExtension", r.InProcServerPath(clsid))->SetClsid(clsid);
                        return;
                    }
                }
            });
    }

    void ProtocolFilters()
    {
        SubKeyValues(L"SOFTWARE\\Classes\\PROTOCOLS\\Filter", L"CLSID",
                     [&](IRegistryKey* sub, IRegistryValue* value) {
                         // The sub-key path is stored as the hook's MIME field.
                         const std::wstring clsid = value->GetDataText();
                         CLogRegHook* hook = Add(L"ProtocolFilter", r.InProcServerPath(clsid));
                         hook->SetClsid(clsid);
                         hook->SetMime(sub->GetPath());
                     });
    }

    void KnownDlls()
    {
        r.ForEachValue(
            {reg::HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs"},
            [&](IRegistryKey*, IRegistryValue* value) {
                // The DllDirectory value is left out; every other value's data is resolved as a
                // library.
                if (platform::text::EqualsNoCase(value->GetName(), L"DllDirectory"))
                    return;
                // The value name is kept, since these entries have no sub-key path.
                Add(L"KnownDlls", value->GetDataText())->SetValueName(value->GetName());
            });
    }

    void DownloadedComponents()
    {
        r.ForEachSubKey(
            {reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units"},
            [&](IRegistryKey* unit) {
                // The unit's key name is the class id for every CODEBASE found beneath it.
                const std::wstring clsid = GetLastKeyComponent(unit->GetPath());
                // Every sub-key of the unit that opens is scanned; each non-empty CODEBASE adds
                // its own entry, so several in one unit give several entries.
                RegistryReader::ForEachOpenSubKey(unit, [&](IRegistryKey* sub) {
                    sub->LoadValues();
                    for (DWORD i = 0; i < sub->GetValueCount(); ++i) {
                        IRegistryValue* value = sub->GetValue(i);
                        if (!value || !platform::text::EqualsNoCase(value->GetName(), L"CODEBASE"))
                            continue;
                        const std::wstring url = value->GetDataText();
                        if (url.empty())
                            continue;
                        // The entry's file is the class id's server; the CODEBASE data is stored
                        // as its URL.
                        CLogRegHook* hook = Add(L"DPF", r.InProcServerPath(clsid));
                        hook->SetKeyPath(value->GetKeyPath());
                        hook->SetRoot(value->GetRoot());
                        hook->SetUrl(url);
                        hook->SetClsid(clsid);
                    }
                });
            });
    }

    // The nineteen calls below fix the order of the kinds in the list.
    void All()
    {
        // A single machine-hive place, for the kinds never read per user.
        auto hklm = [](const std::wstring& path) {
            return std::vector<Place>{{reg::HKEY_LOCAL_MACHINE, path}};
        };
        RunEntries();
        // AppInit_Dlls is read only from the machine, while Load is read for both machine and
        // user.
        ListValue(L"AppInitDlls", hklm(kWindowsKey), L"AppInit_Dlls");
        ListValue(L"WinLoad", r.MachineAndUser(kWindowsKey), L"Load");
        ClassValues(L"UrlSearchHook",
                    r.MachineAndUser(L"Software\\Microsoft\\Internet Explorer\\URLSearchHooks"), true);
        WinlogonNotify();
        ListValue(L"Winlogon-Shell", hklm(kWinlogonKey), L"Shell");
        ListValue(L"Winlogon-System", hklm(kWinlogonKey), L"System");
        ListValue(L"Winlogon-Userinit", hklm(kWinlogonKey), L"Userinit");
        WinsockLsp();
        BrowserHelpers();
        Services();
        ClassValues(L"IEToolbar", r.MachineAndUser(L"Software\\Microsoft\\Internet Explorer\\Toolbar"),
                    false);
        IeExtensions();
        ProtocolFilters();
        ClassValues(L"ShellServiceObjects",
                    hklm(L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\SHELLSERVICEOBJECTDELAYLOAD"),
                    false);
        ClassValues(L"ShellExecuteHook",
                    hklm(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks"),
                    false);
        KnownDlls();
        ClassValues(
            L"SharedTaskScheduler",
            r.MachineAndUser(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler"),
            true);
        DownloadedComponents();
    }

private:
    // References: the reader and the list must outlive the collector, which CollectRegistryHooks
    // ensures by using a temporary.
    const RegistryReader& r;
    ISwitchyard* m_host;
    LogRegHookList& m_list;
};

} // namespace

void CollectRegistryHooks(const RegistryReader& reader, ISwitchyard* host, LogRegHookList& list)
{
    // Called once per registry view, so each view appends its own full run of the nineteen kinds.
    HookCollector(reader, host, list).All();
}

} // namespace chronicle
