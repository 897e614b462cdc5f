// ThreatSuppressionManager.cpp - the in-memory lists of values, keys, texts
// and text pairs the suite changed itself.
#include "ThreatSuppressionManager.h"

#include <algorithm>

#include "CriticalSectionLock.h"
#include "platform/text.h"

namespace {

// The value text of a pair as it is compared: every "\r\n" taken out.
std::wstring WithoutLineBreaks(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

CRegistryValueSuppressionObject::~CRegistryValueSuppressionObject()
{
    if (m_value)
        m_value->Release();
}

CRegistryKeySuppressionObject::~CRegistryKeySuppressionObject()
{
    if (m_key)
        m_key->Release();
}

CThreatSuppressionManager::~CThreatSuppressionManager()
{
    for (auto* object : m_values)
        delete object;
    for (auto* object : m_keys)
        delete object;
}

LONG CThreatSuppressionManager::IsValueSuppressed(IRegistryValue* value)
{
    if (!value)
        return 0;
    CriticalSectionLock lock(m_lock);
    for (auto* object : m_values)
        if (value->Equals(object->Value()))
            return 1;
    return 0;
}

void CThreatSuppressionManager::AddValueSuppression(IRegistryValue* value)
{
    if (!value)
        return;
    try {
        IRegistryValue* copy = value->Clone();
        if (!copy)
            return;
        auto* object = new CRegistryValueSuppressionObject(copy);
        CriticalSectionLock lock(m_lock);
        try {
            m_values.push_back(object);
        } catch (...) {
            delete object;
        }
    } catch (...) {
        // Out of memory: the value is simply not suppressed.
    }
}

void CThreatSuppressionManager::RemoveValueSuppression(IRegistryValue* value)
{
    if (!value)
        return;
    CriticalSectionLock lock(m_lock);
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (value->Equals((*it)->Value())) {
            delete *it;
            m_values.erase(it);
            return;
        }
    }
}

LONG CThreatSuppressionManager::IsKeySuppressed(IRegistryKey* key)
{
    if (!key)
        return 0;
    CriticalSectionLock lock(m_lock);
    for (auto* object : m_keys)
        if (key->IsSame(object->Key()))
            return 1;
    return 0;
}

void CThreatSuppressionManager::AddKeySuppression(IRegistryKey* key)
{
    if (!key)
        return;
    try {
        IRegistryKey* copy = key->Clone();
        if (!copy)
            return;
        auto* object = new CRegistryKeySuppressionObject(copy);
        CriticalSectionLock lock(m_lock);
        try {
            m_keys.push_back(object);
        } catch (...) {
            delete object;
        }
    } catch (...) {
    }
}

void CThreatSuppressionManager::RemoveKeySuppression(IRegistryKey* key)
{
    if (!key)
        return;
    CriticalSectionLock lock(m_lock);
    for (auto it = m_keys.begin(); it != m_keys.end(); ++it) {
        if (key->IsSame((*it)->Key())) {
            delete *it;
            m_keys.erase(it);
            return;
        }
    }
}

LONG CThreatSuppressionManager::IsTextSuppressed(const std::wstring& text)
{
    const std::wstring upper = platform::text::ToUpper(text);
    CriticalSectionLock lock(m_lock);
    return std::find(m_texts.begin(), m_texts.end(), upper) != m_texts.end() ? 1 : 0;
}

void CThreatSuppressionManager::AddText(const std::wstring& text)
{
    try {
        std::wstring upper = platform::text::ToUpper(text);
        CriticalSectionLock lock(m_lock);
        m_texts.push_back(std::move(upper));
    } catch (...) {
    }
}

void CThreatSuppressionManager::RemoveText(const std::wstring& text)
{
    const std::wstring upper = platform::text::ToUpper(text);
    CriticalSectionLock lock(m_lock);
    auto it = std::find(m_texts.begin(), m_texts.end(), upper);
    if (it != m_texts.end())
        m_texts.erase(it);
}

LONG CThreatSuppressionManager::IsTextPairSuppressed(const std::wstring& keyText,
                                                     const std::wstring& valueText)
{
    const std::wstring key = platform::text::ToUpper(keyText);
    const std::wstring value = WithoutLineBreaks(valueText);
    CriticalSectionLock lock(m_lock);
    auto it = m_pairs.find(key);
    if (it == m_pairs.end())
        return 0;
    return std::find(it->second.begin(), it->second.end(), value) != it->second.end() ? 1 : 0;
}

void CThreatSuppressionManager::AddTextPair(const std::wstring& keyText, const std::wstring& valueText)
{
    try {
        std::wstring key = platform::text::ToUpper(keyText);
        CriticalSectionLock lock(m_lock);
        m_pairs[std::move(key)].push_back(valueText);
    } catch (...) {
    }
}

void CThreatSuppressionManager::RemoveTextPair(const std::wstring& keyText, const std::wstring& valueText)
{
    const std::wstring key = platform::text::ToUpper(keyText);
    const std::wstring value = WithoutLineBreaks(valueText);
    CriticalSectionLock lock(m_lock);
    auto it = m_pairs.find(key);
    if (it == m_pairs.end())
        return;
    auto found = std::find(it->second.begin(), it->second.end(), value);
    if (found != it->second.end())
        it->second.erase(found);
}
