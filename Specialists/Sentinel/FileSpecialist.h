// FileSpecialist.h - CCommonFileSpecialist: finds the malware files that the
// MalFiles definitions describe (at their recorded locations in a full pass,
// and among the files the host hands over during its disk walk or as process
// images) and removes the selected ones through the job's janitor.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "IFileUtil.h"
#include "IIgnoreManager.h"
#include "ILoggingManager.h"
#include "IMalDBWrapper.h"
#include "IPathTokenReplacer.h"
#include "ISignatureManager.h"
#include "SpecialistBase.h"

// {B09DA2EE-BBED-42D9-B80E-6F8FBFE31930}
inline constexpr GUID kFileSpecialistId = CLSID_CommonFileSpecialist;

// One MalFiles definition as the size index keeps it.
class CMalwareFileDef final {
public:
    CMalwareFileDef(ULONGLONG size, DWORD first4, DWORD adler, bool fixedName, LONG malSpecJoinId,
                    LONG malFileId)
        : m_size(size), m_first4(first4), m_adler(adler), m_fixedName(fixedName),
          m_malSpecJoinId(malSpecJoinId), m_malFileId(malFileId)
    {
    }
    virtual LONG GetSpecJoinId() { return m_malSpecJoinId; }
    virtual ULONGLONG GetSize() { return m_size; }
    virtual DWORD GetFirst4Bytes() { return m_first4; }
    virtual DWORD GetAdler32() { return m_adler; }

    bool FixedName() const { return m_fixedName; }
    LONG MalFileId() const { return m_malFileId; }

private:
    ULONGLONG m_size;
    DWORD m_first4;
    DWORD m_adler;
    bool m_fixedName;
    LONG m_malSpecJoinId;
    LONG m_malFileId;
};

class CCommonFileSpecialist final
    : public CSpecialistBase<kFileSpecialistId, Step<ICleaningSpecialist, IID_ICleaningSpecialist>,
                             Step<IScanningFileSpecialist, IID_IScanningFileSpecialist>,
                             Step<IScanningSpecialist, IID_IScanningSpecialist>> {
public:
    CCommonFileSpecialist() = default;

    LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) override;
    void Scan(IScanController* controller) override;
    LONG ScanFile(IScanController* controller, IFileEntry* file) override;
    void Clean(ICleanController* controller) override;

    // The definitions indexed by size (for tests).
    std::size_t IndexedDefinitionCount() const { return m_bySize.size(); }

private:
    ~CCommonFileSpecialist() override;

    void LoadSpecialistData();
    std::wstring BuildCandidatePath(const std::wstring& name, const std::wstring& path);
    std::vector<std::wstring> FindCandidateFiles(const std::wstring& name, const std::wstring& path);
    Ref<ISignatureManager> ScanSignatureManager(IScanController* controller);
    LONG ScanFileByDigest(IScanController* controller, IFileEntry* file);
    LONG ScanFileBySize(IScanController* controller, IFileEntry* file, bool restrict);
    LONG ReportFileFinding(IScanController* controller, IFileEntry* file, LONG malSpecJoinId);

    ISpecialistClientWrapper* m_host = nullptr;
    ISpecialistDBWrapper* m_definitions = nullptr;
    Ref<IIgnoreManager> m_ignore;
    Ref<ILoggingManager> m_log;
    Ref<IPathTokenReplacer> m_tokens;
    Ref<IFileUtil> m_files;
    std::vector<std::unique_ptr<CMalwareFileDef>> m_definitionList;
    std::multimap<ULONGLONG, CMalwareFileDef*> m_bySize;
};
