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

// ====================================================================== API

namespace {

// The prologue of every key call: under the store's lock, the handle `key`
// looked up (ERROR_INVALID_HANDLE for one not open) and, unless `rights` is
// 0, checked to hold one of them (ERROR_ACCESS_DENIED); then `body(s, h)`.
template <class Body> LONG WithKey(HKEY key, REGSAM rights, Body&& body)
{
    // The lock is held until body returns, so the Handle pointer and the store's shared name
    // buffers (keyName, valueName) that bodies fill stay valid and unshared for the whole call.
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    Handle* h;
    if (LONG r = GetHandle(s, key, h))
        return r;
    // Any one bit of `rights` is enough, not all of them: with rights
    // KEY_QUERY_VALUE|KEY_SET_VALUE, a handle holding only KEY_SET_VALUE passes.
    if (rights && !(h->access & rights))
        return LONG(ERROR_ACCESS_DENIED);
    return body(s, h);
}

// A value's data into `out`, its room reused: a scan reads hundreds of
// thousands of values into one buffer.
void CopyDataInto(const Value& v, std::vector<std::uint8_t>& out)
{
    // resize keeps the vector's capacity, so once it has grown to the largest value read, later
    // reads into it do not reallocate.
    out.resize(v.DataSize());
    v.CopyData(out.data());
}

// The value `name` of the readable key `h`; the store's lock must be held.
LONG FindQueriedValue(Store& s, Handle& h, std::wstring_view name, const Value*& v)
{
    // Readability is checked before the lookup, so an unreadable key reports its own error even
    // when the value does not exist.
    if (LONG r = CheckReadable(h))
        return r;
    // The name is converted into the store's shared buffer, which is why the caller must hold the
    // lock.
    AssignName(s.valueName, name);
    v = LookupValue(h, s.valueName);
    return v ? LONG(ERROR_SUCCESS) : LONG(ERROR_FILE_NOT_FOUND);
}

// The key whose values a value call changes: HKEY_USERS itself holds none
// (`usersError`), and the handle needs KEY_SET_VALUE.
LONG ValueSide(Handle& h, LONG usersError, Side*& side)
{
    // The caller picks what HKEY_USERS answers: SetValue passes ERROR_ACCESS_DENIED, DeleteValue
    // passes ERROR_FILE_NOT_FOUND.
    if (h.kind == Handle::Users)
        return usersError;
    if (!(h.access & KEY_SET_VALUE))
        return LONG(ERROR_ACCESS_DENIED);
    return WriteSide(h, side);
}

// The two EnumKey forms: the `index`th subkey of `key` goes to `out`, its
// last write time to `lastWrite` (may be null) once `out` took the name.
template <class Out> LONG WithSubKey(HKEY key, DWORD index, FILETIME* lastWrite, Out&& out)
{
    // `out` runs before `lastWrite` is set, so a name that `out` refuses (for instance
    // ERROR_MORE_DATA from CopyOut) leaves `*lastWrite` untouched.
    return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Store& s, Handle* h) -> LONG {
        NameView n;
        std::uint64_t modif = 0;
        // s.keyName is given to KeyAt as room for the name, so `n` may point into the store's
        // buffer; `out` must copy it before the lock is let go.
        if (LONG r = KeyAt(s, *h, index, n, s.keyName, modif))
            return r;
        if (LONG r = out(n))
            return r;
        if (lastWrite)
            *lastWrite = U64ToFileTime(modif);
        return LONG(ERROR_SUCCESS);
    });
}

// The two EnumValue forms: the `index`th value of `key` goes to `out`.
template <class Out> LONG WithValueAt(HKEY key, DWORD index, Out&& out)
{
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        const Value* v;
        // ValueAt reports success with a null `v` past the last value; that case becomes
        // ERROR_NO_MORE_ITEMS below.
        if (LONG r = ValueAt(s, *h, index, v))
            return r;
        if (!v)
            return LONG(ERROR_NO_MORE_ITEMS);
        return out(v);
    });
}

