// SwitchyardExports.cpp - the two entry points of libSwitchyard.so.
#include <dlfcn.h>

#include <new>

#include "Ref.h"
#include "Switchyard.h"
#include "platform/debug.h"

namespace {

// The folder this library was loaded from: the program folder, the only
// place plug-ins are taken from.
std::filesystem::path OwnFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    std::filesystem::path self = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

} // namespace

TAVLO_PLUGIN_EXPORT ISwitchyard* GetSwitchyard(const std::wstring& folder)
{
    return NoThrow<ISwitchyard*>(nullptr, [&]() -> ISwitchyard* {
        auto* manager = new CSwitchyard();
        // Out of memory part-way: the plug-ins registered so far stay usable.
        if (!NoThrow([&] { manager->LoadFolder(folder, OwnFolder()); }))
            platform::debug::Output(L"Switchyard: loading the plug-ins stopped early (out of memory)");
        return manager;
    });
}

TAVLO_PLUGIN_EXPORT void DeleteSwitchyard(ISwitchyard* manager)
{
    delete static_cast<CSwitchyard*>(manager);
}
