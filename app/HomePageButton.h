// HomePageButton.h - what a page offers the home screen: a title (also the
// key under which the home-screen layout stores it), a button image, a
// description for the tooltip, and how it opens itself. Window thread only.
#pragma once

#include <string>

namespace app {

class IHomePageButton {
public:
    virtual std::wstring GetTitle() = 0;
    // The button image, relative to the program folder.
    virtual std::wstring GetImage() = 0;
    // Every page returns its button image here too.
    virtual std::wstring GetHoverImage() = 0;
    virtual std::wstring GetDescription() = 0;
    // Shows the page (typically: busy off, the page in its tab, selected and
    // focused, navigation on).
    virtual void Open() = 0;

protected:
    ~IHomePageButton() = default;
};

} // namespace app