// OpenKey's work, into a handle that is not in the table (yet).
LONG OpenInto(Store& s, Handle& parent, std::wstring_view subKey, REGSAM access, DWORD options, Handle& h)
{
    // A key opened with write rights on a hive that is not writable is refused after the open
    // succeeds; WriteHive below 0 means there is no hive to check. On failure the caller recycles
    // `h`, so its partly filled state never escapes.
    LONG r = OpenCore(s, parent, subKey, access, options, nullptr, h);
    if (r == LONG(ERROR_SUCCESS) && (h.access & kWriteRights)) {
        int hive = WriteHive(h);
        if (hive >= 0 && !s.hives[hive].writable)
            r = LONG(ERROR_ACCESS_DENIED);
    }
    return r;
}

// The sized QueryValue's work on the handle `h` (which holds
// KEY_QUERY_VALUE).
LONG QueryInto(Store& s, Handle& h, std::wstring_view name, DWORD* type, void* data, DWORD* dataBytes)
{
    // With `data` null only the type and size are reported, which lets a caller learn the size
    // first. With `data` given but too small (value of 10 bytes, `*dataBytes` of 8), `*dataBytes`
    // becomes 10, nothing is copied and ERROR_MORE_DATA is returned. Callers have already refused
    // `data` without `dataBytes`.
    const Value* v = nullptr;
    if (LONG r = FindQueriedValue(s, h, name, v))
        return r;
    if (type)
        *type = v->type;
    DWORD size = DWORD(v->DataSize());
    if (data) {
        if (*dataBytes < size) {
            *dataBytes = size;
            return LONG(ERROR_MORE_DATA);
        }
        v->CopyData(static_cast<std::uint8_t*>(data));
    }
    if (dataBytes)
        *dataBytes = size;
    return LONG(ERROR_SUCCESS);
}

} // namespace

void SetDefaultView(View view)
{
    // The default view is an atomic outside the store's mutex, so setting and reading it never
    // take the lock.
    g_defaultView.store(int(view));
}
View DefaultView()
{
    return View(g_defaultView.load());
}

LONG OpenKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result, DWORD options)
{
    // A null `result` is refused before the lock is taken or a handle is made.
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    // Rights 0: the parent only has to be an open handle here; the requested access is handled by
    // OpenInto.
    return WithKey(parent, 0, [&](Store& s, Handle* p) -> LONG {
        // The new handle stays outside the table until the open succeeds; on failure it goes back
        // through Recycle, so no handle number is ever handed out for a failed open.
        HandleTable::node_type node = NewHandle(s);
        const LONG r = OpenInto(s, *p, subKey, access, options, *node.mapped());
        if (r != LONG(ERROR_SUCCESS)) {
            Recycle(s, std::move(node));
            return r;
        }
        *result = AddHandle(s, std::move(node));
        return LONG(ERROR_SUCCESS);
    });
}

LONG CreateKey(HKEY parent, std::wstring_view subKey, REGSAM access, HKEY* result, DWORD* disposition,
               DWORD options)
{
    if (!result)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithKey(parent, 0, [&](Store& s, Handle* p) -> LONG {
        HandleTable::node_type node = NewHandle(s);
        Handle* h = node.mapped().get();
        CreateCtx ctx;
        ctx.options = options;
        // Without KEY_CREATE_SUB_KEY on the parent (HKEY_USERS excepted), the call can only open;
        // a key that is missing becomes ERROR_ACCESS_DENIED, because creating it is what the
        // rights refuse.
        if (p->kind != Handle::Users && !(p->access & KEY_CREATE_SUB_KEY)) {
            // Opening an existing key needs no create right on the parent.
            if (LONG r = OpenCore(s, *p, subKey, access, 0, nullptr, *h))
                return r == LONG(ERROR_FILE_NOT_FOUND) ? LONG(ERROR_ACCESS_DENIED) : r;
        } else {
            // When a link is being created, an existing link at the path is opened itself rather
            // than followed, so the check below can report that it already exists.
            const DWORD openOptions = (options & REG_OPTION_CREATE_LINK) ? REG_OPTION_OPEN_LINK : 0;
            // `ctx` gathers which hives were changed and whether the last key was newly made.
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
        // Every touched hive is ended even after one fails, and only the first error is kept: if
        // hive 0 fails and hive 1 succeeds, both are ended and hive 0's error is returned.
        LONG saved = LONG(ERROR_SUCCESS);
        for (int i = 0; i < kHiveCount; ++i)
            if (ctx.touched[i])
                if (LONG r = EndChange(s, i); r && !saved)
                    saved = r;
        if (saved)
            return saved; // the key exists in memory and is written by the next save
        // A link must be new; the check comes after the hives are ended, so any keys made on the
        // way to it are still written.
        if ((options & REG_OPTION_CREATE_LINK) && !ctx.created)
            return LONG(ERROR_ALREADY_EXISTS);
        if (disposition)
            *disposition = ctx.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = AddHandle(s, std::move(node));
        return LONG(ERROR_SUCCESS);
    });
}

LONG CloseKey(HKEY key)
{
    // The predefined roots are not in the table; closing one is a no-op that succeeds.
    if (RootIndex(key) >= 0)
        return LONG(ERROR_SUCCESS);
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    // An HKEY is the table's numeric key cast to a pointer type, so a value never handed out is
    // simply not found.
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == s.handles.end())
        return LONG(ERROR_INVALID_HANDLE);
    // The extracted node goes to the spare handles for reuse instead of being freed.
    Recycle(s, s.handles.extract(it));
    return LONG(ERROR_SUCCESS);
}

