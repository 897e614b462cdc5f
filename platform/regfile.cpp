// regfile.cpp - reading and writing Wine's registry text format.
//
// One pass over the text, no regular expressions: a 1.6 MB system.reg is read
// in a few milliseconds. A line that does not parse is kept as it stands and
// the rest of the file is read; only a file that is no registry file at all
// fails, and the caller then keeps its hands off it. Key blocks out of tree
// order cost a second reading, their keys found through a hash, and each
// key's list of subkeys made and sorted once at the end.
#include "platform/regfile.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/big_alloc.h"
#include "platform/text.h"

namespace platform::reg::detail {

namespace {

const std::array<char16_t, 65536>& LowerTable()
{
    static const std::array<char16_t, 65536> table = [] {
        std::array<char16_t, 65536> t{};
        for (std::uint32_t c = 0; c < 65536; ++c) {
            wchar_t l = (c >= 0xD800 && c <= 0xDFFF) ? wchar_t(c) : text::ToLowerChar(wchar_t(c));
            t[c] = (std::uint32_t(l) <= 0xFFFF) ? char16_t(l) : char16_t(c);
        }
        return t;
    }();
    return table;
}

inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool IsHexUnit(char16_t c)
{
    return c < 128 && HexDigit(char(c)) >= 0;
}

// White space as Wine skips it in hex data.
inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

std::size_t SkipSpaces(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && IsSpace(line[pos]))
        ++pos;
    return pos;
}

// The length of the UTF-8 sequence at line[pos] as Wine reads names and
// strings, or 0 for a byte Wine drops: no overlong form, nothing past
// U+10FFFF, a surrogate's three bytes taken as they come.
std::size_t Utf8Length(std::string_view line, std::size_t pos)
{
    const unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (pos + n > line.size())
        return 0;
    const unsigned char second = static_cast<unsigned char>(line[pos + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if ((static_cast<unsigned char>(line[pos + i]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// The first byte from `pos` on that Wine does not drop.
std::size_t SkipDropped(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && Utf8Length(line, pos) == 0)
        ++pos;
    return pos;
}

// Just past the character the backslash at line[pos] escapes: Wine drops
// the bytes that are no UTF-8 before it looks at the escape.
std::size_t EscapedEnd(std::string_view line, std::size_t pos)
{
    pos = SkipDropped(line, pos + 1);
    return pos < line.size() ? pos + Utf8Length(line, pos) : pos;
}

// How a line of hex data ends as Wine reads it.
enum class HexLine {
    Ends,      // the value is whole
    Continues, // a backslash: the next line, whatever it is, goes on with it
    Bad,       // Wine calls the value malformed
};

// Reads hex data from `pos` on as Wine does: each byte is a run of hex
// digits (a 0x before it allowed) worth at most ff, then blanks, a comma or
// not, blanks. After the last byte the line ends, or a backslash asks for
// the next line, whatever else follows it on this one. The bytes go to
// `out` when it is not null.
HexLine ReadHexBytes(std::string_view line, std::size_t pos, std::vector<std::uint8_t>* out)
{
    while (pos < line.size() && HexDigit(line[pos]) >= 0) {
        // Most bytes are as Wine writes them: two digits and a comma.
        if (pos + 2 < line.size() && line[pos + 2] == ',' && HexDigit(line[pos + 1]) >= 0) {
            if (out)
                out->push_back(std::uint8_t(HexDigit(line[pos]) * 16 + HexDigit(line[pos + 1])));
            pos = SkipSpaces(line, pos + 3);
            continue;
        }
        if (line[pos] == '0' && pos + 2 < line.size() && (line[pos + 1] | 0x20) == 'x' &&
            HexDigit(line[pos + 2]) >= 0)
            pos += 2;
        unsigned v = 0;
        for (; pos < line.size() && HexDigit(line[pos]) >= 0; ++pos) {
            v = v * 16 + unsigned(HexDigit(line[pos]));
            if (v > 0xff)
                return HexLine::Bad;
        }
        if (out)
            out->push_back(std::uint8_t(v));
        pos = SkipSpaces(line, pos);
        if (pos < line.size() && line[pos] == ',')
            pos = SkipSpaces(line, pos + 1);
    }
    if (pos == line.size())
        return HexLine::Ends;
    return line[pos] == '\\' ? HexLine::Continues : HexLine::Bad;
}

// Where the data of a hex value begins as Wine reads `line`, also where this
// reader cannot read the line; npos when Wine does not read it as a hex
// value. Wine reads a name with any escape and blanks around the '=', and a
// type as strtoul reads it (blanks, a sign, a 0x, or no digit at all).
std::size_t WineHexData(std::string_view line)
{
    std::size_t pos = 0;
    if (line.empty())
        return std::string_view::npos;
    if (line[0] == '@') {
        pos = 1;
    } else if (line[0] == '"') {
        for (pos = 1; pos < line.size() && line[pos] != '"';)
            pos = line[pos] == '\\' ? EscapedEnd(line, pos) : pos + 1;
        if (pos >= line.size())
            return std::string_view::npos;
        ++pos;
    } else {
        return std::string_view::npos;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return std::string_view::npos;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    const std::string_view rest = line.substr(pos);
    if (rest.substr(0, 4) == "hex:")
        return pos + 4;
    if (rest.substr(0, 4) != "hex(")
        return std::string_view::npos;
    pos += 4;
    std::size_t p = SkipSpaces(line, pos);
    if (p < line.size() && (line[p] == '+' || line[p] == '-'))
        ++p;
    if (p + 2 < line.size() && line[p] == '0' && (line[p + 1] | 0x20) == 'x' && HexDigit(line[p + 2]) >= 0)
        p += 2;
    const std::size_t digits = p;
    while (p < line.size() && HexDigit(line[p]) >= 0)
        ++p;
    if (p == digits)
        p = pos; // no number: strtoul reads nothing
    if (line.substr(p, 2) != "):")
        return std::string_view::npos;
    return p + 2;
}

// Whether Wine reads `line` as a key line: its name closes with a ']' that
// no backslash escapes.
bool WineKeyLine(std::string_view line)
{
    for (std::size_t pos = 1; pos < line.size();) {
        if (line[pos] == ']')
            return true;
        pos = line[pos] == '\\' ? EscapedEnd(line, pos) : pos + 1;
    }
    return false;
}

constexpr char kHex[] = "0123456789abcdef";

// The line that ends a kept hex value which broke off at the end of the
// file: a comment to other readers, malformed data to Wine, as the end of
// the file was.
constexpr std::string_view kBrokenOffEnd = ";; (the value above broke off at the end of the file)";

// Stands in the values being read for one a line that cannot be read
// replaced; gone once the file is read.
const std::uint8_t kReplaced = 0;

// ------------------------------------------------------------------ parsing

// A unit folded the way CompareNames folds it: names that compare equal fold
// to the same units.
inline char16_t FoldUnit(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c;
    return LowerTable()[c];
}

// A key's place under its parent, hashed: the same for names that compare
// equal.
template <class Units> std::uint64_t HashChild(const Node* parent, const Units& name, std::size_t n)
{
    std::uint64_t h = std::uint64_t(reinterpret_cast<std::uintptr_t>(parent)) * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ FoldUnit(name[i])) * 0x100000001B3ull;
    return h ^ (h >> 31);
}

// The first sixteen folded units of `name`, one byte each, in an order that
// agrees with CompareNames: a unit from 0xFF up ends it (ties are compared
// whole). Most names of one list differ there.
template <class Units> void NamePrefix(const Units& name, std::uint64_t (&prefix)[2])
{
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < 16 && i < name.size(); ++i) {
        const char16_t u = FoldUnit(name[i]);
        bytes[i] = std::uint8_t(u < 0xFF ? u : 0xFF);
        if (u >= 0xFF)
            break;
    }
    prefix[0] = prefix[1] = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix[0] = prefix[0] << 8 | bytes[i];
        prefix[1] = prefix[1] << 8 | bytes[8 + i];
    }
}

// A time as a key line gives it: whole seconds since 1970.
inline std::uint64_t WholeSecond(std::uint64_t ticks)
{
    return ticks < kTicks1601To1970 ? ticks : ticks - (ticks - kTicks1601To1970) % kTicksPerSecond;
}

class Parser {
public:
    Parser(std::string_view text, ParseError* error) : text_(text), error_(error) {}
    // Keys made but not yet in their parent's list (a read that threw).
    ~Parser()
    {
        for (const Made& m : made_)
            NodeRef::Adopt(m.child);
    }

    bool Run(HiveText& meta, Node& root);

private:
    // How a key line's path finds its keys. Direct: the file is taken to be in
    // tree order, and reading stops (false) once it plainly is not. Unsorted:
    // keys are found through a hash and kept out of their parent's list; the
    // lists are made, sorted, and the times of keys without a block of their
    // own worked out once the whole file is read.
    enum class Mode { Direct, Unsorted };

    // Moves to the next line; false at the end of the text.
    bool NextLine()
    {
        if (next_ >= text_.size())
            return false;
        lineStart_ = next_;
        const char* base = text_.data();
        const void* nl = std::memchr(base + next_, '\n', text_.size() - next_);
        std::size_t end = nl ? std::size_t(static_cast<const char*>(nl) - base) : text_.size();
        next_ = nl ? end + 1 : end;
        raw_ = std::string_view(base + lineStart_, end - lineStart_);
        if (end > lineStart_ && base[end - 1] == '\r')
            --end;
        // Wine skips the blanks a line begins with.
        std::size_t begin = lineStart_;
        while (begin < end && IsSpace(base[begin]))
            ++begin;
        line_ = std::string_view(base + begin, end - begin);
        ++lineNo_;
        return true;
    }
    // Whether there is a line after the current one.
    bool MoreLines() const { return next_ < text_.size(); }

    bool Fail(const char* what)
    {
        failWhat_ = what;
        return false;
    }

    bool ParseHeaderLine(HiveText& meta);
    // Reads the lines from the current one on; false when in Direct mode the
    // keys turn out not to be in tree order.
    bool ReadBlocks(Node& root);
    // The key line's path, read and checked whole before any key is made:
    // components from `shared` on (those before are the previous line's) in
    // comp_/compEnd_, and its seconds.
    bool ReadKeyLine(std::size_t& shared, std::uint64_t& secs, bool& haveSecs);
    // Finds or makes the keys of the path just read (the first `shared` are
    // on the stack). Null when in Direct mode the file is not in tree order.
    Node* ResolvePath(Node& root, std::size_t shared);
    bool ParseKeyLine(Node& root);
    bool ParseValueLine();
    bool ParseOptionLine();
    // Keeps the item from itemStart_ on, which could not be read, with `owner`:
    // a hex value with the lines Wine takes as its continuation.
    void KeepUnread(Node& owner);
    // Keeps a key line that could not be read with the lines of its block,
    // from itemStart_ on (the blank lines before it included); true when it
    // stopped at the next key line, which is then current.
    bool KeepUnreadBlock(Node& owner);
    // Moves past the lines Wine takes as the continuation of the hex value
    // of the current line, if it is one; true when the file ends where
    // Wine wants one more.
    bool TakesContinuation();
    // `open`: the item is a hex value that breaks off at the end of the file;
    // `block`: a key line with its block.
    void RecordUnread(Node& owner, std::size_t end, bool open, bool block);

    // A file whose blocks are not in tree order.
    void Restart(Node& root);
    void FinishUnsorted(Node& root);
    Node* FindIndexed(Node* parent, NameView name, std::uint64_t hash) const;
    void AddIndexed(Node* node, std::uint64_t hash);

    // Reads one character at line_[pos] (escape sequences and UTF-8 included)
    // and appends its UTF-16 units through `put`. `pos` moves past it.
    template <typename Put> bool ReadChar(std::size_t& pos, Put put);
    // Reads a quoted string starting after the opening quote, up to the
    // closing one; `pos` ends after the closing quote. Runs of plain ASCII
    // characters go to `putRun` (bytes, count) in one piece.
    template <typename Put, typename PutRun> bool ReadQuoted(std::size_t& pos, Put put, PutRun putRun);
    // The length of the run of plain ASCII characters at line_[pos]: no
    // escape, no `stop` character, nothing that needs decoding.
    std::size_t PlainRun(std::size_t pos, char stop) const
    {
        std::size_t end = pos;
        while (end < line_.size()) {
            const unsigned char c = static_cast<unsigned char>(line_[end]);
            if (c == '\\' || c == static_cast<unsigned char>(stop) || c >= 0x80)
                break;
            ++end;
        }
        return end - pos;
    }
    bool ReadHex(std::size_t pos, std::vector<std::uint8_t>& out);

    Arena* arena_ = nullptr;
    bool ownArena_ = false;
    HiveText* meta_ = nullptr;
    std::string_view text_;
    ParseError* error_;
    std::size_t next_ = 0;
    std::size_t lineStart_ = 0;
    std::size_t lineNo_ = 0;
    // The current line without the blanks it begins with and one carriage
    // return at its end, and as it stands.
    std::string_view line_;
    std::string_view raw_;
    Mode mode_ = Mode::Direct;
    const char* failWhat_ = "";
    std::size_t itemStart_ = 0; // where the item being read begins
    std::size_t itemLine_ = 0;
    std::size_t bodyStart_ = 0, bodyLine_ = 0; // the first key line
    std::size_t headerEnd_ = 0;                // where the header ends
    std::size_t headerUnread_ = 0;             // unread lines of the header
    // Just past the last line read that is not blank: the blank lines from
    // there to a key line that cannot be read are kept with it.
    std::size_t contentEnd_ = 0;
    bool rootLine_ = false; // the key line read last names the hive's own key

    Node* current_ = nullptr;
    std::vector<Node*> stack_; // nodes of the previous key path, root first
    // Leaves the keys of the path from `depth` on: in tree order their
    // children are all read, so their lists move to the arena.
    void LeavePath(std::size_t depth)
    {
        if (mode_ == Mode::Direct)
            for (std::size_t i = depth; i < stack_.size(); ++i)
                stack_[i]->children.Settle(*arena_);
        stack_.resize(std::min(depth, stack_.size()));
    }
    // The previous key line and where each of its components after the first
    // begins (just past the separator before it): a line that repeats it
    // byte for byte up to such a place names the same keys up to there.
    std::string_view prevKeyLine_;
    std::vector<std::size_t> prevCuts_, cuts_;
    // The components of the key line being read, one after another.
    Name comp_;
    std::vector<std::size_t> compEnd_;
    // Direct mode: a key line came out of tree order.
    bool outOfOrder_ = false;
    // A value's name and data as they are read, their room kept.
    Name valueName_;
    std::vector<std::uint8_t> bytes_;
    // The values of the current key's block, gathered here and put into the
    // arena at the block's end, their exact count: most keys hold one or
    // two values.
    std::vector<Value> pending_;
    void FlushValues();
    // Keys whose values came in more than one block, out of order, or hold a
    // stand-in for a value a line that cannot be read replaced (kReplaced):
    // sorted once at the end.
    std::vector<Node*> remerge_;
    void Remerge();

    // Unsorted: the keys read are found through `slots_` (an open-addressed
    // table, at most half full) and are in no list until the end. Until then
    // a key's time is its first key line's, for the keys above it to take;
    // the times read after it wait in `laterTimes_`, applied in file order at
    // the end.
    struct Slot {
        Node* node = nullptr;
        std::uint64_t hash = 0;
    };
    BigVector<Slot> slots_;
    std::size_t used_ = 0;
    std::vector<std::pair<Node*, std::uint64_t>> laterTimes_;
    // The key line's time of the block being read when it is its key's first
    // block and no #time line of it was read yet: a #time line of the same
    // second then becomes the key's time at once (as Wine writes them), the
    // key line's time still to be had from it.
    std::uint64_t firstBlockTime_ = 0;
    // The keys made, each with its parent and the start of its name; the
    // lists are made of them at the end. Each holds its key's reference as a
    // plain pointer, so that sorting them moves bytes only.
    struct Made {
        Node* parent;
        std::uint64_t prefix[2];
        Node* child;
    };
    BigVector<Made> made_;
};

// Puts `value` into `values` (sorted by CompareNames); a repeated name
// replaces the earlier one.
void PlaceValue(std::vector<Value>& values, Value&& value)
{
    if (values.empty() || CompareNames(values.back().name(), value.name()) < 0) {
        values.push_back(std::move(value));
        return;
    }
    const auto at =
        std::lower_bound(values.begin(), values.end(), value.name(),
                         [](const Value& v, NameView n) { return CompareNames(v.name(), n) < 0; });
    if (at != values.end() && NamesEqual(at->name(), value.name()))
        *at = std::move(value);
    else
        values.insert(at, std::move(value));
}

void Parser::FlushValues()
{
    if (pending_.empty())
        return;
    ValueList& values = current_->values;
    if (values.empty()) {
        // Values move as their bytes (see PackedList); the pending ones only
        // borrow, so the copies share nothing that either would free.
        Value* room = static_cast<Value*>(arena_->Take(pending_.size() * sizeof(Value), alignof(Value)));
        std::memcpy(static_cast<void*>(room), static_cast<const void*>(pending_.data()),
                    pending_.size() * sizeof(Value));
        values.Borrow(room, pending_.size());
    } else {
        // A second block of the same key in one file adds to its values;
        // when they do not follow its last one, the key is sorted at the end.
        if (CompareNames(values.back().name(), pending_.front().name()) >= 0 &&
            (remerge_.empty() || remerge_.back() != current_))
            remerge_.push_back(current_);
        values.reserve(values.size() + pending_.size());
        for (Value& v : pending_)
            values.push_back(std::move(v));
    }
    pending_.clear();
}

void Parser::Remerge()
{
    std::sort(remerge_.begin(), remerge_.end());
    remerge_.erase(std::unique(remerge_.begin(), remerge_.end()), remerge_.end());
    std::vector<Value> merged;
    for (Node* node : remerge_) {
        ValueList& values = node->values;
        std::stable_sort(values.begin(), values.end(),
                         [](const Value& a, const Value& b) { return CompareNames(a.name(), b.name()) < 0; });
        // Of one name the last one read wins.
        merged.clear();
        for (Value& v : values) {
            if (!merged.empty() && NamesEqual(merged.back().name(), v.name()))
                merged.back() = std::move(v);
            else
                merged.push_back(std::move(v));
        }
        // A stand-in for a value a line that cannot be read replaced goes.
        values.clear();
        values.reserve(merged.size());
        for (Value& v : merged)
            if (v.Stored() != &kReplaced)
                values.push_back(std::move(v));
    }
    remerge_.clear();
}

// Puts the units of the valid UTF-8 sequence of `n` bytes at line[pos].
template <typename Put> void PutUtf8(std::string_view line, std::size_t pos, std::size_t n, Put put)
{
    const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(line[pos + i])); };
    std::uint32_t v = n == 1 ? byte(0) : byte(0) & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i)
        v = (v << 6) | (byte(i) & 0x3F);
    if (v > 0xFFFF) {
        v -= 0x10000;
        put(char16_t(0xD800 + (v >> 10)));
        put(char16_t(0xDC00 + (v & 0x3FF)));
    } else {
        put(char16_t(v));
    }
}

// Reads one character at line[pos] (escape sequences and UTF-8 included)
// and appends its UTF-16 units through `put`. `pos` moves past it. Null, or
// why the character cannot be read. As Wine reads names and strings: their
// text taken as UTF-8 first, each byte that is none dropped (so an escape's
// letter or digits may come after such bytes), then the escapes; "\x"
// without a hex digit is an "x".
template <typename Put> const char* DecodeChar(std::string_view line, std::size_t& pos, Put put)
{
    unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c == '\\') {
        const std::size_t at = SkipDropped(line, pos + 1);
        if (at >= line.size())
            return "backslash at end of line";
        const char e = line[at];
        pos = at + 1;
        // The next digit of a number, past the bytes Wine drops.
        const auto digit = [&](bool hex) {
            const std::size_t d = SkipDropped(line, pos);
            if (d >= line.size() || (hex ? HexDigit(line[d]) < 0 : (line[d] < '0' || line[d] > '7')))
                return -1;
            pos = d + 1;
            return HexDigit(line[d]);
        };
        switch (e) {
        case 'a':
            put(char16_t(7));
            return nullptr;
        case 'b':
            put(char16_t(8));
            return nullptr;
        case 'e':
            put(char16_t(27));
            return nullptr;
        case 'f':
            put(char16_t(12));
            return nullptr;
        case 'n':
            put(char16_t(10));
            return nullptr;
        case 'r':
            put(char16_t(13));
            return nullptr;
        case 't':
            put(char16_t(9));
            return nullptr;
        case 'v':
            put(char16_t(11));
            return nullptr;
        case 'x': {
            std::uint32_t v = 0;
            int n = 0;
            for (int d; n < 4 && (d = digit(true)) >= 0; ++n)
                v = v * 16 + std::uint32_t(d);
            put(n ? char16_t(v) : u'x');
            return nullptr;
        }
        default:
            if (e >= '0' && e <= '7') {
                std::uint32_t v = std::uint32_t(e - '0');
                for (int n = 1, d; n < 3 && (d = digit(false)) >= 0; ++n)
                    v = v * 8 + std::uint32_t(d);
                put(char16_t(v));
                return nullptr;
            }
            // Any other character stands for itself.
            const std::size_t n = Utf8Length(line, at);
            PutUtf8(line, at, n, put);
            pos = at + n;
            return nullptr;
        }
    }
    const std::size_t n = Utf8Length(line, pos);
    if (n)
        PutUtf8(line, pos, n, put);
    pos += n ? n : 1;
    return nullptr;
}

