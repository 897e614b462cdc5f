// sentinel_support.h - what the Sentinel tests share: file signatures as the
// definitions hold them (digest from `md5sum`), registry planting and
// reading through the test's own copy of the registry layer, and the
// malware table of a definitions script for the scripted host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/text.h"
#include "scripted_host.h"
#include "tests/support/DefinitionsScript.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace sentineltest {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;

// The file specialist's class id as the Specialist table holds it.
inline const std::string kFileGuid = "B09DA2EE-BBED-42D9-B80E-6F8FBFE31930";
inline const std::string kKeyGuid = "9BD76ECA-38BC-4FA4-ADD6-F7493C9BEC0F";
inline const std::string kValueGuid = "CDD1796E-B695-4559-8382-37767DBA03F3";
inline const std::string kHostsGuid = "44452462-3E16-4B5C-9476-DD564580DF2B";

// The digest `md5sum` prints for the file.
inline std::string Md5sum(const stdfs::path& file)
{
    const auto result = testsupport::RunTool({"md5sum", file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, 32);
}

using testsupport::Adler32;
using testsupport::First4;

// A MalFiles row matching the planted file.
inline int FileDefinition(testsupport::DefinitionsScript& defs, int join, const std::string& folder,
                          const std::string& name, const stdfs::path& file)
{
    const std::string bytes = testsupport::ReadBytes(file);
    return defs.File(join, folder, name, Md5sum(file), std::int64_t(bytes.size()), Adler32(bytes),
                     First4(bytes));
}

inline void PlantKey(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key), 0) << platform::text::ToUtf8(path);
    reg::CloseKey(key);
}

inline void PlantValue(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name,
                       DWORD type, const std::wstring& text)
{
    reg::HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key), 0);
    ASSERT_EQ(reg::SetValue(key, name, type, platform::text::ToUtf16LE(text, true)), 0);
    reg::CloseKey(key);
}

inline bool KeyThere(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_READ | view, &key) != 0)
        return false;
    reg::CloseKey(key);
    return true;
}

// Type and text of a string value; type 0 when it is not there.
inline std::pair<DWORD, std::wstring> ValueOf(reg::HKEY root, const std::wstring& path, REGSAM view,
                                              const std::wstring& name)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_READ | view, &key) != 0)
        return {0, L""};
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    const LONG rc = reg::QueryValue(key, name, &type, &data);
    reg::CloseKey(key);
    if (rc != 0)
        return {0, L""};
    std::wstring text;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const wchar_t c = wchar_t(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return {type, text};
}

} // namespace sentineltest
