// ReservedNames.h - host files whose names hold a character Windows
// reserves in names (\ : * ? " < > |), one each, beside a file of a plain
// name, all of the same bytes; and, as the oracle of the walks, the names
// Debian's Wine shows the machine's programs for them: a copy of the
// "wineboot -i" prefix gets them in C:\reserved, and "wine cmd /c dir /s /b
// C:\reserved" lists them. The folder and that listing are made once per
// build tree (and Wine version) in its test cache; each walk's test plants a
// copy of the folder where its walk goes.
//
// Header-only; include it as "tests/support/ReservedNames.h".
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/WineMachine.h"

namespace testsupport {

class ReservedNames {
public:
    // The bytes of every file.
    static std::string Bytes() { return "MZ reserved names: the same harmless bytes in every file\r\n"; }

    // The names as Wine shows them below C:\reserved\, sorted; empty when
    // the prefix could not be made (the failure is reported).
    static const std::vector<std::wstring>& Shown()
    {
        static const std::vector<std::wstring> shown = ReadShown();
        return shown;
    }

    // Copies the planted files into the host folder `folder` (made when
    // missing), under their host names.
    static bool PlantInto(const std::filesystem::path& folder)
    {
        const std::filesystem::path from = Folder();
        if (from.empty())
            return false;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        for (const auto& entry : std::filesystem::directory_iterator(from, ec))
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(), ec);
        return !ec;
    }

    // "C:\reserved\..." lines of Wine's listing, as sorted names below the
    // folder. Tests compare walks' findings (below their own folder) with it.
    static std::vector<std::wstring> Below(const std::vector<std::wstring>& paths, const std::wstring& folder)
    {
        std::wstring base = folder;
        if (base.empty() || base.back() != L'\\')
            base += L'\\';
        std::vector<std::wstring> names;
        for (const std::wstring& path : paths)
            if (path.size() > base.size() && Lower(path.substr(0, base.size())) == Lower(base))
                names.push_back(path.substr(base.size()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    // Host names: the backslash stays in the name itself.
    static std::vector<std::string> HostNames()
    {
        return {"back\\slash.txt", "co:lon.txt",   "st*ar.txt", "ques?tion.txt", "qu\"ote.txt",
                "le<ss.txt",       "gr>eater.txt", "pi|pe.txt", "plain.txt"};
    }

    static std::wstring Lower(std::wstring s)
    {
        for (wchar_t& c : s)
            if (c >= L'A' && c <= L'Z')
                c = wchar_t(c - L'A' + L'a');
        return s;
    }

    static std::string Name()
    {
        static const std::string name =
            "reserved-names-" + CacheKey(RunTool({"wine", "--version"}).output + Bytes());
        return name;
    }

    // The cache folder: "files" (the planted folder) and "shown.txt" (Wine's
    // listing as it printed it).
    static std::filesystem::path Cache()
    {
        static const std::filesystem::path cache = Make();
        return cache;
    }

    static std::filesystem::path Folder()
    {
        const std::filesystem::path cache = Cache();
        return cache.empty() ? cache : cache / "files";
    }

    static std::filesystem::path Make()
    {
        if (!WineMissing().empty() || WineTemplate::Path().empty())
            return {};
        std::string failure;
        const std::filesystem::path made = CachedFolder(Name(), [&](const std::filesystem::path& work) {
            namespace fs = std::filesystem;
            ScopedEnv home("HOME", (work / "home").string());
            fs::create_directories(work / "home");
            const fs::path prefix = CopyWinePrefix(work);
            const fs::path folder = prefix / "drive_c" / "reserved";
            fs::create_directories(folder);
            for (const std::string& name : HostNames())
                std::ofstream(folder / name, std::ios::binary) << Bytes();
            const ToolResult listed =
                RunWine(prefix, {"wine", "cmd", "/c", "dir", "/s", "/b", "C:\\reserved"});
            EndWineServer(prefix);
            std::ofstream(work / "shown.txt", std::ios::binary) << listed.output;
            std::error_code ec;
            fs::rename(folder, work / "files", ec);
            fs::remove_all(prefix, ec);
            fs::remove_all(work / "home", ec);
            if (listed.exitCode != 0 || ec)
                failure = listed.output + ec.message();
            return listed.exitCode == 0 && !ec;
        });
        if (made.empty())
            ADD_FAILURE() << "Wine did not list the planted files:\n" << failure;
        return made;
    }

    static std::vector<std::wstring> ReadShown()
    {
        const std::filesystem::path cache = Cache();
        if (cache.empty())
            return {};
        std::ifstream in(cache / "shown.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // One "C:\reserved\<name>" a line, CR LF; the names are ASCII, which
        // the console's code page leaves as they are.
        std::vector<std::wstring> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.emplace_back(line.begin(), line.end());
        }
        std::vector<std::wstring> shown = Below(lines, L"C:\\reserved");
        // Every planted file must be there, or a walk that finds none would
        // agree with an empty listing.
        if (shown.size() != HostNames().size())
            ADD_FAILURE() << "Wine listed " << shown.size() << " of the " << HostNames().size()
                          << " planted files:\n"
                          << text;
        return shown;
    }
};

} // namespace testsupport
