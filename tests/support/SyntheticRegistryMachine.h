// SyntheticRegistryMachine.h - a machine prefix with a registry of the size a
// long-used Windows has (about 300,000 keys at full size) and a drive_c of a
// few thousand files, for the registry-scan benchmark and for the test that
// keeps the scan's results the same at a smaller size.
//
// The machine hive holds classes with in-process servers, ProgIDs, type
// libraries, interfaces, file associations, uninstall entries, App Paths,
// shared DLLs, fonts, run values and a HARDWARE tree; the user hive holds
// vendor settings with some empty keys. About a third of the files the
// entries name exist, so the scan asks every kind of file question.
//
// Header-only; include it as "tests/support/SyntheticRegistryMachine.h".
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempPrefix.h"

namespace testsupport {

// How many entries of each kind the machine holds.
struct SyntheticMachineSize {
    int classes;    // class key + InprocServer32      = 2 keys each
    int progIds;    // ProgID + CLSID                  = 2
    int extensions; // .ext + type\shell\open\command  = 5
    int typeLibs;   // lib\1.0\0\win32                 = 4
    int interfaces; // interface + ProxyStubClsid32    = 2
    int uninstall;
    int appPaths;
    int hardware;
    int userKeys; // Software\VendorN\AppM\SettingsK
    int files;    // lib0.dll, lib3.dll ... in system32: every third name
    int programs; // app0.exe, app3.exe ... in Program Files\Vendor
    int sharedDlls;
    int runValues;
    int fonts;

    // About 300,000 keys and 3,200 files.
    static constexpr SyntheticMachineSize Full()
    {
        return {40000, 20000, 10000, 5000, 30000, 2000, 1000, 2000, 45000, 3000, 200, 2000, 50, 500};
    }
    // One twentieth, with every kind of entry still present.
    static constexpr SyntheticMachineSize Small()
    {
        return {2000, 1000, 500, 250, 1500, 100, 50, 100, 2250, 300, 20, 100, 10, 25};
    }
};

class SyntheticRegistryMachine {
public:
    explicit SyntheticRegistryMachine(const SyntheticMachineSize& size)
        : m_size(size), m_dir("scanmachine"), m_root(m_dir.Path()), m_keys(0), m_prefix(Build()),
          m_home("HOME", (m_root / "drive_c/users/bench").string()), m_use(m_root)
    {
    }

    long Keys() const { return m_keys; }
    const stdfs::path& Root() const { return m_root; }

private:
    static std::string Guid(int n, int kind)
    {
        char buf[40];
        std::snprintf(buf, sizeof buf, "{%08X-%04X-4000-8000-%012X}", n, kind, n * 7 + kind);
        return buf;
    }

    // Registry text of one key block (names already escaped for the file).
    class RegWriter {
    public:
        explicit RegWriter(const stdfs::path& file) : m_out(file, std::ios::binary) {}
        void Header(const char* relative)
        {
            m_out << "WINE REGISTRY Version 2\n;; All keys relative to " << relative << "\n\n#arch=win64\n\n";
        }
        void Key(const std::string& path)
        {
            m_out << "[" << path << "] 1797098228\n";
            ++keys;
        }
        void Value(const std::string& name, const std::string& data)
        {
            m_out << (name.empty() ? std::string("@") : "\"" + name + "\"") << "=\"" << data << "\"\n";
        }
        void End() { m_out << "\n"; }
        long keys = 0;

    private:
        std::ofstream m_out;
    };

    // Entries name three times as many DLLs and programs as exist.
    int DllNames() const { return m_size.files * 3; }
    int ExeNames() const { return m_size.programs * 3; }
    static std::string Dll(int n) { return "C:\\\\windows\\\\system32\\\\lib" + std::to_string(n) + ".dll"; }
    static std::string Exe(int n)
    {
        return "C:\\\\Program Files\\\\Vendor\\\\app" + std::to_string(n) + ".exe";
    }

    bool Build()
    {
        for (const char* d : {"drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/Fonts",
                              "drive_c/Program Files/Vendor", "drive_c/users/bench/Desktop", "dosdevices"})
            stdfs::create_directories(m_root / d);
        stdfs::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        for (int i = 0; i < m_size.files; ++i)
            std::ofstream(m_root / "drive_c/windows/system32" / ("lib" + std::to_string(i * 3) + ".dll"))
                .put('x');
        for (int i = 0; i < m_size.programs; ++i)
            std::ofstream(m_root / "drive_c/Program Files/Vendor" / ("app" + std::to_string(i * 3) + ".exe"))
                .put('x');
        WriteSystem();
        WriteUser();
        std::ofstream(m_root / "userdef.reg") << "WINE REGISTRY Version 2\n\n#arch=win64\n\n";
        return true;
    }

