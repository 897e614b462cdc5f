// ThreatSuppressionManager.h - CThreatSuppressionManager, the changes the
// suite made itself (IThreatSuppressionManager.h has the contract).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ExtUnknownImpl.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "IThreatSuppressionManager.h"
#include "Ref.h"
#include "platform/sync.h"

// Owns a copy of a registry value, data included; released with the object.
class CRegistryValueSuppressionObject {
public:
    // Takes the Ref by value and moves it in, so the wrapper holds the only reference this code
    // adds.
    explicit CRegistryValueSuppressionObject(Ref<IRegistryValue> copy) : m_value(std::move(copy)) {}
    // Returns the pointer without adding a reference; it stays valid only while this wrapper
    // lives.
    IRegistryValue* Value() const { return m_value.get(); }

private:
    Ref<IRegistryValue> m_value;
};

// Owns a copy of a registry key.
class CRegistryKeySuppressionObject {
public:
    explicit CRegistryKeySuppressionObject(Ref<IRegistryKey> copy) : m_key(std::move(copy)) {}
    IRegistryKey* Key() const { return m_key.get(); }

private:
    Ref<IRegistryKey> m_key;
};

// Keeps four lists of suppressed items: values, keys, texts and key/value text pairs. All calls
// share one lock and swallow failures through NoThrow.
class CThreatSuppressionManager
    : public CExtUnknownImpl<IThreatSuppressionManager, IID_IThreatSuppressionManager> {
public:
    CThreatSuppressionManager() = default;

    LONG IsValueSuppressed(IRegistryValue* value) override;
    void AddValueSuppression(IRegistryValue* value) override;
    void RemoveValueSuppression(IRegistryValue* value) override;
    LONG IsKeySuppressed(IRegistryKey* key) override;
    void AddKeySuppression(IRegistryKey* key) override;
    void RemoveKeySuppression(IRegistryKey* key) override;
    LONG IsTextSuppressed(const std::wstring& text) override;
    void AddText(const std::wstring& text) override;
    void RemoveText(const std::wstring& text) override;
    LONG IsTextPairSuppressed(const std::wstring& keyText, const std::wstring& valueText) override;
    void AddTextPair(const std::wstring& keyText, const std::wstring& valueText) override;
    void RemoveTextPair(const std::wstring& keyText, const std::wstring& valueText) override;

private:
    // The destructor is private, so instances cannot live on the stack or be deleted by callers;
    // deletion has to come through the base's virtual destructor.
    ~CThreatSuppressionManager() override;

    // This one lock guards all four lists.
    platform::CriticalSection m_lock;
    // The pointers are owned and deleted only by Unlist and the destructor.
    std::vector<CRegistryValueSuppressionObject*> m_values;
    std::vector<CRegistryKeySuppressionObject*> m_keys;
    // Holds upper-cased texts, which may repeat.
    std::vector<std::wstring> m_texts;
    // Maps each upper-cased key text to its value texts.
    std::map<std::wstring, std::vector<std::wstring>> m_pairs;
};
