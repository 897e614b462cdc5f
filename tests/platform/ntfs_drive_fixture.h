// ntfs_drive_fixture.h - a temporary prefix whose D: is one of the NTFS
// fixture images (the test's parameter), through a dosdevices "d::" link.
// Skips where ntfs-3g's tools or xz are missing.
#pragma once

#include "platform/volume.h"
#include "tests/platform/fs_test_prefix.h"
#include "tests/support/NtfsImage.h"

namespace fstest {

class NtfsDriveFixture : public PrefixTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!testsupport::HaveNtfsTools())
            GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
        image_ = testsupport::UnpackNtfsImage(GetParam(), base_);
        ASSERT_FALSE(image_.empty());
        stdfs::create_symlink(image_, prefix_ / "dosdevices" / "d::");
    }
    std::string Oracle(const std::vector<std::string>& argv)
    {
        return testsupport::OracleOutput(argv, base_);
    }

    stdfs::path image_;
};

} // namespace fstest
