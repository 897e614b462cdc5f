// IFileEntry.h - one file (or folder) that the engine walks: its path, size,
// folder flag and a caller's tag, and a read-only view of its bytes.
//
// An entity, not a service: it begins with AddRef and Release, and the
// implementing class's deleting destructor follows the operations below. A
// new entry has a count of 1, is unmapped and its size is unknown. Map keeps
// the file open (sharing reads) until Unmap; the destructor does not unmap,
// so callers unmap what they map. One owner at a time.
#pragma once

#include <string>

#include "platform/wintypes.h"

class IFileEntry {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Opens the file and maps it read-only: the known size
    // or, with the size unknown, the whole file. 1 at once when mapped
    // already; 0 when anything fails, with nothing left open.
    virtual BOOL Map() = 0;
    // 0 when not mapped; otherwise unmaps, closes and returns 1.
    virtual BOOL Unmap() = 0;
    // Takes the path and lower-cases it (letters A to Z).
    virtual void SetPath(const std::wstring& path) = 0;
    virtual void SetSize(DWORD low, DWORD high) = 0;
    virtual void SetDirectory(BOOL isDirectory) = 0;
    virtual void SetTag(LONG tag) = 0;
    // The entry's own text, valid while the entry lives and its path is not set again.
    virtual const wchar_t* GetPath() = 0;
    // -1 when unknown.
    virtual LONGLONG GetSize() = 0;
    virtual BOOL IsDirectory() = 0;
    virtual LONG GetTag() = 0;
    // Copies `count` bytes at `offset` of the mapped file into `destination`.
    // 0 when not mapped, when the range ends beyond the entry's size (so an
    // unknown size fails every read) or beyond the mapped bytes, or when the
    // bytes cannot be read (the file shrank, the medium failed).
    virtual BOOL ReadRange(void* destination, ULONGLONG offset, ULONGLONG count) = 0;
    // The host path of the file a folder walk found, for a name its Windows
    // path cannot spell or would lead elsewhere ("a:b", "a?b", "a\b"): Map
    // then opens that file, never a link. Empty, as a new entry has it: Map
    // opens what the Windows path names.
    virtual void SetHostPath(const std::string& host) = 0;
    virtual const std::string& GetHostPath() = 0;

protected:
    ~IFileEntry() = default;
};
