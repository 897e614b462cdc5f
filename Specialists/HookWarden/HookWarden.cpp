// HookWarden.cpp
#include "HookWarden.h"

#include <new>

#include "IAppPathManager.h"
#include "IFileTraceResult.h"
#include "platform/lasterror.h"

// The run-key list is built once here and handed to BuildHookTable when Initialize runs.
CHookWarden::CHookWarden() : m_runKeys(hookwarden::RunKeys()) {}

CHookWarden::~CHookWarden()
{
    // The definitions use the services: they go first.
    m_definitions.clear();
    // The cached hooks, one per reported hook for each job, are released after the definitions;
    // the Ref members then drop the services as the object ends.
    m_cache.ReleaseAll();
}

LONG CHookWarden::Initialize(ISpecialistDBWrapper*, ISpecialistClientWrapper* host)
{
    // Each missing service leaves its member null, and the call still returns 1.
    return NoThrow<LONG>(0, [&]() -> LONG {
        // Every definition is built in; the definitions database is not read.
        m_host = host;
        m_traces = specialists::Service<ITraceManager>(host, IID_ITraceManager);
        m_files = specialists::Service<IFileUtil>(host, IID_IFileUtil);
        m_registry = specialists::Service<IRegistryUtil>(host, IID_IRegistryUtil);
        m_sandbox = specialists::Service<ISandBoxManager>(host, IID_ISandBoxManager);
        m_log = specialists::Service<ILoggingManager>(host, IID_ILoggingManager);
        m_tokens = specialists::Service<IPathTokenReplacer>(host, IID_IPathTokenReplacer);
        // Without the path manager the user SID stays empty and goes to the table as is.
        if (auto paths = specialists::Service<IAppPathManager>(host, IID_IAppPathManager))
            m_userSid = paths->GetPath(APP_PATH_USER_SID);
        // Without the registry service no definition is built, so ReceiveTraceResult has nothing
        // to check and Clean finds no definition for any kind.
        if (m_registry)
            m_definitions =
                hookwarden::BuildHookTable(m_registry.get(), m_tokens.get(), this, m_userSid, m_runKeys);
        return 1;
    });
}

void CHookWarden::ReceiveTraceResult(IScanController* controller, ITraceResult* finding)
{
    NoThrow([&] {
        // Only file findings lead to hooks; this specialist's own findings come
        // back here through the host and stop.
        if (!finding || !m_files || (finding->GetResultType() & 2) == 0)
            return;
        // The type bit alone is not enough: the finding must also implement IFileTraceResult.
        auto* file = dynamic_cast<IFileTraceResult*>(finding);
        if (!file)
            return;
        std::wstring path = file->GetPath();
        auto entry = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(path, FALSE));
        if (!entry)
            return;
        // Definitions check in table order, and a definition that finds hooks calls back
        // HandleTraceResults on this object.
        for (const auto& definition : m_definitions)
            definition->Check(controller, entry.get(), file);
    });
}

// Each hook is stamped with the registry-hook category, the file finding's malware id and the
// job's next trace number. It is cached under the job id so a later clean can find it, then
// reported under the file finding's join id. The result is the number of hooks.
LONG CHookWarden::HandleTraceResults(IScanController* controller, IFileEntry*, IFileTraceResult* finding,
                                     HookFindings& hooks)
{
    // When the file finding is not also an ITraceResult, the hooks keep their malware id unset.
    auto* fileFinding = dynamic_cast<ITraceResult*>(finding);
    const LONG jobId = controller->GetId();
    for (Ref<CRegHookTraceResult>& hook : hooks) {
        hook->SetCategory(CATEGORY_REGISTRY_HOOK);
        if (fileFinding)
            hook->SetMalwareId(fileFinding->GetMalwareId());
        // Without a trace manager every hook gets number 0.
        hook->SetTraceNumber(m_traces ? m_traces->NextTraceNumber(jobId) : 0);
        CRegHookTraceResult* reported = hook.get();
        // Share adds a reference, so the cache and the hooks vector both hold the finding.
        m_cache.Add(jobId, Ref<ITraceResult>::Share(reported));
        controller->ReportResult(reported, finding->GetSpecJoinId());
    }
    return LONG(hooks.size());
}

