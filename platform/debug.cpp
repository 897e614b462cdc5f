#include "platform/debug.h"

#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace platform::debug {
namespace {
std::mutex g_mutex;
Sink g_sink;

void DefaultSink(const std::wstring& line)
{
    static const bool enabled = std::getenv("TAVLO_TRACE") != nullptr;
    if (!enabled)
        return;
    std::string utf8 = text::ToUtf8(line);
    if (utf8.empty() || utf8.back() != '\n')
        utf8 += '\n';
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}
} // namespace

// Output and OutputF drop a line they have no memory for rather than throw:
// callers write from the very paths that handle running out of it.
void Output(std::wstring_view line)
{
    try {
        std::wstring copy(line);
        std::lock_guard lock(g_mutex);
        if (g_sink)
            g_sink(copy);
        else
            DefaultSink(copy);
    } catch (const std::bad_alloc&) {
        // The line is dropped (see above).
    }
}

void OutputF(const wchar_t* fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::wstring s;
    try {
        s = text::FormatV(fmt, args);
    } catch (const std::bad_alloc&) {
        va_end(args);
        return;
    }
    va_end(args);
    Output(s);
}

Sink SetSink(Sink sink)
{
    std::lock_guard lock(g_mutex);
    Sink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

} // namespace platform::debug
