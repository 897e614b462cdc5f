// INF files of the device module.
#include "platform/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::devices {

namespace {

// Far more than any driver's INF; a larger file is no INF to read whole.
constexpr std::size_t kMaxInfBytes = std::size_t(64) << 20;

// Returns an empty string when every character is white space. Otherwise b is at least a, so the
// length never underflows. Example: "  ab \r" gives "ab".
std::wstring Trim(std::wstring_view s)
{
    const std::size_t a = s.find_first_not_of(L" \t\r\n");
    if (a == std::wstring_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(L" \t\r\n");
    return std::wstring(s.substr(a, b - a + 1));
}

// The file's text: UTF-16 with its byte-order mark, else UTF-8 with its
// mark, else the ANSI code page.
std::wstring Decode(const std::string& bytes)
{
    // Only the little-endian mark FF FE is recognised, and the two mark bytes are skipped before
    // decoding.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return platform::text::FromUtf16LE(bytes.data() + 2, bytes.size() - 2);
    // The three-byte UTF-8 mark is removed before decoding.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return platform::text::FromUtf8(bytes.substr(3));
    // Text with no mark is read as Windows-1252, even when its bytes happen to be UTF-8.
    return platform::text::FromAnsi(bytes);
}

// A line without its comment (a ";" outside quotes).
std::wstring StripComment(const std::wstring& line)
{
    // Each quote flips the quoted state, so a ";" between quotes stays in the line. Example: `a =
    // "x;y" ; c` gives `a = "x;y" `.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == L'"')
            quoted = !quoted;
        else if (line[i] == L';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// The fields of a value list: split at commas outside quotes, each trimmed
// and unquoted ("" inside quotes is one quote).
std::vector<std::wstring> Fields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    std::wstring field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'"') {
            // Inside quotes, a doubled quote is kept as one quote and both characters are
            // consumed. Outside quotes, `""` just toggles the state twice and adds nothing.
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                field += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            // A quote counts as content, so the text `""` yields one empty field rather than none.
            any = true;
        } else if (c == L',' && !quoted) {
            fields.push_back(Trim(field));
            field.clear();
        } else {
            field += c;
            any = true;
        }
    }
    // An empty text gives no fields. Text of blanks only gives one empty field, and "a," gives
    // ["a", ""].
    if (any || !fields.empty())
        fields.push_back(Trim(field));
    return fields;
}

// Each %name% is replaced by the lower-cased lookup of name in strings. An unknown name is kept
// with its percent signs, and an unclosed "%" copies the rest of the text unchanged.
std::wstring Substitute(const std::wstring& text, const std::map<std::wstring, std::wstring>& strings)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(L'%', i + 1);
        if (end == std::wstring::npos) {
            out += text.substr(i);
            break;
        }
        // The name is lower-cased because Parse stores every Strings key lower-cased, which makes
        // the lookup case-insensitive.
        const std::wstring name = platform::text::ToLower(text.substr(i + 1, end - i - 1));
        if (name.empty()) {
            out += L'%'; // "%%" is one percent sign
        } else {
            auto it = strings.find(name);
            out += it != strings.end() ? it->second : text.substr(i, end - i + 1);
        }
        // i moves to the closing "%", and the loop's ++i then steps past it.
        i = end;
    }
    return out;
}

} // namespace

// Sections are cleared first, so a file that cannot be read leaves the object empty rather than
// holding an earlier file's data.
bool InfFile::Open(const std::string& hostPath)
{
    m_sections.clear();
    std::string bytes;
    if (!hostfile::ReadRegularFile(hostPath, bytes, kMaxInfBytes))
        return false;
    return Parse(bytes);
}

bool InfFile::Parse(const std::string& bytes)
{
    // Cleared again here because Parse can also be called without Open.
    m_sections.clear();
    const std::wstring text = Decode(bytes);

    // Raw lines per section, continuation lines joined.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> raw;
    std::wstring pending;
    std::size_t at = 0;
    // The `<=` processes a last line that has no trailing newline. When the text ends in "\n", the
    // final pass sees an empty line, which also flushes any pending continuation.
    while (at <= text.size()) {
        std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = Trim(StripComment(text.substr(at, end - at)));
        at = end + 1;
        // A trailing backslash is dropped, and the line is joined to the next one with no
        // separator.
        if (!line.empty() && line.back() == L'\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = Trim(pending + line);
        pending.clear();
        if (line.empty())
            continue;
        // Text after "]" is ignored, and a header without "]" takes the rest of the line as its
        // name. Lines before the first header are dropped. Repeated section names stay separate
        // entries.
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            raw.emplace_back(
                Trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1)),
                std::vector<std::wstring>());
        } else if (!raw.empty()) {
            raw.back().second.push_back(line);
        }
    }
    // Text without a single section header is not an INF.
    if (raw.empty())
        return false;

    // The Strings sections are read first, so %name% works in sections that come before them. Only
    // the first field of each value is kept, and a repeated key keeps its last value.
    std::map<std::wstring, std::wstring> strings;
    for (const auto& [name, lines] : raw) {
        if (!platform::text::EqualsNoCase(name, L"Strings"))
            continue;
        for (const std::wstring& l : lines) {
            const std::size_t eq = l.find(L'=');
            if (eq == std::wstring::npos)
                continue;
            const std::vector<std::wstring> value = Fields(l.substr(eq + 1));
            strings[platform::text::ToLower(Trim(l.substr(0, eq)))] =
                value.empty() ? std::wstring() : value[0];
        }
    }
    // A line without "=" has an empty key and its whole text as value. Substitution runs before
    // the split into fields, so commas or quotes coming from a string are split and unquoted too,
    // while text keeps its quotes.
    for (const auto& [name, lines] : raw) {
        std::vector<InfLine> parsed;
        for (const std::wstring& l : lines) {
            InfLine line;
            const std::size_t eq = l.find(L'=');
            std::wstring value = l;
            if (eq != std::wstring::npos) {
                line.key = Trim(Substitute(l.substr(0, eq), strings));
                value = l.substr(eq + 1);
            }
            value = Substitute(Trim(value), strings);
            line.text = value;
            line.fields = Fields(value);
            parsed.push_back(std::move(line));
        }
        m_sections.emplace_back(name, std::move(parsed));
    }
    return true;
}

