// ScopedKey.h - an open registry key that closes itself.
#pragma once

#include <string_view>
#include <utility>

#include "platform/registry.h"

// Owns at most one registry handle at a time; copying is deleted and a move nulls the source, so a
// handle passed on by moves is closed once.
class ScopedKey {
public:
    using HKEY = platform::reg::HKEY;

    ScopedKey() = default;
    explicit ScopedKey(HKEY key) : m_key(key) {}
    ~ScopedKey() { Close(); }
    ScopedKey(ScopedKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    ScopedKey& operator=(ScopedKey&& other) noexcept
    {
        if (this != &other) {
            // Closing first releases the handle held before it would be overwritten.
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    // RegOpenKeyExW; closes a key held before. Returns the Win32 result.
    LONG Open(HKEY parent, std::wstring_view subKey, REGSAM access)
    {
        Close();
        return platform::reg::OpenKey(parent, subKey, access, &m_key);
    }

    void Close()
    {
        // exchange nulls m_key before CloseKey runs, so a second Close or the destructor then does
        // nothing.
        if (m_key)
            platform::reg::CloseKey(std::exchange(m_key, nullptr));
    }

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};