// The name of the value a line that cannot be read gives Wine: Wine makes
// such a value REG_NONE and empty in place of one read before it, when the
// name is quoted (or @) and an '=' follows. False when it makes none, or
// when the name holds an escape read here otherwise than there.
bool WineValueName(std::string_view line, Name& name)
{
    name.clear();
    std::size_t pos = 1;
    if (line.empty() || (line[0] != '"' && line[0] != '@'))
        return false;
    if (line[0] == '"')
        for (;;) {
            if (pos >= line.size())
                return false;
            if (line[pos] == '"') {
                ++pos;
                break;
            }
            if (DecodeChar(line, pos, [&](char16_t u) { name.push_back(u); }))
                return false;
        }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    return pos < line.size() && line[pos] == '=';
}

template <typename Put> bool Parser::ReadChar(std::size_t& pos, Put put)
{
    if (const char* why = DecodeChar(line_, pos, put))
        return Fail(why);
    return true;
}

template <typename Put, typename PutRun> bool Parser::ReadQuoted(std::size_t& pos, Put put, PutRun putRun)
{
    while (pos < line_.size()) {
        if (const std::size_t run = PlainRun(pos, '"')) {
            putRun(line_.data() + pos, run);
            pos += run;
            continue;
        }
        if (line_[pos] == '"') {
            ++pos;
            return true;
        }
        if (!ReadChar(pos, put))
            return false;
    }
    return Fail("unterminated string");
}

