// TraceResult.h - the findings the specialists make.
//
// CTraceResult is the base of every finding kind (the registry-hook
// specialist's included): the count, the malware data the host fills in, the
// category, the user's selection and the clean state. The four kinds below
// add the found item. Counts are atomic, since the host's lists and the
// specialists' caches hold findings across job threads.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "IFileTraceResult.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "ITraceResult.h"
#include "Ref.h"

class CTraceResult : public RefCounted<ITraceResult> {
public:
    LONG GetResultType() override { return 1; }
    void Reserved1() override {}
    void Reserved2() override {}

    LONG GetMalwareId() override { return m_malwareId; }
    std::wstring GetMalwareName() override { return m_malwareName; }
    std::int16_t GetThreatLevel() override { return m_threatLevel; }
    LONG GetRemoveByDefault() override { return m_removeByDefault; }
    void SetMalwareId(LONG id) override { m_malwareId = id; }
    void SetMalwareName(const std::wstring& name) override { m_malwareName = name; }
    void SetThreatLevel(std::int16_t level) override { m_threatLevel = level; }
    void SetRemoveByDefault(LONG flag) override { m_removeByDefault = flag; }
    LONG GetCategory() override { return m_category; }
    void SetSelected(LONG selected) override { m_selected = selected; }
    LONG GetSelected() override { return m_selected; }
    void SetCleanState(LONG state) override { m_cleanState = state; }
    LONG GetCleanState() override { return m_cleanState; }
    const GUID* GetSpecialistId() override { return &m_specialistId; }
    void SetSpecialistId(GUID id) override { m_specialistId = id; }

    void SetCategory(LONG category) { m_category = category; }

    // Findings of this module alive now: what a long-lived engine keeps.
    static long LiveCount() { return s_live.load(); }

protected:
    CTraceResult() { ++s_live; }
    ~CTraceResult() override { --s_live; }

private:
    LONG m_malwareId = 0;
    std::wstring m_malwareName;
    std::int16_t m_threatLevel = -1;
    LONG m_removeByDefault = 1;
    LONG m_category = 0;
    LONG m_selected = 0;
    LONG m_cleanState = 0;
    GUID m_specialistId{};
    static inline std::atomic<long> s_live{0};
};

// Category of each kind.
enum : LONG {
    CATEGORY_FILE = 0,
    CATEGORY_REGISTRY = 1,
    CATEGORY_HOSTS_LINE = 2,
    CATEGORY_REGISTRY_HOOK = 3,
};

class CFileTraceResult : public CTraceResult, public IFileTraceResult {
public:
    CFileTraceResult(LONG malSpecJoinId, std::wstring path, LONG traceNumber);

    LONG GetResultType() override { return 2; }
    LONG GetTraceNumber() override { return m_traceNumber; }
    std::wstring GetItemPath() override { return m_path; }
    LONG AddToIgnoreList(IIgnoreManager* manager) override;
    LONG RemoveFromIgnoreList(IIgnoreManager* manager) override;
    LONG IsIgnored(IIgnoreManager* manager) override;

    const wchar_t* GetPath() override { return m_path.c_str(); }
    LONG GetSpecJoinId() override { return m_malSpecJoinId; }

    // The host path of the file a folder walk found (empty for a file named
    // by its Windows path): the file the finding is about, which the path
    // shown must still lead to before anything acts on it.
    void SetWalkedHost(std::string host) { m_walkedHost = std::move(host); }
    const std::string& WalkedHost() const { return m_walkedHost; }

private:
    LONG m_traceNumber;
    LONG m_malSpecJoinId;
    std::wstring m_path;
    std::string m_walkedHost;
};

class CHostFileTraceResult : public CTraceResult {
public:
    // `rawLine` is the line as the file held it (carriage returns left out):
    // what the quarantine puts back on a restore.
    CHostFileTraceResult(std::wstring hostsFile, std::wstring firstToken, std::wstring lineText,
                         std::string rawLine, LONG lineNumber, LONG traceNumber);

    LONG GetTraceNumber() override { return m_traceNumber; }
    std::wstring GetItemPath() override { return m_hostsFile; }
    LONG AddToIgnoreList(IIgnoreManager* manager) override;
    LONG RemoveFromIgnoreList(IIgnoreManager* manager) override;
    LONG IsIgnored(IIgnoreManager* manager) override;

    const std::wstring& HostsFile() const { return m_hostsFile; }
    const std::wstring& FirstToken() const { return m_firstToken; }
    // The two tokens joined by one blank.
    const std::wstring& LineText() const { return m_lineText; }
    const std::string& RawLine() const { return m_rawLine; }
    LONG LineNumber() const { return m_lineNumber; }

private:
    LONG m_traceNumber;
    std::wstring m_hostsFile;
    std::wstring m_firstToken;
    std::wstring m_lineText;
    std::string m_rawLine;
    LONG m_lineNumber;
};

// The key and value findings hold their registry object for their whole
// life, so the item text stays valid after a cache has let them go.
class CRegistryKeyTraceResult : public CTraceResult {
public:
    CRegistryKeyTraceResult(Ref<IRegistryKey> key, LONG traceNumber);

    LONG GetTraceNumber() override { return m_traceNumber; }
    std::wstring GetItemPath() override;
    LONG AddToIgnoreList(IIgnoreManager* manager) override;
    LONG RemoveFromIgnoreList(IIgnoreManager* manager) override;
    LONG IsIgnored(IIgnoreManager* manager) override;

    IRegistryKey* Key() const { return m_key.get(); }

private:
    LONG m_traceNumber;
    Ref<IRegistryKey> m_key;
};

class CRegistryValueTraceResult : public CTraceResult {
public:
    CRegistryValueTraceResult(Ref<IRegistryValue> value, std::optional<std::wstring> goodData,
                              LONG traceNumber);

    LONG GetTraceNumber() override { return m_traceNumber; }
    std::wstring GetItemPath() override;
    LONG AddToIgnoreList(IIgnoreManager* manager) override;
    LONG RemoveFromIgnoreList(IIgnoreManager* manager) override;
    LONG IsIgnored(IIgnoreManager* manager) override;

    IRegistryValue* Value() const { return m_value.get(); }
    const std::optional<std::wstring>& GoodData() const { return m_goodData; }

private:
    LONG m_traceNumber;
    Ref<IRegistryValue> m_value;
    std::optional<std::wstring> m_goodData;
};
