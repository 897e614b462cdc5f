// registry_store.h - the registry store of the machine prefix: its hives,
// its open handles and its lock, shared by the registry module's sources.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"

namespace platform::reg::detail {

// A key as one hive sees it. The arena its hive was read into is held with
// it: a hive read afresh lets go of its own, while a key of the old tree may
// still be in hand.
// The key may live in that arena, so it is let go first.
struct Side {
    Side() = default;
    Side(int h, NodeRef n, std::shared_ptr<Arena> a) : hive(h), node(std::move(n)), arena(std::move(a)) {}
    Side(const Side&) = default;
    Side(Side&&) = default;
    Side& operator=(const Side& o)
    {
        hive = o.hive;
        node = o.node;
        arena = o.arena;
        return *this;
    }
    Side& operator=(Side&& o) noexcept
    {
        hive = o.hive;
        node = std::move(o.node);
        arena = std::move(o.arena);
        return *this;
    }
    ~Side() { node.reset(); }

    int hive = -1;
    NodeRef node;
    std::shared_ptr<Arena> arena;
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

    // Classes: for each side (user, machine), the store's generation at
    // which the key's own path was last found missing in that hive (~0: not
    // known). Until the store changes, a child of a key that is missing
    // there is missing too; a scan opens the children of machine-only class
    // keys by the hundred thousand.
    std::uint64_t missingGen[2] = {~0ull, ~0ull};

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
    Name keyName; // a subkey's name as listed, when it is not kept as UTF-16

    ~Store();
};

// The one store of the process.
Store& TheStore();

// Drops every loaded hive and open handle, unwritten changes included; the
// next call binds and loads afresh. The store's lock must be held.
void Forget(Store& s);

// Rights and limits of the key calls.
inline constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                       0x00040000u /*WRITE_DAC*/ | 0x00080000u /*WRITE_OWNER*/;
inline constexpr REGSAM kMaximumAllowed = 0x02000000u;
inline constexpr REGSAM kGenericRead = 0x80000000u;
inline constexpr REGSAM kGenericWrite = 0x40000000u;
inline constexpr REGSAM kGenericExecute = 0x20000000u;
inline constexpr REGSAM kGenericAll = 0x10000000u;
inline constexpr int kMaxLinkDepth = 16;

// The default view (SetDefaultView) and the change count (ChangeCount).
extern std::atomic<int> g_defaultView;
// ChangeCount(): raised together with Store::gen, inside the store's lock,
// so a reader that sees the new count also sees the change.
extern std::atomic<std::uint64_t> g_changeCount;

// ------------------------------------------------------- store (registry_store.cpp)

void Bind(Store& s);

void RefreshIfReplaced(Store& s, int id);

LONG Load(Store& s, int id);

LONG BeginChange(Store& s, int id);

LONG EndChange(Store& s, int id);

std::u16string_view UserSid(Store& s);

bool Is64BitHive(const Store& s, int id);

// ------------------------------------------------------- paths (registry_walk.cpp)

struct CreateCtx {
    DWORD options = 0;
    bool created = false;
    bool touched[kHiveCount] = {false, false, false};
};

LONG Walk(Store& s, int hive, std::span<const Name> path, bool openLink, CreateCtx* create, Side& out,
          int depth = 0);

LONG SplitInto(std::wstring_view sub, std::vector<Name>& room, std::span<const Name>& names);

LONG SplitPath(std::wstring_view sub, std::vector<Name>& out);

std::span<const Name> SplitJoined(NameView joined, std::vector<Name>& room);

void JoinOnto(Name& joined, std::span<const Name> names);

void NodePath(const Node* node, std::vector<Name>& path);

LONG FollowLink(Store& s, const Node& node, Side& out, int depth);

void Touch(Node& node);

LONG WalkFrom(Store& s, const Side& start, std::span<const Name> path, bool openLink, CreateCtx* create,
              Side& out, int depth, std::size_t* firstHint = nullptr);

bool ReachedByItsPath(const Store& s, const Side& key);

// ------------------------------------------------------- handles (registry_handles.cpp)

REGSAM NormalizeAccess(REGSAM access);

int RootIndex(HKEY key);

LONG BuildRoot(Store& s, int index, Handle& h);

LONG GetHandle(Store& s, HKEY key, Handle*& out);

HandleTable::node_type NewHandle(Store& s);

void Recycle(Store& s, HandleTable::node_type node);

HKEY AddHandle(Store& s, HandleTable::node_type node);

bool Alive(const Side& side);

LONG WriteSide(Handle& h, Side*& out);

void RefreshMerged(Store& s, Handle& h);

LONG CheckReadable(Handle& h);

std::size_t WideLength(NameView n);

LONG KeyAt(Store& s, Handle& h, DWORD index, NameView& name, Name& storage, std::uint64_t& modif);

LONG ValueAt(Store& s, Handle& h, DWORD index, const Value*& out);

const Value* LookupValue(Handle& h, NameView name);

bool ViewIs32(REGSAM access);

void MapForView(const Store& s, int hive, bool view32, std::vector<Name>& path);

void Append(std::vector<Name>& path, std::span<const Name> tail);

LONG OpenCore(Store& s, Handle& parent, std::wstring_view sub, REGSAM access, DWORD options,
              CreateCtx* create, Handle& out);

int WriteHive(Handle& h);

void MarkDeleted(Node& node);

void Unlink(Node& node);

LONG ResolveForDelete(Store& s, Handle& parent, std::wstring_view sub, REGSAM viewMask, Side& out);

LONG DeleteSide(Store& s, Side& side, bool tree);

LONG CopyOut(NameView name, wchar_t* buffer, DWORD* chars);

} // namespace platform::reg::detail
