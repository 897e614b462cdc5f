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

// An open-addressing table of record numbers by a hash the caller makes: 8
// bytes a slot, at most three quarters of them taken. Equal hashes are told apart by
// the caller, who is shown every record whose hash matches.
class RecordSlots {
public:
    void clear()
    {
        m_slots.clear();
        m_count = 0;
    }
    void Insert(std::size_t hash, std::uint32_t record);
    // `match(record)` for each record inserted under `hash` until it answers
    // true; whether one did.
    template <class Match> bool Find(std::size_t hash, Match&& match) const
    {
        if (m_slots.empty())
            return false;
        const std::uint32_t fragment = Fragment(hash);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = fragment & mask; m_slots[at].record; at = (at + 1) & mask)
            if (m_slots[at].hash == fragment && match(m_slots[at].record - 1))
                return true;
        return false;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t record = 0; // the record's number + 1; 0: free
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
// packed as UTF-8, and each record costs one small entry.
class MultipleDetectionList {
public:
    struct Record {
        DWORD state = 0;
        DWORD hitCount = 0;
        REGPROBLEM_TYPE type = REGPROBLEM_COM_ACTIVEX;
    };

    MultipleDetectionList() = default;
    MultipleDetectionList(const MultipleDetectionList&) = delete;
    MultipleDetectionList& operator=(const MultipleDetectionList&) = delete;
    ~MultipleDetectionList();

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear();
    // Room for this many records, made before they come.
    void Reserve(std::size_t records) { m_entries.reserve(records); }
    // Appends a record whose text is `utf8` (lower case, UTF-8).
    void Add(std::string_view utf8, const Record& record);
    // The file the records added with AddFromFile are read from (the list
    // closes it); its texts are UTF-8 with `utf8`, else in the ANSI code page.
    void AttachFile(int fd, bool utf8);
    // Appends a record whose text is the `length` bytes at `at` of that file.
    void AddFromFile(std::uint64_t at, std::uint32_t length, const Record& record);
    Record& operator[](std::size_t i) { return m_entries[i].record; }
    const Record& operator[](std::size_t i) const { return m_entries[i].record; }
    // The text of record `i` as UTF-8; false when its file could not be read.
    bool Utf8Text(std::size_t i, std::string& out) const;
    // The same as wide text (empty when it could not be read).
    std::wstring Text(std::size_t i) const;

private:
    struct Entry {
        std::uint32_t at;
        std::uint32_t length; // kInFile: the text is in the file
        Record record;
    };
    static constexpr std::uint32_t kInFile = 0x80000000u;
    std::string m_texts;
    std::vector<Entry> m_entries;
    int m_file = -1;
    bool m_fileUtf8 = false;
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