// Appends a run of ASCII characters to a name.
void AppendAscii(Name& name, const char* p, std::size_t n)
{
    const std::size_t at = name.size();
    name.resize(at + n);
    for (std::size_t i = 0; i < n; ++i)
        name[at + i] = char16_t(static_cast<unsigned char>(p[i]));
}

bool Parser::ReadHex(std::size_t pos, std::vector<std::uint8_t>& out)
{
    // The line after a backslash goes on with the data whatever it is: a
    // blank one ends the value, a key line or any other makes it malformed.
    for (;;) {
        switch (ReadHexBytes(line_, pos, &out)) {
        case HexLine::Ends:
            return true;
        case HexLine::Bad:
            return Fail("bad hex data");
        case HexLine::Continues:
            break;
        }
        if (!MoreLines())
            return Fail("hex data breaks off at the end of the file");
        NextLine();
        pos = SkipSpaces(line_, 0);
    }
}

bool Parser::ParseHeaderLine(HiveText& meta)
{
    static constexpr std::string_view kRelative = ";; All keys relative to ";
    static constexpr std::string_view kArch = "#arch=";
    if (line_.substr(0, kRelative.size()) == kRelative) {
        std::size_t pos = kRelative.size();
        Name rel;
        // The path is written escaped: "REGISTRY\\User\\S-1-5-...".
        while (pos < line_.size()) {
            if (!ReadChar(pos, [&](char16_t u) { rel.push_back(u); }))
                return false;
        }
        static constexpr std::u16string_view kRegistry = u"REGISTRY\\";
        if (rel.size() >= kRegistry.size() &&
            NamesEqual(NameView(rel).substr(0, kRegistry.size()), kRegistry))
            rel.erase(0, kRegistry.size());
        meta.relativeTo = rel;
    } else if (line_.substr(0, kArch.size()) == kArch) {
        meta.arch = std::string(line_.substr(kArch.size()));
    } else if (!line_.empty() && line_[0] != ';' && line_[0] != '#') {
        return Fail(line_[0] == '"' || line_[0] == '@' ? "value before any key" : "unexpected line");
    }
    return true;
}

