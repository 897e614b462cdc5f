// utilclean_support.h - what the tests of the cleaning services share
// besides utility_test_support.h: a scratch folder on the test prefix's
// drive C:, and child processes the tests start (and alone end).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utility_test_support.h"

extern char** environ;

namespace cleantest {

namespace stdfs = std::filesystem;

using utiltest::ReadBytes;
using utiltest::RunTool;
using utiltest::TestHost;
using utiltest::ToolResult;
using utiltest::WriteBytes;

// A fresh folder on drive C: of the test prefix, removed with its content.
class ScratchFolder : public utiltest::DriveCFolder {
public:
    explicit ScratchFolder(const std::string& tag = "clean") : DriveCFolder(tag) {}

    const stdfs::path& Host() const { return m_host; }
    stdfs::path Host(const std::string& rel) const { return m_host / rel; }
};

// A child process this test started; ended (if still running) and reaped
// when the object goes.
class Child {
public:
    Child(const stdfs::path& program, std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        // posix_spawn returns before the kernel shows the new image.
        const stdfs::path want = stdfs::canonical(program);
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (stdfs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == want && !ec)
                break;
            ::usleep(1000);
        }
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD Pid() const { return DWORD(m_pid); }
    // True while the child has not ended (a zombie counts as ended).
    bool Running() const
    {
        if (m_pid <= 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');
        return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
    }
    // Reaps the child: the signal that ended it, or 0.
    int Wait()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = 0;
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        return 0;
    }

private:
    pid_t m_pid = 0;
};

// A copy of /bin/sleep at a host path (folders made as needed).
inline void CopySleep(const stdfs::path& target)
{
    stdfs::create_directories(target.parent_path());
    stdfs::copy_file("/bin/sleep", target, stdfs::copy_options::overwrite_existing);
}

} // namespace cleantest
