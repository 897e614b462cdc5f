// SignatureManager.cpp - size, first four bytes, Adler-32 of the first
// kilobyte and MD5 of a file, computed lazily and kept per path.
#include "SignatureManager.h"

#include "common/Adler32.h"

#include <cstring>
#include <new>
#include <vector>

#include "CriticalSectionLock.h"
#include "Md5Context.h"

namespace {

// MD5 reads the file in pieces of at most 64 KiB, so the buffer never grows with the file; a
// 150000-byte file is read as 65536, 65536 and 18928 bytes.
constexpr ULONGLONG kDigestPiece = 65536;
// Adler-32 covers only the first 1024 bytes, or the whole file when it is shorter.
constexpr ULONGLONG kAdlerSpan = 1024;

// Maps a file entry on first need and unmaps it when the operation ends, so
// that one match reads its values through one mapping and leaves the file
// closed.
class MappedScope {
public:
    explicit MappedScope(IFileEntry* file) : m_file(file) {}
    ~MappedScope()
    {
        if (m_mapped)
            m_file->Unmap();
    }
    MappedScope(const MappedScope&) = delete;
    MappedScope& operator=(const MappedScope&) = delete;
    // Repeated calls map only once. A failed map leaves m_mapped false, so the next call tries
    // again, and a null file never maps.
    bool Map()
    {
        if (!m_mapped)
            m_mapped = m_file && m_file->Map();
        return m_mapped;
    }

private:
    IFileEntry* m_file;
    bool m_mapped = false;
};

// Readers of a mapped file entry.
bool ReadMD5(IFileEntry* file, BYTE digest[16])
{
    const LONGLONG size = file->GetSize();
    if (size < 0)
        return false;
    CMd5Context md5;
    if (!md5.Ok())
        return false;
    std::vector<BYTE> piece;
    // An allocation failure becomes false instead of an exception.
    if (!NoThrow([&] {
            piece.resize(std::size_t(ULONGLONG(size) < kDigestPiece ? ULONGLONG(size) : kDigestPiece));
        })) {
        return false;
    }
    // An empty file skips the loop and yields the digest of empty input.
    for (ULONGLONG offset = 0; offset < ULONGLONG(size);) {
        const ULONGLONG count =
            ULONGLONG(size) - offset < kDigestPiece ? ULONGLONG(size) - offset : kDigestPiece;
        if (!file->ReadRange(piece.data(), offset, count))
            return false;
        md5.Update(piece.data(), std::size_t(count));
        offset += count;
    }
    std::uint8_t out[16];
    if (!md5.Final(out))
        return false;
    std::memcpy(digest, out, 16);
    return true;
}

bool ReadAdler32(IFileEntry* file, DWORD* adler32)
{
    const LONGLONG size = file->GetSize();
    if (size < 0)
        return false;
    const ULONGLONG count = ULONGLONG(size) < kAdlerSpan ? ULONGLONG(size) : kAdlerSpan;
    BYTE head[kAdlerSpan];
    // count never exceeds kAdlerSpan, so the read stays inside the stack buffer head.
    if (!file->ReadRange(head, 0, count))
        return false;
    *adler32 = CSignatureManager::Adler32(1, head, std::size_t(count));
    return true;
}

// Compares the file's MD5 with the expected one. The digest is read once and
// kept in the cache entry; a file that cannot be read makes the entry unusable.
BOOL MatchStoredMD5(IFileDataCacheEntry* entry, MappedScope& mapped, IFileEntry* file, const BYTE* expected)
{
    // Only the first match per entry reads the file; later matches compare the stored digest.
    // After a failed read the entry is unusable, so every later MD5 or checksum match on that path
    // returns FALSE until ClearCache.
    if (!entry->GetStoredMD5()) {
        BYTE digest[16];
        if (!mapped.Map() || !ReadMD5(file, digest)) {
            entry->SetUsable(FALSE);
            return FALSE;
        }
        entry->StoreMD5(digest);
    }
    return std::memcmp(entry->GetStoredMD5(), expected, 16) == 0 ? TRUE : FALSE;
}

bool ReadFirst4(IFileEntry* file, BYTE bytes[4])
{
    BYTE head[4];
    // Files shorter than 4 bytes fail, and MatchChecksums then marks their entry unusable.
    if (file->GetSize() < 4 || !file->ReadRange(head, 0, 4))
        return false;
    // Reversed, so the bytes read as a little-endian number give the
    // big-endian value that the definitions store.
    for (int i = 0; i < 4; ++i)
        bytes[i] = head[3 - i];
    return true;
}

} // namespace

void CSignatureManager::CFileDataCacheEntry::StoreAdler32(DWORD value)
{
    m_adler = value;
    m_adlerKnown = TRUE;
}

void CSignatureManager::CFileDataCacheEntry::StoreFirst4(DWORD value)
{
    m_first4 = value;
    m_first4Known = TRUE;
}

void CSignatureManager::CFileDataCacheEntry::StoreMD5(const BYTE digest[16])
{
    std::memcpy(m_md5, digest, 16);
    // Clearing the missing flag makes GetStoredMD5 return the array instead of null.
    m_md5Missing = FALSE;
}

DWORD CSignatureManager::Adler32(DWORD adler, const BYTE* bytes, std::size_t length)
{
    return ::Adler32(adler, bytes, length);
}

