// SafeStore containers and LZMA-alone streams, with xz as the outside peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "LzmaCoder.h"
#include "Rijndael.h"
#include "SafeStore.h"
#include "safestore_fixture.h"

using namespace SafeStore;
using namespace SafeStore::IOInterface;
using sstest::Bytes;

namespace {

// Eight bytes that follow the 64-bit plain length in a container's first block, as checked in
// SizesAndHeaderBlock.
const uint8_t kMagic[8] = {0xe5, 0xe6, 0x09, 0xf2, 0x1c, 0x7a, 0x4d, 0xdf};

// An owned result buffer of the buffer forms.
struct Owned {
    unsigned char* p = nullptr;
    uint32_t n = 0;
    // Frees with delete[], so the buffer forms must hand out new[] memory; several tests check
    // that p is still null after a call that fails.
    ~Owned() { delete[] p; }
    Bytes bytes() const { return Bytes(p, p + n); }
};

// A CSSMemoryOut that owns its buffer, with the data as bytes.
struct MemOut {
    unsigned char* buffer = nullptr;
    CSSMemoryOut out{&buffer, true, 0, 4096};
    // The length comes from GetSize, not from the buffer's capacity, so only the bytes actually
    // written are returned.
    Bytes bytes()
    {
        uint64_t n = 0;
        out.GetSize(&n);
        return Bytes(buffer, buffer + n);
    }
};

// Uses EXPECT rather than ASSERT, so a failed encryption is reported and whatever was written is
// still returned to the caller.
Bytes Encrypt(const char* key, const Bytes& plain)
{
    CSSMemoryIn in(plain.data(), plain.size());
    MemOut out;
    EXPECT_EQ(EncryptStream(key, &out.out, &in), SS_OK);
    return out.bytes();
}

// The plain header block of a container under a key text.
Bytes DecryptFirstBlock(const char* key, const Bytes& container)
{
    // Reads only the first 16 bytes of container, so the container must hold at least one whole
    // block.
    unsigned char k[16];
    EXPECT_EQ(MakeCipherKey(key, k), SS_OK);
    CRijndael aes;
    aes.MakeKey(reinterpret_cast<const char*>(k), nullptr);
    Bytes block(16);
    aes.DecryptBlock(reinterpret_cast<const char*>(container.data()), reinterpret_cast<char*>(block.data()));
    return block;
}

// Little-endian: byte i holds bits 8i to 8i+7, so LE64(300) is 2c 01 followed by six zero bytes.
Bytes LE64(uint64_t v)
{
    Bytes b(8);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// Streams that fail on the Nth call, to prove every stream error passes up
// unchanged and nothing crashes half-way.
class FaultyOut : public ISSOutput {
public:
    // failAt counts from zero over the Seek, SetSize and Write calls; GetSize always passes
    // through and is not counted.
    FaultyOut(int failAt, int32_t code) : m_failAt(failAt), m_code(code) {}
    int32_t GetSize(uint64_t* s) override { return m_mem.out.GetSize(s); }
    int32_t Seek(int64_t o, uint32_t w, uint64_t* p) override
    {
        return Fail() ? m_code : m_mem.out.Seek(o, w, p);
    }
    int32_t SetSize(uint64_t s) override { return Fail() ? m_code : m_mem.out.SetSize(s); }
    int32_t Write(const void* b, uint32_t n, uint32_t* d) override
    {
        return Fail() ? m_code : m_mem.out.Write(b, n, d);
    }
    // True once the call at index failAt has been made, meaning the fault was injected; the sweeps
    // stop at the first run where it stays false.
    bool Fired() const { return m_calls > m_failAt; }

private:
    // Post-increment: only the call whose index equals m_failAt fails, and every earlier and later
    // call goes through to the memory stream.
    bool Fail() { return m_calls++ == m_failAt; }
    MemOut m_mem;
    int m_failAt;
    int m_calls = 0;
    int32_t m_code;
};

class FaultyIn : public ISSInput {
public:
    // Unlike FaultyOut, every method is counted here, including GetSize, so the size query is also
    // a fault point.
    FaultyIn(const Bytes& data, int failAt, int32_t code)
        : m_in(data.data(), data.size()), m_failAt(failAt), m_code(code)
    {
    }
    int32_t GetSize(uint64_t* s) override { return Fail() ? m_code : m_in.GetSize(s); }
    int32_t Seek(int64_t o, uint32_t w, uint64_t* p) override { return Fail() ? m_code : m_in.Seek(o, w, p); }
    int32_t Read(void* b, uint32_t n, uint32_t* d) override { return Fail() ? m_code : m_in.Read(b, n, d); }
    bool Fired() const { return m_calls > m_failAt; }

private:
    bool Fail() { return m_calls++ == m_failAt; }
    CSSMemoryIn m_in;
    int m_failAt;
    int m_calls = 0;
    int32_t m_code;
};

// ------------------------------------------------------------- containers

TEST(SafeStoreContainer, SizesAndHeaderBlock)
{
    struct Case {
        uint64_t plain;
        size_t total;
    } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {20, 48}, {32, 48}, {33, 64}, {4096, 4112}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = sstest::MakeData(c.plain, 0, static_cast<uint32_t>(c.plain));
        const Bytes container = Encrypt("secret key text!", plain);
        ASSERT_EQ(container.size(), c.total);
        // Expected header block: the plain length as a 64-bit little-endian value, then the eight
        // magic bytes.
        Bytes header = LE64(c.plain);
        header.insert(header.end(), kMagic, kMagic + 8);
        EXPECT_EQ(DecryptFirstBlock("secret key text!", container), header);

        if (c.plain != 0) { // the buffer form makes the same container under its pass phrase
            Owned buf;
            ASSERT_EQ(EncryptBuffer(plain.data(), static_cast<uint32_t>(plain.size()), &buf.p, &buf.n),
                      SS_OK);
            EXPECT_EQ(buf.bytes(), Encrypt("JX_ROW", plain));
        }

        // Back again, stream and buffer forms.
        CSSMemoryIn in(container.data(), container.size());
        MemOut out;
        ASSERT_EQ(DecryptStream("secret key text!", &in, &out.out), SS_OK);
        EXPECT_EQ(out.bytes(), plain);
        if (c.plain != 0) {
            // The buffer decrypt only opens a container made under the pass phrase, not one made
            // under the test key.
            const Bytes jx = Encrypt("JX_ROW", plain);
            Owned back;
            ASSERT_EQ(DecryptBuffer(jx.data(), static_cast<uint32_t>(jx.size()), &back.p, &back.n), SS_OK);
            EXPECT_EQ(back.bytes(), plain);
        }
    }
}

TEST(SafeStoreContainer, PaddingIsZeroBytes)
{
    const Bytes plain = {1, 2, 3};
    const Bytes container = Encrypt("k", plain);
    unsigned char k[16];
    MakeCipherKey("k", k);
    CRijndael aes;
    aes.MakeKey(reinterpret_cast<const char*>(k), nullptr);
    char block[16];
    aes.DecryptBlock(reinterpret_cast<const char*>(container.data() + 16), block);
    // Brace initialisation leaves bytes 3 to 15 zero, so a match shows the tail of the last block
    // is filled with zeros.
    const char expect[16] = {1, 2, 3};
    EXPECT_EQ(0, std::memcmp(block, expect, 16));
}

TEST(SafeStoreContainer, KeyTexts)
{
    unsigned char key[16];
    ASSERT_EQ(MakeCipherKey("abcd", key), SS_OK);
    EXPECT_EQ(0, std::memcmp(key, "abcdabcdabcdabcd", 16)); // four characters repeated four times
    ASSERT_EQ(MakeCipherKey("0123456789abcdefWXYZ", key), SS_OK);
    EXPECT_EQ(0, std::memcmp(key, "0123456789abcdef", 16)); // cut to the first 16
    ASSERT_EQ(MakeCipherKey("JX_ROW", key), SS_OK);
    // Six characters fill 16 as two whole copies plus the first four.
    EXPECT_EQ(0, std::memcmp(key, "JX_ROWJX_ROWJX_R", 16));
    EXPECT_EQ(MakeCipherKey("", key), SS_E_INVALIDARG);
    EXPECT_EQ(MakeCipherKey(nullptr, key), SS_E_INVALIDARG);

    const Bytes plain = sstest::MakeData(50, 1);
    struct Case {
        const char* encryptKey;
        const char* decryptKey;
        int32_t rc;
    } cases[] = {
        {"0123456789abcdefWXYZ", "0123456789abcdef", SS_OK}, // 20 characters act as their first 16
        {"abcd", "abcdabcdabcdabcd", SS_OK},
        {"abcd", "abce", SS_E_MAGIC},
        {"JX_ROW", "jx_row", SS_E_MAGIC},
    };
    // Key texts that yield the same 16 key bytes open each other's containers, while a one-letter
    // or letter-case difference fails the magic check.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encryptKey) + " / " + c.decryptKey);
        const Bytes container = Encrypt(c.encryptKey, plain);
        CSSMemoryIn in(container.data(), container.size());
        MemOut out;
        EXPECT_EQ(DecryptStream(c.decryptKey, &in, &out.out), c.rc);
        if (c.rc == SS_OK) {
            EXPECT_EQ(out.bytes(), plain);
        } else {
            EXPECT_TRUE(out.bytes().empty()); // nothing written for a wrong key
        }
    }
}

