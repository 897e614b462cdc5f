// SafeStore.cpp: containers (AES-128 ECB with a length-and-magic header) and
// LZMA-alone streams, in stream and buffer forms.
#include "SafeStore.h"

#include <cstring>
#include <new>

#include "LzmaCoder.h"
#include "LzmaStreams.h"
#include "Rijndael.h"
#include "SecretSetting.h"

namespace SafeStore {

using namespace IOInterface;

// These eight bytes fill bytes 8 to 15 of every header block; a header that decrypts with the
// wrong key or from data that is not a container fails the comparison against them in
// ReadHeaderBlock.
const uint8_t kContainerMagic[8] = {0xe5, 0xe6, 0x09, 0xf2, 0x1c, 0x7a, 0x4d, 0xdf};

namespace {

// The cipher block size is also the container's unit: a header block and then the data padded up
// to a multiple of 16 bytes.
constexpr uint32_t kBlock = 16;
// 13 bytes are the 5 coder-property bytes followed by the 8-byte little-endian uncompressed
// length, as written by WriteLzmaHeader and read back by the decoders.
constexpr uint32_t kLzmaHeaderSize = 13;
// An all-ones length field marks an LZMA-alone stream whose uncompressed size was not recorded.
constexpr uint64_t kUnknownLength = UINT64_MAX;

// ------------------------------------------------------------ the pass phrase

// The built-in default, kept for the files written with it.
constexpr char kDefaultBufferPassPhrase[] = "JX_ROW";
constexpr char kPassPhraseVariable[] = "TAVLO_SAFESTORE_PASSPHRASE";

// Because of constinit, the setting is built during constant initialization, so it is ready before
// any dynamic initializer in another file calls BufferPassPhrase.
constinit CSecretSetting g_passPhrase(kDefaultBufferPassPhrase, kPassPhraseVariable);

// --------------------------------------------------------------------- helpers

void Wipe(void* p, size_t n)
{
    WipeBytes(p, n);
}

// Holds a cipher keyed from a key text and wipes the key bytes it made.
class KeyedCipher {
public:
    // The caller has checked the text is non-null and non-empty.
    explicit KeyedCipher(const char* keyText)
    {
        // The derived key lives only on the stack. MakeKey copies it into the cipher's round keys,
        // so it can be wiped right after. No chaining block is given because each block is coded
        // on its own.
        unsigned char key[kBlock];
        MakeCipherKey(keyText, key);
        m_cipher.MakeKey(reinterpret_cast<const char*>(key), nullptr, kBlock, kBlock);
        Wipe(key, sizeof(key));
    }
    void Encrypt(const unsigned char* in, unsigned char* out)
    {
        // No state is carried from one call to the next, so the blocks of a container can be coded
        // in any order.
        m_cipher.EncryptBlock(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out));
    }
    void Decrypt(const unsigned char* in, unsigned char* out)
    {
        m_cipher.DecryptBlock(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out));
    }

private:
    // The round keys stay in this object until it is destroyed, so one KeyedCipher serves a whole
    // container.
    CRijndael m_cipher;
};

// The low byte goes first. For example, 0x0102 is stored as 02 01 followed by six zero bytes.
void PutLE64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Walks from the high byte down, so it is the exact inverse of PutLE64.
uint64_t GetLE64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Size of the container for L plain bytes; false when it cannot be
// represented.
bool ContainerSize(uint64_t plain, uint64_t& total)
{
    // This guard keeps both the round-up and the added header block from wrapping. The margin of
    // 32 bytes is more than either step needs.
    if (plain > UINT64_MAX - 2 * kBlock)
        return false;
    // One header block plus the plain length rounded up to whole blocks. Plain 0 gives 16, plain
    // 16 gives 32, and plain 20 gives 16 + 32 = 48.
    total = kBlock + (plain + kBlock - 1) / kBlock * kBlock;
    return true;
}

// Bytes 0 to 7 hold the plain length in little-endian order and bytes 8 to 15 hold the magic; the
// block is encrypted before it is written.
void MakeHeaderBlock(uint64_t plain, unsigned char block[kBlock])
{
    PutLE64(block, plain);
    std::memcpy(block + 8, kContainerMagic, sizeof(kContainerMagic));
}

