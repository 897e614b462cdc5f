// safestore_fixture.h: shared pieces of the SafeStore and MD5 tests: a
// temporary machine prefix, byte helpers, and outside tools run with an
// argument vector (never a shell line).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace sstest {

using Bytes = std::vector<std::uint8_t>;

// A throw-away prefix (dosdevices c: -> drive_c, z: -> /) that WINEPREFIX
// points at for the test's life. Windows paths under C:\ land in drive_c.
class TempPrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of C:\<relative> (relative uses '/' or '\').
    std::filesystem::path Host(const std::string& relative) const;
    // C:\<relative> as a Windows path.
    static std::wstring Win(const std::string& relative);

    std::filesystem::path m_root;

private:
    std::optional<testsupport::TempDir> m_dir;
    std::optional<testsupport::ScopedEnv> m_prefixEnv;
};

// Deterministic test data: `kind` 0 random bytes, 1 compressible text.
Bytes MakeData(std::size_t size, int kind, std::uint32_t seed = 1);
Bytes ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path, const Bytes& data);
std::string Hex(const std::uint8_t* data, std::size_t size);
inline std::string Hex(const Bytes& b)
{
    return Hex(b.data(), b.size());
}

using testsupport::FindTool;
// Runs argv[0] (a full path) with stdin from `in` (empty: /dev/null) and
// stdout to `out` (empty: /dev/null); returns the exit code, -1 when it could
// not run or died from a signal.
inline int RunTool(const std::vector<std::string>& argv, const std::filesystem::path& in,
                   const std::filesystem::path& out)
{
    return testsupport::RunToolWithFiles(argv, in, out);
}

} // namespace sstest
