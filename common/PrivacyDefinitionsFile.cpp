// PrivacyDefinitionsFile.cpp - the definitions key and the privacy.db codec.
#include "PrivacyDefinitionsFile.h"

#include "SafeStore.h"
#include "SecretSetting.h"
#include "platform/text.h"

namespace {

constexpr char kDefaultDefinitionsKey[] = "9D71E0F6A8C3B54E";
constexpr char kDefinitionsKeyVariable[] = "TAVLO_PRIVACY_DB_KEY";

constinit CSecretSetting g_privacyKey(kDefaultDefinitionsKey, kDefinitionsKeyVariable);

// The dictionary the definitions are packed with; they are small text.
constexpr std::uint32_t kDictionaryMiB = 1;

} // namespace

// Returns the key as it stands at the call. Encode and Decode each fetch it at their start, so a
// SetPrivacyDefinitionsKey call takes effect from the next encode or decode.
std::string PrivacyDefinitionsKey()
{
    return g_privacyKey.Get();
}

void SetPrivacyDefinitionsKey(std::string_view key)
{
    g_privacyKey.Set(key);
}

// On any failure the container is left empty and error holds a message. The text must be valid
// UTF-8, must survive a round trip through the ANSI code page, and must not be empty. Only then is
// it compressed and encrypted with the current key.
bool EncodePrivacyDefinitions(std::string_view utf8Text, std::vector<std::uint8_t>& container,
                              std::string& error)
{
    container.clear();
    const std::wstring wide = platform::text::FromUtf8(utf8Text);
    // Invalid UTF-8 does not come back byte for byte after the round trip, so a mismatch means the
    // input was not valid.
    if (platform::text::ToUtf8(wide) != utf8Text) {
        error = "the definitions are not valid UTF-8";
        return false;
    }
    const std::string ansi = platform::text::ToAnsi(wide);
    const std::wstring back = platform::text::FromAnsi(ansi);
    if (back != wide) {
        std::size_t at = 0;
        while (at < wide.size() && at < back.size() && wide[at] == back[at])
            ++at;
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < wide.size(); ++i)
            line += wide[i] == L'\n' ? 1 : 0;
        error = "line " + std::to_string(line) + ": character U+" +
                platform::text::FormatA("%04X", unsigned(at < wide.size() ? wide[at] : 0)) +
                " has no place in the ANSI code page";
        return false;
    }
    // Empty input passes both round trips, so it is caught only here.
    if (ansi.empty()) {
        error = "the definitions are empty";
        return false;
    }

    const std::string key = PrivacyDefinitionsKey();
    SafeStore::IOInterface::CSSMemoryIn in(ansi.data(), ansi.size());
    unsigned char* buffer = nullptr;
    SafeStore::IOInterface::CSSMemoryOut out(&buffer, true, 0, 4096);
    const std::int32_t rc = SafeStore::CompressAndEncrypt(key.c_str(), &in, &out, kDictionaryMiB);
    if (rc != SafeStore::SS_OK) {
        error = "the container could not be written (code " + std::to_string(rc) + ")";
        return false;
    }
    // The output stream fills buffer; its size is read only after a successful call, and the bytes
    // are copied out into the container.
    std::uint64_t size = 0;
    out.GetSize(&size);
    container.assign(buffer, buffer + size);
    return true;
}

// Returns the SafeStore code of the first step that fails, either opening the file or decrypting
// it. text is cleared first, so it stays empty on every failure.
std::int32_t DecodePrivacyDefinitions(const std::wstring& path, std::wstring& text)
{
    text.clear();
    SafeStore::IOInterface::CSSFileIn in;
    std::int32_t rc = in.Open(path);
    if (rc != SafeStore::SS_OK)
        return rc;
    unsigned char* buffer = nullptr;
    SafeStore::IOInterface::CSSMemoryOut out(&buffer, true, 0, 4096);
    const std::string key = PrivacyDefinitionsKey();
    rc = SafeStore::DecryptAndDecompress(key.c_str(), &in, &out);
    if (rc != SafeStore::SS_OK)
        return rc;
    std::uint64_t size = 0;
    out.GetSize(&size);
    std::string_view bytes(reinterpret_cast<const char*>(buffer), size);
    // The text ends at its first zero byte, as the narrow text it is.
    if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    // Converts from the ANSI code page, the reverse of the ToAnsi step in
    // EncodePrivacyDefinitions.
    text = platform::text::FromAnsi(bytes);
    return SafeStore::SS_OK;
}
