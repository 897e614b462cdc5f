// LzmaStreams.cpp: memory streams and SafeStore proxies for the LZMA coder.
#include "LzmaStreams.h"

#include <cstring>
#include <new>

namespace SafeStore::IOInterface {

// QueryInStream and QueryOutStream compare the requested id with these three; any other id gets
// E_NOINTERFACE.
const IID IID_IInStream = {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00}};
const IID IID_IOutStream = {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00}};
const IID IID_IStreamGetSize = {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, 0x03, 0x00, 0x06, 0x00, 0x00}};

namespace {

// Seek of the memory adapters: within 0..size, else STG_E_INVALIDFUNCTION; an
// unknown origin changes nothing and succeeds.
template <typename Pos>
HRESULT BoundedSeek(uint64_t size, Pos& position, int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    // The new position is base + offset: with size 100 and position 40, SS_SEEK_CUR with -50 gives
    // -10 and fails, while SS_SEEK_END with 0 lands at 100, one past the last byte, which is
    // allowed.
    int64_t base = 0;
    switch (origin) {
    case SS_SEEK_SET:
        base = 0;
        break;
    case SS_SEEK_CUR:
        base = static_cast<int64_t>(position);
        break;
    case SS_SEEK_END:
        base = static_cast<int64_t>(size);
        break;
    default:
        if (newPosition)
            *newPosition = position;
        return S_OK;
    }
    // Both terms are within +-2^63 for any size this code handles.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 ||
        static_cast<uint64_t>(base + offset) > size)
        return STG_E_INVALIDFUNCTION;
    // Reached only after every check, so a failed seek leaves both the position and *newPosition
    // untouched.
    position = static_cast<Pos>(base + offset);
    if (newPosition)
        *newPosition = position;
    return S_OK;
}

// Any negative SafeStore result becomes E_FAIL and any other, positive codes included, becomes
// S_OK, so the specific code is lost to the coder.
HRESULT FromSS(int32_t rc)
{
    return rc < 0 ? E_FAIL : S_OK;
}

// QueryInterface of the adapters: `found` is the interface asked for, or null.
template <typename Stream> HRESULT HandOut(Stream* self, void* found, void** object)
{
    // *object is written before the null check, so a failed query leaves it null; a reference is
    // added only on success, and the caller must Release it.
    if (object == nullptr)
        return E_POINTER;
    *object = found;
    if (found == nullptr)
        return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// The input adapters answer for IInStream and IStreamGetSize.
template <typename Stream> HRESULT QueryInStream(Stream* self, REFIID iid, void** object)
{
    void* found = nullptr;
    // The cast adjusts the pointer to that base's part of the object, so the pointer handed out is
    // the one the requested interface's callers need.
    if (iid == IID_IInStream)
        found = static_cast<IInStream*>(self);
    else if (iid == IID_IStreamGetSize)
        found = static_cast<IStreamGetSize*>(self);
    return HandOut(self, found, object);
}

// The output adapters answer for IOutStream only.
template <typename Stream> HRESULT QueryOutStream(Stream* self, REFIID iid, void** object)
{
    return HandOut(self, iid == IID_IOutStream ? static_cast<IOutStream*>(self) : nullptr, object);
}

// Read or Write through a SafeStore stream; the count is reported only when
// the call succeeds.
template <typename Call> HRESULT Transfer(bool attached, Call call, uint32_t* processed)
{
    // Without a stream the call fails and *processed is left as it was.
    if (!attached)
        return E_FAIL;
    uint32_t done = 0;
    const HRESULT hr = FromSS(call(&done));
    if (processed)
        *processed = SUCCEEDED(hr) ? done : 0;
    return hr;
}

} // namespace

// ------------------------------------------------------------------ CMemoryIn

CMemoryIn::CMemoryIn(const void* buffer, uint64_t size)
    : RefCounted(0), m_pBuffer(static_cast<const uint8_t*>(buffer)), m_nSize(buffer ? size : 0)
{
}

HRESULT CMemoryIn::QueryInterface(REFIID iid, void** object)
{
    return QueryInStream(this, iid, object);
}

HRESULT CMemoryIn::Read(void* data, uint32_t size, uint32_t* processed)
{
    // m_nPosition never exceeds m_nSize (Seek bounds it, Read adds at most what is left), so this
    // cannot wrap; at the end n is 0 and Read still succeeds, the short count marking the end.
    const uint64_t left = m_nSize - m_nPosition;
    const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
    if (n != 0 && data != nullptr)
        std::memcpy(data, m_pBuffer + m_nPosition, n);
    m_nPosition += n;
    if (processed)
        *processed = n;
    return S_OK;
}

HRESULT CMemoryIn::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return BoundedSeek(m_nSize, m_nPosition, offset, origin, newPosition);
}

HRESULT CMemoryIn::GetSize(uint64_t* size)
{
    if (size == nullptr)
        return E_POINTER;
    *size = m_nSize;
    return S_OK;
}

// ----------------------------------------------------------------- CMemoryOut

