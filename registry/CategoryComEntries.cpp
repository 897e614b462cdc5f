// CategoryComEntries.cpp - category 0, COM/ActiveX entries: class servers
// and icons, AppIDs, ProgIDs and type libraries under HKEY_CLASSES_ROOT.
#include <unordered_set>

#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
using platform::text::ToLower;

namespace {

const wchar_t kClassesRoot[] = L"HKEY_CLASSES_ROOT\\";

// The entries of a class id that name a file, in the order they are looked at.
const wchar_t* const kServerEntries[] = {
    L"InprocServer32",  L"InprocServer",  L"LocalServer32",     L"LocalServer",
    L"InprocHandler32", L"InprocHandler", L"PersistentHandler", L"DefaultIcon",
};

// An AppID or class id value as a key name: braced unless it already is.
void AppendBraced(std::wstring& out, std::wstring_view id)
{
    const bool brace = !id.empty() && id.front() != L'{';
    if (brace)
        out += L'{';
    out += id;
    if (brace)
        out += L'}';
}

std::wstring Braced(std::wstring_view id)
{
    std::wstring braced;
    AppendBraced(braced, id);
    return braced;
}

bool KeyOpens(reg::HKEY root, const std::wstring& path, REGSAM access)
{
    platform::reg::Key key;
    return key.Open(root, path, access) == ERROR_SUCCESS;
}

class ComPass {
public:
    ComPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
        : m_engine(engine), m_is64Bit(is64Bit), m_second(secondPass), m_view(Wow64ViewFlag(is64Bit))
    {
    }

    void Run()
    {
        ServerPaths();
        ClassAppIds();
        AppIdEntries();
        ProgIds();
        TypeLibraries();
    }

private:
    // Whether the pass looks at a key; its text is made only for the second
    // pass, the one pass that asks.
    template <typename MakeText> bool Examine(MakeText makeText) const
    {
        return !m_second || CRegistryCleanerEngine::ExamineInPass(makeText(), m_second);
    }

    void Report(std::wstring key, std::wstring valueName, std::wstring value, const std::wstring* classId)
    {
        if (ReportProblem(m_engine, std::move(key), std::move(valueName), std::move(value),
                          REGPROBLEM_COM_ACTIVEX, m_is64Bit) &&
            classId)
            m_reported.insert(NarrowKey(ToLower(*classId)));
    }

    // Walks the subkeys of HKEY_CLASSES_ROOT\<path> in this pass's view.
    void ForEachClassesSubKey(const wchar_t* path, FunctionRef<bool(const std::wstring& name)> fn)
    {
        platform::reg::Key parent;
        if (parent.Open(reg::HKEY_CLASSES_ROOT, path, kCategoryAccess | m_view) != ERROR_SUCCESS)
            return;
        m_engine.ForEachSubKey(parent.get(), kComNameChars, fn);
    }

    // The string value `name` of the subkey `sub` of `parent` (in either view
    // the same key as the whole path from the root; a key opened below the
    // one being listed is met in the order of the list); false when the key
    // or the value cannot be read. The key is opened, read and closed in one
    // call to the registry.
    bool ReadStringBelow(reg::HKEY parent, std::wstring_view sub, const wchar_t* name,
                         std::wstring& value) const
    {
        thread_local std::vector<BYTE> data(kComDataBytes);
        DWORD type = REG_NONE;
        DWORD size = kComDataBytes;
        return reg::QueryValueBelow(parent, sub, kCategoryAccess | m_view, name, &type, data.data(), &size) ==
                   ERROR_SUCCESS &&
               ValueDataText(type, data.data(), size, value);
    }

    // The string value `name` of HKEY_CLASSES_ROOT\<path>; false when the key
    // or the value cannot be read.
    bool ReadClassesString(const std::wstring& path, const wchar_t* name, std::wstring& value) const
    {
        return ReadStringBelow(reg::HKEY_CLASSES_ROOT, path, name, value);
    }

