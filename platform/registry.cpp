// registry.cpp - the registry store of the machine prefix and the key and
// value calls on it (see registry.h for the contract).
//
// One store per process, bound to the prefix that platform::prefix::Root()
// names on first use. All state sits behind one mutex. Handles are numbers
// looked up in a table, so a stale or made-up handle is answered with
// ERROR_INVALID_HANDLE rather than followed.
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

namespace {

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                0x00040000u /*WRITE_DAC*/ | 0x00080000u /*WRITE_OWNER*/;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr int kMaxLinkDepth = 16;

std::atomic<int> g_defaultView{int(View::Bit32)};
// ChangeCount(): raised together with Store::gen, inside the store's lock,
// so a reader that sees the new count also sees the change.
std::atomic<std::uint64_t> g_changeCount{0};

std::uint64_t NowTicks()
{
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
    return std::uint64_t(ticks) + kTicks1601To1970;
}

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

namespace {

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

// ------------------------------------------------------------------ paths

// Splits a subkey text into components. A leading backslash is refused as
// Windows does; empty components (doubled or trailing separators) are skipped.
// The components are written over the first names `room` holds (it only
// grows), so room kept from one call to the next allocates nothing for names
// that fit; `names` is what was written.
LONG SplitInto(std::wstring_view sub, std::vector<Name>& room, std::span<const Name>& names)
{
    if (!sub.empty() && sub[0] == L'\\')
        return LONG(ERROR_BAD_PATHNAME);
    std::size_t n = 0;
    std::size_t start = 0;
    while (start <= sub.size()) {
        std::size_t cut = sub.find(L'\\', start);
        if (cut == std::wstring_view::npos)
            cut = sub.size();
        if (cut > start) {
            if (n == room.size())
                room.emplace_back();
            AssignName(room[n++], sub.substr(start, cut - start));
        }
        start = cut + 1;
    }
    names = std::span<const Name>(room.data(), n);
    return LONG(ERROR_SUCCESS);
}

LONG SplitPath(std::wstring_view sub, std::vector<Name>& out)
{
    std::span<const Name> names;
    if (LONG r = SplitInto(sub, out, names))
        return r;
    out.resize(names.size());
    return LONG(ERROR_SUCCESS);
}

// A class path's names (see Handle::path) over the first names of `room`.
std::span<const Name> SplitJoined(NameView joined, std::vector<Name>& room)
{
    std::size_t n = 0;
    std::size_t start = 0;
    while (start < joined.size()) {
        std::size_t cut = joined.find(u'\\', start);
        if (cut == NameView::npos)
            cut = joined.size();
        if (n == room.size())
            room.emplace_back();
        room[n++].assign(joined.substr(start, cut - start));
        start = cut + 1;
    }
    return std::span<const Name>(room.data(), n);
}

// Adds names to a class path.
void JoinOnto(Name& joined, std::span<const Name> names)
{
    for (const Name& name : names) {
        if (!joined.empty())
            joined += u'\\';
        joined += name;
    }
}

// The path of `node` from its hive's root, written over what `path` holds.
void NodePath(const Node* node, std::vector<Name>& path)
{
    std::size_t depth = 0;
    for (const Node* n = node; n && n->parent; n = n->parent)
        ++depth;
    path.resize(depth);
    for (const Node* n = node; n && n->parent; n = n->parent)
        path[--depth] = n->name;
}

struct CreateCtx {
    DWORD options = 0;
    bool created = false;
    bool touched[kHiveCount] = {false, false, false};
};

LONG Walk(Store& s, int hive, std::span<const Name> path, bool openLink, CreateCtx* create, Side& out,
          int depth = 0);

// Follows the link key `node` to its target.
LONG FollowLink(Store& s, const Node& node, Side& out, int depth)
{
    if (depth >= kMaxLinkDepth)
        return LONG(ERROR_FILE_NOT_FOUND);
    const Value* v = FindValue(node, u"SymbolicLinkValue");
    if (!v || v->type != REG_LINK)
        return LONG(ERROR_FILE_NOT_FOUND);
    Name target;
    for (std::size_t i = 0; i + 1 < v->data.size(); i += 2)
        target.push_back(char16_t(v->data[i] | (v->data[i + 1] << 8)));
    while (!target.empty() && target.back() == 0)
        target.pop_back();
    std::vector<Name> parts;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t cut = target.find(u'\\', start);
        if (cut == Name::npos)
            cut = target.size();
        if (cut > start)
            parts.push_back(target.substr(start, cut - start));
        start = cut + 1;
    }
    // "\Registry\Machine\..." or "\Registry\User\<sid>\..."
    if (parts.size() < 2 || !NamesEqual(parts[0], u"Registry"))
        return LONG(ERROR_FILE_NOT_FOUND);
    int hive;
    std::size_t skip;
    if (NamesEqual(parts[1], u"Machine")) {
        hive = kMachine;
        skip = 2;
    } else if (NamesEqual(parts[1], u"User") && parts.size() >= 3) {
        if (NamesEqual(parts[2], kDotDefault))
            hive = kDefault;
        else if (NamesEqual(parts[2], UserSid(s)))
            hive = kUser;
        else
            return LONG(ERROR_FILE_NOT_FOUND);
        skip = 3;
    } else {
        return LONG(ERROR_FILE_NOT_FOUND);
    }
    std::vector<Name> rest(parts.begin() + std::ptrdiff_t(skip), parts.end());
    return Walk(s, hive, rest, false, nullptr, out, depth + 1);
}

void Touch(Node& node)
{
    node.modif = NowTicks();
}

// Resolves `path` below the key `start` (the path already mapped to its
// view). With `create`, missing keys are made (and the hive is checked for
// change first). The walk holds no reference of its own on the keys it
// passes: they stay in their parents' lists while the store's lock is held.
// `firstHint` (may be null) is where the first name was found the last time
// below this key: keys are mostly opened in the order they are listed, so
// that place and the next are tried before the search.
LONG WalkFrom(Store& s, const Side& start, std::span<const Name> path, bool openLink, CreateCtx* create,
              Side& out, int depth, std::size_t* firstHint = nullptr)
{
    int hive = start.hive;
    const std::shared_ptr<Node>* cur = &start.node;
    Side linked; // where the last link followed led
    for (std::size_t i = 0; i < path.size(); ++i) {
        Node& parent = **cur;
        std::size_t at;
        const auto& kids = parent.children;
        if (i == 0 && firstHint && *firstHint < kids.size() && NamesEqual(kids[*firstHint]->name, path[0]))
            at = *firstHint;
        else if (i == 0 && firstHint && *firstHint + 1 < kids.size() &&
                 NamesEqual(kids[*firstHint + 1]->name, path[0]))
            at = *firstHint + 1;
        else
            at = LowerChild(parent, path[i]);
        if (at >= parent.children.size() || !NamesEqual(parent.children[at]->name, path[i])) {
            if (!create)
                return LONG(ERROR_FILE_NOT_FOUND);
            if (LONG r = BeginChange(s, hive))
                return r;
            bool isVolatile = (create->options & REG_OPTION_VOLATILE) != 0;
            if (parent.isVolatile && !isVolatile)
                return LONG(ERROR_CHILD_MUST_BE_VOLATILE);
            auto child = std::make_shared<Node>();
            child->name = path[i];
            child->parent = &parent;
            child->isVolatile = isVolatile;
            child->link = (create->options & REG_OPTION_CREATE_LINK) && i + 1 == path.size();
            Touch(*child);
            Touch(parent);
            parent.children.insert(parent.children.begin() + std::ptrdiff_t(at), std::move(child));
            create->created = true;
            create->touched[hive] = true;
            ++s.gen;
            g_changeCount.fetch_add(1);
        }
        if (i == 0 && firstHint)
            *firstHint = at;
        cur = &parent.children[at];
        const Node& child = **cur;
        if (child.link && !(openLink && i + 1 == path.size())) {
            Side target;
            if (LONG r = FollowLink(s, child, target, depth))
                return r;
            linked = std::move(target);
            cur = &linked.node;
            hive = linked.hive;
        }
    }
    out.node = *cur;
    out.hive = hive;
    return LONG(ERROR_SUCCESS);
}

// Resolves a hive-relative path that is already mapped to its view.
LONG Walk(Store& s, int hive, std::span<const Name> path, bool openLink, CreateCtx* create, Side& out,
          int depth)
{
    if (LONG r = Load(s, hive))
        return r;
    return WalkFrom(s, Side{hive, s.hives[hive].root}, path, openLink, create, out, depth);
}

// True when walking the path of `key` from its hive's root arrives at `key`
// itself: no key on the way (the key included) is a link that the walk
// would follow elsewhere, and the key is still in its hive.
bool ReachedByItsPath(const Store& s, const Side& key)
{
    const Node* top = nullptr;
    for (const Node* n = key.node.get(); n; n = n->parent) {
        if (n->link || n->deleted)
            return false;
        top = n;
    }
    return top == s.hives[key.hive].root.get();
}

// ---------------------------------------------------------------- handles

REGSAM NormalizeAccess(REGSAM access)
{
    if (access & kMaximumAllowed)
        access |= KEY_ALL_ACCESS;
    if (access & kGenericAll)
        access |= KEY_ALL_ACCESS;
    if (access & kGenericRead)
        access |= KEY_READ;
    if (access & kGenericWrite)
        access |= KEY_WRITE;
    if (access & kGenericExecute)
        access |= KEY_EXECUTE;
    return access &
           ~(KEY_WOW64_RES | kMaximumAllowed | kGenericAll | kGenericRead | kGenericWrite | kGenericExecute);
}

int RootIndex(HKEY key)
{
    auto v = std::uint32_t(reinterpret_cast<std::uintptr_t>(key));
    if (reinterpret_cast<std::intptr_t>(key) != std::intptr_t(std::int32_t(v)))
        return -1;
    switch (v) {
    case 0x80000000u:
        return 0; // HKCR
    case 0x80000001u:
        return 1; // HKCU
    case 0x80000002u:
        return 2; // HKLM
    case 0x80000003u:
        return 3; // HKU
    case 0x80000005u:
        return 5; // HKCC
    default:
        return -1;
    }
}

LONG BuildRoot(Store& s, int index, Handle& h)
{
    h.access = KEY_ALL_ACCESS;
    switch (index) {
    case 0: {
        h.kind = Handle::Classes;
        h.classesRoot = true;
        const std::vector<Name> classes = {u"Software", u"Classes"};
        LONG r = Walk(s, kUser, classes, false, nullptr, h.user);
        if (r != LONG(ERROR_SUCCESS) && r != LONG(ERROR_FILE_NOT_FOUND))
            return r;
        r = Walk(s, kMachine, classes, false, nullptr, h.machine);
        if (r != LONG(ERROR_SUCCESS) && r != LONG(ERROR_FILE_NOT_FOUND))
            return r;
        return LONG(ERROR_SUCCESS);
    }
    case 1:
        h.kind = Handle::Plain;
        return Walk(s, kUser, {}, false, nullptr, h.key);
    case 2:
        h.kind = Handle::Plain;
        return Walk(s, kMachine, {}, false, nullptr, h.key);
    case 3:
        h.kind = Handle::Users;
        if (LONG r = Load(s, kUser))
            return r;
        return Load(s, kDefault);
    case 5: {
        h.kind = Handle::Plain;
        const std::vector<Name> current = {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
        return Walk(s, kMachine, current, false, nullptr, h.key);
    }
    default:
        return LONG(ERROR_INVALID_HANDLE);
    }
}

LONG GetHandle(Store& s, HKEY key, Handle*& out)
{
    Bind(s);
    int root = RootIndex(key);
    if (root >= 0) {
        // Every walk from a root starts here: the time to notice a hive file
        // rewritten by another program.
        for (int id = 0; id < kHiveCount; ++id)
            RefreshIfReplaced(s, id);
        if (s.rootsGen != s.gen) {
            for (auto& r : s.roots)
                r.reset();
            s.rootsGen = s.gen;
        }
        if (!s.roots[root]) {
            auto h = std::make_unique<Handle>();
            if (LONG r = BuildRoot(s, root, *h))
                return r;
            s.roots[root] = std::move(h);
        }
        out = s.roots[root].get();
        return LONG(ERROR_SUCCESS);
    }
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == s.handles.end())
        return LONG(ERROR_INVALID_HANDLE);
    out = it->second.get();
    return LONG(ERROR_SUCCESS);
}

// An empty handle table entry, not in the table yet.
HandleTable::node_type NewHandle(Store& s)
{
    if (!s.spareHandles.empty()) {
        HandleTable::node_type node = std::move(s.spareHandles.back());
        s.spareHandles.pop_back();
        return node;
    }
    HandleTable made;
    return made.extract(made.emplace(0, std::make_unique<Handle>()).first);
}

// Keeps the entry of a handle that is gone, emptied, for NewHandle. The
// class path keeps its names' room: every open of a class key writes it.
void Recycle(Store& s, HandleTable::node_type node)
{
    constexpr std::size_t kSpareHandles = 64;
    if (s.spareHandles.size() >= kSpareHandles)
        return;
    Handle& h = *node.mapped();
    h.kind = Handle::Plain;
    h.key = {};
    h.user = {};
    h.machine = {};
    h.classesRoot = false;
    h.access = 0;
    h.childrenInPlace = -1;
    h.childHint[0] = h.childHint[1] = 0;
    h.gen = ~0ull;
    h.mergedKeys.clear();
    h.mergedValues.clear();
    s.spareHandles.push_back(std::move(node));
}

HKEY AddHandle(Store& s, HandleTable::node_type node)
{
    std::uintptr_t id = s.nextId;
    s.nextId += 4;
    node.key() = id;
    s.handles.insert(std::move(node));
    return reinterpret_cast<HKEY>(id);
}

bool Alive(const Side& side)
{
    return side.node && !side.node->deleted;
}

// The key a change through `h` acts on.
LONG WriteSide(Handle& h, Side*& out)
{
    switch (h.kind) {
    case Handle::Plain:
        if (!Alive(h.key))
            return LONG(ERROR_KEY_DELETED);
        out = &h.key;
        return LONG(ERROR_SUCCESS);
    case Handle::Classes:
        if (Alive(h.user)) {
            out = &h.user;
            return LONG(ERROR_SUCCESS);
        }
        if (Alive(h.machine)) {
            out = &h.machine;
            return LONG(ERROR_SUCCESS);
        }
        return LONG(ERROR_KEY_DELETED);
    default:
        return LONG(ERROR_ACCESS_DENIED);
    }
}

void RefreshMerged(Store& s, Handle& h)
{
    if (h.gen == s.gen)
        return;
    h.mergedKeys.clear();
    h.mergedValues.clear();
    const Node* u = Alive(h.user) ? h.user.node.get() : nullptr;
    const Node* m = Alive(h.machine) ? h.machine.node.get() : nullptr;
    std::size_t i = 0, j = 0;
    std::size_t nu = u ? u->children.size() : 0, nm = m ? m->children.size() : 0;
    while (i < nu || j < nm) {
        if (j >= nm) {
            h.mergedKeys.push_back(u->children[i++].get());
        } else if (i >= nu) {
            h.mergedKeys.push_back(m->children[j++].get());
        } else {
            int c = CompareNames(u->children[i]->name, m->children[j]->name);
            if (c <= 0) {
                h.mergedKeys.push_back(u->children[i++].get());
                if (c == 0)
                    ++j;
            } else {
                h.mergedKeys.push_back(m->children[j++].get());
            }
        }
    }
    i = j = 0;
    nu = u ? u->values.size() : 0;
    nm = m ? m->values.size() : 0;
    while (i < nu || j < nm) {
        if (j >= nm) {
            h.mergedValues.push_back(&u->values[i++]);
        } else if (i >= nu) {
            h.mergedValues.push_back(&m->values[j++]);
        } else {
            int c = CompareNames(u->values[i].name, m->values[j].name);
            if (c <= 0) {
                h.mergedValues.push_back(&u->values[i++]);
                if (c == 0)
                    ++j;
            } else {
                h.mergedValues.push_back(&m->values[j++]);
            }
        }
    }
    h.gen = s.gen;
}

LONG CheckReadable(Handle& h)
{
    switch (h.kind) {
    case Handle::Plain:
        return Alive(h.key) ? LONG(ERROR_SUCCESS) : LONG(ERROR_KEY_DELETED);
    case Handle::Classes:
        return (Alive(h.user) || Alive(h.machine) || h.classesRoot) ? LONG(ERROR_SUCCESS)
                                                                    : LONG(ERROR_KEY_DELETED);
    default:
        return LONG(ERROR_SUCCESS);
    }
}

std::size_t WideLength(NameView n)
{
    std::size_t len = n.size();
    for (std::size_t i = 0; i + 1 < n.size(); ++i)
        if (n[i] >= 0xD800 && n[i] <= 0xDBFF && n[i + 1] >= 0xDC00 && n[i + 1] <= 0xDFFF) {
            --len;
            ++i;
        }
    return len;
}

// The subkey at `index` of `h`: its name and time. The name stays valid
// while the store's lock is held (`storage` holds it for HKEY_USERS).
LONG KeyAt(Store& s, Handle& h, DWORD index, NameView& name, Name& storage, std::uint64_t& modif)
{
    if (LONG r = CheckReadable(h))
        return r;
    switch (h.kind) {
    case Handle::Plain: {
        const auto& c = h.key.node->children;
        if (index >= c.size())
            return LONG(ERROR_NO_MORE_ITEMS);
        name = c[index]->name;
        modif = c[index]->modif;
        return LONG(ERROR_SUCCESS);
    }
    case Handle::Classes: {
        RefreshMerged(s, h);
        if (index >= h.mergedKeys.size())
            return LONG(ERROR_NO_MORE_ITEMS);
        name = h.mergedKeys[index]->name;
        modif = h.mergedKeys[index]->modif;
        return LONG(ERROR_SUCCESS);
    }
    case Handle::Users: {
        Name names[2] = {Name(kDotDefault), Name(UserSid(s))};
        const int hives[2] = {kDefault, kUser};
        int order[2] = {0, 1};
        if (CompareNames(names[0], names[1]) > 0)
            std::swap(order[0], order[1]);
        if (index >= 2)
            return LONG(ERROR_NO_MORE_ITEMS);
        storage = names[order[index]];
        name = storage;
        modif = s.hives[hives[order[index]]].root->modif;
        return LONG(ERROR_SUCCESS);
    }
    }
    return LONG(ERROR_INVALID_HANDLE);
}

// The value at `index` of `h` (HKEY_USERS has none); null past the end.
LONG ValueAt(Store& s, Handle& h, DWORD index, const Value*& out)
{
    out = nullptr;
    if (LONG r = CheckReadable(h))
        return r;
    switch (h.kind) {
    case Handle::Plain:
        if (index < h.key.node->values.size())
            out = &h.key.node->values[index];
        break;
    case Handle::Classes:
        RefreshMerged(s, h);
        if (index < h.mergedValues.size())
            out = h.mergedValues[index];
        break;
    default:
        break;
    }
    return LONG(ERROR_SUCCESS);
}

const Value* LookupValue(Handle& h, NameView name)
{
    switch (h.kind) {
    case Handle::Plain:
        return FindValue(*h.key.node, name);
    case Handle::Classes:
        if (Alive(h.user))
            if (const Value* v = FindValue(*h.user.node, name))
                return v;
        if (Alive(h.machine))
            return FindValue(*h.machine.node, name);
        return nullptr;
    default:
        return nullptr;
    }
}

bool ViewIs32(REGSAM access)
{
    if (access & KEY_WOW64_32KEY)
        return true;
    if (access & KEY_WOW64_64KEY)
        return false;
    return g_defaultView.load() == int(View::Bit32);
}

void MapForView(const Store& s, int hive, bool view32, std::vector<Name>& path)
{
    if (view32 && Is64BitHive(s, hive))
        MapTo32BitView(hive == kMachine, path);
}

// `path` with the components of `tail` added, written over what it holds.
void Append(std::vector<Name>& path, std::span<const Name> tail)
{
    const std::size_t n = path.size();
    path.resize(n + tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        path[n + i] = tail[i];
}

const Name kWowName = u"Wow6432Node";

// Opens (or with `create`, creates) `sub` below `parent` into `out`.
LONG OpenCore(Store& s, Handle& parent, std::wstring_view sub, REGSAM access, DWORD options,
              CreateCtx* create, Handle& out)
{
    if ((access & KEY_WOW64_RES) == KEY_WOW64_RES)
        return LONG(ERROR_INVALID_PARAMETER);
    const bool view32 = ViewIs32(access);
    const bool openLink = (options & REG_OPTION_OPEN_LINK) != 0;
    std::span<const Name> comps;
    if (LONG r = SplitInto(sub, s.comps, comps))
        return r;
    out.access = NormalizeAccess(access);

    switch (parent.kind) {
    case Handle::Plain: {
        if (!Alive(parent.key))
            return LONG(ERROR_KEY_DELETED);
        out.kind = Handle::Plain;
        // Where the view leaves paths as they are, the walk from the root
        // along the parent's path ends at the parent: it starts there.
        bool inPlace = !view32 || !Is64BitHive(s, parent.key.hive);
        if (!inPlace && !comps.empty()) {
            if (parent.childrenInPlace < 0) {
                NodePath(parent.key.node.get(), s.full);
                parent.childrenInPlace = ChildrenMapToThemselves(parent.key.hive == kMachine, s.full) ? 1 : 0;
            }
            inPlace = parent.childrenInPlace == 1;
        }
        if (!create && inPlace && ReachedByItsPath(s, parent.key))
            return WalkFrom(s, parent.key, comps, openLink, nullptr, out.key, 0, &parent.childHint[0]);
        std::vector<Name>& full = s.full;
        NodePath(parent.key.node.get(), full);
        Append(full, comps);
        MapForView(s, parent.key.hive, view32, full);
        return Walk(s, parent.key.hive, full, openLink, create, out.key);
    }
    case Handle::Users: {
        if (comps.empty()) {
            out.kind = Handle::Users;
            return LONG(ERROR_SUCCESS);
        }
        int hive;
        if (NamesEqual(comps[0], kDotDefault))
            hive = kDefault;
        else if (NamesEqual(comps[0], UserSid(s)))
            hive = kUser;
        else
            return create ? LONG(ERROR_ACCESS_DENIED) : LONG(ERROR_FILE_NOT_FOUND);
        std::vector<Name> rest(comps.begin() + 1, comps.end());
        MapForView(s, hive, view32, rest);
        out.kind = Handle::Plain;
        return Walk(s, hive, rest, openLink, create, out.key);
    }
    case Handle::Classes: {
        out.kind = Handle::Classes;
        LONG ru, rm;
        // The 32-bit view moves a class key only by the first name below
        // HKEY_CLASSES_ROOT (a redirected class kind gets Wow6432Node before
        // it); names added below any other class key map to themselves, as
        // they do in the 64-bit view.
        bool wowFirst[kHiveCount] = {false, false, false};
        bool mapsToItself = true;
        if (view32 && (Is64BitHive(s, kUser) || Is64BitHive(s, kMachine))) {
            const NameView first = !parent.path.empty()
                                       ? NameView(parent.path).substr(0, parent.path.find(u'\\'))
                                       : (comps.empty() ? NameView() : NameView(comps[0]));
            if (!first.empty() && IsRedirectedClassKey(first)) {
                if (parent.path.empty()) {
                    wowFirst[kUser] = Is64BitHive(s, kUser);
                    wowFirst[kMachine] = Is64BitHive(s, kMachine);
                } else {
                    mapsToItself = false;
                }
            }
        }
        if (!create && mapsToItself) {
            // Each hive's copy of the parent, where its path from the root
            // leads to it, is where the walk along the whole path would
            // arrive, so it starts there.
            auto side = [&](int hive, const Side& from, Side& to) {
                if (Alive(from) && ReachedByItsPath(s, from)) {
                    if (!wowFirst[hive])
                        return WalkFrom(s, from, comps, openLink, nullptr, to, 0,
                                        &parent.childHint[hive == kMachine ? 1 : 0]);
                    Side wow;
                    if (LONG r =
                            WalkFrom(s, from, std::span<const Name>(&kWowName, 1), false, nullptr, wow, 0))
                        return r;
                    return WalkFrom(s, wow, comps, openLink, nullptr, to, 0);
                }
                // The whole path from the hive's root, walked in its parts
                // (the view changes none of it here).
                static const std::vector<Name> kClasses = {u"Software", u"Classes"};
                Side classes, below;
                if (LONG r = Walk(s, hive, kClasses, false, nullptr, classes))
                    return r;
                if (wowFirst[hive]) {
                    if (LONG r = WalkFrom(s, classes, std::span<const Name>(&kWowName, 1), false, nullptr,
                                          classes, 0))
                        return r;
                }
                if (LONG r = WalkFrom(s, classes, SplitJoined(parent.path, s.full), false, nullptr, below, 0))
                    return r;
                return WalkFrom(s, below, comps, openLink, nullptr, to, 0);
            };
            out.path = parent.path;
            if (wowFirst[kMachine])
                JoinOnto(out.path, std::span<const Name>(&kWowName, 1));
            JoinOnto(out.path, comps);
            ru = side(kUser, parent.user, out.user);
            if (ru != LONG(ERROR_SUCCESS) && ru != LONG(ERROR_FILE_NOT_FOUND))
                return ru;
            rm = side(kMachine, parent.machine, out.machine);
            if (rm != LONG(ERROR_SUCCESS) && rm != LONG(ERROR_FILE_NOT_FOUND))
                return rm;
            return out.user || out.machine ? LONG(ERROR_SUCCESS) : LONG(ERROR_FILE_NOT_FOUND);
        }
        std::vector<Name>& userPath = s.userPath;
        std::vector<Name>& machinePath = s.machinePath;
        userPath.resize(2);
        userPath[0] = u"Software";
        userPath[1] = u"Classes";
        Append(userPath, SplitJoined(parent.path, s.full));
        Append(userPath, comps);
        machinePath = userPath;
        MapForView(s, kUser, view32, userPath);
        MapForView(s, kMachine, view32, machinePath);
        out.path.clear();
        JoinOnto(out.path, std::span<const Name>(machinePath).subspan(2));
        ru = Walk(s, kUser, userPath, openLink, nullptr, out.user);
        if (ru != LONG(ERROR_SUCCESS) && ru != LONG(ERROR_FILE_NOT_FOUND))
            return ru;
        rm = Walk(s, kMachine, machinePath, openLink, nullptr, out.machine);
        if (rm != LONG(ERROR_SUCCESS) && rm != LONG(ERROR_FILE_NOT_FOUND))
            return rm;
        if (out.user || out.machine)
            return LONG(ERROR_SUCCESS);
        if (!create)
            return LONG(ERROR_FILE_NOT_FOUND);
        // A new class key goes where its parent lives: the user's copy when
        // the parent is a user key, else the machine's.
        if (!parent.classesRoot && Alive(parent.user))
            return Walk(s, kUser, userPath, openLink, create, out.user);
        return Walk(s, kMachine, machinePath, openLink, create, out.machine);
    }
    }
    return LONG(ERROR_INVALID_HANDLE);
}

// The hive a write through `h` lands in (-1 for HKEY_USERS itself).
int WriteHive(Handle& h)
{
    if (h.kind == Handle::Plain)
        return h.key.hive;
    if (h.kind == Handle::Classes)
        return Alive(h.user) ? h.user.hive : (h.machine ? h.machine.hive : kMachine);
    return -1;
}

// Removes `node` (and everything below it) from its parent.
void MarkDeleted(Node& node)
{
    node.deleted = true;
    for (auto& c : node.children)
        MarkDeleted(*c);
}

void Unlink(Node& node)
{
    Node* parent = node.parent;
    MarkDeleted(node);
    if (!parent)
        return;
    std::size_t at = LowerChild(*parent, node.name);
    if (at < parent->children.size() && parent->children[at].get() == &node) {
        node.parent = nullptr;
        parent->children.erase(parent->children.begin() + std::ptrdiff_t(at));
    }
    Touch(*parent);
}

// Resolves `sub` below `parent` for a deletion: the key that goes.
LONG ResolveForDelete(Store& s, Handle& parent, std::wstring_view sub, REGSAM viewMask, Side& out)
{
    if (sub.empty()) {
        Side* side;
        if (LONG r = WriteSide(parent, side))
            return r;
        out = *side;
        return LONG(ERROR_SUCCESS);
    }
    Handle tmp;
    if (LONG r = OpenCore(s, parent, sub, viewMask & KEY_WOW64_RES, 0, nullptr, tmp))
        return r;
    Side* side;
    if (LONG r = WriteSide(tmp, side))
        return r;
    out = *side;
    return LONG(ERROR_SUCCESS);
}

LONG DeleteSide(Store& s, Side& side, bool tree)
{
    Node& node = *side.node;
    if (!node.parent)
        return LONG(ERROR_ACCESS_DENIED); // a hive root
    if (!tree && !node.children.empty())
        return LONG(ERROR_ACCESS_DENIED);
    if (LONG r = BeginChange(s, side.hive))
        return r;
    Unlink(node);
    return EndChange(s, side.hive);
}

// The name as wide characters into the caller's buffer (RegEnumKeyEx and
// RegEnumValue sizes: `chars` in with the room, out with the length).
LONG CopyOut(NameView name, wchar_t* buffer, DWORD* chars)
{
    if (!chars || !buffer)
        return LONG(ERROR_INVALID_PARAMETER);
    const std::size_t wide = WideLength(name);
    if (*chars <= wide)
        return LONG(ERROR_MORE_DATA);
    std::size_t out = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            buffer[out++] = wchar_t(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
            ++i;
        } else {
            buffer[out++] = wchar_t(c);
        }
    }
    buffer[out] = L'\0';
    *chars = DWORD(out);
    return LONG(ERROR_SUCCESS);
}

} // namespace

