// A stand-in extension manager library for the facade's tests: it records
// the folder it was given and the ids asked of it, and serves a counted
// object for the logging plug-in's id. Copied into a test's program folder
// as libSwitchyard.so. Built without GetSwitchyard (FAKE_SWITCHYARD_NO_GET)
// it stands for a damaged library.
#include "FakeSwitchyardState.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeSwitchyardState g_state;

class FakeLogger final : public CExtUnknown {
public:
    FakeLogger() { g_state.loggerRefs = 1; }
    void AddRef() override { ++g_state.loggerRefs; }
    void Release() override
    {
        if (--g_state.loggerRefs == 0)
            delete this;
    }
    const GUID* GetId() override { return &kCommonLoggerId; }
    void QueryInterface(const GUID&, CExtUnknown**) override {}
};

class FakeYard final : public ISwitchyard {
public:
    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        *out = nullptr;
        g_state.asked.push_back(id);
        if (id == kCommonLoggerId)
            *out = new FakeLogger();
    }
    ~FakeYard() = default;
};

} // namespace

#ifndef FAKE_SWITCHYARD_NO_GET
FAKE_EXPORT ISwitchyard* GetSwitchyard(const std::wstring& folder)
{
    g_state.folder = folder;
    return new FakeYard();
}
#endif

FAKE_EXPORT void DeleteSwitchyard(ISwitchyard* manager)
{
    ++g_state.deleted;
    delete static_cast<FakeYard*>(manager);
}

FAKE_EXPORT FakeSwitchyardState* FakeSwitchyardGetState()
{
    return &g_state;
}
