// FileUtil.h - CFileUtil, the engine's file toolkit (IFileUtil.h has the
// contract).
#pragma once

#include <string>
#include <string_view>

#include "ExtUnknownImpl.h"
#include "IFileUtil.h"

class CFileUtil : public CExtUnknownImpl<IFileUtil, IID_IFileUtil> {
public:
    // Takes the list of fixed drives now; later drives are not seen.
    CFileUtil();

    std::wstring GetModuleFolder() override;
    BOOL ReadHandleText(HANDLE file, std::wstring& text) override;
    BOOL ReadFileText(const std::wstring& path, std::wstring& text) override;
    BOOL WriteHandleText(HANDLE file, const std::wstring& text) override;
    BOOL WriteFileText(const std::wstring& path, const std::wstring& text) override;
    HANDLE OpenFile(const std::wstring& path) override;
    BOOL CloseFile(HANDLE file) override;
    FileList* FindFiles(const std::wstring& pattern) override;
    void FreeFileList(FileList* list) override;
    BOOL ComparePaths(const wchar_t* pattern, const wchar_t* text) override;
    ULONGLONG GetFileSize(const std::wstring& path) override;
    void NormalizePath(std::wstring& path) override;
    std::wstring JoinPath(const std::wstring& first, const std::wstring& second) override;
    FileList* GetLogicalDrives() override;
    void FreeDriveList(FileList* list) override;
    BOOL PathContains(std::wstring& text, std::wstring& part) override;
    IFileEntry* NewFileEntry(std::wstring& path, BOOL isDirectory) override;
    BOOL DeleteTree(const std::wstring& folder, IProcessManager* retry, IJanitor* failureSink) override;

private:
    ~CFileUtil() override = default;

    // Appends every existing path base + pattern spells. `base` is taken
    // literally (it holds names found on disk); only `pattern` is expanded.
    void Expand(const std::wstring& base, std::wstring_view pattern, FileList& out);

    FileList m_fixedDrives; // "C:\" ...
};
