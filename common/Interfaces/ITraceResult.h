// ITraceResult.h - a finding: one malware trace (file, hosts-file line,
// registry key or value, registry hook) that a specialist found and the
// engine host lists, lets the user select and hands back for cleaning.
//
// Reference counted (1 at construction; Release deletes the finding when the
// count drops below 1). Texts are returned by value. The operations keep this
// order in every library, since findings made by one plug-in are used by the
// host and by other plug-ins.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class IIgnoreManager;

class __attribute__((visibility("default"))) ITraceResult {
public:
    virtual ~ITraceResult() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // 1; a file finding answers 2.
    virtual LONG GetResultType() = 0;
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual LONG GetTraceNumber() = 0;
    virtual std::wstring GetItemPath() = 0;
    virtual LONG GetMalwareId() = 0;
    virtual std::wstring GetMalwareName() = 0;
    virtual std::int16_t GetThreatLevel() = 0;
    virtual LONG GetRemoveByDefault() = 0;
    virtual void SetMalwareId(LONG id) = 0;
    virtual void SetMalwareName(const std::wstring& name) = 0;
    virtual void SetThreatLevel(std::int16_t level) = 0;
    virtual void SetRemoveByDefault(LONG flag) = 0;
    // 0 file, 1 registry key or value, 2 hosts-file line, 3 registry hook.
    virtual LONG GetCategory() = 0;
    virtual void SetSelected(LONG selected) = 0;
    virtual LONG GetSelected() = 0;
    // 1 removed, 2 failed.
    virtual void SetCleanState(LONG state) = 0;
    virtual LONG GetCleanState() = 0;
    // The item's own add/remove/test on the ignore list (the malware name as
    // the title); each answers the manager's result.
    virtual LONG AddToIgnoreList(IIgnoreManager* manager) = 0;
    virtual LONG RemoveFromIgnoreList(IIgnoreManager* manager) = 0;
    virtual LONG IsIgnored(IIgnoreManager* manager) = 0;
    virtual const GUID* GetSpecialistId() = 0;
    virtual void SetSpecialistId(GUID id) = 0;
};
