#include "platform/prefix.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform::prefix {
namespace {
std::filesystem::path Home()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_dir;
    return "/";
}
} // namespace

std::filesystem::path Root()
{
    if (const char* p = std::getenv("WINEPREFIX"); p && *p)
        return p;
    std::error_code ec;
    auto wine = Home() / ".wine";
    if (std::filesystem::is_directory(wine, ec))
        return wine;
    std::filesystem::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        data = x;
    else
        data = Home() / ".local" / "share";
    return data / "tavlo" / "prefix";
}

} // namespace platform::prefix
