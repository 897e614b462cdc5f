// SettingCollectors.cpp - system and browser settings: start and search
// pages, the task manager switch, security zones, menu extensions, INI file
// mappings, the open commands of program file types, installed programs,
// name servers and the proxy.
//
// Every key is opened for reading only.
#include "Collectors.h"
#include "LogEntries.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace chronicle {

namespace {

// A value's data taken as a 32-bit number; nothing below four bytes.
bool DwordOf(IRegistryValue* value, DWORD& number)
{
    // Any value of four or more bytes counts; `number` is left unchanged when this returns false.
    if (!value || value->GetSize() < 4)
        return false;
    number = value->GetDword();
    return true;
}

// Walks fixed registry places through one pass's reader and appends a setting per finding to the
// shared list; All runs each walk once, in a fixed order.
class SettingCollector {
public:
    SettingCollector(const RegistryReader& reader, LogSystemSettingList& list) : r(reader), m_list(list) {}

    CLogSystemSetting* Add(const wchar_t* category)
    {
        // Each setting is allocated here and its pointer pushed onto the list, so settings appear
        // in call order.
        auto* setting = new CLogSystemSetting(category);
        m_list.push_back(setting);
        return setting;
    }

    // A read value with data: key path, root, value name and setting.
    void ValueSetting(const wchar_t* category, const Place& place, const std::wstring& name)
    {
        // Values that this pass leaves out, that fail to read or that have empty text add nothing.
        auto value = r.ReadValue(place, name);
        if (!value)
            return;
        const std::wstring data = value->GetDataText();
        if (data.empty())
            return;
        CLogSystemSetting* setting = Add(category);
        setting->SetKeyPath(value->GetKeyPath());
        setting->SetRoot(value->GetRoot());
        setting->SetValueName(value->GetName());
        setting->SetSetting(data);
    }

    void UrlSettings()
    {
        const wchar_t* const main[] = {
            L"DEFAULT_PAGE_URL",    L"DEFAULT_SEARCH_URL", L"DEFAULT_SECONDARY_PAGE_URL",
            L"EXTENSIONS_OFF_PAGE", L"LOCAL_PAGE",         L"SECURITY RISK PAGE",
            L"START PAGE",          L"SEARCH BAR",         L"SEARCHMIGRATEDDEFAULTURL",
            L"SEARCH PAGE"};
        const wchar_t* const search[] = {L"SearchUrl",       L"Local Page",         L"AutoSearch",
                                         L"CustomizeSearch", L"Default_Search_URL", L"SearchAssistant"};
        // The empty name is the key's default value.
        const wchar_t* const searchUrl[] = {L"", L"Default"};
        // Names form the outer loop, so each name is tried at the machine place and then at the
        // user's. Example: DEFAULT_PAGE_URL under HKEY_LOCAL_MACHINE, then under HKEY_USERS, then
        // the next name.
        auto each = [&](const std::wstring& path, const auto& names) {
            for (const wchar_t* name : names)
                for (const Place& place : r.MachineAndUser(path))
                    ValueSetting(L"Url-Setting", place, name);
        };
        each(L"Software\\Microsoft\\Internet Explorer\\Main", main);
        // The same six search names are read both at this key and at its SEARCH sub-key.
        each(L"SOFTWARE\\MICROSOFT\\INTERNET EXPLORER", search);
        each(L"SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\SEARCH", search);
        each(L"SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\SEARCHURL", searchUrl);
    }