TEST(SafeStoreContainer, BadArguments)
{
    // Forty bytes of 7 are not a whole number of blocks for DecryptBuffer, and the first 32 of
    // them form a non-container for the magic case.
    const Bytes some(40, 7);
    MemOut out;
    CSSMemoryIn in(some.data(), some.size());
    Owned buf;
    struct Case {
        const char* name;
        int32_t rc;
        int32_t expect;
    } cases[] = {
        {"EncryptStream null key", EncryptStream(nullptr, &out.out, &in), SS_E_INVALIDARG},
        {"EncryptStream empty key", EncryptStream("", &out.out, &in), SS_E_INVALIDARG},
        {"EncryptStream null out", EncryptStream("k", nullptr, &in), SS_E_INVALIDARG},
        {"DecryptStream null in", DecryptStream("k", nullptr, &out.out), SS_E_INVALIDARG},
        {"DecryptStream empty key", DecryptStream("", &in, &out.out), SS_E_INVALIDARG},
        {"EncryptBuffer length 0", EncryptBuffer(some.data(), 0, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"EncryptBuffer null in", EncryptBuffer(nullptr, 4, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"EncryptBuffer null out", EncryptBuffer(some.data(), 4, nullptr, &buf.n), SS_E_INVALIDARG},
        {"DecryptBuffer 40 bytes", DecryptBuffer(some.data(), 40, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"DecryptBuffer 0 bytes", DecryptBuffer(some.data(), 0, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"DecryptBuffer null length", DecryptBuffer(some.data(), 32, &buf.p, nullptr), SS_E_INVALIDARG},
        {"DecryptBuffer not a container", DecryptBuffer(some.data(), 32, &buf.p, &buf.n), SS_E_MAGIC},
        {"CompressStream null", CompressStream(nullptr, &out.out, 16), SS_E_INVALIDARG},
        {"DecompressStream null", DecompressStream(&out.out, nullptr), SS_E_INVALIDARG},
        {"CompressBuffer length 0", CompressBuffer(some.data(), 0, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"DecompressBuffer length 0", DecompressBuffer(some.data(), 0, &buf.p, &buf.n), SS_E_INVALIDARG},
        {"CompressAndEncrypt empty key", CompressAndEncrypt("", &in, &out.out, 16), SS_E_INVALIDARG},
        {"DecryptAndDecompress null key", DecryptAndDecompress(nullptr, &in, &out.out), SS_E_INVALIDARG},
    };
    // Every call runs in order while the array is built, before any check; here each rc is
    // compared with its expected code.
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, c.expect) << c.name;
    EXPECT_EQ(buf.p, nullptr); // no failing call handed out a buffer
}

// Containers whose header promises more than is there: refused, no over-read.
TEST(SafeStoreContainer, TruncatedContainers)
{
    const Bytes plain = sstest::MakeData(100, 0);
    Owned full;
    ASSERT_EQ(EncryptBuffer(plain.data(), 100, &full.p, &full.n), SS_OK);
    // 100 bytes round up to 112, plus the 16-byte header.
    ASSERT_EQ(full.n, 128u);
    // Each cut keeps whole blocks but fewer than the header's length asks for; 16 leaves the
    // header with no data at all.
    for (uint32_t cut : {16u, 32u, 64u, 112u}) {
        SCOPED_TRACE(cut);
        // Exactly `cut` bytes on the heap, so an over-read shows under a sanitizer.
        std::unique_ptr<unsigned char[]> part(new unsigned char[cut]);
        std::memcpy(part.get(), full.p, cut);
        Owned out;
        EXPECT_EQ(DecryptBuffer(part.get(), cut, &out.p, &out.n), SS_E_RANGE);
        EXPECT_EQ(out.p, nullptr);

        const Bytes stream = Encrypt("key", plain);
        // The stream form sees the same cut through a memory input limited to cut bytes, and must
        // write nothing.
        CSSMemoryIn in(stream.data(), cut);
        MemOut mo;
        EXPECT_EQ(DecryptStream("key", &in, &mo.out), SS_E_RANGE);
        EXPECT_TRUE(mo.bytes().empty());
    }
    // Shorter than one block: not a container.
    const Bytes stream = Encrypt("key", plain);
    // Ten bytes cannot hold the header block, so the result is SS_E_MAGIC rather than SS_E_RANGE.
    CSSMemoryIn shortIn(stream.data(), 10);
    MemOut mo;
    EXPECT_EQ(DecryptStream("key", &shortIn, &mo.out), SS_E_MAGIC);
    // Extra bytes after a whole container are not an error.
    Bytes longer = stream;
    longer.resize(longer.size() + 32, 0xaa);
    CSSMemoryIn longIn(longer.data(), longer.size());
    MemOut mo2;
    EXPECT_EQ(DecryptStream("key", &longIn, &mo2.out), SS_OK);
    EXPECT_EQ(mo2.bytes(), plain);
}

TEST(SafeStoreContainer, StreamFailuresPassThrough)
{
    const Bytes plain = sstest::MakeData(40, 0); // header + 3 blocks
    const Bytes container = Encrypt("key", plain);

    for (int32_t code : {SS_E_IO, SS_E_OUTOFMEMORY, SS_E_RANGE}) {
        // Raises the fault index by one each round until a whole run finishes without reaching it,
        // so every output call index is tried once per code.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "code " << code << " call " << n);
            // Output fails on call n.
            CSSMemoryIn in(plain.data(), plain.size());
            FaultyOut out(n, code);
            const int32_t rc = EncryptStream("key", &out, &in);
            // Fault not reached: this run is the plain success case and ends the sweep.
            if (!out.Fired()) {
                EXPECT_EQ(rc, SS_OK);
                break;
            }
            // Sizing failures other than lack of memory read "cannot be sized".
            const int32_t expect = (n == 0 && code != SS_E_OUTOFMEMORY) ? SS_E_FAIL : code;
            EXPECT_EQ(rc, expect);
        }
        // The same sweep on the input side, where FaultyIn also counts the size query as a call.
        for (int n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << "decrypt input, code " << code << " call " << n);
            FaultyIn in(container, n, code);
            MemOut out;
            const int32_t rc = DecryptStream("key", &in, &out.out);
            if (!in.Fired()) {
                EXPECT_EQ(rc, SS_OK);
                break;
            }
            // A failing size query is only a missing check, never an error.
            if (rc != SS_OK) {
                EXPECT_EQ(rc, code);
            }
        }
    }
}

// The LZMA and combined forms under every failing stream call: the failing
// code itself (size or seek, before coding) or -5 (inside the coder), never
// a crash or a success with wrong data.
TEST(SafeStoreLzma, StreamFailuresEndWithACode)
{
    const Bytes plain = sstest::MakeData(300, 0);
    MemOut sealedOut;
    CSSMemoryIn plainIn(plain.data(), plain.size());
    ASSERT_EQ(CompressAndEncrypt("key", &plainIn, &sealedOut.out, 16), SS_OK);
    const Bytes sealed = sealedOut.bytes();
    MemOut packedOut;
    CSSMemoryIn plainIn2(plain.data(), plain.size());
    ASSERT_EQ(CompressStream(&plainIn2, &packedOut.out, 16), SS_OK);
    const Bytes packed = packedOut.bytes();

    const int32_t code = SS_E_OUTOFMEMORY;
    // Accepts the injected code, SS_E_IO or SS_E_FAIL; SS_OK is not among them, so a success after
    // a fault fails the check unless a form allows it separately.
    auto allowed = [&](int32_t rc) { return rc == code || rc == SS_E_IO || rc == SS_E_FAIL; };
    // Runs `form` with the fault at call 0, 1, 2, ... until it no longer fires.
    auto eachCall = [&](const char* name, auto form) {
        for (int n = 0;; ++n) {
            SCOPED_TRACE(testing::Message() << name << ", call " << n);
            // form returns whether its fault fired; the first call index that is never reached
            // ends the sweep.
            if (!form(n))
                break;
        }
    };
    eachCall("CompressStream input", [&](int n) {
        FaultyIn in(plain, n, code);
        MemOut out;
        const int32_t rc = CompressStream(&in, &out.out, 16);
        // Fault reached: one of the allowed codes; fault not reached: plain success.
        EXPECT_TRUE(in.Fired() ? allowed(rc) : rc == SS_OK) << rc;
        return in.Fired();
    });
    eachCall("CompressAndEncrypt output", [&](int n) {
        CSSMemoryIn in(plain.data(), plain.size());
        FaultyOut out(n, code);
        const int32_t rc = CompressAndEncrypt("key", &in, &out, 16);
        EXPECT_TRUE(out.Fired() ? allowed(rc) : rc == SS_OK) << rc;
        return out.Fired();
    });
    eachCall("DecompressStream input", [&](int n) {
        FaultyIn in(packed, n, code);
        MemOut out;
        // DecompressStream takes the output first, the reverse of CompressStream.
        const int32_t rc = DecompressStream(&out.out, &in);
        EXPECT_TRUE(in.Fired() ? allowed(rc) : rc == SS_OK) << rc;
        return in.Fired();
    });
    eachCall("DecryptAndDecompress input", [&](int n) {
        FaultyIn in(sealed, n, code);
        MemOut out;
        const int32_t rc = DecryptAndDecompress("key", &in, &out.out);
        // A failing size query only skips the length check.
        EXPECT_TRUE(rc == SS_OK || allowed(rc)) << rc;
        // A success must still give the exact plain bytes, which rules out a silent wrong result.
        if (rc == SS_OK) {
            EXPECT_EQ(out.bytes(), plain);
        }
        return in.Fired();
    });
}

TEST(SafeStoreContainer, PassPhraseIsASettingWithTheBuiltInDefault)
{
    // The steps run in order and share process state: both the environment variable and the set
    // phrase change BufferPassPhrase, and the end of the test restores both.
    EXPECT_EQ(BufferPassPhrase(), "JX_ROW");
    const Bytes plain = sstest::MakeData(33, 1);
    Owned byDefault;
    ASSERT_EQ(EncryptBuffer(plain.data(), 33, &byDefault.p, &byDefault.n), SS_OK);
    EXPECT_EQ(byDefault.bytes(), Encrypt("JX_ROW", plain));

    // The environment variable overrides the built-in phrase, so the container made under the
    // default no longer opens.
    setenv("TAVLO_SAFESTORE_PASSPHRASE", "from the environment", 1);
    EXPECT_EQ(BufferPassPhrase(), "from the environment");
    Owned out;
    EXPECT_EQ(DecryptBuffer(byDefault.p, byDefault.n, &out.p, &out.n), SS_E_MAGIC);

    SetBufferPassPhrase("from the settings");
    EXPECT_EQ(BufferPassPhrase(), "from the settings"); // the host's setting wins
    Owned mine;
    ASSERT_EQ(EncryptBuffer(plain.data(), 33, &mine.p, &mine.n), SS_OK);
    EXPECT_EQ(mine.bytes(), Encrypt("from the settings", plain));

    // An empty setting plus an unset variable bring back the built-in phrase, so the first
    // container opens again.
    SetBufferPassPhrase("");
    unsetenv("TAVLO_SAFESTORE_PASSPHRASE");
    EXPECT_EQ(BufferPassPhrase(), "JX_ROW");
    ASSERT_EQ(DecryptBuffer(byDefault.p, byDefault.n, &out.p, &out.n), SS_OK);
    EXPECT_EQ(out.bytes(), plain);
}

// ------------------------------------------------------------------- LZMA

TEST(SafeStoreLzma, BufferHeaderAndRoundTrip)
{
    // Sizes from one byte to 1 MiB, each as random bytes (kind 0) and as compressible text (kind
    // 1).
    for (size_t size : {size_t(1), size_t(100), size_t(70000), size_t(1u << 20)}) {
        SCOPED_TRACE(size);
        for (int kind : {0, 1}) {
            const Bytes plain = sstest::MakeData(size, kind);
            Owned packed;
            ASSERT_EQ(CompressBuffer(plain.data(), static_cast<uint32_t>(size), &packed.p, &packed.n), SS_OK);
            // Longer than the 13-byte LZMA-alone header: 5 bytes of properties and dictionary
            // size, then the plain length as a 64-bit little-endian value.
            ASSERT_GT(packed.n, 13u);
            const Bytes head(packed.p, packed.p + 13);
            // The first five bytes are fixed for the settings CompressBuffer uses; the eight bytes
            // after them must be the known plain size.
            Bytes expect = {0x5d, 0x00, 0x00, 0x00, 0x01};
            const Bytes len = LE64(size);
            expect.insert(expect.end(), len.begin(), len.end());
            EXPECT_EQ(head, expect);

            Owned back;
            ASSERT_EQ(DecompressBuffer(packed.p, packed.n, &back.p, &back.n), SS_OK);
            EXPECT_EQ(back.bytes(), plain);

            // The stream form writes the same bytes.
            CSSMemoryIn in(plain.data(), plain.size());
            MemOut out;
            ASSERT_EQ(CompressStream(&in, &out.out, 16), SS_OK);
            // Byte-for-byte equality ties the stream form, called with 16, to the buffer form's
            // output.
            EXPECT_EQ(out.bytes(), packed.bytes());
        }
    }
}

TEST(SafeStoreLzma, EmptyInputs)
{
    // Zero-length memory input: both directions refuse it, and nothing is written.
    CSSMemoryIn empty(nullptr, 0);
    MemOut out;
    EXPECT_EQ(CompressStream(&empty, &out.out, 16), SS_E_INVALIDARG);
    // Output comes first here, so the same MemOut sits in the other argument slot.
    EXPECT_EQ(DecompressStream(&out.out, &empty), SS_E_INVALIDARG);
    EXPECT_TRUE(out.bytes().empty());
}

// Damaged streams give -5 and never crash.
TEST(SafeStoreLzma, DamagedStreams)
{
    const Bytes plain = sstest::MakeData(20000, 1);
    Owned good;
    ASSERT_EQ(CompressBuffer(plain.data(), static_cast<uint32_t>(plain.size()), &good.p, &good.n), SS_OK);
    const Bytes packed = good.bytes();

    struct Case {
        const char* name;
        Bytes data;
        int32_t rc;
    };
    std::vector<Case> cases;
    // Thirteen bytes make a complete header with no coded data after it.
    cases.push_back({"header only", Bytes(packed.begin(), packed.begin() + 13), SS_E_IO});
    cases.push_back({"shorter than a header", Bytes(packed.begin(), packed.begin() + 7), SS_E_IO});
    // Cuts range from one byte past the header to 8 bytes short of the end.
    for (size_t keep : {size_t(14), size_t(18), packed.size() / 2, packed.size() - 8}) {
        cases.push_back({"truncated", Bytes(packed.begin(), packed.begin() + keep), SS_E_IO});
    }
    Bytes badProps = packed;
    // The largest valid value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one out of range.
    badProps[0] = 225; // (pb * 5 + lp) * 9 + lc out of range
    cases.push_back({"properties byte out of range", badProps, SS_E_IO});
    Bytes wideLiterals = packed;
    // 8 = (0 * 5 + 0) * 9 + 8, giving lc 8, lp 0 and pb 0: legal by the formula but too wide for
    // this coder.
    wideLiterals[0] = 8; // lc 8: more literal bits than this coder takes
    cases.push_back({"lc + lp above 4", wideLiterals, SS_E_IO});
    Bytes longer = packed;
    const Bytes more = LE64(plain.size() + 1000);
    // Offset 5 is where the 64-bit length sits, after the properties byte and the dictionary size.
    std::copy(more.begin(), more.end(), longer.begin() + 5);
    cases.push_back({"length larger than the data", longer, SS_E_IO});
    Bytes huge = packed;
    const Bytes big = LE64(uint64_t(1) << 33);
    std::copy(big.begin(), big.end(), huge.begin() + 5);
    // 2^33 does not fit the buffer forms' 32-bit output length; this is the only case that expects
    // SS_E_RANGE.
    cases.push_back({"length beyond 32 bits", huge, SS_E_RANGE});
    Bytes garbage = sstest::MakeData(5000, 0, 99);
    const Bytes sane = {0x5d, 0x00, 0x00, 0x01, 0x00}; // plausible properties and length, then noise
    std::copy(sane.begin(), sane.end(), garbage.begin());
    const Bytes saneLength = LE64(100000);
    // Length 100000 at offset 5, so the coder starts on noise behind a plausible header.
    std::copy(saneLength.begin(), saneLength.end(), garbage.begin() + 5);
    cases.push_back({"random data", garbage, SS_E_IO});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned out;
        EXPECT_EQ(DecompressBuffer(c.data.data(), static_cast<uint32_t>(c.data.size()), &out.p, &out.n),
                  c.rc);
        EXPECT_EQ(out.p, nullptr);
        CSSMemoryIn in(c.data.data(), c.data.size());
        MemOut mo;
        // The stream form reports the oversized length as SS_E_IO rather than SS_E_RANGE; every
        // other case must match the buffer form.
        EXPECT_EQ(DecompressStream(&mo.out, &in), c.rc == SS_E_RANGE ? SS_E_IO : c.rc);
    }

    // Flipped bytes anywhere in the data: a code or the right length, never a crash.
    for (size_t at = 13; at < packed.size(); at += 97) {
        Bytes flipped = packed;
        flipped[at] ^= 0x5a;
        Owned out;
        const int32_t rc =
            DecompressBuffer(flipped.data(), static_cast<uint32_t>(flipped.size()), &out.p, &out.n);
        if (rc == SS_OK) {
            // A flip that still decodes must at least give the length the header states.
            EXPECT_EQ(out.n, plain.size());
        } else {
            EXPECT_EQ(rc, SS_E_IO);
        }
    }
}

TEST(SafeStoreLzma, CombinedFormsRoundTrip)
{
    const Bytes plain = sstest::MakeData(100000, 1);
    CSSMemoryIn in(plain.data(), plain.size());
    MemOut sealed;
    // The key text is exactly 16 characters, so it serves whole as the cipher key.
    ASSERT_EQ(CompressAndEncrypt("9D71E0F6A8C3B54E", &in, &sealed.out, 16), SS_OK);
    const Bytes container = sealed.bytes();
    // Compressible text must shrink the container to below half the plain size.
    EXPECT_LT(container.size(), plain.size() / 2);

    // It is a container of an LZMA-alone stream.
    CSSMemoryIn cin(container.data(), container.size());
    MemOut inner;
    // Decrypting alone exposes the inner stream, which shows the combined form compresses first
    // and then encrypts.
    ASSERT_EQ(DecryptStream("9D71E0F6A8C3B54E", &cin, &inner.out), SS_OK);
    const Bytes stream = inner.bytes();
    ASSERT_GT(stream.size(), 13u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 5), (Bytes{0x5d, 0, 0, 0, 1}));

    CSSMemoryIn back(container.data(), container.size());
    MemOut out;
    ASSERT_EQ(DecryptAndDecompress("9D71E0F6A8C3B54E", &back, &out.out), SS_OK);
    EXPECT_EQ(out.bytes(), plain);

    CSSMemoryIn wrong(container.data(), container.size());
    MemOut none;
    // Only the last character differs; the magic check fails and nothing is decompressed or
    // written.
    EXPECT_EQ(DecryptAndDecompress("9D71E0F6A8C3B54F", &wrong, &none.out), SS_E_MAGIC);
    EXPECT_TRUE(none.bytes().empty());

    // A container whose content is not an LZMA stream.
    const Bytes notLzma = Encrypt("k", Bytes(5, 0xff));
    CSSMemoryIn bad(notLzma.data(), notLzma.size());
    MemOut badOut;
    EXPECT_EQ(DecryptAndDecompress("k", &bad, &badOut.out), SS_E_IO);
}

