// ExtUnknownImpl.h - the reference counting and identity that every service
// class of a plug-in repeats: derive the service from
// CExtUnknownImpl<IYourService, IID_IYourService> and implement the
// interface's own operations.
//
// The count starts at 1 (the creator's reference) and is atomic, so a kept
// service may be shared by jobs on several threads. Release deletes the
// object through its virtual destructor when the count reaches 0.
// QueryInterface answers the object's own id only.
//
// A class that serves several ids (a specialist with cleaning steps, the
// definitions database with its views) writes its own QueryInterface.
#pragma once

#include <atomic>

#include "ExtUnknown.h"
#include "platform/wintypes.h"

template <class Interface, const GUID& Iid> class CExtUnknownImpl : public Interface {
public:
    void AddRef() override { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    void Release() override
    {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    const GUID* GetId() override { return &Iid; }

    void QueryInterface(const GUID& id, CExtUnknown** out) override
    {
        if (!out || !(id == Iid))
            return;
        *out = this;
        if (*out)
            (*out)->AddRef();
    }

    // The current count, for diagnostics and tests; it may change at once
    // when other threads hold the object.
    LONG RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    CExtUnknownImpl() = default;
    CExtUnknownImpl(const CExtUnknownImpl&) = delete;
    CExtUnknownImpl& operator=(const CExtUnknownImpl&) = delete;

private:
    std::atomic<LONG> m_refCount{1};
};
