/*
 * Checks the registry with `Counted` objects that record how often they were disposed and can
 * remove themselves, or add another object, from inside `dispose`. Those calls change the registry
 * while it is walking its objects, the case its swap is there for. Test allocators show that the
 * set's memory is returned.
 */
#include <zuki_simpledisposablesregistry.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using zuki::SimpleDisposablesRegistry;

// A disposable that counts its disposals and, when given a registry,
// leaves it while being disposed (as adapted objects do).
class Counted : public zukp::Disposable {
  public:
    // A null registry leaves the object unregistered; a test may then add it by hand.
    explicit Counted(zukp::DisposablesRegistry *registry = nullptr)
    : d_registry_p(registry)
    {
        if (d_registry_p) {
            d_registry_p->add(this);
        }
    }

    void dispose() override
    {
        ++d_disposals;
        if (d_registry_p) {
            // During a registry's disposal this finds the object already gone from the live set
            // and does nothing.
            d_registry_p->remove(this);
        }
        // Goes through `d_registry_p`, so a test that sets `d_addOnDispose` must give a registry
        // too.
        if (d_addOnDispose) {
            d_registry_p->add(d_addOnDispose);
        }
    }

    int                        d_disposals    = 0;
    zukp::DisposablesRegistry *d_registry_p   = nullptr;
    zukp::Disposable          *d_addOnDispose = nullptr;
};

TEST(SimpleDisposablesRegistryTest, DisposingAnEmptyRegistryDoesNothing)
{
    kyrma::TestAllocator      ta;
    SimpleDisposablesRegistry registry(&ta);
    registry.dispose();
    EXPECT_EQ(0, registry.numRegistered());
}

TEST(SimpleDisposablesRegistryTest, AddAndRemove)
{
    SimpleDisposablesRegistry registry;
    Counted                   a, b;
    registry.add(&a);
    // The second add is absorbed by the set: two adds of `a` and one of `b` give 2.
    registry.add(&a);
    registry.add(&b);
    EXPECT_EQ(2, registry.numRegistered());
    registry.remove(&a);
    registry.remove(&a);  // absent: nothing
    EXPECT_EQ(1, registry.numRegistered());
    registry.dispose();
    EXPECT_EQ(0, a.d_disposals);
    EXPECT_EQ(1, b.d_disposals);
}

TEST(SimpleDisposablesRegistryTest, ObjectsThatRemoveThemselvesAreDisposedOnce)
{
    kyrma::TestAllocator      ta;
    SimpleDisposablesRegistry registry(&ta);
    Counted                   a(&registry), b(&registry), c(&registry);
    EXPECT_EQ(3, registry.numRegistered());
    registry.dispose();
    EXPECT_EQ(1, a.d_disposals);
    EXPECT_EQ(1, b.d_disposals);
    EXPECT_EQ(1, c.d_disposals);
    EXPECT_EQ(0, registry.numRegistered());
    registry.dispose();  // usable again, and nothing is left
    EXPECT_EQ(1, a.d_disposals);
}

TEST(SimpleDisposablesRegistryTest, AnObjectDisposedOnItsOwnLeaves)
{
    SimpleDisposablesRegistry registry;
    Counted                   a(&registry), b(&registry);
    // Called directly, so its `remove` takes effect at once and the registry's later disposal
    // passes it by: its count stays 1.
    a.dispose();
    EXPECT_EQ(1, registry.numRegistered());
    registry.dispose();
    EXPECT_EQ(1, a.d_disposals);
    EXPECT_EQ(1, b.d_disposals);
}

TEST(SimpleDisposablesRegistryTest, ObjectsAddedDuringAWalkWaitForTheNext)
{
    SimpleDisposablesRegistry registry;
    Counted                   late;
    Counted                   first(&registry);
    // `late` enters the live set while the walk goes over the one set aside, so it is counted as
    // registered but not yet disposed.
    first.d_addOnDispose = &late;
    registry.dispose();
    EXPECT_EQ(0, late.d_disposals);
    EXPECT_EQ(1, registry.numRegistered());
    registry.dispose();
    EXPECT_EQ(1, late.d_disposals);
}

TEST(SimpleDisposablesRegistryTest, DestructionDisposesWhatIsLeft)
{
    kyrma::TestAllocator ta;
    Counted              a, b;
    {
        SimpleDisposablesRegistry registry(&ta);
        // Set by hand because `a` is built before the registry, to outlive it. `a` then calls
        // `remove` from within the registry's destructor, while the set still exists.
        a.d_registry_p = &registry;
        registry.add(&a);
        registry.add(&b);
        // Shows that the set does draw on `ta`; without that the final zero would prove nothing.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(1, a.d_disposals);
    EXPECT_EQ(1, b.d_disposals);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