CMemoryOut::~CMemoryOut()
{
    // The buffer belongs to the stream, so a pointer from GetBuffer dies with the last reference.
    delete[] m_pBuffer;
}

HRESULT CMemoryOut::QueryInterface(REFIID iid, void** object)
{
    return QueryOutStream(this, iid, object);
}

HRESULT CMemoryOut::Write(const void* data, uint32_t size, uint32_t* processed)
{
    // Zeroed first so that every early return reports nothing written.
    if (processed)
        *processed = 0;
    if (size == 0)
        return S_OK;
    if (data == nullptr)
        return E_POINTER;
    // Growth counts from the position: with position 1 MiB, capacity 1 MiB and a 10-byte write,
    // steps is 1 and the new capacity is 2 MiB.
    if (uint64_t(m_nPosition) + size > m_nCapacity) {
        const uint64_t steps = (uint64_t(size) + m_nGrowthStep - 1) / m_nGrowthStep;
        const uint64_t capacity = uint64_t(m_nPosition) + steps * m_nGrowthStep;
        // The buffer is 32-bit sized: a larger result is out of memory here.
        if (capacity > UINT32_MAX)
            return kOutOfMemory;
        auto* fresh = new (std::nothrow) uint8_t[capacity];
        if (fresh == nullptr)
            return kOutOfMemory;
        // Copying m_nWritten bytes fits: the new capacity is at least position + size, which is
        // above the old capacity, which already bounds m_nWritten.
        if (m_nWritten != 0)
            std::memcpy(fresh, m_pBuffer, m_nWritten);
        delete[] m_pBuffer;
        m_pBuffer = fresh;
        m_nCapacity = static_cast<uint32_t>(capacity);
    }
    // A write after seeking back overwrites in place and moves m_nWritten only when it passes the
    // old end.
    std::memcpy(m_pBuffer + m_nPosition, data, size);
    m_nPosition += size;
    if (m_nPosition > m_nWritten)
        m_nWritten = m_nPosition;
    if (processed)
        *processed = size;
    return S_OK;
}

HRESULT CMemoryOut::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    // Bounded by the bytes written, not the capacity, so no seek reaches bytes never written.
    return BoundedSeek(m_nWritten, m_nPosition, offset, origin, newPosition);
}

// Everything is released before the size is checked, so even a failing call leaves an empty stream
// with no buffer.
HRESULT CMemoryOut::SetSize(uint64_t size)
{
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    m_nPosition = 0;
    m_nWritten = 0;
    if (size > UINT32_MAX)
        return kOutOfMemory;
    m_pBuffer = new (std::nothrow) uint8_t[size];
    if (m_pBuffer == nullptr)
        return kOutOfMemory;
    m_nCapacity = static_cast<uint32_t>(size);
    return S_OK;
}

// --------------------------------------------------------------- ILZMAInProxy

HRESULT ILZMAInProxy::QueryInterface(REFIID iid, void** object)
{
    return QueryInStream(this, iid, object);
}

// A negative result from the SafeStore stream gives E_FAIL with *processed set to 0.
HRESULT ILZMAInProxy::Read(void* data, uint32_t size, uint32_t* processed)
{
    return Transfer(
        m_pInput != nullptr, [&](uint32_t* done) { return m_pInput->Read(data, size, done); }, processed);
}

HRESULT ILZMAInProxy::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    // Offset and origin pass unchanged, so the SafeStore stream's own bounds apply here, not
    // BoundedSeek's.
    return m_pInput == nullptr ? E_FAIL : FromSS(m_pInput->Seek(offset, origin, newPosition));
}

HRESULT ILZMAInProxy::GetSize(uint64_t* size)
{
    return m_pInput == nullptr ? E_FAIL : FromSS(m_pInput->GetSize(size));
}

// -------------------------------------------------------------- ILZMAOutProxy

HRESULT ILZMAOutProxy::QueryInterface(REFIID iid, void** object)
{
    return QueryOutStream(this, iid, object);
}

HRESULT ILZMAOutProxy::Write(const void* data, uint32_t size, uint32_t* processed)
{
    return Transfer(
        m_pOutput != nullptr, [&](uint32_t* done) { return m_pOutput->Write(data, size, done); }, processed);
}

HRESULT ILZMAOutProxy::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return m_pOutput == nullptr ? E_FAIL : FromSS(m_pOutput->Seek(offset, origin, newPosition));
}

HRESULT ILZMAOutProxy::SetSize(uint64_t size)
{
    return m_pOutput == nullptr ? E_FAIL : FromSS(m_pOutput->SetSize(size));
}

// IOutStream has no GetSize and QueryOutStream does not answer IID_IStreamGetSize, so this is
// callable only through an ILZMAOutProxy pointer.
HRESULT ILZMAOutProxy::GetSize(uint64_t* size)
{
    return m_pOutput == nullptr ? E_FAIL : FromSS(m_pOutput->GetSize(size));
}

} // namespace SafeStore::IOInterface
