// NtfsImage.h - the NTFS fixture images (tests/fixtures/ntfs, made by
// scripts/make-ntfs-fixtures.sh) unpacked into a test's folder, and ntfs-3g's
// tools as oracles for what they hold: ntfsls for paths, ntfsinfo for run
// lists and volume data, ntfscluster for the volume's counts, ntfscat for
// contents.
//
// Header-only; include it as "tests/support/NtfsImage.h".
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"

namespace testsupport {

// The images: sector size and cluster size in the name.
inline const std::vector<std::string> kNtfsImages = {"s512-c512", "s512-c4096", "s4096-c4096", "s512-c65536"};

// True when ntfs-3g's tools and xz are installed.
inline bool HaveNtfsTools()
{
    for (const char* t : {"xz", "ntfsls", "ntfsinfo", "ntfscat", "ntfscluster"})
        if (FindTool(t).empty())
            return false;
    return true;
}

// Unpacks a fixture image into `folder`; the image's path, empty on failure.
inline std::filesystem::path UnpackNtfsImage(const std::string& name, const std::filesystem::path& folder)
{
    const std::filesystem::path packed =
        std::filesystem::path(TAVLO_TEST_FIXTURES) / "ntfs" / (name + ".img.xz");
    const std::filesystem::path image = folder / (name + ".img");
    if (RunToolWithFiles({FindTool("xz"), "-dc"}, packed, image) != 0)
        return {};
    return image;
}

// The bytes of a fixture image, unpacked in a scratch folder of the
// caller's own (another run of the suite may be unpacking beside it) that
// is removed again; empty on failure.
inline std::vector<std::uint8_t> NtfsImageBytes(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-ntfs-bytes-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    const std::filesystem::path image = UnpackNtfsImage(name, pattern);
    std::vector<std::uint8_t> bytes;
    if (!image.empty()) {
        std::ifstream in(image, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(pattern);
    return bytes;
}

// Runs a tool (with a UTF-8 locale, so names come out as they are) and
// collects its standard output; standard error is left out.
inline std::string OracleOutput(const std::vector<std::string>& argv, const std::filesystem::path& scratch)
{
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<std::string> args = argv;
    args[0] = FindTool(args[0]);
    const std::filesystem::path out = scratch / "oracle.out";
    RunToolWithFiles(args, {}, out);
    std::ifstream in(out, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every path below the root that `ntfsls -R` lists ("/Docs/readme.txt"),
// with the folders marked by a trailing "/" (ntfsls -F).
inline std::set<std::string> NtfslsPaths(const std::filesystem::path& image,
                                         const std::filesystem::path& scratch)
{
    std::set<std::string> paths;
    std::istringstream lines(OracleOutput({"ntfsls", "-R", "-F", image.string()}, scratch));
    std::string line, folder;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line.front() == '/' && line.back() == ':') {
            folder = line.substr(0, line.size() - 1);
            while (!folder.empty() && folder.back() == '/')
                folder.pop_back();
            continue;
        }
        if (line == "./" || line == "../")
            continue;
        paths.insert(folder + "/" + line);
    }
    return paths;
}

struct OracleRun {
    std::int64_t vcn = 0;
    std::int64_t lcn = -1; // -1: a hole
    std::int64_t count = 0;
    bool operator==(const OracleRun&) const = default;
};

// The run list ntfsinfo -v shows for the attribute `attribute` ("$DATA",
// "$INDEX_ALLOCATION", "$ATTRIBUTE_LIST") of a path, across every record
// that holds a piece of it, adjacent pieces kept apart as ntfsinfo shows
// them.
inline std::vector<OracleRun> NtfsinfoRuns(const std::filesystem::path& image, const std::string& path,
                                           const std::string& attribute, const std::filesystem::path& scratch)
{
    std::vector<OracleRun> runs;
    std::istringstream lines(OracleOutput({"ntfsinfo", "-v", "-F", path, image.string()}, scratch));
    std::string line;
    bool inside = false, inList = false;
    const std::regex row(R"(^\s+0x([0-9a-f]+)\s+(<HOLE>|0x[0-9a-f]+)\s+0x([0-9a-f]+)\s*$)");
    while (std::getline(lines, line)) {
        if (line.rfind("Dumping attribute ", 0) == 0) {
            inside = line.find("attribute " + attribute + " ") != std::string::npos;
            inList = false;
            continue;
        }
        if (!inside)
            continue;
        if (line.find("Runlist:") != std::string::npos) {
            inList = true;
            continue;
        }
        std::smatch m;
        if (inList && std::regex_match(line, m, row)) {
            OracleRun r;
            r.vcn = std::stoll(m[1].str(), nullptr, 16);
            r.lcn = m[2].str() == "<HOLE>" ? -1 : std::stoll(m[2].str().substr(2), nullptr, 16);
            r.count = std::stoll(m[3].str(), nullptr, 16);
            runs.push_back(r);
        } else if (inList) {
            inList = false;
        }
    }
    return runs;
}

// "name : value" lines of ntfscluster -i and ntfsinfo -m, by name.
inline std::map<std::string, std::string> OracleFields(const std::string& output)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t");
            const auto e = s.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    return fields;
}

// A file's contents as ntfscat gives them.
inline std::string NtfscatBytes(const std::filesystem::path& image, const std::string& path,
                                const std::filesystem::path& scratch)
{
    return OracleOutput({"ntfscat", image.string(), path}, scratch);
}

} // namespace testsupport