// The header must decrypt to the magic; then `plain` is its length.
bool ReadHeaderBlock(KeyedCipher& cipher, const unsigned char encrypted[kBlock], uint64_t& plain)
{
    unsigned char block[kBlock];
    cipher.Decrypt(encrypted, block);
    // Only the magic half is checked here. The length it yields is still unchecked, so callers
    // bound it with ContainerSize and the data actually available.
    if (std::memcmp(block + 8, kContainerMagic, sizeof(kContainerMagic)) != 0)
        return false;
    plain = GetLE64(block);
    return true;
}

// Output sizing: lack of memory as it is, anything else "cannot be sized".
int32_t SizeOutput(ISSOutput* out, uint64_t size)
{
    const int32_t rc = out->SetSize(size);
    // Lack of memory is passed through unchanged, so callers can tell it apart from an output that
    // cannot be sized.
    if (rc == SS_OK || rc == SS_E_OUTOFMEMORY)
        return rc;
    return SS_E_FAIL;
}

int32_t WriteBlock(ISSOutput* out, const unsigned char* data, uint32_t size)
{
    uint32_t done = 0;
    const int32_t rc = out->Write(data, size, &done);
    if (rc != SS_OK)
        return rc;
    // A write that succeeds but stores fewer bytes than asked is reported as SS_E_IO, so callers
    // never have to handle partial writes.
    return done == size ? SS_OK : SS_E_IO;
}

// Reads exactly `size` bytes unless the data ends first; `done` tells how many.
int32_t ReadFully(ISSInput* in, unsigned char* data, uint32_t size, uint32_t& done)
{
    done = 0;
    // Partial reads add up until the request is met. A read that returns SS_OK with 0 bytes counts
    // as the end of the data and stops the loop early, leaving done short.
    while (done < size) {
        uint32_t got = 0;
        const int32_t rc = in->Read(data + done, size - done, &got);
        if (rc != SS_OK)
            return rc;
        if (got == 0)
            break;
        done += got;
    }
    return SS_OK;
}

// Reads the 13-byte LZMA-alone header from `in` (an LZMA input stream).
bool ReadLzmaHeader(IInStream* in, unsigned char header[kLzmaHeaderSize])
{
    uint32_t have = 0;
    while (have < kLzmaHeaderSize) {
        uint32_t got = 0;
        // Unlike ReadFully, running out of data before all 13 bytes counts as a failure here.
        if (in->Read(header + have, kLzmaHeaderSize - have, &got) != S_OK || got == 0)
            return false;
        have += got;
    }
    return true;
}

// What the stream coders share: both streams, a non-empty input rewound to
// its first byte, and the LZMA proxies over them; `code` gets the proxies
// and the input's size.
template <typename Code> int32_t CodeStreams(ISSInput* in, ISSOutput* out, Code code)
{
    if (in == nullptr || out == nullptr)
        return SS_E_INVALIDARG;
    uint64_t size = 0;
    int32_t rc = in->GetSize(&size);
    if (rc != SS_OK)
        return rc;
    // An empty input is refused. Because of this, the compressors never write a stream for zero
    // bytes, and the decompressor always has at least one byte to check.
    if (size == 0)
        return SS_E_INVALIDARG;
    // The size query does not move the input, but a caller may have left it anywhere, so coding
    // starts from byte 0.
    rc = in->Seek(0, SS_SEEK_SET, nullptr);
    if (rc != SS_OK)
        return rc;
    const auto inProxy = Ref<ILZMAInProxy>::Share(new (std::nothrow) ILZMAInProxy(in));
    const auto outProxy = Ref<ILZMAOutProxy>::Share(new (std::nothrow) ILZMAOutProxy(out));
    // The objects are created with nothrow new, so a null reference means that allocation failed.
    if (!inProxy || !outProxy)
        return SS_E_OUTOFMEMORY;
    return code(inProxy.get(), outProxy.get(), size);
}