bool Parser::ReadKeyLine(std::size_t& shared, std::uint64_t& secs, bool& haveSecs)
{
    // "[Software\\Classes\\.chm] 1797098228". Wine reads the path up to the
    // first ']' no backslash escapes, decodes it, and splits it at each
    // backslash it then holds, escaped ("\\") or given by number ("\x5c"):
    // an empty name between two is no key. What follows the ']' is the time.
    std::size_t pos = 1;
    shared = 0;
    rootLine_ = false;
    comp_.clear();
    compEnd_.clear();
    cuts_.clear();
    // Keys mostly come in tree order: the components this line shares with
    // the previous one are found on the stack without being read again.
    if (!prevCuts_.empty()) {
        const std::size_t n = std::min(line_.size(), prevKeyLine_.size());
        const std::size_t same = std::size_t(
            std::mismatch(line_.begin(), line_.begin() + std::ptrdiff_t(n), prevKeyLine_.begin()).first -
            line_.begin());
        std::size_t k = 0;
        while (k < prevCuts_.size() && prevCuts_[k] <= same)
            ++k;
        if (k > 0) {
            shared = k;
            pos = prevCuts_[k - 1];
            cuts_.assign(prevCuts_.begin(), prevCuts_.begin() + std::ptrdiff_t(k));
        }
    }
    // A cut is where a component ends at an escaped backslash: what comes
    // before it reads the same whatever follows. One given by number ends
    // what the cuts can tell, since a hex digit after it would have made it
    // another character.
    bool cutting = true;
    const auto endComponent = [&](bool escaped) {
        if (comp_.size() == (compEnd_.empty() ? 0 : compEnd_.back()))
            return;
        compEnd_.push_back(comp_.size());
        cutting = cutting && escaped;
        if (cutting)
            cuts_.push_back(pos);
    };
    const auto put = [&](char16_t u) {
        if (u == u'\\')
            endComponent(false);
        else
            comp_.push_back(u);
    };
    bool closed = false;
    while (pos < line_.size()) {
        const char c = line_[pos];
        if (c == ']') {
            closed = true;
            ++pos;
            break;
        }
        if (c == '\\' && pos + 1 < line_.size() && line_[pos + 1] == '\\') {
            pos += 2;
            endComponent(true);
            continue;
        }
        if (const std::size_t run = PlainRun(pos, ']')) {
            AppendAscii(comp_, line_.data() + pos, run);
            pos += run;
            continue;
        }
        if (!ReadChar(pos, put))
            return false;
    }
    if (!closed)
        return Fail("unterminated key line");
    endComponent(false);
    if (shared == 0 && compEnd_.empty()) {
        rootLine_ = true;
        return Fail("key line of the hive's own key");
    }

    // The time as Wine reads it: blanks, a sign, decimal digits as strtoul
    // takes them, kept to 32 bits; no digit, no time. Any text after it is
    // let be.
    while (pos < line_.size() && IsSpace(line_[pos]))
        ++pos;
    const bool negative = pos < line_.size() && line_[pos] == '-';
    if (pos < line_.size() && (line_[pos] == '+' || line_[pos] == '-'))
        ++pos;
    std::uint64_t v = 0;
    bool over = false;
    haveSecs = false;
    for (; pos < line_.size() && line_[pos] >= '0' && line_[pos] <= '9'; ++pos) {
        const unsigned d = unsigned(line_[pos] - '0');
        over = over || v > (~std::uint64_t(0) - d) / 10;
        v = v * 10 + d;
        haveSecs = true;
    }
    secs = over ? 0xFFFFFFFFu : std::uint32_t(negative ? 0 - v : v);
    return true;
}

Node* Parser::FindIndexed(Node* parent, NameView name, std::uint64_t hash) const
{
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.node)
            return nullptr;
        if (slot.hash == hash && slot.node->parent == parent && NamesEqual(slot.node->name(), name))
            return slot.node;
    }
}

void Parser::AddIndexed(Node* node, std::uint64_t hash)
{
    if (2 * (used_ + 1) > slots_.size()) {
        BigVector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& slot : old)
            if (slot.node)
                AddIndexed(slot.node, slot.hash);
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].node)
        i = (i + 1) & mask;
    slots_[i] = Slot{node, hash};
    ++used_;
}

Node* Parser::ResolvePath(Node& root, std::size_t shared)
{
    bool made = false;       // the key itself was made by this line
    bool parentMade = false; // so was the key below which the next name is looked for
    if (stack_.empty())
        stack_.push_back(&root);
    Node* node = stack_[shared];
    std::size_t depth = shared;
    for (std::size_t c = 0; c < compEnd_.size(); ++c) {
        const std::size_t begin = c ? compEnd_[c - 1] : 0;
        const NameView name(comp_.data() + begin, compEnd_[c] - begin);
        ++depth;
        if (depth < stack_.size() && NamesEqual(stack_[depth]->name(), name)) {
            node = stack_[depth];
            continue;
        }
        LeavePath(depth);
        Node* child = nullptr;
        if (mode_ == Mode::Unsorted) {
            const std::uint64_t hash = HashChild(node, name, name.size());
            // A key this line made has no children yet to look for.
            if (!parentMade)
                child = FindIndexed(node, name, hash);
            parentMade = !child;
            if (!child) {
                NodeRef fresh = NodeRef::Make(*arena_, name);
                fresh->parent = node;
                child = fresh.get();
                AddIndexed(child, hash);
                made_.push_back(Made{node, {0, 0}, fresh.release()});
                NamePrefix(name, made_.back().prefix);
            }
        } else {
            std::size_t at = node->children.size();
            if (at == 0 || CompareNames(node->children.back()->name(), name) < 0) {
                // The usual case: the file is sorted, so this is a new last child.
            } else {
                at = LowerChild(*node, name);
                if (at < node->children.size() && NamesEqual(node->children[at]->name(), name))
                    child = node->children[at].get();
            }
            if (!child && mode_ == Mode::Direct &&
                (at < node->children.size() || (node->children.capacity() == 0 && !node->children.empty()))) {
                // A key before one read already, or below a key left
                // already: not in tree order.
                outOfOrder_ = true;
                return nullptr;
            }
            if (!child) {
                // Room for a few children at once: growing from one by
                // doubling cost the load more time than the room saves.
                if (node->children.capacity() == 0)
                    node->children.reserve(4);
                NodeRef fresh = NodeRef::Make(*arena_, name);
                fresh->parent = node;
                child = fresh.get();
                node->children.insert(at, std::move(fresh));
                made = c + 1 == compEnd_.size();
            }
        }
        stack_.push_back(child);
        node = child;
    }
    // In tree order a key's block comes before those below it, and a second
    // block of it right after the first.
    if (mode_ == Mode::Direct && !made && !(node == current_ && node->children.empty())) {
        outOfOrder_ = true;
        return nullptr;
    }
    LeavePath(depth + 1);
    return node;
}

