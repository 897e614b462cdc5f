// registry_walk.cpp - key paths: splitting and joining them, and the walk
// from a key down a path, through links, making keys on the way.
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

std::uint64_t NowTicks()
{
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
    return std::uint64_t(ticks) + kTicks1601To1970;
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
        AssignName(path[--depth], n->name());
}

// Follows the link key `node` to its target.
LONG FollowLink(Store& s, const Node& node, Side& out, int depth)
{
    if (depth >= kMaxLinkDepth)
        return LONG(ERROR_FILE_NOT_FOUND);
    const Value* v = FindValue(node, u"SymbolicLinkValue");
    if (!v || v->type != REG_LINK)
        return LONG(ERROR_FILE_NOT_FOUND);
    Name target;
    const std::vector<std::uint8_t> data = v->DataCopy();
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        target.push_back(char16_t(data[i] | (data[i + 1] << 8)));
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
              Side& out, int depth, std::size_t* firstHint)
{
    int hive = start.hive;
    const NodeRef* cur = &start.node;
    const std::shared_ptr<Arena>* arena = &start.arena;
    Side linked; // where the last link followed led
    for (std::size_t i = 0; i < path.size(); ++i) {
        Node& parent = **cur;
        std::size_t at;
        const auto& kids = parent.children;
        // The next place first: a walk over a list opens its keys in turn.
        // (Names in a list differ, so at most one of the two matches.)
        if (i == 0 && firstHint && *firstHint + 1 < kids.size() &&
            NamesEqual(kids[*firstHint + 1]->name(), path[0]))
            at = *firstHint + 1;
        else if (i == 0 && firstHint && *firstHint < kids.size() &&
                 NamesEqual(kids[*firstHint]->name(), path[0]))
            at = *firstHint;
        else
            at = LowerChild(parent, path[i]);
        if (at >= parent.children.size() || !NamesEqual(parent.children[at]->name(), path[i])) {
            if (!create)
                return LONG(ERROR_FILE_NOT_FOUND);
            // One look a hive and call: a path of many new keys must not
            // look for a Wine server once per key.
            if (!create->touched[hive])
                if (LONG r = BeginChange(s, hive))
                    return r;
            bool isVolatile = (create->options & REG_OPTION_VOLATILE) != 0;
            if (parent.isVolatile && !isVolatile)
                return LONG(ERROR_CHILD_MUST_BE_VOLATILE);
            NodeRef child = NodeRef::Make(path[i]);
            child->parent = &parent;
            child->isVolatile = isVolatile;
            child->link = (create->options & REG_OPTION_CREATE_LINK) && i + 1 == path.size();
            Touch(*child);
            Touch(parent);
            parent.children.insert(at, std::move(child));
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
            arena = &linked.arena;
            hive = linked.hive;
        }
    }
    out.node = *cur;
    out.arena = *arena;
    out.hive = hive;
    return LONG(ERROR_SUCCESS);
}

// Resolves a hive-relative path that is already mapped to its view.
LONG Walk(Store& s, int hive, std::span<const Name> path, bool openLink, CreateCtx* create, Side& out,
          int depth)
{
    if (LONG r = Load(s, hive))
        return r;
    return WalkFrom(s, Side{hive, s.hives[hive].root, s.hives[hive].meta.arena}, path, openLink, create, out,
                    depth);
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

} // namespace detail

} // namespace platform::reg
