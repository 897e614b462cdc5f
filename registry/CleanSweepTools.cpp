// CleanSweepTools.cpp - the cleaner's utility operations: the shredder, key
// security, privileges, SIDs and small path, version and registry helpers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/regkey.h"
#include "platform/security.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CleanSweep.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
namespace fs = platform::fs;
namespace text = platform::text;
namespace security = platform::security;

namespace {

// Size of the unit ShredFile overwrites; each pass writes whole blocks of this many bytes at a
// time.
constexpr std::size_t kShredBlock = 1024;

// A short write carries on from where it stopped, so true means every byte was handed to write; a
// call that fails or writes nothing ends the loop with false.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- shredder

bool CCleanSweep::ShredFile(std::wstring_view path, int passes, bool redirection)
{
    // Redirection, when asked for, stays off for the whole function, because both the open check
    // and the host path conversion below resolve the Windows path.
    const Wow64FsRedirectionOff off(redirection);
    if (!CanOpenForRead(path))
        return false;
    std::filesystem::path host;
    if (!fs::ToHostPath(path, host))
        return false;
    // The file itself, never what a link points at; regular files only.
    struct stat st {};
    // O_NOFOLLOW makes a link at the path fail the open instead of overwriting what it points at;
    // st receives the size that sets how many blocks each pass covers.
    const int fd = platform::hostfile::OpenRegularFile(host, O_WRONLY | O_NOFOLLOW, 0, &st);
    if (fd < 0)
        return false;
    // The lock is exclusive and nonblocking, so a file another process holds locked is left alone
    // instead of waited for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const std::uint64_t length = std::uint64_t(st.st_size);
    // Counts the whole 1024-byte blocks in the length; for example, 3072 bytes gives 3 blocks, at
    // offsets 0, 1024 and 2048.
    const std::uint64_t blocks = length / kShredBlock;
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    bool ok = true;
    for (int pass = 0; ok && pass < passes; ++pass) {
        // Each pass draws two fill bytes. Every block is written with the first, rewound and
        // written with the second, and the pass ends with fsync so its data reaches the disk
        // before the next pass or the unlink.
        std::uint8_t first[kShredBlock], second[kShredBlock];
        std::fill(std::begin(first), std::end(first), std::uint8_t(random()));
        std::fill(std::begin(second), std::end(second), std::uint8_t(random()));
        for (std::uint64_t b = 0; ok && b < blocks; ++b) {
            const off_t at = off_t(b * kShredBlock);
            // A seek that lands elsewhere, or a failed write, stops every remaining block and
            // pass.
            ok = ::lseek(fd, at, SEEK_SET) == at && WriteAll(fd, first, kShredBlock) &&
                 ::lseek(fd, at, SEEK_SET) == at && WriteAll(fd, second, kShredBlock);
        }
        ok = ok && ::fsync(fd) == 0;
    }
    ::close(fd);
    // The file is unlinked only when every pass succeeded; otherwise it stays in place,
    // overwritten as far as the passes got.
    if (!ok)
        return false;
    if (::unlink(host.c_str()) != 0)
        return false;
    // The totals count only files that were both overwritten and removed.
    m_bytesShredded += length;
    ++m_filesShredded;
    return true;
}

// The folder's entries are listed first with redirection off only while listing, then each is
// shredded with one pass; ShredFile switches redirection itself. Subfolders are not entered and
// per-file results are dropped.
void CCleanSweep::ShredFolder(std::wstring_view folder, bool redirection)
{
    std::wstring base = AddTrailingBackslash(std::wstring(folder));
    std::vector<std::wstring> files;
    {
        const Wow64FsRedirectionOff off(redirection);
        std::filesystem::path host;
        if (!fs::ToHostPath(folder, host))
            return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            // symlink_status looks at the entry itself, so a link to a folder is listed as a file
            // and then refused by ShredFile's O_NOFOLLOW open; an entry whose status cannot be
            // read is skipped.
            if (std::filesystem::is_directory(it->symlink_status(sec)) || sec)
                continue;
            files.push_back(base + text::FromUtf8(it->path().filename().string()));
        }
    }
    for (const std::wstring& file : files)
        ShredFile(file, 1, redirection);
}

// ---------------------------------------------------------- key security

