// dormant_test.cpp - the host's services that no caller of this system
// starts: the definitions update (a failing one restores the backup) and
// the statistics upload to a loopback HTTPS server with a test CA made by
// `openssl`.
#include "IMalwareStatsDB.h"
#include "PrivacyDefinitionsFile.h"
#include "SafeStore.h"
#include "engine_fixture.h"
#include "platform/http.h"
#include "tests/support/HttpsTestServer.h"

namespace {

using namespace enginetest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The engine fixture plus helpers for the update worker, the stats service and the stats host
// setting.
class Dormant : public EngineFixture {
protected:
    // One malware at threat level 2 joined to kFileGuid.
    static testsupport::DefinitionsScript Named(const std::string& name)
    {
        testsupport::DefinitionsScript defs;
        defs.Join(defs.Malware(name, 2), kFileGuid);
        return defs;
    }

    // Polls until the update leaves CORVATH_UPDATE_RUNNING and returns the final status. The
    // database progress must read 100 whether the update failed or finished; its -1 start shows it
    // was written.
    LONG WaitForUpdate()
    {
        LONG db = -1, engine = -1, state = 0;
        while ((state = host_->GetUpdateStatus(&db, &engine)) == CORVATH_UPDATE_RUNNING)
            std::this_thread::yield();
        EXPECT_EQ(db, 100);
        return state;
    }

    std::wstring FirstMalware()
    {
        MalwareRecordList* rows = host_->GetDatabase()->GetMalwareList();
        // An empty list gives an empty name instead of reading front(). The name is copied before
        // the list is freed.
        std::wstring name = rows->empty() ? L"" : rows->front().Name;
        host_->GetDatabase()->FreeMalwareList(rows);
        return name;
    }

    // A statistics entry saved through the service; waits for its worker.
    IMalwareStatsDB* StatsWithOneEntry()
    {
        // The service object is adopted into stats_, so it stays alive after this helper returns,
        // until the test resets stats_.
        CExtUnknown* object = nullptr;
        host_->GetInterface(IID_IMalwareStatsDB, &object);
        stats_ = Ref<IMalwareStatsDB>::Adopt(static_cast<IMalwareStatsDB*>(object));
        IMalwareStatsSession* session = nullptr;
        // One scan session holding id 7 is saved. Saving is done by a worker, so the loop waits
        // until the entry is counted. The 7 is what the upload's XML is later searched for.
        stats_->NewSession(STATS_SESSION_SCAN, &session);
        session->Add(7);
        stats_->SaveSession(&session);
        while (stats_->CountEntries() < 1)
            std::this_thread::yield();
        return stats_.get();
    }

    void StatsHost(const std::string& host)
    {
        // Overwrites settings.xml in the program folder. An empty host string gives the "no host"
        // case.
        WriteBytes(program_ / "settings.xml", "<settings><STATS_HOST>" + host + "</STATS_HOST></settings>");
    }

    Ref<IMalwareStatsDB> stats_;
};

TEST_F(Dormant, UpdateRestoresTheBackupWhenItFailsAndReplacesWhenItRuns)
{
    ASSERT_NO_FATAL_FAILURE(Start(Named("Trojan.Before")));
    EXPECT_TRUE(host_->CanUpdateDatabase());
    const std::string before = ReadBytes(data_ / "database.db");

    // An incremental update whose file is missing, and a full replace whose
    // container is no container: both fail and the definitions stay.
    const std::wstring garbage = dataWin_ + L"\\garbage.update";
    // 64 'x' bytes that cannot be read as an update container.
    WriteBytes(data_ / "garbage.update", std::string(64, 'x'));
    // The incremental run names a file that does not exist, and the full run names the garbage
    // file. Both must end in CORVATH_UPDATE_DATABASE with the database file unchanged.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full replace" : "incremental");
        ASSERT_TRUE(
            host_->StartUpdate({full ? garbage : dataWin_ + L"\\missing.update"}, full, false, false, true));
        EXPECT_EQ(WaitForUpdate(), CORVATH_UPDATE_DATABASE);
        EXPECT_EQ(FirstMalware(), L"Trojan.Before");
        EXPECT_EQ(ReadBytes(data_ / "database.db"), before);
        // The militia was loaded again from the restored definitions.
        EXPECT_EQ(CMilitiaManagerSingleton::Instance().GetCount(), 1);
    }

