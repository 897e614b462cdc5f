// RegBackup.cpp - rendering of .reg lines and trees, and the backup file.
#include "common/RegBackup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;
using platform::reg::Key;

namespace {

// In hex data, a line is broken once the column reaches this width after a comma.
constexpr std::size_t kWrapColumn = 76;

// Checks for CR or LF. A name or string holding either would split its line in the .reg file, so
// such input is refused rather than written.
bool HasLineBreak(std::u16string_view text)
{
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

void AppendEscaped(std::u16string& out, std::u16string_view text)
{
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
}

// Widens each byte on its own, which is only right for ASCII input such as prefixes and formatted
// numbers.
void AppendAscii(std::u16string& out, std::string_view ascii)
{
    for (char c : ascii)
        out += char16_t(static_cast<unsigned char>(c));
}

void AppendHexByte(std::u16string& out, std::uint8_t b)
{
    static const char16_t digits[] = u"0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// The data as UTF-16 code units, when it is exactly one clean string: an even
// number of bytes ending in the only zero unit, with no line break (a line
// break would end the line in the file).
bool CleanString(const std::vector<std::uint8_t>& data, std::u16string& text)
{
    // A clean string needs at least one full UTF-16 unit (its terminator), so empty or odd-length
    // data is rendered as hex instead.
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    text.clear();
    const std::size_t units = data.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // Code units are read little-endian, low byte first.
        char16_t c = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
        if (c == 0)
            return i + 1 == units && !HasLineBreak(text);
        text += c;
    }
    return false;
}

// The column counts from lineStart, so the value name and prefix count toward the wrap. For
// example, after a prefix of `"x"=hex:` the column is 8, and each byte but the last adds 3. The
// column passes 76 after the 23rd comma, so a backslash, CRLF and a two-space indent follow, and
// the column restarts at 2. The last byte is never followed by a comma or a break.
void AppendHexData(std::u16string& out, std::size_t lineStart, std::string_view prefix,
                   const std::vector<std::uint8_t>& data)
{
    AppendAscii(out, prefix);
    std::size_t column = out.size() - lineStart;
    for (std::size_t i = 0; i < data.size(); ++i) {
        AppendHexByte(out, data[i]);
        column += 2;
        if (i + 1 < data.size()) {
            out += u',';
            ++column;
            if (column >= kWrapColumn) {
                out += u"\\\r\n  ";
                column = 2;
            }
        }
    }
}

// A link key stands for another key; a .reg file cannot say so, so a tree
// holding one is not deleted.
bool IsLinkKey(reg::HKEY key)
{
    // Only the type of the SymbolicLinkValue value is asked for; its data is not read.
    DWORD type = REG_NONE;
    return reg::QueryValue(key, L"SymbolicLinkValue", &type, nullptr, nullptr) == LONG(ERROR_SUCCESS) &&
           type == REG_LINK;
}

} // namespace

// Returns an empty name for any other handle, so JoinRegPath in RegBackupKeyPath then yields the
// bare path.
std::wstring RegRootName(reg::HKEY root)
{
    if (root == reg::HKEY_CLASSES_ROOT)
        return L"HKEY_CLASSES_ROOT";
    if (root == reg::HKEY_CURRENT_USER)
        return L"HKEY_CURRENT_USER";
    if (root == reg::HKEY_LOCAL_MACHINE)
        return L"HKEY_LOCAL_MACHINE";
    if (root == reg::HKEY_USERS)
        return L"HKEY_USERS";
    if (root == reinterpret_cast<reg::HKEY>(std::intptr_t(std::int32_t(0x80000004u))))
        return L"HKEY_PERFORMANCE_DATA";
    if (root == reg::HKEY_CURRENT_CONFIG)
        return L"HKEY_CURRENT_CONFIG";
    if (root == reg::HKEY_DYN_DATA)
        return L"HKEY_DYN_DATA";
    return {};
}

// Nothing is appended when false is returned, so out stays a whole number of lines.
bool RenderRegKeyLine(std::u16string& out, std::wstring_view fullKeyName)
{
    const std::u16string name = platform::text::ToUtf16(fullKeyName);
    if (HasLineBreak(name))
        return false;
    out += u'[';
    out += name;
    out += u"]\r\n";
    return true;
}

// The form is chosen by type. A REG_SZ that is one clean string is written quoted. A 4-byte
// REG_DWORD is written as dword, for example bytes 01 00 00 00 give dword:00000001. REG_BINARY is
// written as hex:, and anything else, a REG_SZ that fails CleanString included, as hex(type):. An
// unclean REG_SZ thus comes out as hex(1):.
bool RenderRegValueLine(std::u16string& out, std::wstring_view valueName, DWORD type,
                        const std::vector<std::uint8_t>& data)
{
    const std::u16string name = platform::text::ToUtf16(valueName);
    if (HasLineBreak(name))
        return false;
    // Taken before the name is written, so the wrap width covers the whole line.
    const std::size_t lineStart = out.size();
    if (name.empty()) {
        out += u'@';
    } else {
        out += u'"';
        AppendEscaped(out, name);
        out += u'"';
    }
    out += u'=';

    std::u16string text;
    if (type == REG_SZ && CleanString(data, text)) {
        out += u'"';
        AppendEscaped(out, text);
        out += u'"';
    } else if (type == REG_DWORD && data.size() == 4) {
        const DWORD v =
            DWORD(data[0]) | (DWORD(data[1]) << 8) | (DWORD(data[2]) << 16) | (DWORD(data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(v));
        AppendAscii(out, buf);
    } else if (type == REG_BINARY) {
        AppendHexData(out, lineStart, "hex:", data);
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(type));
        AppendHexData(out, lineStart, buf, data);
    }
    out += u"\r\n";
    return true;
}

std::vector<std::uint8_t> Utf16LEBytes(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(std::uint8_t(c & 0xFF));
        bytes.push_back(std::uint8_t(c >> 8));
    }
    return bytes;
}