// Hands the coded bytes out as a new[] buffer of their own.
int32_t TakeOutput(const CMemoryOut& coded, unsigned char** out, uint32_t* outLength)
{
    const uint32_t produced = coded.GetBytesWritten();
    // When produced is 0 this still returns a distinct non-null array, so the caller always gets
    // something to delete[].
    auto* result = new (std::nothrow) unsigned char[produced];
    if (result == nullptr)
        return SS_E_OUTOFMEMORY;
    if (produced != 0)
        std::memcpy(result, coded.GetBuffer(), produced);
    *out = result;
    *outLength = produced;
    return SS_OK;
}

// Runs `first` into a memory buffer, then `second` from that buffer.
template <typename First, typename Second> int32_t ThroughMemory(First first, Second second)
{
    unsigned char* buffer = nullptr;
    // The staged output owns the buffer, starts with no capacity and grows in 4096-byte steps. Its
    // destructor frees the buffer only after stagedIn, which is declared later and destroyed
    // first, has been read by second.
    CSSMemoryOut staged(&buffer, true, 0, 4096);
    const int32_t rc = first(&staged);
    if (rc != SS_OK)
        return rc;
    uint64_t size = 0;
    // Only the bytes actually written are handed on, not the buffer's spare capacity.
    staged.GetSize(&size);
    CSSMemoryIn stagedIn(buffer, size);
    return second(&stagedIn);
}

int32_t WriteLzmaHeader(CLzmaEncoder& encoder, IOutStream* out, uint64_t length)
{
    // Writes the property bytes and then the length, making the 13-byte header that
    // DecompressStream and DecompressBuffer parse.
    if (encoder.WriteCoderProperties(out) != S_OK)
        return SS_E_IO;
    unsigned char size[8];
    PutLE64(size, length);
    uint32_t done = 0;
    if (out->Write(size, sizeof(size), &done) != S_OK || done != sizeof(size))
        return SS_E_IO;
    return SS_OK;
}

} // namespace

// ------------------------------------------------------------------ settings

std::string BufferPassPhrase()
{
    return g_passPhrase.Get();
}

void SetBufferPassPhrase(std::string_view passPhrase)
{
    g_passPhrase.Set(passPhrase);
}

// -------------------------------------------------------------- containers

int32_t MakeCipherKey(const char* keyText, unsigned char key[16])
{
    // Refuses a null or empty text, so the modulo below never divides by zero.
    if (keyText == nullptr || *keyText == '\0' || key == nullptr)
        return SS_E_INVALIDARG;
    const size_t n = std::strlen(keyText);
    // The text is repeated, or cut, to fill 16 bytes. For example, "abc" gives abcabcabcabcabca,
    // and a text longer than 16 bytes uses only its first 16.
    for (size_t i = 0; i < kBlock; ++i)
        key[i] = static_cast<unsigned char>(keyText[i % n]);
    return SS_OK;
}

int32_t EncryptStream(const char* keyText, ISSOutput* out, ISSInput* in)
{
    if (keyText == nullptr || *keyText == '\0' || out == nullptr || in == nullptr)
        return SS_E_INVALIDARG;
    uint64_t plain = 0;
    int32_t rc = in->GetSize(&plain);
    if (rc != SS_OK)
        return rc;
    uint64_t total = 0;
    // Plain lengths within 32 of the 64-bit limit cannot be framed.
    if (!ContainerSize(plain, total))
        return SS_E_RANGE;
    // The output is sized to the full container before anything is written, so a memory output
    // allocates only once.
    rc = SizeOutput(out, total);
    if (rc != SS_OK)
        return rc;
    rc = in->Seek(0, SS_SEEK_SET, nullptr);
    if (rc != SS_OK)
        return rc;

    KeyedCipher cipher(keyText);
    unsigned char block[kBlock];
    unsigned char encrypted[kBlock];
    MakeHeaderBlock(plain, block);
    // The header goes out before any data block, because DecryptStream reads it first to learn the
    // length.
    cipher.Encrypt(block, encrypted);
    rc = WriteBlock(out, encrypted, kBlock);
    if (rc != SS_OK)
        return rc;

    // An input that ends before the size it reported would leave stale bytes
    // in the container; that is a read failure, not a shorter container.
    for (uint64_t left = plain; left != 0;) {
        // Only the last block can be short. For plain 20, the second pass reads 4 bytes into a
        // zeroed block, so the 12 padding bytes are zeros.
        const uint32_t want = left >= kBlock ? kBlock : static_cast<uint32_t>(left);
        std::memset(block, 0, sizeof(block));
        uint32_t got = 0;
        rc = ReadFully(in, block, want, got);
        if (rc != SS_OK)
            return rc;
        if (got != want)
            return SS_E_IO;
        cipher.Encrypt(block, encrypted);
        rc = WriteBlock(out, encrypted, kBlock);
        if (rc != SS_OK)
            return rc;
        left -= want;
    }
    Wipe(block, sizeof(block));
    return SS_OK;
}

