// scheduler_service.cpp - the program in place of the scheduler service:
// starts the work items that are due, after checking each again, and
// records their runs in their job files.
#include "platform/scheduler.h"

#include "platform/debug.h"
#include "platform/text.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace platform::sched {

// Builds a null-terminated argv whose pointers point into the caller's strings, so those strings
// must outlive the call. argv[0] is spawned as a path, not looked up on PATH, and the child gets
// this process's environment. Returns -1 when posix_spawn reports an error, else the child's pid.
pid_t Service::Spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

// Checks one child without blocking. It returns false while the child still runs. Once the child
// is gone it returns true and sets exitCode to the exit status, or to -1 when the child ended by a
// signal or can no longer be waited on.
bool Service::Reaped(pid_t pid, int* exitCode)
{
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0)
        return false;
    if (done < 0) {
        // Not our child any more (reaped elsewhere): its code is unknown.
        *exitCode = -1;
        return true;
    }
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// last_ starts at now, so the first Tick looks only for runs after construction. The launcher and
// reaper default to the real spawn and wait functions above.
Service::Service(ServiceConfig config, std::int64_t now)
    : config_(std::move(config)), last_(now), launcher_(&Service::Spawn), reaper_(&Service::Reaped)
{
}

// An item may start only when all three checks pass. Its account must match a non-empty configured
// account, ignoring case. Its application name must match the configured application, ignoring
// case, and an empty configured application matches nothing. Its parameters must equal one
// configured entry exactly.
bool Service::MayRun(const WorkItem& item) const
{
    const bool account =
        std::any_of(config_.accounts.begin(), config_.accounts.end(),
                    [&](const std::wstring& a) { return !a.empty() && text::EqualsNoCase(a, item.account); });
    const bool program =
        !config_.application.empty() && text::EqualsNoCase(item.applicationName, config_.application);
    const bool parameters = std::find(config_.parameters.begin(), config_.parameters.end(),
                                      item.parameters) != config_.parameters.end();
    return account && program && parameters;
}

void Service::Reap()
{
    // Each finished child has its exit code written back into its job file and is marked ready
    // again. The entry leaves running_ even when the file cannot be loaded, so an unreadable file
    // does not stay tracked for ever.
    for (auto it = running_.begin(); it != running_.end();) {
        int code = 0;
        if (!reaper_(it->second, &code)) {
            ++it;
            continue;
        }
        WorkItem item;
        if (SUCCEEDED(Load(it->first, &item))) {
            item.status = SCHED_S_TASK_READY;
            item.exitCode = DWORD(code);
            item.runningInstances = 0;
            Save(it->first, item, SaveMode::Replace);
        }
        it = running_.erase(it);
    }
}

std::vector<std::wstring> Service::Tick(std::int64_t now)
{
    // Reaping first lets a job that has just finished be started again in the same pass.
    Reap();
    std::vector<std::wstring> started;
    // A trigger is due when its next run after the previous tick's time is at or before now. For
    // example, with last_ 1000 and now 1060, a run at 1030 is due; the next tick searches after
    // 1060, so that run is not started twice. The max keeps last_ from moving backward if the
    // clock does.
    const std::int64_t since = last_;
    last_ = std::max(last_, now);
    for (const std::wstring& name : Enumerate()) {
        // An item that is still running is skipped even if one of its triggers is due again.
        if (running_.count(name))
            continue;
        WorkItem item;
        const HRESULT hr = Load(name, &item);
        if (FAILED(hr)) {
            debug::OutputF(L"scheduler: %ls cannot be read (0x%08x); it is left alone", name.c_str(),
                           unsigned(hr));
            continue;
        }
        if (item.flags & TASK_FLAG_DISABLED)
            continue;
        const bool due = std::any_of(item.triggers.begin(), item.triggers.end(), [&](const Trigger& t) {
            // The optional runsElsewhere hook is asked before NextRun; a trigger it claims never
            // makes the item due here.
            if (config_.runsElsewhere && config_.runsElsewhere(item, t))
                return false;
            const auto next = NextRun(t, since);
            return next && *next <= now;
        });
        if (!due)
            continue;
        if (!MayRun(item)) {
            debug::OutputF(
                L"scheduler: %ls is due but does not start this program as this user; nothing runs",
                name.c_str());
            continue;
        }
        // The child is the configured executable, given the item's parameters as one UTF-8
        // argument.
        const pid_t pid = launcher_({config_.executable.string(), text::ToUtf8(item.parameters)});
        item.lastRun = LocalSystemTime(now);
        // A failed launch still saves lastRun, a ready status and exit code -1. Because last_ has
        // already moved past this run, the failed run is not retried on the next tick.
        if (pid < 0) {
            item.status = SCHED_S_TASK_READY;
            item.exitCode = DWORD(-1);
        } else {
            item.status = SCHED_S_TASK_RUNNING;
            item.runningInstances = 1;
            running_[name] = pid;
            started.push_back(name);
        }
        Save(name, item, SaveMode::Replace);
    }
    return started;
}

} // namespace platform::sched