LONG EnumKey(HKEY key, DWORD index, std::wstring* name, FILETIME* lastWrite)
{
    return WithSubKey(key, index, lastWrite, [&](NameView n) {
        // `name` may be null, which still reports the last write time or whether the index exists.
        if (name)
            *name = FromName(n);
        return LONG(ERROR_SUCCESS);
    });
}

LONG EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, FILETIME* lastWrite)
{
    // CopyOut handles the caller's sized buffer, including the too-small case.
    return WithSubKey(key, index, lastWrite, [&](NameView n) { return CopyOut(n, name, nameChars); });
}

LONG StoredKeyName(HKEY key, std::wstring* name)
{
    if (!name)
        return LONG(ERROR_INVALID_PARAMETER);
    // Returns the name as the store keeps it. Plain handles use their key; non-root Classes
    // handles prefer the user side while it is alive, else the machine side. Every other kind, and
    // a hive's root node (no parent), gives an empty name with ERROR_SUCCESS.
    return WithKey(key, 0, [&](Store& s, Handle* h) -> LONG {
        if (LONG r = CheckReadable(*h))
            return r;
        const Side* side = nullptr;
        if (h->kind == Handle::Plain)
            side = &h->key;
        else if (h->kind == Handle::Classes && !h->classesRoot)
            side = Alive(h->user) ? &h->user : &h->machine;
        name->clear();
        if (side && Alive(*side) && side->node->parent)
            *name = FromName(ViewName(side->node->name(), s.keyName));
        return LONG(ERROR_SUCCESS);
    });
}

LONG QueryInfoKey(HKEY key, KeyInfo* info)
{
    if (!info)
        return LONG(ERROR_INVALID_PARAMETER);
    // The totals are counted by walking every subkey and value. Results are gathered in a local
    // KeyInfo and copied out only at the end, so a failure leaves `*info` as it was.
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        KeyInfo out;
        Name& storage = s.keyName;
        for (DWORD i = 0;; ++i) {
            NameView n;
            std::uint64_t modif;
            LONG r = KeyAt(s, *h, i, n, storage, modif);
            // Running off the end is how the loop stops; any other error aborts the whole query.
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
            out.maxValueNameLen = std::max(out.maxValueNameLen, DWORD(WideLength(v->name())));
            out.maxValueLen = std::max(out.maxValueLen, DWORD(v->DataSize()));
        }
        std::uint64_t modif = 0;
        // The last write time comes from the key node: the user side before the machine side for
        // Classes, and 0 for any other kind of handle.
        if (h->kind == Handle::Plain)
            modif = h->key.node->modif;
        else if (h->kind == Handle::Classes)
            modif = Alive(h->user) ? h->user.node->modif : (Alive(h->machine) ? h->machine.node->modif : 0);
        out.lastWriteTime = U64ToFileTime(modif);
        *info = out;
        return LONG(ERROR_SUCCESS);
    });
}

