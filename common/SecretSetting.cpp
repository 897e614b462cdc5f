// SecretSetting.cpp - the override, variable and built-in value of a secret.
#include "SecretSetting.h"

#include <cstdlib>

void WipeBytes(void* p, std::size_t n)
{
    // Volatile writes keep the compiler from dropping the zeroing as dead stores.
    volatile auto* b = static_cast<volatile unsigned char*>(p);
    while (n--)
        *b++ = 0;
}

std::string CSecretSetting::Get() const
{
    {
        std::lock_guard lock(m_lock);
        if (m_override)
            return *m_override;
    }
    const char* env = std::getenv(m_variable);
    // An empty variable counts as unset and falls through to the built-in value.
    if (env != nullptr && *env != '\0')
        return env;
    return m_builtIn;
}

void CSecretSetting::Set(std::string_view value)
{
    std::lock_guard lock(m_lock);
    if (m_override)
        WipeBytes(m_override->data(), m_override->size());
    // An empty value drops the override, whose old bytes were zeroed above.
    if (value.empty())
        m_override.reset();
    else
        m_override.emplace(value);
}