bool Parser::ParseKeyLine(Node& root)
{
    FlushValues();
    std::size_t shared = 0;
    std::uint64_t secs = 0;
    bool haveSecs = false;
    if (!ReadKeyLine(shared, secs, haveSecs))
        return false;
    Node* node = ResolvePath(root, shared);
    if (!node)
        return false;
    prevKeyLine_ = line_;
    prevCuts_.swap(cuts_);
    current_ = node;
    if (mode_ == Mode::Unsorted) {
        const std::uint64_t time = haveSecs ? secs * kTicksPerSecond + kTicks1601To1970 : 0;
        firstBlockTime_ = 0;
        if (!node->readMark) {
            node->readMark = 1;
            node->modif = time;
            firstBlockTime_ = time;
        } else if (haveSecs) {
            laterTimes_.emplace_back(node, time);
        }
        return true;
    }
    node->readMark = 1;
    if (haveSecs)
        node->modif = secs * kTicksPerSecond + kTicks1601To1970;
    // Parents that have no block of their own take their first child's
    // time; one with a block keeps its own, a time of 0 included (a key line
    // without one), as the written text gives it again.
    for (Node* p = node->parent; p && p != &root && p->modif == 0 && !p->readMark; p = p->parent)
        p->modif = node->modif;
    return true;
}

bool Parser::ParseOptionLine()
{
    static constexpr std::string_view kTime = "#time=";
    if (line_.substr(0, kTime.size()) == kTime) {
        std::uint64_t v = 0;
        std::size_t pos = kTime.size();
        if (pos == line_.size())
            return Fail("bad #time line");
        for (; pos < line_.size(); ++pos) {
            int d = HexDigit(line_[pos]);
            if (d < 0)
                return Fail("bad #time line");
            v = v * 16 + std::uint64_t(d);
        }
        if (mode_ == Mode::Direct)
            current_->modif = v;
        else if (firstBlockTime_ != 0 && WholeSecond(v) == firstBlockTime_)
            current_->modif = v;
        else
            laterTimes_.emplace_back(current_, v);
        firstBlockTime_ = 0;
        return true;
    }
    if (line_ == "#link") {
        current_->link = true;
        return true;
    }
    // Kept as it stands, every carriage return at its end included.
    meta_->kept[current_].options.emplace_back(raw_);
    current_->hasKept = 1;
    return true;
}

void Parser::RecordUnread(Node& owner, std::size_t end, bool open, bool block)
{
    KeptLines& kept = meta_->kept[&owner];
    std::string& item =
        (block ? kept.blocks : kept.unread).emplace_back(text_.substr(itemStart_, end - itemStart_));
    // Written anywhere but at the end of the file, such a value would take
    // the line written after it as its continuation; a line Wine cannot read
    // as hex data ends it as the end of the file did.
    if (open)
        item += "\n" + std::string(kBrokenOffEnd);
    owner.hasKept = 1;
    meta_->unreadLines.push_back(ParseError{itemLine_, failWhat_});
}

void Parser::KeepUnread(Node& owner)
{
    // The item is read again from its first line as Wine reads it: a hex
    // value takes the line after each backslash, whatever it is, up to the
    // line that ends it or makes it malformed. Wine reads no value before
    // the first key.
    next_ = itemStart_;
    lineNo_ = itemLine_ - 1;
    NextLine();
    // A value of the name read before goes, as Wine makes it REG_NONE;
    // one read after it stays (see AppendUnread).
    if (current_ && WineValueName(line_, valueName_)) {
        PlaceValue(pending_, Value::Borrowing(arena_->Copy(valueName_.data(), valueName_.size()),
                                              valueName_.size(), REG_NONE, &kReplaced, 0, false));
        if (remerge_.empty() || remerge_.back() != current_)
            remerge_.push_back(current_);
    }
    const bool open = current_ && TakesContinuation();
    RecordUnread(owner, lineStart_ + raw_.size(), open, false);
}

bool Parser::TakesContinuation()
{
    const std::size_t data = WineHexData(line_);
    if (data == std::string_view::npos)
        return false;
    for (HexLine end = ReadHexBytes(line_, data, nullptr); end == HexLine::Continues;
         end = ReadHexBytes(line_, SkipSpaces(line_, 0), nullptr)) {
        if (!MoreLines())
            return true;
        NextLine();
    }
    return false;
}

bool Parser::KeepUnreadBlock(Node& owner)
{
    // What follows a key line that cannot be read is kept with the line, up
    // to the next key line. Blank lines at its end go with the next one, or
    // are the separator the writer puts back. Wine reads a key line that
    // closes (here one of the hive's own key), and its hex values then take
    // their continuation lines; after one that does not close it reads no
    // value.
    const bool wineKey = WineKeyLine(line_);
    std::size_t end = lineStart_ + raw_.size();
    contentEnd_ = next_;
    bool atKey = false, open = false;
    while (!open && NextLine()) {
        if (!line_.empty() && line_[0] == '[') {
            atKey = true;
            break;
        }
        const std::size_t first = lineNo_;
        if (wineKey)
            open = TakesContinuation();
        if (!line_.empty() || lineNo_ != first) {
            end = lineStart_ + raw_.size();
            contentEnd_ = next_;
        }
    }
    RecordUnread(owner, end, open, true);
    return atKey;
}

bool Parser::ReadBlocks(Node& root)
{
    for (;;) {
        if (!line_.empty()) {
            itemStart_ = lineStart_;
            itemLine_ = lineNo_;
            Node& owner = current_ ? *current_ : root;
            switch (line_[0]) {
            case '[':
                if (!ParseKeyLine(root)) {
                    if (outOfOrder_)
                        return false;
                    // Wine gives the block of the hive's own key to the
                    // root, which the writer puts first.
                    itemStart_ = contentEnd_;
                    if (!KeepUnreadBlock(rootLine_ ? root : owner))
                        return true; // the end of the file
                    continue;        // at the next key line
                }
                break;
            case '#':
            case ';':
            case '@':
            case '"':
                if (!current_)
                    Fail("line before any key");
                else if (line_[0] == '#' || line_[0] == ';' ? ParseOptionLine() : ParseValueLine())
                    break;
                KeepUnread(owner);
                break;
            default:
                Fail("unexpected line");
                KeepUnread(owner);
                break;
            }
            contentEnd_ = next_;
        }
        if (!NextLine())
            return true;
    }
}

