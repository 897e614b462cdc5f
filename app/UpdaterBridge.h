// UpdaterBridge.h - the one door to the outside updater library.
//
// The program does not update itself. An updater library, when one is
// installed beside the program, does: each call loads it, binds its exports
// by name, calls one of them, lets the library drop its instance and unloads
// it again. Nothing stays loaded between calls and nothing of its answers is
// kept. A missing library or export is passed over without a message.
//
// The library comes only from the program folder: `relativePath` (the
// settings' UUSPATH) names it inside that folder, and a path that is absolute
// or climbs out with ".." loads nothing; nor does one whose links lead out of
// the real program folder. Window thread only: the library
// shows its own windows and the call blocks until they close.
#pragma once

#include <filesystem>
#include <string>

namespace app {

class CUpdaterBridge {
public:
    CUpdaterBridge() = default;
    virtual ~CUpdaterBridge();
    CUpdaterBridge(const CUpdaterBridge&) = delete;
    CUpdaterBridge& operator=(const CUpdaterBridge&) = delete;

    // Runs every update with the library's own window. Always 0.
    int CheckForUpdates(const std::wstring& relativePath);
    // Shows the library's update settings over `owner` (a native window
    // handle, or null). Always 0.
    int ShowUpdateSettings(const std::wstring& relativePath, void* owner);
    // Whether the last call reached the updater (its library loaded and had
    // the export the call needs).
    bool Ran() const { return ran_; }

    // Where `relativePath` puts the library inside the program folder;
    // empty when it is empty, absolute or holds a ".." part.
    static std::filesystem::path LibraryPath(const std::wstring& relativePath);

private:
    using Instance = void*;
    using InstanceCall = int (*)(Instance);
    using InstanceIntCall = int (*)(Instance, int);
    using InstanceOwnerCall = int (*)(Instance, void*);

    bool Load(const std::wstring& relativePath);
    void Unload();

    void* library_ = nullptr;
    bool ran_ = false;
    // The updater's instance handle: the library is asked to make none.
    Instance instance_ = nullptr;
    InstanceCall create_ = nullptr;
    InstanceOwnerCall showSettings_ = nullptr;
    InstanceCall doAllUpdates_ = nullptr;
    InstanceCall doSelfUpdate_ = nullptr;
    InstanceCall doAllUpdatesWithUi_ = nullptr;
    InstanceCall delete_ = nullptr;
    InstanceIntCall doAllUpdatesWithUiEx_ = nullptr;
    InstanceCall collectEmail_ = nullptr;
};

} // namespace app
