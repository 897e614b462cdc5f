// RegistryProblem.h - what the registry cleaner finds: the category numbers,
// the problem record, the repeat-detection record, the engine's event sink
// and the event numbers it sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"
#include "registry/FunctionRef.h"
#include "registry/PackedTexts.h"

// The eleven categories. The display name of category n is string resource
// 401 + n (400 is the group heading "Registry Items").
enum REGPROBLEM_TYPE : LONG {
    REGPROBLEM_COM_ACTIVEX = 0,
    REGPROBLEM_UNINSTALL = 1,
    REGPROBLEM_FONTS = 2,
    REGPROBLEM_SHARED_DLLS = 3,
    REGPROBLEM_APP_PATHS = 4,
    REGPROBLEM_HELP_FILES = 5,
    REGPROBLEM_STARTUP = 6,
    REGPROBLEM_FILE_REFERENCES = 7,
    REGPROBLEM_SHORTCUTS = 8,
    REGPROBLEM_EMPTY_KEYS = 9,
    REGPROBLEM_FILE_ASSOCIATIONS = 10,
};
inline constexpr int kRegProblemTypeCount = 11;
inline constexpr UINT kRegistryItemsStringId = 400;
inline constexpr UINT kRegProblemFirstStringId = 401;

// Events of the engine (NotifyEvent). All are sent on the engine's worker
// thread; a pointer in lParam is valid only during the call.
inline constexpr UINT REGSCAN_FIX_PROGRESS = 1702;   // wParam 20..27 / 17..19, lParam category
inline constexpr UINT REGSCAN_FIX_DONE = 1703;       // 0, 0
inline constexpr UINT REGSCAN_SCAN_DONE = 1704;      // wParam: the cancel flag (0 finished, 1 cancelled)
inline constexpr UINT REGSCAN_SCAN_ITEM = 1705;      // lParam: const wchar_t* key or file text
inline constexpr UINT REGSCAN_PROBLEM_FOUND = 1706;  // lParam: CRegistryProblem* (owned by the list)
inline constexpr UINT REGSCAN_CATEGORY_START = 1707; // lParam: category
inline constexpr UINT REGSCAN_CATEGORY_END = 1708;   // lParam: category
inline constexpr UINT REGSCAN_CATEGORY_SKIP = 1709;  // lParam: category

// One problem. Texts begin with the long root name ("HKEY_LOCAL_MACHINE\...");
// for a shortcut problem the key is the shortcut file's full path. What each
// category puts into key, valueName and value is the category scanner's
// business; the fixes act on exactly these texts.
class CRegistryProblem {
public:
    // Argument order as the scanners make them: key, value name, value, type,
    // 64-bit-view flag. `checked` starts at 1.
    CRegistryProblem(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                     REGPROBLEM_TYPE type, BOOL is64Bit);
    virtual ~CRegistryProblem();

    // key + "\" + valueName + "|" + value, preceded by "(64bit): " for a
    // problem of the 64-bit view: the identity that ignore pairs and the
    // repeat-detection list compare.
    std::wstring ProblemText() const;

    // The texts are packed (a scan holds tens of thousands of records), so
    // each is handed out as a copy.
    std::wstring key() const { return m_texts.Text(kKey); }
    std::wstring valueName() const { return m_texts.Text(kValueName); }
    std::wstring value() const { return m_texts.Text(kValue); }
    // Appends the key to `out`, for a caller that keeps its own buffer.
    void AppendKey(std::wstring& out) const { m_texts.AppendTo(kKey, out); }
    void AppendValueName(std::wstring& out) const { m_texts.AppendTo(kValueName, out); }

    REGPROBLEM_TYPE type;
    LONG checked;
    LONG is64Bit;

private:
    enum : std::size_t { kKey, kValueName, kValue };
    PackedTexts m_texts;
};

// The identity text of a problem as ProblemText builds it, from loose fields.
std::wstring MakeProblemText(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                             bool is64Bit);

// The registry value "key\\name" names, in one spelling for every category:
// lower case, its view in front, HKEY_CLASSES_ROOT as the machine's classes,
// the default value unnamed and one backslash between the parts. A repeat
// record and the problem it was made of give the same text.
std::wstring RepeatValueIdentity(bool is64Bit, std::wstring_view keyAndName);
// The value a repeat record's text ("(64bit): " for the 64-bit view,
// "key\\name", "|" and the value) names, and the value text it held; false
// when the text names no value (it has no "|").
bool SplitRepeatText(std::wstring_view text, std::wstring& identity, std::wstring_view& value);

// An open-addressing table of record numbers by a hash the caller makes: 8
// bytes a slot, at most three quarters of them taken. The caller gives each
// key one slot (records that share a key are folded or chained by the
// caller), so equal hashes never pile up into a run that every look-up and
// every insertion walks; what is left of the hash tells keys apart only
// roughly, and the caller is shown every record whose fragment matches.
class RecordSlots {
public:
    void clear()
    {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_count = 0;
    }
    void Insert(std::size_t hash, std::uint32_t record);
    // The record of the first slot under `hash` that `match(record)`
    // accepts, where the caller may put another record instead; null when
    // none does.
    template <class Match> std::uint32_t* Find(std::size_t hash, Match&& match)
    {
        if (m_slots.empty())
            return nullptr;
        const std::uint32_t fragment = Fragment(hash);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = fragment & mask; m_slots[at].record != kFree; at = (at + 1) & mask)
            if (m_slots[at].hash == fragment && match(m_slots[at].record))
                return &m_slots[at].record;
        return nullptr;
    }

