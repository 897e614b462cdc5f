// SafeStoreStreams.h: the SafeStore stream abstraction over memory and files.
//
// The container codec and the LZMA coding (SafeStore.h) run on these
// streams. Every operation answers a signed 32-bit code: 0 for success, one of
// the negative codes below for failure; nothing throws.
//
// The interfaces have no virtual destructor: a stream is always destroyed
// through its own class (they usually live on the stack of the codec call
// that uses them).
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace SafeStore {

// Result codes shared by the streams and the codec.
constexpr int32_t SS_OK = 0;
constexpr int32_t SS_E_FAIL = -1;  // no output buffer; a file seek failed; output not sizable
constexpr int32_t SS_E_MAGIC = -2; // container magic differs: wrong key or not a container
constexpr int32_t SS_E_OUTOFMEMORY = -3;
constexpr int32_t SS_E_IO = -5;         // file read/write failed; the LZMA coder failed
constexpr int32_t SS_E_INVALIDARG = -6; // null pointer, zero count, empty key or input, bad origin
constexpr int32_t SS_E_OPEN = -7;       // file cannot be opened or created
constexpr int32_t SS_E_NOTFOUND = -8;   // file does not exist
constexpr int32_t SS_E_RANGE = -9;      // position or size out of range; data shorter than it claims
constexpr int32_t SS_E_NOTOPEN = -10;   // file stream not open

// Seek origins.
constexpr uint32_t SS_SEEK_SET = 0;
constexpr uint32_t SS_SEEK_CUR = 1;
constexpr uint32_t SS_SEEK_END = 2;

namespace IOInterface {

class __ISSIOBase {
public:
    virtual int32_t GetSize(uint64_t* size) = 0;
    // newPosition may be null.
    virtual int32_t Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

protected:
    ~__ISSIOBase() = default;
};

class ISSInput : public __ISSIOBase {
public:
    virtual int32_t Read(void* buffer, uint32_t count, uint32_t* done) = 0;

protected:
    ~ISSInput() = default;
};

class ISSOutput : public __ISSIOBase {
public:
    virtual int32_t SetSize(uint64_t size) = 0;
    // done may be null.
    virtual int32_t Write(const void* buffer, uint32_t count, uint32_t* done) = 0;

protected:
    ~ISSOutput() = default;
};

// A read-only view of a caller's buffer; the buffer must outlive the stream.
class CSSMemoryIn final : public ISSInput {
public:
    CSSMemoryIn(const void* buffer, uint64_t size);

    int32_t GetSize(uint64_t* size) override;
    int32_t Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    int32_t Read(void* buffer, uint32_t count, uint32_t* done) override;

private:
    const uint8_t* m_pBuffer;
    uint64_t m_nSize;
    uint64_t m_nPosition = 0;
};

// Writes into a buffer whose pointer lives in the caller's variable; the
// stream reallocates it (new[]) as it grows and frees the old one (delete[]),
// so that variable must hold null or a new[] buffer. With the owner flag set
// the destructor frees the buffer; cleared, the caller keeps the final buffer
// and frees it with delete[].
class CSSMemoryOut final : public ISSOutput {
public:
    CSSMemoryOut(unsigned char** ppBuffer, bool owner, uint64_t initialCapacity, uint32_t growthStep);
    ~CSSMemoryOut();
    CSSMemoryOut(const CSSMemoryOut&) = delete;
    CSSMemoryOut& operator=(const CSSMemoryOut&) = delete;

    // Size and seek are bound by the data written, not by the capacity.
    int32_t GetSize(uint64_t* size) override;
    int32_t Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    // Pre-sizes the buffer to exactly `size` bytes before a known amount is
    // written; never below the data already written.
    int32_t SetSize(uint64_t size) override;
    int32_t Write(const void* buffer, uint32_t count, uint32_t* done) override;

    uint64_t Capacity() const { return m_nCapacity; }

private:
    int32_t Reallocate(uint64_t capacity);

    unsigned char** m_ppBuffer;
    uint64_t m_nSize = 0;
    uint64_t m_nPosition = 0;
    uint64_t m_nCapacity = 0;
    uint32_t m_nGrowthStep;
    bool m_bOwner;
};

// A file opened for reading (Windows path, through the prefix's drives).
class CSSFileIn final : public ISSInput {
public:
    CSSFileIn() = default;
    ~CSSFileIn();
    CSSFileIn(const CSSFileIn&) = delete;
    CSSFileIn& operator=(const CSSFileIn&) = delete;

    // -8 when the path does not exist, -7 when it cannot be opened for
    // reading (read sharing).
    int32_t Open(const std::wstring& path);
    void Close();

    int32_t GetSize(uint64_t* size) override;
    int32_t Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    int32_t Read(void* buffer, uint32_t count, uint32_t* done) override;

private:
    HANDLE m_hFile = nullptr;
};

// A file created (or truncated) for writing; missing folders are made.
class CSSFileOut final : public ISSOutput {
public:
    CSSFileOut() = default;
    ~CSSFileOut();
    CSSFileOut(const CSSFileOut&) = delete;
    CSSFileOut& operator=(const CSSFileOut&) = delete;

    int32_t Open(const std::wstring& path);
    void Close();

    int32_t GetSize(uint64_t* size) override;
    int32_t Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    // The file grows as it is written; this only checks that it is open.
    int32_t SetSize(uint64_t size) override;
    int32_t Write(const void* buffer, uint32_t count, uint32_t* done) override;

private:
    HANDLE m_hFile = nullptr;
};

} // namespace IOInterface
} // namespace SafeStore
