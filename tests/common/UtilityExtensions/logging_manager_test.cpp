// logging_manager_test.cpp - the event queue with its system texts, the log
// settings and LogSettings.xml.
#include <thread>

#include <gtest/gtest.h>

#include "ILoggingManager.h"
#include "IScanOptions.h"
#include "LoggingManager.h"
#include "platform/library.h"
#include "utilclean_support.h"

namespace {

namespace stdfs = std::filesystem;

// Casts the host's ILoggingManager to the concrete CLoggingManager so the tests can reach State()
// and the other class members; each test releases this pointer before it ends.
CLoggingManager* Logging(cleantest::TestHost& host)
{
    return static_cast<CLoggingManager*>(host.Get<ILoggingManager>(IID_ILoggingManager));
}

// Options answering only what a row sets.
class FakeScanOptions : public IScanOptions {
public:
    // Zero-filled, so every getter answers 0 except the one a row sets. The setters and path
    // methods do nothing, and AddRef/Release do nothing, so a stack object can be handed to the
    // manager.
    LONG option[12] = {};
    void AddRef() override {}
    void Release() override {}
    void AddPath(const std::wstring&) override {}
    void SetOption0(LONG) override {}
    void SetOption1(LONG) override {}
    void SetOption2(LONG) override {}
    void SetOption3(LONG) override {}
    void SetOption4(LONG) override {}
    void SetOption5(LONG) override {}
    void SetOption6(LONG) override {}
    void SetOption7(LONG) override {}
    void SetOption8(LONG) override {}
    void SetOption9(LONG) override {}
    void SetOption10(LONG) override {}
    void SetOption11(LONG) override {}
    LONG GetPathCount() override { return 0; }
    void GetPath(std::wstring&, LONG) override {}
    void ClearPaths() override {}
    LONG GetOption0() override { return option[0]; }
    LONG GetOption1() override { return option[1]; }
    LONG GetOption2() override { return option[2]; }
    LONG GetOption3() override { return option[3]; }
    LONG GetOption4() override { return option[4]; }
    LONG GetOption5() override { return option[5]; }
    LONG GetOption6() override { return option[6]; }
    LONG GetOption7() override { return option[7]; }
    LONG GetOption8() override { return option[8]; }
    LONG GetOption9() override { return option[9]; }
    LONG GetOption10() override { return option[10]; }
    LONG GetOption11() override { return option[11]; }
};

TEST(LoggingManager, ReadsLogSettingsButStartsWithEverySectionOn)
{
    // LogSettings.xml beside the main program (this test program).
    const stdfs::path settings = platform::lib::ProgramPath().parent_path() / "LogSettings.xml";
    // The manager reads this file from beside the program, so a copy left by an earlier run would
    // decide what the assertions below see.
    ASSERT_FALSE(stdfs::exists(settings)) << "left over from an earlier run";
    cleantest::WriteBytes(settings, "<Root><Other><LogSettings hosts=\"TRUE\" registry=\"false\"/></Other>"
                                    "<Directory name=\"%SystemRoot%\\Temp\" recurse=\"True\"/>"
                                    "<Directory name=\"C:\\Logs\" recurse=\"no\"/>"
                                    "<InternetFile_Ext ext=\".js\"/><InternetFile_Ext ext=\".exe\"/></Root>");
    cleantest::TestHost host;
    CLoggingManager* logging = Logging(host);
    // Removed right after the host is built and before any ASSERT can return, so a failing run
    // does not leave the file behind for the next one.
    stdfs::remove(settings);
    ASSERT_NE(logging, nullptr);
    auto& state = logging->State();
    // 0x1F sets all five section bits even though the file turns registry off: construction takes
    // folders and extensions from the file but not its sections. scanSettings stays 0, and
    // HasScanSettings answers 0.
    EXPECT_EQ(state.sections, 0x1Fu);
    EXPECT_EQ(state.scanSettings, 0u);
    EXPECT_EQ(logging->HasScanSettings(), 0);
    ASSERT_EQ(state.folders.size(), 2u);
    EXPECT_EQ(state.folders[0]->folder, L"%SystemRoot%\\Temp");
    // recurse "True" reads as 1 and "no" as 0. The folder names keep their %SystemRoot% text
    // unexpanded.
    EXPECT_EQ(state.folders[0]->recurse, 1);
    EXPECT_EQ(state.folders[1]->folder, L"C:\\Logs");
    EXPECT_EQ(state.folders[1]->recurse, 0);
    // The extensions keep the order the file gives them.
    EXPECT_EQ(state.extensions, (std::deque<std::wstring>{L".js", L".exe"}));
    EXPECT_EQ(logging->HasQueuedMessages(), 0);

    // Loading again applies the file's sections; a missing file empties the
    // queues and leaves the sections alone.
    cleantest::ScratchFolder folder("logset");
    cleantest::WriteBytes(folder.Host("LogSettings.xml"),
                          "<LogSettings hosts=\"true\" filesystem=\"TRUE\"/>");
    // This load replaces the sections with just the two attributes set true. It also drops the
    // folders, because this file lists none.
    state.LoadLogSettings(folder.Win(L"LogSettings.xml"));
    EXPECT_EQ(state.sections, DWORD(LOG_SECTION_HOSTS | LOG_SECTION_FILESYSTEM));
    EXPECT_TRUE(state.folders.empty());
    cleantest::WriteBytes(folder.Host("broken.xml"), "<LogSettings hosts=\"true\"");
    // The unterminated tag fails to parse, and the sections from the previous load remain.
    state.LoadLogSettings(folder.Win(L"broken.xml"));
    EXPECT_EQ(state.sections, DWORD(LOG_SECTION_HOSTS | LOG_SECTION_FILESYSTEM));
    logging->Release();
}

TEST(LoggingManager, EventsCarryTheSystemTextOnOneLine)
{
    cleantest::TestHost host;
    CLoggingManager* logging = Logging(host);
    // Code 0 maps to the system's success text.
    logging->LogEvent(L"FILE_QUARANTINE_SUCCESS", L"C:\\x.exe", 0, L"", L"");
    EXPECT_EQ(logging->HasQueuedMessages(), 1);
    logging->LogEvent(L"FILE_QUARANTINE_FAILED", L"C:\\y.exe", ERROR_SHARING_VIOLATION, L"Trojan", L"old");
    logging->LogEvent(L"REGKEY_QUARANTINE_FAILED", L"HKEY_USERS\\k", 0x7fff1234, L"", L"");
    logging->LogDebugMessage(L"E", L"D", L"as given\r\n", L"M", L"O");
    const auto& messages = logging->State().messages;
    ASSERT_EQ(messages.size(), 4u);
    // The system text arrives without a trailing line break. The debug message at index 3 keeps
    // its CR LF because LogDebugMessage stores its third argument unchanged as the system message.
    EXPECT_EQ(messages[0]->systemMessage, L"The operation completed successfully.");
    EXPECT_EQ(messages[1]->event, L"FILE_QUARANTINE_FAILED");
    EXPECT_EQ(messages[1]->systemMessage,
              L"The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(messages[1]->malwareName, L"Trojan");
    EXPECT_EQ(messages[1]->oldData, L"old");
    // 0x7fff1234 has no system text, so the field stays empty.
    EXPECT_EQ(messages[2]->systemMessage, L"") << "no system text for the code";
    EXPECT_EQ(messages[3]->systemMessage, L"as given\r\n");
    // StartLog returns 0 when the observer pointer is null.
    EXPECT_EQ(logging->StartLog(L"C:\\log.xml", L"1.0", 0, nullptr, 1, 2), 0) << "a log needs an observer";
    logging->Release();
}

TEST(LoggingManager, EventsFromManyThreadsAreAllQueued)
{
    cleantest::TestHost host;
    CLoggingManager* logging = Logging(host);
    std::vector<std::thread> threads;
    // Four threads times 250 events give 1000; a lower count would mean concurrent LogEvent calls
    // dropped messages.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([logging] {
            for (int i = 0; i < 250; ++i)
                logging->LogEvent(L"FILE_FOUND", L"C:\\f", 2, L"", L"");
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(logging->State().messages.size(), 1000u);
    logging->Release();
}

// A long-lived engine logs without end: the queue keeps the newest events
// only, in their order.
TEST(LoggingManager, TheQueueKeepsTheNewestEventsOnly)
{
    cleantest::TestHost host;
    CLoggingManager* logging = Logging(host);
    const std::size_t cap = CLoggingManager::kMaxQueuedMessages;
    // This logs 500 events past the cap, so the oldest 500 (data 0 to 499) are dropped. The front
    // is then event 500 and the back event cap+499, in their order.
    for (std::size_t i = 0; i < cap + 500; ++i)
        logging->LogEvent(L"FILE_FOUND", L"C:\\f" + std::to_wstring(i), 0, L"", L"");
    const auto& messages = logging->State().messages;
    ASSERT_EQ(messages.size(), cap);
    EXPECT_EQ(messages.front()->data, L"C:\\f500");
    EXPECT_EQ(messages.back()->data, L"C:\\f" + std::to_wstring(cap + 499));
    logging->Release();
}

TEST(LoggingManager, ScanSettingsAndSections)
{
    cleantest::TestHost host;
    CLoggingManager* logging = Logging(host);
    // The first argument sets bit 0 and the tenth sets bit 9: 0x001 | 0x200 = 0x201.
    logging->SetScanSettings(1, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(logging->State().scanSettings, 0x201u);
    EXPECT_EQ(logging->HasScanSettings(), 1);
    // Argument order is not bit order. (1,0,1,0,0) gives bits 0 and 1, so the third argument is
    // bit 1; (0,1,0,1,1) gives 0x1C, bits 2 to 4. The second call's 0x1C rather than 0x1F shows
    // each call replaces the mask.
    logging->SetLogSections(1, 0, 1, 0, 0);
    EXPECT_EQ(logging->State().sections, 0x3u);
    logging->SetLogSections(0, 1, 0, 1, 1);
    EXPECT_EQ(logging->State().sections, 0x1Cu);

    // Options 0, 1, 4, 2, 5, 9, 6, 8, 7, 10 become bits 0 to 9; 3 and 11 count for nothing.
    const int bitOfOption[12] = {0, 1, 3, -1, 2, 4, 6, 8, 7, 5, 9, -1};
    for (int option = 0; option < 12; ++option) {
        // A fresh fake each pass leaves exactly one option nonzero. The single-bit result also
        // shows ApplyScanOptions overwrites the 0x201 left by SetScanSettings rather than adding
        // to it.
        FakeScanOptions options;
        options.option[option] = 7;
        logging->ApplyScanOptions(&options);
        EXPECT_EQ(logging->State().scanSettings, bitOfOption[option] < 0 ? 0u : 1u << bitOfOption[option])
            << "option " << option;
    }
    logging->Release();
}

} // namespace
