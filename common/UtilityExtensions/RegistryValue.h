// RegistryValue.h - CRegistryValue, a registry value's place, type and data
// (IRegistryValue.h has the contract).
#pragma once

#include "Ref.h"
#include <atomic>
#include <string>
#include <vector>

#include "IRegistryValue.h"

class IRegistryKey;

class CRegistryValue : public RefCounted<IRegistryValue> {
public:
    // No data; the count is 1 (the creator's).
    CRegistryValue(platform::reg::HKEY root, std::wstring keyPath, std::wstring name, DWORD type, LONG view);

    IRegistryValue* Clone() override;
    platform::reg::HKEY GetRoot() override { return m_root; }
    std::wstring GetKeyPath() override { return m_keyPath; }
    LONG GetView() override { return m_view; }
    std::wstring GetName() override { return m_name; }
    DWORD GetType() override { return m_type; }
    std::wstring GetString() override;
    DWORD GetDword() override;
    std::wstring GetBinaryText() override;
    std::wstring GetDwordText() override;
    std::wstring GetDataText() override;
    const BYTE* GetData() override;
    DWORD GetSize() override;
    void SetData(const BYTE* data, DWORD size, DWORD type) override;
    void SetDword(DWORD value) override;
    void SetString(const std::wstring& text) override;
    BOOL Equals(IRegistryValue* other) override;
    BOOL SameNameAndType(IRegistryValue* other) override;
    BOOL Exists() override;
    LONG CreateAndWrite() override;
    LONG Read(BOOL readOnly) override;
    LONG Delete() override;

    // Replaces the data with bytes already in a vector (no copy).
    void TakeData(std::vector<BYTE>&& data, DWORD type);

protected:
    virtual ~CRegistryValue();

private:
    // The closed key object that holds this value; null when memory runs out.
    IRegistryKey* MakeKey();

    platform::reg::HKEY m_root;
    std::wstring m_keyPath;
    std::wstring m_name;
    DWORD m_type;
    std::vector<BYTE> m_data; // empty: no data
    LONG m_view;
};
