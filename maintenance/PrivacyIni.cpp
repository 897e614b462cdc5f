// PrivacyIni.cpp - INI key lines found and removed byte for byte.
#include "maintenance/PrivacyIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/hostfile.h"
#include "platform/text.h"

namespace privacyini {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips spaces, tabs and CR from both ends, so a CRLF line compares like an LF one: "\t k=v\r"
// becomes "k=v".
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Folds only ASCII A-Z to lower case. Every other byte, including those above 0x7F, must match
// exactly, and strings of different lengths never match.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The file's bytes, refusing links and anything but a regular file.
DWORD ReadRegularFile(const std::filesystem::path& file, std::string& bytes, struct stat& st)
{
    // lstat does not follow a final link, so a link reports itself and is refused by the S_ISREG
    // test. The stat result is handed back so RemoveValue can reuse its mode bits.
    if (::lstat(file.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    // O_NOFOLLOW makes the open fail if the path became a link after the lstat.
    int fd = platform::hostfile::OpenRegularForReading(file, O_NOFOLLOW);
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
    bytes.clear();
    char buffer[65536];
    // Reads 64 KiB chunks until read returns zero. A read error closes the descriptor and gives
    // ERROR_READ_FAULT, and bytes may then be partly filled.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return ERROR_READ_FAULT;
        }
        if (n == 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return ERROR_SUCCESS;
}

} // namespace

bool SplitValueName(std::wstring_view valueName, std::wstring& section, std::wstring& key)
{
    // The key starts after the last "]", so "[a]b]c" gives section "a]b" and key "c", and
    // "[Main]Path" gives "Main" and "Path". An empty section, as in "[]k", is accepted.
    const std::size_t close = valueName.rfind(L']');
    if (close == std::wstring_view::npos || close == 0 || valueName.front() != L'[')
        return false;
    section.assign(valueName.substr(1, close - 1));
    key.assign(valueName.substr(close + 1));
    return !key.empty();
}

bool FindKeyLine(std::string_view text, std::string_view section, std::string_view key, KeyLine& line)
{
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t pos = 0;
    // Walks the text line by line: pos is the first byte of a line, and end is one past its LF, or
    // the text end for a last line without one.
    while (pos < text.size()) {
        std::size_t newline = text.find('\n', pos);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view content =
            text.substr(pos, (newline == std::string_view::npos ? text.size() : newline) - pos);
        std::string_view trimmed = TrimBlanks(content);
        // Any line starting with "[" ends the current section, and a header without "]" matches no
        // section. Lines before the first header are never searched.
        if (!trimmed.empty() && trimmed.front() == '[') {
            if (sectionSeen && inSection)
                return false; // the first section of that name ended without the key
            const std::size_t close = trimmed.find(']');
            inSection = close != std::string_view::npos &&
                        EqualsAsciiNoCase(TrimBlanks(trimmed.substr(1, close - 1)), section);
            // Once the named section has been entered, the next header returns false at the check
            // above. Keys in a later section of the same name are therefore never reached.
            sectionSeen = sectionSeen || inSection;
        } else if (inSection) {
            // Lines without "=" are skipped. Example: in "[A]\r\nk = v\r\n" with section "a" and
            // key "K", the second line gives begin 5, end 12 and value "v".
            const std::size_t eq = trimmed.find('=');
            if (eq != std::string_view::npos && EqualsAsciiNoCase(TrimBlanks(trimmed.substr(0, eq)), key)) {
                line.begin = pos;
                line.end = end;
                line.value.assign(TrimBlanks(trimmed.substr(eq + 1)));
                return true;
            }
        }
        pos = end;
    }
    return false;
}

namespace {

// The file's bytes and the key's line in them: ERROR_SUCCESS, or the code of
// the failing step (ERROR_FILE_NOT_FOUND when the line is not there).
DWORD ReadKeyLine(const std::filesystem::path& file, std::wstring_view valueName, std::string& bytes,
                  struct stat& st, KeyLine& line)
{
    std::wstring section, key;
    // The name is checked before the file is touched. Section and key are then converted to ANSI
    // so they compare against the raw bytes.
    if (!SplitValueName(valueName, section, key))
        return ERROR_INVALID_PARAMETER;
    if (DWORD rc = ReadRegularFile(file, bytes, st); rc != ERROR_SUCCESS)
        return rc;
    return FindKeyLine(bytes, platform::text::ToAnsi(section), platform::text::ToAnsi(key), line)
               ? ERROR_SUCCESS
               : ERROR_FILE_NOT_FOUND;
}

} // namespace

bool IsValuePresent(const std::filesystem::path& file, std::wstring_view valueName)
{
    std::string bytes;
    struct stat st {};
    KeyLine line;
    // Any failure counts as absent, and so does a key line whose value is blank.
    return ReadKeyLine(file, valueName, bytes, st, line) == ERROR_SUCCESS && !line.value.empty();
}

DWORD RemoveValue(const std::filesystem::path& file, std::wstring_view valueName)
{
    std::string bytes;
    struct stat st {};
    KeyLine line;
    if (DWORD rc = ReadKeyLine(file, valueName, bytes, st, line); rc != ERROR_SUCCESS)
        return rc;
    // Erases the whole line with its LF or CRLF, so the next line moves up and no other byte
    // changes.
    bytes.erase(line.begin, line.end - line.begin);

    // Only the permission bits from the earlier lstat are passed on. errno from the failed replace
    // decides between access denied and write fault.
    if (!platform::hostfile::ReplaceFile(file, bytes, st.st_mode & 07777))
        return errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

} // namespace privacyini
