// HookWarden.h - CHookWarden, the registry-hook specialist: for every file
// finding another specialist reports, it looks for the registry entries that
// start that file and reports each as a finding of its own; a clean removes
// or repairs the selected entries through the job's janitor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtensionFactory.h"
#include "HookDefs.h"
#include "IFileUtil.h"
#include "ILoggingManager.h"
#include "ISandBoxManager.h"
#include "ITraceManager.h"
#include "SpecialistBase.h"

class ISwitchyard;

class CHookWarden final
    : public CSpecialistBase<CLSID_HookWarden, Step<ISetupCleaningSpecialist, IID_ISetupCleaningSpecialist>,
                             Step<ICleaningSpecialist, IID_ICleaningSpecialist>,
                             Step<IFinishCleaningSpecialist, IID_IFinishCleaningSpecialist>,
                             Step<ITraceResultReceiver, IID_ITraceResultReceiver>>,
      public IRegHookDefTraceHandler {
public:
    CHookWarden();

    LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) override;
    void SetupClean(ICleanController* controller) override;
    void Clean(ICleanController* controller) override;
    void FinishClean(ICleanController* controller) override;
    void ReceiveTraceResult(IScanController* controller, ITraceResult* finding) override;
    LONG HandleTraceResults(IScanController* controller, IFileEntry* file, IFileTraceResult* finding,
                            HookFindings& hooks) override;

private:
    ~CHookWarden() override;

    // Calls `call` with the definition of each selected finding's kind,
    // once per selected finding.
    void ForEachSelectedDefinition(ICleanController* controller,
                                   const std::function<void(CRegHookDef*)>& call);
    // The definition of a kind; null when there is none.
    CRegHookDef* Definition(LONG kind) const;

    std::vector<std::unique_ptr<CRegHookDef>> m_definitions;
    ISpecialistClientWrapper* m_host = nullptr;
    Ref<ITraceManager> m_traces;
    Ref<ILoggingManager> m_log;
    Ref<IFileUtil> m_files;
    Ref<IRegistryUtil> m_registry;
    Ref<ISandBoxManager> m_sandbox;
    Ref<IPathTokenReplacer> m_tokens;
    std::wstring m_userSid;
    std::vector<std::wstring> m_runKeys;
};

class CHookWardenFactory : public CExtensionFactory {
public:
    // The host is kept, never used.
    explicit CHookWardenFactory(ISwitchyard* host) : m_host(host) {}

    void GetInterfaceIds(ExtensionIdList** out) override;
    void FreeInterfaceIds(ExtensionIdList* list) override;
    CExtUnknown* CreateInstance(const GUID& id) override;

private:
    ~CHookWardenFactory() override = default;

    [[maybe_unused]] ISwitchyard* m_host;
};