LONG DeleteKey(HKEY parent, std::wstring_view subKey, REGSAM viewMask)
{
    return WithKey(parent, 0, [&](Store& s, Handle* p) -> LONG {
        // A predefined root cannot delete itself through an empty subkey.
        if (subKey.empty() && RootIndex(parent) >= 0)
            return LONG(ERROR_ACCESS_DENIED);
        Side side;
        if (LONG r = ResolveForDelete(s, *p, subKey, viewMask, side))
            return r;
        // The last argument is false here; DeleteTree passes true for its named-subkey path.
        return DeleteSide(s, side, false);
    });
}

LONG DeleteOpenedKey(HKEY key)
{
    // Predefined roots are refused before the handle lookup.
    if (RootIndex(key) >= 0)
        return LONG(ERROR_ACCESS_DENIED);
    // Unlike DeleteKey, deleting through the handle itself needs the DELETE right on it.
    return WithKey(key, DELETE, [&](Store& s, Handle* h) -> LONG {
        Side* side;
        if (LONG r = WriteSide(*h, side))
            return r;
        Side copy = *side;
        return DeleteSide(s, copy, false);
    });
}

LONG DeleteTree(HKEY parent, std::wstring_view subKey, REGSAM viewMask)
{
    return WithKey(parent, 0, [&](Store& s, Handle* p) -> LONG {
        // An empty subkey empties the key behind `parent` while keeping the key itself; roots,
        // HKEY_USERS and a whole hive are refused.
        if (subKey.empty()) {
            if (RootIndex(parent) >= 0 || p->kind == Handle::Users)
                return LONG(ERROR_ACCESS_DENIED);
            Side* side;
            if (LONG r = WriteSide(*p, side))
                return r;
            if (!side->node->parent)
                return LONG(ERROR_ACCESS_DENIED); // a whole hive
            // BeginChange and EndChange bracket every edit of a hive, as in SetValue and
            // DeleteValue.
            if (LONG r = BeginChange(s, side->hive))
                return r;
            Node& node = *side->node;
            // Each direct child is marked deleted and cut from its parent before the list is
            // cleared.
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
    });
}

LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, void* data, DWORD* dataBytes)
{
    // Checked before the lock, as in the sized EnumValue.
    if (data && !dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        return QueryInto(s, *h, name, type, data, dataBytes);
    });
}

LONG QueryValueBelow(HKEY parent, std::wstring_view subKey, REGSAM access, std::wstring_view name,
                     DWORD* type, void* data, DWORD* dataBytes)
{
    if (data && !dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithKey(parent, 0, [&](Store& s, Handle* p) -> LONG {
        // The key lives as long as the call: its handle never enters the
        // table, and goes back to the spare ones under the same hold of the
        // lock.
        HandleTable::node_type node = NewHandle(s);
        Handle& h = *node.mapped();
        // OpenInto already refuses write rights on a hive that is not writable; the query then
        // also needs KEY_QUERY_VALUE in the access actually granted.
        LONG r = OpenInto(s, *p, subKey, access, 0, h);
        if (r == LONG(ERROR_SUCCESS))
            r = (h.access & KEY_QUERY_VALUE) ? QueryInto(s, h, name, type, data, dataBytes)
                                             : LONG(ERROR_ACCESS_DENIED);
        Recycle(s, std::move(node));
        return r;
    });
}

LONG QueryValue(HKEY key, std::wstring_view name, DWORD* type, std::vector<std::uint8_t>* data)
{
    // This form has no size limit: `data` is resized to fit the value.
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        const Value* v = nullptr;
        if (LONG r = FindQueriedValue(s, *h, name, v))
            return r;
        if (type)
            *type = v->type;
        if (data)
            CopyDataInto(*v, *data);
        return LONG(ERROR_SUCCESS);
    });
}

LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const void* data, DWORD dataBytes)
{
    // Null data is allowed only with 0 bytes, which stores an empty value.
    if (!data && dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithKey(key, 0, [&](Store& s, Handle* h) -> LONG {
        Side* side;
        // HKEY_USERS answers ERROR_ACCESS_DENIED here, and a handle without KEY_SET_VALUE is
        // refused.
        if (LONG r = ValueSide(*h, LONG(ERROR_ACCESS_DENIED), side))
            return r;
        if (LONG r = BeginChange(s, side->hive))
            return r;
        Node& node = *side->node;
        AssignName(s.valueName, name);
        const NameView n = s.valueName;
        const DataView bytes(static_cast<const std::uint8_t*>(data), dataBytes);
        // LowerValue gives the value's place in the node's ordered list: with values "A" and "C",
        // setting "B" gives 1 and inserts there, keeping the order; a name already present is
        // overwritten in place.
        std::size_t at = LowerValue(node, n);
        if (at == node.values.size() || !NamesEqual(node.values[at].name(), n)) {
            node.values.insert(at, Value(n, type, bytes));
        } else {
            node.values.MakeOwn();
            Value& v = node.values[at];
            v.type = type;
            v.SetData(bytes);
        }
        Touch(node);
        return EndChange(s, side->hive);
    });
}

LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const std::vector<std::uint8_t>& data)
{
    // The vector's size is cut to a DWORD for the raw form.
    return SetValue(key, name, type, data.data(), DWORD(data.size()));
}

LONG DeleteValue(HKEY key, std::wstring_view name)
{
    return WithKey(key, 0, [&](Store& s, Handle* h) -> LONG {
        Side* side;
        if (LONG r = ValueSide(*h, LONG(ERROR_FILE_NOT_FOUND), side))
            return r;
        Node& node = *side->node;
        AssignName(s.valueName, name);
        const NameView n = s.valueName;
        // The lookup comes before BeginChange, so a missing value returns ERROR_FILE_NOT_FOUND
        // without starting a change on the hive.
        std::size_t at = LowerValue(node, n);
        if (at == node.values.size() || !NamesEqual(node.values[at].name(), n))
            return LONG(ERROR_FILE_NOT_FOUND);
        if (LONG r = BeginChange(s, side->hive))
            return r;
        node.values.erase(at);
        Touch(node);
        return EndChange(s, side->hive);
    });
}

LONG StoredValueName(HKEY key, std::wstring_view name, std::wstring* stored)
{
    if (!stored)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        const Value* v = nullptr;
        // The lookup may match a name spelled otherwise, as far as NamesEqual allows; the spelling
        // the store keeps is what is returned.
        if (LONG r = FindQueriedValue(s, *h, name, v))
            return r;
        *stored = FromName(v->name());
        return LONG(ERROR_SUCCESS);
    });
}

LONG EnumValue(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::vector<std::uint8_t>* data)
{
    return WithValueAt(key, index, [&](const Value* v) -> LONG {
        if (name)
            *name = FromName(v->name());
        if (type)
            *type = v->type;
        if (data)
            CopyDataInto(*v, *data);
        return LONG(ERROR_SUCCESS);
    });
}

LONG EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, void* data,
               DWORD* dataBytes)
{
    if (data && !dataBytes)
        return LONG(ERROR_INVALID_PARAMETER);
    return WithValueAt(key, index, [&](const Value* v) -> LONG {
        // The name is refused before the data; a too-small data buffer then reports its needed
        // size in `*dataBytes` with ERROR_MORE_DATA.
        if (LONG r = CopyOut(v->name(), name, nameChars))
            return r;
        if (type)
            *type = v->type;
        DWORD size = DWORD(v->DataSize());
        if (data && *dataBytes < size) {
            *dataBytes = size;
            return LONG(ERROR_MORE_DATA);
        }
        if (data)
            v->CopyData(static_cast<std::uint8_t*>(data));
        if (dataBytes)
            *dataBytes = size;
        return LONG(ERROR_SUCCESS);
    });
}

