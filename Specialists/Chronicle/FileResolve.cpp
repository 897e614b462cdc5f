// FileResolve.cpp
#include "FileResolve.h"

#include "IFileUtil.h"
#include "ISignatureManager.h"
#include "ISwitchyard.h"
#include "LogEntries.h"
#include "Ref.h"
#include "SysHelpers.h"
#include "UtilityIds.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/pathlimit.h"
#include "platform/shellpath.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace text = platform::text;

namespace chronicle {

namespace {

// What follows the first occurrence of the program's name up to the next
// comma (leading commas skipped, leading blanks kept): the library that
// rundll32 is asked to load.
void TakeRundllLibrary(std::wstring& command, std::wstring_view program)
{
    // Example: for "rundll32.exe x.dll,Entry" the program is found at 0 and rest is "
    // x.dll,Entry", so command becomes " x.dll" with its leading blank kept. Without the program
    // name the command is left alone.
    const auto at = command.find(program);
    if (at == std::wstring::npos)
        return;
    std::wstring rest = command.substr(at + program.size());
    const auto first = rest.find_first_not_of(L',');
    // Nothing but commas after the program name clears the command, so it names no file.
    if (first == std::wstring::npos) {
        command.clear();
        return;
    }
    const auto comma = rest.find(L',', first);
    command = rest.substr(first, comma == std::wstring::npos ? std::wstring::npos : comma - first);
}

// The leading folder name of a system-relative path in the machine's own
// folder. Only the leading occurrence stands for the folder: the same word
// further on is a file or folder name of its own.
void ReplaceLeading(std::wstring& path, std::wstring_view prefix, const std::wstring& folder)
{
    // The command was lower-cased by the caller, so prefixes must be given in lower case to match.
    if (path.starts_with(prefix) && !folder.empty())
        path = folder + path.substr(prefix.size());
}

void RemoveAll(std::wstring& textValue, std::wstring_view part)
{
    // The search resumes at the erase point, since the text that followed has moved there.
    for (auto at = textValue.find(part); at != std::wstring::npos; at = textValue.find(part, at))
        textValue.erase(at, part.size());
}

bool HasExtension(const std::wstring& path)
{
    // Example: "c:\my.dir\app" has its last dot before its last slash, so it counts as having no
    // extension.
    const auto dot = path.rfind(L'.');
    const auto slash = path.find_last_of(L"\\/");
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

// The word-by-word search of a text that names nothing as it stands.
void ResolveByWords(std::wstring& command)
{
    // candidate grows one word at a time, joined by a blank. For "c:\program files\app\app.exe
    // -silent" it tries "c:\program", then "c:\program files\app\app.exe", which resolves; a '/'
    // between words becomes a blank.
    std::wstring candidate;
    std::size_t pos = command.find_first_not_of(L" /");
    while (pos != std::wstring::npos) {
        const std::size_t end = command.find_first_of(L" /", pos);
        candidate += L' ';
        candidate += command.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        candidate = text::Trim(candidate);
        std::wstring resolved = candidate;
        // A copy is tried because a successful lookup rewrites its argument to the found path.
        if (ResolveOnSearchPath(resolved)) {
            command = resolved;
            return;
        }
        // When no growing prefix resolves, command keeps its earlier value.
        pos = end == std::wstring::npos ? end : command.find_first_not_of(L" /", end);
    }
}

std::wstring DigestText(const BYTE digest[16])
{
    std::wstring out;
    // Sixteen bytes become 32 lower-case hex digits, two per byte, in byte order.
    for (int i = 0; i < 16; ++i)
        out += text::Format(L"%.2x", unsigned(digest[i]));
    return out;
}

} // namespace

bool ResolveOnSearchPath(std::wstring& candidate)
{
    if (candidate.empty())
        return false;
    std::vector<std::wstring> folders;
    // The current folder comes before the shell's search folders, so a file there wins.
    folders.push_back(fs::CurrentDirectory());
    for (std::wstring& dir : platform::shell::SearchFolders())
        folders.push_back(std::move(dir));
    std::vector<std::wstring> names{candidate};
    // For a bare "app" the name is tried as it stands, then "app.pif", "app.com", "app.exe",
    // "app.bat", "app.lnk", "app.cmd"; the first one found ends the loop.
    if (!HasExtension(candidate))
        for (const wchar_t* ext : {L".pif", L".com", L".exe", L".bat", L".lnk", L".cmd"})
            names.push_back(candidate + ext);
    for (std::wstring name : names) {
        if (!platform::shell::FindInFolders(name, folders))
            continue;
        // A found folder ends the search with false; the remaining extensions are not tried.
        if (fs::GetFileAttributes(name) == FILE_ATTRIBUTE_DIRECTORY)
            return false;
        candidate = name;
        return true;
    }
    return false;
}

void ResolveCommandLineFile(CLogFile* entry, ISwitchyard* host, const std::wstring& textValue)
{
    // A text longer than any command line names no file.
    if (!entry || textValue.size() > fs::kMaxPathChars)
        return;
    // All later steps work on the lower-cased text, so every prefix compared below is lower case.
    std::wstring command = text::ToLower(textValue);
    ExpandEnvVars(command);
    // Set before resolving, so an entry whose file cannot be opened still records the expanded
    // text.
    entry->SetFullPath(command);
    if (command.empty())
        return;

    // The ".exe" form goes first; once taken, the text normally no longer holds the program name,
    // so the second call only acts on a command that used the bare form.
    TakeRundllLibrary(command, L"rundll32.exe");
    TakeRundllLibrary(command, L"rundll32");
    // Only a quoted command is split from its arguments; an unquoted one with blanks is left for
    // the word-by-word search.
    if (command.starts_with(L'"')) {
        platform::shell::PathRemoveArgs(command);
        platform::shell::PathUnquoteSpaces(command);
    }
    if (command.starts_with(L"\\??\\"))
        RemoveAll(command, L"\\??\\");
    // "system32\drivers\x.sys" becomes the system folder followed by "\drivers\x.sys".
    ReplaceLeading(command, L"system32", platform::env::SystemDirectory());
    ReplaceLeading(command, L"\\systemroot", platform::env::WindowsDirectory());
    if (!fs::PathFileExists(command))
        ResolveByWords(command);

    // Without either service the entry keeps the expanded text from above and zero file data.
    auto signatures =
        Ref<ISignatureManager>::Adopt(GetExtService<ISignatureManager>(host, IID_ISignatureManager));
    auto files = Ref<IFileUtil>::Adopt(GetExtService<IFileUtil>(host, IID_IFileUtil));
    if (!signatures || !files)
        return;
    auto file = Ref<IFileEntry>::Adopt(files->NewFileEntry(command, FALSE));
    // A file that cannot be mapped also leaves only the expanded text as the entry's path.
    if (!file || !file->Map())
        return;
    // Only now, with the file readable, does the resolved path replace the expanded one.
    entry->SetFullPath(command);
    const ULONGLONG size = files->GetFileSize(command);
    // The 64-bit size is split into its low and high 32-bit halves.
    file->SetSize(DWORD(size & 0xFFFFFFFF), DWORD(size >> 32));
    DWORD adler = 0;
    // Each signature that fails is stored as zeros, so the entry is always filled.
    if (!signatures->GetAdler32(file.get(), &adler))
        adler = 0;
    BYTE first4[4] = {};
    if (!signatures->GetFirst4Bytes(file.get(), first4))
        std::fill(std::begin(first4), std::end(first4), BYTE(0));
    BYTE digest[16] = {};
    if (!signatures->ComputeMD5(file.get(), digest))
        std::fill(std::begin(digest), std::end(digest), BYTE(0));
    // The bytes are read little-endian: 01 02 03 04 give 0x04030201.
    const DWORD first4Value =
        DWORD(first4[0]) | DWORD(first4[1]) << 8 | DWORD(first4[2]) << 16 | DWORD(first4[3]) << 24;
    // A negative size from the file entry is stored as 0.
    const LONGLONG known = file->GetSize();
    entry->SetFileData(first4Value, adler, known < 0 ? 0 : ULONGLONG(known));
    entry->SetMD5(DigestText(digest));
    file->Unmap();
}

} // namespace chronicle
