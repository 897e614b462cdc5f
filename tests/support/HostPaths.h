// HostPaths.h - a check's own stand-ins for the host places the platform
// layer reads (the device tree, the id lists, the Wine server folder, Wine's
// data folder): set for good by a fixture, or for one scope.
#pragma once

#include <string>
#include <utility>

#include "platform/hostpaths.h"

namespace testsupport {

using HostPathField = std::string platform::hostpaths::HostPaths::*;

// Names one place from now on; the others stay as they are.
inline void UseHostPath(HostPathField field, std::string value)
{
    platform::hostpaths::HostPaths paths = platform::hostpaths::Current();
    paths.*field = std::move(value);
    platform::hostpaths::Use(paths);
}

// Puts one place back to the system's own.
inline void ResetHostPath(HostPathField field)
{
    UseHostPath(field, platform::hostpaths::HostPaths{}.*field);
}

// Wine's data folder is `dir` alone from now on.
inline void UseWineDataDir(const std::string& dir)
{
    platform::hostpaths::HostPaths paths = platform::hostpaths::Current();
    paths.wineDataDirs = {dir};
    platform::hostpaths::Use(paths);
}

// The places as they were before, back at the end of the scope.
class ScopedHostPaths {
public:
    ScopedHostPaths() : m_saved(platform::hostpaths::Current()) {}
    ScopedHostPaths(HostPathField field, std::string value) : ScopedHostPaths()
    {
        UseHostPath(field, std::move(value));
    }
    ~ScopedHostPaths() { platform::hostpaths::Use(m_saved); }
    ScopedHostPaths(const ScopedHostPaths&) = delete;
    ScopedHostPaths& operator=(const ScopedHostPaths&) = delete;

private:
    platform::hostpaths::HostPaths m_saved;
};

} // namespace testsupport
