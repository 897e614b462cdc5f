// HostFileSpecialist.cpp - hosts-file scan and clean.
//
// Files are read and written as bytes: a rewrite keeps every byte of the
// lines that stay (carriage returns, NULs, 8-bit text) and replaces the file
// atomically, so an interrupted clean leaves the old file whole. A line is
// removed only when it still holds the found text and the janitor recorded
// it first.
#include "HostFileSpecialist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "IJanitorManager.h"
#include "SentinelHelpers.h"
#include "TraceResult.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace stdfs = std::filesystem;

namespace sentinel {

std::optional<HostsLine> ParseHostsLine(std::string_view line)
{
    HostsLine out;
    bool firstStarted = false;
    for (const char c : line) {
        if (c == '\r')
            continue;
        const bool blank = c == ' ' || c == '\t';
        if (!firstStarted) {
            if (blank)
                continue;
            if (c == '#')
                return std::nullopt;
            firstStarted = true;
            out.first.push_back(c);
        } else if (blank) {
            if (!out.second)
                out.second.emplace();
        } else if (out.second) {
            out.second->push_back(c);
        } else {
            out.first.push_back(c);
        }
    }
    if (!firstStarted)
        return std::nullopt;
    return out;
}

std::wstring GetHostsFilePath(int index)
{
    switch (index) {
    case 0:
        return platform::env::WindowsDirectory() + L"\\hosts";
    case 1:
        return platform::env::WindowsDirectory() + L"\\hosts.new";
    case 2:
        return platform::env::SystemDirectory() + L"\\drivers\\etc\\hosts";
    case 3:
        return platform::env::SystemDirectory() + L"\\drivers\\etc\\hosts.new";
    default:
        return std::wstring();
    }
}

} // namespace sentinel

namespace {

// Lines as the scan and the clean number them: line n is the text between
// the n-th and the (n+1)-th line feed.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::string> ReadWhole(const std::wstring& path)
{
    const auto host = platform::fs::HostPath(path);
    if (!host)
        return std::nullopt;
    // Like the rewrite that may follow, the read needs a file this process
    // may read and write; any other is skipped.
    if (::access(host->c_str(), R_OK | W_OK) != 0)
        return std::nullopt;
    std::string bytes;
    if (!platform::hostfile::ReadRegularFile(*host, bytes))
        return std::nullopt;
    return bytes;
}

// A new file beside the old one, then a rename over it: the old file stays
// whole until the new one is complete. The old file's permission bits stay.
bool ReplaceWhole(const std::wstring& path, const std::string& bytes)
{
    const auto host = platform::fs::HostPath(path);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0)
        return false;
    return platform::hostfile::ReplaceFile(*host, bytes, st.st_mode & 07777);
}

std::wstring LineText(const sentinel::HostsLine& line)
{
    return platform::text::FromAnsi(line.first) + L" " + platform::text::FromAnsi(line.second.value_or(""));
}

} // namespace

CCommonHostFileSpecialist::~CCommonHostFileSpecialist()
{
    m_ignore.reset();
    m_traces.reset();
    m_log.reset();
    m_cache.ReleaseAll();
}

LONG CCommonHostFileSpecialist::Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host)
{
    m_host = host;
    m_ignore = specialists::Service<IIgnoreManager>(host, IID_IIgnoreManager);
    m_traces = specialists::Service<ITraceManager>(host, IID_ITraceManager);
    m_log = specialists::Service<ILoggingManager>(host, IID_ILoggingManager);
    // Asked for as the host expects, never used.
    specialists::Service<IJanitorManager>(host, IID_IJanitorManager);
    // Out of memory: the definitions loaded so far stay.
    NoThrow([&] { LoadHostDefinitions(definitions); });
    return 1;
}

void CCommonHostFileSpecialist::LoadHostDefinitions(ISpecialistDBWrapper* definitions)
{
    if (!definitions)
        return;
    sentinel::QueryRows rows(definitions, L"SELECT MalHostFileID, LHS, RHS, MalSpecJoinID from MalHostFiles");
    if (!rows)
        return;
    do {
        const std::wstring lhs = rows->GetText(1);
        const std::wstring rhs = rows->GetText(2);
        // The first row of a pair wins.
        m_definitions[lhs].try_emplace(rhs, Definition{rows->GetInt(3), lhs, rhs});
    } while (rows->Next());
}

void CCommonHostFileSpecialist::Scan(IScanController* controller)
{
    NoThrow([&] {
        if (!controller)
            return;
        IScanOptions* options = controller->GetScanOptions();
        if (!options || options->GetOption2() == 0)
            return;
        for (int i = 0; i < sentinel::kHostsFileCount; ++i) {
            const std::wstring path = sentinel::GetHostsFilePath(i);
            if (path.empty() || !platform::fs::PathFileExists(path))
                continue;
            controller->UpdateStatus(0, path, 1);
            ScanHostsFile(controller, path);
        }
    });
}

