// Version strings and Authenticode signers of PE files that the tests build
// with binutils-mingw-w64 and sign with osslsigncode and a test CA.
#include <gtest/gtest.h>

#include "platform/pe.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PeFiles.h"
#include "tests/support/TempPrefix.h"

namespace pe = platform::pe;
using testsupport::TestCa;

namespace {

// Version strings shared by several builds and by their expected results.
const std::vector<std::pair<std::string, std::string>> kStrings = {
    {"CompanyName", "Test Company"},
    {"ProductName", "Probe Product"},
    {"ProductVersion", "1.2"},
    {"FileDescription", "Probe library"},
};

// Each test gets its own temporary prefix and builds its DLLs into C:\bin inside it. Tests are
// skipped where the mingw tools are missing.
class PeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::PeToolsAvailable())
            GTEST_SKIP() << "binutils-mingw-w64 is not installed";
        prefix = std::make_unique<testsupport::TempPrefix>("pe");
        folder = prefix->DriveC() / "bin";
        std::filesystem::create_directories(folder);
    }
    // Clears the trust store that PeSignatureTest sets, so it does not carry over into later
    // tests.
    void TearDown() override { pe::SetTrustStore({}); }

    // Builds C:\bin\<name> from a resource script.
    std::wstring Build(const std::string& name, const std::string& script)
    {
        EXPECT_TRUE(testsupport::BuildDll(folder / name, script)) << name;
        // The name is widened one char at a time, so names must be ASCII.
        return L"C:\\bin\\" + std::wstring(name.begin(), name.end());
    }
    // The host path of a built file, for editing its bytes directly.
    std::filesystem::path Host(const std::string& name) const { return folder / name; }

    std::unique_ptr<testsupport::TempPrefix> prefix;
    std::filesystem::path folder;
};

} // namespace

