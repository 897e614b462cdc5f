// pe_private.h - the PE image layout shared by the version reader and the
// signature check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pe::detail {

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

struct DataDirectory {
    std::uint32_t address = 0; // an RVA, except for the certificate table (a file offset)
    std::uint32_t size = 0;
};

// The headers of a PE image, every offset checked against the file.
struct Image {
    std::string bytes;
    std::size_t checksumOffset = 0;      // file offset of the optional header's CheckSum
    std::size_t certDirectoryOffset = 0; // file offset of data directory 4
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    bool Parse(std::string fileBytes);
    // The file offset of an RVA range inside a section's raw data; false
    // when the range is not wholly inside one.
    bool RvaToOffset(std::uint32_t rva, std::uint32_t length, std::size_t& offset) const;
};

// Reads the whole file that a Windows path names (at most `limit` bytes);
// false when it cannot be read or is larger.
bool ReadFile(std::wstring_view windowsPath, std::string& bytes, std::size_t limit = 256u << 20);

inline std::uint16_t U16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
inline std::uint32_t U32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint32_t>(U16(b, at)) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;

} // namespace platform::pe::detail
