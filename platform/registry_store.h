// registry_store.h - the registry store of the machine prefix: its hives,
// its open handles and its lock, shared by the registry module's sources.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"

namespace platform::reg::detail {

// A key as one hive sees it.
struct Side {
    int hive = -1;
    std::shared_ptr<Node> node;
    explicit operator bool() const { return node != nullptr; }
};

struct Handle {
    enum Kind { Plain, Users, Classes } kind = Plain;
    Side key;                 // Plain
    Side user, machine;       // Classes: either may be missing
    Name path;                // Classes: mapped path below Software\Classes, names joined by '\\'
    bool classesRoot = false; // Classes: HKEY_CLASSES_ROOT itself
    REGSAM access = 0;

    // Where the last child opened below this key was found, for each side
    // (Plain and the user's copy first, the machine's copy second).
    std::size_t childHint[2] = {0, 0};

    // Plain: whether the 32-bit view finds every child path below the key
    // itself (-1: not known yet); the key's place in its hive never changes.
    signed char childrenInPlace = -1;

    // Classes: the merged lists, valid while `gen` equals the store's.
    std::uint64_t gen = ~0ull;
    std::vector<const Node*> mergedKeys;
    std::vector<const Value*> mergedValues;
};

using HandleTable = std::unordered_map<std::uintptr_t, std::unique_ptr<Handle>>;

struct Store {
    std::mutex mu;
    bool bound = false;
    std::filesystem::path prefix;
    Hive hives[kHiveCount];
    HandleTable handles;
    // Entries of closed handles, emptied, for the next keys opened: a scan
    // opens and closes keys by the hundred thousand.
    std::vector<HandleTable::node_type> spareHandles;
    std::uintptr_t nextId = 0x1000;
    int batchDepth = 0;
    // The open batch's first change found no Wine server holding the prefix.
    // Looking for one walks every process, too slow for each of a batch's
    // many changes; they stay in memory until a write, which looks again.
    bool batchServerFree = false;
    std::uint64_t gen = 0;
    std::unique_ptr<Handle> roots[6];
    std::uint64_t rootsGen = ~0ull;
    // The hive files were replaced under this process (a roll back to a
    // restore point): the machine is restarting and takes no more changes.
    bool frozen = false;

    // Deferred writing (SetWriteDelay): the writer thread saves the changed
    // hives once no change came for `writeDelay`, or `writeDelay` times
    // kMaxDelayFactor after the first unwritten change at the latest.
    std::chrono::milliseconds writeDelay{0};
    bool pending = false;
    std::chrono::steady_clock::time_point firstChange, lastChange;
    std::condition_variable wake;
    std::thread writer;
    bool stopping = false;

    // Paths being opened, kept from one call to the next so that the names
    // in them are written over instead of allocated (used under `mu`).
    std::vector<Name> comps, full, userPath, machinePath;
    Name valueName;

    ~Store();
};

// The one store of the process.
Store& TheStore();

// Drops every loaded hive and open handle, unwritten changes included; the
// next call binds and loads afresh. The store's lock must be held.
void Forget(Store& s);

} // namespace platform::reg::detail
