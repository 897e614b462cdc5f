// SignatureManager.h - CSignatureManager: file signatures with a per-path
// cache of what has been computed (ISignatureManager.h has the contract).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ExtUnknownImpl.h"
#include "ISignatureManager.h"
#include "platform/sync.h"

class CSignatureManager : public CExtUnknownImpl<ISignatureManager, IID_ISignatureManager> {
public:
    CSignatureManager() = default;

    BOOL MatchMD5(IFileEntry* file, const BYTE* expectedMD5) override;
    BOOL MatchChecksums(IFileEntry* file, const ULONGLONG* expectedSize, DWORD expectedFirst4,
                        DWORD expectedAdler32, const BYTE* expectedMD5, IFileDataCacheEntry** entry) override;
    BOOL MD5OfBuffer(const void* bytes, DWORD length, BYTE digest[16]) override;
    BOOL ComputeMD5(IFileEntry* file, BYTE digest[16]) override;
    BOOL GetAdler32(IFileEntry* file, DWORD* adler32) override;
    BOOL GetFirst4Bytes(IFileEntry* file, BYTE bytes[4]) override;
    void ClearCache() override;

    // RFC 1950 Adler-32 of the bytes, continuing from `adler` (1 to start).
    static DWORD Adler32(DWORD adler, const BYTE* bytes, std::size_t length);

    class CFileDataCacheEntry : public IFileDataCacheEntry {
    public:
        explicit CFileDataCacheEntry(std::wstring path) : m_path(std::move(path)) {}
        virtual ~CFileDataCacheEntry() = default;

        BOOL IsAdler32Known() override { return m_adlerKnown; }
        BOOL IsFirst4Known() override { return m_first4Known; }
        std::wstring GetEntryPath() override { return m_path; }
        BOOL IsUsable() override { return m_usable; }
        DWORD GetStoredAdler32() override { return m_adler; }
        DWORD GetStoredFirst4() override { return m_first4; }
        const BYTE* GetStoredMD5() override { return m_md5Missing ? nullptr : m_md5; }
        void SetUsable(BOOL usable) override { m_usable = usable; }
        void StoreAdler32(DWORD value) override;
        void StoreFirst4(DWORD value) override;
        void StoreMD5(const BYTE digest[16]) override;

    private:
        std::wstring m_path;
        BOOL m_usable = TRUE;
        DWORD m_adler = 0;
        BOOL m_adlerKnown = FALSE;
        DWORD m_first4 = 0;
        BOOL m_first4Known = FALSE;
        BYTE m_md5[16] = {};
        BOOL m_md5Missing = TRUE;
    };

private:
    ~CSignatureManager() override = default;

    // The cache entry of the file's path, made on first use; null when the
    // path cannot be read or memory runs out.
    CFileDataCacheEntry* EntryOf(IFileEntry* file);

    platform::CriticalSection m_lock;
    std::map<std::wstring, std::unique_ptr<CFileDataCacheEntry>> m_cache;
};
