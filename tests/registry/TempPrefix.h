// TempPrefix.h - a small machine prefix of its own for each test: registry
// files with the few keys a test needs, drive C: and Z:, pointed to by
// WINEPREFIX. Nothing reaches the user's real prefix or home.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/registry.h"

class TempPrefix {
public:
    // `systemRegBody` is appended to system.reg after its header (key blocks
    // in Wine's text form), for keys a test wants before anything loads.
    explicit TempPrefix(const std::string& systemRegBody = std::string())
    {
        char pattern[] = "/tmp/tavlo-regengine-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        m_root = made;
        namespace fs = std::filesystem;
        fs::create_directories(m_root / "drive_c" / "windows" / "system32");
        fs::create_directories(m_root / "dosdevices");
        fs::create_directories(m_root / "home");
        fs::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        fs::create_symlink("/", m_root / "dosdevices" / "z:");

        Write("system.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n" +
                  kVersionBlock + systemRegBody);
        Write("user.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
              "#arch=win64\n\n[Software\\\\Classes] 1797098228\n#time=1dd8a62345508de\n\n");
        Write("userdef.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n"
              "#arch=win64\n\n");

        SaveEnv("WINEPREFIX", m_oldPrefix, m_hadPrefix);
        SaveEnv("HOME", m_oldHome, m_hadHome);
        setenv("WINEPREFIX", m_root.c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        platform::reg::ResetForTests();
    }

    ~TempPrefix()
    {
        platform::reg::ResetForTests();
        RestoreEnv("WINEPREFIX", m_oldPrefix, m_hadPrefix);
        RestoreEnv("HOME", m_oldHome, m_hadHome);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

private:
    // Windows 10, as a fresh prefix reports it.
    inline static const std::string kVersionBlock =
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
        "#time=1dd8a62345508de\n"
        "\"CurrentBuildNumber\"=\"19045\"\n"
        "\"CurrentMajorVersionNumber\"=dword:0000000a\n"
        "\"CurrentMinorVersionNumber\"=dword:00000000\n"
        "\"CurrentVersion\"=\"6.3\"\n\n";

    void Write(const char* name, const std::string& text)
    {
        std::ofstream out(m_root / name, std::ios::binary);
        out << text;
    }

    static void SaveEnv(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }

    static void RestoreEnv(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }

    std::filesystem::path m_root;
    std::string m_oldPrefix, m_oldHome;
    bool m_hadPrefix = false, m_hadHome = false;
};
