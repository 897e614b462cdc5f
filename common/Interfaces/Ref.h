// Ref.h - the one way to hold a reference-counted object past a call.
//
// Works for every counted interface of the suite: the service objects
// (CExtUnknown: void AddRef/Release) and the engine's results and snapshots
// (LONG AddRef/Release). Ownership is always explicit at the point where a
// raw pointer becomes a holder:
//   Ref<T>::Adopt(p)  takes over the one reference the caller already owns
//                     (what CreateInstance, GetInterface and every "returns
//                     an object" operation hand out);
//   Ref<T>::Share(p)  adds a reference of its own (a pointer borrowed from a
//                     call argument or another holder).
// Detach() hands the reference back out (to return it through an interface);
// Put() is an out-parameter that receives an owned reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/wintypes.h"

template <class T> class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}

    [[nodiscard]] static Ref Adopt(T* p) noexcept
    {
        Ref r;
        r.m_p = p;
        return r;
    }
    [[nodiscard]] static Ref Share(T* p) noexcept
    {
        if (p)
            p->AddRef();
        return Adopt(p);
    }

    Ref(const Ref& other) noexcept : m_p(other.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
    noexcept : m_p(other.get())
    {
        if (m_p)
            m_p->AddRef();
    }
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& other)
    noexcept : m_p(other.Detach()) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    void reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Gives the held reference to the caller; the holder is empty after.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    // Drops what is held and lends the slot to an operation that stores an
    // owned reference in it.
    T** Put() noexcept
    {
        reset();
        return &m_p;
    }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.m_p == b.m_p; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

// The count alone, atomic and starting at 1 (the creator's reference).
// Stream adapters whose contract starts them at 0 (the first AddRef is the
// creator's) say so with RefCount{0}.
class RefCount {
public:
    constexpr RefCount() noexcept = default;
    constexpr explicit RefCount(LONG initial) noexcept : m_count(initial) {}

    LONG Add() noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The count after the release; the owner deletes itself at 0.
    LONG Drop() noexcept { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    LONG Peek() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<LONG> m_count{1};
};

// Implements Base's AddRef and Release (void or LONG, whichever Base
// declares) over one RefCount; Release deletes the object at 0 through the
// virtual destructor declared here, so an interface without one of its own
// still deletes the whole object.
template <class Base> class RefCounted : public Base {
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
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    ::RefCount m_refs;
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

// The same for operations without a result.
template <class Body> void NoThrow(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}