// ====================================================================== API

void SetDefaultView(View view)
{
    g_defaultView.store(int(view));
}
View DefaultView()
{
    return View(g_defaultView.load());
}

LONG OpenKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result, DWORD options)
{
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* p;
    if (LONG r = GetHandle(s, parent, p))
        return r;
    HandleTable::node_type node = NewHandle(s);
    Handle& h = *node.mapped();
    LONG r = OpenCore(s, *p, subKey, access, options, nullptr, h);
    if (r == LONG(ERROR_SUCCESS) && (h.access & kWriteRights)) {
        int hive = WriteHive(h);
        if (hive >= 0 && !s.hives[hive].writable)
            r = LONG(ERROR_ACCESS_DENIED);
    }
    if (r != LONG(ERROR_SUCCESS)) {
        Recycle(s, std::move(node));
        return r;
    }
    *result = AddHandle(s, std::move(node));
    return LONG(ERROR_SUCCESS);
}

LONG CreateKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result, DWORD* disposition,
               DWORD options)
{
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* p;
    if (LONG r = GetHandle(s, parent, p))
        return r;
    HandleTable::node_type node = NewHandle(s);
    Handle* h = node.mapped().get();
    CreateCtx ctx;
    ctx.options = options;
    if (p->kind != Handle::Users && !(p->access & KEY_CREATE_SUB_KEY)) {
        // Opening an existing key needs no create right on the parent.
        if (LONG r = OpenCore(s, *p, subKey, access, 0, nullptr, *h))
            return r == LONG(ERROR_FILE_NOT_FOUND) ? LONG(ERROR_ACCESS_DENIED) : r;
    } else {
        const DWORD openOptions = (options & REG_OPTION_CREATE_LINK) ? REG_OPTION_OPEN_LINK : 0;
        LONG r = OpenCore(s, *p, subKey, access, openOptions, &ctx, *h);
        if (r != LONG(ERROR_SUCCESS)) {
            // Keys made before the failure stay; write them like any change.
            for (int i = 0; i < kHiveCount; ++i)
                if (ctx.touched[i])
                    EndChange(s, i);
            return r;
        }
    }
    if (h->access & kWriteRights) {
        int hive = WriteHive(*h);
        if (hive >= 0 && !s.hives[hive].writable)
            return LONG(ERROR_ACCESS_DENIED);
    }
    LONG saved = LONG(ERROR_SUCCESS);
    for (int i = 0; i < kHiveCount; ++i)
        if (ctx.touched[i])
            if (LONG r = EndChange(s, i); r && !saved)
                saved = r;
    if (saved)
        return saved; // the key exists in memory and is written by the next save
    if ((options & REG_OPTION_CREATE_LINK) && !ctx.created)
        return LONG(ERROR_ALREADY_EXISTS);
    if (disposition)
        *disposition = ctx.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = AddHandle(s, std::move(node));
    return LONG(ERROR_SUCCESS);
}

