// IScheduleManager.h - the engine's scheduled scans as work items of the
// machine's scheduler (platform/scheduler.h): the items of one base name
// ("base" or "base_sch_<id>") that run as one account, listed by Load and
// addressed by their index in that list.
//
// One object per extension manager (the Utility factory keeps it); not
// locked: its callers use it from one thread.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/scheduler.h"
#include "platform/wintypes.h"

class ISwitchyard;

class IScheduleManager : public CExtUnknown {
public:
    // Keeps the names, asks the host for the threat-suppression manager and
    // lists the items named after `base` whose account is domain\user
    // (without regard to case). A second Load lists anew.
    virtual void Load(ISwitchyard* host, const std::wstring& user, const std::wstring& domain,
                      const std::wstring& base) = 0;
    // Forgets the list (the items stay).
    virtual void Unload() = 0;
    virtual LONG GetTaskCount() = 0;
    // The first trigger in the scheduler's words; 0, or -1 before Load, for
    // an index outside the list or an item that cannot be read.
    virtual LONG GetTriggerText(LONG index, std::wstring* text) = 0;
    // The item's program, folder, parameters and time; days 127 for a daily
    // trigger, the days of a weekly one, unchanged for any other. 0 or -1.
    virtual LONG GetTaskInfo(LONG index, platform::sched::Schedule* record) = 0;
    // A new weekly item base + "_sch_" + id, listed on success; its job file
    // is owner-only and registered with threat suppression. 0 or -1.
    virtual LONG CreateTask(const platform::sched::Schedule& record) = 0;
    // Makes the first trigger weekly at the record's time and days and sets
    // the program, folder and parameters. 0 or -1.
    virtual LONG SetTaskSchedule(LONG index, const platform::sched::Schedule& record) = 0;
    // Deletes the item; on success it leaves the list. 0 or -1.
    virtual LONG DeleteTask(LONG index) = 0;
};
