// ExtUnknownImpl.h - the reference counting and identity that every service
// class of a plug-in repeats: derive the service from
// CExtUnknownImpl<IYourService, IID_IYourService> and implement the
// interface's own operations.
//
// The count is the suite's one counting base (RefCounted, Ref.h): it starts
// at 1 (the creator's reference) and is atomic, so a kept service may be
// shared by jobs on several threads.
// QueryInterface answers the object's own id only.
//
// A class that serves several ids (a specialist with cleaning steps, the
// definitions database with its views) writes its own QueryInterface.
#pragma once

#include "ExtUnknown.h"
#include "Ref.h"
#include "platform/wintypes.h"

template <class Interface, const GUID& Iid> class CExtUnknownImpl : public RefCounted<Interface> {
public:
    const GUID* GetId() override { return &Iid; }

    void QueryInterface(const GUID& id, CExtUnknown** out) override
    {
        if (!out || !(id == Iid))
            return;
        *out = this;
        if (*out)
            (*out)->AddRef();
    }

protected:
    CExtUnknownImpl() = default;
};
