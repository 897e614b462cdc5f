// SecretSetting.h - a key or password that older files were written with and
// that stays a setting: the program may set it, else an environment variable
// names it, else the built-in value those files need applies.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Zeroes memory that held a secret, in a way the compiler keeps.
void WipeBytes(void* p, std::size_t n);

class CSecretSetting {
public:
    // Both texts must outlive the setting (string literals in practice).
    constexpr CSecretSetting(const char* builtIn, const char* variable)
        : m_builtIn(builtIn), m_variable(variable)
    {
    }
    CSecretSetting(const CSecretSetting&) = delete;
    CSecretSetting& operator=(const CSecretSetting&) = delete;

    // The value set by the program, else the variable when it is set and not
    // empty, else the built-in value.
    std::string Get() const;
    // An empty value goes back to the variable or the built-in value. The
    // value it replaces is wiped from memory.
    void Set(std::string_view value);

private:
    const char* m_builtIn;
    const char* m_variable;
    mutable std::mutex m_lock;
    std::optional<std::string> m_override;
};
