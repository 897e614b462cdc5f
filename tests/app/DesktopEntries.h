// DesktopEntries.h - the desktop's entries for the program's scheduled tasks
// (platform/scheduler_host.h) written into a temporary configuration folder
// while an object of this class lives, never into the user's own.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TaskScheduler.h"
#include "platform/prefix.h"
#include "platform/scheduler_host.h"

namespace apptest {

class DesktopEntries {
public:
    DesktopEntries()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "tavlo-xdg-XXXXXX").string();
        if (::mkdtemp(folder.data()) != nullptr)
            folder_ = folder;
        platform::sched::host::Config config;
        config.prefix = platform::prefix::Root();
        config.executable = app::ProgramExecutable();
        config.items = app::ProgramItems(config.executable);
        config.configHome = folder_;
        config.timers = platform::sched::host::Timers::SystemdFiles;
        platform::sched::host::Install(std::make_shared<platform::sched::host::Mirror>(config));
    }
    ~DesktopEntries()
    {
        platform::sched::host::Install(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    DesktopEntries(const DesktopEntries&) = delete;
    DesktopEntries& operator=(const DesktopEntries&) = delete;

    // The entries' files, as "autostart/x.desktop", "systemd/user/x.timer".
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(folder_, ec), end; !ec && it != end;
             it.increment(ec))
            if (!it->is_directory(ec))
                files.push_back(it->path().lexically_relative(folder_).string());
        std::sort(files.begin(), files.end());
        return files;
    }
    // How many of the files end with `suffix`.
    std::size_t Count(const std::string& suffix) const
    {
        const auto files = Files();
        return std::size_t(std::count_if(files.begin(), files.end(),
                                         [&](const std::string& f) { return f.ends_with(suffix); }));
    }

private:
    std::filesystem::path folder_;
};

} // namespace apptest