    // A full replace with a sealed definitions script.
    const std::string script = Named("Trojan.After").Sql();
    // The script is compressed and encrypted with the definitions key into full.update. Closing
    // the output before StartUpdate means the worker reads a complete file.
    SafeStore::IOInterface::CSSMemoryIn in(script.data(), script.size());
    SafeStore::IOInterface::CSSFileOut out;
    ASSERT_EQ(out.Open(dataWin_ + L"\\full.update"), 0);
    ASSERT_EQ(SafeStore::CompressAndEncrypt(PrivacyDefinitionsKey().c_str(), &in, &out, 1), 0);
    out.Close();
    ASSERT_TRUE(host_->StartUpdate({dataWin_ + L"\\full.update"}, true, false, false, true));
    EXPECT_EQ(WaitForUpdate(), CORVATH_UPDATE_DONE);
    EXPECT_EQ(FirstMalware(), L"Trojan.After");
    Finish();
}

TEST_F(Dormant, StatisticsUploadOverVerifiedHttps)
{
    testsupport::TestCa* ca = testsupport::SharedTestCa();
    // Without the shared CA nothing can be verified, so the test is skipped instead of failed.
    if (!ca)
        GTEST_SKIP() << "openssl is missing";
    // The stranger CA signs the untrusted server's certificate. Only the shared CA is set as the
    // default CA file, so that server's certificate fails verification.
    testsupport::TestCa stranger(testsupport::SharedTestCaFolder() / "stranger", "Stranger CA");
    ASSERT_TRUE(stranger.Valid());
    platform::http::SetDefaultCaFile(ca->CaCert().string());

    testsupport::HttpsTestServer trusted(testsupport::SharedLocalhostCert());
    testsupport::HttpsTestServer untrusted(
        stranger.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
    ASSERT_TRUE(trusted.Running() && untrusted.Running());
    // Both handlers capture reply by reference, so each case sets the body the servers answer
    // with.
    std::string reply;
    for (auto* server : {&trusted, &untrusted})
        server->Handle("POST", "/stats/default.aspx",
                       [&](const testsupport::TestRequest&, testsupport::TestReply& r) { r.body = reply; });

    ASSERT_NO_FATAL_FAILURE(Start(Named("Trojan.Counted")));
    IMalwareStatsDB* stats = StatsWithOneEntry();
    const stdfs::path temp = drive_ / "windows" / "temp";

    struct Case {
        const char* what;
        std::string host;
        std::string reply;
        std::size_t requests; // arriving at the trusted server
    };
    // Each case must leave the one entry in place. Reply "0" reaches the trusted server once but
    // does not count as accepted. The untrusted server and the empty host send nothing to it.
    const Case kept[] = {
        {"reply other than 1", trusted.HostPort(), "0", 1},
        {"untrusted certificate", untrusted.HostPort(), "1", 0},
        {"no host", "", "1", 0},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.what);
        trusted.ClearRequests();
        StatsHost(c.host);
        reply = c.reply;
        EXPECT_FALSE(host_->UploadStats());
        EXPECT_EQ(stats->CountEntries(), 1);
        EXPECT_EQ(trusted.RequestCount(), c.requests);
    }
    // The failed handshake means not one request reached the untrusted server.
    EXPECT_EQ(untrusted.RequestCount(), 0u);

    trusted.ClearRequests();
    StatsHost(trusted.HostPort());
    reply = "1";
    // Only the reply "1" makes the upload succeed and empties the statistics.
    EXPECT_TRUE(host_->UploadStats());
    EXPECT_EQ(stats->CountEntries(), 0);
    ASSERT_EQ(trusted.RequestCount(), 1u);
    // The body is the export: LZMA-alone XML that `xz` reads.
    const stdfs::path sent = data_ / "sent.lzma";
    // The received body is saved and decompressed with xz in LZMA format to check the XML inside.
    WriteBytes(sent, trusted.Requests()[0].body);
    const auto xml = testsupport::RunTool({"xz", "--format=lzma", "-dc", sent.string()});
    EXPECT_EQ(xml.exitCode, 0);
    EXPECT_NE(xml.output.find("<scanResult"), std::string::npos) << xml.output;
    EXPECT_NE(xml.output.find("malIds=\"7\""), std::string::npos) << xml.output;
    // No export file stays behind.
    for (const auto& entry : stdfs::directory_iterator(temp))
        EXPECT_EQ(entry.path().filename().string().find("ZoravStats"), std::string::npos) << entry.path();
    // The stats reference is released and the default CA file set back to empty before the host
    // shuts down.
    stats_.reset();
    platform::http::SetDefaultCaFile("");
    Finish();
}

} // namespace