LONG CloseKey(HKEY key)
{
    if (RootIndex(key) >= 0)
        return LONG(ERROR_SUCCESS);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == s.handles.end())
        return LONG(ERROR_INVALID_HANDLE);
    Recycle(s, s.handles.extract(it));
    return LONG(ERROR_SUCCESS);
}

LONG EnumKey(HKEY key, DWORD index, std::wstring* name, FILETIME* lastWrite)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_ENUMERATE_SUB_KEYS))
        return LONG(ERROR_ACCESS_DENIED);
    NameView n;
    Name storage;
    std::uint64_t modif = 0;
    if (LONG r = KeyAt(s, *h, index, n, storage, modif))
        return r;
    if (name)
        *name = FromName(n);
    if (lastWrite)
        *lastWrite = U64ToFileTime(modif);
    return LONG(ERROR_SUCCESS);
}

LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, FILETIME* lastWrite)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_ENUMERATE_SUB_KEYS))
        return LONG(ERROR_ACCESS_DENIED);
    NameView n;
    Name storage;
    std::uint64_t modif = 0;
    if (LONG r = KeyAt(s, *h, index, n, storage, modif))
        return r;
    if (LONG r = CopyOut(n, name, nameChars))
        return r;
    if (lastWrite)
        *lastWrite = U64ToFileTime(modif);
    return LONG(ERROR_SUCCESS);
}