// Any errno not listed maps to ERROR_WRITE_FAULT.
LONG Win32FromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return LONG(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
        return LONG(ERROR_ACCESS_DENIED);
    case EEXIST:
        return LONG(ERROR_FILE_EXISTS);
    case ENOSPC:
    case EDQUOT:
        return LONG(ERROR_DISK_FULL);
    case ENAMETOOLONG:
        return LONG(ERROR_FILENAME_EXCED_RANGE);
    default:
        return LONG(ERROR_WRITE_FAULT);
    }
}

// ---------------------------------------------------------------- the file

namespace {

// Loops over partial writes and retries on EINTR, returning a Win32 code rather than errno.
LONG WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Win32FromErrno(errno);
        }
        done += std::size_t(n);
    }
    return LONG(ERROR_SUCCESS);
}

// Copies the first `length` bytes of `from` to `to`, inside the kernel where
// it can: a backup grows by a batch at a time and is copied whole each time.
bool CopyAll(int from, int to, off_t length)
{
    // copy_file_range advances `at` itself, so a positive count just loops. The output offset is
    // null, so both this path and the buffered fallback write at the current file position of
    // `to`.
    off_t at = 0;
    while (at < length) {
        const ssize_t n = ::copy_file_range(from, &at, to, nullptr, std::size_t(length - at), 0);
        if (n > 0)
            continue;
        if (n == 0) {
            errno = EIO; // the file is shorter than it was a moment ago
            return false;
        }
        if (errno == EINTR)
            continue;
        // Only errors meaning the file system cannot do an in-kernel copy fall back to the buffer.
        // Any other error fails with errno left set.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        // A file system that cannot: through a buffer.
        std::vector<char> buffer(std::size_t(1) << 20);
        while (at < length) {
            const ssize_t got =
                ::pread(from, buffer.data(), std::min<std::size_t>(buffer.size(), length - at), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    errno = EIO;
                return false;
            }
            if (!platform::hostfile::WriteAll(to, std::string_view(buffer.data(), std::size_t(got))))
                return false;
            at += got;
        }
    }
    return true;
}

} // namespace

std::u16string RegBackupHeader()
{
    return std::u16string(kRegEditHeader) + u"\r\n";
}

CBackupTextFile::CBackupTextFile(std::u16string header) : m_header(std::move(header)) {}

CBackupTextFile::~CBackupTextFile() = default;

// A new path counts as not yet created, so the next Append starts a fresh file and refuses to
// overwrite one that already exists.
void CBackupTextFile::SetPath(std::wstring windowsPath)
{
    std::lock_guard lock(m_lock);
    m_path = std::move(windowsPath);
    m_created = false;
    m_closed = false;
    m_before = -1;
}

// After Close, Append fails with ERROR_INVALID_FUNCTION until SetPath is called again.
void CBackupTextFile::Close()
{
    std::lock_guard lock(m_lock);
    m_path.clear();
    m_closed = true;
    m_before = -1;
}

std::wstring CBackupTextFile::Path() const
{
    std::lock_guard lock(m_lock);
    return m_path;
}

bool CBackupTextFile::Created() const
{
    std::lock_guard lock(m_lock);
    return m_created;
}

