// UpdaterBridge.cpp - load, call, unload: the updater library's whole life.
#include "app/UpdaterBridge.h"

#include "platform/debug.h"
#include "platform/library.h"
#include "platform/text.h"

#include <type_traits>

namespace lib = platform::lib;
namespace text = platform::text;

namespace app {

// Unload checks library_ first, so this does nothing when the last call already unloaded the
// library.
CUpdaterBridge::~CUpdaterBridge()
{
    Unload();
}

std::filesystem::path CUpdaterBridge::LibraryPath(const std::wstring& relativePath)
{
    if (relativePath.empty())
        return {};
    std::wstring forward = relativePath;
    // Backslashes become slashes first, so the checks below see one separator: "..\x" splits into
    // a ".." part, and "C:\x" starts with "C:".
    for (wchar_t& c : forward)
        if (c == L'\\')
            c = L'/';
    // "/x", "C:x" and "C:/x" all leave the program folder.
    if (forward[0] == L'/' || (forward.size() >= 2 && forward[1] == L':'))
        return {};
    const std::filesystem::path relative(text::ToUtf8(forward));
    // Any ".." part is refused, even one that would stay inside, such as "a/../b".
    for (const auto& part : relative)
        if (part == "..")
            return {};
    // A text ending in a separator, such as "updater/", names no file and is refused.
    if (!relative.has_filename())
        return {};
    return lib::ProgramFolder() / relative;
}

bool CUpdaterBridge::Load(const std::wstring& relativePath)
{
    // Dropping any earlier library first keeps at most one loaded.
    Unload();
    const std::filesystem::path path = LibraryPath(relativePath);
    if (path.empty()) {
        platform::debug::Output(L"Updater: not available");
        return false;
    }
    // The text names a place inside the program folder; a link there may
    // still lead elsewhere. The file the loader would open is followed to
    // its real place, which must lie inside the real program folder, and
    // that real file is what gets loaded.
    const std::filesystem::path file =
        path.parent_path() / text::ToUtf8(lib::HostLibraryName(text::FromUtf8(path.filename().string())));
    std::error_code fileError, folderError;
    const std::filesystem::path real = std::filesystem::canonical(file, fileError);
    const std::filesystem::path folder = std::filesystem::canonical(lib::ProgramFolder(), folderError);
    const std::filesystem::path inside = real.lexically_relative(folder);
    // inside is empty when the two paths share no root. It starts with ".." when the file lies
    // outside: a real /opt/x/upd.so against the folder /opt/p gives "../x/upd.so".
    if (fileError || folderError || inside.empty() || *inside.begin() == "..") {
        // A file that cannot be resolved is reported like an absent updater; only a resolved file
        // outside the folder gets its own message.
        platform::debug::Output(fileError
                                    ? L"Updater: not available"
                                    : L"Updater: the library leads out of the program folder; not loaded");
        return false;
    }
    library_ = lib::LoadLibrary(text::FromUtf8(real.string()));
    if (library_ == nullptr) {
        platform::debug::Output(L"Updater: not available");
        return false;
    }
    // Each slot is cast to its own pointer type. An export the library lacks leaves its slot null,
    // yet Load still returns true, so each caller checks the slot it needs.
    auto bind = [this](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lib::GetProcAddress(library_, name));
    };
    bind(create_, "UpdCreate");
    bind(showSettings_, "UpdShowUpdatesSettingsDialog");
    bind(doAllUpdates_, "UpdDoAllUpdates");
    bind(doSelfUpdate_, "UpdDoSelfUpdate");
    bind(doAllUpdatesWithUi_, "UpdDoAllUpdatesWithUI");
    bind(delete_, "UpdDelete");
    bind(doAllUpdatesWithUiEx_, "UpdDoAllUpdatesWithUIEx");
    bind(collectEmail_, "CollectEmail");
    return true;
}

void CUpdaterBridge::Unload()
{
    // delete_ is called only while its library is still loaded; afterwards every slot is cleared,
    // so no pointer into the freed library survives.
    if (library_ != nullptr) {
        if (delete_ != nullptr)
            delete_(instance_);
        lib::FreeLibrary(library_);
    }
    library_ = nullptr;
    instance_ = nullptr;
    create_ = nullptr;
    showSettings_ = nullptr;
    doAllUpdates_ = nullptr;
    doSelfUpdate_ = nullptr;
    doAllUpdatesWithUi_ = nullptr;
    delete_ = nullptr;
    doAllUpdatesWithUiEx_ = nullptr;
    collectEmail_ = nullptr;
}

int CUpdaterBridge::CheckForUpdates(const std::wstring& relativePath)
{
    ran_ = false;
    if (!Load(relativePath))
        return 0;
    // The extended export is preferred when both are present.
    ran_ = doAllUpdatesWithUiEx_ != nullptr || doAllUpdatesWithUi_ != nullptr;
    if (doAllUpdatesWithUiEx_ != nullptr)
        doAllUpdatesWithUiEx_(instance_, 1);
    else if (doAllUpdatesWithUi_ != nullptr)
        doAllUpdatesWithUi_(instance_);
    // Each call unloads right after its export returns, which is when the library's windows have
    // closed.
    Unload();
    return 0;
}

int CUpdaterBridge::ShowUpdateSettings(const std::wstring& relativePath, void* owner)
{
    ran_ = false;
    if (!Load(relativePath))
        return 0;
    ran_ = showSettings_ != nullptr;
    if (showSettings_ != nullptr)
        showSettings_(instance_, owner);
    Unload();
    return 0;
}

} // namespace app
