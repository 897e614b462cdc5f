// regfile.h - the in-memory key tree of one hive and the Wine registry text
// format it is read from and written to (private to the registry module).
//
// Names are UTF-16 units, as the file spells them (\xNNNN escapes are UTF-16
// units, lone surrogates included), so a name survives a round trip whatever
// it holds. Value data are the raw bytes Win32 sees.
//
// A machine holds hundreds of thousands of keys, so the tree is kept small:
// the keys, names, value data and lists read from a file sit packed in the
// hive's arena (HiveText::arena); what changes afterwards moves to the heap,
// owned by its key. A key's name and a string's data are kept one byte a
// unit when every unit fits in one. Keys count their own references (no
// separate count block per key).
//
// The writer reproduces Wine's layout: header kept as read, then one block per
// key that has values or no subkeys (or lines kept from its block), in tree
// order; "[path] seconds", "#time=",
// kept option lines, "#link", the values, then the lines of the block the
// reader could not read, as they stood. Volatile keys are not written. A
// key line is read as Wine reads it (blanks before it, any text after its
// time, its name decoded and split as Wine does), so each block's values go
// to the key Wine gives them, the later block's winning.
//
// Key blocks may come in any order (a hand-edited or appended file): the tree
// is the one the same blocks give in tree order, read in time and memory
// that grow with the file, not with the square of its keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform::reg::detail {

using Name = std::u16string;
using NameView = std::u16string_view;
using DataView = std::span<const std::uint8_t>;

// Room that is only ever added to and is let go all at once: the names and
// data of one hive file.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* Take(std::size_t bytes, std::size_t align)
    {
        std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~std::uintptr_t(align - 1);
        if (at + bytes > reinterpret_cast<std::uintptr_t>(end_) || !cur_)
            return TakeSlow(bytes, align);
        cur_ = reinterpret_cast<char*>(at + bytes);
        last_ = reinterpret_cast<char*>(at);
        return reinterpret_cast<void*>(at);
    }
    // Gives back the end of the last piece taken, from `end` on (a piece
    // taken at its largest and filled to less).
    void GiveBack(const void* end)
    {
        const char* e = static_cast<const char*>(end);
        if (last_ && e >= last_ && e <= cur_)
            cur_ = const_cast<char*>(e);
    }
    // Bytes taken from the system so far.
    std::size_t Held() const { return held_; }
    template <class T> T* Copy(const T* p, std::size_t n)
    {
        if (n == 0)
            return nullptr;
        T* out = static_cast<T*>(Take(n * sizeof(T), alignof(T)));
        std::memcpy(out, p, n * sizeof(T));
        return out;
    }

private:
    void* TakeSlow(std::size_t bytes, std::size_t align);

    struct Block {
        Block* next;
        std::size_t mapped; // bytes mapped for a block of huge pages, else 0
    };
    Block* blocks_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    char* last_ = nullptr; // where the last piece taken from the block begins
    std::size_t held_ = 0;
};

