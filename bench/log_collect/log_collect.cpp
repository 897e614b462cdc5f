// log_collect_bench <prefix> <windows folder> [--list]: the support log's
// recursive listing of the folder (every file with its MD5) on the prefix;
// prints on standard error the files listed and the rendered log's length,
// and with --list each file's MD5 and path, as md5sum does, on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "registry/LogFile.h"

int main(int argc, char** argv)
{
    const bool list = argc == 4 && std::string(argv[3]) == "--list";
    if (argc != 3 && !list) {
        std::fprintf(stderr, "usage: log_collect_bench <prefix> <windows folder> [--list]\n");
        return 2;
    }
    ::setenv("WINEPREFIX", argv[1], 1);
    LogSettings settings;
    settings.filesystem = 1;
    settings.directories.push_back({platform::text::FromUtf8(argv[2]), 1});
    LogFile log(settings);
    log.Collect();
    const std::wstring& text = log.Render();
    std::size_t files = 0;
    for (std::size_t at = text.find(L"<File "); at != std::wstring::npos; at = text.find(L"<File ", at + 1)) {
        ++files;
        if (!list)
            continue;
        auto attribute = [&](std::wstring_view name) {
            const std::size_t start = text.find(std::wstring(name) + L"=\"", at) + name.size() + 2;
            return text.substr(start, text.find(L'"', start) - start);
        };
        std::printf("%s  %s\n", platform::text::ToUtf8(attribute(L"md5")).c_str(),
                    platform::text::ToUtf8(attribute(L"expanded-name")).c_str());
    }
    std::fprintf(stderr, "files: %zu, log: %zu characters\n", files, text.size());
    return files > 0 ? 0 : 1;
}