bool CCleanSweep::EnablePrivilege(std::wstring_view name, bool enable)
{
    std::uint64_t luid = 0;
    if (!security::LookupPrivilegeValue(name, &luid))
        return false;
    HANDLE token = nullptr;
    if (!security::OpenProcessToken(platform::process::GetCurrentProcessId(),
                                    security::TOKEN_ADJUST_PRIVILEGES | security::TOKEN_QUERY, &token))
        return false;
    // A successful adjustment can still leave the privilege unassigned, which only the last error
    // shows, so it is read at once, before CloseToken can replace it.
    const BOOL adjusted =
        security::AdjustTokenPrivilege(token, luid, enable ? security::SE_PRIVILEGE_ENABLED : 0);
    const DWORD error = platform::GetLastError();
    security::CloseToken(token);
    return adjusted && error != security::ERROR_NOT_ALL_ASSIGNED;
}

// The token gives the user's SID as text, which is converted to binary here; false when the token
// cannot be opened, the SID cannot be read or the text does not parse.
bool CCleanSweep::GetProcessUserSid(std::vector<BYTE>& sid)
{
    HANDLE token = nullptr;
    if (!security::OpenProcessToken(platform::process::GetCurrentProcessId(), security::TOKEN_QUERY, &token))
        return false;
    std::wstring textSid;
    const BOOL got = security::GetTokenUserSid(token, &textSid);
    security::CloseToken(token);
    if (!got)
        return false;
    sid = SidFromText(textSid);
    return !sid.empty();
}

// Example "S-1-5-18": the parts are 1, 5 and 18, giving revision 1, count 1, the authority 5 as
// six big-endian bytes 0 0 0 0 0 5, then 18 as four little-endian bytes 18 0 0 0, twelve bytes in
// all.
std::vector<BYTE> CCleanSweep::SidFromText(std::wstring_view textSid)
{
    // S-<revision>-<authority>-<sub>...: revision 1, at most 15 sub-authorities.
    if (textSid.size() < 4 || (textSid[0] != L'S' && textSid[0] != L's') || textSid[1] != L'-')
        return {};
    std::vector<unsigned long long> parts;
    std::size_t i = 2;
    // The <= bound lets the part after the last dash be read. Each part must be 1 to 10 decimal
    // digits, so an empty part, as in "S-1--5" or a trailing dash, gives an empty result.
    while (i <= textSid.size()) {
        std::size_t end = textSid.find(L'-', i);
        if (end == std::wstring_view::npos)
            end = textSid.size();
        if (end == i || end - i > 10)
            return {};
        unsigned long long n = 0;
        for (std::size_t k = i; k < end; ++k) {
            if (textSid[k] < L'0' || textSid[k] > L'9')
                return {};
            n = n * 10 + unsigned(textSid[k] - L'0');
        }
        parts.push_back(n);
        i = end + 1;
    }
    // Needs revision 1, an authority that fits 48 bits and at most 15 sub-authorities; each
    // sub-authority must also fit 32 bits.
    if (parts.size() < 2 || parts[0] != 1 || parts.size() - 2 > 15 || parts[1] > 0xFFFFFFFFFFFFull)
        return {};
    std::vector<BYTE> sid = {1, BYTE(parts.size() - 2)};
    for (int shift = 40; shift >= 0; shift -= 8)
        sid.push_back(BYTE(parts[1] >> shift));
    for (std::size_t k = 2; k < parts.size(); ++k) {
        if (parts[k] > 0xFFFFFFFFull)
            return {};
        for (int b = 0; b < 4; ++b)
            sid.push_back(BYTE(parts[k] >> (8 * b)));
    }
    return sid;
}

std::wstring CCleanSweep::SidToText(const std::vector<BYTE>& sid)
{
    // The size must match the count in byte 1: 8 header bytes plus 4 per sub-authority. The
    // authority is read from its last byte, index 7.
    if (sid.size() < 8 || sid.size() != 8 + 4 * std::size_t(sid[1]))
        return {};
    std::wstring out = L"S-1-" + std::to_wstring(sid[7]);
    for (std::size_t k = 0; k < sid[1]; ++k) {
        const std::size_t at = 8 + 4 * k;
        const std::uint32_t sub = std::uint32_t(sid[at]) | std::uint32_t(sid[at + 1]) << 8 |
                                  std::uint32_t(sid[at + 2]) << 16 | std::uint32_t(sid[at + 3]) << 24;
        out += L"-" + std::to_wstring(sub);
    }
    return out;
}

