/*
 * Implements the result and progress objects. Each result forwards Clean, and the driver result
 * its ignore, to the module it was built with, and answers a neutral value when that module is
 * null. The progress constructors only store their texts and numbers and pass the percentage to
 * the base.
 */
#include "maintenance/ScanResultObjects.h"

#include <utility>

#include "drivers/DrvItem.h"

CScanResultRegistry::CScanResultRegistry(CRegistryProblem* problem, IRegistryModule* module)
    : m_problem(problem), m_module(module)
{
}

DWORD CScanResultRegistry::Clean(ICleanProgressReciever* receiver)
{
    // Without a module nothing is fixed, and kCleanFinishedOk is returned.
    return m_module ? m_module->FixProblem(this, receiver) : DWORD(kCleanFinishedOk);
}

// A null record is replaced with an empty one, so the getters can always dereference m_record.
CScanResultMalware::CScanResultMalware(std::unique_ptr<FileInfoRecord> record, IMalwareModule* module)
    : m_record(record ? std::move(record) : std::make_unique<FileInfoRecord>()), m_module(module)
{
}

DWORD CScanResultMalware::Clean(ICleanProgressReciever* receiver)
{
    return m_module ? m_module->Clean(this, receiver) : 0;
}

CScanResultPrivacy::CScanResultPrivacy(PrivacyItemRecord record, IPrivacyModule* module)
    : m_record(std::move(record)), m_module(module)
{
}

DWORD CScanResultPrivacy::Clean(ICleanProgressReciever* receiver)
{
    if (!m_module)
        return kCleanFinishedOk;
    // The module's other codes are its own business: a trace that could
    // not go stays not cleaned.
    const DWORD code = m_module->Clean(this, receiver);
    // Only a failed clean whose code is ERROR_SHARING_VIOLATION maps to
    // kCleanFinishedMachineInUse; every other outcome, including a failure with another code,
    // reports kCleanFinishedOk.
    return code == DWORD(ERROR_SHARING_VIOLATION) && GetCleanState() == kCleanStateFailed
               ? DWORD(kCleanFinishedMachineInUse)
               : DWORD(kCleanFinishedOk);
}

// Registry snapshots always pass -1.0 as the percentage.
CScanProgressRegistry::CScanProgressRegistry(std::wstring keyText, DWORD category)
    : CScanProgress(-1.0), m_keyText(std::move(keyText)), m_category(category)
{
}

CScanProgressMalware::CScanProgressMalware(std::wstring text, DWORD kind, double percent)
    : CScanProgress(percent), m_text(std::move(text)), m_kind(kind)
{
}

CScanProgressPrivacy::CScanProgressPrivacy(std::wstring categoryName, std::wstring applicationName,
                                           std::wstring entityName, std::wstring location, double percent)
    : CScanProgress(percent), m_category(std::move(categoryName)), m_application(std::move(applicationName)),
      m_entity(std::move(entityName)), m_location(std::move(location))
{
}

std::wstring CScanResultDriver::GetName()
{
    return m_item ? m_item->name : std::wstring();
}

std::wstring CScanResultDriver::GetCategoryText()
{
    if (!m_item)
        return {};
    // A driver groups by its device class, as the scan named it.
    if (auto* driver = dynamic_cast<drivers::CDrvDriver*>(m_item))
        if (!driver->classDescription.empty())
            return driver->classDescription;
    // Other items, and drivers with an empty class description, fall back to typeInfo.
    return m_item->typeInfo;
}

DWORD CScanResultDriver::GetStatus()
{
    // A null item gives status 0.
    return m_item ? DWORD(m_item->status) : 0;
}

CScanProgressDrivers::CScanProgressDrivers(std::wstring text, DWORD stage, double itemCount)
    : CScanProgress(itemCount), m_text(std::move(text)), m_stage(stage)
{
}
