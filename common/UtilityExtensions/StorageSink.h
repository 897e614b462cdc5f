// StorageSink.h - CStorageSink, the notice board of named integers that one
// extension manager's holders share (IStorageSink.h has the contract).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExtUnknownImpl.h"
#include "IStorageSink.h"
#include "platform/sync.h"

class ISwitchyard;

class CStorageSink : public CExtUnknownImpl<IStorageSink, IID_IStorageSink> {
public:
    // The host is not kept: the sink needs no other service.
    explicit CStorageSink(ISwitchyard* host);

    void IncrementValue(const std::wstring& name) override;
    void DecrementValue(const std::wstring& name) override;
    void SetValue(const std::wstring& name, LONG value) override;
    void GetValue(const std::wstring& name, LONG* value) override;

private:
    ~CStorageSink() override;

    struct ValueStore {
        platform::CriticalSection lock;
        std::map<std::wstring, LONG> values;
    };
    std::unique_ptr<ValueStore> m_store;
};
