// FileEntry.h - CFileEntry, a file's path, size and flags with a read-only
// mapping of its bytes (IFileEntry.h has the contract).
#pragma once

#include "Ref.h"
#include <atomic>
#include <cstddef>
#include <string>

#include "IFileEntry.h"

class CFileEntry : public RefCounted<IFileEntry> {
public:
    // Unmapped, size unknown, tag 0; the path is lower-cased (A to Z).
    CFileEntry(const std::wstring& path, BOOL isDirectory);

    BOOL Map() override;
    BOOL Unmap() override;
    void SetPath(const std::wstring& path) override;
    void SetSize(DWORD low, DWORD high) override;
    void SetDirectory(BOOL isDirectory) override { m_isDirectory = isDirectory; }
    void SetTag(LONG tag) override { m_tag = tag; }
    const wchar_t* GetPath() override { return m_path.c_str(); }
    LONGLONG GetSize() override;
    BOOL IsDirectory() override { return m_isDirectory; }
    LONG GetTag() override { return m_tag; }
    BOOL ReadRange(void* destination, ULONGLONG offset, ULONGLONG count) override;
    void SetHostPath(const std::string& host) override;
    const std::string& GetHostPath() override { return m_host; }

    // The most bytes one view of the file spans (a multiple of the page
    // size); reads move the view along. Tests make it small to reach the
    // window boundaries with small files.
    static void SetWindowBytes(std::size_t bytes);

protected:
    virtual ~CFileEntry();

private:
    // The whole path: a shortened one could name another file.
    std::wstring m_path;
    std::string m_host; // as the walk found it; empty: the path's own
    BOOL m_isDirectory;
    LONG m_tag = 0;
    DWORD m_sizeLow = 0xFFFFFFFFu; // both halves all ones: unknown
    DWORD m_sizeHigh = 0xFFFFFFFFu;
    // Maps the window that holds `offset`; false when it cannot be mapped.
    bool MoveWindow(ULONGLONG offset);

    // While mapped: the layer's handle (it holds the read-sharing opening
    // that other openings in this process are checked against), the host
    // descriptor behind the mapping, how many bytes of the file may be read,
    // and the present window: its view, where it starts in the file and its
    // length.
    BOOL m_mapped = FALSE;
    HANDLE m_file = nullptr;
    int m_fd = -1;
    ULONGLONG m_readable = 0;
    const BYTE* m_view = nullptr;
    ULONGLONG m_viewOffset = 0;
    std::size_t m_viewBytes = 0;
};
