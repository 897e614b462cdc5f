// scan_bench.cpp - a full registry-cleaner scan (all eleven categories) of a
// synthetic machine: about 300,000 registry keys and a drive_c of a few
// thousand files.
//
// The machine hive holds classes with in-process servers and icons, ProgIDs,
// type libraries, interfaces, file associations, uninstall entries, App
// Paths, shared DLLs, fonts, run values and a HARDWARE tree; the user hive
// holds vendor settings with some empty keys. About a third of the files the
// entries name exist, so the scan asks every kind of file question. The
// counters report registry keys per second (keys of the prefix / scan time),
// the items the scan announced, the file-system questions it asked and the
// problems it found.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/registry.h"
#include "platform/sync.h"
#include "registry/CategoryFileTest.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
namespace stdfs = std::filesystem;

namespace {

constexpr int kClasses = 40000;    // class key + InprocServer32      = 80,000
constexpr int kProgIds = 20000;    // ProgID + CLSID                  = 40,000
constexpr int kExtensions = 10000; // .ext + type\shell\open\command  = 50,000
constexpr int kTypeLibs = 5000;    // lib\1.0\0\win32                 = 20,000
constexpr int kInterfaces = 30000; // interface + ProxyStubClsid32    = 60,000
constexpr int kUninstall = 2000;
constexpr int kAppPaths = 1000;
constexpr int kHardware = 2000;
constexpr int kUserKeys = 45000; // Software\VendorN\AppM\SettingsK
constexpr int kFiles = 3000;     // lib0.dll .. in system32, every third name

std::string Guid(int n, int kind)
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

class SyntheticMachine {
public:
    SyntheticMachine()
    {
        char pattern[] = "/tmp/tavlo-scanbench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        m_root = pattern;
        for (const char* d : {"drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/Fonts",
                              "drive_c/Program Files/Vendor", "drive_c/users/bench/Desktop", "dosdevices"})
            stdfs::create_directories(m_root / d);
        stdfs::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        for (int i = 0; i < kFiles; ++i) {
            const int n = i * 3;
            std::ofstream(m_root / "drive_c/windows/system32" / ("lib" + std::to_string(n) + ".dll"))
                .put('x');
        }
        for (int i = 0; i < 200; ++i)
            std::ofstream(m_root / "drive_c/Program Files/Vendor" / ("app" + std::to_string(i * 3) + ".exe"))
                .put('x');
        WriteSystem();
        WriteUser();
        std::ofstream(m_root / "userdef.reg") << "WINE REGISTRY Version 2\n\n#arch=win64\n\n";
        setenv("WINEPREFIX", m_root.c_str(), 1);
        setenv("HOME", (m_root / "drive_c/users/bench").c_str(), 1);
        reg::ResetForTests();
        BuildWow64KeyTables();
    }
    ~SyntheticMachine()
    {
        reg::ResetForTests();
        std::error_code ec;
        stdfs::remove_all(m_root, ec);
    }

    long Keys() const { return m_keys; }

private:
    static std::string Dll(int n) { return "C:\\\\windows\\\\system32\\\\lib" + std::to_string(n) + ".dll"; }
    static std::string Exe(int n)
    {
        return "C:\\\\Program Files\\\\Vendor\\\\app" + std::to_string(n) + ".exe";
    }

