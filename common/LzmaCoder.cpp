// LzmaCoder.cpp: LZMA coding with liblzma's raw LZMA1 coder.
//
// liblzma's own .lzma writer always records an unknown length and ends with
// a marker; our streams record the real length and carry no marker, so the
// encoder runs the raw coder (the "extended" LZMA1 filter with no flags) and
// the caller writes the header. The decoder also runs raw, which lets it
// take either kind of stream: a known length with or without a marker after
// it, or an unknown length ended by the marker.
#include "LzmaCoder.h"

#include <lzma.h>

#include <algorithm>
#include <memory>

namespace SafeStore {

using IOInterface::IInStream;
using IOInterface::IOutStream;

namespace {

constexpr uint32_t kChunk = 1u << 16;

struct LzmaStreamGuard {
    lzma_stream s = LZMA_STREAM_INIT;
    ~LzmaStreamGuard() { lzma_end(&s); }
};

// Writes all of `data` or fails: a short write is a failure here.
HRESULT WriteAll(IOutStream* out, const uint8_t* data, uint32_t size)
{
    if (size == 0)
        return S_OK;
    uint32_t done = 0;
    const HRESULT hr = out->Write(data, size, &done);
    if (hr != S_OK)
        return hr == IOInterface::CMemoryOut::kOutOfMemory ? E_OUTOFMEMORY : E_FAIL;
    return done == size ? S_OK : E_FAIL;
}

// Runs a started coder over at most `inSize` bytes of `in` into `out`. The
// encoder was promised exactly `inSize` bytes (`exactInput`: an input that
// ends sooner fails); the decoder finishes when the input ends. A coding
// failure other than lack of memory answers `codingError`.
HRESULT Pump(lzma_stream& s, IInStream* in, IOutStream* out, uint64_t inSize, bool exactInput,
             HRESULT codingError)
{
    auto inBuf = std::make_unique<uint8_t[]>(kChunk);
    auto outBuf = std::make_unique<uint8_t[]>(kChunk);
    s.next_out = outBuf.get();
    s.avail_out = kChunk;
    uint64_t left = inSize;
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (s.avail_in == 0 && action == LZMA_RUN) {
            uint32_t got = 0;
            if (left != 0) {
                const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, kChunk));
                if (in->Read(inBuf.get(), want, &got) != S_OK || got > want || (exactInput && got == 0))
                    return E_FAIL; // a failed read, or an input shorter than it claimed
            }
            if (got == 0) {
                action = LZMA_FINISH; // no more input: the coder must end here
            } else {
                left -= got;
                s.next_in = inBuf.get();
                s.avail_in = got;
            }
        }
        const lzma_ret ret = lzma_code(&s, action);
        if (s.avail_out == 0 || ret == LZMA_STREAM_END) {
            const HRESULT hr = WriteAll(out, outBuf.get(), kChunk - static_cast<uint32_t>(s.avail_out));
            if (hr != S_OK)
                return hr;
            s.next_out = outBuf.get();
            s.avail_out = kChunk;
        }
        switch (ret) {
        case LZMA_OK:
            continue;
        case LZMA_STREAM_END:
            return S_OK;
        case LZMA_MEM_ERROR:
            return E_OUTOFMEMORY;
        default:
            return codingError;
        }
    }
}

} // namespace

// ---------------------------------------------------------------- encoder

HRESULT CLzmaEncoder::SetCoderProperties(const LzmaPropId* ids, const uint32_t* values, uint32_t count)
{
    if (count != 0 && (ids == nullptr || values == nullptr))
        return E_INVALIDARG;
    // Validate everything first, so a bad list changes nothing.
    CLzmaEncoder next = *this;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = values[i];
        switch (ids[i]) {
        case LzmaPropId::DictionarySize:
            if (v < LZMA_DICT_SIZE_MIN || v > (UINT32_C(1) << 30) + (UINT32_C(1) << 29))
                return E_INVALIDARG;
            next.m_dictSize = v;
            break;
        case LzmaPropId::PosStateBits:
            if (v > LZMA_PB_MAX)
                return E_INVALIDARG;
            next.m_pb = v;
            break;
        case LzmaPropId::LitContextBits:
            if (v > LZMA_LCLP_MAX)
                return E_INVALIDARG;
            next.m_lc = v;
            break;
        case LzmaPropId::LitPosBits:
            if (v > LZMA_LCLP_MAX)
                return E_INVALIDARG;
            next.m_lp = v;
            break;
        case LzmaPropId::NumFastBytes:
            if (v < 5 || v > 273)
                return E_INVALIDARG;
            next.m_fastBytes = v;
            break;
        case LzmaPropId::Algorithm:
            if (v > 1)
                return E_INVALIDARG;
            next.m_algorithm = v;
            break;
        default:
            return E_INVALIDARG;
        }
    }
    if (next.m_lc + next.m_lp > LZMA_LCLP_MAX)
        return E_INVALIDARG;
    *this = next;
    return S_OK;
}