// A linear, case-insensitive search; with repeated names the first section wins. Returns null when
// there is no such section.
const std::vector<InfLine>* InfFile::Section(std::wstring_view name) const
{
    for (const auto& s : m_sections)
        if (platform::text::EqualsNoCase(s.first, name))
            return &s.second;
    return nullptr;
}

// Names in file order, repeated ones included.
std::vector<std::wstring> InfFile::Sections() const
{
    std::vector<std::wstring> names;
    for (const auto& s : m_sections)
        names.push_back(s.first);
    return names;
}

// Returns the first line with the key. A missing section or key also gives an empty string, just
// like an empty value.
std::wstring InfFile::Value(std::wstring_view section, std::wstring_view key) const
{
    if (const std::vector<InfLine>* lines = Section(section))
        for (const InfLine& l : *lines)
            if (platform::text::EqualsNoCase(l.key, key))
                return l.text;
    return {};
}

} // namespace platform::devices

// ------------------------------------------------ recording an INF driver

namespace platform::devices {

namespace {

// "mm/dd/yyyy" -> the FILETIME of that day (UTC midnight); 0 when unreadable.
std::uint64_t DayToFileTime(const std::wstring& date, std::wstring& dashed)
{
    unsigned m = 0, d = 0;
    int y = 0;
    if (std::swscanf(date.c_str(), L"%u/%u/%d", &m, &d, &y) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    // No zero-padding is added: "06/21/2006" becomes "6-21-2006".
    dashed = std::to_wstring(m) + L"-" + std::to_wstring(d) + L"-" + std::to_wstring(y);
    const std::chrono::sys_days day{std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)};
    const std::int64_t unixDays = day.time_since_epoch().count();
    // 134774 is the number of days from 1601-01-01 to 1970-01-01 (11644473600 / 86400). Each day
    // is 86400 s of 10^7 ticks. Example: 01/01/1970 gives unixDays 0 and 116444736000000000.
    return std::uint64_t(unixDays + 134774) * 86400ULL * 10000000ULL;
}

// Copies the INF to the first free oemN.inf of windows\inf; its name.
DWORD CopyToOemInf(const std::string& infHostPath, std::wstring& name)
{
    std::filesystem::path infFolder;
    if (!platform::fs::ToHostPath(L"C:\\windows\\inf", infFolder))
        return ERROR_PATH_NOT_FOUND;
    std::error_code ec;
    // The error code is ignored here; an unusable folder shows up when the open fails below.
    std::filesystem::create_directories(infFolder, ec);
    std::string bytes;
    if (!hostfile::ReadRegularFile(infHostPath, bytes, kMaxInfBytes))
        return ERROR_FILE_NOT_FOUND;
    // O_EXCL makes claiming a number atomic, so two callers never get the same oemN.inf, and
    // O_NOFOLLOW refuses a symbolic link. A taken number moves on to the next; any other error
    // stops the search.
    for (int n = 0; n < 10000; ++n) {
        const std::string file = "oem" + std::to_string(n) + ".inf";
        const int fd =
            ::open((infFolder / file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return ERROR_ACCESS_DENIED;
        }
        // A short write counts as failure. The file is then removed so its number is free again.
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (::close(fd) != 0 || !ok) {
            std::filesystem::remove(infFolder / file, ec);
            return ERROR_WRITE_FAULT;
        }
        name = platform::text::FromUtf8(file);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_EXISTS;
}

} // namespace

DWORD RecordInfDriver(const std::string& infHostPath, const std::wstring& instanceId,
                      const std::wstring& matchingId, InfRecord* record)
{
    using namespace platform::reg;
    InfFile inf;
    if (!inf.Open(infHostPath))
        return ERROR_INVALID_DATA;
    // DriverVer is "date,version"; both fields are required.
    const std::vector<std::wstring> driverVer = Fields(inf.Value(L"Version", L"DriverVer"));
    const std::wstring classGuid = inf.Value(L"Version", L"ClassGUID");
    // A braced GUID is 36 characters plus two braces, which gives 38.
    if (driverVer.size() < 2 || classGuid.size() != 38 || classGuid.front() != L'{')
        return ERROR_INVALID_DATA;
    // The model line of the device: its key is the driver's description.
    std::wstring description;
    bool listed = false;
    // Each Manufacturer line names its models section in its first field. A section also matches
    // when its name contains "<models>.nt" anywhere. In a model line, fields[0] is the install
    // section, so ids are searched from index 1.
    if (const std::vector<InfLine>* makers = inf.Section(L"Manufacturer")) {
        for (const InfLine& maker : *makers) {
            if (maker.fields.empty())
                continue;
            const std::wstring models = platform::text::ToLower(maker.fields.front());
            for (const std::wstring& name : inf.Sections()) {
                const std::wstring lower = platform::text::ToLower(name);
                if (lower != models && lower.find(models + L".nt") == std::wstring::npos)
                    continue;
                // Once a model matches, no later line can change the description: the first
                // matching line's key wins. The section lookup cannot return null because name
                // comes from Sections().
                for (const InfLine& line : *inf.Section(name))
                    for (std::size_t i = 1; i < line.fields.size() && !listed; ++i)
                        if (platform::text::EqualsNoCase(line.fields[i], matchingId)) {
                            listed = true;
                            description = line.key;
                        }
            }
        }
    }
    if (!listed)
        return ERROR_NOT_FOUND;

    InfRecord out;
    out.version = driverVer[1];
    // The oemN.inf is claimed before any registry key is written. Failures after this point return
    // without removing it.
    DWORD rc = CopyToOemInf(infHostPath, out.oemInf);
    if (rc != ERROR_SUCCESS)
        return rc;

    // A new driver instance of the class.
    const std::wstring classPath = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + classGuid;
    HKEY classKey = nullptr;
    if (LONG r = CreateKey(HKEY_LOCAL_MACHINE, classPath, KEY_ALL_ACCESS, &classKey); r != ERROR_SUCCESS)
        return DWORD(r);
    std::wstring instance;
    // The first free four-digit subkey name from 0000 up becomes the driver's instance.
    for (int n = 0; n < 10000 && instance.empty(); ++n) {
        wchar_t buf[8];
        // Example: n = 3 gives "0003". Eight characters hold "9999" and its terminator.
        std::swprintf(buf, 8, L"%04d", n);
        HKEY probe = nullptr;
        if (OpenKey(classKey, buf, KEY_READ, &probe) == ERROR_SUCCESS)
            CloseKey(probe);
        else
            instance = buf;
    }
    HKEY driverKey = nullptr;
    rc = DWORD(CreateKey(classKey, instance, KEY_ALL_ACCESS, &driverKey));
    // The class key is closed whether or not the driver key was created.
    CloseKey(classKey);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::wstring dashed;
    const std::uint64_t filetime = DayToFileTime(driverVer[0], dashed);
    std::uint8_t dateData[8];
    // The FILETIME is stored as little-endian bytes whatever the host's byte order.
    for (int i = 0; i < 8; ++i)
        dateData[i] = std::uint8_t(filetime >> (8 * i));
    SetString(driverKey, L"DriverVersion", out.version);
    SetString(driverKey, L"DriverDate", dashed);
    // The binary date is written only when the date could be read; DriverDate may then be an empty
    // string.
    if (filetime)
        SetValue(driverKey, L"DriverDateData", REG_BINARY, dateData, sizeof dateData);
    SetString(driverKey, L"ProviderName", inf.Value(L"Version", L"Provider"));
    SetString(driverKey, L"DriverDesc", description);
    SetString(driverKey, L"MatchingDeviceId", platform::text::ToLower(matchingId));
    SetString(driverKey, L"InfPath", out.oemInf);
    CloseKey(driverKey);
    // The driver key has the form "{class GUID}\0003": the class GUID, a backslash and the
    // instance number.
    out.driverKey = classGuid + L"\\" + instance;

    // The device points at it.
    HKEY enumKey = nullptr;
    rc = DWORD(CreateKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId,
                         KEY_ALL_ACCESS, &enumKey));
    if (rc != ERROR_SUCCESS)
        return rc;
    // Only the Driver value's result decides rc; failures writing ClassGUID and Class are ignored.
    rc = DWORD(SetString(enumKey, L"Driver", out.driverKey));
    SetString(enumKey, L"ClassGUID", classGuid);
    const std::wstring className = inf.Value(L"Version", L"Class");
    if (!className.empty())
        SetString(enumKey, L"Class", className);
    CloseKey(enumKey);
    // The registry is flushed only after every write, and a failed flush reports
    // ERROR_WRITE_FAULT.
    if (rc == ERROR_SUCCESS && Flush() != ERROR_SUCCESS)
        rc = ERROR_WRITE_FAULT;
    // The caller's record is filled only on full success, from the local copy, so it never holds
    // half a result.
    if (rc == ERROR_SUCCESS && record)
        *record = out;
    return rc;
}

} // namespace platform::devices
