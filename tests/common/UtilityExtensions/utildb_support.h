// utildb_support.h - what the tests of the Utility databases share besides
// utility_test_support.h (whose runner drives the outside peers: the sqlite3
// shell, xz, md5sum): a data folder in the test prefix.
#pragma once

#include <filesystem>
#include <string>

#include "utility_test_support.h"

namespace utildbtest {

using utiltest::ReadBytes;
using utiltest::RunTool;
using utiltest::TestHost;
using utiltest::ToolResult;
using utiltest::WriteBytes;

// A fresh folder in the test prefix's drive C:, removed with its content.
class DataFolder : public utiltest::DriveCFolder {
public:
    DataFolder() : DriveCFolder("utildb") {}

    std::string Host(const std::string& name) const { return (m_host / name).string(); }
};

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace utildbtest
