// dupes_scan <prefix> <windows folder>: one duplicate scan of every file
// kind, below the folder, on the prefix; prints each group's paths as the
// finder reports them (one per line, a blank line after each group) and, on
// standard error, the groups, the files and the bytes this process read.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/common/BytesRead.h"
#include "maintenance/DuplicateFileScanner.h"
#include "platform/text.h"

namespace {

class Waiter : public IDuplicateFileScanResultsReceiver {
public:
    void OnDuplicateScanFinished() override
    {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dupes_scan <prefix> <windows folder>\n");
        return 2;
    }
    ::setenv("WINEPREFIX", argv[1], 1);
    const std::wstring folder = platform::text::FromUtf8(argv[2]);
    Waiter waiter;
    std::vector<CDuplicateFileList> groups;
    DWORD files = 0;
    const unsigned long long before = bench::BytesRead();
    {
        CDuplicateFileScanner scanner(&waiter, {});
        scanner.AddFolder(folder, 1, kDupOther);
        waiter.Wait();
        scanner.GetResults(&groups);
        scanner.GetScanProgress(nullptr, &files, nullptr, nullptr, nullptr);
    }
    const unsigned long long read = bench::BytesRead() - before;
    for (const CDuplicateFileList& group : groups) {
        for (const std::wstring& path : group.paths)
            std::printf("%s\n", platform::text::ToUtf8(path).c_str());
        std::putchar('\n');
    }
    std::fprintf(stderr, "groups %zu files %u bytes-read %llu\n", groups.size(), files, read);
    return 0;
}
