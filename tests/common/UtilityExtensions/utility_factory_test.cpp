// utility_factory_test.cpp - the Utility factory's id list, kept services and
// their references.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppPathManager.h"
#include "PathTokenReplacer.h"
#include "StorageSink.h"
#include "SysHelpers.h"
#include "UtilityExtensionFactory.h"
#include "UtilityIds.h"

namespace {

// The fixed ids of the 25 services, in the order the factory's table lists
// them, as their text forms.
struct IdRow {
    const GUID* id;
    const wchar_t* text;
};
// Each row pairs an id constant with its text form. The first test checks both the GUID value and
// GuidToString's text, so a change to either shows up as a failing row.
const IdRow kIdTexts[] = {
    {&IID_IIgnoreManager, L"{48dd59b7-4ddf-4af0-b9ef-a36f45261837}"},
    {&IID_ISignatureManager, L"{284a6869-e2db-4437-a627-9ef0196fe948}"},
    {&IID_IPathTokenReplacer, L"{7cb48d35-f21d-4adb-a580-6089b04c5d4b}"},
    {&IID_IJanitorManager, L"{a5f9816c-9dec-41d5-8a9b-c33ea37e3254}"},
    {&IID_ISQLiteWrapper, L"{217f76ff-154f-4542-8362-a313c96f3dba}"},
    {&IID_IThreatSuppressionManager, L"{3b5e672e-76df-49aa-be52-66b75dd32c5f}"},
    {&IID_IRegistryUtil, L"{eac0b34e-7e15-45bb-9a52-b02fbdbaa6cb}"},
    {&IID_IFileUtil, L"{95548273-4b75-497a-a05d-ccf6d1975eff}"},
    {&IID_IStringUtil, L"{8c8c662b-6ef5-4fac-8253-90e71920c43a}"},
    {&IID_ITraceManager, L"{a8f28312-6eee-41ea-bdc9-b949c7813320}"},
    {&IID_IProcessListManager, L"{4f9f8f4b-5507-4541-9b1b-3029445b3e5e}"},
    {&IID_IProcessManager, L"{cb7589f5-1741-4162-9847-0d6993d6e6e8}"},
    {&IID_IMalDBWrapper, L"{c4a14d57-8f2c-400e-aa50-2ad1ec5caf99}"},
    {&IID_IQuarantineManager, L"{2dbebc92-a73e-4e69-bcef-bf5bb87954ed}"},
    {&IID_ISpeedySQLQueryBuilder, L"{a087b3e7-6053-421c-97c6-e9c610ee7cdc}"},
    {&IID_ISandBoxManager, L"{24a6b92c-ea8e-44c5-a0e4-6692ee8613fb}"},
    {&IID_IFilterDriverManager, L"{e7a459e6-96b2-4732-9ed9-cc45d2d9499a}"},
    {&IID_ILoggingManager, L"{eb00441b-1a52-4e66-818c-4eb33d2f5697}"},
    {&IID_IPathCompressionTree, L"{1ddad520-4295-4a58-9a2f-d17803209c3d}"},
    {&IID_IStartupList, L"{ffc7717b-6c7c-4e19-a822-707429411043}"},
    {&IID_IBHOList, L"{42ba9989-c431-48cb-850e-365a9c54b225}"},
    {&IID_IAppPathManager, L"{85963a9e-827c-4501-ab60-6204b2df7f5c}"},
    {&IID_IMalwareStatsDB, L"{e18a02eb-c4c2-498f-a788-c143f7b03355}"},
    {&IID_IScheduleManager, L"{22f83465-590f-4615-8998-bb7188fcba75}"},
    {&IID_IStorageSink, L"{b2aa5bcd-44c5-454a-bfa8-fc385a0ba01b}"},
};

// The kept services that have landed, each with its class's count.
LONG CountOf(CExtUnknown* object)
{
    // RefCount belongs to each concrete class, not to CExtUnknown, so the object's id chooses
    // which class to cast to. Any other id counts as a test failure and returns -1.
    const GUID& id = *object->GetId();
    if (id == IID_IStorageSink)
        return static_cast<CStorageSink*>(object)->RefCount();
    if (id == IID_IAppPathManager)
        return static_cast<CAppPathManager*>(object)->RefCount();
    if (id == IID_IPathTokenReplacer)
        return static_cast<CPathTokenReplacer*>(object)->RefCount();
    ADD_FAILURE() << "no count reader for this service";
    return -1;
}

// The kept services that CountOf can read. Every kept-service loop below runs over these three.
const GUID* const kLandedKept[] = {&IID_IStorageSink, &IID_IAppPathManager, &IID_IPathTokenReplacer};

// The size is checked first, so a missing or extra row fails before any indexing. Failure messages
// number rows from 1.
TEST(UtilityFactory, TableHoldsTheTwentyFiveIdsInOrder)
{
    auto table = UtilityServiceTable();
    ASSERT_EQ(table.size(), std::size(kIdTexts));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(*table[i].id, *kIdTexts[i].id) << "row " << i + 1;
        EXPECT_EQ(GuidToString(*table[i].id), kIdTexts[i].text) << "row " << i + 1;
    }
}

