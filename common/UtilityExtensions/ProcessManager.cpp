// ProcessManager.cpp - ends processes by the exact file they run from.
#include "ProcessManager.h"

#include <filesystem>
#include <map>
#include <set>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/process.h"

namespace proc = platform::process;
namespace stdfs = std::filesystem;

namespace {

// Appends the descendants of `parent`, each after its own descendants.
void CollectDescendants(DWORD parent, const std::multimap<DWORD, DWORD>& children, std::set<DWORD>& visited,
                        std::vector<DWORD>& out)
{
    auto range = children.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
        const DWORD child = it->second;
        if (!visited.insert(child).second)
            continue;
        CollectDescendants(child, children, visited, out);
        out.push_back(child);
    }
}

// Ends one process; 0 when it is gone (also when it ended by itself).
LONG EndProcess(DWORD pid)
{
    // Never the program's own process, however it was reached.
    if (pid == proc::GetCurrentProcessId())
        return LONG(ERROR_ACCESS_DENIED);
    if (proc::TerminateProcess(pid, UINT(-1)))
        return 0;
    const DWORD error = platform::GetLastError();
    return error == ERROR_INVALID_PARAMETER ? 0 : LONG(error);
}

} // namespace

std::vector<DWORD> ProcessesRunningFrom(const std::wstring& path)
{
    std::vector<DWORD> found;
    stdfs::path target;
    if (path.empty() || !platform::fs::ToHostPath(path, target))
        return found;
    std::error_code ec;
    const stdfs::path canon = stdfs::weakly_canonical(target, ec);
    if (!ec)
        target = canon;
    for (DWORD pid : proc::EnumProcesses()) {
        std::wstring image;
        stdfs::path host;
        bool deleted = false;
        if (proc::ImagePath(pid, image, &host, &deleted) && !deleted && host == target)
            found.push_back(pid);
    }
    return found;
}

LONG CProcessManager::TerminateProcessByPath(const std::wstring& path, BOOL withDescendants)
{
    return NoThrow(LONG(ERROR_NOT_ENOUGH_MEMORY), [&] {
        LONG result = 0;
        const std::vector<DWORD> matches = ProcessesRunningFrom(path);
        if (matches.empty())
            return result;
        std::multimap<DWORD, DWORD> children;
        if (withDescendants)
            for (const auto& row : proc::Snapshot())
                children.emplace(row.parentProcessId, row.processId);
        std::set<DWORD> visited(matches.begin(), matches.end());
        for (DWORD pid : matches) {
            std::vector<DWORD> order;
            if (withDescendants)
                CollectDescendants(pid, children, visited, order);
            order.push_back(pid);
            for (DWORD victim : order) {
                const LONG code = EndProcess(victim);
                if (code != 0 && result == 0)
                    result = code;
            }
        }
        return result;
    });
}
