// mutate_main.cpp - runs a fuzz target without libFuzzer: every file of the
// corpus folder (the first argument), then a fixed number of mutations of
// each (the second argument), made from a fixed seed so that every run tries
// the same inputs and a failure repeats. A crash or a trap ends the run; the
// input that caused it is written beside the build's fuzz programs first.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// xorshift64*: small, fast and the same everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t Next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    std::size_t Below(std::size_t n) { return n ? std::size_t(Next() % n) : 0; }
};

// Values that make parsers take their edges: sizes, counts and offsets at
// their limits.
const std::uint32_t kInteresting[] = {0,          1,           0x7f,        0x80,       0xff,
                                      0x100,      0x7fff,      0x8000,      0xffff,     0x10000,
                                      0x7fffffff, 0x80000000u, 0xfffffffeu, 0xffffffffu};

void Mutate(std::vector<std::uint8_t>& bytes, Random& random)
{
    const int steps = 1 + int(random.Below(4));
    for (int i = 0; i < steps; ++i) {
        switch (random.Below(7)) {
        case 0: // flip a bit
            if (!bytes.empty())
                bytes[random.Below(bytes.size())] ^= std::uint8_t(1u << random.Below(8));
            break;
        case 1: // a random byte
            if (!bytes.empty())
                bytes[random.Below(bytes.size())] = std::uint8_t(random.Next());
            break;
        case 2: { // an interesting number, little-endian, 1 to 4 bytes
            if (bytes.empty())
                break;
            const std::uint32_t value = kInteresting[random.Below(std::size(kInteresting))];
            const std::size_t width = 1 + random.Below(4);
            const std::size_t at = random.Below(bytes.size());
            for (std::size_t b = 0; b < width && at + b < bytes.size(); ++b)
                bytes[at + b] = std::uint8_t(value >> (8 * b));
            break;
        }
        case 3: // cut short
            bytes.resize(random.Below(bytes.size() + 1));
            break;
        case 4: { // a run of bytes inserted
            const std::size_t at = random.Below(bytes.size() + 1);
            const std::size_t count = 1 + random.Below(16);
            bytes.insert(bytes.begin() + std::ptrdiff_t(at), count, std::uint8_t(random.Next()));
            break;
        }
        case 5: { // a range removed
            if (bytes.empty())
                break;
            const std::size_t at = random.Below(bytes.size());
            const std::size_t count = 1 + random.Below(std::min<std::size_t>(16, bytes.size() - at));
            bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count));
            break;
        }
        default: { // a piece copied over another place
            if (bytes.size() < 2)
                break;
            const std::size_t from = random.Below(bytes.size());
            const std::size_t to = random.Below(bytes.size());
            const std::size_t count = random.Below(std::min(bytes.size() - from, bytes.size() - to) + 1);
            std::copy_n(std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(from),
                                                  bytes.begin() + std::ptrdiff_t(from + count))
                            .begin(),
                        count, bytes.begin() + std::ptrdiff_t(to));
            break;
        }
        }
    }
}

std::string g_crashFile;
std::vector<std::uint8_t> g_current;

void OnCrash(int sig)
{
    if (FILE* out = std::fopen(g_crashFile.c_str(), "wb")) {
        std::fwrite(g_current.data(), 1, g_current.size(), out);
        std::fclose(out);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void Run(const std::vector<std::uint8_t>& bytes)
{
    g_current = bytes;
    // A copy of its own, so that reading one byte too far is a real read
    // beyond the input's storage.
    std::vector<std::uint8_t> input(bytes);
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <mutations per input>\n", argv[0]);
        return 2;
    }
    const long mutations = std::strtol(argv[2], nullptr, 10);
    g_crashFile = std::string(argv[0]) + ".crash";
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP})
        std::signal(sig, OnCrash);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    long runs = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        const std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        Run(seed);
        ++runs;
        Random random{0x9E3779B97F4A7C15ull ^ (std::uint64_t(i + 1) * 0xD1B54A32D192ED03ull)};
        std::vector<std::uint8_t> bytes = seed;
        for (long m = 0; m < mutations; ++m) {
            // Mostly from the seed, sometimes building on the last mutation.
            if (random.Below(4) != 0)
                bytes = seed;
            Mutate(bytes, random);
            Run(bytes);
            ++runs;
        }
    }
    std::printf("ran %ld inputs from %zu seeds\n", runs, files.size());
    return files.empty() ? 1 : 0;
}
