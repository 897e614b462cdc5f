// ISpeedySQLQueryBuilder.h - puts one decimal integer into a statement
// template at a marker. A new object for every request; one owner.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class ISpeedySQLQueryBuilder : public CExtUnknown {
public:
    // Keeps the template and remembers where the marker first occurs. A
    // template without the marker is handed back unchanged by Fill.
    virtual void SetTemplate(const std::wstring& statementTemplate, const std::wstring& marker) = 0;
    // The template with the marker replaced by the value in decimal ("-" for
    // negative values). The text is the builder's, valid until the next
    // SetTemplate or Fill or the builder's end. Null value: the template as
    // it stands. One template can be filled any number of times.
    virtual const wchar_t* Fill(const LONG* value) = 0;
};