int32_t DecryptStream(const char* keyText, ISSInput* in, ISSOutput* out)
{
    if (keyText == nullptr || *keyText == '\0' || out == nullptr || in == nullptr)
        return SS_E_INVALIDARG;
    // The cipher is keyed before the rewind. A seek failure therefore still returns that failure,
    // not SS_E_MAGIC.
    KeyedCipher cipher(keyText);
    int32_t rc = in->Seek(0, SS_SEEK_SET, nullptr);
    if (rc != SS_OK)
        return rc;

    unsigned char encrypted[kBlock];
    unsigned char block[kBlock];
    uint32_t got = 0;
    rc = ReadFully(in, encrypted, kBlock, got);
    if (rc != SS_OK)
        return rc;
    uint64_t plain = 0;
    // Less than one block cannot be a container at all.
    if (got != kBlock || !ReadHeaderBlock(cipher, encrypted, plain))
        return SS_E_MAGIC;

    // A container cut short is refused before anything is sized or written.
    uint64_t total = 0;
    if (!ContainerSize(plain, total))
        return SS_E_RANGE;
    uint64_t available = 0;
    // The truncation check runs only when the input can report its size. Otherwise a short
    // container is caught in the loop below as SS_E_RANGE.
    if (in->GetSize(&available) == SS_OK && available < total)
        return SS_E_RANGE;

    // The output gets the plain length, not the container size, so the padding of the last block
    // is never written out.
    rc = SizeOutput(out, plain);
    if (rc != SS_OK)
        return rc;
    for (uint64_t left = plain; left != 0;) {
        rc = ReadFully(in, encrypted, kBlock, got);
        if (rc != SS_OK)
            return rc;
        if (got != kBlock)
            return SS_E_RANGE;
        cipher.Decrypt(encrypted, block);
        // The final block is trimmed to the bytes the header claims. For plain 20, 16 bytes are
        // written and then 4.
        const uint32_t take = left >= kBlock ? kBlock : static_cast<uint32_t>(left);
        rc = WriteBlock(out, block, take);
        if (rc != SS_OK)
            return rc;
        left -= take;
    }
    Wipe(block, sizeof(block));
    return SS_OK;
}

int32_t EncryptBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength)
{
    if (in == nullptr || out == nullptr || outLength == nullptr || length == 0)
        return SS_E_INVALIDARG;
    uint64_t total = 0;
    // The container must also fit the 32-bit outLength. For example, a length of UINT32_MAX rounds
    // up past it and is refused.
    if (!ContainerSize(length, total) || total > UINT32_MAX)
        return SS_E_RANGE; // the 32-bit out length cannot hold it
    auto* result = new (std::nothrow) unsigned char[total];
    if (result == nullptr)
        return SS_E_OUTOFMEMORY;

    // Buffers always use the global pass phrase, never a caller key. The std::string copy keeps
    // c_str() valid while the cipher is keyed.
    const std::string phrase = BufferPassPhrase();
    KeyedCipher cipher(phrase.c_str());
    unsigned char block[kBlock];
    MakeHeaderBlock(length, block);
    cipher.Encrypt(block, result);
    const uint32_t whole = length / kBlock;
    for (uint32_t i = 0; i < whole; ++i)
        cipher.Encrypt(in + i * kBlock, result + kBlock + i * kBlock);
    // A trailing partial block is copied into a zeroed block first, so the encryption never reads
    // past the end of in.
    if (const uint32_t rest = length % kBlock) {
        std::memset(block, 0, sizeof(block));
        std::memcpy(block, in + whole * kBlock, rest);
        cipher.Encrypt(block, result + kBlock + whole * kBlock);
    }
    Wipe(block, sizeof(block));
    *out = result;
    *outLength = static_cast<uint32_t>(total);
    return SS_OK;
}

