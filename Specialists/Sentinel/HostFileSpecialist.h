// HostFileSpecialist.h - CCommonHostFileSpecialist: finds hosts-file lines
// whose address and host name equal a MalHostFiles definition and removes
// the selected lines by rewriting the file.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "IIgnoreManager.h"
#include "ILoggingManager.h"
#include "IMalDBWrapper.h"
#include "ITraceManager.h"
#include "SpecialistBase.h"

inline constexpr GUID kHostFileSpecialistId = CLSID_CommonHostFileSpecialist;

namespace sentinel {

// One line of a hosts file split as the scan reads it: the first token ends
// at the first blank (space or tab); the second is every further non-blank
// character of the line run together (empty when only blanks follow the
// first, absent when nothing does). Carriage returns never reach a token; a
// '#' before the first token makes the line a comment.
struct HostsLine {
    std::string first;
    std::optional<std::string> second;
};
std::optional<HostsLine> ParseHostsLine(std::string_view line);

// The four hosts-file locations; any other index gives the empty text.
std::wstring GetHostsFilePath(int index);
inline constexpr int kHostsFileCount = 4;

} // namespace sentinel

class CHostFileTraceResult;

class CCommonHostFileSpecialist final
    : public CSpecialistBase<kHostFileSpecialistId, Step<ICleaningSpecialist, IID_ICleaningSpecialist>,
                             Step<IScanningSpecialist, IID_IScanningSpecialist>,
                             Step<IScanningHostFileSpecialist, IID_IScanningHostFileSpecialist>> {
public:
    CCommonHostFileSpecialist() = default;

    LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) override;
    void Scan(IScanController* controller) override;
    void ScanHostFile(IScanController* controller, const wchar_t* path) override;
    void Clean(ICleanController* controller) override;

private:
    ~CCommonHostFileSpecialist() override;

    struct Definition {
        LONG malSpecJoinId;
        std::wstring lhs;
        std::wstring rhs;
    };
    // line number -> the finding whose line it is
    using LinePlan = std::map<LONG, Ref<CHostFileTraceResult>>;

    void LoadHostDefinitions(ISpecialistDBWrapper* definitions);
    void ScanHostsFile(IScanController* controller, const std::wstring& path);
    void CleanHostsFile(ICleanController* controller, const std::wstring& path, LinePlan& plan,
                        Ref<IJanitor>& janitor);

    std::map<std::wstring, std::map<std::wstring, Definition>> m_definitions;
    // Parse and rewrite of hosts files never overlap.
    std::mutex m_fileLock;
    ISpecialistClientWrapper* m_host = nullptr;
    Ref<IIgnoreManager> m_ignore;
    Ref<ITraceManager> m_traces;
    Ref<ILoggingManager> m_log;
};
