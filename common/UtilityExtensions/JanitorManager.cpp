// JanitorManager.cpp - one janitor per clean job.
#include "JanitorManager.h"

#include <new>

#include "IQuarantineManager.h"
#include "ISwitchyard.h"
#include "Janitor.h"

CJanitorManager::CJanitorManager(ISwitchyard* host)
    : m_quarantine(ExtService<IQuarantineManager>(host, IID_IQuarantineManager)), m_host(host)
{
}

IJanitor* CJanitorManager::CreateJanitor()
{
    // Without the quarantine nothing could be recorded, so nothing may be
    // changed either.
    if (!m_quarantine)
        return nullptr;
    return NoThrow<IJanitor*>(nullptr, [&] { return new CJanitor(m_quarantine.get(), m_host, m_clock); });
}
