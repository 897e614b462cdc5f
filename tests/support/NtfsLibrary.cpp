// NtfsLibrary.cpp - see NtfsLibrary.h.
#include "tests/support/NtfsLibrary.h"

// Before ntfs-3g's headers, which otherwise declare struct timespec again.
#include <sys/stat.h>

extern "C" {
#include <ntfs-3g/types.h>

#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/volume.h>
}

namespace testsupport {

NtfsLibraryVolume::NtfsLibraryVolume(const std::filesystem::path& image)
    : m_volume(ntfs_mount(image.c_str(), NTFS_MNT_RDONLY))
{
}

NtfsLibraryVolume::~NtfsLibraryVolume()
{
    if (m_volume != nullptr)
        ntfs_umount(static_cast<ntfs_volume*>(m_volume), FALSE);
}

std::string NtfsLibraryVolume::Bytes(const std::string& path) const
{
    std::string bytes;
    if (m_volume == nullptr)
        return bytes;
    ntfs_inode* inode = ntfs_pathname_to_inode(static_cast<ntfs_volume*>(m_volume), nullptr, path.c_str());
    if (inode == nullptr)
        return bytes;
    if (ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0)) {
        char buffer[65536];
        for (s64 at = 0; at < data->data_size;) {
            const s64 got = ntfs_attr_pread(data, at, s64(sizeof buffer), buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, std::size_t(got));
            at += got;
        }
        ntfs_attr_close(data);
    }
    ntfs_inode_close(inode);
    return bytes;
}

} // namespace testsupport