private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t record = kFree;
    };
    static std::uint32_t Fragment(std::size_t hash)
    {
        return std::uint32_t(hash ^ (std::uint64_t(hash) >> 32));
    }
    void Place(Slot slot);
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// The repeat-detection records: problems that were fixed once. The registry
// module keeps the list and its file; the engine adds records when it fixes
// and counts hits when a scan finds the same problem again. A machine's list
// may hold hundreds of thousands, and what a scan needs of a record is rarely
// its text: the texts read from the file stay there and are read again when
// asked for (the list holds the file open), those added since are kept
// packed as UTF-8, and each record costs one entry of 20 bytes and a slot of
// the table by text and type; each value the records name, a slot of the
// table by value, which leads to the newest of its records.
//
// The list holds what a scan can use, once: a record of a text and type the
// list already holds is folded into that one (it keeps the younger state, so
// it lives as long as the longer-lived of the two would have), and a record
// that could never match a problem (a text naming no value, a type that is
// no category) is not taken. So a file that repeats one record, or holds
// lines of nothing, costs the time to read it and no more memory than the
// records it holds of use.
class MultipleDetectionList {
public:
    struct Record {
        DWORD state = 0;
        // How often this run made or met the record; only whether it is 0
        // matters to the file. It stops at its highest value.
        DWORD hitCount : 24 = 0;
        REGPROBLEM_TYPE type : 8 = REGPROBLEM_COM_ACTIVEX;
        void Hit()
        {
            if (hitCount != 0xFFFFFFu)
                hitCount = hitCount + 1;
        }
    };
    static constexpr std::size_t npos = std::size_t(-1);

    MultipleDetectionList() = default;
    MultipleDetectionList(const MultipleDetectionList&) = delete;
    MultipleDetectionList& operator=(const MultipleDetectionList&) = delete;
    ~MultipleDetectionList();

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear();
    // Adds a record whose text is `utf8` (lower case, UTF-8), or folds it
    // into the one of the same text and type. False when it is of no use
    // and left out.
    bool Add(std::string_view utf8, const Record& record);
    // The file the records added with AddFromFile are read from (the list
    // closes it); its texts are UTF-8 with `utf8`, else in the ANSI code
    // page (which the reader may say once it has seen the file's start).
    void AttachFile(int fd, bool utf8 = false);
    void SetFileUtf8(bool utf8) { m_fileUtf8 = utf8; }
    // Adds a record whose text is the `length` bytes at `at` of that file,
    // `utf8` being those bytes as text, or folds it as Add does.
    bool AddFromFile(std::uint64_t at, std::uint32_t length, std::string_view utf8, const Record& record);
    Record& operator[](std::size_t i) { return m_entries[i].record; }
    const Record& operator[](std::size_t i) const { return m_entries[i].record; }
    // The text of record `i` as UTF-8; false when its file could not be read.
    bool Utf8Text(std::size_t i, std::string& out) const;
    // The same as wide text (empty when it could not be read).
    std::wstring Text(std::size_t i) const;
    // Hands the text of each record, in the list's order, to `take`, the
    // texts of the file read a large piece at a time; false when the file
    // could not be read or `take` answered false.
    bool ForEachText(FunctionRef<bool(std::size_t i, const std::string& utf8)> take) const;

    // The record of text `utf8` and type `type`; npos when there is none.
    std::size_t Find(std::string_view utf8, REGPROBLEM_TYPE type) const;
    // Hands the value text of each record that names the value `identity`
    // (RepeatValueIdentity) to `match` until it answers true; whether one
    // did. `stop` is asked now and then on a long walk; once it answers
    // true the walk ends, answering false.
    bool AnyOfValue(std::wstring_view identity, FunctionRef<bool(std::wstring_view value)> match,
                    FunctionRef<bool()> stop) const;

private:
    static constexpr std::uint32_t kInFile = 0x80000000u;
    static constexpr std::uint32_t kNoNext = 0xFFFFFFFFu;
    struct Entry {
        std::uint32_t at;
        std::uint32_t length; // kInFile: the text is in the file
        std::uint32_t next;   // the record before it that names the same value
        Record record;
    };
    static_assert(sizeof(Entry) == 20);
    bool Take(const Entry& entry, std::string_view utf8);
    // Up to `length` bytes of the file at `at` (fewer at its end).
    bool ReadAt(std::uint64_t at, std::size_t length, std::string& out) const;
    // A text as the file holds it, made UTF-8.
    void FromFileText(std::string& text) const;
    // The text of record `i`, the last one asked kept at hand: a file that
    // repeats a record asks for the same one again and again.
    const std::string* CachedText(std::size_t i) const;
    bool SameIdentity(std::size_t i, std::wstring_view identity) const;
    static std::size_t TextHash(std::string_view utf8, REGPROBLEM_TYPE type);

    std::string m_texts;
    std::vector<Entry> m_entries;
    mutable RecordSlots m_byText;
    // The newest record of each value; each entry leads to the one before.
    mutable RecordSlots m_byValue;
    int m_file = -1;
    bool m_fileUtf8 = false;
    mutable std::size_t m_cachedIndex = npos;
    mutable std::string m_cachedText;
    mutable std::wstring m_cachedIdentity; // when known: the value it names
    mutable bool m_cachedIdentityKnown = false;
    mutable std::string m_room;
};

// Lists the engine works on; the owner (the registry module) keeps them and
// the engine never frees the list objects themselves.
using CRegistryProblemList = std::vector<std::unique_ptr<CRegistryProblem>>;

// The engine's event sink (the registry module implements it).
class ISorvaneScanCallBack {
public:
    virtual void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual ~ISorvaneScanCallBack() = default;
};
