// privacy_scan.cpp - one privacy scan of a machine with the program's
// definitions, for run.sh:
//
//   privacy_scan_bench <prefix> <privacy.db> [--list]
//
// Prints "<files> <bytes>" summed over the file findings (File, RecFile and
// Folder), then "<findings>" of every kind; with --list then each finding in
// the order reported: type, location, count and size, tab-separated.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MaintEngine/Receivers.h"
#include "maintenance/PrivacyModule.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

class Counter : public IScanResultReciever {
public:
    void OnScanResult(IScanResult* result) override
    {
        if (auto* privacy = dynamic_cast<IScanResultPrivacy*>(result)) {
            const PrivacyItemRecord* item = privacy->GetPrivacyItem();
            if (list)
                listing += platform::text::ToUtf8(item->itemType + L"\t" + item->location) + "\t" +
                           std::to_string(item->count) + "\t" + std::to_string(item->size) + "\n";
            if (item->itemType == L"File" || item->itemType == L"RecFile" ||
                (item->itemType == L"Folder" && item->location != L"Recycle Bin")) {
                files += item->count;
                bytes += item->size;
            }
        }
        ++findings;
        result->Release();
    }
    unsigned long long files = 0, bytes = 0, findings = 0;
    bool list = false;
    std::string listing;
};

} // namespace

int main(int argc, char** argv)
{
    const bool list = argc == 4 && std::string(argv[3]) == "--list";
    if (argc != 3 && !list) {
        std::fprintf(stderr, "usage: %s <prefix> <privacy.db> [--list]\n", argv[0]);
        return 2;
    }
    ::setenv("WINEPREFIX", argv[1], 1);
    EngineConfig config;
    Counter counter;
    counter.list = list;
    CPrivacyModule module(&counter, nullptr, &config);
    module.SetDefinitionsPath(platform::fs::ToWindowsPath(std::filesystem::absolute(argv[2])));
    module.Load();
    if (module.GetCategoryCount() == 0) {
        std::fprintf(stderr, "no definitions in %s\n", argv[2]);
        return 1;
    }
    module.Scan();
    std::printf("%llu %llu\n%llu\n", counter.files, counter.bytes, counter.findings);
    std::fputs(counter.listing.c_str(), stdout);
    return 0;
}