    void WriteSystem()
    {
        RegWriter w(m_root / "system.reg");
        w.Header("REGISTRY\\\\Machine");
        const std::string classes = "Software\\\\Classes\\\\";
        for (int i = 0; i < kClasses; ++i) {
            const std::string c = classes + "CLSID\\\\" + Guid(i, 1);
            w.Key(c);
            w.End();
            w.Key(c + "\\\\InprocServer32");
            w.Value("", Dll(i % 9000));
            w.Value("ThreadingModel", "Both");
            w.End();
        }
        for (int i = 0; i < kProgIds; ++i) {
            w.Key(classes + "Vendor.Prog" + std::to_string(i));
            w.End();
            w.Key(classes + "Vendor.Prog" + std::to_string(i) + "\\\\CLSID");
            w.Value("", Guid(i * 2, 1));
            w.End();
        }
        for (int i = 0; i < kExtensions; ++i) {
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
            w.Value("", "\\\"" + Exe(i % 600) + "\\\" \\\"%1\\\"");
            w.End();
        }
        for (int i = 0; i < kTypeLibs; ++i) {
            const std::string t = classes + "TypeLib\\\\" + Guid(i, 2);
            w.Key(t);
            w.End();
            w.Key(t + "\\\\1.0");
            w.End();
            w.Key(t + "\\\\1.0\\\\0");
            w.End();
            w.Key(t + "\\\\1.0\\\\0\\\\win32");
            w.Value("", Dll(i % 9000));
            w.End();
        }
        for (int i = 0; i < kInterfaces; ++i) {
            const std::string f = classes + "Interface\\\\" + Guid(i, 3);
            w.Key(f);
            w.Value("", "IVendor" + std::to_string(i));
            w.End();
            w.Key(f + "\\\\ProxyStubClsid32");
            w.Value("", Guid(i, 1));
            w.End();
        }
        const std::string cv = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\";
        for (int i = 0; i < kUninstall; ++i) {
            w.Key(cv + "Uninstall\\\\App" + std::to_string(i));
            w.Value("UninstallString", "\\\"" + Exe(i) + "\\\" /uninstall");
            w.End();
        }
        for (int i = 0; i < kAppPaths; ++i) {
            w.Key(cv + "App Paths\\\\app" + std::to_string(i) + ".exe");
            w.Value("", Exe(i));
            w.End();
        }
        w.Key(cv + "SharedDLLs");
        for (int i = 0; i < 2000; ++i)
            w.Value(Dll(i), "1");
        w.End();
        w.Key(cv + "Run");
        for (int i = 0; i < 50; ++i)
            w.Value("Vendor" + std::to_string(i), Exe(i) + " -tray");
        w.End();
        w.Key("Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Fonts");
        for (int i = 0; i < 500; ++i)
            w.Value("Font " + std::to_string(i), "font" + std::to_string(i) + ".ttf");
        w.End();
        for (int i = 0; i < kHardware; ++i) {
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
        for (int i = 0; i < kUserKeys; ++i) {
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

    stdfs::path m_root;
    long m_keys = 0;
};

class DoneSink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM, LPARAM) override
    {
        if (message == REGSCAN_SCAN_ITEM)
            ++items;
        else if (message == REGSCAN_PROBLEM_FOUND)
            ++problems;
        else if (message == REGSCAN_SCAN_DONE)
            done.Set();
    }
    long items = 0;
    long problems = 0;
    platform::Event done{true, false};
};

void BM_FullRegistryScan(benchmark::State& state)
{
    SyntheticMachine machine;
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    CRegistryCleanerEngine engine(1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeats);
    BYTE flags[kRegProblemTypeCount];
    for (auto& f : flags)
        f = 1;
    long items = 0, found = 0;
    std::uint64_t checks = 0;
    for (auto _ : state) {
        DoneSink sink;
        engine.SetEventSink(&sink);
        engine.SetCategoryFlags(flags);
        ResetFileChecks();
        if (!engine.StartScan() || sink.done.Wait(15 * 60 * 1000) != WAIT_OBJECT_0) {
            state.SkipWithError("the scan did not finish");
            break;
        }
        items = sink.items;
        found = sink.problems;
        checks = FileChecksIssued();
    }
    engine.SetEventSink(nullptr);
    const double iterations = double(state.iterations());
    state.counters["registry_keys"] = double(machine.Keys());
    state.counters["keys_per_second"] =
        benchmark::Counter(double(machine.Keys()) * iterations, benchmark::Counter::kIsRate);
    state.counters["items"] = double(items);
    state.counters["file_checks"] = double(checks);
    state.counters["problems"] = double(found);
}

BENCHMARK(BM_FullRegistryScan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
