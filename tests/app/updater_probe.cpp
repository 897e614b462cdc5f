// updater_probe.cpp - a stand-in updater library that writes each call it
// gets, with its arguments, to the file TAVLO_UPDATER_RECORD names. Built
// twice: with every export, and without the "Ex" form of the update call.
#include <cstdio>
#include <cstdlib>

namespace {

void Record(const char* line, const void* instance, long long argument)
{
    const char* file = std::getenv("TAVLO_UPDATER_RECORD");
    if (file == nullptr)
        return;
    if (std::FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s %p %lld\n", line, instance, argument);
        std::fclose(out);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int UpdCreate(void* instance)
{
    Record("UpdCreate", instance, 0);
    return 0;
}
__attribute__((visibility("default"))) int UpdShowUpdatesSettingsDialog(void* instance, void* owner)
{
    Record("UpdShowUpdatesSettingsDialog", instance, reinterpret_cast<long long>(owner));
    return 0;
}
__attribute__((visibility("default"))) int UpdDoAllUpdatesWithUI(void* instance)
{
    Record("UpdDoAllUpdatesWithUI", instance, 0);
    return 0;
}
#ifndef PROBE_WITHOUT_EX
__attribute__((visibility("default"))) int UpdDoAllUpdatesWithUIEx(void* instance, int withUi)
{
    Record("UpdDoAllUpdatesWithUIEx", instance, withUi);
    return 0;
}
#endif
__attribute__((visibility("default"))) int UpdDelete(void* instance)
{
    Record("UpdDelete", instance, 0);
    return 0;
}
}
