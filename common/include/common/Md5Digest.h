// Md5Digest.h: the MD5 helpers of the main program (file-extension look-up,
// duplicate finder, registry cleaner, support log). Digests are RFC 1321
// MD5 written as 32 lower-case hexadecimal characters.
#pragma once

#include <string>

// Appends the digest of the bytes before the terminator of `text` to `out`.
// A null text appends nothing.
void GetBufferMD5(const char* text, std::wstring& out);

// Appends the digest of the file's bytes to `out`. A file that cannot be
// opened (missing, a folder, no access) appends nothing. When reading fails
// part-way, the system's text for the error is appended instead of a digest
// of the part that was read.
void GetFileMD5(const std::wstring& path, std::wstring& out);
