// LogCollect.h - what the technical-support log gathers of the machine:
// registry keys, the hosts files, the running processes and folders, and the
// class ids and program files named inside their texts.
//
// Collection reads only: it follows no link (a linked folder is not entered,
// a linked file is not opened), digests regular files only (a FIFO or a
// device would never end), and keeps to texts no longer than a Windows path
// when it looks for files in them, so a huge registry string costs a scan,
// not the stack.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/LogElements.h"

// The path with every "%NAME%" component replaced by the variable's value
// (the prefix's environment); an unknown variable stays in percent signs.
// Empty components are dropped and trailing backslashes removed.
std::wstring ExpandPathVariables(std::wstring_view path);

// Adds the class ids and files named in `text` (pieces between ";" and ",")
// to `element`.
void ScanTextForReferences(std::wstring_view text, LogElement& element);

// The MD5 text of the program file that a path or command line names, or
// "could not open file for md5 calculation". A bare program name is looked
// for along PATH; when found there, `expandedName` becomes the full path.
std::wstring FileMd5Text(std::wstring_view pathText, std::wstring& expandedName);

// True when the text is a drive-rooted path ("C:\\...") of a file whose name
// has an extension: letters and a colon, then no ":/<>|*?", and after the
// last backslash a name with a dot that neither starts it nor ends it and no
// blank after that dot. Such a path is digested where it is; anything else
// is a program looked for along PATH.
bool IsDriveRootedFilePath(std::wstring_view path);

// The digest text of a regular file at a Windows path, opened without
// following a link; empty when it cannot be read.
std::wstring RegularFileMd5(std::wstring_view windowsPath);

// A `File` element for `name`: expanded, digested, escaped.
std::unique_ptr<File> MakeLogFile(std::wstring_view name);
std::unique_ptr<File> MakeLogFile(std::wstring_view name, std::wstring expandedName);

// The hosts files of the machine, read line by line: comments, empty lines
// and loopback entries ("127." after blanks) are dropped.
class CHostFileScanner {
public:
    virtual ~CHostFileScanner() = default;

    // Reads the Windows folder's "hosts" and "hosts.new", then the system
    // folder's "drivers\etc\hosts" and "drivers\etc\hosts.new", where each
    // exists.
    void Scan();
    // Reads one file (a Windows path); false when it cannot be read.
    bool ScanFile(const std::wstring& windowsPath);

    const std::vector<std::wstring>& Files() const { return m_files; }
    const std::vector<std::wstring>& Lines() const { return m_lines; }
    const std::multimap<std::wstring, std::wstring>& Seen() const { return m_seen; }

private:
    std::vector<std::wstring> m_files;
    std::multimap<std::wstring, std::wstring> m_seen; // address -> name
    std::vector<std::wstring> m_lines;
};

// The first two blank-separated pieces of a hosts line (address, name).
std::vector<std::wstring> HostLinePieces(std::wstring_view line, std::size_t most = 2);
