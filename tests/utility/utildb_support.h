// utildb_support.h - what the tests of the Utility databases share: a host
// that serves the Utility services from a factory of its own, a data folder
// in the test prefix, and a runner for outside programs (the sqlite3 shell,
// xz, md5sum).
#pragma once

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

namespace utildbtest {

// An extension manager with the Utility factory alone: services ask it for
// each other exactly as they ask the real one.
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

    // Sets the engine's data folder (path id 1).
    void SetDataFolder(const std::wstring& folder)
    {
        IAppPathManager* paths = Get<IAppPathManager>(IID_IAppPathManager);
        ASSERT_NE(paths, nullptr);
        paths->SetPath(1, folder);
        paths->SetPath(3, folder);
        paths->Release();
    }

private:
    CUtilityExtensionFactory* m_factory;
};

// A fresh folder in the test prefix's drive C:, removed with its content.
class DataFolder {
public:
    DataFolder()
    {
        static std::atomic<int> counter{0};
        const std::string name = "utildb-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        m_win = L"C:\\" + platform::text::FromUtf8(name);
        EXPECT_TRUE(platform::fs::CreateDirectory(m_win));
        auto host = platform::fs::HostPath(m_win);
        EXPECT_TRUE(host.has_value());
        m_host = host.value_or(std::filesystem::path());
    }
    ~DataFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_host, ec);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::wstring& Win() const { return m_win; }
    std::wstring Win(const std::wstring& name) const { return m_win + L"\\" + name; }
    std::string Host(const std::string& name) const { return (m_host / name).string(); }

private:
    std::wstring m_win;
    std::filesystem::path m_host;
};

struct ToolResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program found on PATH with an argument vector (no shell); `input`
// is written to its standard input.
inline ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {})
{
    ToolResult result;
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) {
        [[maybe_unused]] ssize_t written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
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

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace utildbtest
