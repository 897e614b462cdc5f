// SampleServices.cpp - tavlo-sample, the helper of
// scripts/make-sample-prefix.sh --all (it is no part of the program):
//
//   tavlo-sample plant <prefix>   plants the malware file, its Run value and
//                                 hosts line, a Run box history entry, and
//                                 the fixture devices under <prefix>/sample/sys
//   tavlo-sample serve <prefix>   serves the malware look-up service and the
//                                 driver service on 127.0.0.1 (HTTPS, a test
//                                 CA of its own), points the sample's program
//                                 folder (<prefix>/sample/program) at them,
//                                 writes its id to <prefix>/sample/services.pid
//                                 and the addresses to <prefix>/sample/services
//                                 when ready, and runs until SIGTERM, SIGINT
//                                 or SIGHUP
//
// No Wine server may hold the prefix while it plants.
#include "tests/support/RegistryReset.h"
#include "tests/support/SampleMachine.h"

#include "platform/regkey.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace sample = testsupport::sample;
namespace reg = platform::reg;

// A typed command the Run box remembers, a trace the privacy scan lists.
bool PlantRunHistory(const fs::path& prefix)
{
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    testsupport::ResetRegistry();
    reg::Key key;
    if (key.Create(reg::HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU",
                   KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return false;
    bool ok = reg::SetValue(key.get(), L"a", REG_SZ, platform::text::ToUtf16LE(L"notepad\\1", true)) ==
              ERROR_SUCCESS;
    key.Close();
    ok = reg::Flush() == ERROR_SUCCESS && ok;
    testsupport::ResetRegistry();
    return ok;
}

int Plant(const fs::path& prefix)
{
    if (!fs::is_regular_file(prefix / "system.reg")) {
        std::fprintf(stderr, "tavlo-sample: %s is no prefix\n", prefix.c_str());
        return 1;
    }
    if (!sample::PlantMalware(prefix) || !PlantRunHistory(prefix)) {
        std::fprintf(stderr, "tavlo-sample: the prefix's registry refused the sample's values\n");
        return 1;
    }
    sample::SampleDriverService::WriteDevices(prefix / "sample" / "sys");
    return 0;
}

int Serve(const fs::path& prefix)
{
    const fs::path folder = prefix / "sample";
    const fs::path settings = folder / "program" / "settings.xml";
    if (!fs::is_regular_file(settings) || !fs::is_regular_file(sample::EvilFile(prefix))) {
        std::fprintf(stderr, "tavlo-sample: %s has no sample program folder or planted file\n",
                     prefix.c_str());
        return 1;
    }
    // The servers' threads leave the stop signals to the wait below.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    sample::MalwareLookUpService lookUp(sample::EvilFile(prefix));
    sample::SampleDriverService drivers(folder / "driver-reply.bin");
    if (!lookUp.Running() || !drivers.Running()) {
        std::fprintf(stderr, "tavlo-sample: the services did not start (is openssl installed?)\n");
        return 1;
    }
    lookUp.Configure(settings);
    drivers.Configure(settings);
    std::ofstream(folder / "services.pid") << ::getpid() << "\n";
    {
        const fs::path part = folder / "services.part";
        std::ofstream(part) << "look-up service https://" << lookUp.Server().HostPort() << "\n"
                            << "driver service " << drivers.BaseUrl() << "\n";
        fs::rename(part, folder / "services");
    }
    std::printf("tavlo-sample: serving for %s\n", prefix.c_str());
    std::fflush(stdout);
    int got = 0;
    sigwait(&stops, &got);
    fs::remove(folder / "services");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc == 3 ? argv[1] : "";
    if (command == "plant")
        return Plant(fs::absolute(argv[2]));
    if (command == "serve")
        return Serve(fs::absolute(argv[2]));
    std::fprintf(stderr, "usage: %s plant|serve <prefix>\n", argv[0]);
    return 2;
}
