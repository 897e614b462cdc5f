/*
 * Maps Windows-style module loading onto dlopen, dlsym and dlclose, reporting failures through
 * Windows last-error codes. A name ending in ".dll" becomes "lib<name>.so". A bare name is looked
 * up in the program folder, first exactly and then ignoring case. An absolute path keeps its
 * folder and has only its file name mapped. The program folder is an override set by
 * SetProgramFolder, or else the folder of the running executable; the override is the only shared
 * state and is guarded by a mutex.
 */
#include "platform/library.h"

#include "platform/debug.h"
#include "platform/lasterror.h"
#include "platform/text.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace platform::lib {
namespace {
std::mutex g_mutex;
// Empty means no override, so the executable's folder is used.
std::optional<std::filesystem::path> g_programFolder;

std::filesystem::path SelfExe()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure the result is an empty path, so ProgramFolder then yields an empty path too.
    return ec ? std::filesystem::path() : p;
}
} // namespace

std::wstring HostLibraryName(std::wstring_view windowsName)
{
    std::wstring name(windowsName);
    // Only the extension is matched ignoring case, and the stem keeps its case: "Foo.DLL" becomes
    // "libFoo.so".
    if (text::EndsWithNoCase(name, L".dll"))
        return L"lib" + name.substr(0, name.size() - 4) + L".so";
    return name;
}

std::filesystem::path ProgramPath()
{
    return SelfExe();
}

std::filesystem::path ProgramFolder()
{
    std::lock_guard lock(g_mutex);
    if (g_programFolder)
        return *g_programFolder;
    // Without an override nothing is cached, so each call reads the symlink again.
    return SelfExe().parent_path();
}

void SetProgramFolder(const std::filesystem::path& folder)
{
    std::lock_guard lock(g_mutex);
    g_programFolder = folder;
}

std::wstring ModuleFileName()
{
    std::wstring p = text::FromUtf8(SelfExe().string());
    for (auto& c : p)
        if (c == L'/')
            c = L'\\';
    // For example, /opt/app/bin becomes Z:\opt\app\bin.
    return L"Z:" + p;
}

HMODULE LoadLibrary(std::wstring_view nameOrPath)
{
    std::filesystem::path path;
    std::wstring given(nameOrPath);
    if (!given.empty() && given[0] == L'/') {
        path = text::ToUtf8(given);
        std::wstring file = HostLibraryName(text::FromUtf8(path.filename().string()));
        path = path.parent_path() / text::ToUtf8(file);
    } else {
        std::wstring file = HostLibraryName(given);
        // A relative name that contains a separator is refused rather than resolved against some
        // folder.
        if (file.find(L'/') != std::wstring::npos || file.find(L'\\') != std::wstring::npos) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        // Names compare ignoring case, as on Windows.
        std::filesystem::path folder = ProgramFolder();
        path = folder / text::ToUtf8(file);
        std::error_code ec;
        // If the folder cannot be read, the iterator is empty, the path stays as built, and the
        // check below reports the module as not found.
        if (!std::filesystem::exists(path, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
                if (text::EqualsNoCase(text::FromUtf8(entry.path().filename().string()), file)) {
                    path = entry.path();
                    break;
                }
            }
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
    // its first call.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        debug::Output(L"LoadLibrary: " + text::FromUtf8(path.string()) + L": " +
                      text::FromUtf8(why ? why : "unknown error"));
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return h;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (!module || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Clears any pending dlerror before the lookup.
    dlerror();
    void* sym = dlsym(module, name);
    if (!sym)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return sym;
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A failing dlclose returns FALSE without setting a last error.
    return dlclose(module) == 0 ? TRUE : FALSE;
}

} // namespace platform::lib
