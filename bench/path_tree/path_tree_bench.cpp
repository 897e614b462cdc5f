// path_tree_bench.cpp - the path compression tree on 100,000 generated paths:
// how many tail matches it answers per second, and what building it costs.
//
// The paths look like a disk walk: a few drives, folders three to six deep
// whose names repeat (so leading parts are shared as on a real disk), and
// file names with extensions; every tenth stored path holds a "?" in its
// file name, as definition paths do. Each path is matched against four texts:
// the whole path, its last two components, the same with "/" separators, and
// a near miss (last character changed).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "PathCompressionTree.h"

namespace {

constexpr std::size_t kPaths = 100000;

std::vector<std::wstring> GeneratePaths()
{
    static const wchar_t* const kFolders[] = {L"windows", L"system32", L"program files", L"common files",
                                              L"users",   L"appdata",  L"local",         L"temp",
                                              L"drivers", L"etc",      L"microsoft",     L"vendor"};
    static const wchar_t* const kExtensions[] = {L".exe", L".dll", L".sys", L".txt", L".dat", L".ini"};
    std::mt19937 rng(20100703);
    std::vector<std::wstring> paths;
    paths.reserve(kPaths);
    for (std::size_t i = 0; i < kPaths; ++i) {
        std::wstring p = (rng() % 4 == 0) ? L"d:" : L"c:";
        const int depth = 3 + int(rng() % 4);
        for (int d = 0; d < depth; ++d) {
            p += L'\\';
            p += kFolders[rng() % std::size(kFolders)];
            p += std::to_wstring(rng() % 8);
        }
        std::wstring file = L"file" + std::to_wstring(i);
        if (i % 10 == 0)
            file[1] = L'?';
        p += L'\\' + file + kExtensions[rng() % std::size(kExtensions)];
        paths.push_back(std::move(p));
    }
    return paths;
}

std::wstring Tail(const std::wstring& path, int components)
{
    std::size_t pos = path.size();
    for (int i = 0; i < components && pos != std::wstring::npos && pos > 0; ++i)
        pos = path.rfind(L'\\', pos - 1);
    return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

struct Fixture {
    CPathCompressionTree* tree = new CPathCompressionTree();
    std::vector<HPATHNODE> nodes;
    std::vector<std::wstring> queries; // four per node
    std::vector<HPATHNODE> queryNodes;

    Fixture()
    {
        for (const std::wstring& path : GeneratePaths()) {
            std::wstring text = path;
            HPATHNODE node = tree->AddPath(text);
            nodes.push_back(node);
            std::wstring concrete = path;
            for (wchar_t& c : concrete) {
                if (c == L'?')
                    c = L'x';
            }
            std::wstring slashes = Tail(concrete, 2);
            for (wchar_t& c : slashes) {
                if (c == L'\\')
                    c = L'/';
            }
            std::wstring miss = concrete;
            miss.back() = L'#';
            for (const std::wstring& q : {concrete, Tail(concrete, 2), slashes, miss}) {
                queries.push_back(q);
                queryNodes.push_back(node);
            }
        }
    }
    ~Fixture() { tree->Release(); }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_MatchPath(benchmark::State& state)
{
    Fixture& f = Shared();
    std::int64_t hits = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < f.queries.size(); ++i) {
            const std::wstring& q = f.queries[i];
            hits += f.tree->MatchPath(f.queryNodes[i], q.c_str(), int(q.size()));
        }
    }
    benchmark::DoNotOptimize(hits);
    const auto matches = std::int64_t(state.iterations()) * std::int64_t(f.queries.size());
    state.SetItemsProcessed(matches);
    state.counters["matches_per_second"] = benchmark::Counter(double(matches), benchmark::Counter::kIsRate);
    state.counters["hit_ratio"] = matches ? double(hits) / double(matches) : 0.0;
}
BENCHMARK(BM_MatchPath)->Unit(benchmark::kMillisecond);

void BM_BuildPath(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<wchar_t> buffer(std::size_t(f.tree->GetMaxPathLength()) + 1);
    const int end = f.tree->GetMaxPathLength() - 1;
    for (auto _ : state) {
        for (HPATHNODE node : f.nodes)
            f.tree->BuildPath(node, buffer.data(), end);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(f.nodes.size()));
}
BENCHMARK(BM_BuildPath)->Unit(benchmark::kMillisecond);

void BM_AddPaths(benchmark::State& state)
{
    const std::vector<std::wstring> paths = GeneratePaths();
    for (auto _ : state) {
        auto* tree = new CPathCompressionTree();
        for (const std::wstring& p : paths) {
            std::wstring text = p;
            benchmark::DoNotOptimize(tree->AddPath(text));
        }
        state.PauseTiming();
        tree->Release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(paths.size()));
}
BENCHMARK(BM_AddPaths)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
