// PeFiles.h - small Windows executables made by the tests themselves: a DLL
// from a resource script (binutils-mingw-w64: windres with the C
// preprocessor, ld --dll), and an Authenticode signature over it
// (osslsigncode, with a certificate of a TestCa).
//
// Header-only; include it as "tests/support/PeFiles.h". Tests skip when
// PeToolsAvailable() / SignToolAvailable() is false.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/RunTool.h"

namespace testsupport {

inline bool PeToolsAvailable()
{
    return !FindTool("x86_64-w64-mingw32-windres").empty() && !FindTool("x86_64-w64-mingw32-ld").empty() &&
           !FindTool("cpp").empty();
}

inline bool SignToolAvailable()
{
    return !FindTool("osslsigncode").empty();
}

// A resource script giving a version resource with one string table in the
// language and code page `block` (e.g. "040904b0") and those strings.
inline std::string VersionScript(const std::string& block, const std::string& translation,
                                 const std::vector<std::pair<std::string, std::string>>& strings)
{
    std::string rc = "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 1,2,0,0\nBEGIN\n"
                     "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"" +
                     block + "\"\n    BEGIN\n";
    for (const auto& [name, value] : strings)
        rc += "      VALUE \"" + name + "\", \"" + value + "\"\n";
    rc += "    END\n  END\n";
    if (!translation.empty())
        rc += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", " + translation + "\n  END\n";
    rc += "END\n";
    return rc;
}

// Builds `dll` from the resource script; false when a tool failed.
inline bool BuildDll(const std::filesystem::path& dll, const std::string& resourceScript)
{
    const std::filesystem::path rc = dll.string() + ".rc";
    const std::filesystem::path obj = dll.string() + ".o";
    std::ofstream(rc) << resourceScript;
    ToolResult compiled =
        RunTool({"x86_64-w64-mingw32-windres", "--preprocessor=cpp", "-i", rc.string(), "-o", obj.string()});
    if (compiled.exitCode != 0)
        return false;
    ToolResult linked =
        RunTool({"x86_64-w64-mingw32-ld", "--dll", "-e", "0", "-o", dll.string(), obj.string()});
    return linked.exitCode == 0;
}

// Signs `in` into `out` with the certificate and key (SHA-256).
inline bool SignPe(const std::filesystem::path& in, const std::filesystem::path& out,
                   const std::filesystem::path& cert, const std::filesystem::path& key)
{
    std::filesystem::remove(out);
    ToolResult signedFile = RunTool({"osslsigncode", "sign", "-certs", cert.string(), "-key", key.string(),
                                     "-h", "sha256", "-in", in.string(), "-out", out.string()});
    return signedFile.exitCode == 0;
}

} // namespace testsupport
