// CommonLogger.cpp - the logger's list operations and the factory.
#include "CommonLogger.h"

#include <new>

#include "Collectors.h"
#include "CriticalSectionLock.h"
#include "IRegistryUtil.h"
#include "ISwitchyard.h"
#include "LogEntries.h"
#include "Ref.h"
#include "SysHelpers.h"
#include "UtilityIds.h"

namespace chronicle {

std::wstring HiveName(platform::reg::HKEY root)
{
    // A null root, which is a hook or setting entry's default until SetRoot is called, gives an
    // empty name rather than either hive.
    if (!root)
        return {};
    return root == platform::reg::HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

namespace {

// Releases each entry front to back, then deletes the list.
template <class List> void FreeList(List* list)
{
    // A null list is accepted, so each Free method can take a failed Get's null result unchanged.
    if (!list)
        return;
    while (!list->empty()) {
        // Each entry's reference is dropped while its pointer is still at the front; popping first
        // would lose the pointer.
        list->front()->Release();
        list->pop_front();
    }
    delete list;
}

// Runs a collector over a new list; the list goes again (with whatever it
// held) when the collector fails on the way.
template <class List, class Collect> List* Collected(Collect&& collect)
{
    // The nothrow form makes an allocation failure a null result for the caller instead of an
    // exception.
    auto* list = new (std::nothrow) List();
    if (!list)
        return nullptr;
    // NoThrow turns an exception from the collector into false, so a partly filled list is
    // released through FreeList and the caller gets null, never half a list.
    if (NoThrow(false, [&] { return collect(*list); }))
        return list;
    FreeList(list);
    return nullptr;
}

// The registry collectors in each view: the 64-bit view first under WOW64,
// then the 32-bit view.
template <class List, class Collect>
List* InBothViews(ISwitchyard* host, const std::wstring& userKey, Collect collect)
{
    // Adopt takes over the reference GetExtService returns; without the registry service no list
    // is made, so the caller sees null rather than an empty list.
    auto registry = Ref<IRegistryUtil>::Adopt(GetExtService<IRegistryUtil>(host, IID_IRegistryUtil));
    if (!registry)
        return nullptr;
    return Collected<List>([&](List& list) {
        // Under WOW64 a second pass runs before the default one, so its entries come first in the
        // list; the lambda always reports success, so only an exception discards the list.
        if (IsWow64())
            collect(chronicle::RegistryReader(registry.get(), 1, userKey), list);
        collect(chronicle::RegistryReader(registry.get(), 0, userKey), list);
        return true;
    });
}

} // namespace

} // namespace chronicle

using namespace chronicle;

// userKey goes to every RegistryReader; the result is null without the registry service or memory,
// otherwise a list the caller returns through FreeRegistryHookEntries.
LogRegHookList* CCommonLogger::GetRegistryHookEntries(std::wstring userKey)
{
    return InBothViews<LogRegHookList>(m_host, userKey,
                                       [this](const RegistryReader& reader, LogRegHookList& list) {
                                           // The host is passed on because each hook entry
                                           // resolves its file with the host's services.
                                           CollectRegistryHooks(reader, m_host, list);
                                       });
}

void CCommonLogger::FreeRegistryHookEntries(LogRegHookList* list)
{
    FreeList(list);
}

// Same two-view path as the hook list; the setting collectors take no host.
LogSystemSettingList* CCommonLogger::GetSystemSettingEntries(std::wstring userKey)
{
    return InBothViews<LogSystemSettingList>(m_host, userKey,
                                             [](const RegistryReader& reader, LogSystemSettingList& list) {
                                                 CollectSystemSettings(reader, list);
                                             });
}

void CCommonLogger::FreeSystemSettingEntries(LogSystemSettingList* list)
{
    FreeList(list);
}

// A missing host gives null before any list is made; a missing process-list service makes
// CollectProcessFiles return false, which also ends in null.
LogFileList* CCommonLogger::GetProcessFileEntries()
{
    if (!m_host)
        return nullptr;
    return Collected<LogFileList>([this](LogFileList& list) { return CollectProcessFiles(m_host, list); });
}

void CCommonLogger::FreeProcessFileEntries(LogFileList* list)
{
    FreeList(list);
}

LogFileList* CCommonLogger::GetInternetCacheEntries(const LogExtensionList* extensions)
{
    // Unlike the process list, a missing host or a null or empty extension list still gives an
    // empty, non-null list.
    return Collected<LogFileList>([&](LogFileList& list) {
        if (m_host && extensions && !extensions->empty())
            CollectInternetCacheFiles(m_host, *extensions, list);
        return true;
    });
}

void CCommonLogger::FreeInternetCacheEntries(LogFileList* list)
{
    FreeList(list);
}

LogFileList* CCommonLogger::GetScheduledTaskEntries()
{
    // CollectScheduledTasks reports nothing, so the list is returned even when the Tasks folder
    // cannot be searched.
    return Collected<LogFileList>([this](LogFileList& list) {
        CollectScheduledTasks(m_host, list);
        return true;
    });
}

void CCommonLogger::FreeScheduledTaskEntries(LogFileList* list)
{
    FreeList(list);
}

// ------------------------------------------------------------- factory

CChronicleFactory::~CChronicleFactory() = default;

// The caller owns the returned list and hands it back to FreeInterfaceIds; it is null when
// allocation fails.
void CChronicleFactory::GetInterfaceIds(ExtensionIdList** out)
{
    if (!out)
        return;
    *out = nullptr;
    *out = new (std::nothrow) ExtensionIdList();
    // If push_back throws, the empty list is deleted and out reset, so the caller never gets a
    // list without the logger's id.
    if (*out && !NoThrow(false, [&] {
            (*out)->push_back(IID_ICommonLogger);
            return true;
        })) {
        delete *out;
        *out = nullptr;
    }
}

void CChronicleFactory::FreeInterfaceIds(ExtensionIdList* list)
{
    delete list;
}

CExtUnknown* CChronicleFactory::CreateInstance(const GUID& id)
{
    // Any exception on the way, including one from taking the lock, yields null.
    return NoThrow<CExtUnknown*>(nullptr, [&]() -> CExtUnknown* {
        if (!(id == IID_ICommonLogger))
            return nullptr;
        // The lock keeps two concurrent first requests from each creating a logger.
        CriticalSectionLock guard(m_lock);
        // When the nothrow allocation fails, m_logger stays empty and the next request tries
        // again.
        if (!m_logger)
            m_logger = Ref<CCommonLogger>::Adopt(new (std::nothrow) CCommonLogger(m_host));
        // Copying m_logger adds the reference that Detach hands to the caller, so the factory's
        // own reference outlives the call.
        return Ref<CCommonLogger>(m_logger).Detach(); // the caller's reference
    });
}
