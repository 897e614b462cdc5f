// CorvathManager.h - the job-control framework shared by the engine's job
// managers (the logging service's support log here, the scan and clean jobs
// of the engine host).
//
// A manager keeps a CThreadSafetyAdvisor (derived per manager). To start a
// job it takes the advisor's lock, raises m_lastJobId, creates its
// controller (derived from CCorvathController) with that id and lists it in
// m_controllers; then it starts the worker. The worker calls
// WaitWhilePaused and IsStopRequested wherever it may pause or stop, and
// SetStatus as it proceeds. When the worker ends, the manager calls
// RemoveController, which deletes the controller.
//
// A controller runs (run event set) or is paused (reset); independently it is
// stopping once Stop was called, which never goes back.
#pragma once

#include <map>

#include "ICorvathController.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

class CCorvathManager {
public:
    class CCorvathController : public virtual ICorvathController {
    public:
        explicit CCorvathController(LONG jobId);
        ~CCorvathController() override;
        CCorvathController(const CCorvathController&) = delete;
        CCorvathController& operator=(const CCorvathController&) = delete;

        LONG IsStopRequested() override;
        void WaitWhilePaused() override;
        LONG GetId() override;
        LONG GetStatus() override;
        void SetStatus(LONG status) override;
        void GetCurrentStatus(LONG* kind, std::wstring* text, LONG* count) override;
        void Pause() override;
        void Resume() override;
        LONG Stop() override;
        void Notify(LONG value) override;

    protected:
        // Re-entrant: a derived Resume may take it again while Stop holds it.
        platform::CriticalSection m_lock;
        LONG m_stopFlag = 0;
        // Manual reset, created signalled: a new job is not paused.
        platform::Event m_runEvent{true, true};
        LONG m_status = 0;
        const LONG m_jobId;
    };

    class CThreadSafetyAdvisor {
    public:
        CThreadSafetyAdvisor() = default;
        // Does not delete the controllers still listed: their workers own
        // them until they remove themselves.
        virtual ~CThreadSafetyAdvisor() = default;
        CThreadSafetyAdvisor(const CThreadSafetyAdvisor&) = delete;
        CThreadSafetyAdvisor& operator=(const CThreadSafetyAdvisor&) = delete;

        // Under the lock: when the controller's id is listed, erases it and
        // deletes the controller; an unlisted controller is left alone.
        void RemoveController(ICorvathController* controller);

        platform::CriticalSection m_lock;
        std::map<LONG, ICorvathController*> m_controllers;
        LONG m_lastJobId = 0;
    };
};
