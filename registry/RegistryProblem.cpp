// RegistryProblem.cpp - the problem record.
#include "registry/RegistryProblem.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <unistd.h>

#include "platform/hostfile.h"
#include "platform/text.h"

// Every new problem starts checked. Any nonzero is64Bit_ is stored as 1, so later tests and the
// "(64bit): " prefix see only 0 or 1.
CRegistryProblem::CRegistryProblem(std::wstring_view key_, std::wstring_view valueName_,
                                   std::wstring_view value_, REGPROBLEM_TYPE type_, BOOL is64Bit_)
    : type(type_), checked(1), is64Bit(is64Bit_ ? 1 : 0), m_texts{key_, valueName_, value_}
{
}

CRegistryProblem::~CRegistryProblem() = default;

std::wstring CRegistryProblem::ProblemText() const
{
    std::wstring text;
    // The 12 spare units cover the 9 of "(64bit): " plus the '\' and '|' separators.
    text.reserve(m_texts.Length(kKey) + m_texts.Length(kValueName) + m_texts.Length(kValue) + 12);
    // Produces "(64bit): key\valueName|value". For example, key "HKEY_USERS\S", name "x" and value
    // "y" on the 64-bit view give "(64bit): HKEY_USERS\S\x|y".
    if (is64Bit)
        text += L"(64bit): ";
    m_texts.AppendTo(kKey, text);
    text += L'\\';
    m_texts.AppendTo(kValueName, text);
    text += L'|';
    m_texts.AppendTo(kValue, text);
    return text;
}

// Builds the same text as CRegistryProblem::ProblemText from loose parts, so the two forms compare
// equal in the repeat-detection list.
std::wstring MakeProblemText(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                             bool is64Bit)
{
    std::wstring text;
    text.reserve(key.size() + valueName.size() + value.size() + 12);
    if (is64Bit)
        text += L"(64bit): ";
    text += key;
    text += L'\\';
    text += valueName;
    text += L'|';
    text += value;
    return text;
}

// ------------------------------------------------------- repeat detection

std::wstring RepeatValueIdentity(bool is64Bit, std::wstring_view keyAndName)
{
    constexpr std::wstring_view kRoot = L"hkey_classes_root\\";
    constexpr std::wstring_view kMachineClasses = L"hkey_local_machine\\software\\classes\\";
    constexpr std::wstring_view kDefault = L"\\(default)";
    // The identity is the lower-cased key and name, prefixed "64|" or "32|". For example, (true,
    // "HKEY_CLASSES_ROOT\.txt\\(Default)") becomes "64|hkey_local_machine\software\classes\.txt\".
    const std::wstring lower = platform::text::ToLower(keyAndName);
    std::wstring out(is64Bit ? L"64|" : L"32|");
    const std::size_t at = out.size();
    // Any run of backslashes collapses to one; the test against `at` keeps the first character
    // after the "64|" prefix.
    for (wchar_t c : lower)
        if (c != L'\\' || out.size() == at || out.back() != L'\\')
            out += c;
    if (std::wstring_view(out).substr(at).ends_with(kDefault))
        out.resize(out.size() - kDefault.size() + 1);
    // Text under HKEY_CLASSES_ROOT is rewritten to its machine classes path, so both spellings of
    // one value share an identity.
    if (std::wstring_view(out).substr(at).starts_with(kRoot))
        out.replace(at, kRoot.size(), kMachineClasses);
    return out;
}

bool SplitRepeatText(std::wstring_view text, std::wstring& identity, std::wstring_view& value)
{
    constexpr std::wstring_view k64 = L"(64bit): ";
    const bool is64Bit = text.starts_with(k64);
    if (is64Bit)
        text.remove_prefix(k64.size());
    // Only the first '|' splits, so a value text may itself hold '|'. The returned `value` views
    // the caller's text and must not outlive it.
    const std::size_t bar = text.find(L'|');
    if (bar == std::wstring_view::npos)
        return false;
    identity = RepeatValueIdentity(is64Bit, text.substr(0, bar));
    value = text.substr(bar + 1);
    return true;
}

