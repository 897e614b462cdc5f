// PrivacyLocations.cpp - the checks of privacy locations.
#include "maintenance/PrivacyLocations.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace stdfs = std::filesystem;

namespace {

// lstat describes the entry itself, so a link counts even when its target is missing.
bool IsLink(const stdfs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True for any entry, a dangling link included.
bool Exists(const stdfs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// a == b, or a holds b (component-wise).
bool IsSameOrAncestor(const stdfs::path& a, const stdfs::path& b)
{
    // Example: a "users/bob" and b "users/bob/appdata" give true; swapped, b runs out first and
    // the result is false. An empty a holds everything.
    auto ai = a.begin(), bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi)
        if (bi == b.end() || *ai != *bi)
            return false;
    return true;
}

bool IsDriveLetterPath(std::wstring_view path)
{
    // Accepts only a letter, ":" and "\" at the start, so relative paths, "C:foo" and UNC paths
    // are refused.
    return path.size() >= 3 &&
           ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z')) &&
           path[1] == L':' && path[2] == L'\\';
}

} // namespace

bool CPrivacyLocationGuard::NoLinksBelow(const stdfs::path& base, const stdfs::path& host)
{
    // An empty result means no relative path exists, and a leading ".." means host lies outside
    // base; both are refused.
    const stdfs::path relative = host.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    stdfs::path walk = base;
    // Adds and checks one component at a time from just below base. A missing component ends the
    // walk with success, because no deeper entry, and so no deeper link, can exist.
    for (const stdfs::path& part : relative) {
        if (part == ".")
            continue;
        walk /= part;
        if (IsLink(walk))
            return false;
        if (!Exists(walk))
            return true; // nothing below a missing component exists
    }
    return true;
}

bool CPrivacyLocationGuard::Resolve(std::wstring_view windowsPath, stdfs::path& host,
                                    stdfs::path& relative) const
{
    // Without a configured drive nothing resolves. Wildcards are refused so a pattern is never
    // taken for a place.
    if (m_drive.empty() || !IsDriveLetterPath(windowsPath) ||
        windowsPath.find_first_of(L"*?") != std::wstring_view::npos)
        return false;
    // FullPath folds ".." before the host path is formed. Lexical normalisation then lets the path
    // compare with m_drive component by component.
    const std::wstring full = fs::FullPath(windowsPath);
    if (full.empty() || !fs::ToHostPath(full, host))
        return false;
    host = host.lexically_normal();
    if (!host.empty() && host.filename().empty())
        host = host.parent_path(); // a trailing separator names the folder itself
    relative = host.lexically_relative(m_drive);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    // The drive folder itself becomes an empty relative path. Callers that need a place below the
    // drive check for that.
    if (relative == ".")
        relative.clear();
    return NoLinksBelow(m_drive, host) || relative.empty();
}

void CPrivacyLocationGuard::Configure(const std::vector<std::wstring>& roots,
                                      const std::vector<std::wstring>& knownFolders)
{
    m_roots.clear();
    m_protected.clear();
    m_drive.clear();
    // The drive whose folder is the prefix's drive_c, as the path layer maps
    // it: the one link allowed on the way is the drive link itself.
    std::error_code ec;
    // If the prefix's drive_c cannot be canonicalised, m_drive stays empty and every later check
    // fails.
    const stdfs::path driveC = stdfs::canonical(platform::prefix::Root() / "drive_c", ec);
    if (ec)
        return;
    for (const fs::Drive& drive : fs::Drives()) {
        const stdfs::path target = stdfs::canonical(drive.target, ec);
        if (!ec && target == driveC) {
            // The drive's own target is kept, not its canonical form. The link from that folder to
            // drive_c is then the only link allowed, and lexical comparisons use the path the path
            // layer produces.
            m_drive = drive.target.lexically_normal();
            if (!m_drive.empty() && m_drive.filename().empty())
                m_drive = m_drive.parent_path();
            break;
        }
    }
    if (m_drive.empty())
        return;
    for (const std::wstring& root : roots) {
        stdfs::path host, relative;
        // A root is a real folder reached without a link; anything else would
        // let a search wander out of the machine.
        if (Resolve(root, host, relative) && !relative.empty() && stdfs::is_directory(host, ec) &&
            !IsLink(host))
            m_roots.push_back(relative);
        else
            platform::debug::OutputF(
                L"Privacy: the root \"%s\" is not used (missing or reached through a link)", root.c_str());
    }
    // Known folders are only mapped, not checked for links. Those off the drive, or equal to the
    // drive folder, are dropped.
    for (const std::wstring& folder : knownFolders) {
        if (folder.empty())
            continue;
        stdfs::path host;
        if (!IsDriveLetterPath(folder) || !fs::ToHostPath(fs::FullPath(folder), host))
            continue;
        host = host.lexically_normal();
        if (!host.empty() && host.filename().empty())
            host = host.parent_path();
        stdfs::path relative = host.lexically_relative(m_drive);
        if (!relative.empty() && *relative.begin() != ".." && relative != ".")
            m_protected.push_back(relative);
    }
    // Roots are protected too, so a root can be searched but never removed as a whole.
    for (const stdfs::path& root : m_roots)
        m_protected.push_back(root);
}

bool CPrivacyLocationGuard::AllowsSearch(std::wstring_view windowsPath, stdfs::path& host) const
{
    stdfs::path relative;
    if (!Resolve(windowsPath, host, relative) || relative.empty())
        return false;
    for (const stdfs::path& root : m_roots)
        if (IsSameOrAncestor(root, relative))
            return true;
    return false;
}

bool CPrivacyLocationGuard::AllowsFolder(std::wstring_view windowsPath, stdfs::path& host) const
{
    if (!AllowsSearch(windowsPath, host))
        return false;
    // host was normalised by Resolve, so this relative path has the same form as the stored roots
    // and protected folders.
    const stdfs::path relative = host.lexically_relative(m_drive);
    // Refused when the folder is a protected one or holds one. For example, "users/bob" is refused
    // while "users/bob/documents" is protected.
    for (const stdfs::path& known : m_protected)
        if (IsSameOrAncestor(relative, known))
            return false;
    return true;
}
