// StringUtil.h - CStringUtil, digest text to bytes (IStringUtil.h has the
// contract).
#pragma once

#include "ExtUnknownImpl.h"
#include "IStringUtil.h"

class CStringUtil : public CExtUnknownImpl<IStringUtil, IID_IStringUtil> {
public:
    CStringUtil() = default;

    BOOL HexToBytes(const std::wstring& text, BYTE** bytes) override;
    void FreeBytes(BYTE* bytes) override;

private:
    ~CStringUtil() override = default;
};
