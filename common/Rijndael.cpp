// Rijndael.cpp: AES-128 block encryption and decryption.
//
// The round tables are derived at compile time from GF(2^8) arithmetic (the
// S-box is the multiplicative inverse followed by the affine map), so there
// is no hand-typed table to get wrong. Words are big-endian columns.
#include "Rijndael.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

// Multiplies by shift and add, reducing by 0x1b whenever the top bit shifts out. This is
// multiplication modulo x^8+x^4+x^3+x+1; for example, GfMul(0x57, 0x83) is 0xc1.
constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            p ^= a;
        const bool hi = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (hi)
            a ^= 0x1b;
        b >>= 1;
    }
    return p;
}

// Zero has no inverse and maps to 0, as the S-box definition requires.
constexpr uint8_t GfInverse(uint8_t x)
{
    if (x == 0)
        return 0;
    // x^254 is the inverse in GF(2^8).
    uint8_t result = 1;
    uint8_t base = x;
    // Square-and-multiply over the bits of 254 (binary 11111110).
    for (int e = 254; e > 0; e >>= 1) {
        if (e & 1)
            result = GfMul(result, base);
        base = GfMul(base, base);
    }
    return result;
}

constexpr uint8_t Rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// Te[k] and Td[k] are the same column table rotated right by 8k bits. One lookup per state byte
// then gives that byte's combined SubBytes and MixColumns contribution, or their inverses, for its
// position in the column.
struct Tables {
    std::array<uint8_t, 256> S{};
    std::array<uint8_t, 256> Si{};
    std::array<std::array<uint32_t, 256>, 4> Te{};
    std::array<std::array<uint32_t, 256>, 4> Td{};
};

