// Md5Context.cpp: MD5 through libnettle.
//
// Not OpenSSL: merely loading its library faults in well over a megabyte of
// relocated tables in every process that takes one digest (the duplicate
// finder's peak memory was half libraries), and its provider interface
// doubles that on first use. libnettle is a small library whose MD5 keeps
// the pace of md5sum (bench/safestore).
#include "Md5Context.h"

#include <nettle/md5.h>
#include <string.h>

#include <memory>
#include <new>

#include "platform/fs.h"
#include "platform/hex.h"
#include "platform/lasterror.h"

CMd5Context::CMd5Context() : m_ctx(new (std::nothrow) md5_ctx)
{
    if (m_ctx != nullptr)
        md5_init(m_ctx);
}

CMd5Context::~CMd5Context()
{
    if (m_ctx != nullptr)
        ::explicit_bzero(m_ctx, sizeof *m_ctx);
    delete m_ctx;
}

void CMd5Context::Update(const void* data, std::size_t size)
{
    if (m_ctx == nullptr || size == 0 || !m_ok)
        return;
    md5_update(m_ctx, size, static_cast<const std::uint8_t*>(data));
}

bool CMd5Context::Final(std::uint8_t digest[16])
{
    if (m_ctx == nullptr || !m_ok)
        return false;
    md5_digest(m_ctx, MD5_DIGEST_SIZE, digest);
    ::explicit_bzero(m_ctx, sizeof *m_ctx);
    m_ok = false; // finished: a further Update or Final is refused
    return true;
}

bool CMd5Context::CopyFrom(const CMd5Context& other)
{
    m_ok = m_ctx != nullptr && other.m_ctx != nullptr && other.m_ok;
    if (m_ok)
        *m_ctx = *other.m_ctx;
    return m_ok;
}

std::wstring CMd5Context::ToText(const std::uint8_t digest[16])
{
    return platform::text::HexOf<wchar_t>(digest, 16);
}

bool Md5OfFile(const std::wstring& path, DWORD shareMode, std::wstring& text, bool& opened)
{
    opened = false;
    HANDLE file =
        platform::fs::CreateFile(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return false;
    opened = true;

    CMd5Context md5;
    if (!md5.Ok()) {
        platform::fs::CloseHandle(file);
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // Large pieces keep the system calls few; the digest does not depend on
    // the piece size.
    constexpr DWORD kPiece = 1u << 16;
    auto buffer = std::make_unique<std::uint8_t[]>(kPiece);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!platform::fs::ReadFile(file, buffer.get(), kPiece, &got)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        md5.Update(buffer.get(), got);
    }
    const DWORD error = ok ? ERROR_SUCCESS : platform::GetLastError();
    platform::fs::CloseHandle(file);
    if (!ok) {
        platform::SetLastError(error);
        return false;
    }
    std::uint8_t digest[16];
    if (!md5.Final(digest)) {
        platform::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    text = CMd5Context::ToText(digest);
    return true;
}
