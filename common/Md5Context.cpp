// Md5Context.cpp: MD5 (RFC 1321) computed here.
//
// No library: OpenSSL's faults in well over a megabyte of relocated tables
// in every process that takes one digest, and even a small crypto library
// costs a quarter megabyte of its pages resident, bound at start, for what
// is a page of arithmetic. The block function below keeps md5sum's pace
// (bench/safestore).
#include "Md5Context.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include <memory>
#include <new>

#include "platform/fs.h"
#include "platform/hex.h"
#include "platform/lasterror.h"

// pending holds the last bytes % 64 bytes fed; everything before them is already folded into abcd
// by Block.
struct Md5State {
    std::uint32_t abcd[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    std::uint64_t bytes = 0; // fed so far
    std::uint8_t pending[64] = {};
};

namespace {

// s is always between 4 and 23 in Block, so neither shift reaches 32.
inline std::uint32_t Rotl(std::uint32_t v, int s)
{
    return (v << s) | (v >> (32 - s));
}
// StepF and StepG use shorter forms of RFC 1321's F and G that give the same results as (b & c) |
// (~b & d) and (b & d) | (c & ~d).
inline void StepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t)
{
    a = b + Rotl(a + (d ^ (b & (c ^ d))) + x + t, s);
}
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t)
{
    a = b + Rotl(a + (c ^ (d & (b ^ c))) + x + t, s);
}
inline void StepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t)
{
    a = b + Rotl(a + (b ^ c ^ d) + x + t, s);
}
inline void StepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t)
{
    a = b + Rotl(a + (c ^ (b | ~d)) + x + t, s);
}

