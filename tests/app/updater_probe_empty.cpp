// updater_probe_empty.cpp - a library with none of the updater's exports.
extern "C" __attribute__((visibility("default"))) int SomethingElse()
{
    return 1;
}
