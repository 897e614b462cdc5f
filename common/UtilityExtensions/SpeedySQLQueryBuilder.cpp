// SpeedySQLQueryBuilder.cpp - fills a statement template with a number.
#include "SpeedySQLQueryBuilder.h"

#include <new>

void CSpeedySQLQueryBuilder::SetTemplate(const std::wstring& statementTemplate, const std::wstring& marker)
{
    if (!NoThrow([&] {
            m_template = statementTemplate;
            // An empty marker counts as no marker, and only the first occurrence of the marker is
            // split on.
            const std::size_t at = marker.empty() ? std::wstring::npos : statementTemplate.find(marker);
            m_hasMarker = at != std::wstring::npos;
            m_before = m_hasMarker ? statementTemplate.substr(0, at) : std::wstring();
            m_after = m_hasMarker ? statementTemplate.substr(at + marker.size()) : std::wstring();
            m_statement = m_template;
        })) {
        // After a failure the builder holds no marker and an empty statement, so Fill returns "".
        m_template.clear();
        m_hasMarker = false;
        m_statement.clear();
    }
}

const wchar_t* CSpeedySQLQueryBuilder::Fill(const LONG* value)
{
    if (!NoThrow([&] {
            // A null value, or a template without a marker, returns the template unchanged. For
            // "id=?" with marker "?" and value 42, the result is "id=42".
            if (!value || !m_hasMarker)
                m_statement = m_template;
            else
                m_statement = m_before + std::to_wstring(*value) + m_after;
        })) {
        m_statement.clear();
    }
    // The pointer stays valid only until the next Fill or SetTemplate reassigns m_statement.
    return m_statement.c_str();
}
