// regfile.h - the in-memory key tree of one hive and the Wine registry text
// format it is read from and written to (private to the registry module).
//
// Names are kept as UTF-16 units, as the file spells them (\xNNNN escapes are
// UTF-16 units, lone surrogates included), so a name survives a round trip
// whatever it holds. Value data are the raw bytes Win32 sees.
//
// The writer reproduces Wine's layout: header kept as read, then one block per
// key that has values or no subkeys, in tree order; "[path] seconds", "#time=",
// kept option lines, "#link", then the values. Volatile keys are not written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::reg::detail {

using Name = std::u16string;
using NameView = std::u16string_view;

struct Value {
    Name name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

struct Node {
    Name name;
    Node* parent = nullptr;                      // null for a hive root and for deleted keys
    std::vector<std::shared_ptr<Node>> children; // sorted by CompareNames
    std::vector<Value> values;                   // sorted by CompareNames
    std::uint64_t modif = 0;                     // last write, FILETIME ticks
    std::vector<std::string> options;            // option lines other than #time/#link, as read
    bool link = false;
    bool isVolatile = false;
    bool deleted = false;
};

// What a registry file holds besides the tree.
struct HiveText {
    std::string header; // everything before the first key block, byte for byte
    Name relativeTo;    // "Machine", "User\S-1-5-21-..." or "User\.Default"
    std::string arch;   // "win64", "win32" or empty when the file has no #arch line
};

// Windows-style name order and equality: UTF-16 units compared after
// lower-casing each one.
int CompareNames(NameView a, NameView b);
inline bool NamesEqual(NameView a, NameView b)
{
    return a.size() == b.size() && CompareNames(a, b) == 0;
}

// Position of the first child / value whose name is not less than `name`.
std::size_t LowerChild(const Node& node, NameView name);
std::size_t LowerValue(const Node& node, NameView name);
Node* FindChild(const Node& node, NameView name);
Value* FindValue(Node& node, NameView name);
const Value* FindValue(const Node& node, NameView name);

// Wide text <-> name units. Characters above U+FFFF become surrogate pairs;
// lone surrogates pass through unchanged both ways.
Name ToName(std::wstring_view s);
void AssignName(Name& out, std::wstring_view s); // ToName into `out`, its room reused
std::wstring FromName(NameView s);

struct ParseError {
    std::size_t line = 0;
    std::string what;
};

// Parses a whole file. On failure returns false and fills `error`; `root` and
// `meta` are then in an unspecified state and must not be saved.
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
