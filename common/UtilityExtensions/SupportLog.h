// SupportLog.h - the engine's technical-support log: one XML document,
// root "CorvathSupportLog", with the logging service's queued events and
// settings and a snapshot of the machine (registry hooks and settings,
// processes, hosts file, chosen folders, browser-cache files) from the
// system-state logger and the file system.
//
// The document is UTF-8 with its declaration; every attribute value is
// escaped (common/XmlEscape.h), characters outside ASCII as character
// references, and characters no XML document may hold as their stand-ins,
// so any reader takes it. Everything comes from the machine prefix: its
// environment, PATH and folders, never the host's. Dates are written in one
// fixed form (English month and day names), whatever the host's locale.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/wintypes.h"

class CLoggingManager;
class IAppPathManager;
class IFileUtil;
class ISignatureManager;

namespace supportlog {

// The "OS" code of a version (GetVersionEx of the prefix): "OS_WINXP",
// "OS_WIN7", "OS_WIN10" ...; empty for an unknown platform.
std::wstring OsCode(const platform::env::OsVersion& version);

// A FILETIME (UTC) as the long date and time of the fixed form:
// "Sunday, December 13, 2026, 2:05:07 PM".
std::wstring LongDateTime(ULONGLONG fileTime);

// The path rebuilt from its components: "%NAME%" is the environment
// variable of that name when set, else (with a path service) the shell
// folder of the CSIDL number NAME; other components as written. A leading
// "\" or "\\" is lost, trailing backslashes removed. `changed` is set when
// a component came from the path service.
std::wstring ExpandLogPath(const std::wstring& path, IAppPathManager* paths, bool* changed = nullptr);

// The MD5 text of the file a path (or a command line) names: a full path is
// read as it stands, a bare name in each PATH folder in turn. 32 lower-case
// digits, or "could not open file for md5 calculation".
std::wstring GetFileMD5Text(const std::wstring& path, IFileUtil* files, ISignatureManager* signatures);

// Address and host name of each line of a hosts file that maps a name
// elsewhere than the loop-back address; comments and short lines skipped.
std::vector<std::pair<std::wstring, std::wstring>> HostsEntries(const std::wstring& text);

// The whole document for one log (the logging service's lock held by the
// caller).
std::string BuildDocument(CLoggingManager& manager, const std::wstring& appVersion, LONG sectionsOff,
                          LONG productId, LONG vendorId);

} // namespace supportlog