// One value: its name and data, borrowed from the arena or owned. Data read
// from a string whose units all fit in a byte are kept one byte a unit
// ("narrow"): the bytes Win32 sees are each of them followed by a zero.
class Value {
public:
    Value() = default;
    Value(NameView name, DWORD t, DataView data) : type(t)
    {
        SetName(name);
        SetData(data);
    }
    Value(const Value& o) : type(o.type) { CopyFrom(o); }
    Value(Value&& o) noexcept
        : name_(o.name_), data_(o.data_), nameLen_(o.nameLen_), dataLen_(o.dataLen_), type(o.type),
          ownName_(o.ownName_), ownData_(o.ownData_), narrow_(o.narrow_)
    {
        o.Forget();
    }
    Value& operator=(const Value& o)
    {
        if (this != &o) {
            Release();
            type = o.type;
            CopyFrom(o);
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept
    {
        if (this != &o) {
            Release();
            name_ = o.name_;
            data_ = o.data_;
            nameLen_ = o.nameLen_;
            dataLen_ = o.dataLen_;
            type = o.type;
            ownName_ = o.ownName_;
            ownData_ = o.ownData_;
            narrow_ = o.narrow_;
            o.Forget();
        }
        return *this;
    }
    ~Value() { Release(); }

    // Borrows `name` and `data`, which outlive the value (the arena). A
    // narrow `data` holds one byte a UTF-16 unit.
    static Value Borrowing(const char16_t* name, std::size_t nameLen, DWORD type, const std::uint8_t* data,
                           std::size_t dataLen, bool narrow)
    {
        Value v;
        v.name_ = name;
        v.nameLen_ = std::uint32_t(nameLen);
        v.type = type;
        v.data_ = data;
        v.dataLen_ = std::uint32_t(dataLen);
        v.narrow_ = narrow;
        return v;
    }

    NameView name() const { return NameView(name_, nameLen_); }
    // The data as Win32 sees them.
    std::size_t DataSize() const { return narrow_ ? 2 * std::size_t(dataLen_) : dataLen_; }
    void CopyData(std::uint8_t* out) const
    {
        if (!narrow_) {
            if (dataLen_)
                std::memcpy(out, data_, dataLen_);
            return;
        }
        for (std::uint32_t i = 0; i < dataLen_; ++i) {
            out[2 * i] = data_[i];
            out[2 * i + 1] = 0;
        }
    }
    std::vector<std::uint8_t> DataCopy() const
    {
        std::vector<std::uint8_t> out(DataSize());
        CopyData(out.data());
        return out;
    }
    // The stored bytes: one a unit when narrow.
    const std::uint8_t* Stored() const { return data_; }
    std::size_t StoredSize() const { return dataLen_; }
    bool Narrow() const { return narrow_; }

    void SetName(NameView n)
    {
        const char16_t* fresh = Dup(n.data(), n.size());
        if (ownName_)
            delete[] name_;
        name_ = fresh;
        nameLen_ = std::uint32_t(n.size());
        ownName_ = fresh != nullptr;
    }
    void SetData(DataView d)
    {
        const std::uint8_t* fresh = Dup(d.data(), d.size());
        if (ownData_)
            delete[] data_;
        data_ = fresh;
        dataLen_ = std::uint32_t(d.size());
        ownData_ = fresh != nullptr;
        narrow_ = false;
    }

private:
    template <class T> static const T* Dup(const T* p, std::size_t n)
    {
        if (n == 0)
            return nullptr;
        T* out = new T[n];
        std::memcpy(out, p, n * sizeof(T));
        return out;
    }
    void CopyFrom(const Value& o)
    {
        name_ = o.ownName_ ? Dup(o.name_, o.nameLen_) : o.name_;
        nameLen_ = o.nameLen_;
        ownName_ = o.ownName_;
        data_ = o.ownData_ ? Dup(o.data_, o.dataLen_) : o.data_;
        dataLen_ = o.dataLen_;
        ownData_ = o.ownData_;
        narrow_ = o.narrow_;
    }
    void Release()
    {
        if (ownName_)
            delete[] name_;
        if (ownData_)
            delete[] data_;
        Forget();
    }
    void Forget()
    {
        name_ = nullptr;
        data_ = nullptr;
        nameLen_ = dataLen_ = 0;
        ownName_ = ownData_ = narrow_ = false;
    }

    const char16_t* name_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::uint32_t nameLen_ = 0;
    std::uint32_t dataLen_ = 0;

public:
    DWORD type = REG_NONE;

private:
    bool ownName_ = false;
    bool ownData_ = false;
    bool narrow_ = false;
};

// The list of a key's values or subkeys: either an array in the arena, as
// the file gave it, or the key's own on the heap once it changes. Entries
// move as plain bytes (a value is pointers and flags, a subkey a pointer).
template <class T, std::size_t kFirstRoom> class PackedList {
public:
    PackedList() = default;
    PackedList(const PackedList&) = delete;
    PackedList& operator=(const PackedList&) = delete;
    ~PackedList() { clear(); }

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    std::size_t capacity() const { return cap_; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    const T& back() const { return p_[n_ - 1]; }

    // Lends the list `n` entries the arena holds; the list must be empty.
    void Borrow(T* p, std::size_t n)
    {
        p_ = p;
        n_ = std::uint32_t(n);
        cap_ = 0;
    }
    // Moves the list into `arena`, its exact size (a key whose subkeys are
    // all read); a later change takes it back to the heap.
    void Settle(Arena& arena)
    {
        if (!cap_)
            return;
        T* room = nullptr;
        if (n_) {
            room = static_cast<T*>(arena.Take(n_ * sizeof(T), alignof(T)));
            std::memcpy(static_cast<void*>(room), static_cast<const void*>(p_), n_ * sizeof(T));
        }
        ::operator delete(Base());
        p_ = room;
        cap_ = 0;
    }
    void reserve(std::size_t n)
    {
        if (n <= cap_ || (n_ == 0 && n == 0))
            return;
        n = std::max<std::size_t>(n, n_);
        // One slot ahead of the entries holds how many slots the entries
        // have moved up from the start (see erase).
        auto* fresh = static_cast<T*>(::operator new((n + 1) * sizeof(T))) + 1;
        if (n_)
            std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(p_), n_ * sizeof(T));
        if (cap_)
            ::operator delete(Base());
        p_ = fresh;
        SetFront(0);
        cap_ = std::uint32_t(n);
    }
    // A list in the arena becomes the key's own, before an entry changes.
    void MakeOwn() { reserve(n_); }
    void insert(std::size_t at, T&& v)
    {
        if (n_ >= cap_) // full, or in the arena
            reserve(cap_ ? 2 * std::size_t(cap_) : std::max<std::size_t>(n_ + 1, kFirstRoom));
        std::memmove(static_cast<void*>(p_ + at + 1), static_cast<const void*>(p_ + at),
                     (n_ - at) * sizeof(T));
        new (p_ + at) T(std::move(v));
        ++n_;
    }
    void push_back(T&& v) { insert(n_, std::move(v)); }
    void push_back(const T& v) { insert(n_, T(v)); }
    void erase(std::size_t at)
    {
        MakeOwn();
        T gone(std::move(p_[at])); // let go of once the list is whole again
        p_[at].~T();
        if (at < n_ / 2) {
            // The shorter side moves: entries going in order from the front
            // of a long list (a Fix All's, in the order a scan met them)
            // cost one move each, not the whole list's.
            std::memmove(static_cast<void*>(p_ + 1), static_cast<const void*>(p_), at * sizeof(T));
            const std::uint64_t front = Front() + 1;
            ++p_;
            --cap_;
            SetFront(front);
        } else {
            std::memmove(static_cast<void*>(p_ + at), static_cast<const void*>(p_ + at + 1),
                         (n_ - at - 1) * sizeof(T));
        }
        --n_;
    }
    void clear()
    {
        // The entries go after the list is empty: a subkey's last reference
        // may free a key whose own list is being walked.
        T* p = std::exchange(p_, nullptr);
        const std::uint32_t n = std::exchange(n_, 0);
        const bool own = std::exchange(cap_, 0) != 0;
        for (std::uint32_t i = 0; i < n; ++i)
            p[i].~T();
        if (own)
            ::operator delete(p - Front(p) - 1);
    }

private:
    static_assert(sizeof(T) >= sizeof(std::uint64_t) && alignof(T) >= alignof(std::uint64_t));
    // The slot ahead of the entries of a list of its own keeps how far they
    // moved up from the start of its room.
    static std::uint64_t Front(const T* p)
    {
        std::uint64_t front;
        std::memcpy(&front, static_cast<const void*>(p - 1), sizeof front);
        return front;
    }
    std::uint64_t Front() const { return Front(p_); }
    void SetFront(std::uint64_t front) { std::memcpy(static_cast<void*>(p_ - 1), &front, sizeof front); }
    // The start of the room of a list of its own.
    void* Base() const { return p_ - Front() - 1; }

    T* p_ = nullptr;
    std::uint32_t n_ = 0;
    std::uint32_t cap_ = 0; // 0 with entries: in the arena
};

// A key's values, sorted by CompareNames.
using ValueList = PackedList<Value, 2>;

struct Node;

// A key's name as it is kept: UTF-16 units, or one byte a unit when every
// unit fits in one (most names).
struct KeyName {
    const void* units = nullptr;
    std::uint32_t count = 0;
    bool narrow = false;

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    char16_t operator[](std::size_t i) const
    {
        return narrow ? char16_t(static_cast<const std::uint8_t*>(units)[i])
                      : static_cast<const char16_t*>(units)[i];
    }
};

// A counted reference to a key (the count lives in the key; the store works
// under one lock, so it is a plain number).
class NodeRef {
public:
    NodeRef() = default;
    NodeRef(std::nullptr_t) {}
    explicit NodeRef(Node* p);
    NodeRef(const NodeRef& o);
    NodeRef(NodeRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    NodeRef& operator=(const NodeRef& o)
    {
        NodeRef copy(o);
        std::swap(p_, copy.p_);
        return *this;
    }
    NodeRef& operator=(NodeRef&& o) noexcept
    {
        if (this != &o) {
            NodeRef gone(std::move(*this));
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~NodeRef() { reset(); }

    // A new key named `name`, with no children or values: on the heap, or
    // in `arena` (which must then outlive it; its room is not reused).
    static NodeRef Make(NameView name = {});
    static NodeRef Make(Arena& arena, NameView name);

    // Lets go of the key without giving up its reference, and takes such a
    // key back: a reader keeps its keys as plain pointers while it sorts them.
    Node* release() { return std::exchange(p_, nullptr); }
    static NodeRef Adopt(Node* p)
    {
        NodeRef r;
        r.p_ = p;
        return r;
    }

    Node* get() const { return p_; }
    Node* operator->() const { return p_; }
    Node& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const NodeRef& o) const { return p_ == o.p_; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    void reset();

private:
    static NodeRef Place(void* room, NameView name, bool inArena);
    // Destroys a key whose last reference went, and the keys that lets go
    // of, without calling itself once per level.
    static void Free(Node* p);

    Node* p_ = nullptr;
};

// A key's subkeys, sorted by CompareNames; each entry holds a reference.
using ChildList = PackedList<NodeRef, 4>;

// A key. Its name follows it in the same block of memory (names never
// change), and its count and flags share one word: a machine holds hundreds
// of thousands of keys.
struct Node {
    Node() = default; // a hive root: no name
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    KeyName name() const { return KeyName{this + 1, nameLen_, narrowName_ != 0}; }

    Node* parent = nullptr;  // null for a hive root and for deleted keys
    ChildList children;      // sorted by CompareNames
    ValueList values;        // sorted by CompareNames
    std::uint64_t modif = 0; // last write, FILETIME ticks

private:
    friend class NodeRef;
    std::uint32_t nameLen_ = 0;

public:
    std::uint32_t link : 1 = 0;
    std::uint32_t isVolatile : 1 = 0;
    std::uint32_t deleted : 1 = 0;
    std::uint32_t hasKept : 1 = 0; // see HiveText::kept

private:
    std::uint32_t inArena_ : 1 = 0;
    std::uint32_t narrowName_ : 1 = 0;

public:
    std::uint32_t readMark : 1 = 0; // the reader's own: a block of the key was read (while reading)

private:
    std::uint32_t refs_ : 25 = 0;
};

inline NodeRef::NodeRef(Node* p) : p_(p)
{
    if (p_)
        ++p_->refs_;
}
inline NodeRef::NodeRef(const NodeRef& o) : p_(o.p_)
{
    if (p_)
        ++p_->refs_;
}
// Bytes a name takes after its key: one a unit when all fit in one.
inline std::size_t NameRoom(NameView name)
{
    char16_t all = 0;
    for (char16_t c : name)
        all |= c;
    return all < 0x100 ? name.size() : name.size() * sizeof(char16_t);
}
inline NodeRef NodeRef::Place(void* room, NameView name, bool inArena)
{
    Node* n = new (room) Node;
    const bool narrow = NameRoom(name) == name.size();
    if (narrow) {
        auto* out = reinterpret_cast<std::uint8_t*>(n + 1);
        for (std::size_t i = 0; i < name.size(); ++i)
            out[i] = std::uint8_t(name[i]);
    } else {
        std::memcpy(static_cast<void*>(n + 1), name.data(), name.size() * sizeof(char16_t));
    }
    n->nameLen_ = std::uint32_t(name.size());
    n->narrowName_ = narrow;
    n->inArena_ = inArena;
    return NodeRef(n);
}
inline NodeRef NodeRef::Make(NameView name)
{
    return Place(::operator new(sizeof(Node) + NameRoom(name)), name, false);
}
inline NodeRef NodeRef::Make(Arena& arena, NameView name)
{
    return Place(arena.Take(sizeof(Node) + NameRoom(name), alignof(Node)), name, true);
}
inline void NodeRef::reset()
{
    if (Node* p = std::exchange(p_, nullptr); p && --p->refs_ == 0)
        Free(p);
}

struct ParseError {
    std::size_t line = 0;
    std::string what;
};

// Lines of a key's blocks kept as read: few keys have any, so they are kept
// beside the tree rather than in every key.
struct KeptLines {
    // Option lines other than #time/#link, as read (carriage returns kept).
    std::vector<std::string> options;
    // Lines the reader could not read, as they stood: a line, or a hex value
    // with the lines Wine takes as its continuation (whatever they are; one
    // that breaks off at the end of the file ends in a comment line that
    // keeps it so). One is left out of the written text where the key has a
    // value of its name.
    std::vector<std::string> unread;
    // Key lines Wine reads as no key of the tree, each with the lines of its
    // block and the blank lines before it, as they stood: one that does not
    // close (Wine reads no value after it; kept with the key whose block
    // came before it, or the hive root), or one that names the hive's own
    // key (kept with the hive root, in file order). Written after the
    // unread lines.
    std::vector<std::string> blocks;
};

// What a registry file holds besides the tree.
struct HiveText {
    std::string header; // everything before the first key block, byte for byte
    Name relativeTo;    // "Machine", "User\S-1-5-21-..." or "User\.Default"
    std::string arch;   // "win64", "win32" or empty when the file has no #arch line
    // The names, data and value lists the tree borrows; it must outlive
    // every key read with it.
    std::shared_ptr<Arena> arena;
    // Kept lines of the keys read. A key read stays where the arena put it,
    // so its address names it.
    std::unordered_map<const Node*, KeptLines> kept;
    // The lines the reader could not read, in file order (before the first
    // key block too, which the header keeps): first line and why.
    std::vector<ParseError> unreadLines;
};

// Windows-style name order and equality: UTF-16 units compared after
// lower-casing each one.
int CompareNames(NameView a, NameView b);
inline bool NamesEqual(NameView a, NameView b)
{
    return a.size() == b.size() && CompareNames(a, b) == 0;
}
int CompareNames(KeyName a, NameView b);
int CompareNames(KeyName a, KeyName b);
inline bool NamesEqual(KeyName a, NameView b)
{
    if (a.size() != b.size())
        return false;
    // Names of one list that are as long often differ only at the end (class
    // ids, numbered keys): two last units that are ASCII and differ after
    // folding end the test at once.
    if (!b.empty()) {
        const char16_t x = a[a.size() - 1], y = b.back();
        const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c; };
        if ((x | y) < 0x80 && fold(x) != fold(y))
            return false;
    }
    return CompareNames(a, b) == 0;
}
// A key's name as UTF-16 units: the name itself when it is kept so, else
// written into `room`.
NameView ViewName(KeyName name, Name& room);
void AssignName(Name& out, KeyName name);

// Position of the first child / value whose name is not less than `name`.
std::size_t LowerChild(const Node& node, NameView name);
std::size_t LowerChild(const Node& node, KeyName name);
std::size_t LowerValue(const Node& node, NameView name);
Node* FindChild(const Node& node, NameView name);
Value* FindValue(Node& node, NameView name);
const Value* FindValue(const Node& node, NameView name);

// Wide text <-> name units. Characters above U+FFFF become surrogate pairs;
// lone surrogates pass through unchanged both ways.
Name ToName(std::wstring_view s);
void AssignName(Name& out, std::wstring_view s); // ToName into `out`, its room reused
std::wstring FromName(NameView s);

// Parses a whole file. A line that cannot be read is kept as it stands
// (HiveText::kept, HiveText::unreadLines) and the rest is read. Only a text
// that is no registry file (bad first line) fails: false, with `error`
// filled; `root` and `meta` are then in an unspecified state and must not be
// saved. The tree borrows from `meta.arena` (made here when it is null).
bool ParseRegistryText(std::string_view text, HiveText& meta, Node& root, ParseError* error);

// The file text for a hive.
std::string WriteRegistryText(const HiveText& meta, const Node& root);

// Header of a new file: "WINE REGISTRY Version 2", the relative-to line, and
// the #arch line when `arch` is not empty.
std::string NewHeader(NameView relativeTo, std::string_view arch);

// Key line seconds <-> FILETIME ticks.
constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::uint64_t kTicks1601To1970 = 11644473600ull * kTicksPerSecond;

} // namespace platform::reg::detail