constexpr uint32_t Rotr32(uint32_t x, int n)
{
    // n == 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr Tables MakeTables()
{
    Tables t;
    for (int i = 0; i < 256; ++i) {
        const uint8_t inv = GfInverse(static_cast<uint8_t>(i));
        // The affine map; since the inverse of 0 is 0, S[0] comes out as 0x63.
        const uint8_t s =
            static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.S[i] = s;
        t.Si[s] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.S[i];
        // The encryption column is (2s, s, s, 3s) and the decryption column is (14, 9, 13, 11)
        // times Si, both packed big-endian.
        const uint32_t e =
            (uint32_t(GfMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | uint32_t(GfMul(s, 3));
        const uint8_t si = t.Si[i];
        const uint32_t d = (uint32_t(GfMul(si, 14)) << 24) | (uint32_t(GfMul(si, 9)) << 16) |
                           (uint32_t(GfMul(si, 13)) << 8) | uint32_t(GfMul(si, 11));
        for (int k = 0; k < 4; ++k) {
            t.Te[k][i] = Rotr32(e, 8 * k);
            t.Td[k][i] = Rotr32(d, 8 * k);
        }
    }
    return t;
}

// constexpr forces the tables to be computed by the compiler, so no runtime setup is needed before
// use.
constexpr Tables kT = MakeTables();

inline uint32_t LoadBE(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

inline void StoreBE(char* p, uint32_t v)
{
    auto* b = reinterpret_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

inline uint32_t SubWord(uint32_t w)
{
    return (uint32_t(kT.S[w >> 24]) << 24) | (uint32_t(kT.S[(w >> 16) & 0xff]) << 16) |
           (uint32_t(kT.S[(w >> 8) & 0xff]) << 8) | uint32_t(kT.S[w & 0xff]);
}

// Used in MakeKey to turn encryption round keys into those of the equivalent inverse cipher.
inline uint32_t InvMixColumn(uint32_t w)
{
    // Td applied to S(x) cancels the inverse S-box, leaving InvMixColumns.
    return kT.Td[0][kT.S[w >> 24]] ^ kT.Td[1][kT.S[(w >> 16) & 0xff]] ^ kT.Td[2][kT.S[(w >> 8) & 0xff]] ^
           kT.Td[3][kT.S[w & 0xff]];
}

} // namespace

CRijndael::CRijndael() = default;

// Writes through a volatile pointer so the compiler cannot drop the zeroing stores as dead.
CRijndael::~CRijndael()
{
    // Round keys are key material: do not leave them in freed memory.
    volatile uint32_t* p = &m_Ke[0][0];
    for (size_t i = 0; i < sizeof(m_Ke) / sizeof(uint32_t); ++i)
        p[i] = 0;
    p = &m_Kd[0][0];
    for (size_t i = 0; i < sizeof(m_Kd) / sizeof(uint32_t); ++i)
        p[i] = 0;
    p = tk;
    for (size_t i = 0; i < MAX_KC; ++i)
        p[i] = 0;
}

// Only a 16-byte key and a 16-byte block are accepted, giving 10 rounds. The expansion yields 44
// words: 11 round keys of 4 columns. rcon doubles in GF(2^8) at each fourth word: 01, 02, …, 80,
// 1b, 36. chain is stored as the starting chain value, or zeros when null.
void CRijndael::MakeKey(const char* key, const char* chain, int keylength, int blockSize)
{
    if (key == nullptr)
        throw std::runtime_error("Empty key");
    if (keylength != 16)
        throw std::runtime_error("Incorrect key length");
    if (blockSize != 16)
        throw std::runtime_error("Incorrect block length");

    m_keylength = keylength;
    m_blockSize = blockSize;
    m_iROUNDS = 10;
    if (chain != nullptr)
        std::memcpy(m_chain0, chain, blockSize);
    else
        std::memset(m_chain0, 0, sizeof(m_chain0));
    std::memcpy(m_chain, m_chain0, sizeof(m_chain));

    constexpr int kNk = 4;
    constexpr int kWords = 4 * (10 + 1);
    uint32_t w[kWords];
    for (int i = 0; i < kNk; ++i)
        tk[i] = w[i] = LoadBE(key + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = kNk; i < kWords; ++i) {
        uint32_t temp = w[i - 1];
        if (i % kNk == 0) {
            // RotWord, then SubWord, then rcon XORed into the top byte.
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
            rcon = GfMul(static_cast<uint8_t>(rcon), 2);
        }
        w[i] = w[i - kNk] ^ temp;
    }
    for (int r = 0; r <= m_iROUNDS; ++r)
        for (int c = 0; c < 4; ++c)
            m_Ke[r][c] = w[4 * r + c];
    // Decryption keys are the encryption keys in reverse order. Every round but the first and last
    // passes through InvMixColumn, so DecryptBlock can use the same table-round form as
    // EncryptBlock.
    for (int r = 0; r <= m_iROUNDS; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = m_Ke[m_iROUNDS - r][c];
            m_Kd[r][c] = (r == 0 || r == m_iROUNDS) ? k : InvMixColumn(k);
        }
    // The full schedule was only a temporary; it is wiped before return, like the member keys in
    // the destructor.
    volatile uint32_t* wipe = w;
    for (int i = 0; i < kWords; ++i)
        wipe[i] = 0;
    m_bKeyInit = true;
}

// Throws until MakeKey has run. The initial AddRoundKey is followed by 9 table rounds and a final
// round with S-box lookups only, since the last round has no MixColumns. ShiftRows appears as
// taking each output column's bytes from s(c), s(c+1), s(c+2), s(c+3).
void CRijndael::EncryptBlock(const char* in, char* result)
{
    if (!m_bKeyInit)
        throw std::runtime_error("Object not Initialized");
    const auto& Te = kT.Te;
    uint32_t s0 = LoadBE(in) ^ m_Ke[0][0];
    uint32_t s1 = LoadBE(in + 4) ^ m_Ke[0][1];
    uint32_t s2 = LoadBE(in + 8) ^ m_Ke[0][2];
    uint32_t s3 = LoadBE(in + 12) ^ m_Ke[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const uint32_t* k = m_Ke[r];
        t[0] = Te[0][s0 >> 24] ^ Te[1][(s1 >> 16) & 0xff] ^ Te[2][(s2 >> 8) & 0xff] ^ Te[3][s3 & 0xff] ^ k[0];
        t[1] = Te[0][s1 >> 24] ^ Te[1][(s2 >> 16) & 0xff] ^ Te[2][(s3 >> 8) & 0xff] ^ Te[3][s0 & 0xff] ^ k[1];
        t[2] = Te[0][s2 >> 24] ^ Te[1][(s3 >> 16) & 0xff] ^ Te[2][(s0 >> 8) & 0xff] ^ Te[3][s1 & 0xff] ^ k[2];
        t[3] = Te[0][s3 >> 24] ^ Te[1][(s0 >> 16) & 0xff] ^ Te[2][(s1 >> 8) & 0xff] ^ Te[3][s2 & 0xff] ^ k[3];
        s0 = t[0];
        s1 = t[1];
        s2 = t[2];
        s3 = t[3];
    }
    const auto& S = kT.S;
    const uint32_t* k = m_Ke[m_iROUNDS];
    auto last = [&](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t key) {
        return ((uint32_t(S[a0 >> 24]) << 24) | (uint32_t(S[(a1 >> 16) & 0xff]) << 16) |
                (uint32_t(S[(a2 >> 8) & 0xff]) << 8) | uint32_t(S[a3 & 0xff])) ^
               key;
    };
    a[0] = last(s0, s1, s2, s3, k[0]);
    a[1] = last(s1, s2, s3, s0, k[1]);
    a[2] = last(s2, s3, s0, s1, k[2]);
    a[3] = last(s3, s0, s1, s2, k[3]);
    for (int c = 0; c < 4; ++c)
        StoreBE(result + 4 * c, a[c]);
}

// Same shape as EncryptBlock, using the Kd keys. The inverse row shift takes bytes from s(c),
// s(c-1), s(c-2), s(c-3), which is why s3 and s1 swap places compared with encryption.
void CRijndael::DecryptBlock(const char* in, char* result)
{
    if (!m_bKeyInit)
        throw std::runtime_error("Object not Initialized");
    const auto& Td = kT.Td;
    uint32_t s0 = LoadBE(in) ^ m_Kd[0][0];
    uint32_t s1 = LoadBE(in + 4) ^ m_Kd[0][1];
    uint32_t s2 = LoadBE(in + 8) ^ m_Kd[0][2];
    uint32_t s3 = LoadBE(in + 12) ^ m_Kd[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const uint32_t* k = m_Kd[r];
        t[0] = Td[0][s0 >> 24] ^ Td[1][(s3 >> 16) & 0xff] ^ Td[2][(s2 >> 8) & 0xff] ^ Td[3][s1 & 0xff] ^ k[0];
        t[1] = Td[0][s1 >> 24] ^ Td[1][(s0 >> 16) & 0xff] ^ Td[2][(s3 >> 8) & 0xff] ^ Td[3][s2 & 0xff] ^ k[1];
        t[2] = Td[0][s2 >> 24] ^ Td[1][(s1 >> 16) & 0xff] ^ Td[2][(s0 >> 8) & 0xff] ^ Td[3][s3 & 0xff] ^ k[2];
        t[3] = Td[0][s3 >> 24] ^ Td[1][(s2 >> 16) & 0xff] ^ Td[2][(s1 >> 8) & 0xff] ^ Td[3][s0 & 0xff] ^ k[3];
        s0 = t[0];
        s1 = t[1];
        s2 = t[2];
        s3 = t[3];
    }
    const auto& Si = kT.Si;
    const uint32_t* k = m_Kd[m_iROUNDS];
    auto last = [&](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t key) {
        return ((uint32_t(Si[a0 >> 24]) << 24) | (uint32_t(Si[(a1 >> 16) & 0xff]) << 16) |
                (uint32_t(Si[(a2 >> 8) & 0xff]) << 8) | uint32_t(Si[a3 & 0xff])) ^
               key;
    };
    a[0] = last(s0, s3, s2, s1, k[0]);
    a[1] = last(s1, s0, s3, s2, k[1]);
    a[2] = last(s2, s1, s0, s3, k[2]);
    a[3] = last(s3, s2, s1, s0, k[3]);
    for (int c = 0; c < 4; ++c)
        StoreBE(result + 4 * c, a[c]);
}
