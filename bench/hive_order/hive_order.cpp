// hive_order.cpp - loading a machine hive whose key blocks are in tree order
// beside the same hive with its blocks shuffled, each in a process of its
// own, as the program loads it at start (the first key opened below
// HKEY_LOCAL_MACHINE): wall time and peak resident memory.
//
//   hive_order_bench <work folder> <added keys>...
//
// The hive is the fixture system.reg (a fresh prefix) with the keys added:
// class ids with their server key, application keys with settings and
// services, in the proportions of a machine with many programs. Each load
// runs five times; the medians are compared. Exit code 1 when a shuffled
// load takes more than twice the time or half again the memory of the
// sorted one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/regfile.h"
#include "platform/registry.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;
namespace rf = platform::reg::detail;

std::string ReadAll(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const stdfs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        std::abort();
}

// The fixture hive with about `keys` keys added, in tree order as Wine
// writes it.
std::string SortedHive(std::size_t keys)
{
    std::string text = ReadAll(stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix" / "system.reg");
    char buf[512];
    std::mt19937_64 random(keys);
    for (std::size_t made = 0, i = 0; made < keys; ++i) {
        const std::uint64_t r = random();
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
        case 3: // a class id and its server: two keys
            std::snprintf(buf, sizeof buf,
                          "\n[Software\\\\Classes\\\\CLSID\\\\{%08llX-%04X-4%03X-8%03X-%012llX}] 1797098228\n"
                          "@=\"Bench object %zu\"\n",
                          (unsigned long long)(r >> 32), unsigned(r & 0xFFFF), unsigned(r >> 16 & 0xFFF),
                          unsigned(r >> 28 & 0xFFF), (unsigned long long)(r >> 12 & 0xFFFFFFFFFFFFull), i);
            text += buf;
            std::snprintf(
                buf, sizeof buf,
                "\n[Software\\\\Classes\\\\CLSID\\\\{%08llX-%04X-4%03X-8%03X-%012llX}\\\\InprocServer32] "
                "1797098228\n@=\"C:\\\\Program Files\\\\Bench\\\\object%zu.dll\"\n"
                "\"ThreadingModel\"=\"Both\"\n",
                (unsigned long long)(r >> 32), unsigned(r & 0xFFFF), unsigned(r >> 16 & 0xFFF),
                unsigned(r >> 28 & 0xFFF), (unsigned long long)(r >> 12 & 0xFFFFFFFFFFFFull), i);
            text += buf;
            made += 2;
            break;
        case 4:
        case 5:
        case 6:
        case 7: // an application's settings below its vendor
            std::snprintf(buf, sizeof buf,
                          "\n[Software\\\\Vendor%03u\\\\Application%zu\\\\Settings] 1797098228\n"
                          "\"Level\"=dword:%08x\n\"Path\"=\"C:\\\\Program Files\\\\Vendor%03u\\\\app%zu\"\n",
                          unsigned(r % 300), i, unsigned(r >> 20), unsigned(r % 300), i);
            text += buf;
            made += 2;
            break;
        default: // a service
            std::snprintf(buf, sizeof buf,
                          "\n[System\\\\CurrentControlSet\\\\Services\\\\BenchService%zu] 1797098228\n"
                          "\"ImagePath\"=str(2):\"%%SystemRoot%%\\\\system32\\\\svc%zu.exe\"\n"
                          "\"Start\"=dword:00000003\n\"Type\"=dword:00000010\n",
                          i, i);
            text += buf;
            made += 1;
            break;
        }
    }
    // Read in any order and written in tree order.
    rf::HiveText meta;
    rf::Node root;
    if (!rf::ParseRegistryText(text, meta, root, nullptr))
        std::abort();
    return rf::WriteRegistryText(meta, root);
}