void RecordSlots::Insert(std::size_t hash, std::uint32_t record)
{
    // Grows before the load would pass three quarters. From empty the table goes to 16 slots; with
    // 12 records, 4*13=52 > 48, so it doubles to 32. Sizes stay powers of two for the mask in
    // Place.
    if (4 * (m_count + 1) > 3 * m_slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * m_slots.size()));
        old.swap(m_slots);
        // Moved slots keep their stored fragment, because the full hash is no longer known.
        for (const Slot& slot : old)
            if (slot.record != kFree)
                Place(slot);
    }
    Place({Fragment(hash), record});
    ++m_count;
}

// Linear probing from the fragment's home slot. The load limit in Insert keeps a free slot, so the
// loop ends.
void RecordSlots::Place(Slot slot)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = slot.hash & mask;
    while (m_slots[at].record != kFree)
        at = (at + 1) & mask;
    m_slots[at] = slot;
}

MultipleDetectionList::~MultipleDetectionList()
{
    clear();
}

// shrink_to_fit hands the memory back rather than only emptying the containers. Any attached file
// is closed here and in the destructor.
void MultipleDetectionList::clear()
{
    m_texts.clear();
    m_texts.shrink_to_fit();
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_byText.clear();
    m_byValue.clear();
    m_cachedIndex = npos;
    m_cachedText.clear();
    m_cachedIdentityKnown = false;
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
}

std::size_t MultipleDetectionList::TextHash(std::string_view utf8, REGPROBLEM_TYPE type)
{
    // The scaled type is mixed into the text hash, so one text listed under two categories lands
    // in different slots.
    return std::hash<std::string_view>{}(utf8) ^ (std::size_t(std::uint32_t(type)) * 0x9E3779B97F4A7C15ull);
}

const std::string* MultipleDetectionList::CachedText(std::size_t i) const
{
    // On a miss the cache is marked empty before the read, so a failed read leaves no stale index
    // or identity. The pointer stays valid until a call for another record.
    if (i != m_cachedIndex) {
        m_cachedIndex = npos;
        m_cachedIdentityKnown = false;
        if (!Utf8Text(i, m_cachedText))
            return nullptr;
        m_cachedIndex = i;
    }
    return &m_cachedText;
}

bool MultipleDetectionList::SameIdentity(std::size_t i, std::wstring_view identity) const
{
    const std::string* text = CachedText(i);
    if (text == nullptr)
        return false;
    // The identity of the cached text is worked out once. A text without '|' gets an empty
    // identity, which never matches.
    if (!m_cachedIdentityKnown) {
        std::wstring_view value;
        const std::wstring wide = platform::text::FromUtf8(*text);
        if (!SplitRepeatText(wide, m_cachedIdentity, value))
            m_cachedIdentity.clear();
        m_cachedIdentityKnown = true;
    }
    return !m_cachedIdentity.empty() && m_cachedIdentity == identity;
}

std::size_t MultipleDetectionList::Find(std::string_view utf8, REGPROBLEM_TYPE type) const
{
    // Equal hashes are not enough: the record's category and its whole text must match as well.
    const std::uint32_t* found = m_byText.Find(TextHash(utf8, type), [&](std::uint32_t i) {
        if (m_entries[i].record.type != type)
            return false;
        const std::string* text = CachedText(i);
        return text != nullptr && *text == utf8;
    });
    return found ? *found : npos;
}

