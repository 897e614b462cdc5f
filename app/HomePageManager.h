// HomePageManager.h - the home-screen layout: the features that offer
// themselves (in registration order) and the six shown on the home page.
// The layout is kept in the profile subkey "HomeScreenIcons" as the titles
// of slots "0" to "5"; settings.xml HOME_SCREEN_ICON1 to 6 are the defaults.
// Owned by the main window; window thread only.
#pragma once

#include "app/HomePageButton.h"

#include <array>
#include <string>
#include <vector>

namespace app {

inline constexpr int kHomeScreenSlots = 6;

class CHomePageManager {
public:
    CHomePageManager() = default;
    virtual ~CHomePageManager();

    // Appends a feature (not owned; no duplicate check).
    void Register(IHomePageButton* feature);
    std::vector<IHomePageButton*> GetFeatures() const { return features_; }
    // The first registered feature with exactly this title, or null.
    IHomePageButton* FindByTitle(const std::wstring& title) const;

    // The layout from the profile; a missing first entry, or any title no
    // feature has, falls back to the defaults. False when the defaults are
    // unusable too (the program cannot go on).
    bool Load();
    // The settings.xml defaults, saved when all six are found; false (and
    // nothing saved) otherwise.
    bool LoadDefaults();
    // False when the profile did not keep a slot (the slots after it are not
    // written).
    bool Save() const;

    // The feature in slot 0 to 5, or null.
    IHomePageButton* Slot(int index) const;
    void SetSlot(int index, IHomePageButton* feature);
    // The slot showing the feature, or -1.
    int SlotOf(const IHomePageButton* feature) const;

    // The default titles (HOME_SCREEN_ICON1 to 6).
    static std::array<std::wstring, kHomeScreenSlots> DefaultTitles();

private:
    std::vector<IHomePageButton*> features_;
    std::array<IHomePageButton*, kHomeScreenSlots> slots_{};
};

} // namespace app
