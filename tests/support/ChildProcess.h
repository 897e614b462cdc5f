// ChildProcess.h - a child program that a test starts (posix_spawn) and that
// is ended (SIGKILL) and reaped when the object goes. Tests end only the
// children they started.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        else
            AwaitExec(program);
    }
    ~ChildProcess() { End(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    unsigned Pid() const { return unsigned(m_pid); }
    // Ends and reaps the child.
    void End()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

private:
    // posix_spawn returns once the exec has begun, before the kernel shows
    // the new image: wait (briefly) until it does.
    void AwaitExec(const std::filesystem::path& program)
    {
        const std::filesystem::path want = std::filesystem::canonical(program);
        const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink(exe, ec) == want && !ec)
                return;
            ::usleep(1000);
        }
    }

    pid_t m_pid = 0;
};

// A line of /proc/<pid>/status ("Threads", "RssAnon") as a number (kB for
// sizes); -1 when absent.
inline long long ProcStatus(unsigned pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// utime + stime of /proc/<pid>/stat, in clock ticks.
inline long long ProcCpuTicks(unsigned pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // After the name: state is field 0, utime 11, stime 12.
    return fields.size() > 12 ? std::stoll(fields[11]) + std::stoll(fields[12]) : -1;
}

// Whether a child has ended and waits to be reaped (state Z), looking for
// up to `ms` milliseconds.
inline bool EndedUnreaped(unsigned pid, int ms = 2000)
{
    for (int waited = 0;; waited += 5) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        if (waited >= ms)
            return false;
        ::usleep(5000);
    }
}

// A program name no other test's child shares. The process manager lists
// every process of the host, so two end-to-end tests running side by side
// (or two build trees' runs) both see a child called "napper.exe", and a
// script that chooses its row by name may end the other test's program.
inline std::string OwnProgramName(const std::string& stem)
{
    return stem + "-" + std::to_string(::getpid()) + ".exe";
}

} // namespace testsupport
