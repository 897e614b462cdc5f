// CommandLine.cpp - the switch of Tavlo's command line.
#include "app/CommandLine.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <filesystem>

namespace app {

// Gives Switch::None for empty text, for a path that fails both tests, and for any text that
// matches no switch and is not a path. `pathExists` may be an empty function; the path then counts
// as a file only through its extension.
CommandLine ParseCommandLine(const std::wstring& text,
                             const std::function<bool(const std::wstring&)>& pathExists)
{
    CommandLine out;
    if (text.empty())
        return out;
    struct Entry {
        const wchar_t* name;
        Switch which;
    };
    static const Entry kSwitches[] = {
        {L"-install", Switch::Install},     {L"-addtask", Switch::AddTask},
        {L"-report", Switch::Report},       {L"-launchonlogon", Switch::LaunchOnLogon},
        {L"-uninstall", Switch::Uninstall}, {L"-shutdown", Switch::Shutdown},
        {L"-scan", Switch::Scan},           {L"-defrag", Switch::Defrag},
    };
    // Only a text exactly as long as the switch can match. "-SCAN" gives Scan, but "-scan now"
    // differs in length, so it is taken as a path.
    for (const Entry& e : kSwitches) {
        // Only ASCII letters fold, as the comparison of the switches does.
        const std::wstring_view name(e.name);
        if (name.size() != text.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            wchar_t c = text[i];
            if (c >= L'A' && c <= L'Z')
                c = wchar_t(c - L'A' + L'a');
            same = c == name[i];
        }
        if (same) {
            out.which = e.which;
            return out;
        }
    }
    // Example: "\"C:\a b\f.reg\"" is unquoted to "C:\a b\f.reg", its extension is ".reg", and it
    // becomes Switch::File without a call to pathExists.
    out.path = PathUnquoteSpaces(text);
    out.extension = PathFindExtension(out.path);
    if (!out.extension.empty() || (pathExists && pathExists(out.path)))
        out.which = Switch::File;
    return out;
}

std::wstring CommandLineText(int argc, char** argv)
{
    std::wstring out;
    // Starts at 1 to skip the program path in argv[0]. Each argument is decoded from UTF-8 first.
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = platform::text::FromUtf8(argv[i]);
        if (i > 1)
            out += L' ';
        if (arg.find_first_of(L" \t") != std::wstring::npos)
            out += L'"' + arg + L'"';
        else
            out += arg;
    }
    return out;
}

std::wstring PathUnquoteSpaces(const std::wstring& path)
{
    // Removes the quotes only when both ends hold one and the text has at least two characters. A
    // lone "\"" comes back unchanged.
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        return path.substr(1, path.size() - 2);
    return path;
}

std::wstring PathFindExtension(const std::wstring& path)
{
    std::size_t dot = std::wstring::npos;
    // Keeps the last dot seen and forgets it at each separator or blank. "a.tar.gz" gives ".gz",
    // "C:\x.y\file" gives "", and "file. txt" gives "".
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c == L'\\' || c == L'/' || c == L' ')
            dot = std::wstring::npos;
        else if (c == L'.')
            dot = i;
    }
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

bool PathExistsAnywhere(const std::wstring& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    // A leading '/' marks a host path. The error_code overload makes a failed check give false
    // instead of throwing.
    if (path[0] == L'/')
        return std::filesystem::exists(std::filesystem::path(path), ec);
    return platform::fs::PathFileExists(path) != FALSE;
}

const char* SwitchName(Switch s)
{
    switch (s) {
    case Switch::None:
        return "none";
    case Switch::Install:
        return "install";
    case Switch::AddTask:
        return "addtask";
    case Switch::Report:
        return "report";
    case Switch::LaunchOnLogon:
        return "launchonlogon";
    case Switch::Uninstall:
        return "uninstall";
    case Switch::Shutdown:
        return "shutdown";
    case Switch::Scan:
        return "scan";
    case Switch::Defrag:
        return "defrag";
    case Switch::File:
        return "file";
    }
    // Reached only for a value outside the enum's named members.
    return "?";
}

} // namespace app
