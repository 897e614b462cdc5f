// SafeStore memory and file streams, and the LZMA-side adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LzmaStreams.h"
#include "SafeStoreStreams.h"
#include "platform/fs.h"
#include "safestore_fixture.h"

using namespace SafeStore;
using namespace SafeStore::IOInterface;
using sstest::Bytes;

namespace {

// ------------------------------------------------------------- memory out

TEST(SafeStoreMemoryOut, GrowsInWholeStepsStrictlyPastTheEnd)
{
    struct Case {
        const char* name;
        uint32_t step;
        std::vector<uint32_t> writes;
        uint64_t capacity;
    } cases[] = {
        {"one byte", 4096, {1}, 4096},
        {"exactly one step in one write", 4096, {4096}, 8192},
        {"one short of a step", 4096, {4095}, 4096},
        {"filling the capacity exactly does not grow", 4096, {4095, 1}, 4096},
        {"one byte past", 4096, {1, 4096}, 8192},
        {"small step, many writes", 3, {2, 2, 2}, 6},
    };
    // The expected capacities match growth to (needed / step + 1) * step, taken only when the
    // bytes needed exceed the capacity. For example 1 then 4096 needs 4097 > 4096, giving (4097 /
    // 4096 + 1) * 4096 = 8192, while 4095 then 1 needs exactly 4096 and stays. With step 3, writes
    // of 2 bytes go 3, then 6, then stay at 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char* buffer = nullptr;
        // The owner flag is true, so the caller does not free the buffer here; the case without it
        // is WithoutOwnerFlagTheCallerKeepsTheBuffer.
        CSSMemoryOut out(&buffer, true, 0, c.step);
        Bytes expect;
        for (uint32_t n : c.writes) {
            // The seed moves with the bytes written so far, so every chunk differs from the one
            // before it and a misplaced chunk shows in the memcmp.
            const Bytes chunk = sstest::MakeData(n, 0, static_cast<uint32_t>(expect.size()) + 7);
            // The sentinel shows that Write really sets the count it reports.
            uint32_t done = 0xdeadbeef;
            ASSERT_EQ(out.Write(chunk.data(), n, &done), SS_OK);
            EXPECT_EQ(done, n);
            expect.insert(expect.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(out.Capacity(), c.capacity);
        uint64_t size = 0;
        ASSERT_EQ(out.GetSize(&size), SS_OK);
        ASSERT_EQ(size, expect.size());
        // buffer is read only after all the writes, because growth can move the block and the
        // stream updates the caller's pointer through &buffer.
        EXPECT_EQ(0, std::memcmp(buffer, expect.data(), expect.size())); // data kept across growth
    }
}

TEST(SafeStoreMemoryOut, SetSizePresizesAndRefusesToShrinkBelowTheData)
{
    unsigned char* buffer = nullptr;
    CSSMemoryOut out(&buffer, true, 0, 4096);
    ASSERT_EQ(out.Write("abcdef", 6, nullptr), SS_OK);
    unsigned char* const before = buffer;

    // 5 is below the 6 bytes already written, so the call is refused and neither the block nor the
    // capacity changes.
    EXPECT_EQ(out.SetSize(5), SS_E_RANGE);
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(out.Capacity(), 4096u);

    // SetSize sets the capacity only; the data size stays 6.
    ASSERT_EQ(out.SetSize(100), SS_OK);
    EXPECT_EQ(out.Capacity(), 100u);
    uint64_t size = 0;
    out.GetSize(&size);
    EXPECT_EQ(size, 6u); // data size unchanged
    EXPECT_EQ(0, std::memcmp(buffer, "abcdef", 6));
    unsigned char* const presized = buffer;
    Bytes rest(94, 'x');
    // 6 + 94 = 100 fills the pre-sized capacity exactly, so the write needs no growth step.
    ASSERT_EQ(out.Write(rest.data(), 94, nullptr), SS_OK);
    EXPECT_EQ(buffer, presized); // a pre-sized buffer takes the known amount without moving
}

TEST(SafeStoreMemoryOut, BadArgumentsAndMissingBuffer)
{
    unsigned char* buffer = nullptr;
    // A nonzero initial size allocates at once, before any write.
    CSSMemoryOut out(&buffer, true, 16, 4096);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(out.Capacity(), 16u);
    EXPECT_EQ(out.Write(nullptr, 1, nullptr), SS_E_INVALIDARG);
    // A zero count is an argument error, not an empty success.
    EXPECT_EQ(out.Write("a", 0, nullptr), SS_E_INVALIDARG);
    EXPECT_EQ(out.GetSize(nullptr), SS_E_INVALIDARG);

    // Without an address to store the buffer pointer, writing and sizing fail with SS_E_FAIL
    // rather than SS_E_INVALIDARG.
    CSSMemoryOut noAddress(nullptr, true, 16, 4096);
    EXPECT_EQ(noAddress.Write("a", 1, nullptr), SS_E_FAIL);
    EXPECT_EQ(noAddress.SetSize(4), SS_E_FAIL);

    // A zero growth step cannot grow: refused, not a division by zero.
    unsigned char* other = nullptr;
    CSSMemoryOut zeroStep(&other, true, 0, 0);
    EXPECT_EQ(zeroStep.Write("a", 1, nullptr), SS_E_INVALIDARG);
}

TEST(SafeStoreMemoryOut, WithoutOwnerFlagTheCallerKeepsTheBuffer)
{
    unsigned char* buffer = nullptr;
    {
        // With the owner flag false and a step of 8, the stream allocates the block but leaves it
        // to the caller once it is destroyed.
        CSSMemoryOut out(&buffer, false, 0, 8);
        ASSERT_EQ(out.Write("keep", 4, nullptr), SS_OK);
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(0, std::memcmp(buffer, "keep", 4));
    // The caller now owns the block and frees it with delete[].
    delete[] buffer;
}

// ------------------------------------------------------------- memory in

TEST(SafeStoreMemoryIn, ReadsCutAtTheEnd)
{
    const char data[] = "0123456789";
    // The stream covers 10 bytes, not the literal's terminating zero.
    CSSMemoryIn in(data, 10);
    char buf[16] = {};
    uint32_t done = 0;
    ASSERT_EQ(in.Read(buf, 4, &done), SS_OK);
    EXPECT_EQ(done, 4u);
    // Only 6 of the 16 bytes requested remain after the first 4, so the read is cut short and
    // still succeeds.
    ASSERT_EQ(in.Read(buf, 16, &done), SS_OK);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(0, std::memcmp(buf, "456789", 6));
    done = 99;
    ASSERT_EQ(in.Read(buf, 16, &done), SS_OK); // past the end: success, nothing read
    EXPECT_EQ(done, 0u);
    // A zero count is refused even at the end, where no bytes would be read anyway.
    EXPECT_EQ(in.Read(buf, 0, &done), SS_E_INVALIDARG);
    EXPECT_EQ(in.Read(nullptr, 4, &done), SS_E_INVALIDARG);
}

// Both memory streams seek within their data, never their capacity.
TEST(SafeStoreMemoryStreams, SeekTable)
{
    // Origins 0, 1 and 2 count from the start, from the current position and from the end. The
    // resulting position may equal the size (10) but not pass it or go below 0. INT64_MIN tests
    // the range check with the most negative offset there is.
    struct Case {
        int64_t start;
        uint32_t origin;
        int64_t offset;
        int32_t rc;
        uint64_t position; // expected when rc == 0
    } cases[] = {
        // from the start
        {3, 0, 0, SS_OK, 0},
        {3, 0, 10, SS_OK, 10},     // exactly the size
        {3, 0, 11, SS_E_RANGE, 0}, // one byte further
        {3, 0, -1, SS_E_RANGE, 0},
        // from the current position
        {3, 1, 7, SS_OK, 10},
        {3, 1, 8, SS_E_RANGE, 0},
        {3, 1, -3, SS_OK, 0},
        {3, 1, -4, SS_E_RANGE, 0},
        {3, 1, INT64_MIN, SS_E_RANGE, 0},
        // from the end
        {3, 2, 0, SS_OK, 10},
        {3, 2, -10, SS_OK, 0},
        {3, 2, -11, SS_E_RANGE, 0},
        {3, 2, 1, SS_E_RANGE, 0},
        {3, 2, INT64_MIN, SS_E_RANGE, 0},
        // unknown origin
        {3, 3, 0, SS_E_INVALIDARG, 0},
    };
    const char data[] = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
        CSSMemoryIn in(data, 10);
        unsigned char* buffer = nullptr;
        // A capacity of 64 against 10 bytes of data makes the offset-11 rows tell data and
        // capacity apart.
        CSSMemoryOut out(&buffer, true, 64, 64);
        ASSERT_EQ(out.Write(data, 10, nullptr), SS_OK);
        // Every row starts both streams at position 3.
        ASSERT_EQ(in.Seek(c.start, 0, nullptr), SS_OK);
        ASSERT_EQ(out.Seek(c.start, 0, nullptr), SS_OK);

        for (int which = 0; which < 2; ++which) {
            // Both streams go through the shared base interface, so the table checks that their
            // Seek methods give the same answers.
            __ISSIOBase* s = which == 0 ? static_cast<__ISSIOBase*>(&in) : static_cast<__ISSIOBase*>(&out);
            // The sentinel shows whether a failed Seek leaves the output untouched.
            uint64_t pos = 0xabcdef;
            EXPECT_EQ(s->Seek(c.offset, c.origin, &pos), c.rc);
            if (c.rc == SS_OK) {
                EXPECT_EQ(pos, c.position);
            } else {
                EXPECT_EQ(pos, 0xabcdefu); // untouched on failure
            }
        }
    }
}

// ------------------------------------------------------------------- files

class SafeStoreFileStreams : public sstest::TempPrefixTest {};

TEST_F(SafeStoreFileStreams, OpenFailuresAndClosedStreams)
{
    CSSFileIn in;
    // A missing file gives SS_E_NOTFOUND, unlike the SS_E_OPEN of a file that exists but cannot be
    // opened.
    EXPECT_EQ(in.Open(Win("missing.bin")), SS_E_NOTFOUND);

    // Held open exclusively: this open cannot share it.
    sstest::WriteHostFile(Host("locked.bin"), Bytes(10, 1));
    // A share mode of 0 lets no other open of the file succeed while h is held.
    HANDLE h = platform::fs::CreateFile(Win("locked.bin"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(in.Open(Win("locked.bin")), SS_E_OPEN);
    platform::fs::CloseHandle(h);

    // Both opens failed, so in is still closed here and each call reports SS_E_NOTOPEN.
    uint64_t size = 0;
    char buf[4];
    uint32_t done = 0;
    EXPECT_EQ(in.Read(buf, 4, &done), SS_E_NOTOPEN);
    EXPECT_EQ(in.GetSize(&size), SS_E_NOTOPEN);
    // A null output pointer is refused as an argument error before the stream checks whether it is
    // open.
    EXPECT_EQ(in.GetSize(nullptr), SS_E_INVALIDARG);
    EXPECT_EQ(in.Seek(0, 0, nullptr), SS_E_NOTOPEN);

    CSSFileOut out;
    EXPECT_EQ(out.Write(buf, 4, &done), SS_E_NOTOPEN);
    EXPECT_EQ(out.SetSize(4), SS_E_NOTOPEN);
    EXPECT_EQ(out.GetSize(&size), SS_E_NOTOPEN);
    EXPECT_EQ(out.Seek(0, 0, nullptr), SS_E_NOTOPEN);
    // A folder cannot be opened as a file to write.
    std::filesystem::create_directories(Host("folder"));
    EXPECT_EQ(out.Open(Win("folder")), SS_E_OPEN);
}

TEST_F(SafeStoreFileStreams, OutCreatesMissingFoldersAndInReadsItBack)
{
    // Deep enough that the whole path is longer than 260 characters.
    std::string rel = "a";
    for (int i = 0; i < 40; ++i)
        rel += "/level" + std::to_string(i);
    rel += "/out.bin";
    // 260 is the classic Windows MAX_PATH limit, so opening this path needs long-path handling and
    // the creation of 42 nested folders.
    ASSERT_GT(Win(rel).size(), 260u);
    const Bytes data = sstest::MakeData(70000, 0);
    {
        CSSFileOut out;
        ASSERT_EQ(out.Open(Win(rel)), SS_OK);
        // SetSize before writing sets the file length up front; the size read back afterwards must
        // still equal the data written.
        ASSERT_EQ(out.SetSize(data.size()), SS_OK);
        uint32_t done = 0;
        ASSERT_EQ(out.Write(data.data(), static_cast<uint32_t>(data.size()), &done), SS_OK);
        EXPECT_EQ(done, data.size());
        uint64_t size = 0;
        ASSERT_EQ(out.GetSize(&size), SS_OK);
        EXPECT_EQ(size, data.size());
    }
    // The writer's scope has ended, so the file is closed and flushed when it is read back on the
    // host.
    EXPECT_EQ(sstest::ReadHostFile(Host(rel)), data);

    CSSFileIn in;
    ASSERT_EQ(in.Open(Win(rel)), SS_OK);
    uint64_t size = 0;
    ASSERT_EQ(in.GetSize(&size), SS_OK);
    EXPECT_EQ(size, data.size());
    uint64_t pos = 0;
    ASSERT_EQ(in.Seek(-4, SS_SEEK_END, &pos), SS_OK);
    // 70000 - 4 = 69996.
    EXPECT_EQ(pos, data.size() - 4);
    unsigned char tail[8];
    uint32_t done = 0;
    ASSERT_EQ(in.Read(tail, 8, &done), SS_OK);
    ASSERT_EQ(done, 4u); // fewer bytes at the end of the file
    EXPECT_EQ(0, std::memcmp(tail, data.data() + data.size() - 4, 4));
    // Seeking before the start of a file gives SS_E_FAIL, where the memory streams give
    // SS_E_RANGE.
    EXPECT_EQ(in.Seek(-1, SS_SEEK_SET, nullptr), SS_E_FAIL);

    // While the reader holds the file (read sharing only) no writer gets in.
    CSSFileOut again;
    // The open reader allows read sharing only, so a writer cannot get in.
    EXPECT_EQ(again.Open(Win(rel)), SS_E_OPEN);
    in.Close();
    // Create-always: reopening truncates.
    ASSERT_EQ(again.Open(Win(rel)), SS_OK);
    again.Close();
    EXPECT_EQ(std::filesystem::file_size(Host(rel)), 0u);
}

// ---------------------------------------------------------------- adapters

TEST(SafeStoreLzmaAdapters, InterfacesAndCounts)
{
    const char data[] = "0123456789";
    // The count starts at 0, so the first AddRef returns 1. The last Release brings it back to 0
    // and in is not used after that.
    auto* in = new CMemoryIn(data, 10);
    EXPECT_EQ(in->AddRef(), 1u);
    void* face = nullptr;
    // A successful QueryInterface adds a reference, which is why the Release on the interface
    // below returns 1, not 0.
    ASSERT_EQ(in->QueryInterface(IID_IStreamGetSize, &face), S_OK);
    uint64_t size = 0;
    EXPECT_EQ(static_cast<IStreamGetSize*>(face)->GetSize(&size), S_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(static_cast<IStreamGetSize*>(face)->Release(), 1u);
    // On E_NOINTERFACE the output pointer is set to null.
    EXPECT_EQ(in->QueryInterface(IID_IOutStream, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    uint64_t pos = 7;
    // 11 is past the 10 bytes, so the call fails and pos is not used.
    EXPECT_EQ(in->Seek(11, 0, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(in->Seek(-1, 2, &pos), S_OK);
    EXPECT_EQ(pos, 9u);
    // Unlike CSSMemoryIn, which refuses an unknown origin with SS_E_INVALIDARG, this adapter
    // returns S_OK and keeps the old position.
    EXPECT_EQ(in->Seek(5, 9, &pos), S_OK); // unknown origin: nothing changes
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(in->Release(), 0u);

    auto* out = new CMemoryOut();
    out->AddRef();
    EXPECT_EQ(out->QueryInterface(IID_IInStream, &face), E_NOINTERFACE);
    // kGrowthStep + 5 bytes cannot fit in a single growth step, so the one write must grow the
    // buffer and keep every byte.
    const Bytes big = sstest::MakeData(CMemoryOut::kGrowthStep + 5, 0);
    uint32_t done = 0;
    ASSERT_EQ(out->Write(big.data(), static_cast<uint32_t>(big.size()), &done), S_OK);
    EXPECT_EQ(out->GetBytesWritten(), big.size());
    EXPECT_EQ(0, std::memcmp(out->GetBuffer(), big.data(), big.size()));
    EXPECT_EQ(out->Seek(1, 2, &pos), STG_E_INVALIDFUNCTION); // bound by the bytes written
    // SetSize(3) succeeds but resets the byte count to 0 instead of setting it to 3.
    ASSERT_EQ(out->SetSize(3), S_OK);
    EXPECT_EQ(out->GetBytesWritten(), 0u);
    out->Release();
}

// A failing SafeStore stream becomes E_FAIL at the coder's side.
TEST(SafeStoreLzmaAdapters, ProxiesMapFailuresToEFail)
{
    const char data[] = "abc";
    CSSMemoryIn ssIn(data, 3);
    auto* in = new ILZMAInProxy(&ssIn);
    in->AddRef();
    char buf[8];
    uint32_t done = 0;
    EXPECT_EQ(in->Read(buf, 8, &done), S_OK);
    EXPECT_EQ(done, 3u);
    // The proxy passes the zero count on, CSSMemoryIn refuses it with SS_E_INVALIDARG, and the
    // proxy reports E_FAIL.
    EXPECT_EQ(in->Read(buf, 0, &done), E_FAIL); // the stream refuses a zero count
    // 4 is past the 3 bytes, so the SS_E_RANGE becomes E_FAIL.
    EXPECT_EQ(in->Seek(4, 0, nullptr), E_FAIL);
    in->Release();

    // With no stream behind it, every call on the proxy fails with E_FAIL.
    auto* none = new ILZMAOutProxy(nullptr);
    none->AddRef();
    EXPECT_EQ(none->Write("x", 1, &done), E_FAIL);
    uint64_t size = 0;
    EXPECT_EQ(none->GetSize(&size), E_FAIL);
    none->Release();
}

} // namespace