    void TaskManager()
    {
        for (const Place& place :
             r.MachineAndUser(L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\SYSTEM")) {
            // Only a number of exactly 1 adds a setting. Each place is tested on its own, so a
            // machine policy and a user policy can add two.
            DWORD number = 0;
            if (auto value = r.ReadValue(place, L"DISABLETASKMGR");
                DwordOf(value.get(), number) && number == 1)
                Add(L"TaskManager-Setting")->SetSetting(L"OFF");
        }
    }

    void ZoneValues(IRegistryKey* key)
    {
        key->LoadValues();
        for (DWORD i = 0; i < key->GetValueCount(); ++i) {
            DWORD zone = 0;
            IRegistryValue* value = key->GetValue(i);
            // Only data 2 and 4 are reported, as Trusted-Zone and Restricted-Zone; the setting is
            // the value's name, not its data.
            if (!DwordOf(value, zone) || (zone != 2 && zone != 4))
                continue;
            Add(zone == 2 ? L"Trusted-Zone" : L"Restricted-Zone")->SetSetting(value->GetName());
        }
    }

    // A domain's own values (the whole domain) and those of its sub-domain
    // keys.
    void Zones()
    {
        // Only two levels are read: each domain key and its direct sub-keys. Deeper keys are not
        // visited.
        for (const Place& place : r.MachineAndUser(
                 L"SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\INTERNET SETTINGS\\ZONEMAP\\DOMAINS"))
            r.ForEachSubKey(place, [&](IRegistryKey* domain) {
                ZoneValues(domain);
                RegistryReader::ForEachOpenSubKey(domain, [&](IRegistryKey* sub) { ZoneValues(sub); });
            });
    }

    void MenuExtensions()
    {
        for (const Place& place : r.MachineAndUser(L"SOFTWARE\\MICROSOFT\\INTERNET EXPLORER\\MENUEXT"))
            r.ForEachSubKey(place, [&](IRegistryKey* sub) {
                // The sub-key's default value; a sub-key without one, or with empty text, adds
                // nothing.
                auto value = RegistryReader::ValueOf(sub, L"");
                if (value && !value->GetDataText().empty())
                    Add(L"Menu-Extension")->SetSetting(value->GetDataText());
            });
    }

    void IniMappingTree(IRegistryKey* key)
    {
        // Unlike ValueSetting, this adds every non-null value, including those with empty data.
        key->LoadValues();
        for (DWORD i = 0; i < key->GetValueCount(); ++i) {
            IRegistryValue* value = key->GetValue(i);
            if (!value)
                continue;
            CLogSystemSetting* setting = Add(L"IniFileMapping");
            setting->SetKeyPath(key->GetPath());
            setting->SetRoot(key->GetRoot());
            setting->SetValueName(value->GetName());
            setting->SetSetting(value->GetDataText());
        }
        // Recursion lists the whole tree below the mapping key, parents before children. Each
        // sub-key stays open only while its own subtree is read.
        RegistryReader::ForEachOpenSubKey(key, [&](IRegistryKey* sub) { IniMappingTree(sub); });
    }

    void IniFileMappings()
    {
        // HKEY_LOCAL_MACHINE\SOFTWARE counts as redirected, so this is read in both views. The key
        // stays open until `key` leaves scope after the tree walk.
        auto key = r.Open(
            {reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping"});
        if (key)
            IniMappingTree(key.get());
    }

    void ShellOpenCommands()
    {
        for (const wchar_t* cls : {L"exefile", L"comfile", L"batfile", L"piffile", L"scrfile", L"htafile"}) {
            // Example: "exefile" gives SOFTWARE\Classes\exefile\shell\open\command, which is read
            // at its default value.
            const std::wstring path = std::wstring(L"SOFTWARE\\Classes\\") + cls + L"\\shell\\open\\command";
            auto value = r.ReadValue({reg::HKEY_LOCAL_MACHINE, path}, L"");
            if (!value || value->GetDataText().empty())
                continue;
            CLogSystemSetting* setting = Add(L"ShellOpenCmd");
            setting->SetSetting(value->GetDataText());
            // The class name goes into the mime type field.
            setting->SetMimeType(cls);
        }
    }

    void UninstallEntries()
    {
        r.ForEachSubKey({reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                        [&](IRegistryKey* sub) {
                            // Sub-keys without DisplayName text are skipped; the setting keeps the
                            // sub-key's own path and root.
                            auto value = RegistryReader::ValueOf(sub, L"DisplayName");
                            if (!value || value->GetDataText().empty())
                                return;
                            CLogSystemSetting* setting = Add(L"UninstallApp");
                            setting->SetDisplayName(value->GetDataText());
                            setting->SetKeyPath(sub->GetPath());
                            setting->SetRoot(sub->GetRoot());
                        });
    }

    // Name servers of every interface, in the 32-bit view only: the
    // machine's part below SYSTEM is one in both views.
    void NameServers()
    {
        // In other views Reads would skip these HKEY_LOCAL_MACHINE\SYSTEM places anyway; the early
        // return skips the open attempts.
        if (r.View() != 0)
            return;
        // The interfaces key is read under three control sets, so one interface can be listed up
        // to three times.
        for (const wchar_t* set : {L"CurrentControlSet", L"ControlSet001", L"ControlSet002"}) {
            const std::wstring path =
                std::wstring(L"SYSTEM\\") + set + L"\\Services\\Tcpip\\Parameters\\Interfaces";
            r.ForEachSubKey({reg::HKEY_LOCAL_MACHINE, path}, [&](IRegistryKey* sub) {
                auto value = RegistryReader::ValueOf(sub, L"NameServer");
                if (!value || value->GetDataText().empty())
                    return;
                CLogSystemSetting* setting = Add(L"DNSHijack");
                setting->SetSetting(value->GetDataText());
                setting->SetKeyPath(sub->GetPath());
                setting->SetRoot(sub->GetRoot());
            });
        }
    }

    void Proxy()
    {
        // Only the user's place is read, so nothing is added when there is no user key.
        for (const wchar_t* name : {L"ProxyServer", L"ProxyOverride"})
            for (const Place& place :
                 r.UserOnly(L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"))
                ValueSetting(L"IE-Proxy", place, name);
    }

    void All()
    {
        UrlSettings();
        TaskManager();
        Zones();
        MenuExtensions();
        IniFileMappings();
        ShellOpenCommands();
        UninstallEntries();
        NameServers();
        Proxy();
    }

private:
    const RegistryReader& r;
    LogSystemSettingList& m_list;
};

} // namespace

void CollectSystemSettings(const RegistryReader& reader, LogSystemSettingList& list)
{
    // The collector lives for this call only. Settings are appended to `list`, which is not
    // cleared first.
    SettingCollector(reader, list).All();
}

} // namespace chronicle