    // An AppID value names an AppID key that must exist.
    void CheckAppId(const std::wstring& appId, std::wstring keyText, const std::wstring* classId)
    {
        const std::wstring target = L"AppID\\" + Braced(appId);
        m_engine.NotifyScanItem(target);
        if (!KeyOpens(reg::HKEY_CLASSES_ROOT, target, KEY_READ | m_view))
            Report(std::move(keyText), L"AppID", appId, classId);
    }

    // The file of each server, handler and icon entry of a class.
    void ServerPaths()
    {
        platform::reg::Key classes;
        if (classes.Open(reg::HKEY_CLASSES_ROOT, L"CLSID", kCategoryAccess | m_view) != ERROR_SUCCESS)
            return;
        m_engine.ForEachSubKey(classes.get(), kComNameChars, [&](const std::wstring& classId) {
            if (!Examine([&] { return std::wstring(kClassesRoot) + L"CLSID\\" + classId; }))
                return true;
            // The entries are opened from the class's own key instead of
            // from the root (in either view they are the same keys).
            platform::reg::Key classKey;
            const bool fromClass =
                classKey.Open(classes.get(), classId, kCategoryAccess | m_view) == ERROR_SUCCESS;
            std::wstring& path = m_path;
            std::wstring& value = m_value;
            std::wstring& reduced = m_reduced;
            for (const wchar_t* entry : kServerEntries) {
                if (m_engine.IsCancelled())
                    return false;
                path.assign(L"CLSID\\");
                path += classId;
                path += L'\\';
                path += entry;
                m_engine.NotifyScanItem(path);
                if (fromClass) {
                    if (!ReadStringBelow(classKey.get(), entry, L"", value))
                        continue;
                } else if (!ReadClassesString(path, L"", value)) {
                    continue;
                }
                if (IsMissingFile(m_engine, value, m_is64Bit, true, &reduced))
                    Report(kClassesRoot + path, L"(Default)", reduced, &classId);
            }
            return true;
        });
    }

    // A class's AppID value names an AppID key that must exist.
    void ClassAppIds()
    {
        platform::reg::Key classes;
        if (classes.Open(reg::HKEY_CLASSES_ROOT, L"CLSID", kCategoryAccess | m_view) != ERROR_SUCCESS)
            return;
        m_engine.ForEachSubKey(classes.get(), kComNameChars, [&](const std::wstring& classId) {
            if (!Examine([&] { return std::wstring(kClassesRoot) + L"CLSID\\" + classId; }))
                return true;
            m_path.assign(L"CLSID\\");
            m_path += classId;
            if (ReadStringBelow(classes.get(), classId, L"AppID", m_value))
                CheckAppId(m_value, kClassesRoot + m_path, &classId);
            return true;
        });
    }

    // An AppID entry named after an executable points to its AppID.
    void AppIdEntries()
    {
        ForEachClassesSubKey(L"AppID", [&](const std::wstring& name) {
            if (!Examine([&] { return std::wstring(kClassesRoot) + L"AppID\\" + name; }))
                return true;
            if (!name.empty() && name.front() == L'{')
                return true;
            const std::wstring path = L"AppID\\" + name;
            m_engine.NotifyScanItem(path);
            std::wstring appId;
            if (ReadClassesString(path, L"AppID", appId))
                CheckAppId(appId, kClassesRoot + path, nullptr);
            return true;
        });
    }