LONG QueryInfoKey(HKEY key, KeyInfo* info)
{
    if (!info)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_QUERY_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    KeyInfo out;
    Name storage;
    for (DWORD i = 0;; ++i) {
        NameView n;
        std::uint64_t modif;
        LONG r = KeyAt(s, *h, i, n, storage, modif);
        if (r == LONG(ERROR_NO_MORE_ITEMS))
            break;
        if (r)
            return r;
        ++out.subKeys;
        out.maxSubKeyLen = std::max(out.maxSubKeyLen, DWORD(WideLength(n)));
    }
    for (DWORD i = 0;; ++i) {
        const Value* v;
        if (LONG r = ValueAt(s, *h, i, v))
            return r;
        if (!v)
            break;
        ++out.values;
        out.maxValueNameLen = std::max(out.maxValueNameLen, DWORD(WideLength(v->name)));
        out.maxValueLen = std::max(out.maxValueLen, DWORD(v->data.size()));
    }
    std::uint64_t modif = 0;
    if (h->kind == Handle::Plain)
        modif = h->key.node->modif;
    else if (h->kind == Handle::Classes)
        modif = Alive(h->user) ? h->user.node->modif : (Alive(h->machine) ? h->machine.node->modif : 0);
    out.lastWriteTime = U64ToFileTime(modif);
    *info = out;
    return LONG(ERROR_SUCCESS);
}

