// HomePageManager.cpp - the home-screen layout.
#include "app/HomePageManager.h"

#include "app/AppSettings.h"
#include "ui/UiContext.h"

namespace app {

namespace {
// Load and Save both read and write the slot entries under this one subkey, each keyed by its slot
// index as decimal text.
const wchar_t* const kSection = L"HomeScreenIcons";
} // namespace

CHomePageManager::~CHomePageManager() = default;

void CHomePageManager::Register(IHomePageButton* feature)
{
    features_.push_back(feature);
}

IHomePageButton* CHomePageManager::FindByTitle(const std::wstring& title) const
{
    // Null entries in the feature list are skipped, so a registered null is never returned; when
    // two features share a title, the one registered earlier wins.
    for (IHomePageButton* f : features_)
        if (f != nullptr && f->GetTitle() == title)
            return f;
    return nullptr;
}

std::array<std::wstring, kHomeScreenSlots> CHomePageManager::DefaultTitles()
{
    return {GetHomeScreenIcon1(), GetHomeScreenIcon2(), GetHomeScreenIcon3(),
            GetHomeScreenIcon4(), GetHomeScreenIcon5(), GetHomeScreenIcon6()};
}

bool CHomePageManager::Load()
{
    ui::IProfile& profile = ui::Profile();
    // Only entry "0" is checked here. An empty first title goes straight to the defaults without
    // reading the other five.
    if (profile.GetString(kSection, L"0", L"").empty())
        return LoadDefaults();
    for (int i = 0; i < kHomeScreenSlots; ++i)
        slots_[i] = FindByTitle(profile.GetString(kSection, std::to_wstring(i), L""));
    // By this point slots_ has already been overwritten. If LoadDefaults then fails, the partly
    // found layout, with its null slots, stays in slots_.
    for (IHomePageButton* f : slots_)
        if (f == nullptr)
            return LoadDefaults();
    return true;
}

bool CHomePageManager::LoadDefaults()
{
    const auto titles = DefaultTitles();
    // The lookups go into a local array, so one missing default leaves slots_ exactly as it was.
    std::array<IHomePageButton*, kHomeScreenSlots> found{};
    for (int i = 0; i < kHomeScreenSlots; ++i) {
        found[i] = FindByTitle(titles[i]);
        if (found[i] == nullptr)
            return false;
    }
    slots_ = found;
    // The result of Save is not checked: true is returned even if the profile kept nothing.
    Save();
    return true;
}

bool CHomePageManager::Save() const
{
    ui::IProfile& profile = ui::Profile();
    for (int i = 0; i < kHomeScreenSlots; ++i)
        if (!profile.WriteString(kSection, std::to_wstring(i),
                                 slots_[i] != nullptr ? slots_[i]->GetTitle() : L""))
            return false;
    return true;
}

IHomePageButton* CHomePageManager::Slot(int index) const
{
    // An out-of-range index, such as -1 or 6, yields null instead of reading past the array.
    return index >= 0 && index < kHomeScreenSlots ? slots_[index] : nullptr;
}

void CHomePageManager::SetSlot(int index, IHomePageButton* feature)
{
    // An out-of-range index is ignored without any report. A null feature is stored as given, and
    // Save writes it as an empty title.
    if (index >= 0 && index < kHomeScreenSlots)
        slots_[index] = feature;
}

int CHomePageManager::SlotOf(const IHomePageButton* feature) const
{
    for (int i = 0; i < kHomeScreenSlots; ++i)
        if (slots_[i] == feature && feature != nullptr)
            return i;
    return -1;
}

} // namespace app
