// Tests of the platform core: text encodings and formatting, events, the
// library loader and the debug sink.
#include "platform/debug.h"
#include "platform/lasterror.h"
#include "platform/library.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

using namespace platform;

TEST(Text, Utf16LERoundTripIncludingSurrogates)
{
    const std::wstring s = L"A\u00e9\u4e2d\U0001F600";
    auto bytes = text::ToUtf16LE(s, true);
    // 'A', é and 中 take one UTF-16 unit each, U+1F600 becomes the surrogate pair D83D DE00, and
    // true adds the two zero bytes of a terminator.
    const std::vector<std::uint8_t> expected = {0x41, 0, 0xe9, 0, 0x2d, 0x4e, 0x3d, 0xd8, 0x00, 0xde, 0, 0};
    EXPECT_EQ(bytes, expected);
    // With true the decoder stops at the terminator, so exactly s comes back.
    EXPECT_EQ(text::FromUtf16LE(bytes.data(), bytes.size(), true), s);
    // Without stopping at the terminator it is part of the text.
    EXPECT_EQ(text::FromUtf16LE(bytes.data(), bytes.size()).size(), s.size() + 1);
}

TEST(Text, Utf8RejectsMalformedBytes)
{
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"abc", L"abc"},
        {"\xc3\xa9", L"\u00e9"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        {"\xc3", L"\ufffd"},         // truncated
        {"\xc0\x80", L"\ufffd"},     // overlong
        {"\xed\xa0\x80", L"\ufffd"}, // encoded surrogate
        {"a\xffz", L"a\ufffdz"},
    };
    // Each malformed sequence becomes a single U+FFFD, and the bytes around a bad one still decode
    // as usual.
    for (const auto& c : cases)
        EXPECT_EQ(text::FromUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(text::ToUtf8(L"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
}

TEST(Text, AnsiIsWindows1252)
{
    // € and ™ sit at 0x80 and 0x99 in Windows-1252; a character outside that code page becomes
    // '?'.
    EXPECT_EQ(text::ToAnsi(L"caf\u00e9 \u20ac\u2122"), "caf\xe9 \x80\x99");
    EXPECT_EQ(text::FromAnsi("caf\xe9 \x80\x99"), L"caf\u00e9 \u20ac\u2122");
    EXPECT_EQ(text::ToAnsi(L"\u4e2d"), "?");
}

TEST(Text, FormatUsesWideConversions)
{
    EXPECT_EQ(text::Format(L"{%s}", L"abc"), L"{abc}");
    EXPECT_EQ(text::Format(L"%d-%08X-%x", -5, 0xBEEFu, 255u), L"-5-0000BEEF-ff");
    // In a wide format %S takes a narrow string and %c a wide character.
    EXPECT_EQ(text::Format(L"%S|%c|%%", "narrow", L'w'), L"narrow|w|%");
    // %I64d and %I64u read 64-bit arguments; 1 << 40 prints as 1099511627776.
    EXPECT_EQ(text::Format(L"%I64d %I64u", (long long)-1, (unsigned long long)1 << 40), L"-1 1099511627776");
    // 2.25 under %5.1f prints as 2.2, padded on the left to five places.
    EXPECT_EQ(text::Format(L"%-4s|%5.1f", L"a", 2.25), L"a   |  2.2");
    std::wstring big(5000, L'x');
    // Output of 5000 characters must come back whole.
    EXPECT_EQ(text::Format(L"%s", big.c_str()), big);
}

TEST(Text, CaseInsensitiveCompareFoldsBeyondAscii)
{
    EXPECT_TRUE(text::EqualsNoCase(L"Software\\Microsoft", L"SOFTWARE\\microsoft"));
    // Folding goes past ASCII into accented Latin and Cyrillic letters.
    EXPECT_TRUE(text::EqualsNoCase(L"\u00e9t\u00e9", L"\u00c9T\u00c9"));
    EXPECT_TRUE(text::EqualsNoCase(L"\u0434\u043e\u043c", L"\u0414\u041e\u041c"));
    EXPECT_FALSE(text::EqualsNoCase(L"abc", L"abd"));
    EXPECT_LT(text::CompareNoCase(L"abc", L"ABD"), 0);
    EXPECT_LT(text::CompareNoCase(L"ab", L"ABC"), 0);
    // Index 11 is the S after "C:\Windows\".
    EXPECT_EQ(text::FindNoCase(L"C:\\Windows\\System32", L"system32"), 11u);
    // Starting at 1 skips the match at 0; "%programfiles%\a;" is 17 characters long, so the next
    // match is found there.
    EXPECT_EQ(text::FindNoCase(L"%programfiles%\\a;%ProgramFiles%", L"%PROGRAMFILES%", 1), 17u);
    EXPECT_EQ(text::FindNoCase(L"x\u00c9t\u00c9", L"\u00e9T\u00e9"), 1u);
    EXPECT_EQ(text::FindNoCase(L"abcab", L"CAB"), 2u);
    // A needle longer than what is left of the text gives npos.
    EXPECT_EQ(text::FindNoCase(L"abcab", L"cabx"), std::wstring_view::npos);
    // Case variants hash alike, as a hashed container keyed with EqualsNoCase needs.
    EXPECT_EQ(text::NoCaseHash{}(L"Key"), text::NoCaseHash{}(L"kEY"));
}

TEST(Sync, ManualAndAutoResetEvents)
{
    // Manual reset and starting unset: once it is set, waits leave it set.
    Event manual(true, false);
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
    manual.Set();
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0); // stays signalled

    // Auto reset and starting set: the first wait takes the signal.
    Event autoEv(false, true);
    EXPECT_EQ(autoEv.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(autoEv.Wait(0), WAIT_TIMEOUT); // consumed
}

TEST(Sync, WaitForAnyAndAllAcrossThreads)
{
    Event a(true), b(false);
    // b is captured by copy, yet setting the copy wakes the wait below, so copies of an Event
    // share one event.
    std::thread t([b]() mutable { b.Set(); });
    // Only b is set, so the wait for any returns index 1 and, b being auto reset, clears it.
    EXPECT_EQ(Event::WaitMultiple({a, b}, false, 5000), WAIT_OBJECT_0 + 1);
    t.join();
    EXPECT_FALSE(b.IsSet());
    EXPECT_EQ(Event::WaitMultiple({a, b}, true, 10), WAIT_TIMEOUT);
    a.Set();
    b.Set();
    // Waiting for all takes the auto-reset b's signal and leaves the manual-reset a set.
    EXPECT_EQ(Event::WaitMultiple({a, b}, true, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(a.IsSet());
}

TEST(Sync, CriticalSectionIsReentrant)
{
    CriticalSection cs;
    cs.Enter();
    // The owner may enter again, and each entry needs its own Leave.
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
}

TEST(Library, NamesMapAndLoadsOnlyFromProgramFolder)
{
    // .dll names map to the host's lib<name>.so form, while other extensions pass unchanged.
    EXPECT_EQ(lib::HostLibraryName(L"Switchyard.dll"), L"libSwitchyard.so");
    EXPECT_EQ(lib::HostLibraryName(L"Utility.zxm"), L"Utility.zxm");

    SetLastError(0);
    EXPECT_EQ(lib::LoadLibrary(L"NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A relative path cannot climb out of the program folder.
    EXPECT_EQ(lib::LoadLibrary(L"..\\evil.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    // The process id keeps parallel runs from sharing one folder.
    auto tmp = std::filesystem::temp_directory_path() / ("tavlo-lib-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    {
        std::ofstream(tmp / "Broken.zxm") << "not a library";
    }
    lib::SetProgramFolder(tmp);
    // broken.ZXM finds Broken.zxm whatever its case; the file is found but is not a library, hence
    // ERROR_BAD_EXE_FORMAT rather than ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(lib::LoadLibrary(L"broken.ZXM"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    std::filesystem::remove_all(tmp);
}

TEST(Debug, SinkCapturesOutput)
{
    std::vector<std::wstring> lines;
    auto old = debug::SetSink([&](const std::wstring& l) { lines.push_back(l); });
    debug::OutputF(L"value %d of %s", 3, L"x");
    // SetSink returns the sink it replaced; putting it back before the asserts means a failing
    // ASSERT cannot leave a sink that still writes to the local lines.
    debug::SetSink(old);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"value 3 of x");
}
