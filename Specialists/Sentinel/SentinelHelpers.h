// SentinelHelpers.h - small pieces the specialists share: the file-system
// redirection switch held for a scope, MD5 texts, and a look-up with a bound
// parameter over the definitions' own connection.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "IMalDBWrapper.h"
#include "IRegistryValue.h"
#include "platform/wintypes.h"

namespace sentinel {

// Switches file-system redirection off for the calling thread under WOW64
// and back on when the scope ends, on every way out.
class RedirectionOff {
public:
    RedirectionOff();
    ~RedirectionOff();
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

private:
    bool m_switched = false;
};

// The 16 bytes of a 32-digit MD5 text (either case); nothing for any other
// text.
// The library path of a Winsock catalog entry's value: a packed catalog
// item (binary) begins with it as zero-terminated narrow text; any other
// type holds it as text.
std::wstring CatalogLibraryText(IRegistryValue* value);

std::optional<std::array<BYTE, 16>> DecodeMd5(const std::wstring& text);
std::wstring EncodeMd5(const BYTE digest[16]);

// The MalSpecJoinId of the first MalFiles row whose MD5 text equals the
// digest text (ignoring case); the text is bound, never spliced into the
// statement. Nothing when no row matches or the definitions cannot be read.
std::optional<LONG> JoinIdOfDigest(ISpecialistDBWrapper* definitions, const std::wstring& digestText);

} // namespace sentinel