    // A ProgID's class id must exist, and must not be one whose
    // server this pass found missing.
    void ProgIds()
    {
        ForEachClassesSubKey(L"", [&](const std::wstring& progId) {
            if (!Examine([&] { return kClassesRoot + progId; }))
                return true;
            std::wstring& path = m_path;
            path.assign(progId);
            path += L"\\CLSID";
            m_engine.NotifyScanItem(path);
            std::wstring& classId = m_value;
            if (!ReadClassesString(path, L"", classId))
                return true;
            // "CLSID\{id}", and the id folded as the reported ones are.
            std::wstring& target = m_target;
            target.assign(L"CLSID\\");
            const std::size_t idAt = target.size();
            AppendBraced(target, classId);
            m_engine.NotifyScanItem(target);
            m_lowerId.clear();
            AppendLower(m_lowerId, std::wstring_view(target).substr(idAt));
            bool broken = m_reported.contains(NarrowKey(m_lowerId));
            if (!broken) {
                // A class registered in the other view still serves the
                // ProgID; the 64-bit pass looks there too.
                broken = !KeyOpens(reg::HKEY_CLASSES_ROOT, target, KEY_READ | m_view) &&
                         !(m_is64Bit && KeyOpens(reg::HKEY_CLASSES_ROOT, target, KEY_READ));
            }
            if (broken)
                Report(kClassesRoot + path, L"{Default}", classId, nullptr);
            return true;
        });
    }

    // The 32-bit file of every type library version and locale.
    void TypeLibraries()
    {
        platform::reg::Key libs;
        if (libs.Open(reg::HKEY_CLASSES_ROOT, L"TypeLib", KEY_READ | m_view) != ERROR_SUCCESS)
            return;
        m_engine.ForEachSubKey(libs.get(), kComNameChars, [&](const std::wstring& libId) {
            const std::wstring libText = std::wstring(kClassesRoot) + L"TypeLib\\" + libId;
            if (!Examine([&] { return libText; }))
                return true;
            m_engine.NotifyScanItem(libText + L"\\");
            platform::reg::Key lib;
            if (lib.Open(libs.get(), libId, KEY_READ | m_view) != ERROR_SUCCESS)
                return true;
            m_engine.ForEachSubKey(lib.get(), kComNameChars, [&](const std::wstring& version) {
                const std::wstring versionText = libText + L"\\" + version;
                m_engine.NotifyScanItem(versionText + L"\\");
                platform::reg::Key ver;
                if (ver.Open(lib.get(), version, KEY_READ | m_view) != ERROR_SUCCESS)
                    return true;
                m_engine.ForEachSubKey(ver.get(), kComNameChars, [&](const std::wstring& locale) {
                    const std::wstring text = versionText + L"\\" + locale + L"\\win32";
                    m_engine.NotifyScanItem(text);
                    platform::reg::Key win32;
                    if (win32.Open(ver.get(), locale + L"\\win32", kCategoryAccess | m_view) != ERROR_SUCCESS)
                        return true;
                    std::wstring value;
                    if (!ReadStringValue(win32.get(), L"", kComDataBytes, value))
                        return true;
                    std::wstring reduced;
                    if (!IsMissingFile(m_engine, value, m_is64Bit, true, &reduced))
                        return true;
                    // A 32-bit library may live in the 32-bit system folder:
                    // the 64-bit pass asks that view too.
                    if (m_is64Bit && !IsMissingFile(m_engine, value, false, true))
                        return true;
                    Report(text, L"(Default)", reduced, nullptr);
                    return true;
                });
                return true;
            });
            return true;
        });
    }

    CRegistryCleanerEngine& m_engine;
    const bool m_is64Bit;
    const bool m_second;
    const REGSAM m_view;
    // Lower-cased ids of the classes whose server paths or AppID were
    // reported, for the ProgID check; kept as narrow keys, as there can be
    // tens of thousands.
    const std::string& NarrowKey(std::wstring_view text)
    {
        m_narrowId.clear();
        AppendNarrowKey(m_narrowId, text);
        return m_narrowId;
    }
    std::unordered_set<std::string> m_reported;
    std::string m_narrowId;
    // Texts of one entry at a time, kept from entry to entry.
    std::wstring m_path;
    std::wstring m_value;
    std::wstring m_reduced;
    std::wstring m_target;
    std::wstring m_lowerId;
};

} // namespace

void ScanComEntries(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_COM_ACTIVEX, [&](bool is64Bit, bool secondPass) {
        ComPass(engine, is64Bit, secondPass).Run();
    });
}