// Each call writes a whole new file through ReplaceFile: the previous contents, copied from the
// old file, followed by the new text. The first call instead writes a BOM, then the header, then
// the text. The old length is recorded in m_before so that TakeBackLast can undo this one append.
// The lock is held for the whole rewrite.
LONG CBackupTextFile::Append(std::u16string_view text)
{
    std::lock_guard lock(m_lock);
    if (m_closed || m_path.empty())
        return LONG(ERROR_INVALID_FUNCTION);
    const auto host = platform::fs::HostPath(m_path);
    if (!host)
        return LONG(ERROR_PATH_NOT_FOUND);

    std::u16string head;
    int old = -1;
    struct stat status {};
    if (m_created) {
        // The version written last; a link put in its place is not followed.
        old = platform::hostfile::OpenRegularForReading(*host, O_NOFOLLOW, &status);
        if (old < 0)
            return Win32FromErrno(errno);
    } else {
        std::error_code ec;
        // The error from create_directories is ignored here; if the folder is missing, ReplaceFile
        // fails later and that error is returned.
        std::filesystem::create_directories(host->parent_path(), ec);
        // Never over an existing file: that would be an earlier backup.
        if (::lstat(host->c_str(), &status) == 0)
            return LONG(ERROR_FILE_EXISTS);
        // A fresh file had nothing before it, so m_before becomes 0 and TakeBackLast will delete
        // the file.
        status.st_size = 0;
        head += u'\xFEFF';
        head += m_header;
    }
    head += text;
    const std::vector<std::uint8_t> bytes = Utf16LEBytes(head);
    const bool written = platform::hostfile::ReplaceFile(*host, 0644, [&](int fd) {
        if (old >= 0 && !CopyAll(old, fd, status.st_size))
            return false;
        if (LONG r = WriteAll(fd, bytes)) {
            // Converts back to errno so that the saved errno maps to ERROR_DISK_FULL or
            // ERROR_WRITE_FAULT below.
            errno = r == LONG(ERROR_DISK_FULL) ? ENOSPC : EIO;
            return false;
        }
        return true;
    });
    // Saved before close, which may overwrite errno.
    const int saved = errno;
    if (old >= 0)
        ::close(old);
    if (!written)
        return Win32FromErrno(saved);
    // For example, if the file held 1000 bytes before a 200-byte append, m_before is 1000, and
    // TakeBackLast cuts the file back to 1000 bytes.
    m_before = std::int64_t(status.st_size);
    m_created = true;
    return LONG(ERROR_SUCCESS);
}

// Undoes only the latest Append. With nothing recorded, it succeeds without doing anything.
// m_before is reset afterwards, so a second call does nothing.
LONG CBackupTextFile::TakeBackLast()
{
    std::lock_guard lock(m_lock);
    if (m_before < 0 || !m_created)
        return LONG(ERROR_SUCCESS);
    const auto host = platform::fs::HostPath(m_path);
    if (!host)
        return LONG(ERROR_PATH_NOT_FOUND);
    if (m_before == 0) {
        if (::unlink(host->c_str()) != 0 && errno != ENOENT)
            return Win32FromErrno(errno);
        // Syncs the folder so the removal of the entry reaches the disk.
        platform::hostfile::SyncFolder(host->parent_path());
        m_created = false;
    } else {
        // Cut in place: the part kept is the whole earlier version.
        const int fd = platform::hostfile::OpenRegularFile(*host, O_WRONLY | O_NOFOLLOW);
        if (fd < 0)
            return Win32FromErrno(errno);
        const bool cut = ::ftruncate(fd, off_t(m_before)) == 0 && ::fsync(fd) == 0;
        const int saved = errno;
        ::close(fd);
        if (!cut)
            return Win32FromErrno(saved);
    }
    m_before = -1;
    return LONG(ERROR_SUCCESS);
}

// An empty side yields the other side unchanged, so joining onto an empty base adds no leading
// backslash.
std::wstring JoinRegPath(std::wstring_view a, std::wstring_view b)
{
    if (a.empty())
        return std::wstring(b);
    if (b.empty())
        return std::wstring(a);
    return std::wstring(a) + L"\\" + std::wstring(b);
}

// The 32-bit view applies when it is asked for explicitly, or when no 64-bit flag is given and the
// process default view is 32-bit. Its path is then rewritten with reg::PathIn64BitView before the
// root name is prefixed.
std::wstring RegBackupKeyPath(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    const bool view32 = (view & KEY_WOW64_32KEY) != 0 ||
                        ((view & KEY_WOW64_64KEY) == 0 && reg::DefaultView() == reg::View::Bit32);
    return JoinRegPath(RegRootName(root), view32 ? reg::PathIn64BitView(root, path) : path);
}

