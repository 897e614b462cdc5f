// LogXmlTree.cpp - the support logs' element tree and logger sections.
#include "common/LogXmlTree.h"

#include "ICommonLogger.h"
#include "common/XmlEscape.h"

namespace logxml {

// Stores the pair after any earlier attributes; the value is escaped here once, so RenderStart
// writes it between the quotes as it stands.
void Element::Attr(std::wstring_view attribute, std::wstring_view value)
{
    std::wstring escaped;
    EscapeXmlText(value, escaped);
    attributes.emplace_back(attribute, std::move(escaped));
}

// Like Attr, but the value goes through EscapeXmlEntities instead of EscapeXmlText.
void Element::NameAttr(std::wstring_view attribute, std::wstring_view value)
{
    attributes.emplace_back(attribute, EscapeXmlEntities(value));
}

// The escaped value is written into `text` rather than returned, so clearing first keeps a second
// SetText from leaving earlier text behind.
void Element::SetText(std::wstring_view value)
{
    text.clear();
    EscapeXmlText(value, text);
}

// Destroys the subtree with a work list instead of recursion, so a deep tree costs no stack per
// level. Each popped element hands its children to the list before it dies, so its own destructor
// finds only childless elements. For root→A→B the list holds A, then B, and A is destroyed in
// between.
Element::~Element()
{
    std::vector<Element> pending = std::move(children);
    while (!pending.empty()) {
        Element last = std::move(pending.back());
        pending.pop_back();
        for (Element& child : last.children)
            pending.push_back(std::move(child));
        // `last` goes with children that have none left.
    }
}

namespace {

// Writes the element's start (the whole element when it has no children);
// true when its children and end tag follow.
bool RenderStart(const Element& e, int depth, std::wstring& out)
{
    // One tab per depth; attribute values were escaped when they were added.
    out.append(std::size_t(depth), L'\t');
    out += L'<';
    out += e.name;
    for (const auto& [name, value] : e.attributes)
        out += L' ' + name + L"=\"" + value + L'"';
    // Neither children nor text gives one self-closing tag, for example <Process fullpath="..."/>.
    if (e.children.empty() && e.text.empty()) {
        out += L"/>\n";
        return false;
    }
    if (e.children.empty()) {
        out += L'>' + e.text + L"</" + e.name + L">\n";
        return false;
    }
    out += L">\n";
    // An element with both text and children puts the text on its own line, one tab deeper than
    // the tag, ahead of the children.
    if (!e.text.empty()) {
        out.append(std::size_t(depth + 1), L'\t');
        out += e.text + L'\n';
    }
    return true;
}

} // namespace

// Walks the tree with an explicit stack of open elements, each paired with the index of its next
// child. The top element sits at depth + stack size - 1. So Render(root, 0) writes root's children
// at level 1, and root's end tag at level 0 once its index reaches the child count.
void Render(const Element& e, int depth, std::wstring& out)
{
    // The elements open on the way down, each with its next child.
    std::vector<std::pair<const Element*, std::size_t>> open;
    if (RenderStart(e, depth, out))
        open.emplace_back(&e, 0);
    while (!open.empty()) {
        auto& [element, next] = open.back();
        const int level = depth + int(open.size()) - 1;
        if (next < element->children.size()) {
            // `next` is advanced before the push, because emplace_back may reallocate `open` and
            // leave the bound references dangling; the continue rebinds them.
            const Element& child = element->children[next++];
            if (RenderStart(child, level + 1, out))
                open.emplace_back(&child, 0);
            continue;
        }
        out.append(std::size_t(level), L'\t');
        out += L"</" + element->name + L">\n";
        open.pop_back();
    }
}

// Letters and underscore are allowed anywhere; digits, '-' and '.' only after the first character;
// anything else becomes '_'. For example "3D Hook" gives "_D_Hook", and an empty text gives
// "Entry".
std::wstring ElementName(std::wstring_view text)
{
    std::wstring name;
    for (wchar_t c : text) {
        const bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
        const bool other = (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
        name += letter || (other && !name.empty()) ? c : L'_';
    }
    return name.empty() ? std::wstring(L"Entry") : name;
}

void FileAttributes(Element& e, ILogFile* file, bool withUrl)
{
    e.AttrIfAny(L"fullpath", file->GetFullPath());
    // Only RegHooks passes true; process and scheduled-task entries get no url.
    if (withUrl)
        e.AttrIfAny(L"url", file->GetUrl());
    e.AttrIfAny(L"md5", file->GetMD5());
    e.NumberIfAny(L"adler", file->GetAdler());
    e.NumberIfAny(L"filesize", file->GetFileSize());
    e.NumberIfAny(L"f4b", file->GetFirst4Bytes());
}

// Each section is added whenever the logger hands back a list, even an empty one. The list is
// returned through its matching Free call once it has been read.
void RegHooks(Element& root, ICommonLogger* logger, const std::wstring& userKey)
{
    if (LogRegHookList* list = logger->GetRegistryHookEntries(userKey)) {
        Element& section = root.Add(L"RegHooks");
        for (ILogRegHook* hook : *list) {
            Element& e = section.Add(ElementName(hook->GetCategoryName()));
            e.AttrIfAny(L"clsid", hook->GetClsid());
            e.AttrIfAny(L"hive", hook->GetHiveName());
            e.AttrIfAny(L"keypath", hook->GetKeyPath());
            e.AttrIfAny(L"mime", hook->GetMime());
            e.AttrIfAny(L"subkey", hook->GetSubKey());
            e.AttrIfAny(L"valuename", hook->GetValueName());
            FileAttributes(e, hook, true);
        }
        logger->FreeRegistryHookEntries(list);
    }
    if (LogSystemSettingList* list = logger->GetSystemSettingEntries(userKey)) {
        Element& section = root.Add(L"SysSettings");
        for (ILogSystemSetting* setting : *list) {
            Element& e = section.Add(ElementName(setting->GetCategoryName()));
            e.AttrIfAny(L"displayname", setting->GetDisplayName());
            e.AttrIfAny(L"hive", setting->GetHiveName());
            e.AttrIfAny(L"keypath", setting->GetKeyPath());
            e.AttrIfAny(L"mimetype", setting->GetMimeType());
            e.AttrIfAny(L"setting", setting->GetSetting());
            e.AttrIfAny(L"url", setting->GetUrl());
            e.AttrIfAny(L"valuename", setting->GetValueName());
        }
        logger->FreeSystemSettingEntries(list);
    }
}

void Processes(Element& root, ICommonLogger* logger)
{
    LogFileList* list = logger->GetProcessFileEntries();
    // A null list means no Processes section at all.
    if (!list)
        return;
    Element& section = root.Add(L"Processes");
    for (ILogFile* file : *list)
        FileAttributes(section.Add(L"Process"), file, false);
    logger->FreeProcessFileEntries(list);
}

void ScheduledTasks(Element& root, ICommonLogger* logger)
{
    LogFileList* list = logger->GetScheduledTaskEntries();
    // A null list means no ScheduledTasks section at all.
    if (!list)
        return;
    Element& section = root.Add(L"ScheduledTasks");
    for (ILogFile* file : *list)
        FileAttributes(section.Add(L"ScheduledTask"), file, false);
    logger->FreeScheduledTaskEntries(list);
}

} // namespace logxml
