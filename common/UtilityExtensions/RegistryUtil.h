// RegistryUtil.h - CRegistryUtil, the engine's registry toolkit
// (IRegistryUtil.h has the contract).
#pragma once

#include "ExtUnknownImpl.h"
#include "IRegistryUtil.h"

// Holds no state: every method works from its arguments, and each key or value object it returns
// is new, with the one reference its constructor gives, which the caller then holds.
class CRegistryUtil : public CExtUnknownImpl<IRegistryUtil, IID_IRegistryUtil> {
public:
    CRegistryUtil() = default;

    IRegistryKey* OpenKey(platform::reg::HKEY root, const std::wstring& path, LONG view) override;
    IRegistryValue* OpenValue(platform::reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                              DWORD type, LONG view) override;
    IRegistryKey* KeyOfValue(IRegistryValue* value) override;
    platform::reg::HKEY RootFromName(const std::wstring& name) override;
    std::wstring NameFromRoot(platform::reg::HKEY root) override;
    std::wstring ValueDisplayPath(IRegistryValue* value) override;
    std::wstring KeyDisplayPath(IRegistryKey* key) override;
    std::wstring ShortRootName(const std::wstring& longName) override;
    BOOL GetGuidKeyName(IRegistryKey* key, std::wstring& name) override;
    BOOL IsValueGuid(IRegistryValue* value) override;
    BOOL TrimLastComponent(std::wstring& path) override;
    BOOL TrimFirstComponent(std::wstring& path) override;
    BOOL LastComponent(std::wstring& path) override;
    BOOL ValueExists(platform::reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                     LONG view) override;
    platform::reg::HKEY RootFromSectionId(int sectionId) override;

private:
    // Private, so outside code can neither delete the object directly nor create one on the stack.
    ~CRegistryUtil() override = default;

    // Not part of the interface and not wrapped in NoThrow; KeyDisplayPath and ValueDisplayPath
    // call it inside their own NoThrow, which catches any allocation failure here.
    std::wstring DisplayPath(platform::reg::HKEY root, std::wstring path);
};
