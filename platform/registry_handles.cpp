// registry_handles.cpp - key handles: the predefined roots, the handle
// table, the merged classes view, and opening, enumerating and deleting
// below a handle.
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
    h.missingGen[0] = h.missingGen[1] = ~0ull;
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
            int c = CompareNames(u->children[i]->name(), m->children[j]->name());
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
            int c = CompareNames(u->values[i].name(), m->values[j].name());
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
// while the store's lock is held (`storage` holds it for HKEY_USERS and for a
// name kept one byte a unit).
LONG KeyAt(Store& s, Handle& h, DWORD index, NameView& name, Name& storage, std::uint64_t& modif)
{
    if (LONG r = CheckReadable(h))
        return r;
    switch (h.kind) {
    case Handle::Plain: {
        const auto& c = h.key.node->children;
        if (index >= c.size())
            return LONG(ERROR_NO_MORE_ITEMS);
        name = ViewName(c[index]->name(), storage);
        modif = c[index]->modif;
        return LONG(ERROR_SUCCESS);
    }
    case Handle::Classes: {
        RefreshMerged(s, h);
        if (index >= h.mergedKeys.size())
            return LONG(ERROR_NO_MORE_ITEMS);
        name = ViewName(h.mergedKeys[index]->name(), storage);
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
                // (the view changes none of it here). Where the parent's own
                // path was found missing and nothing changed since, the
                // walk would end the same way.
                std::uint64_t& missing = parent.missingGen[hive == kMachine ? 1 : 0];
                if (!wowFirst[hive] && missing == s.gen)
                    return LONG(ERROR_FILE_NOT_FOUND);
                const auto parentMissing = [&](LONG r) {
                    if (r == LONG(ERROR_FILE_NOT_FOUND) && !wowFirst[hive])
                        missing = s.gen;
                    return r;
                };
                static const std::vector<Name> kClasses = {u"Software", u"Classes"};
                Side classes, below;
                if (LONG r = Walk(s, hive, kClasses, false, nullptr, classes))
                    return parentMissing(r);
                if (wowFirst[hive]) {
                    if (LONG r = WalkFrom(s, classes, std::span<const Name>(&kWowName, 1), false, nullptr,
                                          classes, 0))
                        return r;
                }
                if (LONG r = WalkFrom(s, classes, SplitJoined(parent.path, s.full), false, nullptr, below, 0))
                    return parentMissing(r);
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

// Marks `node` and every key below it deleted, with a stack of its own: a
// key may be as deep as a file of the machine makes it.
void MarkDeleted(Node& node)
{
    std::vector<Node*> todo{&node};
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        n->deleted = true;
        for (auto& c : n->children)
            todo.push_back(c.get());
    }
}

void Unlink(Node& node)
{
    Node* parent = node.parent;
    MarkDeleted(node);
    if (!parent)
        return;
    Touch(*parent);
    std::size_t at = LowerChild(*parent, node.name());
    if (at < parent->children.size() && parent->children[at].get() == &node) {
        node.parent = nullptr;
        parent->children.erase(at); // may let go of the key's last reference
    }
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

} // namespace detail

} // namespace platform::reg