namespace {

// A name as the sized enumeration gives it, added to a batch; names of
// `nameChars` characters or more do not fit (ERROR_MORE_DATA). A pair of
// surrogates is one character, as CopyOut writes it.
LONG AddBatchName(NameView name, DWORD nameChars, EnumBatch& out)
{
    const std::size_t at = out.names.size();
    // Room for one character per unit is made first, then cut back to the count written, since a
    // surrogate pair yields one character.
    out.names.resize(at + name.size());
    std::size_t n = at;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            // For example the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // surrogate without its partner is copied as it is.
            out.names[n++] = wchar_t(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
            ++i;
        } else {
            out.names[n++] = wchar_t(c);
        }
    }
    out.names.resize(n);
    // A name fits only if it is shorter than `nameChars`, leaving room for a terminator: with
    // nameChars 5, four characters fit and five do not. A refused name is cut back out, so the
    // batch keeps only whole names.
    if (nameChars <= n - at) {
        out.names.resize(at);
        return LONG(ERROR_MORE_DATA);
    }
    // `ends` holds the end offset of each name within `names`.
    out.ends.push_back(n);
    return LONG(ERROR_SUCCESS);
}

// The same for a key's name as it is kept: one kept one byte a unit holds
// no surrogates, each unit is a character.
LONG AddBatchName(KeyName name, DWORD nameChars, EnumBatch& out)
{
    if (!name.narrow)
        return AddBatchName(NameView(static_cast<const char16_t*>(name.units), name.size()), nameChars, out);
    // Same rule as above: with nameChars 5, a kept name of five bytes is refused.
    if (nameChars <= name.size())
        return LONG(ERROR_MORE_DATA);
    const auto* units = static_cast<const std::uint8_t*>(name.units);
    const std::size_t at = out.names.size();
    out.names.resize(at + name.size());
    for (std::size_t i = 0; i < name.size(); ++i)
        out.names[at + i] = wchar_t(units[i]);
    out.ends.push_back(out.names.size());
    return LONG(ERROR_SUCCESS);
}

void ClearBatch(EnumBatch& out)
{
    // clear keeps the vectors' capacity, so a reused batch does not reallocate.
    out.names.clear();
    out.ends.clear();
    out.types.clear();
    out.data.clear();
    out.dataAt.clear();
}

} // namespace

LONG EnumKeyBatch(HKEY key, DWORD index, DWORD nameChars, std::size_t maxCount, EnumBatch& out)
{
    // The batch is emptied before the handle is checked, so an error always leaves it holding only
    // what this call added.
    ClearBatch(out);
    return WithKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Store& s, Handle* h) -> LONG {
        // The keys' own names are read in place; HKEY_USERS, whose names
        // are made up, lists them as EnumKey does.
        const std::vector<const Node*>* merged = nullptr;
        // Only Classes and Plain handles are checked for readability here; other kinds go through
        // KeyAt.
        if (h->kind == Handle::Classes || h->kind == Handle::Plain) {
            if (LONG r = CheckReadable(*h))
                return r;
            if (h->kind == Handle::Classes) {
                RefreshMerged(s, *h);
                merged = &h->mergedKeys;
            }
        }
        // Up to `maxCount` names are taken from `index` on. Reaching the end or meeting a name
        // that does not fit stops the loop, but the names already added stay in `out`;
        // out.ends.size() tells how many there are.
        for (std::size_t i = 0; i < maxCount; ++i) {
            // `at` is a size_t, so it does not wrap here; it is cut back to a DWORD only for
            // KeyAt.
            const std::size_t at = index + i;
            LONG r;
            if (merged) {
                if (at >= merged->size())
                    return LONG(ERROR_NO_MORE_ITEMS);
                r = AddBatchName((*merged)[at]->name(), nameChars, out);
            } else if (h->kind == Handle::Plain) {
                const auto& children = h->key.node->children;
                if (at >= children.size())
                    return LONG(ERROR_NO_MORE_ITEMS);
                r = AddBatchName(children[at]->name(), nameChars, out);
            } else {
                NameView n;
                std::uint64_t modif = 0;
                if (LONG k = KeyAt(s, *h, DWORD(at), n, s.keyName, modif))
                    return k;
                r = AddBatchName(n, nameChars, out);
            }
            if (r)
                return r;
        }
        return LONG(ERROR_SUCCESS);
    });
}