LONG DeleteKey(HKEY parent, std::wstring_view subKey, REGSAM viewMask)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* p;
    if (LONG r = GetHandle(s, parent, p))
        return r;
    if (subKey.empty() && RootIndex(parent) >= 0)
        return LONG(ERROR_ACCESS_DENIED);
    Side side;
    if (LONG r = ResolveForDelete(s, *p, subKey, viewMask, side))
        return r;
    return DeleteSide(s, side, false);
}

LONG DeleteOpenedKey(HKEY key)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    if (RootIndex(key) >= 0)
        return LONG(ERROR_ACCESS_DENIED);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & DELETE))
        return LONG(ERROR_ACCESS_DENIED);
    Side* side;
    if (LONG r = WriteSide(*h, side))
        return r;
    Side copy = *side;
    return DeleteSide(s, copy, false);
}

LONG DeleteTree(HKEY parent, std::wstring_view subKey, REGSAM viewMask)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* p;
    if (LONG r = GetHandle(s, parent, p))
        return r;
    if (subKey.empty()) {
        if (RootIndex(parent) >= 0 || p->kind == Handle::Users)
            return LONG(ERROR_ACCESS_DENIED);
        Side* side;
        if (LONG r = WriteSide(*p, side))
            return r;
        if (!side->node->parent)
            return LONG(ERROR_ACCESS_DENIED); // a whole hive
        if (LONG r = BeginChange(s, side->hive))
            return r;
        Node& node = *side->node;
        for (auto& c : node.children) {
            MarkDeleted(*c);
            c->parent = nullptr;
        }
        node.children.clear();
        node.values.clear();
        Touch(node);
        return EndChange(s, side->hive);
    }
    Side side;
    if (LONG r = ResolveForDelete(s, *p, subKey, viewMask, side))
        return r;
    return DeleteSide(s, side, true);
}

