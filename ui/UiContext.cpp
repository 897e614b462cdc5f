// UiContext.cpp - the profile the toolkit uses.
#include "ui/UiContext.h"

#include <atomic>
#include <mutex>

namespace ui {

namespace {
// This profile serves whenever no other profile has been set.
MemoryProfile g_memoryProfile;
// The pointer is atomic, so Profile and SetProfile may run on different threads. The profile is
// not owned here and is never deleted.
std::atomic<IProfile*> g_profile{nullptr};
std::mutex g_stringsMutex;
StringTable g_strings;
} // namespace

std::wstring LoadToolkitString(UINT id)
{
    StringTable table;
    {
        std::lock_guard lock(g_stringsMutex);
        // The table is copied under the lock and called outside it, so a slow lookup does not hold
        // the mutex, and a lookup that calls SetStringTable does not deadlock.
        table = g_strings;
    }
    // When no table has been set, every id yields an empty string.
    return table ? table(id) : std::wstring();
}

void SetStringTable(StringTable table)
{
    std::lock_guard lock(g_stringsMutex);
    g_strings = std::move(table);
}

IProfile& Profile()
{
    IProfile* p = g_profile.load();
    // Setting a null profile returns lookups to the in-memory profile.
    return p != nullptr ? *p : g_memoryProfile;
}

void SetProfile(IProfile* profile)
{
    g_profile.store(profile);
}

const MemoryProfile::Value* MemoryProfile::FindLocked(const std::wstring& section, const std::wstring& entry,
                                                      DWORD type) const
{
    // The caller must hold mutex_. A value stored under another type reads as absent, so a string
    // entry makes GetInt return its default.
    auto it = values_.find({section, entry});
    return it == values_.end() || it->second.type != type ? nullptr : &it->second;
}

BOOL MemoryProfile::Put(const std::wstring& section, const std::wstring& entry, Value value)
{
    std::lock_guard lock(mutex_);
    // An existing value is replaced whatever its type.
    values_[{section, entry}] = std::move(value);
    return TRUE;
}

UINT MemoryProfile::GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue)
{
    std::lock_guard lock(mutex_);
    const Value* v = FindLocked(section, entry, REG_DWORD);
    // The int is converted to UINT, so a default of -1 comes back as the largest UINT.
    return static_cast<UINT>(v ? v->number : defaultValue);
}

BOOL MemoryProfile::WriteInt(const std::wstring& section, const std::wstring& entry, int value)
{
    return Put(section, entry, Value{.type = REG_DWORD, .number = value});
}

std::wstring MemoryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                      const std::wstring& defaultValue)
{
    std::lock_guard lock(mutex_);
    const Value* v = FindLocked(section, entry, REG_SZ);
    return v ? v->text : defaultValue;
}

BOOL MemoryProfile::WriteString(const std::wstring& section, const std::wstring& entry,
                                const std::wstring& value)
{
    return Put(section, entry, Value{.type = REG_SZ, .text = value});
}

BOOL MemoryProfile::GetBinary(const std::wstring& section, const std::wstring& entry, std::vector<BYTE>& data)
{
    std::lock_guard lock(mutex_);
    const Value* v = FindLocked(section, entry, REG_BINARY);
    // When the entry is absent, data is left untouched.
    if (v == nullptr)
        return FALSE;
    data = v->bytes;
    return TRUE;
}

BOOL MemoryProfile::WriteBinary(const std::wstring& section, const std::wstring& entry,
                                const std::vector<BYTE>& data)
{
    return Put(section, entry, Value{.type = REG_BINARY, .bytes = data});
}

BOOL MemoryProfile::DeleteValue(const std::wstring& section, const std::wstring& entry)
{
    std::lock_guard lock(mutex_);
    // Erasing an absent entry still reports success.
    values_.erase({section, entry});
    return TRUE;
}

} // namespace ui
