// CRijndael against the FIPS-197 examples and against openssl enc.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Rijndael.h"
#include "SafeStore.h"
#include "safestore_fixture.h"

using sstest::Bytes;

namespace {

// Each pair of hex digits becomes one byte, and a trailing odd digit is dropped because the loop
// needs i + 1 inside the string: "abc" gives the single byte 0xab. std::stoul throws on a pair
// that is not hex, which ends the test.
Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// Each 16-byte block is encrypted on its own under the same key, with no chaining between blocks,
// which is plain ECB; callers pass lengths that are whole multiples of 16.
Bytes EcbEncrypt(const Bytes& key, const Bytes& plain)
{
    CRijndael aes;
    // The key bytes are read straight from the vector, so every key handed in here has 16 bytes.
    aes.MakeKey(reinterpret_cast<const char*>(key.data()), nullptr);
    Bytes out(plain.size());
    for (size_t i = 0; i < plain.size(); i += 16)
        aes.EncryptBlock(reinterpret_cast<const char*>(plain.data() + i),
                         reinterpret_cast<char*>(out.data() + i));
    return out;
}

// This mirrors EcbEncrypt block for block, so EcbDecrypt(k, EcbEncrypt(k, p)) must give p back for
// any multiple-of-16 input.
Bytes EcbDecrypt(const Bytes& key, const Bytes& cipher)
{
    CRijndael aes;
    aes.MakeKey(reinterpret_cast<const char*>(key.data()), nullptr);
    Bytes out(cipher.size());
    for (size_t i = 0; i < cipher.size(); i += 16)
        aes.DecryptBlock(reinterpret_cast<const char*>(cipher.data() + i),
                         reinterpret_cast<char*>(out.data() + i));
    return out;
}

TEST(SafeStoreRijndael, Fips197Examples)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // Appendix B, the cipher example.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        // Appendix C.1, AES-128.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    // SCOPED_TRACE tags any failure with the key, so it is clear which of the two published
    // vectors broke.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Both directions are checked against the same row: the encryption must give the published
        // cipher, and decrypting that cipher must give the published plain text.
        EXPECT_EQ(sstest::Hex(EcbEncrypt(FromHex(c.key), FromHex(c.plain))), c.cipher);
        EXPECT_EQ(sstest::Hex(EcbDecrypt(FromHex(c.key), FromHex(c.cipher))), c.plain);
    }
}

TEST(SafeStoreRijndael, InPlaceAndRekeyed)
{
    CRijndael aes;
    const Bytes k1 = FromHex("000102030405060708090a0b0c0d0e0f");
    aes.MakeKey(reinterpret_cast<const char*>(k1.data()), nullptr);
    Bytes block = FromHex("00112233445566778899aabbccddeeff");
    char* p = reinterpret_cast<char*>(block.data());
    // Input and output are the same 16 bytes, so the block routines must finish reading a block
    // before they write it.
    aes.EncryptBlock(p, p);
    EXPECT_EQ(sstest::Hex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // A second key replaces the first completely.
    const Bytes k2 = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    aes.MakeKey(reinterpret_cast<const char*>(k2.data()), nullptr);
    const Bytes plain = FromHex("3243f6a8885a308d313198a2e0370734");
    // The buffer still holds the first cipher text; copying the new plain text over it gives the
    // second key a known input.
    std::copy(plain.begin(), plain.end(), block.begin());
    aes.EncryptBlock(p, p);
    EXPECT_EQ(sstest::Hex(block), "3925841d02dc09fbdc118597196a0b32");
    // Decrypting in place right after encrypting must restore the plain text under the second key.
    aes.DecryptBlock(p, p);
    EXPECT_EQ(sstest::Hex(block), "3243f6a8885a308d313198a2e0370734");
}

// Before any successful MakeKey, both block routines throw instead of running with an empty key
// schedule, and a null key is refused with its own message.
TEST(SafeStoreRijndael, Exceptions)
{
    CRijndael aes;
    char block[16] = {};
    try {
        aes.EncryptBlock(block, block);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Object not Initialized");
    }
    try {
        aes.DecryptBlock(block, block);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Object not Initialized");
    }
    try {
        aes.MakeKey(nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Empty key");
    }
    // MakeKey threw just before, so the object still has no key at this point.
    EXPECT_THROW(aes.MakeKey(block, nullptr, 24), std::exception); // only 16-byte keys here
}

class SafeStoreRijndaelOpenssl : public sstest::TempPrefixTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the skip below leaves the fixture set up as usual.
        sstest::TempPrefixTest::SetUp();
        m_openssl = sstest::FindTool("openssl");
        if (m_openssl.empty())
            GTEST_SKIP() << "openssl is not installed";
    }
    // openssl enc -aes-128-ecb -nopad over `in`; `decrypt` adds -d.
    Bytes Openssl(const Bytes& key, const Bytes& in, bool decrypt)
    {
        // Every call rewrites openssl.in and openssl.out in the temporary prefix, so calls must
        // run one after another. -nopad keeps openssl from adding a padding block, since all
        // inputs here are whole blocks, and ECB takes no IV.
        sstest::WriteHostFile(Host("openssl.in"), in);
        std::vector<std::string> argv = {m_openssl, "enc", "-aes-128-ecb", "-nopad", "-K", sstest::Hex(key)};
        if (decrypt)
            argv.push_back("-d");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; on failure the test still compares whatever the output file holds.
        EXPECT_EQ(sstest::RunTool(argv, Host("openssl.in"), Host("openssl.out")), 0);
        return sstest::ReadHostFile(Host("openssl.out"));
    }
    std::string m_openssl;
};

