// SpecialistBase.h - what every specialist of the plug-ins shares: one
// atomic count and one identity for all of its CExtUnknown parts, the
// interface look-up over its step interfaces, and the event and clean
// conventions.
#pragma once

#include <functional>
#include <string>
#include <tuple>

#include "ExtUnknown.h"
#include "FindingsCache.h"
#include "ILoggingManager.h"
#include "ISpecialist.h"
#include "ISpecialistClientWrapper.h"
#include "Ref.h"

// A step interface and its id, as QueryInterface compares them.
template <class Interface, const GUID& Iid> struct Step {
    using Type = Interface;
    static const GUID& Id() { return Iid; }
};

// Steps are listed in the order QueryInterface compares them; the class
// derives from ISpecialist and every step's interface.
template <const GUID& ClassId, class... Steps>
class CSpecialistBase : public RefCounted<ISpecialist, typename Steps::Type...> {
public:
    const GUID* GetId() override { return &ClassId; }
    void QueryInterface(const GUID& id, CExtUnknown** out) override
    {
        if (!out)
            return;
        (void)(Answer<Steps>(id, out) || ...);
    }
    void ReleaseData(LONG jobId) override { m_cache.Release(jobId); }

    ~CSpecialistBase() override = default;

protected:
    CSpecialistBase() = default;

    FindingsCache m_cache;

private:
    template <class S> bool Answer(const GUID& id, CExtUnknown** out)
    {
        if (!(id == S::Id()))
            return false;
        CExtUnknown* part = static_cast<typename S::Type*>(this);
        part->AddRef();
        *out = part;
        return true;
    }
};

namespace specialists {

// A service of the Utility plug-in through the host; null when not served.
template <class T> Ref<T> Service(ISpecialistClientWrapper* host, const GUID& id)
{
    return Ref<T>::Adopt(GetHostService<T>(host, id));
}

// One event record with the calling thread's last error code taken right
// before the call; the old-data text is always empty here.
void LogEvent(ILoggingManager* log, const wchar_t* event, const std::wstring& data,
              const std::wstring& malwareName);
// "MalDataID-<id>", the malware-name text of IGNORED events.
std::wstring MalDataIdText(LONG malSpecJoinId);

// The clean convention: for every finding cached under the clean job's id,
// each selected entry of the job's list with the same trace number is passed
// to `handle` (cached finding, entry). `before` runs ahead of each cached
// finding's entries (may be empty); after them comes the pause and stop
// test, and a stop ends the walk.
using CleanHandler = std::function<void(ITraceResult* cached, ITraceResult* entry)>;
void ForEachCleanRequest(const FindingsCache& cache, ICleanController* controller,
                         const std::function<void(ITraceResult* cached)>& before, const CleanHandler& handle,
                         bool pauseAndStop = true);

} // namespace specialists
