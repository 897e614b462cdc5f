// pe_fuzz.cpp - program files: the headers, sections and version resource of
// any bytes are read without touching memory outside them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::pe::VersionResource version;
    if (!version.Parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    for (std::uint32_t translation : version.Translations()) {
        wchar_t block[64];
        std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\CompanyName", translation & 0xFFFF,
                      translation >> 16);
        (void)version.QueryString(block);
    }
    (void)version.QueryString(L"\\");
    (void)version.QueryString(L"\\VarFileInfo\\Translation");
    return 0;
}
