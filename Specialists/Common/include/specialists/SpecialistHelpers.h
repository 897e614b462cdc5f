// SpecialistHelpers.h - small pieces the specialist plug-ins share: which
// registry keys WOW64 keeps apart, the file-system redirection switch held
// for a scope, and the library path of a Winsock catalog entry.
#pragma once

#include <string>

#include "IRegistryValue.h"
#include "platform/registry.h"

namespace specialists {

// True when the key lies in a part of the registry that WOW64 keeps
// separately for 32-bit programs.
bool IsRegistryPathRedirected(const std::wstring& keyPath, platform::reg::HKEY root);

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

// The library path of a Winsock catalog entry's value: a packed catalog
// item (binary) begins with it as zero-terminated narrow text; any other
// type holds it as text.
std::wstring CatalogLibraryText(IRegistryValue* value);

} // namespace specialists