// ----------------------------------------------------- files and xz as peer

class SafeStoreLzmaFiles : public sstest::TempPrefixTest {
protected:
    void SetUp() override
    {
        sstest::TempPrefixTest::SetUp();
        // The xz tests treat an empty result as xz not being installed and skip.
        m_xz = sstest::FindTool("xz");
    }
    std::string m_xz;
};

TEST_F(SafeStoreLzmaFiles, FileStreamsCarryTheCombinedForms)
{
    const Bytes plain = sstest::MakeData(300000, 1);
    // Host and Win name the same file under drive_c, so the library opens exactly what the test
    // wrote.
    sstest::WriteHostFile(Host("in/plain.bin"), plain);
    {
        // Each braced block closes its file streams on exit, before the next block reopens the
        // file.
        CSSFileIn in;
        ASSERT_EQ(in.Open(Win("in/plain.bin")), SS_OK);
        CSSFileOut out;
        ASSERT_EQ(out.Open(Win("out/new/sealed.bin")), SS_OK);
        ASSERT_EQ(CompressAndEncrypt("7D0F94E2A61B4d52", &in, &out, 16), SS_OK);
    }
    {
        CSSFileIn in;
        ASSERT_EQ(in.Open(Win("out/new/sealed.bin")), SS_OK);
        MemOut out;
        ASSERT_EQ(DecryptAndDecompress("7D0F94E2A61B4d52", &in, &out.out), SS_OK);
        EXPECT_EQ(out.bytes(), plain);
    }
    {
        CSSFileIn in;
        ASSERT_EQ(in.Open(Win("in/plain.bin")), SS_OK);
        CSSFileOut out;
        ASSERT_EQ(out.Open(Win("out/plain.lzma")), SS_OK);
        ASSERT_EQ(CompressStream(&in, &out, 16), SS_OK);
    }
    CSSFileIn in;
    ASSERT_EQ(in.Open(Win("out/plain.lzma")), SS_OK);
    CSSFileOut out;
    ASSERT_EQ(out.Open(Win("out/plain.again")), SS_OK);
    ASSERT_EQ(DecompressStream(&out, &in), SS_OK);
    // Closed before the host-side read, so all written data is in the file.
    out.Close();
    EXPECT_EQ(sstest::ReadHostFile(Host("out/plain.again")), plain);
}