    void WriteSystem()
    {
        RegWriter w(m_root / "system.reg");
        w.Header("REGISTRY\\\\Machine");
        const std::string classes = "Software\\\\Classes\\\\";
        for (int i = 0; i < m_size.classes; ++i) {
            const std::string c = classes + "CLSID\\\\" + Guid(i, 1);
            w.Key(c);
            w.End();
            w.Key(c + "\\\\InprocServer32");
            w.Value("", Dll(i % DllNames()));
            w.Value("ThreadingModel", "Both");
            w.End();
        }
        for (int i = 0; i < m_size.progIds; ++i) {
            w.Key(classes + "Vendor.Prog" + std::to_string(i));
            w.End();
            w.Key(classes + "Vendor.Prog" + std::to_string(i) + "\\\\CLSID");
            w.Value("", Guid(i * 2, 1));
            w.End();
        }
        for (int i = 0; i < m_size.extensions; ++i) {
            const std::string type = "vendorfile" + std::to_string(i);
            w.Key(classes + ".v" + std::to_string(i));
            w.Value("", type);
            w.End();
            w.Key(classes + type);
            w.End();
            w.Key(classes + type + "\\\\shell");
            w.End();
            w.Key(classes + type + "\\\\shell\\\\open");
            w.End();
            w.Key(classes + type + "\\\\shell\\\\open\\\\command");
            w.Value("", "\\\"" + Exe(i % ExeNames()) + "\\\" \\\"%1\\\"");
            w.End();
        }
        for (int i = 0; i < m_size.typeLibs; ++i) {
            const std::string t = classes + "TypeLib\\\\" + Guid(i, 2);
            w.Key(t);
            w.End();
            w.Key(t + "\\\\1.0");
            w.End();
            w.Key(t + "\\\\1.0\\\\0");
            w.End();
            w.Key(t + "\\\\1.0\\\\0\\\\win32");
            w.Value("", Dll(i % DllNames()));
            w.End();
        }
        for (int i = 0; i < m_size.interfaces; ++i) {
            const std::string f = classes + "Interface\\\\" + Guid(i, 3);
            w.Key(f);
            w.Value("", "IVendor" + std::to_string(i));
            w.End();
            w.Key(f + "\\\\ProxyStubClsid32");
            w.Value("", Guid(i, 1));
            w.End();
        }
        const std::string cv = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\";
        for (int i = 0; i < m_size.uninstall; ++i) {
            w.Key(cv + "Uninstall\\\\App" + std::to_string(i));
            w.Value("UninstallString", "\\\"" + Exe(i) + "\\\" /uninstall");
            w.End();
        }
        for (int i = 0; i < m_size.appPaths; ++i) {
            w.Key(cv + "App Paths\\\\app" + std::to_string(i) + ".exe");
            w.Value("", Exe(i));
            w.End();
        }
        w.Key(cv + "SharedDLLs");
        for (int i = 0; i < m_size.sharedDlls; ++i)
            w.Value(Dll(i), "1");
        w.End();
        w.Key(cv + "Run");
        for (int i = 0; i < m_size.runValues; ++i)
            w.Value("Vendor" + std::to_string(i), Exe(i) + " -tray");
        w.End();
        w.Key("Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Fonts");
        for (int i = 0; i < m_size.fonts; ++i)
            w.Value("Font " + std::to_string(i), "font" + std::to_string(i) + ".ttf");
        w.End();
        for (int i = 0; i < m_size.hardware; ++i) {
            w.Key("HARDWARE\\\\DEVICEMAP\\\\Device" + std::to_string(i));
            w.Value("Driver", "C:\\\\windows\\\\system32\\\\drivers\\\\dev" + std::to_string(i) + ".sys");
            w.End();
        }
        w.Key("Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion");
        w.Value("SystemRoot", "C:\\\\windows");
        w.End();
        w.Key("System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment");
        w.Value("PATH", "C:\\\\windows\\\\system32;C:\\\\windows");
        w.Value("PATHEXT", ".com;.exe;.bat;.cmd");
        w.End();
        m_keys += w.keys;
    }

    void WriteUser()
    {
        RegWriter w(m_root / "user.reg");
        w.Header("REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000");
        for (int i = 0; i < m_size.userKeys; ++i) {
            const std::string k = "Software\\\\Vendor" + std::to_string(i / 450) + "\\\\App" +
                                  std::to_string((i / 15) % 30) + "\\\\Settings" + std::to_string(i % 15);
            w.Key(k);
            if (i % 10 != 0)
                w.Value("Value", std::to_string(i));
            w.End();
        }
        w.Key("Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders");
        w.Value("Fonts", "C:\\\\windows\\\\Fonts");
        w.End();
        m_keys += w.keys;
    }

    SyntheticMachineSize m_size;
    TempDir m_dir;
    stdfs::path m_root;
    long m_keys; // counted while the machine is built, so before it
    bool m_prefix;
    ScopedEnv m_home;
    PrefixInUse m_use;
};

} // namespace testsupport
