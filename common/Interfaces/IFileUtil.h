// IFileUtil.h - the engine's file toolkit: normalising, joining and matching
// paths, expanding wildcard paths into the files that exist, small ANSI text
// files, the fixed drives, deleting folder trees, and file entries
// (IFileEntry.h) for reading a file's bytes through a mapping.
//
// A new object for every request; one owner at a time, no locks. The fixed
// drives are taken once, when the object is made. Lists handed out are freed
// by the same object's matching Free operation. Operations that normalise
// change the caller's text in place.
#pragma once

#include <string>
#include <vector>

#include "ExtUnknown.h"
#include "IFileEntry.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IProcessManager;
class IJanitor;

using FileList = std::vector<std::wstring>;

class IFileUtil : public CExtUnknown {
public:
    // Folder of the process's main program, without the trailing backslash.
    virtual std::wstring GetModuleFolder() = 0;
    // The whole file from its start, as ANSI (Windows-1252) text. 0 when the
    // size cannot be read, the file is 4 GiB or larger, or fewer bytes arrive.
    virtual BOOL ReadHandleText(HANDLE file, std::wstring& text) = 0;
    // Opens an existing file for reading without sharing and reads it as above.
    virtual BOOL ReadFileText(const std::wstring& path, std::wstring& text) = 0;
    // Writes the text as ANSI from the file's start and cuts the file there;
    // 1 only when every byte was written and the end was set.
    virtual BOOL WriteHandleText(HANDLE file, const std::wstring& text) = 0;
    // Opens an existing file (never created) for writing without sharing and
    // writes it as above.
    virtual BOOL WriteFileText(const std::wstring& path, const std::wstring& text) = 0;
    // An existing file for reading and writing without sharing;
    // INVALID_HANDLE_VALUE on failure.
    virtual HANDLE OpenFile(const std::wstring& path) = 0;
    // 0 for INVALID_HANDLE_VALUE, else the result of closing it.
    virtual BOOL CloseFile(HANDLE file) = 0;
    // Every existing path that the pattern spells, "*" and "?" allowed in any
    // component (Windows wildcard rules within a component; a leading "?:"
    // stands for every fixed drive). Found names are taken literally; links
    // are not entered. A pattern without wildcards gives itself when it
    // exists. Never fails: what cannot be listed adds nothing.
    virtual FileList* FindFiles(const std::wstring& pattern) = 0;
    virtual void FreeFileList(FileList* list) = 0;
    // Pattern match of a whole path, code unit by code unit, case included:
    // "*" (or 0x1A) a run within one component that never takes a "." or a
    // separator, "?" one character that is no separator, "/" and "\" match
    // either separator, "`" makes the next character literal. 0 when either
    // text is null or empty.
    virtual BOOL ComparePaths(const wchar_t* pattern, const wchar_t* text) = 0;
    // Size from the directory entry found for the path; 0 when none is found.
    virtual ULONGLONG GetFileSize(const std::wstring& path) = 0;
    // In place: "/" becomes "\", one trailing "\" goes, A-Z become a-z.
    virtual void NormalizePath(std::wstring& path) = 0;
    // first, a "\" unless first is empty or ends with one, second without its
    // leading "\".
    virtual std::wstring JoinPath(const std::wstring& first, const std::wstring& second) = 0;
    // A copy of the fixed-drive roots ("C:\" ...) taken when the object was made.
    virtual FileList* GetLogicalDrives() = 0;
    virtual void FreeDriveList(FileList* list) = 0;
    // Normalises both texts in place; 1 when the part occurs in the text.
    virtual BOOL PathContains(std::wstring& text, std::wstring& part) = 0;
    // Normalises the path in place and makes an unmapped entry for it with
    // the size unknown; null when memory runs out.
    virtual IFileEntry* NewFileEntry(std::wstring& path, BOOL isDirectory) = 0;
    // Deletes everything below the folder and the folder itself. A file that
    // will not go is retried once after the processes running from it are
    // ended (retry object), then handed to the failure sink's DeleteOnReboot,
    // as is a folder that will not go. 1 when the folder itself was removed.
    virtual BOOL DeleteTree(const std::wstring& folder, IProcessManager* retry, IJanitor* failureSink) = 0;
};
