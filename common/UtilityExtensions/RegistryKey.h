// RegistryKey.h - CRegistryKey, a registry key with an optional open handle
// and the lists its loads fill (IRegistryKey.h has the contract).
#pragma once

#include "Ref.h"
#include <atomic>
#include <string>
#include <vector>

#include "IRegistryKey.h"

class CRegistryKey : public RefCounted<IRegistryKey> {
public:
    // Closed, empty lists; the count is 1 (the creator's).
    CRegistryKey(platform::reg::HKEY root, std::wstring path, LONG view);

    IRegistryKey* Clone() override;
    platform::reg::HKEY GetRoot() override { return m_root; }
    std::wstring GetPath() override { return m_path; }
    LONG GetView() override { return m_view; }
    DWORD GetSubKeyCount() override { return DWORD(m_subKeys.size()); }
    IRegistryKey* GetSubKey(DWORD index) override;
    DWORD GetValueCount() override { return DWORD(m_values.size()); }
    IRegistryValue* GetValue(DWORD index) override;
    BOOL Exists() override;
    BOOL ContainsValue(IRegistryValue* value) override;
    BOOL IsSameKey(platform::reg::HKEY root, const std::wstring& path) override;
    BOOL IsSame(IRegistryKey* other) override;
    LONG Create() override;
    LONG Open(BOOL readOnly) override;
    LONG Close() override;
    LONG LoadSubKeys(BOOL recursive) override;
    LONG LoadValues() override;
    IRegistryKey* GetParent() override;
    LONG CreateKeyPath(platform::reg::HKEY root, const std::wstring& path, LONG view) override;
    IRegistryValue* MakeValueFrom(IRegistryValue* value) override;
    IRegistryValue* MakeValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size) override;
    LONG WriteValue(IRegistryValue* value) override;
    LONG DeleteTree() override;
    LONG DeleteValue(IRegistryValue* value) override;

protected:
    virtual ~CRegistryKey();

private:
    // LoadSubKeys(TRUE) of a key `depth` levels below the one it began at.
    LONG LoadTree(std::size_t depth);

    // MakeValue's work, with the reason it made nothing: 0, the query's code
    // (the value is not there), or ERROR_NOT_ENOUGH_MEMORY.
    LONG NewValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size, IRegistryValue** out);

    platform::reg::HKEY m_root;
    std::wstring m_path;
    // Opened and closed by the caller through Open and Close.
    platform::reg::HKEY m_handle = nullptr;
    std::vector<Ref<IRegistryKey>> m_subKeys;
    std::vector<Ref<IRegistryValue>> m_values;
    LONG m_view;
};
