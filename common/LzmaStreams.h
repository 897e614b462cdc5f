// LzmaStreams.h: the stream interfaces the LZMA coder (LzmaCoder.h) reads
// from and writes to, and the adapters that present memory and SafeStore
// streams through them.
//
// These are COM-style, reference-counted objects: the count starts at 0, the
// creator raises it (Ref<T>::Share), and Release to 0 deletes the object.
// They live in the SafeStore namespace so they never meet the archive
// library's interfaces of the same names.
#pragma once

#include <cstdint>

#include "SafeStoreStreams.h"
#include "common/Interfaces/Ref.h"
#include "platform/wintypes.h"

namespace SafeStore::IOInterface {

// STG_E_INVALIDFUNCTION: a seek outside the data.
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);

extern const IID IID_IInStream;      // {23170F69-40C1-278A-0000-000300030000}
extern const IID IID_IOutStream;     // {23170F69-40C1-278A-0000-000300040000}
extern const IID IID_IStreamGetSize; // {23170F69-40C1-278A-0000-000300060000}

class ICoderUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~ICoderUnknown() = default;
};

class IInStream : public ICoderUnknown {
public:
    // processed may be null; a short count means the end of the data.
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

protected:
    ~IInStream() = default;
};

class IStreamGetSize : public ICoderUnknown {
public:
    virtual HRESULT GetSize(uint64_t* size) = 0;

protected:
    ~IStreamGetSize() = default;
};

class IOutStream : public ICoderUnknown {
public:
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(uint64_t size) = 0;

protected:
    ~IOutStream() = default;
};

// A caller's buffer (not owned) as an input stream.
class CMemoryIn final : public RefCounted<IInStream, IStreamGetSize> {
public:
    CMemoryIn(const void* buffer, uint64_t size);
    virtual ~CMemoryIn() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

private:
    const uint8_t* m_pBuffer;
    uint64_t m_nSize;
    uint64_t m_nPosition = 0;
};

// A growing buffer of its own, 32-bit sized, grown in steps of 1 MiB.
class CMemoryOut final : public RefCounted<IOutStream> {
public:
    static constexpr uint32_t kGrowthStep = 1u << 20;
    // Write and SetSize answer this when memory runs out.
    static constexpr HRESULT kOutOfMemory = 8;

    CMemoryOut() : RefCounted(0) {}
    virtual ~CMemoryOut();
    // The bytes written so far (the buffer holds them from offset 0).
    virtual uint32_t GetBytesWritten() const { return m_nWritten; }
    const uint8_t* GetBuffer() const { return m_pBuffer; }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    // Drops the buffer and allocates exactly `size` bytes, position and
    // bytes written back at 0.
    HRESULT SetSize(uint64_t size) override;

private:
    uint8_t* m_pBuffer = nullptr;
    uint32_t m_nPosition = 0;
    uint32_t m_nCapacity = 0;
    uint32_t m_nWritten = 0;
    uint32_t m_nGrowthStep = kGrowthStep;
};

// An ISSInput (not owned) seen as an LZMA input stream.
class ILZMAInProxy final : public RefCounted<IInStream, IStreamGetSize> {
public:
    explicit ILZMAInProxy(ISSInput* input) : RefCounted(0), m_pInput(input) {}
    virtual ~ILZMAInProxy() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;

private:
    ISSInput* m_pInput;
};

// An ISSOutput (not owned) seen as an LZMA output stream.
class ILZMAOutProxy final : public RefCounted<IOutStream> {
public:
    explicit ILZMAOutProxy(ISSOutput* output) : RefCounted(0), m_pOutput(output) {}
    virtual ~ILZMAOutProxy() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT SetSize(uint64_t size) override;
    virtual HRESULT GetSize(uint64_t* size);

private:
    ISSOutput* m_pOutput;
};

} // namespace SafeStore::IOInterface
