// GdiPlusString.h - a small holder of one wide string, handed to the drawing
// calls as a constant character pointer.
#pragma once

#include <string>

namespace ui {

class CGdiPlusString {
public:
    CGdiPlusString() = default;
    explicit CGdiPlusString(std::wstring text) : text_(std::move(text)) {}
    virtual ~CGdiPlusString() = default;

    CGdiPlusString& operator=(const std::wstring& text)
    {
        text_ = text;
        return *this;
    }
    operator const wchar_t*() const { return text_.c_str(); }
    const std::wstring& Text() const { return text_; }

private:
    std::wstring text_;
};

} // namespace ui
