// XMLParser.h - loads an XML document, runs the XPath queries registered
// beforehand and keeps each query's matches as records of name/value texts.
//
// A record is made from one matching element: its first attribute (name and
// value), then each child node in order: an element under its name, a text
// node as "#text", a CDATA section as "#cdata-section", with the child's text
// when the child's own first child is text (or CDATA), else an empty text. A
// name already in the record keeps its first value. Whitespace-only text
// between elements is not a node; a child's text is all the text below it,
// without leading or trailing white space.
//
// Load reads a file at a Windows path (mapped onto the machine prefix);
// LoadXML takes the document as text. Both return 1 when the document loaded
// and every query ran, else 0 with an error text: "Error Loading XML" when
// the document cannot be read at all, the parser's reason for a document that
// does not parse (a missing file: "File was not found"), "Empty XML document"
// when a query cannot be run, "Unknown Error" for anything else. Lists filled
// by earlier queries of a failed load stay as they are; nothing is ever
// written back to the file.
//
// One thread uses a parser.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

using XmlRecord = std::map<std::wstring, std::wstring>;
using XmlRecordList = std::vector<XmlRecord>;

// Error numbers behind the error texts (GetLastErrorCode).
enum : int {
    XMLPARSER_OK = 0,
    XMLPARSER_LOAD_FAILED = 17, // "Error Loading XML", the parser's reason, "Unknown Error"
    XMLPARSER_EMPTY = 18,       // "Empty XML document"
};

class CXMLParser {
public:
    CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;
    virtual ~CXMLParser();

    // Adds a query with an empty result list; a query already present keeps its list.
    void AddQuery(const std::wstring& query);

    int Load(const std::wstring& path, std::wstring& error);
    int LoadXML(const std::wstring& text, std::wstring& error);

    // The records of a query in document order (empty for an unknown query).
    const XmlRecordList& GetRecords(const std::wstring& query) const;
    int GetLastErrorCode() const { return m_lastError; }

private:
    // Both loaders: `parse` fills the new document and answers pugixml's
    // result, or nothing when the document cannot be read at all.
    template <typename Parse> int LoadWith(Parse parse, std::wstring& error);
    int RunQueries(std::wstring& error);

    std::map<std::wstring, XmlRecordList> m_queries; // by plain text comparison
    std::unique_ptr<pugi::xml_document> m_doc;
    int m_lastError = XMLPARSER_OK;
};

// The wanted value of the first record whose `keyName` value equals
// `keyValue` exactly; empty when none (or the record lacks `wanted`).
std::wstring FindRecordValue(const XmlRecordList& list, const std::wstring& keyName,
                             const std::wstring& keyValue, const std::wstring& wanted);

// As FindRecordValue, but a record matches when its key value and the given
// one, both upper-cased, contain one another (either way). An empty given
// value, or an empty record value, never matches.
std::wstring FindRecordValueEx(const XmlRecordList& list, const std::wstring& keyName,
                               const std::wstring& keyValue, const std::wstring& wanted);
