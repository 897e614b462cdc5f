// ProgramFaults.cpp - faults for a whole program that a test starts, put in
// front of its libraries with LD_PRELOAD, so no product code carries a test
// hook. The test names a file the program replaces in one step (a temporary
// file beside it, then a rename) in TAVLO_FAULT_FILE (its name, or a part of
// it). When the program gives the temporary file of such a replacement its
// mode (fchmod, which comes before anything is written into it),
// TAVLO_FAULT_ACTION says what happens:
//   allocation  the next allocation of that thread fails (std::bad_alloc);
//   kill        the program is killed (SIGKILL), the new file half made.
// TAVLO_FAULT_MARK, when set, names a file made once the fault happened, so
// the test knows it did.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

thread_local bool g_failNextAllocation = false;

void Mark()
{
    if (const char* mark = std::getenv("TAVLO_FAULT_MARK"))
        ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

// Whether `fd` is a temporary file of a replacement of the named file: its
// name holds the file's name, and is not the name itself.
bool IsReplacementOfNamedFile(int fd)
{
    const char* wanted = std::getenv("TAVLO_FAULT_FILE");
    if (wanted == nullptr || *wanted == '\0')
        return false;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return false;
    const std::string_view full(path, std::size_t(n));
    const std::string_view name = full.substr(full.rfind('/') + 1);
    return name != wanted && name.find(wanted) != std::string_view::npos;
}

} // namespace

// Seen by the program's libraries in front of the C library's (the build
// hides what it does not mark).
extern "C" __attribute__((visibility("default"))) int fchmod(int fd, mode_t mode)
{
    using Fchmod = int (*)(int, mode_t);
    static const auto next = reinterpret_cast<Fchmod>(::dlsym(RTLD_NEXT, "fchmod"));
    const int result = next(fd, mode);
    if (result == 0 && IsReplacementOfNamedFile(fd)) {
        const char* action = std::getenv("TAVLO_FAULT_ACTION");
        Mark();
        if (action != nullptr && std::strcmp(action, "kill") == 0)
            ::raise(SIGKILL);
        g_failNextAllocation = true;
    }
    return result;
}

// As the C++ library's own: the other forms and every delete stay its own.
void* operator new(std::size_t size)
{
    if (g_failNextAllocation) {
        g_failNextAllocation = false;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(size ? size : 1))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}
