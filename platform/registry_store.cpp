// registry_store.cpp - the registry store: binding to the prefix, loading
// and writing the hives, deferred and batched writing, and the replacement
// of the hive files.
#include "platform/registry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "platform/debug.h"
#include "platform/prefix.h"
#include "platform/registry_internal.h"
#include "platform/registry_store.h"
#include "platform/text.h"

namespace platform::reg {

using namespace detail;
namespace stdfs = std::filesystem;

namespace detail {

std::atomic<int> g_defaultView{int(View::Bit32)};
// ChangeCount(): raised together with Store::gen, inside the store's lock,
// so a reader that sees the new count also sees the change.
std::atomic<std::uint64_t> g_changeCount{0};

} // namespace detail

namespace {

constexpr int kMaxDelayFactor = 10;

} // namespace

Store& detail::TheStore()
{
    static Store store;
    return store;
}

namespace {

void Report(const std::string& line)
{
    debug::Output(text::FromUtf8(line));
}

} // namespace

namespace detail {

void Bind(Store& s)
{
    if (s.bound)
        return;
    s.prefix = prefix::Root();
    for (int i = 0; i < kHiveCount; ++i) {
        s.hives[i] = Hive{};
        s.hives[i].file = s.prefix / kHiveFiles[i];
    }
    s.bound = true;
}

// A hive another program rewrote since this process read it (a Wine server
// writes its copy when it exits) is read afresh, once this process holds
// nothing of it: no unwritten change and no open key. The file is compared
// at most every 100 ms.
void RefreshIfReplaced(Store& s, int id)
{
    Hive& h = s.hives[id];
    if (!h.loaded || h.dirty || h.damaged)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - h.checked < std::chrono::milliseconds(100))
        return;
    h.checked = now;
    if (!HiveFileReplaced(h))
        return;
    for (const auto& entry : s.handles) {
        const Handle& k = *entry.second;
        if (k.key.hive == id || k.user.hive == id || k.machine.hive == id)
            return;
    }
    const stdfs::path file = h.file;
    h = Hive{};
    h.file = file;
    ++s.gen;
    g_changeCount.fetch_add(1);
}

LONG Load(Store& s, int id)
{
    RefreshIfReplaced(s, id);
    std::string arch = "win64";
    if (id != kMachine && s.hives[kMachine].loaded && !s.hives[kMachine].damaged)
        arch = s.hives[kMachine].meta.arch;
    return LoadHive(s.hives[id], id, arch);
}

} // namespace detail

namespace {

LONG Save(Store& s, int id)
{
    return SaveHive(s.hives[id], s.prefix);
}

// Writes every changed hive; the first error, the rest reported.
LONG SaveAll(Store& s, const char* when)
{
    s.pending = false;
    s.batchServerFree = false;
    if (!s.bound)
        return LONG(ERROR_SUCCESS);
    LONG first = LONG(ERROR_SUCCESS);
    for (int i = 0; i < kHiveCount; ++i) {
        if (LONG r = Save(s, i)) {
            if (!first)
                first = r;
            if (when)
                Report(std::string("registry: the changes ") + when + " to " + s.hives[i].file.string() +
                       " are not written yet (error " + std::to_string(r) + ")");
        }
    }
    return first;
}

void WriterLoop(Store& s)
{
    std::unique_lock lock(s.mu);
    while (!s.stopping) {
        if (!s.pending) {
            s.wake.wait(lock);
            continue;
        }
        const auto due =
            std::min(s.lastChange + s.writeDelay, s.firstChange + s.writeDelay * kMaxDelayFactor);
        if (std::chrono::steady_clock::now() < due) {
            s.wake.wait_until(lock, due);
            continue;
        }
        if (s.batchDepth > 0) {
            s.pending = false; // the end of the batch writes
            continue;
        }
        SaveAll(s, "made a moment ago");
    }
}

} // namespace

Store::~Store()
{
    {
        std::lock_guard lock(mu);
        stopping = true;
    }
    wake.notify_all();
    if (writer.joinable())
        writer.join();
    // What waited for a quiet moment is written now, as the process ends.
    if (pending)
        SaveAll(*this, nullptr);
}

