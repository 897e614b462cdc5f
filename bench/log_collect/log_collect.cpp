// log_collect_bench <prefix> <windows folder>: the support log's recursive listing
// of the folder (every file with its MD5) on the prefix; prints on standard
// error the files listed and the rendered log's length.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "registry/LogFile.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_collect_bench <prefix> <windows folder>\n");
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
    for (std::size_t at = text.find(L"<File "); at != std::wstring::npos; at = text.find(L"<File ", at + 1))
        ++files;
    std::fprintf(stderr, "files: %zu, log: %zu characters\n", files, text.size());
    return files > 0 ? 0 : 1;
}
