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

// Appends the descendants of `parent`, each after its own descendants. The
// way down is kept on a list of the walk's own, not on the stack: a program
// can start a chain of processes, each the parent of the next, longer than
// any stack reaches.
void CollectDescendants(DWORD parent, const std::multimap<DWORD, DWORD>& children, std::set<DWORD>& visited,
                        std::vector<DWORD>& out)
{
    struct Level {
        DWORD id;
        std::multimap<DWORD, DWORD>::const_iterator next, end;
    };
    std::vector<Level> path;
    const auto below = [&](DWORD id) {
        const auto range = children.equal_range(id);
        path.push_back({id, range.first, range.second});
    };
    below(parent);
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next == level.end) {
            const DWORD done = level.id;
            path.pop_back();
            if (!path.empty())
                out.push_back(done);
            continue;
        }
        const DWORD child = (level.next++)->second;
        if (visited.insert(child).second)
            below(child);
    }
}

// Ends the held process; 0 when it is gone (also when it ended by itself).
LONG EndHeld(proc::ProcessHandle& held)
{
    // Never the program's own process, however it was reached.
    if (held.Id() == proc::GetCurrentProcessId())
        return LONG(ERROR_ACCESS_DENIED);
    if (held.Terminate())
        return 0;
    const DWORD error = platform::GetLastError();
    return error == ERROR_INVALID_PARAMETER ? 0 : LONG(error);
}

// The canonical host file of a Windows path; empty when it names no place
// on this machine.
stdfs::path TargetOf(const std::wstring& path)
{
    stdfs::path target;
    if (path.empty() || !platform::fs::ToHostPath(path, target))
        return {};
    std::error_code ec;
    const stdfs::path canon = stdfs::weakly_canonical(target, ec);
    return ec ? target : canon;
}

bool RunsFrom(DWORD pid, const stdfs::path& target)
{
    std::wstring image;
    stdfs::path host;
    bool deleted = false;
    return proc::ImagePath(pid, image, &host, &deleted) && !deleted && host == target;
}

} // namespace

std::vector<DWORD> ProcessesRunningFrom(const std::wstring& path)
{
    std::vector<DWORD> found;
    const stdfs::path target = TargetOf(path);
    if (target.empty())
        return found;
    for (DWORD pid : proc::EnumProcesses())
        if (RunsFrom(pid, target))
            found.push_back(pid);
    return found;
}

LONG CProcessManager::TerminateProcessByPath(const std::wstring& path, BOOL withDescendants)
{
    return NoThrow(LONG(ERROR_NOT_ENOUGH_MEMORY), [&] {
        LONG result = 0;
        const stdfs::path target = TargetOf(path);
        if (target.empty())
            return result;
        // Each process is held before its image is checked, so the signal
        // reaches the process that was checked or nobody: an id that passes
        // to another program in between does not redirect it.
        std::vector<proc::ProcessHandle> matches;
        for (DWORD pid : proc::EnumProcesses()) {
            proc::ProcessHandle held;
            if (held.Open(pid) && RunsFrom(pid, target))
                matches.push_back(std::move(held));
        }
        if (matches.empty())
            return result;
        std::multimap<DWORD, DWORD> children;
        std::map<DWORD, DWORD> parentOf;
        if (withDescendants)
            for (const auto& row : proc::Snapshot()) {
                children.emplace(row.parentProcessId, row.processId);
                parentOf[row.processId] = row.parentProcessId;
            }
        std::set<DWORD> visited;
        for (const proc::ProcessHandle& held : matches)
            visited.insert(held.Id());
        auto note = [&](LONG code) {
            if (code != 0 && result == 0)
                result = code;
        };
        for (proc::ProcessHandle& match : matches) {
            std::vector<DWORD> order;
            if (withDescendants)
                CollectDescendants(match.Id(), children, visited, order);
            for (DWORD victim : order) {
                // Still the child of the process it was listed under, checked
                // while held.
                proc::ProcessHandle held;
                DWORD parent = 0;
                if (!held.Open(victim) || !proc::ParentProcessId(victim, parent) ||
                    parent != parentOf[victim])
                    continue;
                note(EndHeld(held));
            }
            note(EndHeld(match));
        }
        return result;
    });
}
