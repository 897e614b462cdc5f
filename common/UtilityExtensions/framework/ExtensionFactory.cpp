// ExtensionFactory.cpp - reference counting shared by every plug-in factory.
#include "ExtensionFactory.h"

void CExtensionFactory::AddRef()
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void CExtensionFactory::Release()
{
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1)
        delete this;
}
