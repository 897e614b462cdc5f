// findings_test.cpp - the plug-in's factory, the specialists' interface
// look-up, the findings' starting state, the findings cache and the WOW64
// redirection rule of registry paths.
#include <gtest/gtest.h>

#include "FindingsCache.h"
#include "RegistrySpecialists.h"
#include "SentinelFactory.h"
#include "SpecialistHelpers.h"
#include "TraceResult.h"
#include "platform/text.h"
#include "scripted_host.h"

namespace {

using namespace sentineltest;
namespace reg = platform::reg;

// Returns a new factory on each call; Adopt gives the test the only reference, so it is released
// when the returned Ref goes out of scope.
Ref<IExtensionFactory> Factory()
{
    return Ref<IExtensionFactory>::Adopt(new CCommonFileSpecialistFactory(nullptr));
}

TEST(SentinelFactory, ListsFourClassesAndMakesANewSpecialistForEachRequest)
{
    auto factory = Factory();
    ExtensionIdList* ids = nullptr;
    // GetInterfaceIds hands out a list that the caller gives back through FreeInterfaceIds; the
    // comparison below also fixes the order of the four class ids.
    factory->GetInterfaceIds(&ids);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(*ids, (ExtensionIdList{CLSID_CommonFileSpecialist, CLSID_CommonRegistryKeySpecialist,
                                     CLSID_CommonRegistryValueSpecialist, CLSID_CommonHostFileSpecialist}));
    factory->FreeInterfaceIds(ids);
    // FreeInterfaceIds is also called with a null list, which it must accept without harm.
    factory->FreeInterfaceIds(nullptr);

    const GUID classes[] = {CLSID_CommonFileSpecialist, CLSID_CommonRegistryKeySpecialist,
                            CLSID_CommonRegistryValueSpecialist, CLSID_CommonHostFileSpecialist};
    for (const GUID& id : classes) {
        // Two requests for the same class must give two distinct objects, each reporting that
        // class from GetId.
        auto a = Ref<CExtUnknown>::Adopt(factory->CreateInstance(id));
        auto b = Ref<CExtUnknown>::Adopt(factory->CreateInstance(id));
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(*a->GetId(), id);
    }
    // Only the four listed class ids make objects: another class id and an interface id both give
    // nullptr.
    EXPECT_EQ(factory->CreateInstance(CLSID_HookWarden), nullptr);
    EXPECT_EQ(factory->CreateInstance(IID_IScanningSpecialist), nullptr);
}

TEST(SentinelFactory, EachSpecialistAnswersItsOwnStepsOnly)
{
    // The cases below name steps by their index in this array, so inserting or reordering an entry
    // shifts every case.
    const GUID steps[] = {IID_ICleaningSpecialist,
                          IID_IScanningSpecialist,
                          IID_IScanningFileSpecialist,
                          IID_IScanningHostFileSpecialist,
                          IID_IScanningRegistryKeySpecialist,
                          IID_IScanningRegistryValueSpecialist,
                          IID_ISetupCleaningSpecialist,
                          IID_IFinishCleaningSpecialist,
                          IID_ITraceResultReceiver,
                          IID_IBeforeFullScan,
                          IID_IAfterFullScan};
    struct Case {
        GUID classId;
        std::vector<int> answered; // indices into steps
    };
    // For example, the file specialist answers indices 0, 1 and 2: cleaning, scanning and scanning
    // of files, and nothing else.
    const Case cases[] = {
        {CLSID_CommonFileSpecialist, {0, 1, 2}},
        {CLSID_CommonRegistryKeySpecialist, {0, 1, 4}},
        {CLSID_CommonRegistryValueSpecialist, {0, 1, 5}},
        {CLSID_CommonHostFileSpecialist, {0, 1, 3}},
    };
    auto factory = Factory();
    for (const Case& c : cases) {
        auto specialist = Ref<CExtUnknown>::Adopt(factory->CreateInstance(c.classId));
        ASSERT_TRUE(specialist);
        for (int i = 0; i < int(std::size(steps)); ++i) {
            // The marker is never dereferenced; a refused step must leave the out pointer
            // untouched, so out still equals the marker afterwards.
            CExtUnknown* marker = reinterpret_cast<CExtUnknown*>(0x1234);
            CExtUnknown* out = marker;
            specialist->QueryInterface(steps[i], &out);
            const bool answers = std::find(c.answered.begin(), c.answered.end(), i) != c.answered.end();
            if (answers) {
                ASSERT_NE(out, marker) << i;
                // The answer is the step's own part, with a reference of its own.
                EXPECT_EQ(*out->GetId(), c.classId);
                // Release balances the reference that a successful QueryInterface hands out, so
                // each specialist can still be freed.
                out->Release();
            } else {
                EXPECT_EQ(out, marker) << i;
            }
        }
        CExtUnknown* out = nullptr;
        // Asking a specialist for its own class id is not an interface request: out stays null.
        specialist->QueryInterface(c.classId, &out);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Findings, StartStateAndCache)
{
    // The first constructor argument, 7, comes back from GetSpecJoinId below.
    auto finding = Ref<CFileTraceResult>::Adopt(new CFileTraceResult(7, L"c:\\x.exe", 3));
    EXPECT_EQ(finding->GetThreatLevel(), -1);
    EXPECT_EQ(finding->GetRemoveByDefault(), 1);
    EXPECT_EQ(finding->GetSelected(), 0);
    EXPECT_EQ(finding->GetCleanState(), 0);
    EXPECT_EQ(*finding->GetSpecialistId(), GUID_NULL);
    EXPECT_EQ(finding->GetResultType(), 2);
    EXPECT_EQ(finding->GetCategory(), CATEGORY_FILE);
    ITraceResult* plain = finding.get();
    // The same object must also be reachable as IFileTraceResult through a cast from the
    // ITraceResult pointer.
    auto* second = dynamic_cast<IFileTraceResult*>(plain);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetSpecJoinId(), 7);

    FindingsCache cache;
    cache.Add(4, finding);
    // A null finding is not stored, so Count(4) stays 1.
    cache.Add(4, nullptr);
    // Keys keep separate lists: Release(4) below empties key 4 while key 5 keeps its entry until
    // ReleaseAll.
    cache.Add(5, finding);
    EXPECT_EQ(cache.Count(4), 1);
    EXPECT_EQ(cache.Count(9), 0);
    EXPECT_EQ(cache.Get(4, 0).get(), plain);
    // An index past the end and an unknown key both give nullptr.
    EXPECT_EQ(cache.Get(4, 1), nullptr);
    EXPECT_EQ(cache.Get(9, 0), nullptr);
    cache.Release(4);
    EXPECT_EQ(cache.Count(4), 0);
    EXPECT_EQ(cache.Count(5), 1);
    cache.ReleaseAll();
    EXPECT_EQ(cache.Count(5), 0);
}

TEST(RegistrySpecialists, RedirectedPaths)
{
    struct Case {
        const wchar_t* path;
        reg::HKEY root;
        bool redirected;
    };
    // The rule depends on the root: under HKEY_LOCAL_MACHINE the path must begin with software,
    // under HKEY_CURRENT_USER with software\classes, and under HKEY_USERS the part after the first
    // backslash must be software\classes; leading backslashes and letter case do not matter.
    const Case cases[] = {
        {L"software\\x", reg::HKEY_LOCAL_MACHINE, true},
        {L"\\\\Software\\x", reg::HKEY_LOCAL_MACHINE, true},
        {L"softwarex", reg::HKEY_LOCAL_MACHINE, true}, // by position only
        {L"system\\x", reg::HKEY_LOCAL_MACHINE, false},
        {L"software\\classes\\x", reg::HKEY_CURRENT_USER, true},
        {L"software\\x", reg::HKEY_CURRENT_USER, false},
        {L"s-1-5-21\\software\\classes\\x", reg::HKEY_USERS, true},
        {L"s-1-5-21\\software\\x", reg::HKEY_USERS, false},
        {L"s-1-5-21", reg::HKEY_USERS, true}, // neither a backslash nor the classes key
    };
    // A failing case is reported with its path converted to UTF-8.
    for (const Case& c : cases)
        EXPECT_EQ(specialists::IsRegistryPathRedirected(c.path, c.root), c.redirected)
            << platform::text::ToUtf8(c.path);
}

} // namespace