// One 64-byte block into the state.
void Block(std::uint32_t abcd[4], const std::uint8_t* p)
{
    // Words are assembled byte by byte, low byte first, so the result does not depend on the
    // host's byte order or alignment.
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i, p += 4)
        x[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    // Each step updates the next variable in the cycle a, d, c, b; the argument order of these 64
    // calls forms the rounds, so reordering any of them changes the digest.
    std::uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    StepF(a, b, c, d, x[0], 7, 0xd76aa478u);
    StepF(d, a, b, c, x[1], 12, 0xe8c7b756u);
    StepF(c, d, a, b, x[2], 17, 0x242070dbu);
    StepF(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    StepF(a, b, c, d, x[4], 7, 0xf57c0fafu);
    StepF(d, a, b, c, x[5], 12, 0x4787c62au);
    StepF(c, d, a, b, x[6], 17, 0xa8304613u);
    StepF(b, c, d, a, x[7], 22, 0xfd469501u);
    StepF(a, b, c, d, x[8], 7, 0x698098d8u);
    StepF(d, a, b, c, x[9], 12, 0x8b44f7afu);
    StepF(c, d, a, b, x[10], 17, 0xffff5bb1u);
    StepF(b, c, d, a, x[11], 22, 0x895cd7beu);
    StepF(a, b, c, d, x[12], 7, 0x6b901122u);
    StepF(d, a, b, c, x[13], 12, 0xfd987193u);
    StepF(c, d, a, b, x[14], 17, 0xa679438eu);
    StepF(b, c, d, a, x[15], 22, 0x49b40821u);
    StepG(a, b, c, d, x[1], 5, 0xf61e2562u);
    StepG(d, a, b, c, x[6], 9, 0xc040b340u);
    StepG(c, d, a, b, x[11], 14, 0x265e5a51u);
    StepG(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    StepG(a, b, c, d, x[5], 5, 0xd62f105du);
    StepG(d, a, b, c, x[10], 9, 0x02441453u);
    StepG(c, d, a, b, x[15], 14, 0xd8a1e681u);
    StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    StepG(a, b, c, d, x[9], 5, 0x21e1cde6u);
    StepG(d, a, b, c, x[14], 9, 0xc33707d6u);
    StepG(c, d, a, b, x[3], 14, 0xf4d50d87u);
    StepG(b, c, d, a, x[8], 20, 0x455a14edu);
    StepG(a, b, c, d, x[13], 5, 0xa9e3e905u);
    StepG(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    StepG(c, d, a, b, x[7], 14, 0x676f02d9u);
    StepG(b, c, d, a, x[12], 20, 0x8d2a4c8au);
    StepH(a, b, c, d, x[5], 4, 0xfffa3942u);
    StepH(d, a, b, c, x[8], 11, 0x8771f681u);
    StepH(c, d, a, b, x[11], 16, 0x6d9d6122u);
    StepH(b, c, d, a, x[14], 23, 0xfde5380cu);
    StepH(a, b, c, d, x[1], 4, 0xa4beea44u);
    StepH(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    StepH(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    StepH(b, c, d, a, x[10], 23, 0xbebfbc70u);
    StepH(a, b, c, d, x[13], 4, 0x289b7ec6u);
    StepH(d, a, b, c, x[0], 11, 0xeaa127fau);
    StepH(c, d, a, b, x[3], 16, 0xd4ef3085u);
    StepH(b, c, d, a, x[6], 23, 0x04881d05u);
    StepH(a, b, c, d, x[9], 4, 0xd9d4d039u);
    StepH(d, a, b, c, x[12], 11, 0xe6db99e5u);
    StepH(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    StepH(b, c, d, a, x[2], 23, 0xc4ac5665u);
    StepI(a, b, c, d, x[0], 6, 0xf4292244u);
    StepI(d, a, b, c, x[7], 10, 0x432aff97u);
    StepI(c, d, a, b, x[14], 15, 0xab9423a7u);
    StepI(b, c, d, a, x[5], 21, 0xfc93a039u);
    StepI(a, b, c, d, x[12], 6, 0x655b59c3u);
    StepI(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    StepI(c, d, a, b, x[10], 15, 0xffeff47du);
    StepI(b, c, d, a, x[1], 21, 0x85845dd1u);
    StepI(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    StepI(c, d, a, b, x[6], 15, 0xa3014314u);
    StepI(b, c, d, a, x[13], 21, 0x4e0811a1u);
    StepI(a, b, c, d, x[4], 6, 0xf7537e82u);
    StepI(d, a, b, c, x[11], 10, 0xbd3af235u);
    StepI(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    StepI(b, c, d, a, x[9], 21, 0xeb86d391u);
    // The block's result is added to the incoming state, so each block depends on every block
    // before it.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
    ::explicit_bzero(x, sizeof x);
}

} // namespace

// If this allocation fails, m_ctx stays null: Update then does nothing, and Final and CopyFrom
// return false.
CMd5Context::CMd5Context() : m_ctx(new (std::nothrow) Md5State) {}

CMd5Context::~CMd5Context()
{
    // Wiped before freeing so neither the partial input nor the chaining words stay in freed
    // memory.
    if (m_ctx != nullptr)
        ::explicit_bzero(m_ctx, sizeof *m_ctx);
    delete m_ctx;
}

void CMd5Context::Update(const void* data, std::size_t size)
{
    if (m_ctx == nullptr || size == 0 || !m_ok)
        return;
    auto p = static_cast<const std::uint8_t*>(data);
    // have is taken before the count grows: with 10 bytes pending and a 100-byte update, 54
    // complete the pending block, 46 remain, and 110 % 64 is also 46.
    std::size_t have = std::size_t(m_ctx->bytes % 64);
    m_ctx->bytes += size;
    if (have != 0) {
        const std::size_t take = std::min(size, 64 - have);
        std::memcpy(m_ctx->pending + have, p, take);
        p += take;
        size -= take;
        have += take;
        // Not enough to complete the block: the bytes wait in pending.
        if (have < 64)
            return;
        Block(m_ctx->abcd, m_ctx->pending);
    }
    for (; size >= 64; p += 64, size -= 64)
        Block(m_ctx->abcd, p);
    // Fewer than 64 bytes remain, and pending is free from offset 0 because any partial block was
    // completed above.
    std::memcpy(m_ctx->pending, p, size);
}

bool CMd5Context::Final(std::uint8_t digest[16])
{
    if (m_ctx == nullptr || !m_ok)
        return false;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    const std::uint64_t bits = m_ctx->bytes * 8;
    std::uint8_t tail[72] = {0x80};
    const std::size_t have = std::size_t(m_ctx->bytes % 64);
    // With 10 bytes fed, pad is 46 and 54 tail bytes complete one block; with 60 fed, pad is 60
    // and 68 bytes complete two; have = 56 needs all 72.
    const std::size_t pad = (have < 56 ? 56 : 120) - have;
    for (int i = 0; i < 8; ++i)
        tail[pad + std::size_t(i)] = std::uint8_t(bits >> (8 * i));
    // bits was taken before this Update raises the count, and m_ok is still true here, so the tail
    // is accepted.
    Update(tail, pad + 8);
    // Each chaining word is written low byte first.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = std::uint8_t(m_ctx->abcd[i] >> (8 * j));
    ::explicit_bzero(m_ctx, sizeof *m_ctx);
    m_ok = false; // finished: a further Update or Final is refused
    return true;
}

bool CMd5Context::CopyFrom(const CMd5Context& other)
{
    // m_ok is recomputed, so copying from a finished or failed context leaves this one refusing
    // input, even if it was usable before.
    m_ok = m_ctx != nullptr && other.m_ctx != nullptr && other.m_ok;
    if (m_ok)
        *m_ctx = *other.m_ctx;
    return m_ok;
}

std::wstring CMd5Context::ToText(const std::uint8_t digest[16])
{
    return platform::text::HexOf<wchar_t>(digest, 16);
}

bool Md5OfFile(const std::wstring& path, DWORD shareMode, std::wstring& text, bool& opened)
{
    // opened becomes true only once a handle exists, so callers can tell a file that would not
    // open from one that failed while being read.
    opened = false;
    HANDLE file =
        platform::fs::CreateFile(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return false;
    opened = true;

    CMd5Context md5;
    // The last error is set after closing, so it reports that the context could not get its state.
    if (!md5.Ok()) {
        platform::fs::CloseHandle(file);
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Large pieces keep the system calls few; the digest does not depend on
    // the piece size. The file is read as far as it reached when it was
    // opened: one that keeps growing cannot hold the reader.
    constexpr DWORD kPiece = 1u << 16;
    auto buffer = std::make_unique<std::uint8_t[]>(kPiece);
    std::int64_t left = 0;
    // The size is read once, and left then limits every read.
    bool ok = platform::fs::GetFileSizeEx(file, &left);
    while (ok && left > 0) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<std::int64_t>(kPiece, left));
        if (!platform::fs::ReadFile(file, buffer.get(), want, &got)) {
            ok = false;
            break;
        }
        // A zero read before left reaches 0 means the file shrank; the digest covers what was
        // read, and the call succeeds.
        if (got == 0)
            break;
        md5.Update(buffer.get(), got);
        left -= got;
    }
    // Taken before CloseHandle, so the close cannot replace the error the caller sees.
    const DWORD error = ok ? ERROR_SUCCESS : platform::GetLastError();
    platform::fs::CloseHandle(file);
    if (!ok) {
        platform::SetLastError(error);
        return false;
    }
    std::uint8_t digest[16];
    if (!md5.Final(digest)) {
        platform::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    text = CMd5Context::ToText(digest);
    return true;
}
