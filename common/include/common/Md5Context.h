// Md5Context.h: the RFC 1321 digest shared by the MD5 helpers (GetFileMD5,
// GetBufferMD5, CMD5Checksum) and every other MD5 of the product, with the
// digest-text form all callers use: the 16 bytes in order, two lower-case
// hexadecimal digits each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

class CMd5Context {
public:
    CMd5Context();
    ~CMd5Context();
    CMd5Context(const CMd5Context&) = delete;
    CMd5Context& operator=(const CMd5Context&) = delete;

    // False when the digest could not be set up (then Final fails too).
    bool Ok() const { return m_ctx != nullptr; }
    void Update(const void* data, std::size_t size);
    // The 16 digest bytes; the context is wiped afterwards and cannot be fed
    // again. False when the digest failed.
    bool Final(std::uint8_t digest[16]);
    // Takes over another context's state (the digest of the same bytes so
    // far). False when it cannot be copied; this context is then unusable.
    bool CopyFrom(const CMd5Context& other);

    // "%02x" of each byte: 32 characters.
    static std::wstring ToText(const std::uint8_t digest[16]);

private:
    struct Md5State* m_ctx;
    bool m_ok = true;
};

// The digest text of a whole file read through the platform layer, in
// pieces. False (and the thread's last error set) when the file cannot be
// opened, with `opened` false; or when reading fails, with `opened` true.
bool Md5OfFile(const std::wstring& path, DWORD shareMode, std::wstring& text, bool& opened);
