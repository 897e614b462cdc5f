// IJanitor.h - the one object through which a clean job changes the machine:
// each action first records the item's present state in the job's
// quarantine entry, then carries the change out, so it can be undone.
//
// Nothing is deleted, replaced or renamed unless its record (and, for file
// contents, the archive) was written first: when recording fails the item is
// left as it is and the action answers its failure code (a registry action
// ERROR_WRITE_FAULT, a file action 5).
//
// An entity, not a service: it begins with AddRef and Release, and the
// implementing class's deleting destructor follows the operations below.
// Made by IJanitorManager::CreateJanitor; used by the clean job's thread, one
// call at a time. Registry objects are the caller's: the janitor keeps no
// reference to them. No operation throws; results are plain integers.
#pragma once

#include <string>

#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "platform/wintypes.h"

class IQuarantineEntry;

class IJanitor {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Win32 result of the registry write, 0 = success.
    virtual LONG ReplaceRegistryValueData(IRegistryValue* value, DWORD type, const BYTE* data,
                                          DWORD size) = 0;
    virtual LONG CreateRegistryValue(IRegistryValue* value) = 0;
    // Win32 result of the deletion.
    virtual LONG QuarantineRegistryValue(IRegistryValue* value) = 0;
    virtual LONG CreateRegistryKey(IRegistryKey* key) = 0;
    virtual LONG QuarantineRegistryKey(IRegistryKey* key) = 0;
    // 0 = done, 5 = the item is still there (or, with remove clear, its
    // content could not be recorded). A folder is removed file by file, each
    // file recorded first; links inside it are neither followed nor removed.
    // Processes running from exactly the file are ended between attempts.
    virtual LONG QuarantineFile(std::wstring path, BOOL remove) = 0;
    // 1 = done, 0 = failed.
    virtual LONG RenameFile(std::wstring currentPath, std::wstring newPath) = 0;
    // Always 0; the caller tests the handle.
    virtual LONG OpenTextFile(const std::wstring& path, HANDLE* file, std::wstring& text) = 0;
    // 1 when the handle was closed, 0 for an invalid handle.
    virtual LONG SaveTextFile(HANDLE file, const std::wstring& text) = 0;
    // No operation; always 0.
    virtual LONG Reserved11(DWORD, DWORD, DWORD, DWORD) = 0;
    // Always 0.
    virtual LONG BeginChangeFile(const std::wstring& path, HANDLE file) = 0;
    // No operation; always 1.
    virtual LONG Reserved13(DWORD, DWORD) = 0;
    // 1 when the line was recorded, 0 when not (the caller then keeps it).
    virtual LONG QuarantineHostsLine(const std::wstring& hostsFile, const std::wstring& line) = 0;
    // 0 = scheduled for deletion at the next restart, else the Win32 error
    // code; ERROR_FILE_NOT_FOUND when nothing is there. A file this janitor
    // did not record yet is recorded first.
    virtual LONG DeleteOnReboot(const std::wstring& path) = 0;
    // The janitor's entry, without a new reference.
    virtual IQuarantineEntry* GetQuarantineEntry() = 0;
    // Why the first of its actions that failed did: what could not be
    // recorded or changed, and the system's reason; empty when none failed.
    virtual std::wstring GetFailure() = 0;
    // Undoes every change this janitor recorded, the last first, and drops
    // what it put back from the entry (an entry left empty goes with its
    // archive). The threats are not marked as kept: the next scan finds
    // them again. TRUE when nothing recorded is left to undo.
    virtual BOOL TakeBack() = 0;

protected:
    ~IJanitor() = default;
};
