// StorageSink.cpp - named integers under one lock.
#include "StorageSink.h"

#include <cstdint>

#include "CriticalSectionLock.h"

namespace {
// Wraps around like the 32-bit counters the values are, instead of
// overflowing a signed integer.
LONG AddWrapping(LONG value, LONG delta)
{
    return static_cast<LONG>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
}
} // namespace

CStorageSink::CStorageSink(ISwitchyard*) : m_store(std::make_unique<ValueStore>()) {}

CStorageSink::~CStorageSink() = default;

void CStorageSink::IncrementValue(const std::wstring& name)
{
    // Out of memory for a new name: the count stays as it was.
    NoThrow([&] {
        CriticalSectionLock lock(m_store->lock);
        auto [it, inserted] = m_store->values.try_emplace(name, 1);
        if (!inserted)
            it->second = AddWrapping(it->second, 1);
    });
}

void CStorageSink::DecrementValue(const std::wstring& name)
{
    NoThrow([&] {
        CriticalSectionLock lock(m_store->lock);
        auto it = m_store->values.find(name);
        if (it != m_store->values.end())
            it->second = AddWrapping(it->second, -1);
    });
}

void CStorageSink::SetValue(const std::wstring& name, LONG value)
{
    // Out of memory for a new name: nothing is stored.
    NoThrow([&] {
        CriticalSectionLock lock(m_store->lock);
        m_store->values.insert_or_assign(name, value);
    });
}

void CStorageSink::GetValue(const std::wstring& name, LONG* value)
{
    NoThrow([&] {
        if (!value)
            return;
        CriticalSectionLock lock(m_store->lock);
        auto it = m_store->values.find(name);
        if (it != m_store->values.end())
            *value = it->second;
    });
}
