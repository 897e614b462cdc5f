// FixTestSupport.h - what the fix tests share: planting keys and values in
// a temporary prefix, reading values back, the prefix's hive files with the
// key times taken out (the oracle of every restore), and restoring every
// backup of a folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "registry/RegistryFixImport.h"

namespace fixtest {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;

inline constexpr REGSAM k64 = KEY_WOW64_64KEY;
inline constexpr REGSAM k32 = 0;

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(std::uint8_t(b));
    return out;
}

// UTF-16LE of the text, with `terminators` zero units after it.
inline std::vector<std::uint8_t> Wide(std::u16string_view text, int terminators = 1)
{
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    for (int i = 0; i < terminators; ++i) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

inline LONG Put(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name, DWORD type,
                const std::vector<std::uint8_t>& data)
{
    reg::HKEY key = nullptr;
    LONG r = reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key);
    if (r != LONG(ERROR_SUCCESS))
        return r;
    r = reg::SetValue(key, name, type, data);
    reg::CloseKey(key);
    return r;
}

inline LONG PutString(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name,
                      const std::wstring& text)
{
    return Put(root, path, view, name, REG_SZ, platform::text::ToUtf16LE(text, true));
}

inline void MakeKey(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::HKEY key = nullptr;
    if (reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key) == LONG(ERROR_SUCCESS))
        reg::CloseKey(key);
}

inline bool KeyExists(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_READ | view, &key, REG_OPTION_OPEN_LINK) != LONG(ERROR_SUCCESS))
        return false;
    reg::CloseKey(key);
    return true;
}

inline bool ValueExists(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_READ | view, &key) != LONG(ERROR_SUCCESS))
        return false;
    const bool found = reg::QueryValue(key, name, nullptr, nullptr, nullptr) == LONG(ERROR_SUCCESS);
    reg::CloseKey(key);
    return found;
}

inline std::string ReadFile(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A hive file's text without the key times: "[path] 1797098228" loses its
// time, "#time=" lines go. Deleting a key changes its parent's time, and a
// restored key is written anew, so these are the parts a restore cannot give
// back; everything else must come back byte for byte.
inline std::string WithoutKeyTimes(const std::string& text)
{
    static const std::regex keyTime(R"(^(\[.*\]) \d+$)");
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("#time=", 0) == 0)
            continue;
        out += std::regex_replace(line, keyTime, "$1");
        out += '\n';
    }
    return out;
}

struct Hives {
    std::string system, user, userdef;
    bool operator==(const Hives&) const = default;
};

// The prefix's hive files as they are on disk now (after writing what waits).
inline Hives ReadHives(const stdfs::path& prefix)
{
    reg::Flush();
    return {WithoutKeyTimes(ReadFile(prefix / "system.reg")), WithoutKeyTimes(ReadFile(prefix / "user.reg")),
            WithoutKeyTimes(ReadFile(prefix / "userdef.reg"))};
}

// Imports every .reg file of the folder (host path) into its view. Returns
// how many were imported; a failed import fails the calling test.
inline int RestoreAllBackups(const stdfs::path& folder, std::vector<RegImportResult>* results = nullptr)
{
    int count = 0;
    if (!stdfs::exists(folder))
        return 0;
    std::vector<stdfs::path> files;
    for (const auto& entry : stdfs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".reg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        RegImportResult r = RestoreRegBackup(platform::fs::ToWindowsPath(file));
        if (results)
            results->push_back(r);
        ++count;
    }
    return count;
}

// The text of a UTF-16LE file with its byte-order mark, as UTF-8 (for
// comparisons in tests); empty when the mark is missing.
inline std::string Utf16FileText(const stdfs::path& path)
{
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return {};
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        units +=
            char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return platform::text::ToUtf8(platform::text::FromUtf16(units));
}

} // namespace fixtest
