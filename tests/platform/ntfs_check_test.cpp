// ntfs_check_test.cpp - the check before a write reads the table's records
// many at a time; a device that will not serve such a read (or fails at one
// record) gives the answer reading record by record gives.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ntfs.h"
#include "tests/support/NtfsImage.h"

namespace {

using namespace platform::ntfs;

// Bytes in memory whose reads a predicate may fail.
class PickyDevice final : public Device {
public:
    using Refuse = std::function<DWORD(std::uint64_t offset, std::size_t size)>;
    PickyDevice(std::vector<std::uint8_t> bytes, Refuse refuse)
        : inner_(MemoryDevice(std::move(bytes))), refuse_(std::move(refuse))
    {
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done,
                DWORD& error) override
    {
        done = 0;
        if (const DWORD code = refuse_ ? refuse_(offset, size) : 0) {
            error = code;
            return false;
        }
        return inner_->ReadAt(offset, buffer, size, done, error);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<Device> inner_;
    Refuse refuse_;
};

TEST(NtfsCheckTest, BatchedRecordReadsGiveWhatSingleReadsGive)
{
    if (!testsupport::HaveNtfsTools())
        GTEST_SKIP() << "xz is not installed";
    const std::vector<std::uint8_t> bytes = testsupport::NtfsImageBytes("s512-c512");
    ASSERT_FALSE(bytes.empty());
    BootSector boot;
    ASSERT_TRUE(ParseBootSector(bytes, boot));
    const std::uint64_t mft = std::uint64_t(boot.mftLcn) * boot.bytesPerCluster;

    auto check = [&](PickyDevice::Refuse refuse, VolumeCheck& out, DWORD& error) {
        auto volume = Volume::Open(std::make_unique<PickyDevice>(bytes, std::move(refuse)), error);
        EXPECT_TRUE(volume);
        return volume && CheckVolume(*volume, out, error);
    };
    VolumeCheck plain;
    DWORD error = 0;
    ASSERT_TRUE(check({}, plain, error));
    ASSERT_TRUE(plain.Sound());
    ASSERT_GT(plain.claims.size(), 10u);

    // Reads of more than one record in the table are refused: the check
    // reads them one by one and comes to the same claims.
    auto inTable = [&, volume = Volume::Open(MemoryDevice(bytes), error)](std::uint64_t offset) {
        for (const platform::ntfs::Run& run : volume->MftRuns())
            if (run.lcn >= 0 && offset >= std::uint64_t(run.lcn) * boot.bytesPerCluster &&
                offset < (std::uint64_t(run.lcn) + run.count) * boot.bytesPerCluster)
                return true;
        return false;
    };
    VolumeCheck single;
    ASSERT_TRUE(check(
        [&](std::uint64_t offset, std::size_t size) {
            return inTable(offset) && size > boot.bytesPerRecord ? DWORD(ERROR_READ_FAULT) : DWORD(0);
        },
        single, error));
    EXPECT_TRUE(single.Sound());
    ASSERT_EQ(single.claims.size(), plain.claims.size());
    for (std::size_t i = 0; i < plain.claims.size(); ++i) {
        EXPECT_EQ(single.claims[i].lcn, plain.claims[i].lcn);
        EXPECT_EQ(single.claims[i].record, plain.claims[i].record);
    }

    // A record that cannot be read at all ends the check with the device's
    // error, as it would read alone.
    const std::uint64_t bad = mft + 40ull * boot.bytesPerRecord;
    VolumeCheck failed;
    EXPECT_FALSE(check(
        [&](std::uint64_t offset, std::size_t size) {
            return offset <= bad && bad < offset + size ? DWORD(ERROR_CRC) : DWORD(0);
        },
        failed, error));
    EXPECT_EQ(error, DWORD(ERROR_CRC));
}

} // namespace
