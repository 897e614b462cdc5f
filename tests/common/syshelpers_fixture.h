// syshelpers_fixture.h - a temporary machine prefix for the system-helper
// tests: WINEPREFIX and HOME point into a fresh temporary folder, the prefix
// has drive C: (drive_c) and Z: (/), and a small registry with the keys the
// helpers read. Nothing of the user's own prefix or home is touched.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/TempPrefix.h"

class SysHelpersTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path below drive_c, and the Windows path ("C:\...") of a host path.
    std::filesystem::path Host(const std::filesystem::path& relative) const
    {
        return m_prefix->DriveC() / relative;
    }
    static std::wstring Win(const std::filesystem::path& host);

    // Writes bytes into a host file, making its folders.
    static void WriteBytes(const std::filesystem::path& host, const std::string& bytes)
    {
        testsupport::WriteBytes(host, bytes);
    }
    static std::string ReadBytes(const std::filesystem::path& host) { return testsupport::ReadBytes(host); }

private:
    std::optional<testsupport::TempPrefix> m_prefix;
};
