// LogXmlTree.h - the small element tree the technical-support logs are
// written from, and the sections they fill from the system-state logger
// (common/Interfaces/ICommonLogger.h).
//
// Attribute values and text are escaped as they are added (EscapeXmlText),
// so the rendered tree holds only ASCII: characters outside it become
// character references, characters no document may hold their stand-ins.
// The rendered text is the same bytes in the ANSI code page and in UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

class ICommonLogger;
class ILogFile;

namespace logxml {

struct Element {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes; // escaped values
    std::wstring text;                                             // escaped content
    std::vector<Element> children;

    explicit Element(std::wstring elementName) : name(std::move(elementName)) {}
    // A tree copied from a document nests as deep as the document: it is
    // taken apart an element at a time, never by a destructor per level.
    ~Element();
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;

    Element& Add(std::wstring childName)
    {
        children.emplace_back(std::move(childName));
        return children.back();
    }
    void Attr(std::wstring_view attribute, std::wstring_view value);
    void AttrIfAny(std::wstring_view attribute, const std::wstring& value)
    {
        if (!value.empty())
            Attr(attribute, value);
    }
    void NumberIfAny(std::wstring_view attribute, ULONGLONG value)
    {
        if (value != 0)
            Attr(attribute, std::to_wstring(value));
    }
    // Escaped as data, characters outside ASCII kept as they are (for a
    // document written as UTF-8).
    void NameAttr(std::wstring_view attribute, std::wstring_view value);
    void SetText(std::wstring_view value);
};

// One element per line, each level indented by one tab. The way down is kept
// on a list of its own, not on the stack.
void Render(const Element& element, int depth, std::wstring& out);

// An element name from outside text (a collector's category, a section
// name): the characters a name may hold, anything else as "_".
std::wstring ElementName(std::wstring_view text);

// "fullpath" (then "url" when asked), "md5", "adler", "filesize", "f4b";
// each only when it is not empty or 0.
void FileAttributes(Element& element, ILogFile* file, bool withUrl);

// "RegHooks" and "SysSettings" of the machine and of the user whose key
// below HKEY_USERS is `userKey`; each only when the logger gives a list.
void RegHooks(Element& parent, ICommonLogger* logger, const std::wstring& userKey);
// "Processes" with one "Process" element per program or module file.
void Processes(Element& parent, ICommonLogger* logger);
// "ScheduledTasks" with one "ScheduledTask" element per program a task starts.
void ScheduledTasks(Element& parent, ICommonLogger* logger);

} // namespace logxml