namespace detail {

// Checks that hive `id` may change now.
LONG BeginChange(Store& s, int id)
{
    if (s.frozen)
        return LONG(ERROR_SHUTDOWN_IN_PROGRESS);
    const bool lookForServer = s.batchDepth == 0 || !s.batchServerFree;
    const LONG r = HiveMayChange(s.hives[id], s.prefix, lookForServer);
    if (r == LONG(ERROR_SUCCESS) && s.batchDepth > 0)
        s.batchServerFree = true;
    return r;
}

// After a change of hive `id`: write it unless a batch is open or writing
// waits for a quiet moment.
LONG EndChange(Store& s, int id)
{
    s.hives[id].dirty = true;
    ++s.gen;
    g_changeCount.fetch_add(1);
    if (s.batchDepth > 0)
        return LONG(ERROR_SUCCESS);
    if (s.writeDelay.count() <= 0)
        return Save(s, id);
    const auto now = std::chrono::steady_clock::now();
    if (!s.pending)
        s.firstChange = now;
    s.lastChange = now;
    s.pending = true;
    if (!s.writer.joinable())
        s.writer = std::thread([&s] { WriterLoop(s); });
    s.wake.notify_all();
    return LONG(ERROR_SUCCESS);
}

std::u16string_view UserSid(Store& s)
{
    Load(s, kUser);
    NameView rel = s.hives[kUser].meta.relativeTo;
    std::size_t cut = rel.find(u'\\');
    if (cut == NameView::npos || cut + 1 >= rel.size())
        return kDefaultSid;
    return rel.substr(cut + 1);
}

bool Is64BitHive(const Store& s, int id)
{
    return s.hives[id].meta.arch != "win32";
}

} // namespace detail

std::wstring CurrentUserSid()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Bind(s);
    return FromName(UserSid(s));
}

LONG Flush()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Bind(s);
    return SaveAll(s, nullptr);
}

int HiveWriteError(std::string_view name)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    if (!s.bound)
        return 0;
    for (const Hive& h : s.hives)
        if (h.file.filename() == name)
            return h.writeError;
    return 0;
}

void SetWriteDelay(std::chrono::milliseconds delay)
{
    Store& s = TheStore();
    {
        std::lock_guard lock(s.mu);
        s.writeDelay = delay.count() > 0 ? delay : std::chrono::milliseconds(0);
        if (s.writeDelay.count() == 0 && s.pending && s.batchDepth == 0)
            SaveAll(s, "made before writing became immediate");
    }
    s.wake.notify_all();
}

BatchScope::BatchScope()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    if (s.batchDepth++ == 0)
        s.batchServerFree = false;
}

BatchScope::~BatchScope()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    if (s.batchDepth > 0)
        --s.batchDepth; // forgetting the store inside the scope already cleared it
    if (s.batchDepth > 0 || !s.bound)
        return;
    SaveAll(s, "of a batch");
}

std::vector<ReadProblem> ReadProblems()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    std::vector<ReadProblem> problems;
    if (!s.bound)
        return problems;
    for (const Hive& h : s.hives) {
        if (!h.loaded)
            continue;
        if (h.damaged)
            problems.push_back(ReadProblem{h.file, 0, h.damage});
        else
            for (const ParseError& e : h.meta.unreadLines)
                problems.push_back(ReadProblem{h.file, e.line, e.what});
    }
    return problems;
}

std::uint64_t ChangeCount()
{
    return g_changeCount.load();
}

void detail::Forget(Store& s)
{
    s.handles.clear();
    for (auto& r : s.roots)
        r.reset();
    for (auto& h : s.hives)
        h = Hive{};
    s.bound = false;
    s.batchDepth = 0;
    s.batchServerFree = false;
    s.pending = false;
    s.writeDelay = std::chrono::milliseconds(0);
    ++s.gen;
    g_changeCount.fetch_add(1);
    s.rootsGen = ~0ull;
}

LONG WithHiveFiles(const std::function<LONG(const std::filesystem::path& prefix, bool& replaced)>& work)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Bind(s);
    if (WineServerHolds(s.prefix))
        return LONG(ERROR_SHARING_VIOLATION);
    if (LONG r = SaveAll(s, nullptr))
        return r;
    bool replaced = false;
    const LONG result = work(s.prefix, replaced);
    if (replaced) {
        Forget(s);
        s.frozen = true;
    }
    return result;
}

} // namespace platform::reg
