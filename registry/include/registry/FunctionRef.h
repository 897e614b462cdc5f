// FunctionRef.h - a callable passed down for the length of one call, without
// the copy and the heap block a std::function makes of a lambda that captures
// more than a pointer or two. The registry walks hand one to the engine for
// every key they open, so that cost was paid once per key.
//
// It only refers to the callable: the callable must outlive the call it is
// passed to (a lambda written in the argument list does).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <typename Signature> class FunctionRef;

template <typename R, typename... Args> class FunctionRef<R(Args...)> {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
        FunctionRef(F&& f)
    noexcept // NOLINT(google-explicit-constructor): stands in for a lambda argument
        : m_object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          m_call([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          })
    {
    }

    R operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

private:
    void* m_object;
    R (*m_call)(void*, Args...);
};
