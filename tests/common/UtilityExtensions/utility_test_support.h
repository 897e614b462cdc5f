// utility_test_support.h - what the tests of the Utility services share: a
// host serving the Utility services from a factory of its own, a fresh
// folder on the test prefix's drive C:, whole-file reads and writes, and
// outside programs run with an argument vector.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "IAppPathManager.h"
#include "ISwitchyard.h"
#include "UtilityExtensionFactory.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace utiltest {

using testsupport::ReadBytes;
using testsupport::RunTool;
using testsupport::ToolResult;
using testsupport::WriteBytes;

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

// A fresh folder "C:\<tag>-<pid>-<n>" on drive C: of the test prefix,
// removed with its content (read-only files a failed test left included).
class DriveCFolder {
public:
    explicit DriveCFolder(const std::string& tag)
    {
        static std::atomic<int> counter{0};
        const std::string name = tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        m_win = L"C:\\" + platform::text::FromUtf8(name);
        EXPECT_TRUE(platform::fs::CreateDirectory(m_win));
        const auto host = platform::fs::HostPath(m_win);
        EXPECT_TRUE(host.has_value());
        m_host = host.value_or(std::filesystem::path());
    }
    ~DriveCFolder()
    {
        if (!m_host.empty())
            testsupport::RemoveTree(m_host);
    }
    DriveCFolder(const DriveCFolder&) = delete;
    DriveCFolder& operator=(const DriveCFolder&) = delete;

    const std::wstring& Win() const { return m_win; }
    std::wstring Win(const std::wstring& rel) const { return m_win + L"\\" + rel; }

protected:
    std::wstring m_win;
    std::filesystem::path m_host;
};

} // namespace utiltest