void CCommonHostFileSpecialist::ScanHostFile(IScanController* controller, const wchar_t* path)
{
    NoThrow([&] {
        if (!controller || !path)
            return;
        controller->UpdateStatus(0, path, 1);
        ScanHostsFile(controller, path);
    });
}

void CCommonHostFileSpecialist::ScanHostsFile(IScanController* controller, const std::wstring& path)
{
    std::lock_guard lock(m_fileLock);
    const std::optional<std::string> text = ReadWhole(path);
    if (!text)
        return;
    const LONG jobId = controller->GetId();
    const std::vector<std::string_view> lines = SplitLines(*text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        controller->WaitWhilePaused();
        if (controller->IsStopRequested())
            return;
        const auto line = sentinel::ParseHostsLine(lines[n]);
        if (!line || !line->second)
            continue;
        const std::wstring first = platform::text::FromAnsi(line->first);
        const auto outer = m_definitions.find(first);
        if (outer == m_definitions.end())
            continue;
        const auto inner = outer->second.find(platform::text::FromAnsi(*line->second));
        if (inner == outer->second.end())
            continue;
        const std::wstring lineText = LineText(*line);
        if (m_ignore && m_ignore->IsHostsLineIgnored(path, lineText) != 0)
            continue;
        std::string raw;
        for (const char c : lines[n])
            if (c != '\r')
                raw.push_back(c);
        const LONG number = m_traces ? m_traces->NextTraceNumber(jobId) : 0;
        auto finding = Ref<CHostFileTraceResult>::Adopt(
            new CHostFileTraceResult(path, first, lineText, std::move(raw), LONG(n), number));
        m_cache.Add(jobId, finding);
        controller->ReportResult(finding.get(), inner->second.malSpecJoinId);
        specialists::LogEvent(m_log.get(), L"HOST_FOUND", finding->GetItemPath(), finding->GetMalwareName());
    }
}

void CCommonHostFileSpecialist::Clean(ICleanController* controller)
{
    NoThrow([&] {
        if (!controller)
            return;
        // hosts-file path -> line number -> finding
        std::map<std::wstring, LinePlan> plan;
        specialists::ForEachCleanRequest(
            m_cache, controller, {},
            [&](ITraceResult* cached, ITraceResult*) {
                auto* finding = dynamic_cast<CHostFileTraceResult*>(cached);
                if (!finding)
                    return;
                controller->ReportProgress(0, finding->HostsFile());
                plan[finding->HostsFile()][finding->LineNumber()] = Ref<CHostFileTraceResult>::Share(finding);
            },
            false);
        Ref<IJanitor> janitor;
        for (int i = 0; i < sentinel::kHostsFileCount; ++i) {
            const std::wstring path = sentinel::GetHostsFilePath(i);
            const auto it = plan.find(path);
            if (!path.empty() && it != plan.end())
                CleanHostsFile(controller, path, it->second, janitor);
        }
    });
}

void CCommonHostFileSpecialist::CleanHostsFile(ICleanController* controller, const std::wstring& path,
                                               LinePlan& plan, Ref<IJanitor>& janitor)
{
    std::lock_guard lock(m_fileLock);
    const std::optional<std::string> text = ReadWhole(path);
    if (!text)
        return;
    const std::vector<std::string_view> lines = SplitLines(*text);
    std::vector<CHostFileTraceResult*> removed;
    std::vector<CHostFileTraceResult*> kept;
    std::vector<bool> drop(lines.size(), false);
    for (auto& [number, finding] : plan) {
        const auto line = number >= 0 && std::size_t(number) < lines.size()
                              ? sentinel::ParseHostsLine(lines[std::size_t(number)])
                              : std::nullopt;
        // The line still holds the text that was found, and its record is
        // written before the line goes.
        if (line && line->second && LineText(*line) == finding->LineText()) {
            if (!janitor)
                janitor = Ref<IJanitor>::Adopt(controller->GetJanitor());
            if (janitor &&
                janitor->QuarantineHostsLine(path, platform::text::FromAnsi(finding->RawLine())) == 1) {
                drop[std::size_t(number)] = true;
                removed.push_back(finding.get());
                continue;
            }
        }
        kept.push_back(finding.get());
    }
    bool written = true;
    if (!removed.empty()) {
        // A removed line takes the line feed in front of it with it; line 0
        // leaves the line feed that ended it.
        std::string out;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (n > 0 && !drop[n])
                out.push_back('\n');
            if (!drop[n])
                out.append(lines[n]);
        }
        written = ReplaceWhole(path, out);
    }
    for (CHostFileTraceResult* finding : removed) {
        finding->SetCleanState(written ? 1 : 2);
        controller->ReportCleaned(finding);
    }
    for (CHostFileTraceResult* finding : kept) {
        finding->SetCleanState(2);
        controller->ReportCleaned(finding);
    }
}