// Returns the first definition whose kind matches.
CRegHookDef* CHookWarden::Definition(LONG kind) const
{
    for (const auto& definition : m_definitions)
        if (definition->GetKind() == kind)
            return definition.get();
    return nullptr;
}

void CHookWarden::ForEachSelectedDefinition(ICleanController* controller,
                                            const std::function<void(CRegHookDef*)>& call)
{
    specialists::ForEachCleanRequest(
        m_cache, controller, {},
        [this, &call](ITraceResult* cached, ITraceResult*) {
            // The cache holds only hooks added by HandleTraceResults, which is why this downcast
            // matches. A kind with three selected findings has its definition called three times.
            if (CRegHookDef* definition =
                    Definition(static_cast<CRegHookTraceResult*>(cached)->GetHookKind()))
                call(definition);
        },
        false);
}

void CHookWarden::SetupClean(ICleanController* controller)
{
    NoThrow([&] {
        ForEachSelectedDefinition(
            controller, [this](CRegHookDef* definition) { definition->SetupClean(m_sandbox.get()); });
    });
}

void CHookWarden::Clean(ICleanController* controller)
{
    NoThrow([&] {
        specialists::ForEachCleanRequest(
            m_cache, controller, {},
            [this, controller](ITraceResult* cached, ITraceResult* entry) {
                auto* hook = static_cast<CRegHookTraceResult*>(cached);
                CRegHookDef* definition = Definition(hook->GetHookKind());
                if (!definition)
                    return;
                // A janitor is fetched for each hook and released when the callback returns.
                // Without one the hook counts as failed.
                auto janitor = Ref<IJanitor>::Adopt(controller->GetJanitor());
                const LONG done = janitor ? definition->Clean(controller, janitor.get(), m_registry.get(),
                                                              m_sandbox.get(), hook)
                                          : 0;
                entry->SetCleanState(done ? 1 : 2);
                // The log data is the root's name, a backslash and the key path. With an empty
                // root name it starts with the backslash.
                const std::wstring data =
                    (m_registry ? m_registry->NameFromRoot(hook->GetRoot()) : std::wstring()) + L"\\" +
                    hook->GetKeyPath();
                specialists::LogEvent(m_log.get(),
                                      done ? L"REG_HOOK_DELETE_SUCCESS" : L"REG_HOOK_DELETE_FAILED", data,
                                      hook->GetMalwareName());
                controller->ReportCleaned(entry);
            },
            false);
    });
}

void CHookWarden::FinishClean(ICleanController* controller)
{
    NoThrow([&] {
        ForEachSelectedDefinition(
            controller, [this](CRegHookDef* definition) { definition->FinishClean(m_sandbox.get()); });
    });
}

// ------------------------------------------------------------- factory

void CHookWardenFactory::GetInterfaceIds(ExtensionIdList** out)
{
    if (!out)
        return;
    *out = nullptr;
    // Out of memory: nothing is registered for this factory.
    NoThrow([&] { *out = new ExtensionIdList{CLSID_HookWarden}; });
}

void CHookWardenFactory::FreeInterfaceIds(ExtensionIdList* list)
{
    delete list;
}

CExtUnknown* CHookWardenFactory::CreateInstance(const GUID& id)
{
    return NoThrow<CExtUnknown*>(nullptr, [&]() -> CExtUnknown* {
        // Only this specialist's class id yields an instance.
        if (!(id == CLSID_HookWarden))
            return nullptr;
        // Out of memory gives null from the nothrow new, and the host gets no instance.
        ISpecialist* specialist = new (std::nothrow) CHookWarden();
        return specialist;
    });
}