TEST_F(SafeStoreLzmaFiles, XzDecodesOurStreams)
{
    if (m_xz.empty())
        GTEST_SKIP() << "xz is not installed";
    for (size_t size : {size_t(1), size_t(4096), size_t(1234567)}) {
        for (int kind : {0, 1}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, kind " << kind);
            // Seed 5 makes this data differ from the default-seed data used elsewhere.
            const Bytes plain = sstest::MakeData(size, kind, 5);
            Owned packed;
            ASSERT_EQ(CompressBuffer(plain.data(), static_cast<uint32_t>(size), &packed.p, &packed.n), SS_OK);
            sstest::WriteHostFile(Host("ours.lzma"), packed.bytes());
            // The empty input path gives xz /dev/null as stdin; stdout goes to ours.out, and exit
            // code 0 means xz accepted the stream.
            ASSERT_EQ(sstest::RunTool({m_xz, "--format=lzma", "-d", "-c", Host("ours.lzma").string()}, {},
                                      Host("ours.out")),
                      0);
            EXPECT_EQ(sstest::ReadHostFile(Host("ours.out")), plain);
        }
    }
}

TEST_F(SafeStoreLzmaFiles, WeDecodeXzStreams)
{
    if (m_xz.empty())
        GTEST_SKIP() << "xz is not installed";
    struct Case {
        std::vector<std::string> options;
        size_t size;
    } cases[] = {
        {{"--format=lzma"}, 200000}, // xz's defaults: unknown length, end marker
        {{"--format=lzma", "--lzma1=dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=bt4"}, 200000},
        {{"--format=lzma", "-0"}, 1},
        {{"--format=lzma", "--lzma1=dict=64KiB,lc=0,lp=2,pb=0"}, 100000},
        {{"--format=lzma", "-9e"}, 50000},
        {{"--format=lzma"}, 0},
    };
    // For each case xz compresses plain.bin, read from stdin, into theirs.lzma; then both decode
    // forms must restore the plain bytes.
    for (const Case& c : cases) {
        // options.back() labels the case, since the last option is the one that tells the cases
        // apart.
        SCOPED_TRACE(testing::Message() << c.options.back() << ", " << c.size << " bytes");
        const Bytes plain = sstest::MakeData(c.size, 1, 11);
        sstest::WriteHostFile(Host("plain.bin"), plain);
        std::vector<std::string> argv = {m_xz, "-c"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(sstest::RunTool(argv, Host("plain.bin"), Host("theirs.lzma")), 0);
        const Bytes theirs = sstest::ReadHostFile(Host("theirs.lzma"));
        // Even the empty input must yield at least a whole 13-byte header.
        ASSERT_GE(theirs.size(), 13u);

        Owned back;
        ASSERT_EQ(DecompressBuffer(theirs.data(), static_cast<uint32_t>(theirs.size()), &back.p, &back.n),
                  SS_OK);
        EXPECT_EQ(back.bytes(), plain);

        CSSFileIn in;
        ASSERT_EQ(in.Open(Win("theirs.lzma")), SS_OK);
        MemOut out;
        ASSERT_EQ(DecompressStream(&out.out, &in), SS_OK);
        EXPECT_EQ(out.bytes(), plain);

        // Cut short, the same stream is refused.
        if (theirs.size() > 20) {
            Owned none;
            // Dropping the last six bytes must fail; streams of 20 bytes or fewer are not cut.
            EXPECT_EQ(
                DecompressBuffer(theirs.data(), static_cast<uint32_t>(theirs.size() - 6), &none.p, &none.n),
                SS_E_IO);
        }
    }
}

} // namespace
