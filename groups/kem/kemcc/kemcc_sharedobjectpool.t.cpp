/*
 * Checks kemcc::SharedObjectPool with googletest: objects leave the pool as shared pointers and
 * come back, cleaned by the resetter, when the last owner lets go. Message counts its live
 * instances and how often it was emptied, which tells a reused object from a new one. In each test
 * the pool is declared before the pointers it hands out, so they are released first, as the pool
 * requires.
 */
#include <kemcc_sharedobjectpool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// A message-like object: text that needs the allocator, emptied by
// `removeAll`, with counts of how many exist and how often it was emptied.
struct Message {
    static std::atomic<int> s_alive;

    // Keeps the allocator it was given, so that a test can compare it with the pool's.
    explicit Message(kyrma::Allocator *allocator)
    : d_text(allocator)
    , d_allocator_p(allocator)
    {
        ++s_alive;
    }
    ~Message() { --s_alive; }

    // Called through the RemoveAll resetter when the last owner lets go; the count lets a test
    // tell a cleaned object from an untouched one.
    void removeAll()
    {
        d_text.clear();
        ++d_emptied;
    }

    std::pmr::string  d_text;
    kyrma::Allocator *d_allocator_p;
    int               d_emptied = 0;
};
std::atomic<int> Message::s_alive(0);

typedef kemcc::SharedObjectPool<Message,
                                kemcc::ObjectPoolFunctors::RemoveAll<Message> >
    MessagePool;
// Without cleaning, a reused object still carries what its previous owner wrote.
typedef kemcc::SharedObjectPool<Message> KeepingPool;  // the Nil resetter

void makeMessage(void *address, kyrma::Allocator *allocator)
{
    ::new (address) Message(allocator);
}

TEST(SharedObjectPoolTest, BatchesGrowToThirtyTwoAndStayThere)
{
    MessagePool                           pool(&makeMessage);
    std::vector<std::shared_ptr<Message>> held;
    std::vector<int>                      batches;
    int                                   before = 0;
    while (batches.size() < 8) {
        // The pointers must be kept: a dropped one would put its object back, the next take would
        // reuse it, and the loop would never see a second batch.
        held.push_back(pool.getObject());
        if (pool.numObjects() != before) {
            batches.push_back(pool.numObjects() - before);
            before = pool.numObjects();
        }
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 32, 32}), batches);
}

TEST(SharedObjectPoolTest, TheLastOwnerGivesTheObjectBackReset)
{
    kyrma::TestAllocator ta;
    {
        MessagePool pool(&makeMessage, &ta);
        EXPECT_EQ(0, pool.numObjects());

        std::shared_ptr<Message> first = pool.getObject();
        ASSERT_TRUE(first);
        EXPECT_EQ(1, pool.numObjects());
        EXPECT_EQ(0, pool.numAvailableObjects());
        EXPECT_EQ(&ta, first->d_allocator_p) << "objects use the pool's allocator";
        first->d_text = "a text long enough to live in the allocator's memory";

        Message                 *address = first.get();
        std::shared_ptr<Message> copy    = first;
        // Two owners share one control block, so dropping the first releases nothing; the reset of
        // the copy runs the resetter and frees the object.
        first.reset();
        EXPECT_EQ(0, copy->d_emptied) << "one owner is left";
        EXPECT_EQ(0, pool.numAvailableObjects());
        copy.reset();
        EXPECT_EQ(1, pool.numAvailableObjects());

        std::shared_ptr<Message> again = pool.getObject();
        EXPECT_EQ(address, again.get()) << "the free object is handed out";
        EXPECT_EQ(1, pool.numObjects()) << "nothing new was built";
        EXPECT_TRUE(again->d_text.empty());
        EXPECT_EQ(1, again->d_emptied);
        // The reused object gets a fresh control block, so its owners are counted from one again.
        EXPECT_EQ(1, again.use_count());
    }
    EXPECT_EQ(0, Message::s_alive.load());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SharedObjectPoolTest, TheNilResetterLeavesTheObjectAsItWas)
{
    KeepingPool              pool(&makeMessage);
    std::shared_ptr<Message> message = pool.getObject();
    message->d_text                  = "kept";
    Message *address                 = message.get();
    // Needed before the next take: an assignment evaluates its right side first, so the old object
    // would still be held and a second batch would be built.
    message.reset();
    message = pool.getObject();
    EXPECT_EQ(address, message.get());
    EXPECT_EQ("kept", message->d_text);
    EXPECT_EQ(0, message->d_emptied);
}

TEST(SharedObjectPoolTest, DestroyingThePoolDestroysEveryObjectItBuilt)
{
    kyrma::TestAllocator ta;
    {
        MessagePool pool(&makeMessage, &ta);
        std::vector<std::shared_ptr<Message>> held;
        for (int i = 0; i < 5; ++i) {
            held.push_back(pool.getObject());  // batches 1, 2, 4: 7 built
        }
        EXPECT_EQ(7, Message::s_alive.load());
        // Five of the 7 objects were out and 2 free; dropping the owners makes 7 free while the
        // live count stays the same.
        held.clear();
        EXPECT_EQ(7, pool.numAvailableObjects());
        EXPECT_EQ(7, Message::s_alive.load()) << "given back, not destroyed";
    }
    EXPECT_EQ(0, Message::s_alive.load());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SharedObjectPoolTest, ObjectsComeBackFromOtherThreads)
{
    MessagePool pool(&makeMessage);
    const int   k_THREADS = 4, k_ROUNDS = 500;
    std::vector<std::thread> threads;
    std::atomic<int>         failures(0);
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < k_ROUNDS; ++i) {
                std::shared_ptr<Message> m = pool.getObject();
                if (!m->d_text.empty()) {
                    ++failures;  // a returned object must come back empty
                }
                m->d_text = "in use by one thread only, long enough to allocate";
                // Half of them handed to another thread for their release.
                if (i % 2) {
                    // Moving m makes the new thread the last owner, so the resetter runs there.
                    // The join completes the release before the next round; in even rounds m is
                    // released here at the end of the scope.
                    std::thread([m = std::move(m)]() mutable { m.reset(); })
                        .join();
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
    // At most 4 objects are held at once. Totals grow as 1, 3, 7, 15, 31, 63, so the bound of 40
    // lets the pool reach 31 but not add the batch of 32.
    EXPECT_LE(pool.numObjects(), 2 * k_THREADS + 32);
}

}  // close unnamed namespace
