// regkey.h - the one owning handle of an open registry key: closed when the
// holder goes, moved (never copied), and handed to OpenKey/CreateKey through
// Put(). Code that keeps a key past a call holds it in a Key instead of
// calling CloseKey on every path.
#pragma once

#include <string_view>
#include <utility>

#include "platform/registry.h"

namespace platform::reg {

class Key {
public:
    Key() = default;
    explicit Key(HKEY key) noexcept : m_key(key) {}
    ~Key() { Close(); }
    Key(Key&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    Key& operator=(Key&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // OpenKey / CreateKey into this holder (a key held before is closed
    // first); the Win32 result.
    LONG Open(HKEY parent, std::wstring_view subKey, REGSAM access, DWORD options = 0)
    {
        return OpenKey(parent, subKey, access, Put(), options);
    }
    LONG Create(HKEY parent, std::wstring_view subKey, REGSAM access, DWORD* disposition = nullptr)
    {
        return CreateKey(parent, subKey, access, Put(), disposition);
    }

    void Close() noexcept
    {
        if (m_key)
            CloseKey(std::exchange(m_key, nullptr));
    }
    // Closes what is held and lends the slot to a call that stores an open
    // key in it.
    HKEY* Put() noexcept
    {
        Close();
        return &m_key;
    }
    // Gives the key to the caller, who closes it.
    [[nodiscard]] HKEY Detach() noexcept { return std::exchange(m_key, nullptr); }

    HKEY get() const noexcept { return m_key; }
    explicit operator bool() const noexcept { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

} // namespace platform::reg
