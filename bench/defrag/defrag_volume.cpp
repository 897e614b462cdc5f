// defrag_volume.cpp - the defragmenter's analysis of an NTFS image, as a
// program of its own (no window library: a process that does the step
// alone, to time beside ntfsls -R as whole processes).
//
//   defrag_volume --image=<file>    the analysis of the image served as D:
//                                   of a temporary prefix, in files a second
//                                   (compare.sh runs it beside ntfsls -R).
//   defrag_volume --image=<file> --dump
//                                   the same, with every record of the
//                                   analysis (to compare two builds).
//   defrag_volume --image=<file> --defrag
//                                   defragments the image (it is written
//                                   to) and says whether the report the pass
//                                   ends with equals a fresh analysis
//                                   (report.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MaintEngine/Services.h"
#include "bench/common/BytesRead.h"
#include "maintenance/Defrag.h"

namespace {

// Counts what the analysis reports.
struct Counter : IDefragParent {
    std::size_t files = 0;
    DefragAnalysis* analysis = nullptr;
    DWORD result = 0;
    ~Counter() { FreeAnalysis(analysis); }
    void OnDefragStarted(DWORD) override {}
    void OnDefragFinished(DWORD code) override { result = code; }
    void OnDefragProgress(const std::wstring&, int, int type, void* data) override
    {
        if (type == 1) {
            FreeAnalysis(analysis);
            analysis = static_cast<DefragAnalysis*>(data);
        }
        files += type == 0;
    }
    bool IsCancelled() override { return false; }
};

// Defragments the image (it is written to) and compares the report the
// pass ends with against an analysis made afterwards.
int DefragAndCompare()
{
    Counter pass, fresh;
    const auto start = std::chrono::steady_clock::now();
    CDefrag::RunDefrag(L"D:", &pass, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CDefrag::RunAnalysis(L"D:", &fresh, true);
    if (!pass.analysis || !fresh.analysis) {
        std::printf("no analysis (result %lu)\n", static_cast<unsigned long>(pass.result));
        return 1;
    }
    const DefragAnalysis& a = *pass.analysis;
    const DefragAnalysis& b = *fresh.analysis;
    bool same = a.totalClusters == b.totalClusters && a.fragmentedClusters == b.fragmentedClusters &&
                a.bitmap == b.bitmap && a.records.size() == b.records.size();
    for (auto it = a.records.begin(); same && it != a.records.end(); ++it) {
        auto other = b.records.find(std::wstring_view(it->first));
        same = other != b.records.end() && other->second == it->second;
    }
    std::printf("defragmentation %.3f s (result %lu): %zu files, %llu of %llu clusters in fragmented files, "
                "%llu files not moved (%ls); the report %s a fresh analysis\n",
                seconds, static_cast<unsigned long>(pass.result), a.records.size(),
                static_cast<unsigned long long>(a.fragmentedClusters),
                static_cast<unsigned long long>(a.totalClusters),
                static_cast<unsigned long long>(a.filesNotMoved), a.notMovedReasons.c_str(),
                same ? "equals" : "differs from");
    return same ? 0 : 1;
}

// Every figure of an analysis, a line a record in path order, to compare
// the analyses two builds make of one image.
void Dump(const DefragAnalysis& a)
{
    std::uint64_t bits = 0;
    for (std::uint8_t b : a.bitmap)
        bits = bits * 1099511628211ull + b;
    std::printf("bitmap %lld+%lld %016llx zone %lld-%lld mft %lld-%lld mirror %lld-%lld cluster %u\n",
                static_cast<long long>(a.bitmapStart), static_cast<long long>(a.bitmapSize),
                static_cast<unsigned long long>(bits), static_cast<long long>(a.mftZoneStart),
                static_cast<long long>(a.mftZoneEnd), static_cast<long long>(a.mftStart),
                static_cast<long long>(a.mftEnd), static_cast<long long>(a.mirrorStart),
                static_cast<long long>(a.mirrorEnd), a.bytesPerCluster);
    std::printf("clusters %llu fragmented %llu refusal [%ls]\n",
                static_cast<unsigned long long>(a.totalClusters),
                static_cast<unsigned long long>(a.fragmentedClusters), a.refusal.c_str());
    for (const auto& [path, r] : a.records) {
        std::printf("%ls|%lu|%lld|%llu|%llu|%lld|%d|%lld:", path.c_str(),
                    static_cast<unsigned long>(r.fileFlag), static_cast<long long>(r.firstCluster),
                    static_cast<unsigned long long>(r.clusters), static_cast<unsigned long long>(r.bytes),
                    static_cast<long long>(r.fileSize), int(r.fragmented),
                    static_cast<long long>(r.extents.startingVcn));
        for (const ExtentList::Extent& e : r.extents.extents)
            std::printf(" %lld@%lld", static_cast<long long>(e.nextVcn), static_cast<long long>(e.lcn));
        std::printf("\n");
    }
}

int RunOnImage(const std::filesystem::path& image, bool defrag, bool dump)
{
    char tmpl[] = "/tmp/tavlo-defrag-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        return 1;
    const std::filesystem::path prefix = std::filesystem::path(tmpl) / "prefix";
    std::filesystem::create_directories(prefix / "dosdevices");
    std::filesystem::create_symlink(std::filesystem::absolute(image), prefix / "dosdevices" / "d::");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    if (defrag) {
        const int code = DefragAndCompare();
        std::filesystem::remove_all(tmpl);
        return code;
    }
    Counter counter;
    const unsigned long long readBefore = bench::BytesRead();
    const auto start = std::chrono::steady_clock::now();
    CDefrag::RunAnalysis(L"D:", &counter, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long read = bench::BytesRead() - readBefore;
    const std::size_t records = counter.analysis ? counter.analysis->records.size() : 0;
    if (dump && counter.analysis)
        Dump(*counter.analysis);
    std::printf("analysis %.3f s: %zu files and folders with clusters, %zu looked at, %.0f files a second, "
                "%.1f MB read\n",
                seconds, records, counter.files, seconds > 0 ? double(counter.files) / seconds : 0.0,
                double(read) / 1e6);
    std::filesystem::remove_all(tmpl);
    return records > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    bool defrag = false, dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--image=", 0) == 0)
            image = arg.substr(8);
        defrag = defrag || arg == "--defrag";
        dump = dump || arg == "--dump";
    }
    if (image.empty()) {
        std::fprintf(stderr, "usage: defrag_volume --image=<file> [--dump | --defrag]\n");
        return 2;
    }
    return RunOnImage(image, defrag, dump);
}
