// HealthRating.cpp - the health record and its profile values.
#include "app/HealthRating.h"

#include "app/HomePage.h"
#include "ui/UiContext.h"

namespace app {

CHealthRating::CHealthRating()
{
    // CHomePage::LoadHealthRating fills the record as soon as it is built, so its fields are set
    // before any setter runs.
    CHomePage::LoadHealthRating(*this);
}

CHealthRating::~CHealthRating() = default;

namespace {
int ImageIndex(int rating)
{
    // Maps the four known ratings to slots 0 to 3; any other value gives -1, and the image getters
    // then return null.
    switch (rating) {
    case kRatingHealthy:
        return 0;
    case kRatingCanBeOptimized:
        return 1;
    case kRatingRequiresOptimization:
        return 2;
    case kRatingScanRequired:
        return 3;
    default:
        return -1;
    }
}
} // namespace

const QImage* CHealthRating::ShortImage(int forRating) const
{
    const int i = ImageIndex(forRating);
    // Each rating has a pair of images, the short one at the even index and the long one after it:
    // kRatingCanBeOptimized gives i = 1, so images[2] here and images[3] in LongImage.
    return i < 0 ? nullptr : images[2 * i].get();
}

const QImage* CHealthRating::LongImage(int forRating) const
{
    const int i = ImageIndex(forRating);
    return i < 0 ? nullptr : images[2 * i + 1].get();
}

void CHealthRating::SetRegistryProblems(DWORD n)
{
    registryProblems = n;
    // Each setter stores its count and then recomputes the rating, so setting several counts
    // recomputes once per call.
    CHomePage::ComputeHealthRating(*this);
}

void CHealthRating::SetPrivacyItems(DWORD n)
{
    privacyItems = n;
    CHomePage::ComputeHealthRating(*this);
}

void CHealthRating::SetMalware(DWORD n)
{
    malware = n;
    CHomePage::ComputeHealthRating(*this);
}

void CHealthRating::SetStartupItems(DWORD n)
{
    startupItems = n;
    CHomePage::ComputeHealthRating(*this);
}

void CHealthRating::SetProcesses(DWORD n)
{
    processes = n;
    CHomePage::ComputeHealthRating(*this);
}

void CHealthRating::SetOutdatedDrivers(DWORD n)
{
    outdatedDrivers = n;
    CHomePage::ComputeHealthRating(*this);
}

bool ReadLastScanTime(long long& secondsSince1970)
{
    std::vector<BYTE> data;
    // A missing value, or one of any size other than eight bytes, returns false and leaves
    // secondsSince1970 unchanged.
    if (!ui::Profile().GetBinary(L"", L"LastScanTime", data) || data.size() != 8)
        return false;
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<unsigned long long>(data[i]) << (8 * i);
    secondsSince1970 = static_cast<long long>(v);
    return true;
}

void WriteLastScanTime(long long secondsSince1970)
{
    std::vector<BYTE> data(8);
    // The signed seconds are stored as their unsigned bit pattern with the lowest byte first,
    // which ReadLastScanTime reverses exactly.
    const auto v = static_cast<unsigned long long>(secondsSince1970);
    for (int i = 0; i < 8; ++i)
        data[i] = static_cast<BYTE>(v >> (8 * i));
    ui::Profile().WriteBinary(L"", L"LastScanTime", data);
}

} // namespace app
