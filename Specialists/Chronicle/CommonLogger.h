// CommonLogger.h - CCommonLogger, the system-state logger (ICommonLogger.h
// has the contract), and CChronicleFactory, the plug-in's factory, which
// serves one logger per extension manager.
#pragma once

#include "ExtUnknownImpl.h"
#include "ExtensionFactory.h"
#include "ICommonLogger.h"
#include "Ref.h"
#include "platform/sync.h"

class ISwitchyard;

class CCommonLogger : public CExtUnknownImpl<ICommonLogger, IID_ICommonLogger> {
public:
    // The host is the extension manager that loaded the plug-in; it is not
    // counted and outlives the logger's use.
    explicit CCommonLogger(ISwitchyard* host) : m_host(host) {}

    LogRegHookList* GetRegistryHookEntries(std::wstring userKey) override;
    void FreeRegistryHookEntries(LogRegHookList* list) override;
    LogSystemSettingList* GetSystemSettingEntries(std::wstring userKey) override;
    void FreeSystemSettingEntries(LogSystemSettingList* list) override;
    LogFileList* GetProcessFileEntries() override;
    void FreeProcessFileEntries(LogFileList* list) override;
    LogFileList* GetInternetCacheEntries(const LogExtensionList* extensions) override;
    void FreeInternetCacheEntries(LogFileList* list) override;
    LogFileList* GetScheduledTaskEntries() override;
    void FreeScheduledTaskEntries(LogFileList* list) override;

private:
    ~CCommonLogger() override = default;

    ISwitchyard* m_host;
};

class CChronicleFactory : public CExtensionFactory {
public:
    explicit CChronicleFactory(ISwitchyard* host) : m_host(host) {}

    void GetInterfaceIds(ExtensionIdList** out) override;
    void FreeInterfaceIds(ExtensionIdList* list) override;
    // The shared logger with one more reference for IID_ICommonLogger (made
    // on the first request; the factory keeps one reference); null for any
    // other id.
    CExtUnknown* CreateInstance(const GUID& id) override;

private:
    ~CChronicleFactory() override;

    platform::CriticalSection m_lock;
    ISwitchyard* m_host;
    Ref<CCommonLogger> m_logger;
};
