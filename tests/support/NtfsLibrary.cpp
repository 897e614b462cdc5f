// NtfsLibrary.cpp - see NtfsLibrary.h.
#include "tests/support/NtfsLibrary.h"

// Before ntfs-3g's headers, which otherwise declare struct timespec again.
#include <sys/stat.h>

#include <cstdlib>

extern "C" {
#include <ntfs-3g/types.h>

#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

namespace testsupport {

// Mounts the image read-only; a failed mount leaves m_volume null, which Mounted() reports and
// every use checks first.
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
    // A folder has no unnamed data stream, so this open fails for it and the result stays empty.
    if (ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0)) {
        char buffer[65536];
        // Reads in 64 KiB pieces up to data_size; a 150000-byte file takes reads of 65536, 65536
        // and 18928. A failed or empty read stops early with what was read so far.
        for (s64 at = 0; at < data->data_size;) {
            const s64 got = ntfs_attr_pread(data, at, s64(sizeof buffer), buffer);
            if (got <= 0)
                break;
            bytes.append(buffer, std::size_t(got));
            at += got;
        }
        ntfs_attr_close(data);
    }
    // The inode is closed only after its attribute, which was opened on it.
    ntfs_inode_close(inode);
    return bytes;
}

namespace {

// A new folder (or file) `name` in the open folder `dir`, open; null on failure.
ntfs_inode* Create(ntfs_inode* dir, const std::string& name, mode_t type)
{
    ntfschar* wide = nullptr;
    // ntfs_mbstoucs allocates the wide name, freed below; a zero or negative length means the
    // conversion failed.
    const int length = ntfs_mbstoucs(name.c_str(), &wide);
    if (length <= 0)
        return nullptr;
    ntfs_inode* made = ntfs_create(dir, const_cpu_to_le32(0), wide, u8(length), type);
    std::free(wide);
    return made;
}

} // namespace

bool MakeNtfsFolderChain(const std::filesystem::path& image, const std::string& top, int levels,
                         const std::string& name, const std::string& file, const std::string& bytes)
{
    // Mounted writable (flags 0), unlike the reader.
    ntfs_volume* volume = ntfs_mount(image.c_str(), 0);
    if (volume == nullptr)
        return false;
    ntfs_inode* root = ntfs_inode_open(volume, FILE_root);
    ntfs_inode* dir = root ? Create(root, top, S_IFDIR) : nullptr;
    if (root)
        ntfs_inode_close(root);
    // Each child is made before its parent is closed, so only one folder stays open; a failed
    // Create leaves dir null and ends the chain.
    for (int i = 0; dir && i < levels; ++i) {
        ntfs_inode* next = Create(dir, name, S_IFDIR);
        ntfs_inode_close(dir);
        dir = next;
    }
    bool ok = false;
    if (dir) {
        if (ntfs_inode* made = Create(dir, file, S_IFREG)) {
            if (ntfs_attr* data = ntfs_attr_open(made, AT_DATA, AT_UNNAMED, 0)) {
                ok = ntfs_attr_pwrite(data, 0, s64(bytes.size()), bytes.data()) == s64(bytes.size());
                ntfs_attr_close(data);
            }
            ntfs_inode_close(made);
        }
        ntfs_inode_close(dir);
    }
    // Unmounts even after a failed step; true only when the whole file was written and the unmount
    // succeeded.
    return ntfs_umount(volume, FALSE) == 0 && ok;
}

} // namespace testsupport
