// pe.h - what the program reads of Windows executables (PE files): the
// version resource and the Authenticode signature.
//
// Paths are Windows paths of the prefix (platform/fs.h). Every reader checks
// each offset and length against the file, so a damaged or hostile file gives
// "nothing found", never a read outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pe {

// The version resource (RT_VERSION) of a file.
class VersionResource {
public:
    // Reads the file's version resource; false when the file is no PE file
    // or has none.
    bool Load(std::wstring_view windowsPath);
    // The same from the file's bytes.
    bool Parse(std::string fileBytes);

    // Each language and code page of "\VarFileInfo\Translation": the
    // language in the low 16 bits, the code page in the high 16 bits.
    const std::vector<std::uint32_t>& Translations() const { return m_translations; }

    // VerQueryValue for a text value, e.g.
    // "\StringFileInfo\040904b0\CompanyName" (keys compared without case);
    // nothing when the block is absent.
    std::optional<std::wstring> QueryString(std::wstring_view subBlock) const;

    // The VS_FIXEDFILEINFO version numbers (major << 48 | minor << 32 |
    // build << 16 | revision); 0 when absent.
    std::uint64_t FileVersion() const { return m_fileVersion; }
    std::uint64_t ProductVersion() const { return m_productVersion; }

    struct Node {
        std::u16string key;
        std::u16string text;            // a text value, without its terminator
        std::vector<std::uint8_t> data; // a binary value
        std::vector<Node> children;
    };

private:
    Node m_root;
    std::vector<std::uint32_t> m_translations;
    std::uint64_t m_fileVersion = 0;
    std::uint64_t m_productVersion = 0;
};

// The four texts the file cache keeps of a file.
struct VersionStrings {
    std::wstring companyName;
    std::wstring productName;
    std::wstring productVersion;
    std::wstring fileDescription;
};

// Reads the four texts of the first translation, an absent one giving an
// empty text. False, and `out` unchanged, when the file has no version
// resource or no translation.
bool GetVersionStrings(std::wstring_view windowsPath, VersionStrings& out);

// ----------------------------------------------------------- signatures

// Where signing certificates must lead: a CA file (PEM) and/or a folder of
// hashed certificates. Both empty (the start value): the system's trust
// store. Applies to checks that start afterwards.
void SetTrustStore(const std::string& caFile, const std::string& caFolder = {});

struct SignerInfo {
    std::wstring issuer;  // simple display name of the signing certificate's issuer
    std::wstring subject; // simple display name of the signing certificate
};

// Verifies the file's embedded Authenticode signature: the PKCS#7 signed data
// of the certificate table, its signature over the indirect data, the image
// digest the indirect data carries against the file's own bytes, and the
// signing certificate's chain to the trust store (code-signing use, valid
// now). Revocation is not checked: no revocation lists or responders are
// reached from here. True and `out` filled on success; false and `out`
// unchanged otherwise.
bool VerifySignature(std::wstring_view windowsPath, SignerInfo& out);

} // namespace platform::pe
