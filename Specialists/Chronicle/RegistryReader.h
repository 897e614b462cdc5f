// RegistryReader.h - how the registry collectors read: one pass's view of
// the registry through the registry utility, read access only.
//
// In the view-1 pass a location that WOW64 does not keep twice is left out,
// so every location is read in the view-0 pass and a redirected one in both.
// Keys are opened for reading only, also where a collector only looks: a
// key that refuses writing is still listed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IRegistryUtil.h"
#include "Ref.h"
#include "platform/registry.h"

namespace chronicle {

// The user's key and the path, or the path alone for an empty user key.
std::wstring PrefixUserKey(const std::wstring& path, const std::wstring& userKey);
// The text after the last backslash; the whole text without one.
std::wstring GetLastKeyComponent(const std::wstring& keyPath);
// The maximal runs of characters that are none of the separators.
std::vector<std::wstring> Tokens(const std::wstring& text, const wchar_t* separators);

struct Place {
    platform::reg::HKEY root;
    std::wstring path;
};

class RegistryReader {
public:
    RegistryReader(IRegistryUtil* registry, LONG view, std::wstring userKey)
        : m_registry(registry), m_view(view), m_userKey(std::move(userKey))
    {
    }

    LONG View() const { return m_view; }
    const std::wstring& UserKey() const { return m_userKey; }

    // The machine's place of the path, then the user's when there is a user
    // key.
    std::vector<Place> MachineAndUser(const std::wstring& path) const;
    // The user's place alone (none without a user key).
    std::vector<Place> UserOnly(const std::wstring& path) const;

    // The key opened for reading; null when this pass leaves the place out
    // or the key does not open. The holder closes it.
    class OpenKey {
    public:
        OpenKey() = default;
        explicit OpenKey(Ref<IRegistryKey> key) : m_key(std::move(key)) {}
        OpenKey(OpenKey&&) = default;
        OpenKey& operator=(OpenKey&&) = default;
        ~OpenKey()
        {
            if (m_key)
                m_key->Close();
        }
        IRegistryKey* operator->() const { return m_key.get(); }
        IRegistryKey* get() const { return m_key.get(); }
        explicit operator bool() const { return bool(m_key); }

    private:
        Ref<IRegistryKey> m_key;
    };
    OpenKey Open(const Place& place) const;

    // Each value of the key, in list order.
    void ForEachValue(const Place& place, const std::function<void(IRegistryKey*, IRegistryValue*)>& f) const;
    // Each sub-key of the key that opens for reading, opened (closed again
    // afterwards).
    void ForEachSubKey(const Place& place, const std::function<void(IRegistryKey*)>& f) const;
    // The same for the sub-keys of an opened key.
    static void ForEachOpenSubKey(IRegistryKey* key, const std::function<void(IRegistryKey*)>& f);
    // The value of that name read from the open key; null when it has none.
    static Ref<IRegistryValue> ValueOf(IRegistryKey* key, const std::wstring& name);
    // A value read on its own; null when this pass leaves the place out or
    // the value cannot be read.
    Ref<IRegistryValue> ReadValue(const Place& place, const std::wstring& name) const;

    // The in-process server of a class id in this pass's view: the default
    // value of HKEY_CLASSES_ROOT\CLSID\<id>\InProcServer32; empty when there
    // is none.
    std::wstring InProcServerPath(const std::wstring& clsid) const;

private:
    bool Reads(const Place& place) const;

    IRegistryUtil* m_registry;
    LONG m_view;
    std::wstring m_userKey;
};

} // namespace chronicle
