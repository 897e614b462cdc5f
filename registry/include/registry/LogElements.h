// LogElements.h - the elements of the registry cleaner's technical-support
// log. Each element renders itself as one XML-style line or an opening line,
// its children and a closing line; the log (LogFile.h) puts the sections
// together under the root element "Sorvane".
//
// Every text an element shows is escaped when the element is built
// (EscapeXmlEntities), whether it came from the registry, the hosts file, a
// folder listing or a process: paths and hosts lines are outside input and
// must not be able to change the document's structure.
//
// Ownership: an element owns its children (detected class ids and files,
// sub-keys, values, sub-folders); they go with it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

class LogElement {
public:
    LogElement() = default;
    virtual ~LogElement();
    LogElement(const LogElement&) = delete;
    LogElement& operator=(const LogElement&) = delete;

    // Rebuilds the element's text from scratch and returns it; the text
    // stays valid until the next render or the element's destruction.
    virtual const std::wstring& Render() = 0;
    // The same text appended to `out`; an element that can write straight
    // there need not keep a copy of its own.
    virtual void RenderInto(std::wstring& out) { out += Render(); }

    // Class ids and files found in the element's own texts (for a folder,
    // the folder's files). Appended in the order found.
    void AddDetectedClassId(std::unique_ptr<LogElement> classId);
    void AddDetectedFile(std::unique_ptr<LogElement> file);
    const std::vector<std::unique_ptr<LogElement>>& DetectedClassIds() const { return m_classIds; }
    const std::vector<std::unique_ptr<LogElement>>& Files() const { return m_files; }

protected:
    void RenderChildren(const std::vector<std::unique_ptr<LogElement>>& children);

    std::wstring m_text;
    std::vector<std::unique_ptr<LogElement>> m_classIds;
    std::vector<std::unique_ptr<LogElement>> m_files;
};

// <Meta info="..." time="dd-mm-YYYY-HH-MM-SS"/>, the time taken at render.
class MetaInfo : public LogElement {
public:
    explicit MetaInfo(std::wstring_view info);
    const std::wstring& Render() override;

private:
    std::wstring m_info;
};

// A registry value: <RegValue name="..." type="REG_SZ" data="...">, then the
// files and class ids found in it. The 64-bit flag is kept, not rendered.
class RegValue : public LogElement {
public:
    RegValue(std::wstring_view name, DWORD type, std::wstring_view dataText, bool is64Bit);
    const std::wstring& Render() override;

    const std::wstring& Name() const { return m_name; }
    const std::wstring& TypeName() const { return m_typeName; }
    const std::wstring& Data() const { return m_data; }
    bool Is64Bit() const { return m_is64Bit; }

private:
    std::wstring m_name;
    std::wstring m_typeName;
    std::wstring m_data;
    bool m_is64Bit;
};

// "REG_SZ", "REG_DWORD", ... or "Undefined reg type: %d".
std::wstring RegValueTypeName(DWORD type);

// A registry key: <RegKey name="..." [note="..."]> (or <RegKey_64bit ...>
// for the 64-bit view), then detected files, detected class ids, values,
// sub-keys. Sub-keys nest as deep as a caller adds them: the tree is written,
// and let go of, with a list of its own rather than a call per level, and
// into one text rather than into each key's own that the key above would
// copy again.
class RegKey : public LogElement {
public:
    RegKey(std::wstring_view name, bool is64Bit);
    ~RegKey() override;
    const std::wstring& Render() override;
    void RenderInto(std::wstring& out) override;

    void AddValue(std::unique_ptr<RegValue> value);
    void AddSubKey(std::unique_ptr<RegKey> subKey);
    // A remark for the reader, the element's "note" attribute (what was not
    // listed below the key, and why).
    void SetNote(std::wstring_view note);
    const std::wstring& Name() const { return m_name; }
    bool Is64Bit() const { return m_is64Bit; }

private:
    std::wstring m_name;
    std::wstring m_note;
    std::vector<std::unique_ptr<LogElement>> m_subKeys;
    std::vector<std::unique_ptr<LogElement>> m_values;
    bool m_is64Bit;
};

// <File name="..." expanded-name="..." md5="..."/>
class File : public LogElement {
public:
    File(std::wstring_view name, std::wstring_view expandedName, std::wstring_view md5);
    const std::wstring& Render() override;
    void RenderInto(std::wstring& out) override;
    // For a file listed before its digest is taken.
    void SetDigest(std::wstring_view expandedName, std::wstring_view md5);

private:
    std::wstring m_name;
    std::wstring m_expandedName;
    std::wstring m_md5;
};

// A listed folder: <Directory name="..." expanded-name="...">, its files
// (kept in the base's file list), then its sub-folders, each in listing order.
class Directory : public LogElement {
public:
    Directory(std::wstring_view name, std::wstring_view expandedName);
    const std::wstring& Render() override;

    void AddFile(std::unique_ptr<LogElement> file) { AddDetectedFile(std::move(file)); }
    void AddSubFolder(std::unique_ptr<Directory> folder);
    // The element's text appended to `out`: the subfolders write into the
    // same text rather than each into its own, which the folder above would
    // copy again, once per level.
    void RenderInto(std::wstring& out) override;

private:
    std::wstring m_name;
    std::wstring m_expandedName;
    std::vector<std::unique_ptr<Directory>> m_subFolders;
};

// <ClassID value="..." title="..." resolved-symbol="...">, then the server's
// File when there is one.
class ClassID : public LogElement {
public:
    ClassID(std::wstring_view value, std::wstring_view title, std::wstring_view resolvedSymbol,
            std::unique_ptr<File> server = nullptr);
    const std::wstring& Render() override;

private:
    std::wstring m_value;
    std::wstring m_title;
    std::wstring m_resolvedSymbol;
    std::unique_ptr<File> m_server;
};

// <Process name="..." md5="..."/>
class MyProcess : public LogElement {
public:
    MyProcess(std::wstring_view executablePath, std::wstring_view md5);
    const std::wstring& Render() override;

private:
    std::wstring m_path;
    std::wstring m_md5;
};

// <Host name="..." ip="..."/>
class Host : public LogElement {
public:
    Host(std::wstring_view hostName, std::wstring_view address);
    const std::wstring& Render() override;

private:
    std::wstring m_name;
    std::wstring m_address;
};
