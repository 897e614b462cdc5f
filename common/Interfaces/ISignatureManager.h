// ISignatureManager.h - the file signatures that malware definitions carry:
// size, the first four bytes, the Adler-32 of the first kilobyte and the MD5
// of the whole file, computed through IFileEntry (IFileEntry.h) and kept per
// file path so that a file tested against many definitions is read only as
// far as the tests need.
//
// A new object, with its own cache, for every request. Values:
//   first four bytes  the file's bytes 0..3 read as a big-endian number
//                     (4D 5A 90 00 gives 0x4D5A9000), as the definitions'
//                     First4Bytes column holds it;
//   Adler-32          RFC 1950 over the first min(size, 1024) bytes;
//   MD5               RFC 1321 over the whole file.
// Sizes come from the file entry's GetSize (the caller sets it). Every
// failure gives 0; a file that failed to open or read while matching is
// remembered as unusable, and every later match on its path gives 0 until
// ClearCache.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "IFileEntry.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

// What the cache knows of one path. Entries belong to the cache: a caller
// keeps the pointer MatchChecksums hands back to pass it again for the same
// file, never frees it, and forgets it at ClearCache.
class IFileDataCacheEntry {
public:
    virtual BOOL IsAdler32Known() = 0;
    virtual BOOL IsFirst4Known() = 0;
    virtual std::wstring GetEntryPath() = 0;
    virtual BOOL IsUsable() = 0;
    virtual DWORD GetStoredAdler32() = 0;
    virtual DWORD GetStoredFirst4() = 0;
    // The 16 digest bytes, or null while no digest is stored.
    virtual const BYTE* GetStoredMD5() = 0;
    virtual void SetUsable(BOOL usable) = 0;
    virtual void StoreAdler32(DWORD value) = 0;
    virtual void StoreFirst4(DWORD value) = 0;
    virtual void StoreMD5(const BYTE digest[16]) = 0;

protected:
    ~IFileDataCacheEntry() = default;
};

class ISignatureManager : public CExtUnknown {
public:
    // 1 when the file's MD5 equals the expected 16 bytes.
    virtual BOOL MatchMD5(IFileEntry* file, const BYTE* expectedMD5) = 0;
    // 1 when size, first four bytes, Adler-32 and MD5 all agree. The cheap
    // values are tested first and each further value is computed only when
    // the previous test passed; a size that differs reads nothing and leaves
    // the cache alone. *entry: null on the first call for a file; the
    // file's cache entry afterwards.
    virtual BOOL MatchChecksums(IFileEntry* file, const ULONGLONG* expectedSize, DWORD expectedFirst4,
                                DWORD expectedAdler32, const BYTE* expectedMD5,
                                IFileDataCacheEntry** entry) = 0;
    // 0 when the bytes or the output are null or the length is 0.
    virtual BOOL MD5OfBuffer(const void* bytes, DWORD length, BYTE digest[16]) = 0;
    virtual BOOL ComputeMD5(IFileEntry* file, BYTE digest[16]) = 0;
    virtual BOOL GetAdler32(IFileEntry* file, DWORD* adler32) = 0;
    // The four bytes in reverse order, so that they read as a little-endian
    // number give the big-endian value of the file's first four bytes. 0 for
    // a file of fewer than 4 bytes.
    virtual BOOL GetFirst4Bytes(IFileEntry* file, BYTE bytes[4]) = 0;
    virtual void ClearCache() = 0;
};
