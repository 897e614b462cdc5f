// LzmaCoder.h: LZMA encoder and decoder over the LZMA stream interfaces
// (LzmaStreams.h), backed by liblzma.
//
// The encoder writes raw LZMA data of a known length, without an end marker;
// the caller frames it (SafeStore writes the LZMA-alone header: 5 property
// bytes and the 64-bit length). The decoder takes the 5 property bytes and
// decodes raw LZMA data, with a known length (an end marker after it is
// accepted) or an unknown one (the end marker is required).
#pragma once

#include <cstdint>

#include "LzmaStreams.h"
#include "platform/wintypes.h"

namespace SafeStore {

// Coder property ids, in the order SetEncoderProperties passes them.
enum class LzmaPropId : uint32_t {
    DictionarySize = 0x400,
    PosStateBits = 0x440,
    LitContextBits = 0x441,
    LitPosBits = 0x442,
    NumFastBytes = 0x450,
    Algorithm = 0x470,
};

// Decoding answers S_FALSE for damaged or truncated data, E_FAIL when a
// stream call fails, E_OUTOFMEMORY when the coder cannot get its memory.
class CLzmaEncoder {
public:
    // E_INVALIDARG for an unknown id or a value out of range.
    HRESULT SetCoderProperties(const LzmaPropId* ids, const uint32_t* values, uint32_t count);
    // The 5 property bytes: (pb * 5 + lp) * 9 + lc, then the dictionary size
    // as 32-bit little-endian.
    void GetCoderProperties(uint8_t props[5]) const;
    HRESULT WriteCoderProperties(IOInterface::IOutStream* out) const;
    // Encodes exactly `inSize` bytes read from `in` (fewer available is a
    // failure) and writes the LZMA data to `out`.
    HRESULT Code(IOInterface::IInStream* in, IOInterface::IOutStream* out, uint64_t inSize);

private:
    uint32_t m_dictSize = 1u << 24;
    uint32_t m_pb = 2;
    uint32_t m_lc = 3;
    uint32_t m_lp = 0;
    uint32_t m_fastBytes = 128;
    uint32_t m_algorithm = 1;
};

class CLzmaDecoder {
public:
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    // E_INVALIDARG for fewer than 5 bytes or a bad properties byte.
    HRESULT SetDecoderProperties2(const uint8_t* props, uint32_t size);
    // Decodes from `in` (at most inSize bytes) to `out`. With a known outSize
    // exactly that many bytes are produced; kUnknownSize decodes up to the end
    // marker.
    HRESULT Code(IOInterface::IInStream* in, IOInterface::IOutStream* out, uint64_t inSize, uint64_t outSize);

private:
    bool m_ready = false;
    uint32_t m_dictSize = 0;
    uint32_t m_lc = 0;
    uint32_t m_lp = 0;
    uint32_t m_pb = 0;
};

} // namespace SafeStore
