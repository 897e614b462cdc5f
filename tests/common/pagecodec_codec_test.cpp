// pagecodec_codec_test.cpp - the page layout of CodecPage, checked against an
// output-feedback keystream computed block by block with our own AES
// (CRijndael), so the two AES implementations check each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PageCodec.h"
#include "Rijndael.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Verifies CodecPage's page format by rebuilding the expected coded page independently with
// CRijndael: AES-128 in output-feedback mode, seeded with the page number in little-endian order
// followed by a 12-byte nonce that the codec stores at the start of the reserve. StatePtr pairs
// CodecCreate with CodecFree, Make also sets the page geometry, Plain builds a patterned page with
// a zero reserve, and Write returns a copy of whatever buffer CodecPage hands back. Each test sets
// the geometry before it codes pages. The tests cover the layout, page 1's plain header bytes, how
// keys are cut or repeated, pass-through for empty keys, fresh nonces, the page number's part in
// the keystream and geometry limits.
struct StateDeleter {
    void operator()(CodecState* s) const { CodecFree(s); }
};
using StatePtr = std::unique_ptr<CodecState, StateDeleter>;

// EXPECT rather than ASSERT, so a failed setup still returns a state; the default reserve of 12 is
// exactly the nonce's length.
StatePtr Make(const std::string& key, int pageSize = 1024, int reserved = 12)
{
    StatePtr s(CodecCreate(key.data(), int(key.size())));
    EXPECT_TRUE(s);
    EXPECT_TRUE(CodecSetGeometry(s.get(), pageSize, reserved));
    return s;
}

// Usable bytes follow seed + 7*i modulo 256, e.g. seed 0x31 gives byte 2 = 0x3f; the last reserved
// bytes stay zero.
Bytes Plain(int pageSize, std::uint8_t seed, int reserved = 12)
{
    Bytes page(std::size_t(pageSize), 0);
    for (int i = 0; i < pageSize - reserved; ++i)
        page[std::size_t(i)] = std::uint8_t(seed + i * 7);
    return page;
}

// The expected coded page: AES-128-OFB from (pgno LE32 | nonce) over [0, U),
// page 1 bytes 16..23 left plain, the reserve copied.
Bytes Expected(const Bytes& plain, const std::uint8_t key16[16], std::uint32_t pgno,
               const std::uint8_t* nonce, int reserved)
{
    CRijndael aes;
    // No chain vector is given, and the key and the block are both 16 bytes.
    aes.MakeKey(reinterpret_cast<const char*>(key16), nullptr, 16, 16);
    // The counter block starts with pgno in little-endian order, e.g. 0x01020304 gives 04 03 02
    // 01, and the nonce fills bytes 4..15.
    std::uint8_t block[16] = {std::uint8_t(pgno), std::uint8_t(pgno >> 8), std::uint8_t(pgno >> 16),
                              std::uint8_t(pgno >> 24)};
    std::memcpy(block + 4, nonce, 12);
    const int usable = int(plain.size()) - reserved;
    Bytes out = plain;
    // The block is encrypted in place each round, so each keystream block is the encryption of the
    // previous one. A usable size of 1012 is 63 full blocks plus 4 bytes, so only the first 4
    // bytes of the last keystream block are used.
    for (int off = 0; off < usable; off += 16) {
        aes.EncryptBlock(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(block));
        for (int i = 0; i < 16 && off + i < usable; ++i)
            out[std::size_t(off + i)] ^= block[i];
    }
    // The oracle restores page 1's bytes 16..23 from the plain page after the XOR.
    if (pgno == 1)
        std::memcpy(out.data() + 16, plain.data() + 16, 8);
    return out;
}

// The page is taken by value so the caller's copy is not touched, and the result is copied from
// the pointer CodecPage returns, which may be a different buffer.
Bytes Write(CodecState* s, Bytes page, std::uint32_t pgno, int op = CODEC_OP_WRITE_DB)
{
    const auto* out = static_cast<const std::uint8_t*>(CodecPage(s, page.data(), pgno, op));
    return Bytes(out, out + page.size());
}

