// crypto_missing_test.cpp - a machine without libcrypto: its opening is
// refused below, and every operation that needs it says why and refuses
// instead of crashing or taking an unchecked result as a good one.
#include <dlfcn.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/pe.h"
#include "platform/restore.h"
#include "registry_fixture.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PeFiles.h"
#include "tests/support/TempPrefix.h"

// The platform library's dlopen binds to this one (the program's own comes
// first, once it is exported past the hidden default); every other library
// is opened as usual.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode)
{
    // Any name starting with "libcrypto" (9 characters) fails to open, as on a machine without the
    // library.
    if (file != nullptr && std::strncmp(file, "libcrypto", 9) == 0)
        return nullptr;
    using Fn = void* (*)(const char*, int);
    // RTLD_NEXT finds the next dlopen after this one in lookup order; it is looked up once and
    // kept.
    static const Fn next = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "dlopen"));
    return next(file, mode);
}

namespace {

namespace stdfs = std::filesystem;
namespace http = platform::http;
namespace rp = platform::restore;

TEST(CryptoMissingTest, ADownloadWithADigestIsRefusedBeforeAnyTransfer)
{
    testsupport::TempDir dir("crypto-missing");
    const stdfs::path target = dir.Path() / "file.bin";
    http::Request request;
    // Nothing listens there; the refusal comes first.
    request.url = "https://127.0.0.1:9/file.bin";
    // The download carries a digest to check, and that is the part that needs libcrypto.
    const http::Response response = http::Download(request, target, {"SHA256", "00"});
    EXPECT_EQ(response.result, http::Result::Failed);
    EXPECT_NE(response.error.find("libcrypto could not be loaded"), std::string::npos) << response.error;
    // Neither the target nor its .part file exists, so the refusal came before any file was
    // written.
    EXPECT_FALSE(stdfs::exists(target));
    EXPECT_FALSE(stdfs::exists(target.string() + ".part"));
}

// TempPrefix supplies File() and the captured log_ that the test reads.
class CryptoMissingRestoreTest : public regtest::TempPrefix {};

TEST_F(CryptoMissingRestoreTest, NoPointIsMadeOrAppliedAndTheLogSaysWhy)
{
    // A copy of system.reg taken first proves that the refused rollback changed nothing.
    const std::string system = regtest::ReadFile(File("system.reg"));
    DWORD seq = 0;
    EXPECT_EQ(rp::Begin(L"unchecked", rp::MODIFY_SETTINGS, &seq), ERROR_MOD_NOT_FOUND);
    std::vector<rp::RestorePoint> points;
    // Listing still succeeds and finds no points, since none could be made.
    EXPECT_EQ(rp::List(&points), ERROR_SUCCESS);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(rp::RollBack(1), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(regtest::ReadFile(File("system.reg")), system);
    EXPECT_NE(log_.find(L"libcrypto could not be loaded"), std::wstring::npos);
}

TEST(CryptoMissingTest, ASignedFileIsNotTakenAsVerified)
{
    // No signed file can be built without the PE tools, the signer and openssl, so the test is
    // skipped instead of failing.
    if (!testsupport::PeToolsAvailable() || !testsupport::SignToolAvailable() ||
        !testsupport::TestCa::Available())
        GTEST_SKIP() << "binutils-mingw-w64, osslsigncode or openssl is not installed";
    testsupport::TempPrefix prefix("crypto-missing");
    const stdfs::path folder = prefix.DriveC() / "bin";
    stdfs::create_directories(folder);
    testsupport::TestCa ca(prefix.Root() / "ca");
    ASSERT_TRUE(ca.Valid());
    const testsupport::TestCa::Leaf signer = ca.IssueCodeSigning("Probe Publisher");
    ASSERT_TRUE(
        testsupport::BuildDll(folder / "plain.dll", testsupport::VersionScript("040904b0", "0x409, 1200",
                                                                               {{"ProductName", "Probe"}})));
    ASSERT_TRUE(testsupport::SignPe(folder / "plain.dll", folder / "signed.dll", signer.cert, signer.key));
    // The test CA becomes the trust store, so the only thing left to stop verification is the
    // missing libcrypto.
    platform::pe::SetTrustStore(ca.CaCert().string());

    std::wstring log;
    auto old = platform::debug::SetSink([&](const std::wstring& line) { log += line + L"\n"; });
    // Sentinel values show whether VerifySignature wrote to info when it refused.
    platform::pe::SignerInfo info{L"untouched", L"untouched"};
    EXPECT_FALSE(platform::pe::VerifySignature(L"C:\\bin\\signed.dll", info));
    // Sink and trust store are put back before the asserts, so a failure leaves neither tied to
    // this test.
    platform::debug::SetSink(old);
    platform::pe::SetTrustStore({});
    EXPECT_EQ(info.issuer, L"untouched");
    EXPECT_NE(log.find(L"libcrypto could not be loaded"), std::wstring::npos) << log;
}

} // namespace
