// RegistryFixImport.cpp - parsing and carrying out registry files.
#include "registry/RegistryFixImport.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;
using platform::text::FromUtf16;
using platform::text::ToUtf16;

namespace {

// Checks whether bytes from `from` on form strict UTF-8: lead bytes of one to four bytes only, and
// continuation bytes must match. Overlong forms, surrogate code points and values above U+10FFFF
// are rejected, as is a sequence cut short at the end; an empty range counts as valid.
bool ValidUtf8(const std::vector<std::uint8_t>& b, std::size_t from)
{
    std::size_t i = from;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must be inside the buffer;
        // for example, a three-byte lead at the final position fails here.
        if (i + extra >= b.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // The smallest code point each length may carry: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// ------------------------------------------------------------------ parsing

enum class OpKind { CreateKey, DeleteKey, SetValue, DeleteValue };

// One change the parser produced, applied in order by Apply.
struct Op {
    OpKind kind;
    // The 1-based line the change came from; for a hex value this is its first line, not a
    // continuation line.
    std::size_t line;
    // Root and path are copied from the enclosing key line into every value op, so Apply can use
    // them directly.
    reg::HKEY root = nullptr;
    std::wstring path;
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Where parsing stopped (1-based line) and why; only filled when Parse returns false.
struct ParseError {
    std::size_t line;
    std::wstring message;
};

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Strips spaces, tabs and stray CR or LF from the end; line ends are normally removed by
// SplitLines already.
std::u16string_view TrimRight(std::u16string_view s)
{
    while (!s.empty() && (IsSpace(s.back()) || s.back() == u'\r' || s.back() == u'\n'))
        s.remove_suffix(1);
    return s;
}

std::u16string_view TrimLeft(std::u16string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

// Accepts a root by its long or short name, ignoring case, so "hkcu" and "HKEY_CURRENT_USER" give
// the same handle.
std::optional<reg::HKEY> RootFromName(std::wstring_view name)
{
    using platform::text::EqualsNoCase;
    struct Entry {
        const wchar_t* longName;
        const wchar_t* shortName;
        reg::HKEY root;
    };
    const Entry roots[] = {
        {L"HKEY_LOCAL_MACHINE", L"HKLM", reg::HKEY_LOCAL_MACHINE},
        {L"HKEY_CURRENT_USER", L"HKCU", reg::HKEY_CURRENT_USER},
        {L"HKEY_CLASSES_ROOT", L"HKCR", reg::HKEY_CLASSES_ROOT},
        {L"HKEY_USERS", L"HKU", reg::HKEY_USERS},
        {L"HKEY_CURRENT_CONFIG", L"HKCC", reg::HKEY_CURRENT_CONFIG},
    };
    for (const Entry& e : roots)
        if (EqualsNoCase(name, e.longName) || EqualsNoCase(name, e.shortName))
            return e.root;
    return std::nullopt;
}

// Value of one hex digit in either case, or -1, which callers use both to validate and to stop
// scanning.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// A quoted text starting at s[0] == '"'; `end` gets the index after the
// closing quote. Only \\ and \" are escapes.
bool ParseQuoted(std::u16string_view s, std::u16string& out, std::size_t& end)
{
    // `end` is only set on success; callers must not read it after a false return.
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'\\') {
            // A backslash must be followed by another backslash or a quote; anything else, or a
            // backslash at the end, makes the text invalid.
            if (i + 1 >= s.size() || (s[i + 1] != u'\\' && s[i + 1] != u'"'))
                return false;
            out += s[++i];
        } else if (c == u'"') {
            end = i + 1;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// Turns the whole text into a list of ops before anything is changed, so a syntax error anywhere
// means no registry change at all. It keeps views into the constructor's text, which must outlive
// the parser.
class Parser {
public:
    explicit Parser(std::u16string_view text) { SplitLines(text); }

    bool Parse(std::vector<Op>& ops, ParseError& error)
    {
        std::size_t i = 0;
        while (i < m_lines.size() && TrimRight(m_lines[i]).empty())
            ++i;
        if (i == m_lines.size())
            return Fail(error, 1, L"the file is empty");
        // Either header is accepted; REGEDIT4 also changes how hex(2) and hex(7) data is read
        // later.
        const std::u16string_view header = TrimLeft(TrimRight(m_lines[i]));
        if (header == kHeader5)
            m_regedit4 = false;
        else if (header == u"REGEDIT4")
            m_regedit4 = true;
        else
            return Fail(error, i + 1, L"the file does not begin with a registry editor header");

        // Values are only allowed after a key line that creates a key; `root` and `path` hold that
        // key for the value ops.
        bool haveKey = false;
        reg::HKEY root = nullptr;
        std::wstring path;
        for (++i; i < m_lines.size(); ++i) {
            const std::size_t lineNo = i + 1;
            std::u16string_view line = TrimLeft(TrimRight(m_lines[i]));
            if (line.empty() || line.front() == u';')
                continue;
            if (line.front() == u'[') {
                if (line.back() != u']')
                    return Fail(error, lineNo, L"a key line without its closing bracket");
                // Drops the brackets; a leading '-' marks a key to delete, as in
                // "[-HKCU\Software\X]".
                std::u16string_view inner = line.substr(1, line.size() - 2);
                const bool remove = !inner.empty() && inner.front() == u'-';
                if (remove)
                    inner.remove_prefix(1);
                const std::wstring full = FromUtf16(inner);
                // With no backslash, the whole name must be a root, as in "[HKCU]", which gives an
                // empty subkey path.
                const std::size_t slash = full.find(L'\\');
                const auto r = RootFromName(full.substr(0, slash));
                if (!r)
                    return Fail(error, lineNo, L"a key line with an unknown root key");
                std::wstring sub = slash == std::wstring::npos ? std::wstring() : full.substr(slash + 1);
                // Trailing backslashes are dropped so "[HKCU\A\]" names the same key as
                // "[HKCU\A]".
                while (!sub.empty() && sub.back() == L'\\')
                    sub.pop_back();
                if (remove) {
                    if (sub.empty())
                        return Fail(error, lineNo, L"a root key cannot be deleted");
                    ops.push_back({OpKind::DeleteKey, lineNo, *r, sub, {}, 0, {}});
                    // After a deletion there is no current key, so a value line that follows it
                    // fails as a value outside a key.
                    haveKey = false;
                } else {
                    ops.push_back({OpKind::CreateKey, lineNo, *r, sub, {}, 0, {}});
                    haveKey = true;
                    root = *r;
                    path = sub;
                }
                continue;
            }
            // Comment lines and blank lines were skipped above, so anything left must be a key or
            // a value line.
            if (line.front() != u'@' && line.front() != u'"')
                return Fail(error, lineNo, L"a line that is neither a key nor a value");
            if (!haveKey)
                return Fail(error, lineNo, L"a value outside a key");
            // Starts as SetValue; ParseValue may switch it to DeleteValue and fills name, type and
            // data.
            Op op{OpKind::SetValue, lineNo, root, path, {}, 0, {}};
            if (!ParseValue(line, i, op, error))
                return false;
            ops.push_back(std::move(op));
        }
        return true;
    }

private:
    // Compared exactly (after trimming), so the header's case and spelling must match.
    static constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";

    static bool Fail(ParseError& error, std::size_t line, const wchar_t* message)
    {
        error.line = line;
        error.message = message;
        return false;
    }

    // CR, LF and CR LF each end one line, so CR LF does not produce an empty extra line; a last
    // line without an ending is kept too.
    void SplitLines(std::u16string_view text)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\n' || text[i] == u'\r') {
                m_lines.push_back(text.substr(start, i - start));
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
                start = i + 1;
            }
        }
        if (start < text.size())
            m_lines.push_back(text.substr(start));
    }

    // One value line (and its continuation lines; `index` moves past them).
    bool ParseValue(std::u16string_view line, std::size_t& index, Op& op, ParseError& error)
    {
        const std::size_t lineNo = index + 1;
        std::size_t pos;
        // "@" is the default value: its name stays empty.
        if (line.front() == u'@') {
            pos = 1;
        } else {
            std::u16string name;
            if (!ParseQuoted(line, name, pos))
                return Fail(error, lineNo, L"a value name that is not properly quoted");
            op.name = FromUtf16(name);
        }
        std::u16string_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != u'=')
            return Fail(error, lineNo, L"a value line without '='");
        rest = TrimLeft(rest.substr(1));

        // "name"=- deletes the value rather than setting it.
        if (rest == u"-") {
            op.kind = OpKind::DeleteValue;
            return true;
        }
        // Nothing but spaces may follow the closing quote; the text is stored as UTF-16LE code
        // units with one terminating NUL, e.g. "ab" gives 61 00 62 00 00 00.
        if (!rest.empty() && rest.front() == u'"') {
            std::u16string text;
            std::size_t end;
            if (!ParseQuoted(rest, text, end) || !TrimLeft(rest.substr(end)).empty())
                return Fail(error, lineNo, L"a string value that is not properly quoted");
            op.type = REG_SZ;
            for (char16_t c : text) {
                op.data.push_back(std::uint8_t(c & 0xFF));
                op.data.push_back(std::uint8_t(c >> 8));
            }
            op.data.push_back(0);
            op.data.push_back(0);
            return true;
        }
        // One to eight digits are accepted, so "dword:2a" is read as 0x2a and stored little-endian
        // as 2a 00 00 00.
        if (rest.substr(0, 6) == u"dword:") {
            std::u16string_view digits = rest.substr(6);
            if (digits.empty() || digits.size() > 8)
                return Fail(error, lineNo, L"a dword value without its eight hexadecimal digits");
            DWORD v = 0;
            for (char16_t c : digits) {
                const int d = HexDigit(c);
                if (d < 0)
                    return Fail(error, lineNo,
                                L"a dword value with a character that is not a hexadecimal digit");
                v = (v << 4) | DWORD(d);
            }
            op.type = REG_DWORD;
            op.data = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
            return true;
        }
        if (rest.substr(0, 3) == u"hex") {
            std::u16string_view tail = rest.substr(3);
            DWORD type = REG_BINARY;
            if (!tail.empty() && tail.front() == u'(') {
                const std::size_t close = tail.find(u')');
                // The type in hex(N) needs one to eight hex digits: close == 1 is "hex()", and
                // close > 9 would mean more than eight digits, as "hex(ffff0007)" has close == 9.
                if (close == std::u16string_view::npos || close == 1 || close > 9)
                    return Fail(error, lineNo, L"a hex value with a bad type");
                type = 0;
                for (char16_t c : tail.substr(1, close - 1)) {
                    const int d = HexDigit(c);
                    if (d < 0)
                        return Fail(error, lineNo, L"a hex value with a bad type");
                    type = (type << 4) | DWORD(d);
                }
                tail = tail.substr(close + 1);
            }
            if (tail.empty() || tail.front() != u':')
                return Fail(error, lineNo, L"a hex value without ':'");
            std::u16string hex(tail.substr(1));
            // Continuation lines: the line ends in a backslash.
            while (!hex.empty() && TrimRight(hex).back() == u'\\') {
                // A line ending in a backslash continues on the next one: the backslash goes and
                // the next line, trimmed on both sides, is appended, so "01,\" then "  02" gives
                // "01,02".
                hex = std::u16string(TrimRight(hex));
                hex.pop_back();
                if (++index >= m_lines.size())
                    return Fail(error, lineNo, L"a hex value continued past the end of the file");
                hex += TrimLeft(TrimRight(m_lines[index]));
            }
            op.type = type;
            if (!ParseHexBytes(hex, op.data))
                return Fail(error, lineNo, L"a hex value with a byte that is not two hexadecimal digits");
            // REGEDIT4 stores expandable strings and string lists as 8-bit bytes; these two types
            // are widened, all others keep their bytes.
            if (m_regedit4 && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
                op.data = AnsiToWide(op.data);
            return true;
        }
        return Fail(error, lineNo, L"a value of an unknown form");
    }

    // Reads comma-separated bytes of one or two hex digits with optional spaces; "01, 2,ff" gives
    // 01 02 ff. Empty text gives no bytes, while an empty item, such as after a trailing comma,
    // fails.
    static bool ParseHexBytes(std::u16string_view text, std::vector<std::uint8_t>& out)
    {
        text = TrimLeft(TrimRight(text));
        if (text.empty())
            return true;
        std::size_t i = 0;
        while (true) {
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            std::size_t start = i;
            while (i < text.size() && HexDigit(text[i]) >= 0)
                ++i;
            if (i - start == 0 || i - start > 2)
                return false;
            int v = 0;
            for (std::size_t k = start; k < i; ++k)
                v = v * 16 + HexDigit(text[k]);
            out.push_back(std::uint8_t(v));
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            if (i == text.size())
                return true;
            if (text[i] != u',')
                return false;
            ++i;
        }
    }

    // 8-bit string data of a REGEDIT4 file, as the UTF-16LE the registry keeps.
    static std::vector<std::uint8_t> AnsiToWide(const std::vector<std::uint8_t>& ansi)
    {
        std::vector<std::uint8_t> out;
        std::size_t start = 0;
        // Converts each NUL-separated part and puts back a two-byte NUL for each one-byte NUL;
        // 'a',0,'b',0,0 gives 61 00 00 00 62 00 00 00 00 00.
        for (std::size_t i = 0; i <= ansi.size(); ++i) {
            if (i == ansi.size() || ansi[i] == 0) {
                std::string part(ansi.begin() + std::ptrdiff_t(start), ansi.begin() + std::ptrdiff_t(i));
                const auto wide = platform::text::ToUtf16LE(platform::text::FromAnsi(part));
                out.insert(out.end(), wide.begin(), wide.end());
                if (i < ansi.size()) {
                    out.push_back(0);
                    out.push_back(0);
                }
                start = i + 1;
            }
        }
        return out;
    }

    std::vector<std::u16string_view> m_lines;
    bool m_regedit4 = false;
};

// Carries out the ops in order and stops at the first one the registry refuses, recording its code
// and line; the changes already made are kept. The failing op is also counted in keys or values.
RegImportResult Apply(const std::vector<Op>& ops, REGSAM view, bool writeHives)
{
    RegImportResult result;
    reg::BatchScope batch;
    // The key most recently created; value ops write to it, which is why each value follows its
    // own key line.
    reg::Key current;
    for (const Op& op : ops) {
        LONG r = LONG(ERROR_SUCCESS);
        switch (op.kind) {
        case OpKind::CreateKey: {
            r = current.Create(op.root, op.path, KEY_ALL_ACCESS | view);
            ++result.keys;
            break;
        }
        case OpKind::DeleteKey:
            r = reg::DeleteTree(op.root, op.path, view);
            // Deleting a key or value that does not exist counts as success.
            if (r == LONG(ERROR_FILE_NOT_FOUND))
                r = LONG(ERROR_SUCCESS);
            // Values must not go to a key that was just deleted; the parser already forbids them,
            // and the handle is released here.
            current.Close();
            ++result.keys;
            break;
        case OpKind::SetValue:
            r = reg::SetValue(current.get(), op.name, op.type, op.data);
            ++result.values;
            break;
        case OpKind::DeleteValue:
            r = reg::DeleteValue(current.get(), op.name);
            if (r == LONG(ERROR_FILE_NOT_FOUND))
                r = LONG(ERROR_SUCCESS);
            ++result.values;
            break;
        }
        if (r != LONG(ERROR_SUCCESS)) {
            result.code = r;
            result.line = op.line;
            result.message = L"the registry refused a change of this line";
            return result;
        }
    }
    // Only byte and file imports flush to disk; ImportRegText leaves that step out.
    if (!writeHives)
        return result;
    if (LONG r = reg::Flush(); r != LONG(ERROR_SUCCESS)) {
        result.code = r;
        result.message = L"the registry files could not be written";
    }
    return result;
}

} // namespace

// Chooses the encoding: FF FE means UTF-16LE, an EF BB BF mark or valid UTF-8 means UTF-8, and
// anything else goes through FromAnsi. Pure ASCII decodes the same either way.
std::u16string DecodeRegFileBytes(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string text;
        text.reserve(bytes.size() / 2);
        // Pairs of bytes after the mark become code units; an odd last byte is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += char16_t(bytes[i] | (bytes[i + 1] << 8));
        return text;
    }
    std::size_t from = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        from = 3;
    const std::string narrow(bytes.begin() + std::ptrdiff_t(from), bytes.end());
    if (from == 3 || ValidUtf8(bytes, 0))
        return ToUtf16(platform::text::FromUtf8(narrow));
    return ToUtf16(platform::text::FromAnsi(narrow));
}

namespace {

// A parse failure is reported as ERROR_NOT_REGISTRY_FILE with the failing line, and nothing is
// applied in that case.
RegImportResult ImportText(std::u16string_view text, REGSAM view, bool writeHives)
{
    Parser parser(text);
    std::vector<Op> ops;
    ParseError error;
    if (!parser.Parse(ops, error)) {
        RegImportResult result;
        result.code = LONG(ERROR_NOT_REGISTRY_FILE);
        result.line = error.line;
        result.message = error.message;
        return result;
    }
    return Apply(ops, view, writeHives);
}

} // namespace

RegImportResult ImportRegBytes(const std::vector<std::uint8_t>& bytes, REGSAM view)
{
    return ImportText(DecodeRegFileBytes(bytes), view, true);
}

RegImportResult ImportRegText(std::u16string_view text, REGSAM view)
{
    return ImportText(text, view, false);
}

RegImportResult ImportRegFile(const std::wstring& windowsPath, REGSAM view)
{
    RegImportResult result;
    const auto host = platform::fs::HostPath(windowsPath);
    if (!host) {
        result.code = LONG(ERROR_PATH_NOT_FOUND);
        result.message = L"the file's path cannot be reached";
        return result;
    }
    std::string text;
    if (!platform::hostfile::ReadRegularFile(*host, text)) {
        // errno after the failed read decides the code: ENOENT becomes ERROR_FILE_NOT_FOUND,
        // anything else ERROR_READ_FAULT.
        result.code = LONG(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_READ_FAULT);
        result.message = errno == ENOENT ? L"the file cannot be opened" : L"the file cannot be read";
        return result;
    }
    return ImportRegBytes(std::vector<std::uint8_t>(text.begin(), text.end()), view);
}

RegImportResult RestoreRegBackup(const std::wstring& windowsPath)
{
    // A file name ending in ".64Bit.reg", in any case, restores into the 64-bit registry view; any
    // other name uses the default view.
    const REGSAM view = platform::text::EndsWithNoCase(windowsPath, L".64Bit.reg") ? KEY_WOW64_64KEY : 0;
    return ImportRegFile(windowsPath, view);
}