bool Parser::ParseValueLine()
{
    Name& name = valueName_;
    name.clear();
    std::size_t pos = 1;
    if (line_[0] == '"') {
        if (!ReadQuoted(
                pos, [&](char16_t u) { name.push_back(u); },
                [&](const char* p, std::size_t n) { AppendAscii(name, p, n); }))
            return false;
    }
    if (pos >= line_.size() || line_[pos] != '=')
        return Fail("value line without '='");
    ++pos;
    std::string_view rest = line_.substr(pos);

    DWORD type = REG_NONE;
    const std::uint8_t* data = nullptr;
    std::size_t dataLen = 0;
    bool narrow = false;

    // A string's units, terminator included, into the arena: one byte a
    // unit when every unit fits in one.
    // A string's units, terminator included, straight into the arena: one
    // byte a unit while every unit fits in one, two from the first that does
    // not. A unit takes at least one byte of the line, which bounds the room.
    auto readString = [&](DWORD t) -> bool {
        type = t;
        const std::size_t room = line_.size() - pos + 1;
        auto* bytes = static_cast<std::uint8_t*>(arena_->Take(room, 1));
        std::uint8_t* wide = nullptr;
        std::size_t n = 0;
        auto put = [&](char16_t c) {
            if (!wide && c >= 0x100) {
                wide = static_cast<std::uint8_t*>(arena_->Take(2 * room, 1));
                for (std::size_t i = 0; i < n; ++i) {
                    wide[2 * i] = bytes[i];
                    wide[2 * i + 1] = 0;
                }
            }
            if (wide) {
                wide[2 * n] = std::uint8_t(c & 0xFF);
                wide[2 * n + 1] = std::uint8_t(c >> 8);
            } else {
                bytes[n] = std::uint8_t(c);
            }
            ++n;
        };
        auto putRun = [&](const char* p, std::size_t k) {
            if (!wide) {
                std::memcpy(bytes + n, p, k);
                n += k;
                return;
            }
            for (std::size_t i = 0; i < k; ++i, ++n) {
                wide[2 * n] = static_cast<std::uint8_t>(p[i]);
                wide[2 * n + 1] = 0;
            }
        };
        if (!ReadQuoted(pos, put, putRun))
            return false;
        if (pos != line_.size())
            return Fail("unexpected text after string value");
        put(0);
        if (wide) {
            data = wide;
            dataLen = 2 * n;
        } else {
            data = bytes;
            dataLen = n;
            narrow = true;
        }
        arena_->GiveBack(data + dataLen);
        return true;
    };
    auto readType = [&](std::size_t& p, DWORD& t) -> bool {
        // "(1a):" with p at '('.
        if (p >= line_.size() || line_[p] != '(')
            return false;
        ++p;
        std::uint64_t v = 0;
        int n = 0;
        while (p < line_.size() && HexDigit(line_[p]) >= 0) {
            v = v * 16 + std::uint64_t(HexDigit(line_[p]));
            ++p;
            ++n;
        }
        if (n == 0 || n > 8 || p + 1 >= line_.size() || line_[p] != ')' || line_[p + 1] != ':')
            return false;
        p += 2;
        t = DWORD(v);
        return true;
    };

    if (!rest.empty() && rest[0] == '"') {
        ++pos;
        if (!readString(REG_SZ))
            return false;
    } else if (rest.substr(0, 4) == "str(") {
        pos += 3;
        DWORD t = 0;
        if (!readType(pos, t))
            return Fail("bad str() value type");
        if (pos >= line_.size() || line_[pos] != '"')
            return Fail("str() value without quoted text");
        ++pos;
        if (!readString(t))
            return false;
    } else if (rest.substr(0, 6) == "dword:") {
        pos += 6;
        std::uint32_t v = 0;
        int n = 0;
        while (pos < line_.size() && HexDigit(line_[pos]) >= 0 && n < 8) {
            v = v * 16 + std::uint32_t(HexDigit(line_[pos]));
            ++pos;
            ++n;
        }
        if (n == 0 || pos != line_.size())
            return Fail("bad dword value");
        type = REG_DWORD;
        const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                       std::uint8_t(v >> 24)};
        data = arena_->Copy(bytes, 4);
        dataLen = 4;
    } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
        pos += 3;
        type = REG_BINARY;
        if (line_[pos] == ':')
            ++pos;
        else if (!readType(pos, type))
            return Fail("bad hex() value type");
        bytes_.clear();
        if (!ReadHex(pos, bytes_))
            return false;
        data = arena_->Copy(bytes_.data(), bytes_.size());
        dataLen = bytes_.size();
    } else {
        return Fail("unknown value form");
    }

    // Values come sorted; a repeated name replaces the earlier one.
    PlaceValue(pending_, Value::Borrowing(arena_->Copy(name.data(), name.size()), name.size(), type, data,
                                          dataLen, narrow));
    return true;
}

void Parser::Restart(Node& root)
{
    // What the direct reading made goes; the header stays.
    root.children.clear();
    root.modif = 0;
    root.hasKept = 0;
    meta_->kept.clear();
    meta_->unreadLines.resize(headerUnread_);
    pending_.clear();
    remerge_.clear();
    stack_.clear();
    prevCuts_.clear();
    prevKeyLine_ = {};
    current_ = nullptr;
    outOfOrder_ = false;
    if (ownArena_) {
        meta_->arena = std::make_shared<Arena>();
        arena_ = meta_->arena.get();
    }
}

void Parser::FinishUnsorted(Node& root)
{
    // The keys made, by parent and then by name: each parent's list goes
    // into the arena in one piece, its exact size. Sorting them here, where
    // the start of each name sits beside it, touches a key's own memory only
    // for names alike in their first units.
    std::sort(made_.begin(), made_.end(), [](const Made& a, const Made& b) {
        if (a.parent != b.parent)
            return std::less<Node*>()(a.parent, b.parent);
        if (a.prefix[0] != b.prefix[0])
            return a.prefix[0] < b.prefix[0];
        if (a.prefix[1] != b.prefix[1])
            return a.prefix[1] < b.prefix[1];
        return CompareNames(a.child->name(), b.child->name()) < 0;
    });
    std::vector<std::pair<std::size_t, Node*>> untimed; // depth and key
    // A key's depth is counted up to the nearest key whose depth is known
    // already: a chain of keys without times of their own (the keys above
    // one deep key line) costs its length once, not its square.
    std::unordered_map<const Node*, std::size_t> depths;
    const auto depthOf = [&](const Node* key) {
        std::size_t climbed = 0, known = 0;
        for (const Node* p = key; p != &root; p = p->parent, ++climbed)
            if (const auto found = depths.find(p); found != depths.end()) {
                known = found->second;
                break;
            }
        const std::size_t depth = known + climbed;
        std::size_t d = depth;
        for (const Node* p = key; climbed > 0; p = p->parent, --climbed, --d)
            depths.emplace(p, d);
        return depth;
    };
    for (std::size_t i = 0; i < made_.size();) {
        Node* parent = made_[i].parent;
        std::size_t end = i;
        while (end < made_.size() && made_[end].parent == parent)
            ++end;
        auto* room = static_cast<NodeRef*>(arena_->Take((end - i) * sizeof(NodeRef), alignof(NodeRef)));
        for (std::size_t k = i; k < end; ++k)
            new (room + (k - i)) NodeRef(NodeRef::Adopt(std::exchange(made_[k].child, nullptr)));
        parent->children.Borrow(room, end - i);
        if (parent != &root && parent->modif == 0 && !parent->readMark)
            untimed.emplace_back(depthOf(parent), parent);
        i = end;
    }
    made_ = {};
    slots_ = {};
    used_ = 0;
    // From the deepest up, a key with no time of its own takes its first
    // child's, as the sorted file gives it: the first key line in tree order
    // below it.
    std::sort(untimed.begin(), untimed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, node] : untimed)
        for (const NodeRef& child : node->children)
            if (child->modif) {
                node->modif = WholeSecond(child->modif);
                break;
            }
    for (const auto& [node, time] : laterTimes_)
        node->modif = time;
    laterTimes_ = {};
}

bool Parser::Run(HiveText& meta, Node& root)
{
    if (!meta.arena) {
        meta.arena = std::make_shared<Arena>();
        ownArena_ = true;
    }
    arena_ = meta.arena.get();
    meta_ = &meta;
    if (!NextLine() || line_ != "WINE REGISTRY Version 2") {
        if (error_) {
            error_->line = lineNo_;
            error_->what = "not a Wine registry file (bad header)";
        }
        return false;
    }
    // Header: up to the first key line, kept as it stands.
    std::size_t firstKey = std::string_view::npos;
    while (NextLine()) {
        if (!line_.empty() && line_[0] == '[') {
            firstKey = lineStart_;
            break;
        }
        if (!ParseHeaderLine(meta))
            meta.unreadLines.push_back(ParseError{lineNo_, failWhat_});
    }
    headerUnread_ = meta.unreadLines.size();
    if (firstKey == std::string_view::npos) {
        meta.header = std::string(text_);
        return true;
    }
    // Blocks are written as "\n[key]...", so the blank line before the first
    // block belongs to it, not to the header.
    std::size_t headerEnd = firstKey;
    if (headerEnd >= 2 && text_[headerEnd - 1] == '\n' && text_[headerEnd - 2] == '\n')
        --headerEnd;
    meta.header = std::string(text_.substr(0, headerEnd));
    bodyStart_ = firstKey;
    bodyLine_ = lineNo_;
    headerEnd_ = contentEnd_ = headerEnd;

    if (!ReadBlocks(root)) {
        // Not in tree order: read again from the first key line, each key
        // found through the hash.
        Restart(root);
        mode_ = Mode::Unsorted;
        next_ = bodyStart_;
        lineNo_ = bodyLine_ - 1;
        contentEnd_ = headerEnd_;
        NextLine();
        ReadBlocks(root);
        FlushValues();
        FinishUnsorted(root);
    }
    FlushValues();
    LeavePath(0);
    Remerge();
    return true;
}

