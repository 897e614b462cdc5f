// SentinelHelpers.h - small pieces the file specialists share: MD5 texts,
// and a look-up with a bound parameter over the definitions' own connection.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "IMalDBWrapper.h"
#include "platform/wintypes.h"

namespace sentinel {

// The 16 bytes of a 32-digit MD5 text (either case); nothing for any other
// text.
std::optional<std::array<BYTE, 16>> DecodeMd5(const std::wstring& text);
std::wstring EncodeMd5(const BYTE digest[16]);

// The MalSpecJoinId of the first MalFiles row whose MD5 text equals the
// digest text (ignoring case); the text is bound, never spliced into the
// statement. Nothing when no row matches or the definitions cannot be read.
std::optional<LONG> JoinIdOfDigest(ISpecialistDBWrapper* definitions, const std::wstring& digestText);

} // namespace sentinel
