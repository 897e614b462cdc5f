// HttpsWindowFixture.h - a main window for tests (MainWindowFixture.h) with
// a web server on the loopback address that the program trusts through the
// shared test authority. Suites using it link tavlo_test_https.
#pragma once

#include "MainWindowFixture.h"
#include "platform/http.h"
#include "tests/support/HttpsTestServer.h"

namespace testing_main {

class HttpsWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!testsupport::SharedTestCa())
            GTEST_SKIP() << "openssl is not available";
        platform::http::SetDefaultCaFile(testsupport::SharedTestCa()->CaCert().string());
        server = std::make_unique<testsupport::HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server->Running());
    }
    void TearDown() override
    {
        server.reset();
        platform::http::SetDefaultCaFile("");
        MainWindowTest::TearDown();
    }

    std::unique_ptr<testsupport::HttpsTestServer> server;
};

} // namespace testing_main