std::vector<BYTE> CCleanSweep::BuildKeyDacl(const std::vector<BYTE>& sid)
{
    const std::vector<BYTE> system = SidFromText(L"S-1-5-18");
    // The given SID is checked by converting it back to text; a malformed one gives an empty
    // descriptor.
    if (SidToText(sid).empty())
        return {};
    // Self-relative descriptor: 20-byte header, then the ACL (8-byte header
    // and two access-allowed entries of mask 0xF003F, inherited by objects
    // and containers).
    auto put16 = [](std::vector<BYTE>& v, std::size_t at, unsigned n) {
        v[at] = BYTE(n);
        v[at + 1] = BYTE(n >> 8);
    };
    auto put32 = [](std::vector<BYTE>& v, std::size_t at, std::uint32_t n) {
        for (int b = 0; b < 4; ++b)
            v[at + b] = BYTE(n >> (8 * b));
    };
    std::vector<BYTE> aces;
    // Example: for S-1-5-32-544 (16 bytes) the first entry is 24 bytes and the system SID's is 20,
    // so the ACL is 52 bytes and the descriptor 72. The owner, group and SACL offsets stay zero.
    for (const std::vector<BYTE>* who : {&sid, &system}) {
        std::vector<BYTE> ace(8 + who->size());
        ace[0] = 0;         // ACCESS_ALLOWED_ACE_TYPE
        ace[1] = 0x1 | 0x2; // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
        put16(ace, 2, unsigned(ace.size()));
        put32(ace, 4, 0xF003F);
        std::copy(who->begin(), who->end(), ace.begin() + 8);
        aces.insert(aces.end(), ace.begin(), ace.end());
    }
    std::vector<BYTE> descriptor(20 + 8 + aces.size());
    descriptor[0] = 1;                                // revision
    put16(descriptor, 2, 0x8000 | 0x0004);            // SE_SELF_RELATIVE | SE_DACL_PRESENT
    put32(descriptor, 16, 20);                        // the DACL's offset
    descriptor[20] = 2;                               // ACL revision
    put16(descriptor, 22, unsigned(8 + aces.size())); // ACL size
    put16(descriptor, 24, 2);                         // entry count
    std::copy(aces.begin(), aces.end(), descriptor.begin() + 28);
    return descriptor;
}

// Always returns false with an empty descriptor; the last error is the open's code when the key
// cannot be opened, otherwise ERROR_NOT_SUPPORTED.
bool CCleanSweep::GetKeyDacl(HKEY root, std::wstring_view path, std::vector<BYTE>& descriptor)
{
    descriptor.clear();
    reg::Key key;
    const LONG rc = key.Open(root, path, KEY_READ);
    platform::SetLastError(rc == ERROR_SUCCESS ? ERROR_NOT_SUPPORTED : DWORD(rc));
    return false;
}

// Always returns false. The last error is chosen in order: the open's failure first, then an empty
// descriptor, then ERROR_NOT_SUPPORTED.
bool CCleanSweep::SetKeyDacl(HKEY root, std::wstring_view path, const std::vector<BYTE>& descriptor, bool)
{
    reg::Key key;
    const LONG rc = key.Open(root, path, KEY_READ);
    // The machine's registry files keep no key security: nothing to set.
    platform::SetLastError(rc != ERROR_SUCCESS  ? DWORD(rc)
                           : descriptor.empty() ? ERROR_INVALID_PARAMETER
                                                : ERROR_NOT_SUPPORTED);
    return false;
}