// Two calls to GetInterfaceIds must give equal lists. The list must hold exactly the table rows
// that have a create function, in table order, including the three kept services. Each listed id
// must create an object reporting that same id. Both lists go back through FreeInterfaceIds.
TEST(UtilityFactory, ListsEveryServedIdInTableOrderAndAnswersThem)
{
    auto* factory = new CUtilityExtensionFactory(nullptr);
    ExtensionIdList* first = nullptr;
    ExtensionIdList* second = nullptr;
    factory->GetInterfaceIds(&first);
    factory->GetInterfaceIds(&second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*first, *second);

    std::vector<GUID> expected;
    for (const auto& row : UtilityServiceTable())
        if (row.create)
            expected.push_back(*row.id);
    EXPECT_EQ(*first, expected);
    for (const GUID* id : kLandedKept)
        EXPECT_NE(std::find(first->begin(), first->end(), *id), first->end());

    for (const GUID& id : *first) {
        CExtUnknown* object = factory->CreateInstance(id);
        ASSERT_NE(object, nullptr) << GuidToString(id).c_str();
        EXPECT_EQ(*object->GetId(), id);
        object->Release();
    }
    factory->FreeInterfaceIds(first);
    factory->FreeInterfaceIds(second);
    factory->Release();
}

// Ids missing from the table, GUID_NULL, and rows whose create is null all give a null object.
TEST(UtilityFactory, UnknownOrUnlandedIdsGiveNull)
{
    auto* factory = new CUtilityExtensionFactory(nullptr);
    // The system-state logger's id is served by another plug-in.
    const GUID logger{0x6A50209B, 0xBA6F, 0x4C2E, {0x89, 0x61, 0x77, 0x7D, 0x07, 0x5B, 0x1D, 0xA7}};
    EXPECT_EQ(factory->CreateInstance(logger), nullptr);
    EXPECT_EQ(factory->CreateInstance(GUID_NULL), nullptr);
    for (const auto& row : UtilityServiceTable()) {
        if (!row.create) {
            EXPECT_EQ(factory->CreateInstance(*row.id), nullptr);
        }
    }
    factory->Release();
}

// A new factory per id keeps counts independent. Traced: the first request gives 2 (the factory's
// and the caller's), the second returns the same object with 3, and releasing both leaves 1.
TEST(UtilityFactory, KeptServiceIsOneObjectThatOutlivesTheCallersReference)
{
    for (const GUID* id : kLandedKept) {
        auto* factory = new CUtilityExtensionFactory(nullptr);
        CExtUnknown* a = factory->CreateInstance(*id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(CountOf(a), 2) << "the factory's reference and the caller's";
        CExtUnknown* b = factory->CreateInstance(*id);
        EXPECT_EQ(a, b);
        EXPECT_EQ(CountOf(a), 3);
        b->Release();
        a->Release();
        EXPECT_EQ(CountOf(a), 1) << "the factory keeps it";

        // A caller still holding it when the factory goes keeps it alive.
        a->AddRef();
        factory->Release();
        EXPECT_EQ(CountOf(a), 1);
        a->Release();
    }
}

// Kept services are held per factory, so two factories give two different objects for the same id.
TEST(UtilityFactory, TwoFactoriesKeepTheirOwnServices)
{
    auto* one = new CUtilityExtensionFactory(nullptr);
    auto* two = new CUtilityExtensionFactory(nullptr);
    for (const GUID* id : kLandedKept) {
        CExtUnknown* a = one->CreateInstance(*id);
        CExtUnknown* b = two->CreateInstance(*id);
        EXPECT_NE(a, b);
        a->Release();
        b->Release();
    }
    one->Release();
    two->Release();
}

// Eight threads make the first request for the storage sink at the same moment, and all must get
// one pointer. Twenty rounds, each with a fresh factory, give the race more chances to show. Each
// thread's reference is released.
TEST(UtilityFactory, ConcurrentFirstRequestsGetTheSameObject)
{
    for (int round = 0; round < 20; ++round) {
        auto* factory = new CUtilityExtensionFactory(nullptr);
        std::vector<CExtUnknown*> got(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < got.size(); ++t)
            threads.emplace_back([&, t] { got[t] = factory->CreateInstance(IID_IStorageSink); });
        for (auto& thread : threads)
            thread.join();
        std::set<CExtUnknown*> distinct(got.begin(), got.end());
        EXPECT_EQ(distinct.size(), 1u);
        for (CExtUnknown* object : got)
            object->Release();
        factory->Release();
    }
}

} // namespace
