// RegistryReader.cpp
#include "RegistryReader.h"

#include "SpecialistHelpers.h"

namespace reg = platform::reg;

namespace chronicle {

std::wstring PrefixUserKey(const std::wstring& path, const std::wstring& userKey)
{
    // Example: path "Software" with user key "U" gives "U\Software"; UserOnly pairs the result
    // with HKEY_USERS.
    return userKey.empty() ? path : userKey + L"\\" + path;
}

std::wstring GetLastKeyComponent(const std::wstring& keyPath)
{
    const auto slash = keyPath.rfind(L'\\');
    // "A\B\C" gives "C"; a trailing backslash yields an empty component, so "A\B\" gives "".
    return slash == std::wstring::npos ? keyPath : keyPath.substr(slash + 1);
}

std::vector<std::wstring> Tokens(const std::wstring& text, const wchar_t* separators)
{
    std::vector<std::wstring> tokens;
    // Separator runs, leading and trailing ones included, give no empty tokens. Example: ";a;;b"
    // with ";" starts at 1, ends at 2 and takes "a", restarts at 4, finds no separator after it
    // and takes "b", and pos becomes npos.
    std::size_t pos = text.find_first_not_of(separators);
    while (pos != std::wstring::npos) {
        const std::size_t end = text.find_first_of(separators, pos);
        tokens.push_back(text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos));
        pos = end == std::wstring::npos ? end : text.find_first_not_of(separators, end);
    }
    return tokens;
}

std::vector<Place> RegistryReader::MachineAndUser(const std::wstring& path) const
{
    // The machine's place always comes first, so callers see machine settings before the user's.
    std::vector<Place> places{{reg::HKEY_LOCAL_MACHINE, path}};
    for (Place& p : UserOnly(path))
        places.push_back(std::move(p));
    return places;
}

std::vector<Place> RegistryReader::UserOnly(const std::wstring& path) const
{
    // Without a user key the bare path below HKEY_USERS names no user's
    // key: there is nothing to read.
    if (m_userKey.empty())
        return {};
    return {{reg::HKEY_USERS, PrefixUserKey(path, m_userKey)}};
}

bool RegistryReader::Reads(const Place& place) const
{
    // View 0 reads every place; any other view reads only places IsRegistryPathRedirected accepts,
    // so HKEY_LOCAL_MACHINE\SYSTEM is skipped in view 1.
    return m_view == 0 || specialists::IsRegistryPathRedirected(place.path, place.root);
}

RegistryReader::OpenKey RegistryReader::Open(const Place& place) const
{
    if (!m_registry || !Reads(place))
        return {};
    // Adopt takes over the reference OpenKey returns. A nonzero result from Open(TRUE) counts as
    // failure and yields an empty OpenKey.
    auto key = Ref<IRegistryKey>::Adopt(m_registry->OpenKey(place.root, place.path, m_view));
    if (!key || key->Open(TRUE) != 0)
        return {};
    return OpenKey(std::move(key));
}

void RegistryReader::ForEachValue(const Place& place,
                                  const std::function<void(IRegistryKey*, IRegistryValue*)>& f) const
{
    OpenKey key = Open(place);
    if (!key)
        return;
    // Values are loaded before the count is asked for, and null entries are skipped. The key
    // closes when `key` leaves scope after the walk.
    key->LoadValues();
    for (DWORD i = 0; i < key->GetValueCount(); ++i)
        if (IRegistryValue* value = key->GetValue(i))
            f(key.get(), value);
}

void RegistryReader::ForEachSubKey(const Place& place, const std::function<void(IRegistryKey*)>& f) const
{
    OpenKey key = Open(place);
    if (key)
        ForEachOpenSubKey(key.get(), f);
}

void RegistryReader::ForEachOpenSubKey(IRegistryKey* key, const std::function<void(IRegistryKey*)>& f)
{
    // Each sub-key pointer is used as GetSubKey returns it, with no Ref taken, and it is closed
    // right after `f`, so it is open only while `f` runs.
    key->LoadSubKeys(FALSE);
    for (DWORD i = 0; i < key->GetSubKeyCount(); ++i) {
        IRegistryKey* sub = key->GetSubKey(i);
        if (!sub || sub->Open(TRUE) != 0)
            continue;
        f(sub);
        sub->Close();
    }
}

Ref<IRegistryValue> RegistryReader::ValueOf(IRegistryKey* key, const std::wstring& name)
{
    return Ref<IRegistryValue>::Adopt(key->MakeValue(name, 0, nullptr, 0));
}

Ref<IRegistryValue> RegistryReader::ReadValue(const Place& place, const std::wstring& name) const
{
    if (!m_registry || !Reads(place))
        return nullptr;
    // The value is requested as REG_SZ in this pass's view; any nonzero Read(TRUE) result gives
    // null.
    auto value =
        Ref<IRegistryValue>::Adopt(m_registry->OpenValue(place.root, place.path, name, REG_SZ, m_view));
    if (!value || value->Read(TRUE) != 0)
        return nullptr;
    return value;
}

std::wstring RegistryReader::InProcServerPath(const std::wstring& clsid) const
{
    if (!m_registry || clsid.empty())
        return {};
    // Unlike Open, this does not consult Reads, so every pass reads HKEY_CLASSES_ROOT in its own
    // view.
    auto key = Ref<IRegistryKey>::Adopt(
        m_registry->OpenKey(reg::HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InProcServer32", m_view));
    if (!key || key->Open(TRUE) != 0)
        return {};
    key->LoadValues();
    std::wstring path;
    // The first value with an empty name is taken as the default value; without one the result
    // stays empty. The key is closed by hand because no OpenKey holds it.
    for (DWORD i = 0; i < key->GetValueCount(); ++i) {
        IRegistryValue* value = key->GetValue(i);
        if (value && value->GetName().empty()) {
            path = value->GetDataText();
            break;
        }
    }
    key->Close();
    return path;
}

} // namespace chronicle