namespace {

// Walks depth-first. For each key it appends a blank line, the key line and every value, then each
// subkey in turn. It stops with ERROR_NOT_SUPPORTED on a link key, on a name that cannot be
// rendered, or on a key with subkeys at kMaxWalkDepth. Text appended before a failure stays in
// text.
LONG ExportRegTreeAt(reg::HKEY root, const std::wstring& path, REGSAM view, std::u16string& text,
                     std::size_t depth)
{
    Key key;
    // REG_OPTION_OPEN_LINK opens a link key itself rather than its target, so IsLinkKey can detect
    // it.
    if (LONG r = key.Open(root, path, KEY_READ | view, REG_OPTION_OPEN_LINK))
        return r;
    if (IsLinkKey(key.get()))
        return LONG(ERROR_NOT_SUPPORTED);
    text += u"\r\n";
    if (!RenderRegKeyLine(text, RegBackupKeyPath(root, path, view)))
        return LONG(ERROR_NOT_SUPPORTED);
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        LONG r = reg::EnumValue(key.get(), i, &name, &type, &data);
        if (r == LONG(ERROR_NO_MORE_ITEMS))
            break;
        if (r != LONG(ERROR_SUCCESS))
            return r;
        if (!RenderRegValueLine(text, name, type, data))
            return LONG(ERROR_NOT_SUPPORTED);
    }
    // All subkey names are listed before any recursion, so the enumeration of this key finishes
    // before its children are opened.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        LONG r = reg::EnumKey(key.get(), i, &name);
        if (r == LONG(ERROR_NO_MORE_ITEMS))
            break;
        if (r != LONG(ERROR_SUCCESS))
            return r;
        children.push_back(std::move(name));
    }
    if (!children.empty() && depth == reg::kMaxWalkDepth)
        return LONG(ERROR_NOT_SUPPORTED);
    for (const std::wstring& child : children)
        if (LONG r = ExportRegTreeAt(root, JoinRegPath(path, child), view, text, depth + 1))
            return r;
    return LONG(ERROR_SUCCESS);
}

} // namespace

LONG ExportRegTree(reg::HKEY root, const std::wstring& path, REGSAM view, std::u16string& text)
{
    return ExportRegTreeAt(root, path, view, text, 0);
}

// If a component does not open, it is kept as given. An empty or trailing component adds nothing,
// because JoinRegPath drops empty parts. For example, "software\classes" becomes
// "SOFTWARE\Classes" when those are the stored names.
std::wstring StoredRegPath(reg::HKEY root, const std::wstring& base, std::wstring_view rest, REGSAM view)
{
    // Each component is asked of the key it opens, not looked for among its
    // siblings: a Fix All deletes keys by the hundred thousand below one
    // parent (CLSID), and listing that parent for each would be quadratic.
    // Only where the view leads a name to a key of another name (Software
    // of the 32-bit view is Wow6432Node) is the parent listed: those parents
    // hold a handful of keys.
    std::wstring stored;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = rest.size();
        std::wstring component(rest.substr(start, end - start));
        const std::wstring parentPath = JoinRegPath(base, stored);
        Key key;
        std::wstring name;
        if (key.Open(root, JoinRegPath(parentPath, component), KEY_READ | view, REG_OPTION_OPEN_LINK) ==
            LONG(ERROR_SUCCESS)) {
            if (reg::StoredKeyName(key.get(), &name) == LONG(ERROR_SUCCESS) &&
                platform::text::EqualsNoCase(name, component)) {
                component = std::move(name);
            } else if (Key parent; parent.Open(root, parentPath, KEY_READ | view) == LONG(ERROR_SUCCESS)) {
                for (DWORD i = 0; reg::EnumKey(parent.get(), i, &name) == LONG(ERROR_SUCCESS); ++i)
                    if (platform::text::EqualsNoCase(name, component)) {
                        component = name;
                        break;
                    }
            }
        }
        stored = JoinRegPath(stored, component);
        start = end + 1;
    }
    return stored;
}

// A key that does not open gives ERROR_FILE_NOT_FOUND. A view of 0 means the process default. The
// tree is built in a local string, so text is only extended when the whole export succeeds.
LONG ExportRegKeyTree(reg::HKEY root, std::wstring_view path, bool is64Bit, std::u16string& text)
{
    const REGSAM view = is64Bit ? KEY_WOW64_64KEY : 0;
    {
        Key key;
        if (key.Open(root, std::wstring(path), KEY_READ | view, REG_OPTION_OPEN_LINK) != LONG(ERROR_SUCCESS))
            return LONG(ERROR_FILE_NOT_FOUND);
    }
    std::u16string all;
    if (LONG r = ExportRegTree(root, StoredRegPath(root, L"", path, view), view, all))
        return r;
    text += all;
    return LONG(ERROR_SUCCESS);
}
