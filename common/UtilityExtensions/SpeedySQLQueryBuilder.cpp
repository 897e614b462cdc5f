// SpeedySQLQueryBuilder.cpp - fills a statement template with a number.
#include "SpeedySQLQueryBuilder.h"

#include <new>

void CSpeedySQLQueryBuilder::SetTemplate(const std::wstring& statementTemplate, const std::wstring& marker)
{
    try {
        m_template = statementTemplate;
        const std::size_t at = marker.empty() ? std::wstring::npos : statementTemplate.find(marker);
        m_hasMarker = at != std::wstring::npos;
        m_before = m_hasMarker ? statementTemplate.substr(0, at) : std::wstring();
        m_after = m_hasMarker ? statementTemplate.substr(at + marker.size()) : std::wstring();
        m_statement = m_template;
    } catch (const std::bad_alloc&) {
        m_template.clear();
        m_hasMarker = false;
        m_statement.clear();
    }
}

const wchar_t* CSpeedySQLQueryBuilder::Fill(const LONG* value)
{
    try {
        if (!value || !m_hasMarker)
            m_statement = m_template;
        else
            m_statement = m_before + std::to_wstring(*value) + m_after;
    } catch (const std::bad_alloc&) {
        m_statement.clear();
    }
    return m_statement.c_str();
}
