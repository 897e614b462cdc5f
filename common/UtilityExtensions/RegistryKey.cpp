// RegistryKey.cpp - a registry key object: opening, creating, listing and
// deleting through the registry of the machine prefix.
#include "RegistryKey.h"

#include <new>

#include "RegistryAccess.h"
#include "RegistryValue.h"
#include "common/SysHelpers.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;

// Only root, path and view are stored; the registry is first reached by Open, Create or the
// listing calls.
CRegistryKey::CRegistryKey(reg::HKEY root, std::wstring path, LONG view)
    : m_root(root), m_path(std::move(path)), m_view(view)
{
}

// The handle is the opener's to close; the lists are ours.
CRegistryKey::~CRegistryKey() = default;

IRegistryKey* CRegistryKey::Clone()
{
    // The copy names the same key but starts with no handle and empty lists.
    return NoThrow<IRegistryKey*>(
        nullptr, [&]() -> IRegistryKey* { return new CRegistryKey(m_root, m_path, m_view); });
}

IRegistryKey* CRegistryKey::GetSubKey(DWORD index)
{
    return NoThrow<IRegistryKey*>(nullptr, [&]() -> IRegistryKey* {
        // The pointer is the list's own; it stays valid only until the next LoadSubKeys clears the
        // list.
        return index < m_subKeys.size() ? m_subKeys[index].get() : nullptr;
    });
}

IRegistryValue* CRegistryKey::GetValue(DWORD index)
{
    return NoThrow<IRegistryValue*>(nullptr, [&]() -> IRegistryValue* {
        return index < m_values.size() ? m_values[index].get() : nullptr;
    });
}

BOOL CRegistryKey::Exists()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        // A handle of its own, so that a key the caller holds open stays open.
        reg::Key key;
        return key.Open(m_root, m_path, regaccess::kReadWrite | regaccess::ViewFlag(m_view)) == 0 ? TRUE
                                                                                                  : FALSE;
    });
}

BOOL CRegistryKey::ContainsValue(IRegistryValue* value)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!value)
            return FALSE;
        for (const Ref<IRegistryValue>& listed : m_values) {
            // A match needs the same name and type, the same root and the same key path, ignoring
            // case.
            if (listed->SameNameAndType(value) && listed->GetRoot() == value->GetRoot() &&
                platform::text::EqualsNoCase(listed->GetKeyPath(), value->GetKeyPath()))
                return TRUE;
        }
        return FALSE;
    });
}

BOOL CRegistryKey::IsSameKey(reg::HKEY root, const std::wstring& path)
{
    // The root must match exactly; only the path ignores case.
    return NoThrow<BOOL>(
        FALSE, [&]() -> BOOL { return root == m_root && platform::text::EqualsNoCase(path, m_path); });
}

BOOL CRegistryKey::IsSame(IRegistryKey* other)
{
    return NoThrow<BOOL>(FALSE,
                         [&]() -> BOOL { return other && IsSameKey(other->GetRoot(), other->GetPath()); });
}

LONG CRegistryKey::Create()
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY),
                         [&]() -> LONG { return CreateKeyPath(m_root, m_path, m_view); });
}

LONG CRegistryKey::Open(BOOL readOnly)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        // A second Open replaces the handle; the old one would otherwise be lost.
        if (m_handle)
            Close();
        const REGSAM access =
            (readOnly ? regaccess::kRead : regaccess::kReadWrite) | regaccess::ViewFlag(m_view);
        reg::HKEY handle = nullptr;
        const LONG rc = reg::OpenKey(m_root, m_path, access, &handle);
        // The handle is kept only on success, so after a failed open the key has none.
        if (rc == 0)
            m_handle = handle;
        return rc;
    });
}

LONG CRegistryKey::Close()
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        const LONG rc = reg::CloseKey(m_handle);
        // The handle is forgotten whatever CloseKey answers.
        m_handle = nullptr;
        return rc;
    });
}

