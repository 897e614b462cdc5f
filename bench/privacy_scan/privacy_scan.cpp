// privacy_scan.cpp - one privacy scan of a machine with the program's
// definitions, for run.sh:
//
//   privacy_scan_bench <prefix> <privacy.db>
//
// Prints "<files> <bytes>" summed over the file findings (File, RecFile and
// Folder), then "<findings>" of every kind.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "MaintEngine/Receivers.h"
#include "maintenance/PrivacyModule.h"
#include "platform/fs.h"

namespace {

class Counter : public IScanResultReciever {
public:
    void OnScanResult(IScanResult* result) override
    {
        if (auto* privacy = dynamic_cast<IScanResultPrivacy*>(result)) {
            const PrivacyItemRecord* item = privacy->GetPrivacyItem();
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
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <prefix> <privacy.db>\n", argv[0]);
        return 2;
    }
    ::setenv("WINEPREFIX", argv[1], 1);
    EngineConfig config;
    Counter counter;
    CPrivacyModule module(&counter, nullptr, &config);
    module.SetDefinitionsPath(platform::fs::ToWindowsPath(std::filesystem::absolute(argv[2])));
    module.Load();
    if (module.GetCategoryCount() == 0) {
        std::fprintf(stderr, "no definitions in %s\n", argv[2]);
        return 1;
    }
    module.Scan();
    std::printf("%llu %llu\n%llu\n", counter.files, counter.bytes, counter.findings);
    return 0;
}