bool CCleanSweep::TakeKeyOwnership(HKEY root, std::wstring_view path, bool is64Bit)
{
    const std::vector<BYTE> administrators = SidFromText(L"S-1-5-32-544");
    // The take-ownership privilege is enabled first and switched off again if the security
    // privilege cannot be enabled, so no privilege stays on after a failure.
    if (!EnablePrivilege(L"SeTakeOwnershipPrivilege", true))
        return false;
    if (!EnablePrivilege(L"SeSecurityPrivilege", true)) {
        EnablePrivilege(L"SeTakeOwnershipPrivilege", false);
        return false;
    }
    reg::Key key;
    LONG rc = key.Open(root, path, KEY_READ | (is64Bit ? KEY_WOW64_64KEY : 0));
    // Neither the owner nor the access list can be kept by the registry
    // files, so both steps fail alike.
    const bool done = rc == ERROR_SUCCESS && SetKeyDacl(root, path, BuildKeyDacl(administrators), false);
    // The error is captured before the privileges are dropped, because those EnablePrivilege calls
    // set the last error themselves; it is restored for the caller just before returning.
    const DWORD error = rc != ERROR_SUCCESS ? DWORD(rc) : platform::GetLastError();
    EnablePrivilege(L"SeSecurityPrivilege", false);
    EnablePrivilege(L"SeTakeOwnershipPrivilege", false);
    platform::SetLastError(error);
    return done;
}

// ------------------------------------------------------------- small ones

