// XMLParser.cpp - the XML document loader on pugixml.
#include "XMLParser.h"

#include <pugixml.hpp>

#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace text = platform::text;

namespace {

// pugixml's text is UTF-8; a null pointer becomes an empty text rather than reaching the
// converter.
std::wstring W(const char* s)
{
    return text::FromUtf8(s ? s : "");
}

bool IsText(const pugi::xml_node& n)
{
    return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// All text below a node, in document order, trimmed at both ends.
std::wstring InnerText(const pugi::xml_node& node)
{
    // traverse visits only the nodes below the one it starts from, in document order, and keeps
    // going while for_each returns true. Text is joined before trimming, so "<a> x <b>y</b> </a>"
    // gives " x y " and then "x y".
    struct Collect : pugi::xml_tree_walker {
        std::string out;
        bool for_each(pugi::xml_node& n) override
        {
            if (IsText(n))
                out += n.value();
            return true;
        }
    } walker;
    // traverse is not a const member, so it runs on a copy of the handle, which refers to the same
    // node.
    pugi::xml_node copy = node;
    copy.traverse(walker);
    return text::Trim(W(walker.out.c_str()));
}

std::wstring ChildName(const pugi::xml_node& child)
{
    switch (child.type()) {
    case pugi::node_pcdata:
        return L"#text";
    case pugi::node_cdata:
        return L"#cdata-section";
    case pugi::node_comment:
        return L"#comment";
    default:
        return W(child.name());
    }
}

XmlRecord MakeRecord(const pugi::xml_node& node)
{
    XmlRecord record;
    if (pugi::xml_attribute first = node.first_attribute())
        record.emplace(W(first.name()), W(first.value()));
    // emplace keeps the first value for a repeated name, so two <item> children leave the first
    // one's text. "<b><c/>t</b>" gives b an empty text because its first child is an element.
    for (pugi::xml_node child : node.children()) {
        const pugi::xml_node grandchild = child.first_child();
        record.emplace(ChildName(child),
                       grandchild && IsText(grandchild) ? InnerText(child) : std::wstring());
    }
    return record;
}

const XmlRecordList& NoRecords()
{
    // Static, so an unknown query gets a reference that outlives the call.
    static const XmlRecordList empty;
    return empty;
}

} // namespace

CXMLParser::CXMLParser() = default;
CXMLParser::~CXMLParser() = default;

void CXMLParser::AddQuery(const std::wstring& query)
{
    m_queries.emplace(query, XmlRecordList());
}

const XmlRecordList& CXMLParser::GetRecords(const std::wstring& query) const
{
    const auto it = m_queries.find(query);
    return it == m_queries.end() ? NoRecords() : it->second;
}

template <typename Parse> int CXMLParser::LoadWith(Parse parse, std::wstring& error)
{
    const auto fail = [&](std::wstring text) {
        m_lastError = XMLPARSER_LOAD_FAILED;
        error = std::move(text);
        return 0;
    };
    try {
        // Each load builds a new document, which releases the previous one.
        m_doc = std::make_unique<pugi::xml_document>();
        const std::optional<pugi::xml_parse_result> r = parse(*m_doc);
        // The I/O and out-of-memory statuses get the generic text, and the parser's own
        // description is kept for the other failures, including the file-not-found result that
        // Load builds itself.
        if (!r || r->status == pugi::status_io_error || r->status == pugi::status_out_of_memory)
            return fail(L"Error Loading XML");
        if (!*r)
            return fail(W(r->description()));
        return RunQueries(error);
    } catch (...) {
        return fail(L"Unknown Error");
    }
}

int CXMLParser::Load(const std::wstring& path, std::wstring& error)
{
    return LoadWith(
        [&](pugi::xml_document& doc) -> std::optional<pugi::xml_parse_result> {
            std::filesystem::path host;
            if (!platform::fs::ToHostPath(path, host))
                return std::nullopt;
            std::string bytes;
            if (!platform::hostfile::ReadRegularFile(host, bytes)) {
                // Only a missing file is told apart; any other read failure is treated as
                // unreadable.
                if (errno != ENOENT)
                    return std::nullopt;
                pugi::xml_parse_result missing;
                missing.status = pugi::status_file_not_found;
                return missing;
            }
            return doc.load_buffer(bytes.data(), bytes.size());
        },
        error);
}

int CXMLParser::LoadXML(const std::wstring& xml, std::wstring& error)
{
    return LoadWith(
        [&](pugi::xml_document& doc) -> std::optional<pugi::xml_parse_result> {
            const std::string bytes = text::ToUtf8(xml);
            // The text was just converted to UTF-8, so the encoding is stated rather than
            // detected, as Load does.
            return doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
        },
        error);
}

int CXMLParser::RunQueries(std::wstring& error)
{
    // Queries run in the map's sorted order. A bad query stops the loop: lists before it are
    // already replaced, and those after it keep their old records.
    for (auto& [query, records] : m_queries) {
        pugi::xpath_node_set nodes;
        try {
            nodes = m_doc->select_nodes(text::ToUtf8(query).c_str());
        } catch (const pugi::xpath_exception&) {
            m_lastError = XMLPARSER_EMPTY;
            error = L"Empty XML document";
            return 0;
        }
        XmlRecordList list;
        list.reserve(nodes.size());
        for (const pugi::xpath_node& n : nodes)
            list.push_back(n.node() ? MakeRecord(n.node()) : XmlRecord());
        records = std::move(list);
    }
    m_lastError = XMLPARSER_OK;
    return 1;
}

std::wstring FindRecordValue(const XmlRecordList& list, const std::wstring& keyName,
                             const std::wstring& keyValue, const std::wstring& wanted)
{
    for (const XmlRecord& record : list) {
        const auto key = record.find(keyName);
        // A record without the key counts as having an empty value, so an empty keyValue matches
        // the first such record.
        const std::wstring& value = key == record.end() ? std::wstring() : key->second;
        if (value == keyValue) {
            const auto it = record.find(wanted);
            return it == record.end() ? std::wstring() : it->second;
        }
    }
    return {};
}

std::wstring FindRecordValueEx(const XmlRecordList& list, const std::wstring& keyName,
                               const std::wstring& keyValue, const std::wstring& wanted)
{
    // Without this check an empty given text would be found inside every value.
    if (keyValue.empty())
        return {};
    const std::wstring given = text::ToUpper(keyValue);
    for (const XmlRecord& record : list) {
        const auto key = record.find(keyName);
        if (key == record.end() || key->second.empty())
            continue;
        const std::wstring value = text::ToUpper(key->second);
        // For example, "app" becomes "APP", which "MYAPP.EXE" contains, so it matches; a record
        // value of "a" becomes "A", which "APP" contains, so it matches too.
        if (value.find(given) != std::wstring::npos || given.find(value) != std::wstring::npos) {
            const auto it = record.find(wanted);
            return it == record.end() ? std::wstring() : it->second;
        }
    }
    return {};
}
