// CommandFile.cpp - see CommandFile.h.
#include "common/CommandFile.h"

#include <cstddef>

namespace commandfile {

namespace {

constexpr std::size_t kNone = std::wstring_view::npos;

// [^:/<>|*?]: a character of a folder path.
bool InPath(wchar_t c)
{
    return c != L':' && c != L'/' && c != L'<' && c != L'>' && c != L'|' && c != L'*' && c != L'?';
}

// [^\\:/<>|*?]: a character of a name.
bool InName(wchar_t c)
{
    return c != L'\\' && InPath(c);
}

// [^\\:./<>|*? \t]: a character of an extension.
bool InExtension(wchar_t c)
{
    return c != L'.' && c != L' ' && c != L'\t' && InName(c);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// What "." does not match.
bool IsLineEnd(wchar_t c)
{
    return c == L'\n' || c == L'\r' || c == L'\x2028' || c == L'\x2029';
}

// After "[A-Za-z]+:" at the start, or kNone.
std::size_t AfterDrive(std::wstring_view s)
{
    std::size_t k = 0;
    while (k < s.size() && ((s[k] >= L'A' && s[k] <= L'Z') || (s[k] >= L'a' && s[k] <= L'z')))
        ++k;
    return k > 0 && k < s.size() && s[k] == L':' ? k + 1 : kNone;
}

// Within the run of name characters [start, end) (no backslash in it): the
// end of the file part whose extension's dot lies at or after `lowest`,
// "[^\\:/<>|*?]+\.[^\\:./<>|*? \t]+" followed by blanks and then no line
// end. The greedy runs of a backtracking matcher settle on the last such
// dot, so the run is read from its end: the extension run after each
// position is known by then. kNone when there is none.
std::size_t FileEndInRun(std::wstring_view s, std::size_t start, std::size_t end, std::size_t lowest,
                         std::size_t lastLineEnd)
{
    std::size_t extensionEnd = end; // of the extension run from i + 1 on
    for (std::size_t i = end; i-- > start;) {
        if (i >= lowest && s[i] == L'.' && extensionEnd > i + 1 && extensionEnd < s.size() &&
            IsBlank(s[extensionEnd]) && (lastLineEnd == kNone || lastLineEnd < extensionEnd))
            return extensionEnd;
        if (!InExtension(s[i]))
            extensionEnd = i;
    }
    return kNone;
}

std::size_t LastLineEnd(std::wstring_view s)
{
    for (std::size_t i = s.size(); i-- > 0;)
        if (IsLineEnd(s[i]))
            return i;
    return kNone;
}

} // namespace

std::optional<std::wstring_view> DrivePathBeforeArguments(std::wstring_view line)
{
    const std::size_t from = AfterDrive(line);
    if (from == kNone)
        return std::nullopt;
    std::size_t pathEnd = from;
    while (pathEnd < line.size() && InPath(line[pathEnd]))
        ++pathEnd;
    const std::size_t lastLineEnd = LastLineEnd(line);
    // The folders may hold anything a path does; the name starts after one
    // of its backslashes (or right after the drive), the latest that works.
    for (std::size_t runEnd = pathEnd; runEnd > from;) {
        std::size_t runStart = runEnd;
        while (runStart > from && line[runStart - 1] != L'\\')
            --runStart;
        const std::size_t end = FileEndInRun(line, runStart, runEnd, runStart + 1, lastLineEnd);
        if (end != kNone)
            return line.substr(0, end);
        runEnd = runStart > from ? runStart - 1 : from;
    }
    return std::nullopt;
}

std::optional<std::wstring_view> BareNameBeforeArguments(std::wstring_view line)
{
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && InName(line[nameEnd]))
        ++nameEnd;
    const std::size_t end = FileEndInRun(line, 0, nameEnd, 1, LastLineEnd(line));
    if (end == kNone)
        return std::nullopt;
    return line.substr(0, end);
}

bool IsWholeFilePath(std::wstring_view text)
{
    const std::size_t from = AfterDrive(text);
    if (from == kNone)
        return false;
    // The extension runs to the end, so its dot is the last one.
    const std::size_t dot = text.rfind(L'.');
    if (dot == kNone || dot < from + 1 || dot + 1 == text.size() || !InName(text[dot - 1]))
        return false;
    for (std::size_t i = from; i < dot; ++i)
        if (!InPath(text[i]))
            return false;
    for (std::size_t i = dot + 1; i < text.size(); ++i)
        if (!InExtension(text[i]))
            return false;
    return true;
}

bool NamesAFile(std::wstring_view text)
{
    // The file part ends at the end of the text, or at a blank after which
    // no line ends. Each such end is tried in one pass from the start, with
    // what the text before it holds: the last dot, backslash and character
    // that cannot be in an extension, and whether every character is one a
    // name (no drive) or a path after the drive may hold.
    const std::size_t afterDrive = AfterDrive(text);
    const std::size_t lastLineEnd = LastLineEnd(text);
    std::size_t lastDot = kNone, lastBackslash = kNone, lastNonExtension = kNone;
    bool allName = true, allPath = afterDrive != kNone;
    const auto endsHere = [&](std::size_t e) {
        // The dot is the last one, with an extension after it and the end.
        if (lastDot == kNone || lastNonExtension != lastDot || lastDot + 1 >= e)
            return false;
        // No drive: a name from the start, with one character before the dot.
        if (allName && lastDot >= 1)
            return true;
        // After the drive, the name follows its last backslash.
        if (!allPath || e < afterDrive)
            return false;
        const std::size_t nameStart =
            lastBackslash != kNone && lastBackslash >= afterDrive ? lastBackslash + 1 : afterDrive;
        return lastDot > nameStart;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (IsBlank(c) && (lastLineEnd == kNone || lastLineEnd < i) && endsHere(i))
            return true;
        allName = allName && InName(c);
        if (afterDrive != kNone && i >= afterDrive)
            allPath = allPath && InPath(c);
        if (c == L'.')
            lastDot = i;
        if (c == L'\\')
            lastBackslash = i;
        if (!InExtension(c))
            lastNonExtension = i;
    }
    return endsHere(text.size());
}

} // namespace commandfile
