// ProcessListManager.h - CProcessListManager, the files of the running
// processes (IProcessListManager.h has the contract).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "EnumProcess.h"
#include "ExtUnknownImpl.h"
#include "IProcessListManager.h"

class CProcessListManager : public CExtUnknownImpl<IProcessListManager, IID_IProcessListManager> {
public:
    CProcessListManager();

    void Refresh() override;
    LONG GetProcessCount() override { return LONG(m_processPaths.size()); }
    LONG GetModuleCount() override { return LONG(m_modulePaths.size()); }
    void GetProcessPath(LONG index, std::wstring& path) override;
    void GetModulePath(LONG index, std::wstring& path) override;

private:
    ~CProcessListManager() override = default;

    // Lists the path's long form once; texts seen before and paths with no
    // file behind them are passed over.
    void AddPath(const std::wstring& path, std::vector<std::wstring>& list);

    CEnumProcess m_enum;
    std::set<std::wstring> m_seen; // exact texts as enumerated
    std::vector<std::wstring> m_processPaths;
    std::vector<std::wstring> m_modulePaths;
};
