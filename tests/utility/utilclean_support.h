// utilclean_support.h - what the tests of the cleaning services share: a
// host serving the Utility services from a factory of its own, a scratch
// folder on the test prefix's drive C:, outside programs run with an
// argument vector, and child processes the tests start (and alone end).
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

#include <gtest/gtest.h>

#include "IAppPathManager.h"
#include "ISwitchyard.h"
#include "UtilityExtensionFactory.h"
#include "platform/fs.h"
#include "platform/text.h"

extern char** environ;

namespace cleantest {

namespace stdfs = std::filesystem;

// An extension manager with the Utility factory alone: the services ask it
// for each other exactly as they ask the real one.
class TestHost : public ISwitchyard {
public:
    TestHost() : m_factory(new CUtilityExtensionFactory(this)) {}
    ~TestHost() { m_factory->Release(); }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        if (!out)
            return;
        *out = nullptr;
        *out = m_factory->CreateInstance(id);
    }
    template <class T> T* Get(const GUID& id) { return GetExtService<T>(this, id); }

    // The engine's data folder (path ids 1 and 3).
    void SetDataFolder(const std::wstring& folder)
    {
        IAppPathManager* paths = Get<IAppPathManager>(IID_IAppPathManager);
        ASSERT_NE(paths, nullptr);
        paths->SetPath(APP_PATH_DATA, folder);
        paths->SetPath(APP_PATH_DATA_COPY, folder);
        paths->Release();
    }

private:
    CUtilityExtensionFactory* m_factory;
};

// A fresh folder on drive C: of the test prefix, removed with its content.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag = "clean")
    {
        static std::atomic<int> counter{0};
        const std::string name = tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        m_win = L"C:\\" + platform::text::FromUtf8(name);
        EXPECT_TRUE(platform::fs::CreateDirectory(m_win));
        m_host = platform::fs::HostPath(m_win).value_or(stdfs::path());
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        // Read-only files and folders left by a failed test must not stop the clean-up.
        for (auto it = stdfs::recursive_directory_iterator(m_host, ec);
             !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec))
            stdfs::permissions(it->path(), stdfs::perms::owner_all,
                               stdfs::perm_options::add | stdfs::perm_options::nofollow, ec);
        stdfs::remove_all(m_host, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& Win() const { return m_win; }
    std::wstring Win(const std::wstring& rel) const { return m_win + L"\\" + rel; }
    const stdfs::path& Host() const { return m_host; }
    stdfs::path Host(const std::string& rel) const { return m_host / rel; }

private:
    std::wstring m_win;
    stdfs::path m_host;
};

inline std::string ReadBytes(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const stdfs::path& path, const std::string& bytes)
{
    stdfs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct ToolResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program found on PATH with an argument vector (no shell).
inline ToolResult RunTool(const std::vector<std::string>& argv)
{
    ToolResult result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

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