LONG CRegistryKey::LoadTree(std::size_t depth)
{
    // The key is opened for writing. When that fails, no handle is left, LoadSubKeys lists
    // nothing, and the values are only read without a handle where data is given.
    Open(FALSE);
    LONG rc = LoadValues();
    // rc keeps the first error: a values error wins over a subkey error, which wins over errors
    // found deeper.
    if (const LONG own = LoadSubKeys(FALSE); rc == 0)
        rc = own;
    // Keys deeper than Windows keeps them are not walked: the tree is
    // listed in part, and whoever wanted all of it is told so.
    if (depth == reg::kMaxWalkDepth && !m_subKeys.empty()) {
        Close();
        return rc == 0 ? LONG(ERROR_NOT_SUPPORTED) : rc;
    }
    for (const Ref<IRegistryKey>& key : m_subKeys) {
        auto* own = dynamic_cast<CRegistryKey*>(key.get());
        // The key's own class recurses with the depth counted; any other key object lists its tree
        // through its own LoadSubKeys.
        if (const LONG below = own ? own->LoadTree(depth + 1) : key->LoadSubKeys(TRUE); rc == 0)
            rc = below;
    }
    Close();
    return rc;
}

LONG CRegistryKey::LoadSubKeys(BOOL recursive)
{
    // The list is emptied first, so a failed query leaves it empty. A recursive load starts the
    // depth count at 0.
    m_subKeys.clear();
    if (recursive)
        return LoadTree(0);
    reg::KeyInfo info;
    if (!m_handle)
        return 0;
    if (const LONG rc = reg::QueryInfoKey(m_handle, &info); rc != 0)
        return rc;
    LONG rc = 0;
    // The count comes from one query; keys that cannot be enumerated by index are skipped.
    for (DWORD i = 0; i < info.subKeys; ++i) {
        std::wstring name;
        if (reg::EnumKey(m_handle, i, &name) != 0)
            continue; // gone meanwhile: skipped
        if (!NoThrow([&] {
                // A key at the top of the root has an empty path, so its subkey's path is the bare
                // name.
                std::wstring path = m_path.empty() ? name : m_path + L'\\' + name;
                auto key = Ref<IRegistryKey>::Adopt(new CRegistryKey(m_root, std::move(path), m_view));
                m_subKeys.push_back(std::move(key));
            })) {
            // A caller that deletes the tree must not take this list for all of it.
            rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    return rc;
}

LONG CRegistryKey::LoadValues()
{
    m_values.clear();
    LONG rc = 0;
    bool haveDefault = false;
    reg::KeyInfo info;
    if (m_handle && reg::QueryInfoKey(m_handle, &info) == 0) {
        for (DWORD i = 0; i < info.values; ++i) {
            std::wstring name;
            DWORD type = 0;
            std::vector<std::uint8_t> data;
            bool read = false;
            if (!NoThrow([&] { read = reg::EnumValue(m_handle, i, &name, &type, &data) == 0; })) {
                rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
                continue;
            }
            if (!read)
                continue;
            IRegistryValue* made = nullptr;
            // A value with no data bytes is read again through the handle by NewValue. A failed
            // read leaves the value out; only running out of memory counts as an error.
            if (NewValue(name, type, data.data(), DWORD(data.size()), &made) ==
                LONG(ERROR_NOT_ENOUGH_MEMORY)) {
                // A listing that lost a value must not pass for all of the key.
                rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
                continue;
            }
            auto value = Ref<IRegistryValue>::Adopt(made);
            if (!value)
                continue; // gone meanwhile
            if (!NoThrow([&] { m_values.push_back(std::move(value)); })) {
                rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
                continue;
            }
            if (name.empty())
                haveDefault = true;
        }
    }
    if (!haveDefault) {
        // The default value is listed only when it is set; reading it tells.
        IRegistryValue* made = nullptr;
        // With no data given, NewValue queries the unnamed value. When it is not set that query
        // fails, nothing is added, and rc is left alone.
        if (NewValue(std::wstring(), REG_SZ, nullptr, 0, &made) == LONG(ERROR_NOT_ENOUGH_MEMORY))
            rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
        if (auto value = Ref<IRegistryValue>::Adopt(made)) {
            if (!NoThrow([&] { m_values.push_back(std::move(value)); })) {
                rc = LONG(ERROR_NOT_ENOUGH_MEMORY);
            }
        }
    }
    return rc;
}

IRegistryKey* CRegistryKey::GetParent()
{
    const std::size_t slash = m_path.rfind(L'\\');
    // "A" and "\\A" have no parent; "A\\B" gives "A".
    if (slash == std::wstring::npos || slash == 0)
        return nullptr;
    return NoThrow<IRegistryKey*>(nullptr, [&]() -> IRegistryKey* {
        return new CRegistryKey(m_root, m_path.substr(0, slash), m_view);
    });
}

// This opens the key first and returns 0 when it exists; otherwise it makes each missing ancestor,
// then the key. For "A\\B\\C" with only "A" present, it creates "A\\B", then "A\\B\\C".
LONG CRegistryKey::CreateKeyPath(reg::HKEY root, const std::wstring& path, LONG view)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        const REGSAM access = regaccess::kReadWrite | regaccess::ViewFlag(view);
        reg::Key key;
        if (key.Open(root, path, access) == 0)
            return 0;
        const std::size_t slash = path.rfind(L'\\');
        if (slash != std::wstring::npos && slash != 0) {
            const LONG rc = CreateKeyPath(root, path.substr(0, slash), view);
            if (rc != 0)
                return rc;
        }
        return reg::CreateKey(root, path, access, key.Put(), nullptr, REG_OPTION_NON_VOLATILE);
    });
}

