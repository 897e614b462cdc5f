// JanitorManager.cpp - one janitor per clean job.
#include "JanitorManager.h"

#include <new>

#include "IQuarantineManager.h"
#include "ISwitchyard.h"
#include "Janitor.h"

CJanitorManager::CJanitorManager(ISwitchyard* host) : m_host(host)
{
    m_quarantine = GetExtService<IQuarantineManager>(host, IID_IQuarantineManager);
}

CJanitorManager::~CJanitorManager()
{
    if (m_quarantine)
        m_quarantine->Release();
}

IJanitor* CJanitorManager::CreateJanitor()
{
    // Without the quarantine nothing could be recorded, so nothing may be
    // changed either.
    if (!m_quarantine)
        return nullptr;
    try {
        return new CJanitor(m_quarantine, m_host);
    } catch (...) {
        return nullptr;
    }
}
