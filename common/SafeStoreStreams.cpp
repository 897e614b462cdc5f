// SafeStoreStreams.cpp: memory and file streams of SafeStore.
#include "SafeStoreStreams.h"

#include <cstring>
#include <new>

#include "platform/fs.h"

namespace SafeStore::IOInterface {

namespace {

// Seek shared by the memory streams: bound by the data size.
int32_t MemorySeek(uint64_t size, uint64_t& position, int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    uint64_t target = 0;
    switch (origin) {
    case SS_SEEK_SET:
        // The offset may equal size, which puts the position at the end, where reads return 0
        // bytes.
        if (offset < 0 || static_cast<uint64_t>(offset) > size)
            return SS_E_RANGE;
        target = static_cast<uint64_t>(offset);
        break;
    case SS_SEEK_CUR:
        if (offset < 0) {
            // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, with no
            // signed overflow. For example, size 100, position 30 and offset -40 give back 40,
            // which is more than 30, so the seek is refused.
            const uint64_t back = uint64_t(0) - static_cast<uint64_t>(offset);
            if (back > position)
                return SS_E_RANGE;
            target = position - back;
        } else {
            // Comparing against the room left, rather than adding first, keeps position + offset
            // from wrapping.
            if (static_cast<uint64_t>(offset) > size - position)
                return SS_E_RANGE;
            target = position + static_cast<uint64_t>(offset);
        }
        break;
    case SS_SEEK_END: {
        // From the end, only zero or negative offsets are allowed, so the position can never pass
        // size.
        if (offset > 0)
            return SS_E_RANGE;
        const uint64_t back = uint64_t(0) - static_cast<uint64_t>(offset);
        if (back > size)
            return SS_E_RANGE;
        target = size - back;
        break;
    }
    default:
        return SS_E_INVALIDARG;
    }
    // The position changes only after every check has passed, so a refused seek leaves it where it
    // was.
    position = target;
    if (newPosition)
        *newPosition = target;
    return SS_OK;
}

int32_t FileGetSize(HANDLE file, uint64_t* size)
{
    if (size == nullptr)
        return SS_E_INVALIDARG;
    if (file == nullptr)
        return SS_E_NOTOPEN;
    std::int64_t s = 0;
    if (!platform::fs::GetFileSizeEx(file, &s))
        return SS_E_IO;
    *size = static_cast<uint64_t>(s);
    return SS_OK;
}

int32_t FileSeek(HANDLE file, int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    if (file == nullptr)
        return SS_E_NOTOPEN;
    std::int64_t pos = 0;
    // The origin value is passed to the platform call unchanged.
    if (!platform::fs::SetFilePointerEx(file, offset, &pos, origin))
        return SS_E_FAIL;
    if (newPosition)
        *newPosition = static_cast<uint64_t>(pos);
    return SS_OK;
}

void FileClose(HANDLE& file)
{
    if (file != nullptr) {
        platform::fs::CloseHandle(file);
        // Nulling the handle makes a second Close, or the destructor after Close, do nothing.
        file = nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------- CSSMemoryIn

CSSMemoryIn::CSSMemoryIn(const void* buffer, uint64_t size)
    : m_pBuffer(static_cast<const uint8_t*>(buffer)), m_nSize(buffer ? size : 0)
{
}

int32_t CSSMemoryIn::GetSize(uint64_t* size)
{
    if (size == nullptr)
        return SS_E_INVALIDARG;
    *size = m_nSize;
    return SS_OK;
}

int32_t CSSMemoryIn::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return MemorySeek(m_nSize, m_nPosition, offset, origin, newPosition);
}

int32_t CSSMemoryIn::Read(void* buffer, uint32_t count, uint32_t* done)
{
    // A zero count is refused here, although the file stream accepts it.
    if (buffer == nullptr || count == 0)
        return SS_E_INVALIDARG;
    const uint64_t left = m_nSize - m_nPosition;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    // At or past the end, n is 0 and SS_OK is returned with done set to 0; ReadFully relies on
    // this to detect the end.
    if (n != 0)
        std::memcpy(buffer, m_pBuffer + m_nPosition, n);
    m_nPosition += n;
    if (done)
        *done = n;
    return SS_OK;
}

// ---------------------------------------------------------------- CSSMemoryOut

CSSMemoryOut::CSSMemoryOut(unsigned char** ppBuffer, bool owner, uint64_t initialCapacity,
                           uint32_t growthStep)
    : m_ppBuffer(ppBuffer), m_nGrowthStep(growthStep), m_bOwner(owner)
{
    // With no initial capacity the caller's pointer is left as it is, so it should already be
    // null. If allocation fails, capacity stays 0 and the first write will allocate.
    if (initialCapacity != 0 && ppBuffer != nullptr) {
        *ppBuffer = new (std::nothrow) unsigned char[initialCapacity];
        if (*ppBuffer != nullptr)
            m_nCapacity = initialCapacity;
    }
}

CSSMemoryOut::~CSSMemoryOut()
{
    // An owning stream frees the buffer and nulls the caller's pointer, so the caller must not
    // keep using it past this point.
    if (m_bOwner && m_ppBuffer != nullptr) {
        delete[] * m_ppBuffer;
        *m_ppBuffer = nullptr;
    }
}

int32_t CSSMemoryOut::GetSize(uint64_t* size)
{
    if (size == nullptr)
        return SS_E_INVALIDARG;
    *size = m_nSize;
    return SS_OK;
}

int32_t CSSMemoryOut::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return MemorySeek(m_nSize, m_nPosition, offset, origin, newPosition);
}

// Moves the data written so far into a new buffer of exactly `capacity`
// bytes. On failure the old buffer and data stay as they were.
int32_t CSSMemoryOut::Reallocate(uint64_t capacity)
{
    // On 32-bit platforms a 64-bit capacity may not fit size_t.
    if (capacity > SIZE_MAX)
        return SS_E_OUTOFMEMORY;
    auto* fresh = new (std::nothrow) unsigned char[static_cast<size_t>(capacity)];
    if (fresh == nullptr)
        return SS_E_OUTOFMEMORY;
    if (m_nSize != 0)
        std::memcpy(fresh, *m_ppBuffer, static_cast<size_t>(m_nSize));
    // The old buffer is freed only after the copy has succeeded; deleting a null first buffer is
    // harmless.
    delete[] * m_ppBuffer;
    *m_ppBuffer = fresh;
    m_nCapacity = capacity;
    return SS_OK;
}

int32_t CSSMemoryOut::SetSize(uint64_t size)
{
    // Growing, or setting exactly the current size, reallocates to that capacity. Shrinking below
    // the data already written is refused.
    if (size < m_nSize)
        return SS_E_RANGE;
    if (m_ppBuffer == nullptr)
        return SS_E_FAIL;
    return Reallocate(size);
}

int32_t CSSMemoryOut::Write(const void* buffer, uint32_t count, uint32_t* done)
{
    if (buffer == nullptr || count == 0)
        return SS_E_INVALIDARG;
    if (m_ppBuffer == nullptr)
        return SS_E_FAIL;
    const uint64_t end = m_nPosition + count;
    // Writing after a seek back overwrites in place. Growth happens only when the write ends past
    // the current capacity.
    if (end > m_nCapacity) {
        // A zero step cannot grow anything; refuse instead of dividing by it.
        if (m_nGrowthStep == 0)
            return SS_E_INVALIDARG;
        // Always strictly more than the end of this write.
        const uint64_t capacity = uint64_t(m_nGrowthStep) * (end / m_nGrowthStep + 1);
        // For example, with step 4096, an end of 5000 gives 8192, and an end of 4096 also gives
        // 8192.
        const int32_t rc = Reallocate(capacity);
        if (rc != SS_OK)
            return rc;
    }
    std::memcpy(*m_ppBuffer + m_nPosition, buffer, count);
    m_nPosition = end;
    // The size grows only when this write reaches past the old end, so overwrites in the middle
    // keep it.
    if (m_nPosition > m_nSize)
        m_nSize = m_nPosition;
    if (done)
        *done = count;
    return SS_OK;
}

// ------------------------------------------------------------------ CSSFileIn

CSSFileIn::~CSSFileIn()
{
    Close();
}

int32_t CSSFileIn::Open(const std::wstring& path)
{
    // Any handle left from an earlier Open is released first.
    Close();
    // The existence check lets a missing file return SS_E_NOTFOUND, separate from other open
    // failures.
    if (!platform::fs::PathFileExists(path))
        return SS_E_NOTFOUND;
    HANDLE h =
        platform::fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return SS_E_OPEN;
    m_hFile = h;
    return SS_OK;
}

void CSSFileIn::Close()
{
    FileClose(m_hFile);
}

int32_t CSSFileIn::GetSize(uint64_t* size)
{
    return FileGetSize(m_hFile, size);
}

int32_t CSSFileIn::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return FileSeek(m_hFile, offset, origin, newPosition);
}

int32_t CSSFileIn::Read(void* buffer, uint32_t count, uint32_t* done)
{
    if (m_hFile == nullptr)
        return SS_E_NOTOPEN;
    if (buffer == nullptr)
        return SS_E_INVALIDARG;
    DWORD got = 0;
    // A zero count reaches the platform call. At end of file it succeeds with got set to 0.
    if (!platform::fs::ReadFile(m_hFile, buffer, count, &got))
        return SS_E_IO;
    if (done)
        *done = got;
    return SS_OK;
}

// ----------------------------------------------------------------- CSSFileOut

CSSFileOut::~CSSFileOut()
{
    Close();
}

int32_t CSSFileOut::Open(const std::wstring& path)
{
    Close();
    // Make every missing level of the file's folder. The path is used whole:
    // no fixed-size copy that could cut a long one.
    const size_t slash = path.find_last_of(L"\\/");
    // A separator at index 0 leaves no folder name to create, so nothing is made.
    if (slash != std::wstring::npos && slash > 0) {
        const std::wstring folder = path.substr(0, slash);
        platform::fs::CreateFolderTree(folder);
    }
    // CREATE_ALWAYS truncates an existing file. A share mode of 0 keeps others from opening it
    // while it is written.
    HANDLE h = platform::fs::CreateFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return SS_E_OPEN;
    m_hFile = h;
    return SS_OK;
}

void CSSFileOut::Close()
{
    FileClose(m_hFile);
}

int32_t CSSFileOut::GetSize(uint64_t* size)
{
    return FileGetSize(m_hFile, size);
}

int32_t CSSFileOut::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition)
{
    return FileSeek(m_hFile, offset, origin, newPosition);
}

int32_t CSSFileOut::SetSize(uint64_t)
{
    // A file grows as it is written, so sizing only checks that it is open.
    return m_hFile == nullptr ? SS_E_NOTOPEN : SS_OK;
}

int32_t CSSFileOut::Write(const void* buffer, uint32_t count, uint32_t* done)
{
    if (m_hFile == nullptr)
        return SS_E_NOTOPEN;
    if (buffer == nullptr && count != 0)
        return SS_E_INVALIDARG;
    DWORD wrote = 0;
    // A short write is an I/O failure, matching what WriteBlock expects.
    if (!platform::fs::WriteFile(m_hFile, buffer, count, &wrote) || wrote != count)
        return SS_E_IO;
    if (done)
        *done = wrote;
    return SS_OK;
}

} // namespace SafeStore::IOInterface
