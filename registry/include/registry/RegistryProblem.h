// RegistryProblem.h - what the registry cleaner finds: the category numbers,
// the problem record, the repeat-detection record, the engine's event sink
// and the event numbers it sends.
#pragma once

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

// One repeat-detection record: a problem that was fixed once. The registry
// module keeps the list and its file; the engine adds records when it fixes
// and counts hits when a scan finds the same problem again.
struct tagMULTIPLE_DETECTION {
    DWORD state = 0;
    DWORD hitCount = 0;
    REGPROBLEM_TYPE type = REGPROBLEM_COM_ACTIVEX;
    std::wstring text; // lower-cased problem text
};

// Lists the engine works on; the owner (the registry module) keeps them and
// the engine never frees the list objects themselves.
using CRegistryProblemList = std::vector<std::unique_ptr<CRegistryProblem>>;
using MultipleDetectionList = std::vector<std::unique_ptr<tagMULTIPLE_DETECTION>>;

// The engine's event sink (the registry module implements it).
class ISorvaneScanCallBack {
public:
    virtual void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual ~ISorvaneScanCallBack() = default;
};
