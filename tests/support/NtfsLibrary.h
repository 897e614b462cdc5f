// NtfsLibrary.h - an NTFS image's files read through ntfs-3g's own library
// (the code ntfscat runs on each call) inside the test's process: for checks
// that read every file of an image, where a tool started per file costs a
// mount of the volume each time and minutes in all.
//
// Add tests/support/NtfsLibrary.cpp to the test's sources and link it with
// libntfs-3g (PkgConfig::NTFS3G). ntfs-3g's headers stay in that file: their
// Windows names clash with the platform layer's.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The image mounted read-only for the object's life.
class NtfsLibraryVolume {
public:
    explicit NtfsLibraryVolume(const std::filesystem::path& image);
    ~NtfsLibraryVolume();
    NtfsLibraryVolume(const NtfsLibraryVolume&) = delete;
    NtfsLibraryVolume& operator=(const NtfsLibraryVolume&) = delete;

    bool Mounted() const { return m_volume != nullptr; }

    // The unnamed data stream of `path` ("/Docs/big.bin") as ntfscat gives
    // it; empty for a folder or a path that is not there.
    std::string Bytes(const std::string& path) const;

private:
    void* m_volume; // ntfs_volume
};

// Writes into the image (which no one else holds) `levels` folders named
// `name`, each inside the one before, below its root folder `top` (made
// too), and a file `file` holding `bytes` in the deepest one: a chain
// deeper than a walk calling itself per folder could follow on a small
// stack. False when a step fails.
bool MakeNtfsFolderChain(const std::filesystem::path& image, const std::string& top, int levels,
                         const std::string& name, const std::string& file, const std::string& bytes);

} // namespace testsupport
