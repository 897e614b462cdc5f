// Collectors.h - the collectors behind the system-state logger's lists.
// Each appends the entries it finds, in the order it finds them; nothing
// survives a call.
#pragma once

#include <string>

#include "ICommonLogger.h"
#include "RegistryReader.h"

class ISwitchyard;

namespace chronicle {

// The nineteen registry-hook kinds, in their order, with one pass's view.
void CollectRegistryHooks(const RegistryReader& reader, ISwitchyard* host, LogRegHookList& list);
// The nine system-setting collectors, in their order, with one pass's view.
void CollectSystemSettings(const RegistryReader& reader, LogSystemSettingList& list);

// The image files of the running processes, then their modules; false
// without the process-list service.
bool CollectProcessFiles(ISwitchyard* host, LogFileList& list);
// The programs of the scheduled tasks: the prefix's work-item files
// ("windows\Tasks\*.job"); a file that does not read as a work item, or one
// without a program, gives nothing.
void CollectScheduledTasks(ISwitchyard* host, LogFileList& list);
// The browser-cache files of the chosen user whose extension is one of
// `extensions`, from the "Content.IE5" and "Low\Content.IE5" index files.
void CollectInternetCacheFiles(ISwitchyard* host, const LogExtensionList& extensions, LogFileList& list);

} // namespace chronicle