TEST(PageCodecLayout, WriteMatchesOutputFeedbackKeystream)
{
    struct Case {
        const char* name;
        int pageSize;
        int reserved;
        std::uint32_t pgno;
    } const cases[] = {
        {"ordinary page", 1024, 12, 7},
        {"page 1 keeps bytes 16..23", 1024, 12, 1},
        {"page number above 2^24", 4096, 12, 0x01020304},
        {"largest page", 65536, 12, 3},
        {"more reserve than the nonce", 1024, 20, 2},
    };
    const std::string key = "0123456789abcdef";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatePtr s = Make(key, c.pageSize, c.reserved);
        Bytes plain = Plain(c.pageSize, 0x31, c.reserved);
        // Reserve bytes past the nonce pass unchanged.
        for (int i = c.pageSize - c.reserved + 12; i < c.pageSize; ++i)
            plain[std::size_t(i)] = 0xa5;
        const Bytes coded = Write(s.get(), plain, c.pgno);
        // The nonce is drawn by the codec, so it is read from the coded output and then fed to the
        // oracle.
        const std::uint8_t* nonce = coded.data() + c.pageSize - c.reserved;
        const Bytes want =
            Expected(plain, reinterpret_cast<const std::uint8_t*>(key.data()), c.pgno, nonce, c.reserved);
        const int usable = c.pageSize - c.reserved;
        EXPECT_EQ(Bytes(coded.begin(), coded.begin() + usable), Bytes(want.begin(), want.begin() + usable));
        // Twelve zero bytes would mean no nonce was written into the reserve.
        EXPECT_NE(Bytes(nonce, nonce + 12), Bytes(12, 0));
        for (int i = c.pageSize - c.reserved + 12; i < c.pageSize; ++i)
            EXPECT_EQ(coded[std::size_t(i)], 0xa5);

        // And back: the page reads as written, with the nonce bytes zero again.
        Bytes read = coded;
        // Reading decodes in place and returns the caller's own pointer.
        EXPECT_EQ(CodecPage(s.get(), read.data(), c.pgno, CODEC_OP_READ), read.data());
        Bytes expectRead = plain;
        // After a read the nonce area is expected to hold zeros, while bytes after the nonce keep
        // their values.
        std::memset(expectRead.data() + c.pageSize - c.reserved, 0, 12);
        EXPECT_EQ(read, expectRead);
    }
}

TEST(PageCodecLayout, Page1HeaderStaysPlainAndMagicDoesNot)
{
    StatePtr s = Make("k");
    Bytes page = Plain(1024, 0);
    // The copy takes 16 bytes, the string's terminating zero included, so the whole first 16 bytes
    // are fixed header text.
    std::memcpy(page.data(), "SQLite format 3", 16);
    const Bytes coded = Write(s.get(), page, 1);
    EXPECT_NE(std::memcmp(coded.data(), page.data(), 16), 0);
    EXPECT_EQ(std::memcmp(coded.data() + 16, page.data() + 16, 8), 0);
    EXPECT_NE(std::memcmp(coded.data() + 24, page.data() + 24, 8), 0);
}

TEST(PageCodecLayout, KeysRepeatAndAreCutAt16Bytes)
{
    // Same bytes for the same nonce: the nonce is fixed by decoding the first
    // write's output with each state (the nonce travels in the page).
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    } const cases[] = {
        {"32 characters vs their first 16", "C9E31D07B5AA4c83E06B7F1D2C5A91E4", "C9E31D07B5AA4c83", true},
        {"5 bytes vs the key repeated", std::string("ab\0de", 5),
         std::string("ab\0deab\0deab\0deab\0dea", 21), true},
        {"keys differing in byte 17 only", "0123456789abcdefX", "0123456789abcdefY", true},
        {"different keys", "0123456789abcdef", "0123456789abcdeg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatePtr a = Make(c.a), b = Make(c.b);
        // Only state a codes the page, so equal decodings mean both states use the same effective
        // key.
        const Bytes coded = Write(a.get(), Plain(1024, 9), 5);
        Bytes viaA = coded, viaB = coded;
        CodecPage(a.get(), viaA.data(), 5, CODEC_OP_READ);
        CodecPage(b.get(), viaB.data(), 5, CODEC_OP_READ);
        EXPECT_EQ(viaA == viaB, c.same);
    }
    // The key buffer holds the key repeated to 16 bytes, and len reports the given length, capped
    // at 16.
    int len = 0;
    StatePtr five(CodecCreate("abcde", 5));
    EXPECT_EQ(std::memcmp(CodecKeyBytes(five.get(), &len), "abcdeabcdeabcdea", 16), 0);
    EXPECT_EQ(len, 5);
    StatePtr longKey(CodecCreate("C9E31D07B5AA4c83E06B7F1D2C5A91E4", 32));
    CodecKeyBytes(longKey.get(), &len);
    EXPECT_EQ(len, 16);
}

