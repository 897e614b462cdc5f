// refcount.h - the one count and the one holder of reference-counted
// objects. They live in the layer so its own adapters (the archive
// library's streams) count the way the rest of the program does;
// common/Interfaces/Ref.h gives them to every other folder, with the
// counting base built on them.
//
// Ownership is always explicit at the point where a raw pointer becomes a
// holder:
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

namespace platform {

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

    // Not noexcept: Release may run a plug-in's code, and a caller that
    // guards against a plug-in breaking the rules resets inside NoThrow.
    void reset()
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
    friend bool operator==(const Ref& a, const T* p) noexcept { return a.m_p == p; }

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

} // namespace platform
