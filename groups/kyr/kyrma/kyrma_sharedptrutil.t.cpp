/*
 * Converts managed pointers to shared ones and back for the shared, lent and owned cases, and
 * checks the outcome through use counts, a destruction counter and the blocks still held in a
 * TestAllocator.
 */
#include <kyrma_sharedptrutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

using kyrma::ManagedPtr;
using kyrma::SharedPtrUtil;

// Adds one to an outside counter on destruction, so the counter has to outlive the object.
struct Counted {
    explicit Counted(int *destroyed) : d_destroyed_p(destroyed) {}
    ~Counted() { ++*d_destroyed_p; }
    int *d_destroyed_p;
};

TEST(SharedPtrUtilTest, SharedRoundTripKeepsOneReferencePerPointer)
{
    kyrma::TestAllocator ta;
    int                  destroyed = 0;
    {
        std::shared_ptr<Counted> original =
                                      std::make_shared<Counted>(&destroyed);
        ManagedPtr<Counted> managed =
                                 SharedPtrUtil::toManaged(original, &ta);
        EXPECT_EQ(original.get(), managed.get());
        EXPECT_EQ(2, original.use_count());
        EXPECT_TRUE(SharedPtrUtil::isShared(managed));
        EXPECT_FALSE(SharedPtrUtil::isLent(managed));
        // Only the holder block comes from ta; make_shared allocated the object elsewhere.
        EXPECT_EQ(1, ta.numBlocksInUse());

        // Adopted, not wrapped again: the count stays, the holder goes.
        std::shared_ptr<Counted> back =
                         SharedPtrUtil::toShared(std::move(managed), &ta);
        EXPECT_FALSE(managed);
        EXPECT_EQ(original.get(), back.get());
        EXPECT_EQ(2, original.use_count());
        EXPECT_EQ(0, ta.numBlocksInUse());

        ManagedPtr<Counted> another = SharedPtrUtil::toManaged(back, &ta);
        another.reset();
        // The extra reference raised the count to 3 and reset released it, leaving original and
        // back.
        EXPECT_EQ(2, original.use_count());
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(1, destroyed);
}

TEST(SharedPtrUtilTest, LentStaysLentBothWays)
{
    int     destroyed = 0;
    Counted lentObject(&destroyed);
    {
        ManagedPtr<Counted> lent(&lentObject, nullptr, nullptr);
        EXPECT_TRUE(SharedPtrUtil::isLent(lent));
        // No allocator is passed, as a lent object needs no control block.
        std::shared_ptr<Counted> shared =
                                   SharedPtrUtil::toShared(std::move(lent));
        EXPECT_EQ(&lentObject, shared.get());
        EXPECT_TRUE(SharedPtrUtil::isUnowned(shared));
        ManagedPtr<Counted> again = SharedPtrUtil::toManaged(shared);
        EXPECT_TRUE(SharedPtrUtil::isLent(again));
        EXPECT_EQ(&lentObject, again.get());
    }
    // lentObject is still in scope here, so a nonzero count could only come from one of the
    // pointers destroying it.
    EXPECT_EQ(0, destroyed);
}

TEST(SharedPtrUtilTest, OwnedEndsWithLastReference)
{
    kyrma::TestAllocator ta;
    int                  destroyed = 0;
    ManagedPtr<Counted>  owned =
              kyrma::ManagedPtrUtil::make<Counted>(&ta, &destroyed);
    std::shared_ptr<Counted> first =
                              SharedPtrUtil::toShared(std::move(owned), &ta);
    EXPECT_EQ(2, ta.numBlocksInUse());  // the object and the control block
    std::shared_ptr<Counted> second = first;
    first.reset();
    EXPECT_EQ(0, destroyed);
    second.reset();
    // Dropping the last owner runs the managed pointer's deleter, which destroys the object and
    // gives its block back to ta.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SharedPtrUtilTest, EmptyAndFailedAllocation)
{
    EXPECT_FALSE(SharedPtrUtil::toManaged(std::shared_ptr<Counted>()));
    EXPECT_FALSE(SharedPtrUtil::toShared(ManagedPtr<Counted>()));

    kyrma::TestAllocator ta;
    int                  destroyed = 0;
    ManagedPtr<Counted>  owned =
              kyrma::ManagedPtrUtil::make<Counted>(&ta, &destroyed);
    // Set after make, which needs an allocation itself; the control block is then the first
    // request to fail.
    ta.setAllocationLimit(0);
    // The std::shared_ptr constructor runs the deleter itself when it cannot get a control block.
    EXPECT_ANY_THROW(SharedPtrUtil::toShared(std::move(owned), &ta));
    // The object the shared pointer was to own is released, not leaked.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
