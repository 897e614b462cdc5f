// ICommonLogger.h - the system-state logger of the Chronicle plug-in: a
// snapshot of the machine for technical-support logs, as lists of entries.
//
// Served by id IID_ICommonLogger; one logger per extension manager (the
// plug-in's factory keeps it). Every Get operation builds a new list from
// scratch and hands it to the caller, who walks it in place and gives it
// back to the matching Free operation of the same logger; only that
// operation releases the entries and deletes the list (each library frees
// what it made). Free operations accept null. A null list means nothing was
// collected (no host, or a service the collector needs is missing).
//
// Entries are filled once by their collector and never changed afterwards.
// Every entry that names a file identifies it by full path, MD5 digest
// (32 lower-case hexadecimal digits; empty when no file was read; 32 zeros
// when the file opened but its digest could not be computed), Adler-32 of
// its first kilobyte, first four bytes and size; a text that leads to no
// readable file keeps its lower-cased, expanded text as path and zero data.
//
// The operations keep this order in every library, since hosts and the
// plug-in call each other through the same declarations.
#pragma once

#include <list>
#include <string>

#include "ExtUnknown.h"
#include "platform/wintypes.h"

// {6A50209B-BA6F-4C2E-8961-777D075B1DA7}
inline constexpr GUID IID_ICommonLogger{
    0x6A50209B, 0xBA6F, 0x4C2E, {0x89, 0x61, 0x77, 0x7D, 0x07, 0x5B, 0x1D, 0xA7}};

// A file as a log entry names it. Counted: a new entry has one reference,
// the list's.
class ILogFile {
public:
    virtual std::wstring GetFullPath() = 0;
    virtual std::wstring GetMD5() = 0;
    // Where the file came from (browser-cache entries and downloaded
    // components); empty otherwise.
    virtual std::wstring GetUrl() = 0;
    // The file's bytes 0..3 read as a big-endian number (4D 5A 90 00 gives
    // 0x4D5A9000); 0 for a file of fewer than four bytes.
    virtual DWORD GetFirst4Bytes() = 0;
    virtual DWORD GetAdler() = 0;
    virtual ULONGLONG GetFileSize() = 0;
    virtual void AddRef() = 0;
    // Deletes the entry when the count is then 0.
    virtual void Release() = 0;

protected:
    ~ILogFile() = default;
};

// A registry place through which a program or component is started or
// loaded; its file part names what it starts.
class ILogRegHook : public virtual ILogFile {
public:
    // The hook kind: "RunEntry", "BHO", "Service", ...
    virtual std::wstring GetCategoryName() = 0;
    virtual std::wstring GetClsid() = 0;
    virtual std::wstring GetKeyPath() = 0;
    // The key holding the hook (service and notification-package kinds).
    virtual std::wstring GetSubKey() = 0;
    virtual std::wstring GetValueName() = 0;
    // The filter key path of a protocol filter.
    virtual std::wstring GetMime() = 0;
    // "HKEY_LOCAL_MACHINE" for the machine's part, "HKEY_CURRENT_USER" for
    // a user's part (read below HKEY_USERS, the user's key leading the key
    // path), empty when the entry names no registry root.
    virtual std::wstring GetHiveName() = 0;

protected:
    ~ILogRegHook() = default;
};

// A system or browser setting.
class ILogSystemSetting {
public:
    virtual std::wstring GetCategoryName() = 0;
    virtual std::wstring GetKeyPath() = 0;
    virtual std::wstring GetValueName() = 0;
    // The setting's value as text.
    virtual std::wstring GetSetting() = 0;
    virtual std::wstring GetMimeType() = 0;
    virtual std::wstring GetUrl() = 0;
    virtual std::wstring GetDisplayName() = 0;
    // As ILogRegHook::GetHiveName.
    virtual std::wstring GetHiveName() = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    ~ILogSystemSetting() = default;
};

// Entry lists, in the order the entries were made; each holds the one
// reference its entries were created with.
using LogRegHookList = std::list<ILogRegHook*>;
using LogSystemSettingList = std::list<ILogSystemSetting*>;
using LogFileList = std::list<ILogFile*>;
// File extensions without the dot, the caller's own list, only read.
using LogExtensionList = std::list<std::wstring>;

class ICommonLogger : public CExtUnknown {
public:
    // Registry hooks of the machine and of one user: `userKey` is the name
    // of the user's key below HKEY_USERS (empty: the machine's part only).
    virtual LogRegHookList* GetRegistryHookEntries(std::wstring userKey) = 0;
    virtual void FreeRegistryHookEntries(LogRegHookList* list) = 0;
    // System and browser settings, the same way.
    virtual LogSystemSettingList* GetSystemSettingEntries(std::wstring userKey) = 0;
    virtual void FreeSystemSettingEntries(LogSystemSettingList* list) = 0;
    // The program files of the running processes, then their modules.
    virtual LogFileList* GetProcessFileEntries() = 0;
    virtual void FreeProcessFileEntries(LogFileList* list) = 0;
    // Files of the chosen user's browser cache with one of the extensions
    // (compared ignoring case); never null.
    virtual LogFileList* GetInternetCacheEntries(const LogExtensionList* extensions) = 0;
    virtual void FreeInternetCacheEntries(LogFileList* list) = 0;
    // The programs the scheduled tasks start.
    virtual LogFileList* GetScheduledTaskEntries() = 0;
    virtual void FreeScheduledTaskEntries(LogFileList* list) = 0;
};
