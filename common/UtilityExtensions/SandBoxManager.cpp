// SandBoxManager.cpp - the list files and the call into the sandbox helper
// library, when that library is present in the program folder.
#include "SandBoxManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "CriticalSectionLock.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace lib = platform::lib;

namespace {
using SandBoxEntry = int (*)(const char* libraryPath);
} // namespace

CSandBoxManager::CSandBoxManager(ISwitchyard*) {}

const std::vector<std::wstring>& CSandBoxManager::ListFileNames()
{
    static const std::vector<std::wstring> names = {
        L"723CAB96-675A-4ddf-AB9C-59B5FCB839CE", L"35DA98B6-329B-4c55-8A60-A9DAA91E9316",
        L"BF1C5DD3-D6F1-43f3-97C8-E72E5A3C25DA", L"5CC98B75-F00A-42da-95B7-C0D614A99420",
        L"46B97D54-FD36-4481-81B9-5662F0845FFB"};
    return names;
}

bool CSandBoxManager::WriteListFile(const std::wstring& path, const std::wstring& text)
{
    std::filesystem::path host;
    if (!fs::ToHostPath(path, host))
        return false;
    // The names are fixed and the folder is shared with other programs of
    // the user: an entry already there (perhaps a link) is removed itself,
    // and the new file is created exclusively, so nothing is written through
    // a planted link.
    if (::unlink(host.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<std::uint8_t> bytes = platform::text::ToUtf16LE(text);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    ::close(fd);
    fs::MoveFileEx(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return written == bytes.size();
}

LONG CSandBoxManager::Prepare()
{
    {
        CriticalSectionLock lock(m_gateLock);
        if (m_done)
            return 0;
        m_done = true;
    }
    // Nothing is reported: the first call answers 1 whatever happened.
    NoThrow([&] {
        // The list files exist only for the library, so without it nothing
        // is written.
        lib::HMODULE library = lib::LoadLibrary(kLibraryName);
        if (!library) {
            platform::debug::OutputF(L"Sandbox helper %s: not available\n", kLibraryName);
            return;
        }
        auto entry = reinterpret_cast<SandBoxEntry>(lib::GetProcAddress(library, "SandBox"));
        if (!entry) {
            platform::debug::OutputF(L"Sandbox helper %s: not available (no SandBox export)\n", kLibraryName);
            lib::FreeLibrary(library);
            return;
        }

        std::wstring temp = fs::TempPath();
        const std::wstring exe = lib::ModuleFileName();
        if (!temp.empty() && !exe.empty()) {
            if (temp.back() != L'\\')
                temp += L'\\';
            const std::wstring exeName = exe.substr(exe.find_last_of(L'\\') + 1);
            const std::wstring texts[] = {exeName + L"\r\n", L"", L"", L"", L""};
            const auto& names = ListFileNames();
            for (std::size_t i = 0; i < names.size(); ++i)
                if (!WriteListFile(temp + names[i], texts[i]))
                    break;
        }

        // The library gets its own path (in the program folder, where it was
        // loaded from) in the ANSI code page.
        std::filesystem::path folder = lib::ProgramFolder();
        const std::wstring libraryPath =
            fs::ToWindowsPath(folder / platform::text::ToUtf8(lib::HostLibraryName(kLibraryName)));
        const std::string ansi = platform::text::ToAnsi(libraryPath);
        entry(ansi.c_str());
        lib::FreeLibrary(library);
    });
    return 1;
}
