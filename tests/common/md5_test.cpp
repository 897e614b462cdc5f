// MD5 helpers: RFC 1321's suite, file edge cases, and md5sum as the peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Md5Checksum.h"
#include "Md5Digest.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "safestore_fixture.h"

using sstest::Bytes;

namespace {

// Checks two MD5 entry points against the same expected hex text: GetBufferMD5, which appends a
// digest to a caller's wide string, and CMD5Checksum::GetMD5, which returns one, for memory
// buffers and for files. The buffer tests run RFC 1321's inputs and show that the appending form
// stops at a zero byte, while the length form hashes every byte it is given. The file tests
// compare both forms on missing, folder, empty and busy files. They also compare both forms with
// md5sum at sizes around block and buffer edges.
const wchar_t kEmptyDigest[] = L"d41d8cd98f00b204e9800998ecf8427e";

TEST(Md5Digest, Rfc1321Suite)
{
    struct Case {
        const char* text;
        const wchar_t* digest;
    } cases[] = {
        {"", kEmptyDigest},
        {"a", L"0cc175b9c0f1b6a831c399e269772661"},
        {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         L"d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         L"57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Each case goes through both forms, and strlen makes the length form read exactly the bytes
    // the appending form reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring out;
        // out starts empty, so after the append it holds the digest alone.
        GetBufferMD5(c.text, out);
        EXPECT_EQ(out, c.digest);
        EXPECT_EQ(
            CMD5Checksum::GetMD5(reinterpret_cast<const BYTE*>(c.text), static_cast<UINT>(strlen(c.text))),
            c.digest);
    }
}

TEST(Md5Digest, BufferEdgeCases)
{
    std::wstring out = L"prefix:";
    // The literal holds a zero after "abc", so the digest matches that of "abc" and lands after
    // the existing "prefix:" text.
    GetBufferMD5("abc\0def", out); // only the bytes before the zero
    EXPECT_EQ(out, L"prefix:900150983cd24fb0d6963f7d28e17f72");
    // A null buffer appends nothing, so out still holds the previous result.
    GetBufferMD5(nullptr, out);
    EXPECT_EQ(out, L"prefix:900150983cd24fb0d6963f7d28e17f72");

    // The buffer form takes the bytes as given, zeros included.
    const BYTE withZero[] = {'a', 'b', 'c', 0, 'd'};
    // The five bytes, zero included, must not hash like the three bytes before the zero.
    EXPECT_NE(CMD5Checksum::GetMD5(withZero, 5), L"900150983cd24fb0d6963f7d28e17f72");
    // A null pointer with length 0 hashes as empty input, but with length 5 the result is empty
    // text rather than a digest.
    EXPECT_EQ(CMD5Checksum::GetMD5(nullptr, 0), kEmptyDigest);
    EXPECT_EQ(CMD5Checksum::GetMD5(nullptr, 5), L"");
}

class Md5Files : public sstest::TempPrefixTest {};

TEST_F(Md5Files, FileEdgeCases)
{
    sstest::WriteHostFile(Host("empty.bin"), {});
    sstest::WriteHostFile(Host("abc.txt"), {'a', 'b', 'c'});
    std::filesystem::create_directories(Host("folder"));

    struct Case {
        const char* name;
        std::string file;
        std::wstring before;
        std::wstring free;     // GetFileMD5's out text afterwards
        // On failure the appending form keeps the caller's text, while the returning form gives an
        // empty string.
        std::wstring checksum; // CMD5Checksum::GetMD5
    } cases[] = {
        {"missing file leaves the text", "missing.bin", L"kept", L"kept", L""},
        {"a folder is not a file", "folder", L"kept", L"kept", L""},
        {"empty file", "empty.bin", L"", kEmptyDigest, kEmptyDigest},
        {"appended after the text", "abc.txt", L"x=", L"x=900150983cd24fb0d6963f7d28e17f72",
         L"900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring out = c.before;
        // Win and Host name the same file, the one the test wrote through Host.
        GetFileMD5(Win(c.file), out);
        EXPECT_EQ(out, c.free);
        EXPECT_EQ(CMD5Checksum::GetMD5(Win(c.file)), c.checksum);
    }
}

TEST_F(Md5Files, CheckSumDeniesWritersButTheFreeFunctionDoesNot)
{
    sstest::WriteHostFile(Host("busy.bin"), {'a', 'b', 'c'});
    // Another writer holds the file, sharing read and write.
    HANDLE h = platform::fs::CreateFile(Win("busy.bin"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::wstring out;
    // The appending form still reads the file while the other handle is open.
    GetFileMD5(Win("busy.bin"), out);
    EXPECT_EQ(out, L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CMD5Checksum::GetMD5(Win("busy.bin")), L""); // it denies others write access
    platform::fs::CloseHandle(h);
    // Once the handle is closed, the same file hashes normally, so the earlier empty result came
    // from the open writer.
    EXPECT_EQ(CMD5Checksum::GetMD5(Win("busy.bin")), L"900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Md5Files, AgreesWithMd5sum)
{
    const std::string md5sum = sstest::FindTool("md5sum");
    // FindTool yields an empty string when the tool is absent.
    if (md5sum.empty())
        GTEST_SKIP() << "md5sum is not installed";
    // 55 and 56 sit on either side of the point where MD5 padding needs an extra 64-byte block, 63
    // to 65 straddle one block, and the larger sizes straddle powers of two, ending with a tail of
    // 3 bytes past one MiB.
    for (size_t size : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(1023), size_t(1024),
                        size_t(1025), size_t(65535), size_t(65536), size_t(65537), size_t((1u << 20) + 3)}) {
        SCOPED_TRACE(size);
        sstest::WriteHostFile(Host("data.bin"), sstest::MakeData(size, 0, static_cast<uint32_t>(size)));
        ASSERT_EQ(sstest::RunTool({md5sum, "-b", Host("data.bin").string()}, {}, Host("md5sum.out")), 0);
        const Bytes line = sstest::ReadHostFile(Host("md5sum.out"));
        // md5sum's line starts with the 32 hex characters of the digest, followed by the file
        // name, so only those 32 are kept.
        ASSERT_GE(line.size(), 32u);
        const std::wstring expect = platform::text::FromUtf8(std::string(line.begin(), line.begin() + 32));

        std::wstring out;
        GetFileMD5(Win("data.bin"), out);
        EXPECT_EQ(out, expect);
        EXPECT_EQ(CMD5Checksum::GetMD5(Win("data.bin")), expect);
        const Bytes data = sstest::ReadHostFile(Host("data.bin"));
        // The same bytes, read back into memory, must give the same digest through the length
        // form.
        EXPECT_EQ(CMD5Checksum::GetMD5(data.data(), static_cast<UINT>(data.size())), expect);
    }
}

} // namespace
