// CommandFile.h - the file a command line starts with, as the support logs
// take it, found in one pass over the text.
//
// The logs' rules as patterns, each covering the whole text ("." is any
// character but a line end):
//   a drive path:  ^([A-Za-z]+:[^:/<>|*?]*[^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)[ \t]+.*$
//   a bare name:   ^([^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)[ \t]+.*$
//   a whole path:  ^[A-Za-z]+:[^:/<>|*?]*[^\\:/<>|*?]+\.[^\\:./<>|*? \t]+$
//   a file named:  ^([A-Za-z]+:[^:/<>|*?]*)?[^\\:/<>|*?]+\.[^\\:./<>|*? \t]+([ \t]+.*)?$
// A backtracking matcher runs these with recursion as deep as the text is
// long, so a long command line of the machine (a registry value) could take
// all of a thread's stack. The functions below give the same answers, the
// first group as a backtracking matcher picks it, at the cost of one pass.
#pragma once

#include <optional>
#include <string_view>

namespace commandfile {

// The file part (the first group) of a drive path followed by arguments.
std::optional<std::wstring_view> DrivePathBeforeArguments(std::wstring_view line);
// The file part (the first group) of a bare name followed by arguments.
std::optional<std::wstring_view> BareNameBeforeArguments(std::wstring_view line);
// True when the text is a whole drive path with an extension.
bool IsWholeFilePath(std::wstring_view text);
// True when the text names a file: a name with an extension, after a drive
// path or alone, and perhaps followed by arguments.
bool NamesAFile(std::wstring_view text);

} // namespace commandfile