// The checks both query forms share; the store's lock must be held.
LONG FindQueriedValue(Store& s, HKEY key, std::wstring_view name, const Value*& v)
{
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_QUERY_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    if (LONG r = CheckReadable(*h))
        return r;
    AssignName(s.valueName, name);
    v = LookupValue(*h, s.valueName);
    return v ? LONG(ERROR_SUCCESS) : LONG(ERROR_FILE_NOT_FOUND);
}

LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, void* data, DWORD* dataBytes)
{
    if (data && !dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    const Value* v = nullptr;
    if (LONG r = FindQueriedValue(s, key, name, v))
        return r;
    if (type)
        *type = v->type;
    DWORD size = DWORD(v->data.size());
    if (data) {
        if (*dataBytes < size) {
            *dataBytes = size;
            return LONG(ERROR_MORE_DATA);
        }
        std::memcpy(data, v->data.data(), size);
    }
    if (dataBytes)
        *dataBytes = size;
    return LONG(ERROR_SUCCESS);
}

LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, std::vector<std::uint8_t>* data)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    const Value* v = nullptr;
    if (LONG r = FindQueriedValue(s, key, name, v))
        return r;
    if (type)
        *type = v->type;
    if (data)
        *data = v->data;
    return LONG(ERROR_SUCCESS);
}

LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const void* data, DWORD dataBytes)
{
    if (!data && dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (h->kind == Handle::Users)
        return LONG(ERROR_ACCESS_DENIED);
    if (!(h->access & KEY_SET_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    Side* side;
    if (LONG r = WriteSide(*h, side))
        return r;
    if (LONG r = BeginChange(s, side->hive))
        return r;
    Node& node = *side->node;
    Name n = ToName(name);
    std::size_t at = LowerValue(node, n);
    if (at == node.values.size() || !NamesEqual(node.values[at].name, n)) {
        Value v;
        v.name = std::move(n);
        node.values.insert(node.values.begin() + std::ptrdiff_t(at), std::move(v));
    }
    Value& v = node.values[at];
    v.type = type;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    v.data.assign(bytes, bytes + dataBytes);
    Touch(node);
    return EndChange(s, side->hive);
}

LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const std::vector<std::uint8_t>& data)
{
    return SetValue(key, name, type, data.data(), DWORD(data.size()));
}

LONG DeleteValue(HKEY key, std::wstring_view name)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (h->kind == Handle::Users)
        return LONG(ERROR_FILE_NOT_FOUND);
    if (!(h->access & KEY_SET_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    Side* side;
    if (LONG r = WriteSide(*h, side))
        return r;
    Node& node = *side->node;
    Name n = ToName(name);
    std::size_t at = LowerValue(node, n);
    if (at == node.values.size() || !NamesEqual(node.values[at].name, n))
        return LONG(ERROR_FILE_NOT_FOUND);
    if (LONG r = BeginChange(s, side->hive))
        return r;
    node.values.erase(node.values.begin() + std::ptrdiff_t(at));
    Touch(node);
    return EndChange(s, side->hive);
}

LONG EnumValue(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::vector<std::uint8_t>* data)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_QUERY_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    const Value* v;
    if (LONG r = ValueAt(s, *h, index, v))
        return r;
    if (!v)
        return LONG(ERROR_NO_MORE_ITEMS);
    if (name)
        *name = FromName(v->name);
    if (type)
        *type = v->type;
    if (data)
        *data = v->data;
    return LONG(ERROR_SUCCESS);
}

LONG EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, void* data,
               DWORD* dataBytes)
{
    if (data && !dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    if (!(h->access & KEY_QUERY_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    const Value* v;
    if (LONG r = ValueAt(s, *h, index, v))
        return r;
    if (!v)
        return LONG(ERROR_NO_MORE_ITEMS);
    if (LONG r = CopyOut(v->name, name, nameChars))
        return r;
    if (type)
        *type = v->type;
    DWORD size = DWORD(v->data.size());
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return LONG(ERROR_MORE_DATA);
    }
    if (data)
        std::memcpy(data, v->data.data(), size);
    if (dataBytes)
        *dataBytes = size;
    return LONG(ERROR_SUCCESS);
}

// ------------------------------------------------------ typed convenience

LONG QueryString(HKEY key, std::wstring_view name, std::wstring* value)
{
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (LONG r = QueryValue(key, name, &type, &data))
        return r;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return LONG(ERROR_UNSUPPORTED_TYPE);
    if (value)
        *value = text::FromUtf16LE(data.data(), data.size(), true);
    return LONG(ERROR_SUCCESS);
}

LONG QueryDword(HKEY key, std::wstring_view name, DWORD* value)
{
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (LONG r = QueryValue(key, name, &type, &data))
        return r;
    if (type != REG_DWORD || data.size() != 4)
        return LONG(ERROR_UNSUPPORTED_TYPE);
    if (value)
        *value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    return LONG(ERROR_SUCCESS);
}

LONG QueryMultiString(HKEY key, std::wstring_view name, std::vector<std::wstring>* value)
{
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (LONG r = QueryValue(key, name, &type, &data))
        return r;
    if (type != REG_MULTI_SZ)
        return LONG(ERROR_UNSUPPORTED_TYPE);
    if (!value)
        return LONG(ERROR_SUCCESS);
    value->clear();
    std::wstring all = text::FromUtf16LE(data.data(), data.size(), false);
    // Drop the list terminator (and a string terminator a sloppy writer left
    // without it), then split; an empty string inside the list is kept.
    if (!all.empty() && all.back() == L'\0')
        all.pop_back();
    if (!all.empty() && all.back() == L'\0')
        all.pop_back();
    if (all.empty())
        return LONG(ERROR_SUCCESS);
    std::size_t start = 0;
    for (;;) {
        std::size_t cut = all.find(L'\0', start);
        if (cut == std::wstring::npos) {
            value->push_back(all.substr(start));
            break;
        }
        value->push_back(all.substr(start, cut - start));
        start = cut + 1;
    }
    return LONG(ERROR_SUCCESS);
}

LONG SetString(HKEY key, std::wstring_view name, std::wstring_view value, DWORD type)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return LONG(ERROR_INVALID_PARAMETER);
    auto bytes = text::ToUtf16LE(value, true);
    return SetValue(key, name, type, bytes.data(), DWORD(bytes.size()));
}

LONG SetDword(HKEY key, std::wstring_view name, DWORD value)
{
    std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                             std::uint8_t(value >> 24)};
    return SetValue(key, name, REG_DWORD, bytes, 4);
}

LONG SetMultiString(HKEY key, std::wstring_view name, const std::vector<std::wstring>& value)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& v : value) {
        auto part = text::ToUtf16LE(v, true);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return SetValue(key, name, REG_MULTI_SZ, bytes.data(), DWORD(bytes.size()));
}

// ------------------------------------------------------------------ store

std::wstring PathIn64BitView(HKEY root, std::wstring_view path)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Bind(s);
    std::vector<Name> parts;
    if (SplitPath(path, parts))
        return std::wstring(path);
    int hive = -1;
    std::size_t userPart = 0; // components before the hive-relative path
    switch (RootIndex(root)) {
    case 1:
        hive = kUser;
        break;
    case 2:
        hive = kMachine;
        break;
    case 3:
        if (parts.empty())
            return std::wstring(path);
        hive = NamesEqual(parts[0], kDotDefault) ? kDefault : kUser;
        userPart = 1;
        break;
    default:
        return std::wstring(path);
    }
    if (Load(s, kMachine) || Load(s, hive))
        return std::wstring(path);
    std::vector<Name> rel(parts.begin() + std::ptrdiff_t(userPart), parts.end());
    MapForView(s, hive, true, rel);
    std::wstring out;
    for (std::size_t i = 0; i < userPart; ++i)
        out += FromName(parts[i]) + L"\\";
    for (std::size_t i = 0; i < rel.size(); ++i)
        out += (i ? std::wstring(L"\\") : std::wstring()) + FromName(rel[i]);
    return out;
}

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
