// CommandLine.h - the one switch of Tavlo's command line.
//
// The whole command-line text (what follows the program path) is compared,
// without regard to case, with each switch in order; the first match wins.
// Any other non-empty text is a path: its surrounding quotes are removed and
// its extension (from the last dot of the last path element, dot included)
// is kept; it counts as a file when the extension is not empty or the path
// exists.
#pragma once

#include <functional>
#include <string>

namespace app {

enum class Switch { None, Install, AddTask, Report, LaunchOnLogon, Uninstall, Shutdown, Scan, Defrag, File };

struct CommandLine {
    Switch which = Switch::None;
    std::wstring path;      // the unquoted text, for a path
    std::wstring extension; // its extension, dot included, or empty
};

// `pathExists` answers for the unquoted path.
CommandLine ParseCommandLine(const std::wstring& text,
                             const std::function<bool(const std::wstring&)>& pathExists);

// The command-line text of a process started with these arguments: the
// arguments joined by single blanks, each one holding a blank or tab quoted.
std::wstring CommandLineText(int argc, char** argv);

// PathUnquoteSpacesW: removes one pair of quotes around the whole text.
std::wstring PathUnquoteSpaces(const std::wstring& path);
// PathFindExtensionW: the text from the last dot of the last path element
// (elements end at '\' or '/'; a blank after the dot means no extension).
std::wstring PathFindExtension(const std::wstring& path);

// Whether the path names an existing file or folder: a Windows path through
// the prefix's drives, or an absolute host path.
bool PathExistsAnywhere(const std::wstring& path);

const char* SwitchName(Switch s);

} // namespace app
