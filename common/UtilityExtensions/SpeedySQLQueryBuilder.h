// SpeedySQLQueryBuilder.h - CSpeedySQLQueryBuilder: one decimal integer put
// into a statement template at a marker (ISpeedySQLQueryBuilder.h).
#pragma once

#include <string>

#include "ExtUnknownImpl.h"
#include "ISpeedySQLQueryBuilder.h"

class CSpeedySQLQueryBuilder : public CExtUnknownImpl<ISpeedySQLQueryBuilder, IID_ISpeedySQLQueryBuilder> {
public:
    CSpeedySQLQueryBuilder() = default;

    void SetTemplate(const std::wstring& statementTemplate, const std::wstring& marker) override;
    const wchar_t* Fill(const LONG* value) override;

private:
    ~CSpeedySQLQueryBuilder() override = default;

    std::wstring m_template;
    std::wstring m_before; // the template up to the marker
    std::wstring m_after;  // the text after the marker
    bool m_hasMarker = false;
    std::wstring m_statement;
};