// The same blocks in a random order.
std::string Shuffled(const std::string& sorted)
{
    const std::size_t first = sorted.find("\n\n[");
    std::vector<std::string_view> blocks;
    for (std::size_t at = first + 1; at < sorted.size();) {
        std::size_t next = sorted.find("\n\n[", at + 1);
        next = next == std::string::npos ? sorted.size() : next + 1;
        blocks.emplace_back(sorted.data() + at, next - at);
        at = next;
    }
    std::mt19937 random(1234);
    std::shuffle(blocks.begin(), blocks.end(), random);
    std::string out = sorted.substr(0, first + 1);
    out.reserve(sorted.size());
    for (std::string_view b : blocks)
        out += b;
    return out;
}

// The child: the program's first touch of the machine hive; its peak
// resident memory goes to `report` (the kernel's count for the process
// would include what its parent held when it was started).
int Load(const char* report)
{
    platform::reg::HKEY key = nullptr;
    if (platform::reg::OpenKey(platform::reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft", KEY_READ, &key) !=
        0)
        return 2;
    platform::reg::CloseKey(key);
    std::ifstream status("/proc/self/status");
    std::ofstream out(report, std::ios::trunc);
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            out << std::strtol(line.c_str() + 6, nullptr, 10) << "\n";
    return out ? 0 : 2;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
};

Run LoadInProcess(const char* self, const stdfs::path& prefix)
{
    const std::string report = (prefix / "peak").string();
    const std::string env = "WINEPREFIX=" + prefix.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 11) != "WINEPREFIX=")
            envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--load"), const_cast<char*>(report.c_str()),
                    nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0)
        std::abort();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the load in %s failed\n", prefix.c_str());
        std::exit(2);
    }
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream peak(report);
    peak >> r.peakKiB;
    return r;
}

template <class T> T Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--load")
        return Load(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <work folder> <added keys>...\n", argv[0]);
        return 2;
    }
    const char* self = "/proc/self/exe";
    char selfPath[4096];
    const ssize_t n = ::readlink(self, selfPath, sizeof selfPath - 1);
    if (n <= 0)
        return 2;
    selfPath[n] = 0;
    const stdfs::path work = argv[1];
    bool within = true;
    std::printf("%10s %10s | %9s %9s %6s | %10s %10s %6s\n", "keys", "MB", "sorted s", "shuffled", "ratio",
                "sorted MiB", "shuffled", "ratio");
    for (int a = 2; a < argc; ++a) {
        const std::size_t keys = std::strtoull(argv[a], nullptr, 10);
        const std::string sorted = SortedHive(keys);
        const std::string shuffled = Shuffled(sorted);
        const stdfs::path prefixes[2] = {work / ("sorted-" + std::to_string(keys)),
                                         work / ("shuffled-" + std::to_string(keys))};
        for (int k = 0; k < 2; ++k) {
            stdfs::create_directories(prefixes[k]);
            WriteAll(prefixes[k] / "system.reg", k == 0 ? sorted : shuffled);
        }
        std::vector<double> seconds[2];
        std::vector<long> peak[2];
        for (int round = 0; round < 5; ++round)
            for (int k = 0; k < 2; ++k) {
                const Run r = LoadInProcess(selfPath, prefixes[k]);
                seconds[k].push_back(r.seconds);
                peak[k].push_back(r.peakKiB);
            }
        const double t0 = Median(seconds[0]), t1 = Median(seconds[1]);
        const double m0 = double(Median(peak[0])) / 1024, m1 = double(Median(peak[1])) / 1024;
        std::printf("%10zu %10.1f | %9.3f %9.3f %5.2fx | %10.1f %10.1f %5.2fx\n", keys,
                    double(sorted.size()) / 1e6, t0, t1, t1 / t0, m0, m1, m1 / m0);
        std::fflush(stdout);
        if (t1 > 2 * t0 || m1 > 1.5 * m0)
            within = false;
        if (!std::getenv("KEEP"))
            for (const stdfs::path& p : prefixes)
                stdfs::remove_all(p);
    }
    std::printf(within ? "shuffled within 2x the time and 1.5x the memory of sorted\n"
                       : "shuffled NOT within 2x the time and 1.5x the memory of sorted\n");
    return within ? 0 : 1;
}
