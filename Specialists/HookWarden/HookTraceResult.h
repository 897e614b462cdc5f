// HookTraceResult.h - CRegHookTraceResult: a registry entry that starts a
// file another specialist reported. Its item is the file; the entry is kept
// as root, key path and (for a value hook) value name and type.
#pragma once

#include <string>

#include "IIgnoreManager.h"
#include "TraceResult.h"
#include "platform/registry.h"

class CRegHookTraceResult final : public CTraceResult {
public:
    CRegHookTraceResult(std::wstring filePath, LONG hookKind, LONG view)
        : m_filePath(std::move(filePath)), m_hookKind(hookKind), m_view(view)
    {
    }

    LONG GetTraceNumber() override { return m_traceNumber; }
    std::wstring GetItemPath() override { return m_filePath; }
    LONG AddToIgnoreList(IIgnoreManager* manager) override
    {
        return manager ? manager->AddRegistryKey(m_root, m_filePath, GetMalwareName()) : 0;
    }
    LONG RemoveFromIgnoreList(IIgnoreManager* manager) override
    {
        return manager ? manager->RemoveRegistryKey(m_root, m_filePath) : 0;
    }
    LONG IsIgnored(IIgnoreManager* manager) override
    {
        return manager ? manager->IsRegistryKeyIgnored(m_root, m_filePath) : 0;
    }

    std::wstring GetFilePath() const { return m_filePath; }
    LONG GetHookKind() const { return m_hookKind; }
    platform::reg::HKEY GetRoot() const { return m_root; }
    const std::wstring& GetKeyPath() const { return m_keyPath; }
    const std::wstring& GetValueName() const { return m_valueName; }
    DWORD GetValueType() const { return m_valueType; }
    LONG GetView() const { return m_view; }

    void SetTraceNumber(LONG number) { m_traceNumber = number; }
    // A hook that is a whole key.
    void SetLocation(platform::reg::HKEY root, const std::wstring& keyPath)
    {
        m_root = root;
        m_keyPath = keyPath;
    }
    void SetValueLocation(platform::reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                          DWORD type)
    {
        SetLocation(root, keyPath);
        m_valueName = name;
        m_valueType = type;
    }

private:
    std::wstring m_filePath;
    LONG m_hookKind;
    LONG m_traceNumber = 0;
    platform::reg::HKEY m_root = nullptr;
    std::wstring m_keyPath;
    std::wstring m_valueName;
    DWORD m_valueType = 0;
    LONG m_view;
};