int32_t DecryptBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength)
{
    // A container is whole blocks, so any length that is not a multiple of 16 is refused before
    // decrypting.
    if (in == nullptr || out == nullptr || outLength == nullptr || length == 0 || length % kBlock != 0)
        return SS_E_INVALIDARG;
    const std::string phrase = BufferPassPhrase();
    KeyedCipher cipher(phrase.c_str());
    uint64_t plain = 0;
    if (!ReadHeaderBlock(cipher, in, plain))
        return SS_E_MAGIC;
    // Never read past the buffer for a header that claims more data.
    uint64_t total = 0;
    // Since total cannot exceed length, which is a 32-bit value, plain also fits in 32 bits. That
    // makes the cast below lossless, and every block read stays inside in.
    if (!ContainerSize(plain, total) || total > length)
        return SS_E_RANGE;

    const uint32_t size = static_cast<uint32_t>(plain);
    auto* result = new (std::nothrow) unsigned char[size];
    if (result == nullptr)
        return SS_E_OUTOFMEMORY;
    const uint32_t whole = size / kBlock;
    for (uint32_t i = 0; i < whole; ++i)
        cipher.Decrypt(in + kBlock + i * kBlock, result + i * kBlock);
    if (const uint32_t rest = size % kBlock) {
        unsigned char block[kBlock];
        // The last block is decrypted into a scratch block and only rest bytes are copied, so
        // result is never written past size.
        cipher.Decrypt(in + kBlock + whole * kBlock, block);
        std::memcpy(result + whole * kBlock, block, rest);
        Wipe(block, sizeof(block));
    }
    *out = result;
    *outLength = size;
    return SS_OK;
}

// ------------------------------------------------------------------- LZMA

int32_t SetEncoderProperties(CLzmaEncoder& encoder, uint32_t dictionaryMiB)
{
    // The cap keeps dictionaryMiB << 20 inside 32 bits: 1536 << 20 is 1610612736.
    if (dictionaryMiB == 0 || dictionaryMiB > 1536)
        return SS_E_INVALIDARG;
    static const LzmaPropId ids[6] = {LzmaPropId::DictionarySize, LzmaPropId::PosStateBits,
                                      LzmaPropId::LitContextBits, LzmaPropId::LitPosBits,
                                      LzmaPropId::NumFastBytes,   LzmaPropId::Algorithm};
    // These values line up with ids by position: dictionary bytes, then 2, 3, 0, 128 and 1 for the
    // remaining properties.
    const uint32_t values[6] = {dictionaryMiB << 20, 2, 3, 0, 128, 1};
    return encoder.SetCoderProperties(ids, values, 6) == S_OK ? SS_OK : SS_E_INVALIDARG;
}

int32_t CompressStream(ISSInput* in, ISSOutput* out, uint32_t dictionaryMiB)
{
    // The input size given by CodeStreams is both the length stored in the header and the number
    // of bytes the encoder is told to read.
    return CodeStreams(in, out, [&](ILZMAInProxy* inProxy, ILZMAOutProxy* outProxy, uint64_t size) {
        CLzmaEncoder encoder;
        int32_t rc = SetEncoderProperties(encoder, dictionaryMiB);
        if (rc != SS_OK)
            return rc;
        rc = WriteLzmaHeader(encoder, outProxy, size);
        if (rc != SS_OK)
            return rc;
        return encoder.Code(inProxy, outProxy, size) == S_OK ? SS_OK : SS_E_IO;
    });
}

int32_t DecompressStream(ISSOutput* out, ISSInput* in)
{
    return CodeStreams(in, out, [](ILZMAInProxy* inProxy, ILZMAOutProxy* outProxy, uint64_t size) {
        unsigned char header[kLzmaHeaderSize];
        // Input shorter than a header cannot hold one. This check comes before reading, so a short
        // stream fails without a read attempt.
        if (size < kLzmaHeaderSize || !ReadLzmaHeader(inProxy, header))
            return SS_E_IO;
        CLzmaDecoder decoder;
        if (decoder.SetDecoderProperties2(header, 5) != S_OK)
            return SS_E_IO;
        const uint64_t length = GetLE64(header + 5);
        // After the header, the remaining size - 13 bytes are the compressed data, and length is
        // the uncompressed size from the header.
        return decoder.Code(inProxy, outProxy, size - kLzmaHeaderSize, length) == S_OK ? SS_OK : SS_E_IO;
    });
}

