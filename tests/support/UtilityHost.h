// UtilityHost.h - an extension manager that serves the Utility services from
// a factory of its own, for tests and benchmarks that need them without the
// plug-in folder (link tavlo_utility).
#pragma once

#include "ISwitchyard.h"
#include "UtilityExtensionFactory.h"

namespace testsupport {

class UtilityHost : public ISwitchyard {
public:
    UtilityHost() : m_factory(new CUtilityExtensionFactory(this)) {}
    ~UtilityHost() { m_factory->Release(); }
    UtilityHost(const UtilityHost&) = delete;
    UtilityHost& operator=(const UtilityHost&) = delete;

    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        if (out)
            *out = m_factory->CreateInstance(id);
    }

private:
    CUtilityExtensionFactory* m_factory;
};

} // namespace testsupport
