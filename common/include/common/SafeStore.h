// SafeStore.h: the SafeStore container codec and LZMA-alone coding.
//
// Container (L = length of the plain data):
//   0   16          AES-128 of the header block: L (64-bit little-endian),
//                   then the magic e5 e6 09 f2 1c 7a 4d df
//   16  16*ceil(L/16)  the data in 16-byte blocks, each encrypted on its own
//                   (ECB), the last one filled up with zero bytes
// The cipher key is 16 bytes of the key text repeated (or cut).
//
// The container only hides its content: there is no integrity check beyond
// the magic, and the buffer forms use a pass phrase that ships with the
// program. Nothing may rely on it to decide whether data is authentic.
//
// LZMA-alone stream: 5 property bytes ((pb*5+lp)*9+lc, 32-bit little-endian
// dictionary size), the uncompressed length as 64-bit little-endian
// (all ones: unknown, the data then ends with an end marker), the LZMA data.
//
// Every function answers the result codes of SafeStoreStreams.h. Buffers
// that a function allocates are new[] arrays the caller frees with delete[].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "SafeStoreStreams.h"

namespace SafeStore {

class CLzmaEncoder;

// The container magic (bytes 8..15 of the plain header block).
extern const uint8_t kContainerMagic[8];

// ------------------------------------------------------------------ settings

// The pass phrase of EncryptBuffer/DecryptBuffer. It is a setting whose
// default is the built-in phrase the existing files were written with:
// SetBufferPassPhrase (from the host's settings) wins, else the environment
// variable TAVLO_SAFESTORE_PASSPHRASE when set and non-empty, else the
// default. Passing an empty text to SetBufferPassPhrase drops the override.
// The phrase is never written to any log or trace.
std::string BufferPassPhrase();
void SetBufferPassPhrase(std::string_view passPhrase);

// -------------------------------------------------------------- containers

// The 16 key bytes of a key text: byte i = text[i mod n]. -6 for a null or
// empty text or a null output.
int32_t MakeCipherKey(const char* keyText, unsigned char key[16]);

// Writes the container of the whole input (read from its start).
int32_t EncryptStream(const char* keyText, IOInterface::ISSOutput* out, IOInterface::ISSInput* in);
// Checks the header (-2 on a wrong key or a foreign file), then writes the
// plain data. An input shorter than its header's length gives -9.
int32_t DecryptStream(const char* keyText, IOInterface::ISSInput* in, IOInterface::ISSOutput* out);

// The buffer forms under BufferPassPhrase(). DecryptBuffer wants a non-zero
// multiple of 16 bytes (-6) holding the whole container its header
// describes (-9 when shorter).
int32_t EncryptBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength);
int32_t DecryptBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength);

// ------------------------------------------------------------------- LZMA

// Dictionary `dictionaryMiB` MiB, pb 2, lc 3, lp 0, 128 fast bytes, normal
// mode, set as six values in that order.
int32_t SetEncoderProperties(CLzmaEncoder& encoder, uint32_t dictionaryMiB);

// LZMA-alone stream of the whole input; -6 for an empty input.
int32_t CompressStream(IOInterface::ISSInput* in, IOInterface::ISSOutput* out, uint32_t dictionaryMiB);
// Plain data of any standard LZMA-alone stream (known or unknown length);
// -5 for a damaged or truncated stream.
int32_t DecompressStream(IOInterface::ISSOutput* out, IOInterface::ISSInput* in);

// Buffer forms (16 MiB dictionary). A decoded length must fit in 32 bits (-9).
int32_t CompressBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength);
int32_t DecompressBuffer(const unsigned char* in, uint32_t length, unsigned char** out, uint32_t* outLength);

// ---------------------------------------------------------------- combined

// CompressStream into memory, then EncryptStream of that.
int32_t CompressAndEncrypt(const char* keyText, IOInterface::ISSInput* in, IOInterface::ISSOutput* out,
                           uint32_t dictionaryMiB);
// DecryptStream into memory, then DecompressStream of that.
int32_t DecryptAndDecompress(const char* keyText, IOInterface::ISSInput* in, IOInterface::ISSOutput* out);

} // namespace SafeStore