LONG EnumValueBatch(HKEY key, DWORD index, DWORD nameChars, DWORD dataBytes, std::size_t maxCount,
                    EnumBatch& out)
{
    ClearBatch(out);
    // Data of no bytes still point somewhere, as EnumValue's buffer does.
    if (out.data.capacity() == 0)
        out.data.reserve(256);
    return WithKey(key, KEY_QUERY_VALUE, [&](Store& s, Handle* h) -> LONG {
        for (std::size_t i = 0; i < maxCount; ++i) {
            const Value* v;
            // Unlike EnumKeyBatch, the index is summed as a DWORD.
            if (LONG r = ValueAt(s, *h, index + DWORD(i), v))
                return r;
            if (!v)
                return LONG(ERROR_NO_MORE_ITEMS);
            // EnumValue refuses the name first, then the data.
            if (LONG r = AddBatchName(v->name(), nameChars, out))
                return r;
            const std::size_t size = v->DataSize();
            // The name just added is taken back out so that names, types and data stay in step:
            // with ends {3, 7, 12}, popping leaves {3, 7} and names is cut to 7.
            if (dataBytes < size) {
                out.ends.pop_back();
                out.names.resize(out.ends.empty() ? 0 : out.ends.back());
                return LONG(ERROR_MORE_DATA);
            }
            out.types.push_back(v->type);
            const std::size_t at = out.data.size();
            // `dataAt` holds the start of each value's bytes in `data`, matched by position with
            // `types` and `ends`.
            out.dataAt.push_back(at);
            out.data.resize(at + size);
            v->CopyData(out.data.data() + at);
        }
        return LONG(ERROR_SUCCESS);
    });
}

// ------------------------------------------------------ typed convenience

LONG QueryString(HKEY key, std::wstring_view name, std::wstring* value)
{
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    if (LONG r = QueryValue(key, name, &type, &data))
        return r;
    // Only the two string types are accepted; any other type is ERROR_UNSUPPORTED_TYPE even when
    // the value exists.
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
    // The value must be REG_DWORD and exactly 4 bytes long.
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
    // A null `value` only checks that the value exists and has the right type.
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
    // For example "a\0\0b\0\0" loses its two trailing zeros, becoming "a\0\0b", and splits into
    // "a", "" and "b".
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
    // Only REG_SZ and REG_EXPAND_SZ are accepted; anything else is refused before any write.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return LONG(ERROR_INVALID_PARAMETER);
    auto bytes = text::ToUtf16LE(value, true);
    return SetValue(key, name, type, bytes.data(), DWORD(bytes.size()));
}

LONG SetDword(HKEY key, std::wstring_view name, DWORD value)
{
    // Little-endian, the inverse of QueryDword.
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
    // The two zero bytes make one UTF-16 zero unit that ends the list; an empty vector stores only
    // these two bytes.
    bytes.push_back(0);
    bytes.push_back(0);
    return SetValue(key, name, REG_MULTI_SZ, bytes.data(), DWORD(bytes.size()));
}

std::wstring PathIn64BitView(HKEY root, std::wstring_view path)
{
    Store& s = TheStore();
    std::lock_guard lock(s.mu);
    // Having no handle to look up, this call takes the lock and calls Bind itself.
    Bind(s);
    std::vector<Name> parts;
    // Any failure here or below (a path that will not split, an unknown root, an empty path under
    // root 3, or a hive that will not load) returns the path unchanged.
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
        // Under root 3 the first component picks the hive (kDotDefault gives kDefault, anything
        // else kUser) and stays outside the rewritten part.
        if (parts.empty())
            return std::wstring(path);
        hive = NamesEqual(parts[0], kDotDefault) ? kDefault : kUser;
        userPart = 1;
        break;
    default:
        return std::wstring(path);
    }
    // The machine hive is loaded as well as the chosen one before MapForView runs.
    if (Load(s, kMachine) || Load(s, hive))
        return std::wstring(path);
    std::vector<Name> rel(parts.begin() + std::ptrdiff_t(userPart), parts.end());
    MapForView(s, hive, true, rel);
    std::wstring out;
    // The components left outside the rewrite are copied back first, each followed by a backslash,
    // and then the mapped components are joined with backslashes.
    for (std::size_t i = 0; i < userPart; ++i)
        out += FromName(parts[i]) + L"\\";
    for (std::size_t i = 0; i < rel.size(); ++i)
        out += (i ? std::wstring(L"\\") : std::wstring()) + FromName(rel[i]);
    return out;
}

} // namespace platform::reg