bool MultipleDetectionList::Take(const Entry& entry, std::string_view utf8)
{
    const REGPROBLEM_TYPE type = entry.record.type;
    // Out-of-range categories are refused, not stored.
    if (type < 0 || type >= kRegProblemTypeCount)
        return false;
    // A text the list holds is one of use: a repeat costs no more than this.
    const std::size_t same = Find(utf8, type);
    if (same != npos) {
        Record& record = m_entries[same].record;
        // A repeat is merged: the smaller state is kept and hit counts add, capped at 0xFFFFFF.
        // For example, 0xFFFFF0 + 0x20 gives 0xFFFFFF. No entry is added.
        record.state = std::min(record.state, entry.record.state);
        record.hitCount = std::min<DWORD>(0xFFFFFFu, DWORD(record.hitCount) + DWORD(entry.record.hitCount));
        return true;
    }
    std::wstring identity;
    std::wstring_view value;
    const std::wstring wide = platform::text::FromUtf8(utf8);
    if (!SplitRepeatText(wide, identity, value))
        return false;
    // kNoNext ends a chain, so no record index may reach it.
    if (m_entries.size() >= kNoNext)
        throw std::length_error("repeat-detection records");
    const auto i = std::uint32_t(m_entries.size());
    m_entries.push_back(entry);
    m_byText.Insert(TextHash(utf8, type), i);
    const std::size_t valueHash = std::hash<std::wstring_view>{}(identity);
    // m_byValue keeps only the newest record of each identity. The new record links back to the
    // former newest and takes its place in the slot, giving a newest-to-oldest chain.
    if (std::uint32_t* newest =
            m_byValue.Find(valueHash, [&](std::uint32_t other) { return SameIdentity(other, identity); })) {
        m_entries[i].next = *newest;
        *newest = i;
    } else {
        m_entries[i].next = kNoNext;
        m_byValue.Insert(valueHash, i);
    }
    // The next record of a file that repeats this one, or names its value
    // again, asks for it.
    m_cachedIndex = i;
    m_cachedText.assign(utf8);
    m_cachedIdentity = std::move(identity);
    m_cachedIdentityKnown = true;
    return true;
}

bool MultipleDetectionList::Add(std::string_view utf8, const Record& record)
{
    // kInFile is a flag bit in Entry::length, so offsets and lengths must stay below it.
    if (m_texts.size() + utf8.size() >= kInFile || utf8.size() >= kInFile)
        throw std::length_error("repeat-detection texts");
    const std::size_t before = m_entries.size();
    if (!Take({std::uint32_t(m_texts.size()), std::uint32_t(utf8.size()), kNoNext, record}, utf8))
        return false;
    // The text is appended only when Take made a new entry, not when it merged a repeat. The
    // entry's offset was the text's size before the append.
    if (m_entries.size() != before)
        m_texts += utf8;
    return true;
}

// Takes the descriptor over and closes any earlier one. The cache is dropped because file-backed
// records now read from the new file.
void MultipleDetectionList::AttachFile(int fd, bool utf8)
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = fd;
    m_fileUtf8 = utf8;
    m_cachedIndex = npos;
    m_cachedIdentityKnown = false;
}

bool MultipleDetectionList::AddFromFile(std::uint64_t at, std::uint32_t length, std::string_view utf8,
                                        const Record& record)
{
    if (at >= kInFile || length >= kInFile)
        throw std::length_error("repeat-detection file");
    // The kInFile bit marks the record as read from the file. `utf8` serves only for hashing and
    // matching and is not kept.
    return Take({std::uint32_t(at), length | kInFile, kNoNext, record}, utf8);
}

bool MultipleDetectionList::ReadAt(std::uint64_t at, std::size_t length, std::string& out) const
{
    out.resize(length);
    const ssize_t done = platform::hostfile::ReadAt(m_file, at, out.data(), length);
    if (done < 0)
        return false;
    // A short read shrinks `out`; callers compare its size with the length they asked for.
    out.resize(std::size_t(done));
    return true;
}

void MultipleDetectionList::FromFileText(std::string& text) const
{
    // Pure ASCII is the same in UTF-8 and the ANSI code page, so only text with a high byte is
    // converted.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        text = platform::text::ToUtf8(m_fileUtf8 ? platform::text::FromUtf8(text)
                                                 : platform::text::FromAnsi(text));
}

bool MultipleDetectionList::Utf8Text(std::size_t i, std::string& out) const
{
    const Entry& e = m_entries[i];
    if (!(e.length & kInFile)) {
        out.assign(m_texts, e.at, e.length);
        return true;
    }
    const std::size_t length = e.length & ~kInFile;
    // A short read counts as failure, like a failed one.
    if (!ReadAt(e.at, length, out) || out.size() != length)
        return false;
    FromFileText(out);
    return true;
}