TEST_F(SafeStoreRijndaelOpenssl, AgreesOnRandomKeysAndData)
{
    // The data length 16 * (seed * 37) runs from 592 bytes for seed 1 to 4736 bytes for seed 8.
    // The key is seeded with seed * 1000, so that key and data do not share a seed.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes key = sstest::MakeData(16, 0, seed * 1000);
        const Bytes plain = sstest::MakeData(16 * (seed * 37), 0, seed);
        const Bytes ours = EcbEncrypt(key, plain);
        // Three checks: our encryption equals openssl's, openssl decrypts ours back to the plain
        // text, and our own decryption does the same.
        EXPECT_EQ(ours, Openssl(key, plain, false));
        EXPECT_EQ(Openssl(key, ours, true), plain);
        EXPECT_EQ(EcbDecrypt(key, ours), plain);
    }
}

// A whole container is plain AES-128-ECB under the repeated key text: the
// peer decrypts it to the header block and the zero-padded data.
TEST_F(SafeStoreRijndaelOpenssl, ContainerIsStandardEcb)
{
    const Bytes plain = sstest::MakeData(37, 1);
    unsigned char* out = nullptr;
    uint32_t n = 0;
    // EncryptBuffer allocates the container and hands it over through out; the caller frees it
    // with delete[] once it has been copied.
    ASSERT_EQ(SafeStore::EncryptBuffer(plain.data(), 37, &out, &n), SafeStore::SS_OK);
    const Bytes container(out, out + n);
    delete[] out;
    // The key is the 16 characters of the literal, without its terminating zero.
    const Bytes key(reinterpret_cast<const uint8_t*>("JX_ROWJX_ROWJX_R"),
                    reinterpret_cast<const uint8_t*>("JX_ROWJX_ROWJX_R") + 16);
    const Bytes clear = Openssl(key, container, true);
    // 64 bytes: a 16-byte header block, then the 37 data bytes rounded up to three blocks (48
    // bytes).
    ASSERT_EQ(clear.size(), 64u);
    EXPECT_EQ(sstest::Hex(clear.data(), 16), "2500000000000000e5e609f21c7a4ddf");
    // The data sits at bytes 16 to 52 of the clear text.
    EXPECT_EQ(Bytes(clear.begin() + 16, clear.begin() + 53), plain);
    // Bytes 53 to 63 are the 11 zero bytes that pad 37 up to 48.
    EXPECT_EQ(Bytes(clear.begin() + 53, clear.end()), Bytes(11, 0));
}

} // namespace
