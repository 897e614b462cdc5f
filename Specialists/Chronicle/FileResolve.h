// FileResolve.h - from a command line, a registry datum or a path to the
// file it names, and that file's identity (path, MD5, Adler-32, first four
// bytes, size), as every collector fills its entries.
#pragma once

#include <string>

class CLogFile;
class ISwitchyard;

namespace chronicle {

// Fills the entry's file data from the text. The entry's path is first the
// text lower-cased with the prefix's environment variables expanded; when
// the text leads to a file that can be read, the file's normalised path and
// data replace it. Program-starter prefixes ("rundll32.exe x.dll,Entry"),
// quotes and arguments, "\??\" and the "system32" and "\systemroot" forms
// are taken apart first; a text that names nothing as it stands is tried
// word by word on the search path ("c:\program files\app\app.exe -silent").
void ResolveCommandLineFile(CLogFile* entry, ISwitchyard* host, const std::wstring& text);

// The search-path test of ResolveCommandLineFile: the current folder, the
// system folders and the PATH folders are searched, program extensions
// tried for a name without one. True with the found path in `candidate`;
// false (candidate unchanged) when nothing is found or only a plain folder.
bool ResolveOnSearchPath(std::wstring& candidate);

} // namespace chronicle
