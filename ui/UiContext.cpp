// UiContext.cpp - the profile the toolkit uses.
#include "ui/UiContext.h"

#include <atomic>
#include <mutex>

namespace ui {

namespace {
MemoryProfile g_memoryProfile;
std::atomic<IProfile*> g_profile{nullptr};
std::mutex g_stringsMutex;
StringTable g_strings;
} // namespace

std::wstring LoadToolkitString(UINT id)
{
    StringTable table;
    {
        std::lock_guard lock(g_stringsMutex);
        table = g_strings;
    }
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
    return p != nullptr ? *p : g_memoryProfile;
}

void SetProfile(IProfile* profile)
{
    g_profile.store(profile);
}

UINT MemoryProfile::GetInt(const std::wstring& section, const std::wstring& entry, int defaultValue)
{
    std::lock_guard lock(mutex_);
    auto it = values_.find({section, entry});
    if (it == values_.end() || it->second.type != REG_DWORD)
        return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(it->second.number);
}

BOOL MemoryProfile::WriteInt(const std::wstring& section, const std::wstring& entry, int value)
{
    std::lock_guard lock(mutex_);
    Value& v = values_[{section, entry}];
    v = Value{};
    v.type = REG_DWORD;
    v.number = value;
    return TRUE;
}

std::wstring MemoryProfile::GetString(const std::wstring& section, const std::wstring& entry,
                                      const std::wstring& defaultValue)
{
    std::lock_guard lock(mutex_);
    auto it = values_.find({section, entry});
    if (it == values_.end() || it->second.type != REG_SZ)
        return defaultValue;
    return it->second.text;
}

BOOL MemoryProfile::WriteString(const std::wstring& section, const std::wstring& entry,
                                const std::wstring& value)
{
    std::lock_guard lock(mutex_);
    Value& v = values_[{section, entry}];
    v = Value{};
    v.type = REG_SZ;
    v.text = value;
    return TRUE;
}

BOOL MemoryProfile::GetBinary(const std::wstring& section, const std::wstring& entry, std::vector<BYTE>& data)
{
    std::lock_guard lock(mutex_);
    auto it = values_.find({section, entry});
    if (it == values_.end() || it->second.type != REG_BINARY)
        return FALSE;
    data = it->second.bytes;
    return TRUE;
}

BOOL MemoryProfile::WriteBinary(const std::wstring& section, const std::wstring& entry,
                                const std::vector<BYTE>& data)
{
    std::lock_guard lock(mutex_);
    Value& v = values_[{section, entry}];
    v = Value{};
    v.type = REG_BINARY;
    v.bytes = data;
    return TRUE;
}

} // namespace ui