CSignatureManager::CFileDataCacheEntry* CSignatureManager::EntryOf(IFileEntry* file)
{
    const wchar_t* path = file->GetPath();
    if (!path)
        return nullptr;
    return NoThrow<CSignatureManager::CFileDataCacheEntry*>(
        nullptr, [&]() -> CSignatureManager::CFileDataCacheEntry* {
            // Looked up and inserted in one step, so two threads testing the same
            // path share one entry.
            CriticalSectionLock lock(m_lock);
            // operator[] inserts a null slot first. If make_unique throws, NoThrow returns null
            // and the slot stays null, so the next call tries again. The map owns the entries;
            // returned pointers live until ClearCache.
            auto& slot = m_cache[path];
            if (!slot)
                slot = std::make_unique<CFileDataCacheEntry>(path);
            return slot.get();
        });
}

// This method, GetAdler32 and GetFirst4Bytes bypass the cache. Each one maps and unmaps the file
// by itself.
BOOL CSignatureManager::ComputeMD5(IFileEntry* file, BYTE digest[16])
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!file || !digest)
            return FALSE;
        MappedScope mapped(file);
        return mapped.Map() && ReadMD5(file, digest) ? TRUE : FALSE;
    });
}

BOOL CSignatureManager::GetAdler32(IFileEntry* file, DWORD* adler32)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!file || !adler32)
            return FALSE;
        MappedScope mapped(file);
        return mapped.Map() && ReadAdler32(file, adler32) ? TRUE : FALSE;
    });
}

BOOL CSignatureManager::GetFirst4Bytes(IFileEntry* file, BYTE bytes[4])
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!file || !bytes)
            return FALSE;
        MappedScope mapped(file);
        return mapped.Map() && ReadFirst4(file, bytes) ? TRUE : FALSE;
    });
}

BOOL CSignatureManager::MD5OfBuffer(const void* bytes, DWORD length, BYTE digest[16])
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        // A zero-length buffer is rejected, not hashed.
        if (!bytes || !digest || length == 0)
            return FALSE;
        CMd5Context md5;
        if (!md5.Ok())
            return FALSE;
        md5.Update(bytes, length);
        std::uint8_t out[16];
        if (!md5.Final(out))
            return FALSE;
        std::memcpy(digest, out, 16);
        return TRUE;
    });
}

BOOL CSignatureManager::MatchMD5(IFileEntry* file, const BYTE* expectedMD5)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!expectedMD5 || !file)
            return FALSE;
        CFileDataCacheEntry* entry = EntryOf(file);
        // An entry already marked unusable returns FALSE without touching the file.
        if (!entry || !entry->IsUsable())
            return FALSE;
        MappedScope mapped(file);
        return MatchStoredMD5(entry, mapped, file, expectedMD5);
    });
}

BOOL CSignatureManager::MatchChecksums(IFileEntry* file, const ULONGLONG* expectedSize, DWORD expectedFirst4,
                                       DWORD expectedAdler32, const BYTE* expectedMD5,
                                       IFileDataCacheEntry** entry)
{
    // Checks run from cheapest to dearest: size, then first four bytes, then Adler-32, then MD5.
    // The first mismatch stops further reading.
    if (!expectedMD5 || !file || !expectedSize)
        return FALSE;
    // The size is known without reading: a file of another size is never
    // opened.
    if (file->GetSize() < 0 || ULONGLONG(file->GetSize()) != *expectedSize)
        return FALSE;
    // A caller that passes back the entry from an earlier call skips the locked map lookup. On the
    // first lookup, *entry is filled in for later calls.
    IFileDataCacheEntry* cached = entry ? *entry : nullptr;
    if (!cached) {
        cached = EntryOf(file);
        if (!cached)
            return FALSE;
        if (entry)
            *entry = cached;
    }
    if (!cached->IsUsable())
        return FALSE;

    // All three reads share one mapping. It is made only if some value is missing from the cache
    // and is unmapped when the call returns.
    MappedScope mapped(file);

    if (!cached->IsFirst4Known()) {
        BYTE bytes[4];
        if (!mapped.Map() || !ReadFirst4(file, bytes)) {
            cached->SetUsable(FALSE);
            return FALSE;
        }
        // Bytes that ReadFirst4 reversed to 04 03 02 01 (file bytes 01 02 03 04) pack to
        // 0x01020304.
        cached->StoreFirst4(DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 |
                            DWORD(bytes[3]) << 24);
    }
    if (cached->GetStoredFirst4() != expectedFirst4)
        return FALSE;

    if (!cached->IsAdler32Known()) {
        DWORD adler = 0;
        if (!mapped.Map() || !ReadAdler32(file, &adler)) {
            cached->SetUsable(FALSE);
            return FALSE;
        }
        cached->StoreAdler32(adler);
    }
    if (cached->GetStoredAdler32() != expectedAdler32)
        return FALSE;

    return MatchStoredMD5(cached, mapped, file, expectedMD5);
}

void CSignatureManager::ClearCache()
{
    NoThrow([&] {
        CriticalSectionLock lock(m_lock);
        // Frees every entry, including unusable ones, so the next match reads each file again.
        // Entry pointers handed out earlier must not be used after this.
        m_cache.clear();
    });
}
