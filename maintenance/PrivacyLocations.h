// PrivacyLocations.h - where the privacy cleaner may look and delete.
//
// The definitions and the location variables they read from the registry or
// INI files decide what is deleted, and both can be changed by other
// programs. So every file-system location is checked before it is searched
// and again before anything in it is deleted:
//   - it is a full path on the drive that holds the prefix's drive_c;
//   - ".." is folded and each component is resolved as on disk; no component
//     from the drive's folder down is a link (Wine's Desktop, Documents and
//     the like lead out of the prefix into the host's home);
//   - it lies inside an allowed root: the user profile, the application-data
//     folders, or the Windows temp and logs folders;
//   - a folder that is deleted as a whole is never a drive root, an allowed
//     root, a known folder of the machine, or a folder holding one of them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class CPrivacyLocationGuard {
public:
    // The allowed roots and the known (protected) folders, as Windows paths.
    // Roots that do not exist, or that are reached through a link, allow
    // nothing.
    void Configure(const std::vector<std::wstring>& roots, const std::vector<std::wstring>& knownFolders);

    // A place that may be searched and whose files may be deleted. On success
    // `host` is its host path (it need not exist).
    bool AllowsSearch(std::wstring_view windowsPath, std::filesystem::path& host) const;
    // A folder that may be emptied and removed as a whole.
    bool AllowsFolder(std::wstring_view windowsPath, std::filesystem::path& host) const;
    // True when no component of `host` from `base` down (base excluded) is a
    // link. `host` must lie below `base`.
    static bool NoLinksBelow(const std::filesystem::path& base, const std::filesystem::path& host);

private:
    // The path relative to the drive's folder, with no link on the way; false
    // when the path is not a full path on that drive.
    bool Resolve(std::wstring_view windowsPath, std::filesystem::path& host,
                 std::filesystem::path& relative) const;

    std::filesystem::path m_drive;                  // the drive folder, as the path layer reaches it
    std::vector<std::filesystem::path> m_roots;     // relative to m_drive
    std::vector<std::filesystem::path> m_protected; // relative to m_drive
};
