// ThreatSuppressionManager.cpp - the in-memory lists of values, keys, texts
// and text pairs the suite changed itself.
#include "ThreatSuppressionManager.h"

#include <algorithm>
#include <memory>

#include "CriticalSectionLock.h"
#include "platform/text.h"

namespace {

// The value text of a pair as it is compared: every "\r\n" taken out.
std::wstring WithoutLineBreaks(const std::wstring& text)
{
    // Builds a new string rather than editing in place; the output is never longer than the input,
    // so one reserve is enough. For example, "a\r\nb" becomes "ab", while a lone "\r" or "\n" is
    // kept.
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Checking i + 1 first keeps a trailing "\r" and avoids reading past the end.
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The value and the key lists work alike; `same(object)` tells whether a
// listed object stands for the value or key asked about.
template <typename Object, typename Same>
LONG IsListed(platform::CriticalSection& lock, const std::vector<Object*>& list, Same same)
{
    // The lock is held for the whole scan, so an add or remove on another thread cannot change the
    // vector while it is being walked.
    CriticalSectionLock guard(lock);
    for (Object* object : list)
        if (same(object))
            return 1;
    return 0;
}

// Lists a copy of `item` (a value or a key); out of memory, the item is
// simply not suppressed.
template <typename Object, typename Item>
void ListCopy(platform::CriticalSection& lock, std::vector<Object*>& list, Item* item)
{
    // A null item lists nothing.
    if (!item)
        return;
    NoThrow([&] {
        // The list keeps a clone, not the caller's object; if the clone is null, nothing is
        // listed.
        auto copy = Ref<Item>::Adopt(item->Clone());
        if (!copy)
            return;
        // The wrapper is built before the lock is taken, so allocation happens outside the
        // critical section.
        auto object = std::make_unique<Object>(std::move(copy));
        CriticalSectionLock guard(lock);
        list.push_back(object.get());
        // Ownership moves to the list only after push_back succeeds. If push_back throws, the
        // unique_ptr still deletes the wrapper.
        object.release(); // the list owns it now
    });
}

// Takes the first matching object off the list.
template <typename Object, typename Same>
void Unlist(platform::CriticalSection& lock, std::vector<Object*>& list, Same same)
{
    // Only the first match is removed, so an item added twice needs two removals.
    CriticalSectionLock guard(lock);
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (same(*it)) {
            // The wrapper is deleted before its pointer is erased, and the loop returns at once
            // because erase invalidates the iterator.
            delete *it;
            list.erase(it);
            return;
        }
    }
}

} // namespace

// The vectors hold raw owning pointers, so each wrapper is deleted here. No lock is taken.
CThreatSuppressionManager::~CThreatSuppressionManager()
{
    for (auto* object : m_values)
        delete object;
    for (auto* object : m_keys)
        delete object;
}

LONG CThreatSuppressionManager::IsValueSuppressed(IRegistryValue* value)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!value)
            return 0;
        // Each listed copy is compared through the asked value's Equals. The lambda gets Unlist's
        // and IsListed's object type through auto.
        return IsListed(m_lock, m_values, [value](auto* object) { return value->Equals(object->Value()); });
    });
}

void CThreatSuppressionManager::AddValueSuppression(IRegistryValue* value)
{
    NoThrow([&] { ListCopy(m_lock, m_values, value); });
}

void CThreatSuppressionManager::RemoveValueSuppression(IRegistryValue* value)
{
    NoThrow([&] {
        if (value)
            Unlist(m_lock, m_values, [value](auto* object) { return value->Equals(object->Value()); });
    });
}

LONG CThreatSuppressionManager::IsKeySuppressed(IRegistryKey* key)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!key)
            return 0;
        // Keys are matched with IsSame rather than Equals.
        return IsListed(m_lock, m_keys, [key](auto* object) { return key->IsSame(object->Key()); });
    });
}

void CThreatSuppressionManager::AddKeySuppression(IRegistryKey* key)
{
    NoThrow([&] { ListCopy(m_lock, m_keys, key); });
}

void CThreatSuppressionManager::RemoveKeySuppression(IRegistryKey* key)
{
    NoThrow([&] {
        if (key)
            Unlist(m_lock, m_keys, [key](auto* object) { return key->IsSame(object->Key()); });
    });
}

LONG CThreatSuppressionManager::IsTextSuppressed(const std::wstring& text)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // Texts are stored and looked up upper-cased, so "Run" and "RUN" match. Apart from case,
        // the match must be exact.
        const std::wstring upper = platform::text::ToUpper(text);
        CriticalSectionLock lock(m_lock);
        return std::find(m_texts.begin(), m_texts.end(), upper) != m_texts.end() ? 1 : 0;
    });
}

void CThreatSuppressionManager::AddText(const std::wstring& text)
{
    NoThrow([&] {
        std::wstring upper = platform::text::ToUpper(text);
        CriticalSectionLock lock(m_lock);
        // Duplicates are allowed, and RemoveText takes off one at a time.
        m_texts.push_back(std::move(upper));
    });
}

void CThreatSuppressionManager::RemoveText(const std::wstring& text)
{
    NoThrow([&] {
        const std::wstring upper = platform::text::ToUpper(text);
        CriticalSectionLock lock(m_lock);
        auto it = std::find(m_texts.begin(), m_texts.end(), upper);
        // Only the first equal entry is erased; absent text is ignored.
        if (it != m_texts.end())
            m_texts.erase(it);
    });
}

LONG CThreatSuppressionManager::IsTextPairSuppressed(const std::wstring& keyText,
                                                     const std::wstring& valueText)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        const std::wstring key = platform::text::ToUpper(keyText);
        // The key is case-folded, but the value is not. Each "\r\n" is stripped from the value, so
        // "a\r\nb" looks for a listed "ab".
        const std::wstring value = WithoutLineBreaks(valueText);
        CriticalSectionLock lock(m_lock);
        // The lookup is a map search on the key, then a linear search through that key's values.
        auto it = m_pairs.find(key);
        if (it == m_pairs.end())
            return 0;
        return std::find(it->second.begin(), it->second.end(), value) != it->second.end() ? 1 : 0;
    });
}

void CThreatSuppressionManager::AddTextPair(const std::wstring& keyText, const std::wstring& valueText)
{
    NoThrow([&] {
        std::wstring key = platform::text::ToUpper(keyText);
        CriticalSectionLock lock(m_lock);
        // operator[] creates an empty list the first time a key is seen. Repeated values are kept
        // side by side.
        m_pairs[std::move(key)].push_back(valueText);
    });
}

void CThreatSuppressionManager::RemoveTextPair(const std::wstring& keyText, const std::wstring& valueText)
{
    NoThrow([&] {
        const std::wstring key = platform::text::ToUpper(keyText);
        const std::wstring value = WithoutLineBreaks(valueText);
        CriticalSectionLock lock(m_lock);
        auto it = m_pairs.find(key);
        if (it == m_pairs.end())
            return;
        auto found = std::find(it->second.begin(), it->second.end(), value);
        if (found != it->second.end())
            it->second.erase(found);
    });
}