TEST(PageCodecLayout, EmptyKeyPassesPagesThroughUntouched)
{
    // Both zero and negative lengths make the state pass pages through, whatever the key text.
    for (int n : {0, -1}) {
        StatePtr s(CodecCreate("ignored", n));
        ASSERT_TRUE(CodecSetGeometry(s.get(), 1024, 12));
        EXPECT_TRUE(CodecIsPassThrough(s.get()));
        Bytes page = Plain(1024, 3);
        const Bytes before = page;
        for (int op : {CODEC_OP_WRITE_DB, CODEC_OP_WRITE_JOURNAL, CODEC_OP_READ, CODEC_OP_REREAD}) {
            EXPECT_EQ(CodecPage(s.get(), page.data(), 4, op), page.data());
            // Each op leaves the page unchanged and returns the page's own pointer.
            EXPECT_EQ(page, before); // no nonce drawn into the reserve either
        }
    }
    StatePtr none(CodecCreate(nullptr, 16));
    EXPECT_TRUE(CodecIsPassThrough(none.get()));
}

TEST(PageCodecLayout, EveryWriteDrawsAFreshNonce)
{
    StatePtr s = Make("secret");
    const Bytes plain = Plain(1024, 1);
    const Bytes first = Write(s.get(), plain, 2);
    const Bytes second = Write(s.get(), plain, 2);
    // Apart from the nonce, the same plain page codes differently on each write, because the nonce
    // feeds the keystream.
    EXPECT_NE(Bytes(first.begin(), first.end() - 12), Bytes(second.begin(), second.end() - 12));
    EXPECT_NE(Bytes(first.end() - 12, first.end()), Bytes(second.end() - 12, second.end()));
    // The caller's copy carries the nonce of the last write.
    Bytes mine = plain;
    // With the journal op, the caller's buffer gets the nonce in its reserve at offset 1012 while
    // its usable bytes stay plain; the coded bytes come back in the returned buffer.
    const auto* out =
        static_cast<const std::uint8_t*>(CodecPage(s.get(), mine.data(), 2, CODEC_OP_WRITE_JOURNAL));
    EXPECT_EQ(std::memcmp(mine.data() + 1012, out + 1012, 12), 0);
    EXPECT_EQ(std::memcmp(mine.data(), plain.data(), 1012), 0);
}

TEST(PageCodecLayout, PageNumberIsPartOfTheKeystream)
{
    StatePtr s = Make("secret");
    const Bytes plain = Plain(1024, 1);
    const Bytes coded = Write(s.get(), plain, 10);
    Bytes right = coded, wrong = coded;
    CodecPage(s.get(), right.data(), 10, CODEC_OP_READ);
    // Decoding under a neighbouring page number uses a different counter block, so the bytes do
    // not come back as the plain page.
    CodecPage(s.get(), wrong.data(), 11, CODEC_OP_READ);
    EXPECT_EQ(right, plain);
    EXPECT_NE(wrong, plain);
}

TEST(PageCodecLayout, GeometryLimits)
{
    StatePtr s(CodecCreate("k", 1));
    struct Case {
        int pageSize, reserved;
        bool ok;
    } const cases[] = {
        {512, 12, true},    {65536, 255, true}, {511, 12, false},
        {65537, 12, false}, {512, 33, false}, // usable size below 480
        {1024, 256, false}, {1024, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecSetGeometry(s.get(), c.pageSize, c.reserved), c.ok) << c.pageSize << "/" << c.reserved;
}

} // namespace
