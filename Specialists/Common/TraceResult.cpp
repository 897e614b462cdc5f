// TraceResult.cpp - the item texts and ignore-list operations of each kind.
#include "TraceResult.h"

#include "IIgnoreManager.h"

CFileTraceResult::CFileTraceResult(LONG malSpecJoinId, std::wstring path, LONG traceNumber)
    : m_traceNumber(traceNumber), m_malSpecJoinId(malSpecJoinId), m_path(std::move(path))
{
    // The category is set in the constructor, so every file finding reports CATEGORY_FILE.
    SetCategory(CATEGORY_FILE);
}

LONG CFileTraceResult::AddToIgnoreList(IIgnoreManager* manager)
{
    // A null manager gives 0 without a call. The malware name is passed only when adding; removal
    // and look-up go by path alone.
    return NoThrow<LONG>(0,
                         [&]() -> LONG { return manager ? manager->AddFile(m_path, GetMalwareName()) : 0; });
}

LONG CFileTraceResult::RemoveFromIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return manager ? manager->RemoveFile(m_path) : 0; });
}

LONG CFileTraceResult::IsIgnored(IIgnoreManager* manager)
{
    // The result is whatever IsFileIgnored reports, or 0 for a null manager.
    return NoThrow<LONG>(0, [&]() -> LONG { return manager ? manager->IsFileIgnored(m_path) : 0; });
}

CHostFileTraceResult::CHostFileTraceResult(std::wstring hostsFile, std::wstring firstToken,
                                           std::wstring lineText, std::string rawLine, LONG lineNumber,
                                           LONG traceNumber)
    : m_traceNumber(traceNumber), m_hostsFile(std::move(hostsFile)), m_firstToken(std::move(firstToken)),
      m_lineText(std::move(lineText)), m_rawLine(std::move(rawLine)), m_lineNumber(lineNumber)
{
    // The finding keeps both the line text and the raw line; only the file and the text reach the
    // ignore list below.
    SetCategory(CATEGORY_HOSTS_LINE);
}

LONG CHostFileTraceResult::AddToIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // The ignore entry is keyed on the hosts file and the line text; the line number and the
        // raw line are not passed.
        return manager ? manager->AddHostsLine(m_hostsFile, m_lineText, GetMalwareName()) : 0;
    });
}

LONG CHostFileTraceResult::RemoveFromIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return manager ? manager->RemoveHostsLine(m_hostsFile, m_lineText) : 0; });
}

LONG CHostFileTraceResult::IsIgnored(IIgnoreManager* manager)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return manager ? manager->IsHostsLineIgnored(m_hostsFile, m_lineText) : 0; });
}

CRegistryKeyTraceResult::CRegistryKeyTraceResult(Ref<IRegistryKey> key, LONG traceNumber)
    : m_traceNumber(traceNumber), m_key(std::move(key))
{
    // Key findings and value findings both report CATEGORY_REGISTRY.
    SetCategory(CATEGORY_REGISTRY);
}

std::wstring CRegistryKeyTraceResult::GetItemPath()
{
    // An empty path comes back when no key is held.
    return NoThrow<std::wstring>(std::wstring(),
                                 [&]() -> std::wstring { return m_key ? m_key->GetPath() : std::wstring(); });
}

LONG CRegistryKeyTraceResult::AddToIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // Both a manager and a held key are needed; otherwise 0 is returned without a call. The
        // key object itself is passed, not its path.
        return manager && m_key ? manager->AddRegistryKeyObject(m_key.get(), GetMalwareName()) : 0;
    });
}

LONG CRegistryKeyTraceResult::RemoveFromIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return manager && m_key ? manager->RemoveRegistryKeyObject(m_key.get()) : 0; });
}

LONG CRegistryKeyTraceResult::IsIgnored(IIgnoreManager* manager)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return manager && m_key ? manager->IsRegistryKeyObjectIgnored(m_key.get()) : 0; });
}

CRegistryValueTraceResult::CRegistryValueTraceResult(Ref<IRegistryValue> value,
                                                     std::optional<std::wstring> goodData, LONG traceNumber)
    : m_traceNumber(traceNumber), m_value(std::move(value)), m_goodData(std::move(goodData))
{
    // Values share the registry category with keys.
    SetCategory(CATEGORY_REGISTRY);
}

std::wstring CRegistryValueTraceResult::GetItemPath()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        // Example: key path "K" and value name "V" give "K\V"; a default value, whose name is
        // empty, gives "K\".
        return m_value ? m_value->GetKeyPath() + L"\\" + m_value->GetName() : std::wstring();
    });
}

LONG CRegistryValueTraceResult::AddToIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // As with keys, the value object itself goes to the manager, and a null manager or value
        // gives 0.
        return manager && m_value ? manager->AddRegistryValueObject(m_value.get(), GetMalwareName()) : 0;
    });
}

LONG CRegistryValueTraceResult::RemoveFromIgnoreList(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return manager && m_value ? manager->RemoveRegistryValueObject(m_value.get()) : 0;
    });
}

LONG CRegistryValueTraceResult::IsIgnored(IIgnoreManager* manager)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return manager && m_value ? manager->IsRegistryValueObjectIgnored(m_value.get()) : 0;
    });
}
