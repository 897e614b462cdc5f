// HealthRating.h - the PC's health record the main window keeps: the days
// since the last scan and six counts of what the last scan left behind,
// from which a rating of four levels is computed (CHomePage::
// ComputeHealthRating), stored in the profile ("HealthRating") and drawn as
// one of eight images. The scan, results and driver pages set the counts;
// each setter recomputes the rating. Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <QImage>

#include <array>
#include <memory>

namespace app {

// Ratings.
inline constexpr int kRatingScanRequired = -1;
inline constexpr int kRatingRequiresOptimization = 0;
inline constexpr int kRatingCanBeOptimized = 1;
inline constexpr int kRatingHealthy = 2;

class CHealthRating {
public:
    // Reads the profile and loads the images (CHomePage::LoadHealthRating).
    CHealthRating();
    ~CHealthRating();
    CHealthRating(const CHealthRating&) = delete;
    CHealthRating& operator=(const CHealthRating&) = delete;

    int rating = kRatingScanRequired;
    long long days = 0;
    DWORD registryProblems = 0;
    DWORD privacyItems = 0;
    DWORD malware = 0;
    DWORD startupItems = 0;
    DWORD processes = 0;
    DWORD outdatedDrivers = 0;

    // The short (home page) and long (results page) image of a rating; null
    // for a rating outside -1 to 2 or an image that could not be loaded.
    const QImage* ShortImage(int forRating) const;
    const QImage* LongImage(int forRating) const;

    void SetRegistryProblems(DWORD n);
    void SetPrivacyItems(DWORD n);
    void SetMalware(DWORD n);
    void SetStartupItems(DWORD n);
    void SetProcesses(DWORD n);
    void SetOutdatedDrivers(DWORD n);

    // Images: short then long, for ratings 2, 1, 0, -1.
    std::array<std::unique_ptr<QImage>, 8> images;
};

// "LastScanTime" (8 bytes: seconds since 1970, little-endian); false when
// it is missing or not 8 bytes long.
bool ReadLastScanTime(long long& secondsSince1970);
void WriteLastScanTime(long long secondsSince1970);

} // namespace app