bool CCleanSweep::CanOpenForRead(std::wstring_view path)
{
    // Probes the path with a read open that shares only deletion and closes the handle at once;
    // true only when that open succeeds.
    HANDLE h = fs::CreateFile(path, GENERIC_READ, FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    fs::CloseHandle(h);
    return true;
}

std::wstring CCleanSweep::AddTrailingBackslash(std::wstring path)
{
    // An empty path also gets a backslash and becomes "\".
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}

bool CCleanSweep::IsWindows2000OrLater()
{
    platform::env::OsVersion v;
    // Platform id 2 with a major version above 4 here, and at most 4 in the next function; both
    // are false when the version cannot be read.
    return platform::env::GetVersionEx(&v) && v.dwPlatformId == 2 && v.dwMajorVersion > 4;
}

bool CCleanSweep::IsWindowsNT4OrEarlier()
{
    platform::env::OsVersion v;
    return platform::env::GetVersionEx(&v) && v.dwPlatformId == 2 && v.dwMajorVersion <= 4;
}

// Walks the subkeys and discards their names. The result is the open's error, or the first code
// other than success from EnumKey, which is ERROR_NO_MORE_ITEMS once every subkey was read.
LONG CCleanSweep::EnumMenuOrderPrograms()
{
    reg::Key key;
    LONG rc = key.Open(
        reg::HKEY_CURRENT_USER,
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start Menu\\Programs", KEY_READ);
    if (rc != ERROR_SUCCESS)
        return rc;
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        rc = reg::EnumKey(key.get(), i, &name);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
}

std::wstring CCleanSweep::FormatSizeText(ULONGLONG bytes)
{
    wchar_t out[64];
    // Above 1048575 bytes the size is shown in MB, otherwise in KB, with two decimals: 1048575
    // gives "1024.00 KB", 1048576 gives "1.00 MB", 1536 gives "1.50 KB".
    if (bytes > 1048575)
        std::swprintf(out, 64, L"%.2f MB", double(bytes) / 1048576.0);
    else
        std::swprintf(out, 64, L"%.2f KB", double(bytes) / 1024.0);
    return out;
}

// An empty result stands alike for a key that cannot be opened, a missing or unreadable value, and
// an empty string.
std::wstring CCleanSweep::ReadRegistryString(HKEY root, std::wstring_view keyPath,
                                             std::wstring_view valueName, bool is64Bit)
{
    reg::Key key;
    if (key.Open(root, keyPath, KEY_READ | (is64Bit ? KEY_WOW64_64KEY : 0)) != ERROR_SUCCESS)
        return {};
    std::wstring value;
    if (reg::QueryString(key.get(), valueName, &value) != ERROR_SUCCESS)
        return {};
    if (value.size() > 511) // what 1024 bytes hold, with the terminator
        value.resize(511);
    return value;
}

// Example: "HKEY_USERS\S-1-5-18\Software" gives HKEY_USERS with rest "S-1-5-18\Software", and a
// bare "HKEY_USERS" gives an empty rest. Only these full names, in this exact case, are matched.
reg::HKEY CCleanSweep::SplitRootKey(std::wstring_view path, std::wstring& rest)
{
    const std::size_t slash = path.find(L'\\');
    const std::wstring_view first = path.substr(0, slash);
    rest = slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(slash + 1));
    const std::pair<const wchar_t*, HKEY> roots[] = {
        {L"HKEY_LOCAL_MACHINE", reg::HKEY_LOCAL_MACHINE},   {L"HKEY_USERS", reg::HKEY_USERS},
        {L"HKEY_CLASSES_ROOT", reg::HKEY_CLASSES_ROOT},     {L"HKEY_CURRENT_USER", reg::HKEY_CURRENT_USER},
        {L"HKEY_CURRENT_CONFIG", reg::HKEY_CURRENT_CONFIG},
    };
    for (const auto& [name, root] : roots)
        if (first == name)
            return root;
    // An unknown first component gives nullptr and an empty rest, even when there was text after
    // the backslash.
    rest.clear();
    return nullptr;
}

bool CCleanSweep::DeleteFolderTree(std::wstring_view path)
{
    std::filesystem::path host;
    if (!fs::ToHostPath(path, host))
        return false;
    std::error_code ec;
    // A link to a folder is no folder: it is neither entered nor removed.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(host, ec)))
        return false;
    // remove_all removes links themselves, never what they point at.
    std::filesystem::remove_all(host, ec);
    // True only when remove_all reported no error and nothing, not even a link, is left at the
    // path.
    return !ec && !std::filesystem::exists(std::filesystem::symlink_status(host, ec));
}

// With full set, the module's whole file name; otherwise its folder with the trailing backslash.
// Empty when the name is empty or has no backslash.
std::wstring CCleanSweep::GetProgramFolder(bool full)
{
    const std::wstring module = platform::lib::ModuleFileName();
    if (module.empty() || full)
        return module;
    const std::size_t slash = module.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : module.substr(0, slash + 1);
}

// Config.ini sits in the data folder and is created if missing. The bytes are appended exactly as
// given, with no separator, and a link at that name makes the open fail; true only when every byte
// was written.
bool CCleanSweep::AppendToConfigIni(std::string_view bytes)
{
    std::filesystem::path host;
    if (!fs::ToHostPath(DataFolder() + L"Config.ini", host))
        return false;
    const int fd = platform::hostfile::OpenRegularFile(host, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ::close(fd);
    return ok;
}

// ------------------------------------------------------- command targets

bool CRegistryCleanerEngine::CommandTargetExists(std::wstring_view command, bool is64Bit)
{
    // Wildcards and "%" variables cannot be matched against files, so such a command counts as
    // existing.
    if (command.find_first_of(L"*?%") != std::wstring_view::npos)
        return true;
    // A ":" past a drive's place is no plain path of this machine.
    if (command.find(L':', 2) != std::wstring_view::npos)
        return true;
    // The program part: inside leading quotes, else up to a ",", a ";" or
    // the end of an ".exe"/".dll" name.
    std::wstring_view program = command;
    if (!program.empty() && program.front() == L'"') {
        program.remove_prefix(1);
        program = program.substr(0, program.find(L'"'));
    } else {
        // Example: "rundll32.exe shell32.dll,Control_RunDLL" is cut at the comma, then at the
        // earliest ".exe" or ".dll" end: ".exe" ends at 12, before ".dll", so program becomes
        // "rundll32.exe".
        program = program.substr(0, program.find_first_of(L",;"));
        const std::wstring lower = text::ToLower(program);
        std::size_t end = std::wstring::npos;
        for (const wchar_t* ext : {L".exe", L".dll"}) {
            const std::size_t at = lower.find(ext);
            if (at != std::wstring::npos)
                end = std::min(end, at + 4);
        }
        if (end != std::wstring::npos)
            program = program.substr(0, end);
    }
    // Every prefix ending before a space, then the whole part.
    for (std::size_t i = 0; i <= program.size(); ++i) {
        // Example: "C:\Program Files\App\app.exe" tries "C:\Program", then the whole part, each as
        // given and with ".exe" added; the first file found gives true.
        if (i < program.size() && program[i] != L' ')
            continue;
        const std::wstring prefix(program.substr(0, i));
        if (prefix.empty())
            continue;
        if (FileExistsInView(prefix, is64Bit) || FileExistsInView(prefix + L".exe", is64Bit))
            return true;
    }
    return false;
}
