// RegistrySpecialists.h - CCommonRegistryKeySpecialist finds the keys the
// MalRegKeys definitions list and removes them; CCommonRegistryValueSpecialist
// finds the values of MalRegValues whose data shows a hijack and restores
// their good data or removes them. Both look in the 64-bit view and, under
// WOW64, once more in the 32-bit view for the keys WOW64 keeps apart; both
// map HKEY_CURRENT_USER definitions onto the scanned user's branch of
// HKEY_USERS.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IAppPathManager.h"
#include "IIgnoreManager.h"
#include "ILoggingManager.h"
#include "IMalDBWrapper.h"
#include "IPathCompressionTree.h"
#include "IPathTokenReplacer.h"
#include "IRegistryUtil.h"
#include "ITraceManager.h"
#include "SpecialistBase.h"

namespace sentinel {

// What a pass over a definition table needs: the final key path of a row
// and whether the pass looks at it.
class RegistryPass {
public:
    RegistryPass(ISpecialistClientWrapper* host, IRegistryUtil* registry);
    // Root and lower-cased key path of a row (tokens replaced, HKEY_CURRENT_USER
    // definitions below the user's SID under HKEY_USERS).
    void FinalPath(int sectionId, const std::wstring& keyPath, platform::reg::HKEY* root, std::wstring* path);
    // The views to pass through, in order: 1 then 0 under WOW64, else 0.
    static std::vector<LONG> Views();
    static bool Examines(LONG view, const std::wstring& path, platform::reg::HKEY root);
    IPathTokenReplacer* Tokens() { return m_tokens.get(); }

    // Runs the query once per view; each row, after the pause and stop test,
    // goes to `row` with the pass's view. A stop, or a query without rows,
    // ends the passes.
    void ForEachRow(ISpecialistDBWrapper* definitions, IScanController* controller, const wchar_t* query,
                    const std::function<void(LONG view, ISpecialistDataList* rows)>& row);
    // The job's next trace number; the trace manager is asked for at the
    // first finding and kept for the rest of the scan.
    LONG NextTraceNumber(LONG jobId);

private:
    ISpecialistClientWrapper* m_host;
    Ref<ITraceManager> m_traces;
    IRegistryUtil* m_registry;
    Ref<IPathTokenReplacer> m_tokens;
    std::wstring m_sid;
};

} // namespace sentinel

inline constexpr GUID kRegistryKeySpecialistId = CLSID_CommonRegistryKeySpecialist;
inline constexpr GUID kRegistryValueSpecialistId = CLSID_CommonRegistryValueSpecialist;

class CCommonRegistryKeySpecialist final
    : public CSpecialistBase<kRegistryKeySpecialistId, Step<IScanningSpecialist, IID_IScanningSpecialist>,
                             Step<IScanningRegistryKeySpecialist, IID_IScanningRegistryKeySpecialist>,
                             Step<ICleaningSpecialist, IID_ICleaningSpecialist>> {
public:
    CCommonRegistryKeySpecialist() = default;

    LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) override;
    void Scan(IScanController* controller) override;
    void ScanRegistryKey(IScanController*, void*, LONG) override {}
    void Clean(ICleanController* controller) override;

private:
    ~CCommonRegistryKeySpecialist() override;

    ISpecialistClientWrapper* m_host = nullptr;
    ISpecialistDBWrapper* m_definitions = nullptr;
    Ref<IIgnoreManager> m_ignore;
    Ref<IRegistryUtil> m_registry;
    Ref<ILoggingManager> m_log;
    Ref<IRegistryUtil> m_names;
};

class CCommonRegistryValueSpecialist final
    : public CSpecialistBase<kRegistryValueSpecialistId, Step<IScanningSpecialist, IID_IScanningSpecialist>,
                             Step<IScanningRegistryValueSpecialist, IID_IScanningRegistryValueSpecialist>,
                             Step<ICleaningSpecialist, IID_ICleaningSpecialist>> {
public:
    CCommonRegistryValueSpecialist() = default;

    LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) override;
    void Scan(IScanController* controller) override;
    void ScanRegistryValue(IScanController*, void*, void*, LONG) override {}
    void Clean(ICleanController* controller) override;

private:
    ~CCommonRegistryValueSpecialist() override;

    ISpecialistClientWrapper* m_host = nullptr;
    ISpecialistDBWrapper* m_definitions = nullptr;
    Ref<IIgnoreManager> m_ignore;
    Ref<ILoggingManager> m_log;
    Ref<IRegistryUtil> m_names;
};
