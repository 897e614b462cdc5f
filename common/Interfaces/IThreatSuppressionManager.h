// IThreatSuppressionManager.h - changes the suite made itself and that a
// later scan must not report as threats: registry values (with their data),
// registry keys, texts such as file paths, and pairs of a key text and a
// value text. Kept in memory for the life of the object; nothing is stored.
//
// One object per extension manager (the Utility factory keeps it). Every
// operation takes the object's lock, so the jobs of several threads may
// register and test at once. The registry objects are the caller's: the
// manager keeps copies of its own (their Clone), never the caller's object.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IThreatSuppressionManager : public CExtUnknown {
public:
    // 1 when a stored value Equals the given one (same name and type, equal
    // data bytes; the key plays no part), else 0.
    virtual LONG IsValueSuppressed(IRegistryValue* value) = 0;
    // Stores a copy of the value, data included.
    virtual void AddValueSuppression(IRegistryValue* value) = 0;
    // Drops the first stored value that Equals the given one.
    virtual void RemoveValueSuppression(IRegistryValue* value) = 0;
    // 1 when a stored key IsSame (same root, paths equal ignoring case).
    virtual LONG IsKeySuppressed(IRegistryKey* key) = 0;
    virtual void AddKeySuppression(IRegistryKey* key) = 0;
    virtual void RemoveKeySuppression(IRegistryKey* key) = 0;
    // Texts are upper-cased before they are stored or compared; a text added
    // twice is stored twice and needs two removals.
    virtual LONG IsTextSuppressed(const std::wstring& text) = 0;
    virtual void AddText(const std::wstring& text) = 0;
    virtual void RemoveText(const std::wstring& text) = 0;
    // Pairs: the key text is upper-cased, the value text stored as given.
    // Tests and removals compare the value text with every "\r\n" taken out
    // (and not upper-cased) exactly against the stored ones.
    virtual LONG IsTextPairSuppressed(const std::wstring& keyText, const std::wstring& valueText) = 0;
    virtual void AddTextPair(const std::wstring& keyText, const std::wstring& valueText) = 0;
    virtual void RemoveTextPair(const std::wstring& keyText, const std::wstring& valueText) = 0;
};