IRegistryValue* CRegistryKey::MakeValueFrom(IRegistryValue* value)
{
    return NoThrow<IRegistryValue*>(nullptr, [&]() -> IRegistryValue* {
        if (!value)
            return nullptr;
        return MakeValue(value->GetName(), value->GetType(), value->GetData(), value->GetSize());
    });
}

IRegistryValue* CRegistryKey::MakeValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size)
{
    return NoThrow<IRegistryValue*>(nullptr, [&]() -> IRegistryValue* {
        IRegistryValue* value = nullptr;
        NewValue(name, type, data, size, &value);
        return value;
    });
}

LONG CRegistryKey::NewValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size,
                            IRegistryValue** out)
{
    // Values keep their own type and bytes, whatever the type, so that what
    // is recorded before a change can be written back exactly.
    *out = nullptr;
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        // Given bytes are copied. Without them the value is read from the key, which needs an open
        // handle.
        if (data && size > 0) {
            auto value = Ref<CRegistryValue>::Adopt(new CRegistryValue(m_root, m_path, name, type, m_view));
            value->TakeData(std::vector<BYTE>(data, data + size), type);
            *out = value.Detach();
            return 0;
        }
        if (!m_handle)
            return LONG(ERROR_INVALID_HANDLE);
        DWORD foundType = 0;
        std::vector<std::uint8_t> bytes;
        if (const LONG rc = reg::QueryValue(m_handle, name, &foundType, &bytes); rc != 0)
            return rc;
        auto value = Ref<CRegistryValue>::Adopt(new CRegistryValue(m_root, m_path, name, foundType, m_view));
        value->TakeData(std::move(bytes), foundType);
        *out = value.Detach();
        return 0;
    });
}

LONG CRegistryKey::WriteValue(IRegistryValue* value)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!value)
            return LONG(ERROR_INVALID_PARAMETER);
        // This writes through m_handle, so the key must have been opened for writing first.
        return reg::SetValue(m_handle, value->GetName(), value->GetType(), value->GetData(),
                             value->GetSize());
    });
}

LONG CRegistryKey::DeleteTree()
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        // Only the subkeys already listed are deleted, deepest first; their results are dropped,
        // and only the key's own deletion is answered.
        for (const Ref<IRegistryKey>& key : m_subKeys)
            key->DeleteTree();
        return DeleteRegistryKeyView(m_root, m_path, regaccess::ViewFlag(m_view));
    });
}

LONG CRegistryKey::DeleteValue(IRegistryValue* value)
{
    return NoThrow<LONG>(LONG(ERROR_NOT_ENOUGH_MEMORY), [&]() -> LONG {
        if (!value)
            return LONG(ERROR_INVALID_PARAMETER);
        // Like WriteValue, this needs the key open for writing.
        return reg::DeleteValue(m_handle, value->GetName());
    });
}