// ------------------------------------------------------------------ writing

// Appends `s` escaped the way Wine writes names and strings: backslash and the
// two `special` characters get a backslash; control characters use their
// letter escapes; everything else outside printable ASCII is \x + hex of the
// UTF-16 unit, padded to 4 digits when a hex digit follows.
template <class Unit>
void AppendEscaped(std::string& out, const Unit* s, std::size_t n, char special1, char special2)
{
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= 32 && c < 128) {
            if (c == '\\' || c == char16_t(special1) || c == char16_t(special2))
                out += '\\';
            out += char(c);
            continue;
        }
        bool nextHex = i + 1 < n && IsHexUnit(s[i + 1]);
        char letter = 0;
        switch (c) {
        case 0:
            // "\0" followed by an octal digit would read back as one octal escape.
            letter = (i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7') ? 0 : '0';
            break;
        case 7:
            letter = 'a';
            break;
        case 8:
            letter = 'b';
            break;
        case 9:
            letter = 't';
            break;
        case 10:
            letter = 'n';
            break;
        case 11:
            letter = 'v';
            break;
        case 12:
            letter = 'f';
            break;
        case 13:
            letter = 'r';
            break;
        case 27:
            letter = 'e';
            break;
        default:
            break;
        }
        if (letter) {
            out += '\\';
            out += letter;
            continue;
        }
        out += "\\x";
        char buf[4];
        int len = 0;
        unsigned v = c;
        do {
            buf[len++] = kHex[v & 15];
            v >>= 4;
        } while (v);
        if (nextHex)
            while (len < 4)
                buf[len++] = '0';
        while (len)
            out += buf[--len];
    }
}

void AppendHex32(std::string& out, std::uint32_t v, int minDigits)
{
    char buf[8];
    int len = 0;
    do {
        buf[len++] = kHex[v & 15];
        v >>= 4;
    } while (v);
    while (len < minDigits)
        buf[len++] = '0';
    while (len)
        out += buf[--len];
}

void AppendValue(std::string& out, const Value& v, std::u16string& units, std::vector<std::uint8_t>& wide)
{
    std::size_t lineStart = out.size();
    const NameView name = v.name();
    if (name.empty()) {
        out += '@';
    } else {
        out += '"';
        AppendEscaped(out, name.data(), name.size(), '"', '"');
        out += '"';
    }
    out += '=';
    const bool stringType = v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ;
    DataView d(v.Stored(), v.StoredSize());
    if (v.Narrow()) {
        if (stringType && !d.empty() && d.back() == 0) {
            if (v.type != REG_SZ) {
                out += "str(";
                AppendHex32(out, v.type, 1);
                out += "):";
            }
            units.resize(d.size() - 1);
            for (std::size_t i = 0; i + 1 < d.size(); ++i)
                units[i] = char16_t(d[i]);
            out += '"';
            AppendEscaped(out, units.data(), units.size(), '"', '"');
            out += "\"\n";
            return;
        }
        wide = v.DataCopy();
        d = DataView(wide);
    }
    if (stringType && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0) {
        // Only properly terminated strings are written as text.
        if (v.type != REG_SZ) {
            out += "str(";
            AppendHex32(out, v.type, 1);
            out += "):";
        }
        std::size_t n = d.size() / 2 - 1;
        units.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            units[i] = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
        out += '"';
        AppendEscaped(out, units.data(), units.size(), '"', '"');
        out += "\"\n";
        return;
    }
    if (v.type == REG_DWORD && d.size() == 4) {
        out += "dword:";
        AppendHex32(out,
                    std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 |
                        std::uint32_t(d[3]) << 24,
                    8);
        out += '\n';
        return;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        out += "hex(";
        AppendHex32(out, v.type, 1);
        out += "):";
    }
    std::size_t count = out.size() - lineStart;
    for (std::size_t i = 0; i < d.size(); ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
        count += 2;
        if (i + 1 < d.size()) {
            out += ',';
            if (++count > 76) {
                out += "\\\n  ";
                count = 2;
            }
        }
    }
    out += '\n';
}

// The unread items of a key, after its values, in the order read, then its
// kept key lines with their blocks, since the lines after those belong to
// no key of the tree. No item takes the one written after it as its
// continuation: a hex value that broke off at the end of the file was given
// a line that ends it. An item that names one of the key's values is left
// out: that value was read after it, or set since, and Wine keeps the value.
void AppendUnread(std::string& out, const Node& node, const KeptLines& kept)
{
    Name name;
    for (const std::string& item : kept.unread) {
        const std::size_t lead = std::min(item.find_first_not_of(" \t\r\v\f"), item.size());
        if (!node.values.empty() && WineValueName(std::string_view(item).substr(lead), name) &&
            FindValue(node, name))
            continue;
        out += item;
        out += '\n';
    }
    for (const std::string& block : kept.blocks) {
        out += block;
        out += '\n';
    }
}

struct WriteRoom {
    const HiveText& meta;
    std::string path;
    std::u16string units;
    std::vector<std::uint8_t> wide;
};

void AppendBlock(std::string& out, const Node& node, WriteRoom& room)
{
    const std::string& path = room.path;
    if (!node.values.empty() || node.children.empty() || node.hasKept) {
        out += "\n[";
        out += path;
        out += "] ";
        std::uint64_t secs =
            node.modif > kTicks1601To1970 ? (node.modif - kTicks1601To1970) / kTicksPerSecond : 0;
        out += std::to_string(std::uint32_t(secs));
        out += "\n#time=";
        std::uint32_t high = std::uint32_t(node.modif >> 32);
        if (high)
            AppendHex32(out, high, 1);
        else
            out += '0';
        AppendHex32(out, std::uint32_t(node.modif), 8);
        out += '\n';
        const KeptLines* kept = nullptr;
        if (node.hasKept)
            if (const auto found = room.meta.kept.find(&node); found != room.meta.kept.end())
                kept = &found->second;
        if (kept)
            for (const auto& opt : kept->options) {
                out += opt;
                out += '\n';
            }
        if (node.link)
            out += "#link\n";
        for (const auto& v : node.values)
            AppendValue(out, v, room.units, room.wide);
        if (kept)
            AppendUnread(out, node, *kept);
    }
}

// The blocks of the keys below `root`, in tree order. The walk keeps its
// place in each level on a stack of its own: a key may be as deep as a file
// of the machine makes it.
void AppendTree(std::string& out, const Node& root, WriteRoom& room)
{
    struct Level {
        const Node* node;
        std::size_t next; // the child to write next
        std::size_t mark; // the path's length at this key
    };
    std::string& path = room.path;
    std::vector<Level> levels{Level{&root, 0, path.size()}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.node->children.size()) {
            path.resize(level.mark);
            levels.pop_back();
            continue;
        }
        const Node& child = *level.node->children[level.next++];
        if (child.isVolatile)
            continue;
        path.resize(level.mark);
        if (levels.size() > 1)
            path += "\\\\";
        const KeyName name = child.name();
        if (name.narrow)
            AppendEscaped(path, static_cast<const std::uint8_t*>(name.units), name.size(), '[', ']');
        else
            AppendEscaped(path, static_cast<const char16_t*>(name.units), name.size(), '[', ']');
        AppendBlock(out, child, room);
        levels.push_back(Level{&child, 0, path.size()});
    }
}

} // namespace

namespace {

// ASCII letters fold by one bit; every other unit below 0x80 is its own
// lower case. Names are nearly all ASCII, so the table (128 KB, mostly out
// of the cache) is read only for a pair with a unit beyond it.
inline char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c;
}

