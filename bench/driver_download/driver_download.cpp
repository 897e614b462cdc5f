// driver_download_bench <url> <md5> <CA file> <folder>: downloads one driver
// package into the folder as the driver updater does (TLS verified against
// the CA file, the package kept under a temporary name until its MD5 equals
// the given one). Exit code 0 when the package was downloaded and verified.
#include <cstdio>

#include "drivers/DownloadHelper.h"
#include "drivers/DrvItem.h"
#include "platform/text.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: driver_download_bench <url> <md5> <CA file> <folder>\n");
        return 2;
    }
    drivers::CDownloadHelper helper;
    helper.caFile = argv[3];
    drivers::CDrvDriver item;
    item.name = L"Bench Package";
    item.status = drivers::kStatusDriverOutdated;
    item.downloadUrl = platform::text::FromUtf8(argv[1]);
    item.packageMd5 = platform::text::FromUtf8(argv[2]);
    item.packageSize = L"512.00 MB";
    std::vector<drivers::CDrvItem*> items{&item};
    const int result = helper.DownloadItems(items, argv[4], {}, nullptr);
    if (result != 1 || item.state != drivers::kStateDownloaded) {
        std::fprintf(stderr, "download result %d, item state %d\n", result, int(item.state));
        return 1;
    }
    return 0;
}
