// BenchPrefix.h - a temporary prefix of a benchmark's own (the user's real
// one is never touched): system.reg holds what the benchmark writes after its
// header, the user hives are empty, WINEPREFIX and HOME point at it while it
// lives, and it is removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/registry.h"
#include "tests/support/RegistryReset.h"

namespace benchsupport {

class BenchPrefix {
public:
    BenchPrefix(const std::string& tag, const std::function<void(std::ostream&)>& fillSystem)
    {
        std::string pattern = "/tmp/tavlo-" + tag + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        std::filesystem::create_directories(m_root / "dosdevices");
        std::filesystem::create_directories(m_root / "drive_c");
        std::filesystem::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        std::ofstream sys(m_root / "system.reg", std::ios::binary);
        sys << "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
        fillSystem(sys);
        sys.close();
        std::ofstream(m_root / "user.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
               "#arch=win64\n\n";
        std::ofstream(m_root / "userdef.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to "
               "REGISTRY\\\\User\\\\.Default\n\n#arch=win64\n\n";
        setenv("WINEPREFIX", m_root.c_str(), 1);
        setenv("HOME", m_root.c_str(), 1);
        testsupport::ResetRegistry();
    }

    ~BenchPrefix()
    {
        testsupport::ResetRegistry();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    BenchPrefix(const BenchPrefix&) = delete;
    BenchPrefix& operator=(const BenchPrefix&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

} // namespace benchsupport