TEST_F(PeFileTest, VersionStringsComeFromTheFirstTranslation)
{
    // In the last case the first translation (0x407, 1252) names a table the file lacks. The call
    // still succeeds, and every string comes back empty.
    struct Case {
        const char* what;
        std::string block, translation;
        std::vector<std::pair<std::string, std::string>> strings;
        pe::VersionStrings expected;
    } cases[] = {
        {"all four",
         "040904b0",
         "0x409, 1200",
         kStrings,
         {L"Test Company", L"Probe Product", L"1.2", L"Probe library"}},
        {"block key in upper case, other language",
         "040704E4",
         "0x407, 1252",
         {{"CompanyName", "Firma"}, {"FileDescription", "Bibliothek"}},
         {L"Firma", L"", L"", L"Bibliothek"}},
        {"first translation names no table", "040904b0", "0x407, 1252, 0x409, 1200", kStrings, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = Build("v" + std::to_string(++n) + ".dll",
                                        testsupport::VersionScript(c.block, c.translation, c.strings));
        // Filled with "old" beforehand, to show that every field is written, including those the
        // table lacks.
        pe::VersionStrings got{L"old", L"old", L"old", L"old"};
        ASSERT_TRUE(pe::GetVersionStrings(path, got));
        EXPECT_EQ(got.companyName, c.expected.companyName);
        EXPECT_EQ(got.productName, c.expected.productName);
        EXPECT_EQ(got.productVersion, c.expected.productVersion);
        EXPECT_EQ(got.fileDescription, c.expected.fileDescription);
    }

    pe::VersionResource resource;
    ASSERT_TRUE(resource.Load(L"C:\\bin\\v1.dll"));
    // Four 16-bit parts from high to low, here 1.2.3.4.
    EXPECT_EQ(resource.FileVersion(), 0x0001000200030004ull);
    ASSERT_EQ(resource.Translations().size(), 1u);
    // Code page in the high word and language in the low: 0x04B0 is 1200 and 0x0409 is the
    // language.
    EXPECT_EQ(resource.Translations()[0], 0x04B00409u);
    // The block is written in upper case and the key in lower case, yet the string is found.
    EXPECT_EQ(resource.QueryString(L"\\StringFileInfo\\040904B0\\productname"), L"Probe Product");
    EXPECT_FALSE(resource.QueryString(L"\\StringFileInfo\\040904b0\\LegalCopyright"));
}

TEST_F(PeFileTest, FilesWithoutUsableVersionDataLeaveTheTextsAlone)
{
    const std::wstring good =
        Build("good.dll", testsupport::VersionScript("040904b0", "0x409, 1200", kStrings));
    // A file with a string table but no version resource.
    const std::wstring noResource = Build("strings.dll", "STRINGTABLE\nBEGIN\n  1, \"just text\"\nEND\n");
    const std::wstring noTranslation =
        Build("notrans.dll", testsupport::VersionScript("040904b0", "", kStrings));

    const std::string bytes = testsupport::ReadBytes(Host("good.dll"));
    testsupport::WriteBytes(Host("half.dll"), bytes.substr(0, bytes.size() / 2));
    testsupport::WriteBytes(Host("text.exe"),
                            "MZ but nothing else of a PE file at all, padded out to 64 bytes.");
    // A resource directory whose entry count runs past its section.
    std::string hostile = bytes;
    // The section header whose 8-byte name is .rsrc padded with zeros. Bytes 20 and 21 are the low
    // 16 bits of its raw data offset, so the resource section must start below 64 KB.
    const std::size_t header = hostile.find(std::string(".rsrc\0\0\0", 8));
    ASSERT_NE(header, std::string::npos);
    const std::size_t rsrc = std::size_t(static_cast<unsigned char>(hostile[header + 20])) |
                             std::size_t(static_cast<unsigned char>(hostile[header + 21])) << 8;
    // Offset 14 of the resource directory holds the count of ID entries; 0x7fff entries run far
    // past the section.
    hostile[rsrc + 14] = '\xff';
    hostile[rsrc + 15] = '\x7f';
    testsupport::WriteBytes(Host("hostile.dll"), hostile);

    // The list also has a missing file and a folder.
    for (const wchar_t* path :
         {noResource.c_str(), noTranslation.c_str(), L"C:\\bin\\half.dll", L"C:\\bin\\text.exe",
          L"C:\\bin\\hostile.dll", L"C:\\bin\\missing.dll", L"C:\\bin"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        pe::VersionStrings got{L"kept", L"kept", L"kept", L"kept"};
        EXPECT_FALSE(pe::GetVersionStrings(path, got));
        EXPECT_EQ(got.companyName, L"kept");
        EXPECT_EQ(got.fileDescription, L"kept");
    }
}

class PeSignatureTest : public PeFileTest {
protected:
    void SetUp() override
    {
        PeFileTest::SetUp();
        // Stops if the base SetUp skipped the test.
        if (IsSkipped())
            return;
        if (!testsupport::SignToolAvailable() || !TestCa::Available())
            GTEST_SKIP() << "osslsigncode or openssl is not installed";
        // A fresh CA under the prefix; plain.dll is built and then signed into signed.dll with a
        // code-signing leaf issued by that CA.
        ca = std::make_unique<TestCa>(prefix->Root() / "ca");
        ASSERT_TRUE(ca->Valid());
        signer = ca->IssueCodeSigning("Probe Publisher");
        unsigned_ = Build("plain.dll", testsupport::VersionScript("040904b0", "0x409, 1200", kStrings));
        ASSERT_TRUE(testsupport::SignPe(Host("plain.dll"), Host("signed.dll"), signer.cert, signer.key));
        // Verification trusts only this CA's certificate until TearDown clears it.
        pe::SetTrustStore(ca->CaCert().string());
    }

    std::unique_ptr<TestCa> ca;
    TestCa::Leaf signer;
    std::wstring unsigned_;
};

TEST_F(PeSignatureTest, ASignedFileGivesItsIssuer)
{
    pe::SignerInfo info;
    ASSERT_TRUE(pe::VerifySignature(L"C:\\bin\\signed.dll", info));
    EXPECT_EQ(info.issuer, L"Tavlo Test CA");
    EXPECT_EQ(info.subject, L"Probe Publisher");
    // The version resource of a signed file still reads.
    pe::VersionStrings strings;
    ASSERT_TRUE(pe::GetVersionStrings(L"C:\\bin\\signed.dll", strings));
    EXPECT_EQ(strings.productName, L"Probe Product");
}

TEST_F(PeSignatureTest, AnythingThatBreaksTheChainOrTheDigestFails)
{
    const std::string good = testsupport::ReadBytes(Host("signed.dll"));
    // One byte of the version text changed.
    std::string changed = good;
    // Searches for "Probe P" in UTF-16LE, 7 characters of 2 bytes each, and changes its first byte
    // so the digest no longer matches.
    const std::size_t at = changed.find("P\0r\0o\0b\0e\0 \0P", 0, 14);
    ASSERT_NE(at, std::string::npos);
    changed[at] = 'Q';
    testsupport::WriteBytes(Host("changed.dll"), changed);
    // Bytes appended after the signature are covered by no digest.
    testsupport::WriteBytes(Host("appended.dll"), good + std::string(8, 'A'));
    // The signature bytes themselves damaged.
    std::string damaged = good;
    // The signature sits at the end of the signed file, so 40 bytes from the end falls inside it.
    damaged[damaged.size() - 40] ^= 0x55;
    testsupport::WriteBytes(Host("damaged.dll"), damaged);
    // Signed by a certificate that may serve web sites but not sign code.
    TestCa::Leaf server = ca->IssueServer("Web Server", {"DNS:localhost"});
    ASSERT_TRUE(testsupport::SignPe(Host("plain.dll"), Host("serverkey.dll"), server.cert, server.key));

    for (const wchar_t* path :
         {L"C:\\bin\\plain.dll", L"C:\\bin\\changed.dll", L"C:\\bin\\appended.dll", L"C:\\bin\\damaged.dll",
          L"C:\\bin\\serverkey.dll", L"C:\\bin\\missing.dll"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        // Filled with "kept", to show that a failed check leaves the fields untouched.
        pe::SignerInfo info{L"kept", L"kept"};
        EXPECT_FALSE(pe::VerifySignature(path, info));
        EXPECT_EQ(info.issuer, L"kept");
    }

    // A trust store without the test CA (here: the system's own) does not
    // accept the signer.
    pe::SetTrustStore({});
    pe::SignerInfo info;
    EXPECT_FALSE(pe::VerifySignature(L"C:\\bin\\signed.dll", info));
}