int32_t CompressBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength)
{
    if (in == nullptr || out == nullptr || outLength == nullptr || length == 0)
        return SS_E_INVALIDARG;
    const auto memIn = Ref<CMemoryIn>::Share(new (std::nothrow) CMemoryIn(in, length));
    const auto memOut = Ref<CMemoryOut>::Share(new (std::nothrow) CMemoryOut());
    if (!memIn || !memOut)
        return SS_E_OUTOFMEMORY;
    CLzmaEncoder encoder;
    // Buffers always use a 16 MiB dictionary. The stream form takes the size from its caller.
    int32_t rc = SetEncoderProperties(encoder, 16);
    if (rc != SS_OK)
        return rc;
    rc = WriteLzmaHeader(encoder, memOut.get(), length);
    if (rc != SS_OK)
        return rc;
    if (encoder.Code(memIn.get(), memOut.get(), length) != S_OK)
        return SS_E_IO;
    return TakeOutput(*memOut.get(), out, outLength);
}

int32_t DecompressBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength)
{
    if (in == nullptr || out == nullptr || outLength == nullptr || length == 0)
        return SS_E_INVALIDARG;
    if (length < kLzmaHeaderSize)
        return SS_E_IO;
    CLzmaDecoder decoder;
    if (decoder.SetDecoderProperties2(in, 5) != S_OK)
        return SS_E_IO;
    // The uncompressed length is in bytes 5 to 12, right after the 5 property bytes.
    const uint64_t plain = GetLE64(in + 5);
    // The result is a 32-bit sized buffer. A stream of unknown length (as
    // standard tools write by default) grows it as it decodes.
    if (plain != kUnknownLength && plain > UINT32_MAX)
        return SS_E_RANGE;

    const auto memIn =
        Ref<CMemoryIn>::Share(new (std::nothrow) CMemoryIn(in + kLzmaHeaderSize, length - kLzmaHeaderSize));
    const auto memOut = Ref<CMemoryOut>::Share(new (std::nothrow) CMemoryOut());
    if (!memIn || !memOut)
        return SS_E_OUTOFMEMORY;
    // When the length is known, the output is allocated once up front. An unknown length leaves it
    // to grow during decoding.
    if (plain != kUnknownLength && memOut->SetSize(plain) != S_OK)
        return SS_E_OUTOFMEMORY;
    const HRESULT hr = decoder.Code(memIn.get(), memOut.get(), length - kLzmaHeaderSize, plain);
    if (hr != S_OK)
        return hr == E_OUTOFMEMORY ? SS_E_OUTOFMEMORY : SS_E_IO;
    return TakeOutput(*memOut.get(), out, outLength);
}

// ---------------------------------------------------------------- combined

int32_t CompressAndEncrypt(const char* keyText, ISSInput* in, ISSOutput* out, uint32_t dictionaryMiB)
{
    if (keyText == nullptr || *keyText == '\0' || in == nullptr || out == nullptr)
        return SS_E_INVALIDARG;
    // The whole compressed form is held in memory, because EncryptStream needs its size up front
    // to write the header.
    return ThroughMemory([&](ISSOutput* packed) { return CompressStream(in, packed, dictionaryMiB); },
                         [&](ISSInput* packed) { return EncryptStream(keyText, out, packed); });
}

int32_t DecryptAndDecompress(const char* keyText, ISSInput* in, ISSOutput* out)
{
    if (keyText == nullptr || *keyText == '\0' || in == nullptr || out == nullptr)
        return SS_E_INVALIDARG;
    // The reverse order: the container is decrypted into memory sized to its plain length, and
    // then that LZMA stream is decompressed into out.
    return ThroughMemory([&](ISSOutput* packed) { return DecryptStream(keyText, in, packed); },
                         [&](ISSInput* packed) { return DecompressStream(out, packed); });
}

} // namespace SafeStore