bool MultipleDetectionList::ForEachText(FunctionRef<bool(std::size_t i, const std::string& utf8)> take) const
{
    // The texts of the file lie in the order of their records: read a large
    // piece at a time, not one call a record.
    constexpr std::size_t kWindow = std::size_t(1) << 20;
    std::string window;
    std::uint64_t windowAt = 0;
    std::string text;
    // The walk stops at the first failed read or when `take` returns false.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        if (!(e.length & kInFile)) {
            text.assign(m_texts, e.at, e.length);
        } else {
            const std::size_t length = e.length & ~kInFile;
            // The window reloads only when the text is not wholly inside it. It starts at the
            // text, holding at least 1 MiB or the whole text.
            if (e.at < windowAt || e.at + length > windowAt + window.size()) {
                windowAt = e.at;
                if (!ReadAt(windowAt, std::max(kWindow, length), window) || window.size() < length)
                    return false;
            }
            text.assign(window, std::size_t(e.at - windowAt), length);
            FromFileText(text);
        }
        if (!take(i, text))
            return false;
    }
    return true;
}

std::wstring MultipleDetectionList::Text(std::size_t i) const
{
    std::string utf8;
    return Utf8Text(i, utf8) ? platform::text::FromUtf8(utf8) : std::wstring();
}

bool MultipleDetectionList::AnyOfValue(std::wstring_view identity,
                                       FunctionRef<bool(std::wstring_view value)> match,
                                       FunctionRef<bool()> stop) const
{
    const std::uint32_t* newest = m_byValue.Find(std::hash<std::wstring_view>{}(identity),
                                                 [&](std::uint32_t i) { return SameIdentity(i, identity); });
    if (newest == nullptr)
        return false;
    // A value may have been fixed with many texts; a long walk still ends
    // soon after a stop. Every record of the chain names this value: only
    // its value text is read. The chain runs back through the file: past
    // its first few records, the texts before are read a large piece at a
    // time.
    constexpr std::size_t kStopEvery = 1024;
    constexpr std::size_t kOneByOne = 16;
    constexpr std::uint64_t kWindow = std::uint64_t(1) << 18;
    std::string window;
    std::uint64_t windowAt = 0;
    std::size_t walked = 0;
    for (std::uint32_t i = *newest; i != kNoNext; i = m_entries[i].next) {
        // The chain is walked newest to oldest, and `stop` is asked once every 1024 records.
        if (++walked % kStopEvery == 0 && stop())
            return false;
        const Entry& e = m_entries[i];
        const std::size_t length = e.length & ~kInFile;
        // Text in memory, and the first 16 records, are read one at a time.
        if (!(e.length & kInFile) || walked <= kOneByOne) {
            if (!Utf8Text(i, m_room))
                continue;
        } else {
            if (e.at < windowAt || e.at + length > windowAt + window.size()) {
                // The window ends at the text's end, because older records lie earlier in the
                // file. For example, at=1,000,000 and length 100 give end 1,000,100 and windowAt
                // 737,956, a 262,144-byte read. An empty text counts as length 1 so the window is
                // never empty.
                const std::uint64_t end = e.at + std::max<std::uint64_t>(length, 1);
                windowAt = end > kWindow ? std::min<std::uint64_t>(e.at, end - kWindow) : 0;
                // A failed read skips this record instead of ending the search.
                if (!ReadAt(windowAt, std::size_t(end - windowAt), window) || window.size() < end - windowAt)
                    continue;
            }
            m_room.assign(window, std::size_t(e.at - windowAt), length);
            FromFileText(m_room);
        }
        std::string_view text = m_room;
        // 9 is the length of "(64bit): ". Only the text after the first '|' goes to `match`.
        if (text.starts_with("(64bit): "))
            text.remove_prefix(9);
        const std::size_t bar = text.find('|');
        if (bar != std::string_view::npos && match(platform::text::FromUtf8(text.substr(bar + 1))))
            return true;
    }
    return false;
}
