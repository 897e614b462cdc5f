// Ref.h - the one way to hold a reference-counted object past a call.
//
// Works for every counted interface of the suite: the service objects
// (CExtUnknown: void AddRef/Release) and the engine's results and snapshots
// (LONG AddRef/Release). The holder Ref<T> and the count RefCount come from
// the platform layer (platform/refcount.h, where the rules of Adopt and
// Share are written); this header adds the counting base and the boundary
// helper.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "platform/refcount.h"
#include "platform/wintypes.h"

using platform::Ref;
using platform::RefCount;

// Holders for a list of owned references an operation handed out (a list
// filled through an out-parameter): each element is adopted.
template <class T> std::vector<Ref<T>> AdoptAll(const std::vector<T*>& owned)
{
    std::vector<Ref<T>> held;
    held.reserve(owned.size());
    for (T* p : owned)
        held.push_back(Ref<T>::Adopt(p));
    return held;
}

// Implements the AddRef and Release of Base and of every interface in More
// (void or LONG, whichever Base declares; one pair overrides them all) over
// one RefCount; Release deletes the object at 0 through the virtual
// destructor declared here, so an interface without one of its own still
// deletes the whole object.
template <class Base, class... More> class RefCounted : public Base, public More... {
public:
    using AddRefResult = decltype(std::declval<Base&>().AddRef());
    using ReleaseResult = decltype(std::declval<Base&>().Release());

    AddRefResult AddRef() override
    {
        const LONG n = m_refs.Add();
        if constexpr (!std::is_void_v<AddRefResult>)
            return static_cast<AddRefResult>(n);
        else
            (void)n;
    }
    ReleaseResult Release() override
    {
        const LONG n = m_refs.Drop();
        if (n == 0)
            delete this;
        if constexpr (!std::is_void_v<ReleaseResult>)
            return static_cast<ReleaseResult>(n);
    }

    // The current count, for diagnostics and tests; it may change at once
    // when other threads hold the object.
    LONG RefCount() const noexcept { return m_refs.Peek(); }

protected:
    using Base::Base;
    RefCounted() = default;
    // A contract that starts the count elsewhere says so here (the stream
    // adapters of the coder start at 0: the first AddRef is the creator's).
    explicit RefCounted(LONG initialCount) noexcept : m_refs(initialCount) {}
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    platform::RefCount m_refs;
};

// The one place where "no exception crosses an interface" is kept: runs
// `body` and turns any exception into `failure` (an error code, a null
// object, FALSE).
// Interface operations and plug-in entry points wrap their bodies in it
// instead of writing their own catch blocks.
template <class Result, class Body> Result NoThrow(Result failure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// The same for operations without a result: false when `body` threw, for a
// caller that tells what went wrong.
template <class Body> bool NoThrow(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        return false;
    }
}