template <class A, class B> int CompareUnits(const A* a, std::size_t na, const B* b, std::size_t nb)
{
    const std::size_t n = std::min(na, nb);
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ca = a[i], cb = b[i];
        if (ca == cb)
            continue;
        char16_t x, y;
        if ((ca | cb) < 0x80) {
            x = LowerAscii(ca);
            y = LowerAscii(cb);
        } else {
            const auto& t = LowerTable();
            x = t[ca];
            y = t[cb];
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

const std::uint8_t* Narrow(KeyName k)
{
    return static_cast<const std::uint8_t*>(k.units);
}
const char16_t* Wide(KeyName k)
{
    return static_cast<const char16_t*>(k.units);
}

} // namespace

int CompareNames(NameView a, NameView b)
{
    return CompareUnits(a.data(), a.size(), b.data(), b.size());
}

int CompareNames(KeyName a, NameView b)
{
    return a.narrow ? CompareUnits(Narrow(a), a.size(), b.data(), b.size())
                    : CompareUnits(Wide(a), a.size(), b.data(), b.size());
}

int CompareNames(KeyName a, KeyName b)
{
    if (a.narrow)
        return b.narrow ? CompareUnits(Narrow(a), a.size(), Narrow(b), b.size())
                        : CompareUnits(Narrow(a), a.size(), Wide(b), b.size());
    return b.narrow ? CompareUnits(Wide(a), a.size(), Narrow(b), b.size())
                    : CompareUnits(Wide(a), a.size(), Wide(b), b.size());
}

void AssignName(Name& out, KeyName name)
{
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i)
        out[i] = name[i];
}

NameView ViewName(KeyName name, Name& room)
{
    if (!name.narrow)
        return NameView(Wide(name), name.size());
    AssignName(room, name);
    return room;
}

std::size_t LowerChild(const Node& node, NameView name)
{
    auto it = std::lower_bound(node.children.begin(), node.children.end(), name,
                               [](const NodeRef& c, NameView n) { return CompareNames(c->name(), n) < 0; });
    return std::size_t(it - node.children.begin());
}

std::size_t LowerChild(const Node& node, KeyName name)
{
    auto it = std::lower_bound(node.children.begin(), node.children.end(), name,
                               [](const NodeRef& c, KeyName n) { return CompareNames(c->name(), n) < 0; });
    return std::size_t(it - node.children.begin());
}

std::size_t LowerValue(const Node& node, NameView name)
{
    auto it = std::lower_bound(node.values.begin(), node.values.end(), name,
                               [](const Value& v, NameView n) { return CompareNames(v.name(), n) < 0; });
    return std::size_t(it - node.values.begin());
}

Node* FindChild(const Node& node, NameView name)
{
    std::size_t at = LowerChild(node, name);
    if (at < node.children.size() && NamesEqual(node.children[at]->name(), name))
        return node.children[at].get();
    return nullptr;
}

Value* FindValue(Node& node, NameView name)
{
    std::size_t at = LowerValue(node, name);
    if (at < node.values.size() && NamesEqual(node.values[at].name(), name))
        return &node.values[at];
    return nullptr;
}

const Value* FindValue(const Node& node, NameView name)
{
    return FindValue(const_cast<Node&>(node), name);
}

Name ToName(std::wstring_view s)
{
    Name out;
    AssignName(out, s);
    return out;
}

void AssignName(Name& out, std::wstring_view s)
{
    // Names outside the supplementary planes (nearly all) convert one unit
    // for one character, in one pass that gives up at the first other one.
    out.resize(s.size());
    std::size_t i = 0;
    for (; i < s.size() && std::uint32_t(s[i]) <= 0xFFFF; ++i)
        out[i] = char16_t(s[i]);
    if (i == s.size())
        return;
    out.clear();
    out.reserve(s.size());
    for (wchar_t wc : s) {
        std::uint32_t c = std::uint32_t(wc);
        if (c > 0xFFFF && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
}

std::wstring FromName(NameView s)
{
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out.push_back(wchar_t(0x10000 + ((std::uint32_t(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(wchar_t(c));
        }
    }
    return out;
}

// ------------------------------------------------------------------ storage

// A key's fixed part: what each of a machine's hundreds of thousands costs
// besides its name.
static_assert(sizeof(Node) <= 56);

void NodeRef::Free(Node* p)
{
    // A key lets go of its subkeys, which let go of theirs: a chain of keys
    // as deep as a file of the machine makes it (Wine keeps 50,000 levels)
    // must not become a stack as deep. A key whose last reference goes while
    // another is being destroyed waits in a list threaded through its parent
    // field (nothing reaches a key without references), and the outermost
    // call destroys the waiting keys in turn.
    thread_local Node* waiting = nullptr;
    thread_local bool destroying = false;
    if (destroying) {
        p->parent = waiting;
        waiting = p;
        return;
    }
    destroying = true;
    for (;;) {
        const bool inArena = p->inArena_;
        p->~Node();
        if (!inArena)
            ::operator delete(p);
        if (!waiting)
            break;
        p = std::exchange(waiting, waiting->parent);
    }
    destroying = false;
}

namespace {

// An arena's blocks grow with the hive: a small file takes little room, a
// large one few blocks. Blocks of the largest size are mapped as huge pages:
// keys read out of tree order are reached all over the arena, and on a
// virtual machine each 4 KB page reached costs a fault and a table walk.
constexpr std::size_t kFirstBlock = 64u << 10;
constexpr std::size_t kLargestBlock = BigArrayAllocator<char>::kHuge;

} // namespace

Arena::~Arena()
{
    for (Block* b = blocks_; b;) {
        Block* next = b->next;
        if (b->mapped)
            BigArrayAllocator<char>().deallocate(reinterpret_cast<char*>(b), b->mapped);
        else
            std::free(b);
        b = next;
    }
}

void* Arena::TakeSlow(std::size_t bytes, std::size_t align)
{
    std::size_t size = std::min(std::max(held_, kFirstBlock), kLargestBlock);
    const std::size_t need = sizeof(Block) + bytes + align;
    if (need > size / 4) {
        // A large piece has a block of its own, behind the current one, so
        // the room left in the current block stays in use.
        auto* own = static_cast<Block*>(std::malloc(need));
        if (!own)
            throw std::bad_alloc();
        own->mapped = 0;
        held_ += need;
        last_ = nullptr;
        if (blocks_) {
            own->next = blocks_->next;
            blocks_->next = own;
        } else {
            own->next = nullptr;
            blocks_ = own;
        }
        const std::uintptr_t at =
            (reinterpret_cast<std::uintptr_t>(own + 1) + (align - 1)) & ~std::uintptr_t(align - 1);
        return reinterpret_cast<void*>(at);
    }
    Block* block = nullptr;
    if (size == kLargestBlock) {
        block = reinterpret_cast<Block*>(BigArrayAllocator<char>().allocate(size));
        block->mapped = size;
    } else {
        block = static_cast<Block*>(std::malloc(size));
        if (!block)
            throw std::bad_alloc();
        block->mapped = 0;
    }
    held_ += size;
    block->next = blocks_;
    blocks_ = block;
    cur_ = reinterpret_cast<char*>(block + 1);
    end_ = reinterpret_cast<char*>(block) + size;
    return Take(bytes, align);
}

bool ParseRegistryText(std::string_view text, HiveText& meta, Node& root, ParseError* error)
{
    Parser parser(text, error);
    return parser.Run(meta, root);
}

std::string WriteRegistryText(const HiveText& meta, const Node& root)
{
    std::string out;
    out.reserve(meta.header.size() + 1024 * 1024);
    out += meta.header;
    // What could not be read before the first key block that could, and
    // the blocks of the hive's own key.
    if (root.hasKept)
        if (const auto found = meta.kept.find(&root); found != meta.kept.end())
            AppendUnread(out, root, found->second);
    WriteRoom room{meta, {}, {}, {}};
    AppendTree(out, root, room);
    return out;
}

std::string NewHeader(NameView relativeTo, std::string_view arch)
{
    std::string h = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\";
    // The relative-to path is written with its separators escaped.
    AppendEscaped(h, relativeTo.data(), relativeTo.size(), '\\', '\\');
    h += "\n";
    if (!arch.empty()) {
        h += "\n#arch=";
        h += arch;
        h += "\n";
    }
    return h;
}

} // namespace platform::reg::detail