void CLzmaEncoder::GetCoderProperties(uint8_t props[5]) const
{
    props[0] = static_cast<uint8_t>((m_pb * 5 + m_lp) * 9 + m_lc);
    for (int i = 0; i < 4; ++i)
        props[1 + i] = static_cast<uint8_t>(m_dictSize >> (8 * i));
}

HRESULT CLzmaEncoder::WriteCoderProperties(IOutStream* out) const
{
    if (out == nullptr)
        return E_POINTER;
    uint8_t props[5];
    GetCoderProperties(props);
    return WriteAll(out, props, sizeof(props));
}

HRESULT CLzmaEncoder::Code(IInStream* in, IOutStream* out, uint64_t inSize)
{
    if (in == nullptr || out == nullptr)
        return E_POINTER;

    lzma_options_lzma opts{};
    if (lzma_lzma_preset(&opts, 6))
        return E_FAIL;
    opts.dict_size = m_dictSize;
    opts.lc = m_lc;
    opts.lp = m_lp;
    opts.pb = m_pb;
    opts.nice_len = m_fastBytes;
    opts.mode = m_algorithm == 0 ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    opts.mf = m_algorithm == 0 ? LZMA_MF_HC4 : LZMA_MF_BT4;
    opts.depth = 0;
    opts.ext_flags = 0; // no end marker: the header carries the length
    lzma_set_ext_size(opts, inSize);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaStreamGuard g;
    switch (lzma_raw_encoder(&g.s, filters)) {
    case LZMA_OK:
        break;
    case LZMA_MEM_ERROR:
        return E_OUTOFMEMORY;
    default:
        return E_INVALIDARG;
    }

    return Pump(g.s, in, out, inSize, true, E_FAIL);
}

// ---------------------------------------------------------------- decoder

HRESULT CLzmaDecoder::SetDecoderProperties2(const uint8_t* props, uint32_t size)
{
    m_ready = false;
    if (props == nullptr || size < 5)
        return E_INVALIDARG;
    uint32_t d = props[0];
    if (d >= 9 * 5 * 5)
        return E_INVALIDARG;
    m_lc = d % 9;
    d /= 9;
    m_lp = d % 5;
    m_pb = d / 5;
    m_dictSize = uint32_t(props[1]) | (uint32_t(props[2]) << 8) | (uint32_t(props[3]) << 16) |
                 (uint32_t(props[4]) << 24);
    m_ready = true;
    return S_OK;
}

HRESULT CLzmaDecoder::Code(IInStream* in, IOutStream* out, uint64_t inSize, uint64_t outSize)
{
    if (in == nullptr || out == nullptr)
        return E_POINTER;
    if (!m_ready)
        return E_INVALIDARG;

    lzma_options_lzma opts{};
    // A window larger than the whole output is never used; keeping it small
    // also stops a forged header from asking for gigabytes.
    uint64_t dict = m_dictSize;
    if (outSize != kUnknownSize && outSize < dict)
        dict = outSize;
    opts.dict_size = static_cast<uint32_t>(std::max<uint64_t>(dict, LZMA_DICT_SIZE_MIN));
    opts.lc = m_lc;
    opts.lp = m_lp;
    opts.pb = m_pb;
    opts.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opts, outSize);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opts}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaStreamGuard g;
    switch (lzma_raw_decoder(&g.s, filters)) {
    case LZMA_OK:
        break;
    case LZMA_MEM_ERROR:
        return E_OUTOFMEMORY;
    default:
        return S_FALSE; // properties this coder cannot take (lc + lp > 4)
    }

    // LZMA_DATA_ERROR: damaged data; LZMA_BUF_ERROR: the input ended before
    // the stream did (truncated).
    return Pump(g.s, in, out, inSize, false, S_FALSE);
}

} // namespace SafeStore
