// The one counting base, the one holder and the boundary helper.
#include "common/Interfaces/Ref.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class IFirst {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    virtual int First() = 0;

protected:
    ~IFirst() = default;
};

class ISecond {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    virtual int Second() = 0;

protected:
    ~ISecond() = default;
};

class CBoth final : public RefCounted<IFirst, ISecond> {
public:
    explicit CBoth(int* alive, LONG initial = 1) : RefCounted(initial), m_alive(alive) { ++*m_alive; }
    ~CBoth() override { --*m_alive; }
    int First() override { return 1; }
    int Second() override { return 2; }

private:
    int* m_alive;
};

// A plug-in object that breaks the rules: its Release throws after counting.
class CThrowsOnRelease {
public:
    void AddRef() { ++refs; }
    void Release()
    {
        --refs;
        throw std::runtime_error("release");
    }
    int refs = 1;
};

TEST(RefCounted, OneCountServesEveryInterfaceAndTheLastReleaseDeletesTheObject)
{
    int alive = 0;
    auto* object = new CBoth(&alive);
    IFirst* first = object;
    ISecond* second = object;
    ASSERT_NE(static_cast<void*>(first), static_cast<void*>(second));
    EXPECT_EQ(first->AddRef(), 2);
    EXPECT_EQ(second->AddRef(), 3);
    EXPECT_EQ(first->Release(), 2);
    EXPECT_EQ(second->Release(), 1);
    EXPECT_EQ(alive, 1);
    // Through the second interface, whose own destructor is not virtual: the
    // whole object goes.
    EXPECT_EQ(second->Release(), 0);
    EXPECT_EQ(alive, 0);

    // A contract that starts at 0: the creator's holder takes the first count.
    {
        const auto held = Ref<CBoth>::Share(new CBoth(&alive, 0));
        EXPECT_EQ(held->RefCount(), 1);
    }
    EXPECT_EQ(alive, 0);
}

TEST(Ref, AdoptSharePutAndListsKeepTheCountExact)
{
    int alive = 0;
    auto* raw = new CBoth(&alive);
    {
        auto owner = Ref<CBoth>::Adopt(raw); // the creator's reference, no new one
        EXPECT_EQ(raw->RefCount(), 1);
        {
            const auto borrowed = Ref<ISecond>::Share(raw);
            Ref<IFirst> copy(owner);
            EXPECT_EQ(raw->RefCount(), 3);
            Ref<IFirst> moved(std::move(copy));
            EXPECT_EQ(raw->RefCount(), 3);
            EXPECT_TRUE(copy == nullptr);
        }
        EXPECT_EQ(raw->RefCount(), 1);

        // An operation that fills an out-parameter drops what was held.
        Ref<CBoth> slot = owner;
        *slot.Put() = Ref(owner).Detach();
        EXPECT_EQ(raw->RefCount(), 2);

        // Each reference a list hands out is adopted once.
        std::vector<CBoth*> handedOut{Ref(owner).Detach(), Ref(owner).Detach()};
        EXPECT_EQ(raw->RefCount(), 4);
        EXPECT_EQ(AdoptAll(handedOut).size(), 2u);
        EXPECT_EQ(raw->RefCount(), 2);
    }
    EXPECT_EQ(alive, 0);
}

TEST(NoThrow, TurnsAnExceptionIntoTheFailureAndAThrowingReleaseStillEmptiesTheHolder)
{
    EXPECT_EQ(NoThrow(LONG(5), []() -> LONG { throw std::bad_alloc(); }), 5);
    EXPECT_EQ(NoThrow(LONG(5), [] { return LONG(0); }), 0);
    EXPECT_TRUE(NoThrow([] {}));
    EXPECT_FALSE(NoThrow([] { throw 1; }));

    CThrowsOnRelease plugin;
    auto held = Ref<CThrowsOnRelease>::Adopt(&plugin);
    EXPECT_FALSE(NoThrow([&] { held.reset(); }));
    EXPECT_FALSE(held) << "the reference counts as given up";
    EXPECT_EQ(plugin.refs, 0) << "released once, never again by the holder";
}

} // namespace
