#include <moqit_recordpool.h>

#include <moqit_publisherrequest.h>
#include <moqit_subscriberdata.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace moqit_recordpool_test {
namespace {

TEST(RecordPoolTest, ReleasedRecordsComeBackReset)
{
    kyrma::TestAllocator allocator;
    {
        moqit::RecordPool<moqit::SubscriberData> pool(&allocator);
        kyrma::ManagedPtr<moqit::SubscriberData> data = pool.getObject();
        moqit::SubscriberData                   *first = data.get();
        data->type    = moqit::SubscriberData::e_RECAP;
        data->modelId = 4;
        std::shared_ptr<char> bytes(new char[8], std::default_delete<char[]>());
        data->message.appendDataBuffer(kuwb::BlobBuffer(bytes, 8));
        EXPECT_EQ(2, bytes.use_count());

        // The receiver holds it as const, as the interfaces hand it over.
        kyrma::ManagedPtr<const moqit::SubscriberData> received(std::move(data));
        received.reset();
        EXPECT_EQ(1, pool.numAvailableObjects());
        EXPECT_EQ(1, bytes.use_count());   // the message let go of its buffers

        kyrma::ManagedPtr<moqit::SubscriberData> again = pool.getObject();
        EXPECT_EQ(first, again.get());
        EXPECT_EQ(moqit::SubscriberData::e_NONE, again->type);
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again->modelId);
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again->recapRequestId);
        EXPECT_EQ(0, again->message.length());
        EXPECT_EQ(0, again->message.numBuffers());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(RecordPoolTest, RecordsGoBackFromOtherThreads)
{
    moqit::RecordPool<moqit::PublisherRequest> pool;
    const int                                  k_PER_THREAD = 200;
    std::vector<std::thread>                   threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < k_PER_THREAD; ++i) {
                kyrma::ManagedPtr<moqit::PublisherRequest> r = pool.getObject();
                r->subscriptionId = std::uint64_t(t * k_PER_THREAD + i);
                r->model.setTag("ab", "1");
                r->nextRequest = pool.getObject();
                // Handed to "another party" that lets go on its own thread.
                std::thread([r = std::move(r)]() mutable { r.reset(); }).join();
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
    EXPECT_LE(pool.numObjects(), 4 * 2 * 2 + 32);
}

TEST(RecordPoolTest, TheOwnersRecordsComeBackToItFirst)
{
    // The first taker owns the pool: what it gives back it takes again,
    // newest first, reset; beyond what it keeps records go to the shared
    // pool, and every one counts as available.
    typedef moqit::RecordPool<moqit::SubscriberData> Pool;
    Pool                                           pool;
    const int                                      n = Pool::k_KEPT + 5;
    std::vector<kyrma::ManagedPtr<moqit::SubscriberData>> held;
    std::vector<moqit::SubscriberData *>                  order;
    for (int i = 0; i < n; ++i) {
        held.push_back(pool.getObject());
        held.back()->modelId = std::uint32_t(i);
        order.push_back(held.back().get());
    }
    const int made = pool.numObjects();
    EXPECT_EQ(made - n, pool.numAvailableObjects());
    for (int i = 0; i < n; ++i) {
        held[std::size_t(i)].reset();
        EXPECT_EQ(made - n + i + 1, pool.numAvailableObjects()) << i;
    }
    EXPECT_EQ(made, pool.numObjects());
    // The kept ones, newest first.
    for (int i = Pool::k_KEPT - 1; i >= 0; --i) {
        kyrma::ManagedPtr<moqit::SubscriberData> again = pool.getObject();
        EXPECT_EQ(order[std::size_t(i)], again.get()) << i;
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again->modelId) << i;
        held[std::size_t(i)] = std::move(again);
    }
    // Then the shared pool's, none made anew.
    for (int i = Pool::k_KEPT; i < n; ++i) {
        held[std::size_t(i)] = pool.getObject();
        EXPECT_TRUE(std::find(order.begin(), order.end(), held[std::size_t(i)].get())
                    != order.end());
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, held[std::size_t(i)]->modelId);
    }
    EXPECT_EQ(made, pool.numObjects());
    EXPECT_EQ(made - n, pool.numAvailableObjects());
}

TEST(RecordPoolTest, OtherThreadsNeverTakeTheOwnersRecords)
{
    moqit::RecordPool<moqit::SubscriberData> pool;
    kyrma::ManagedPtr<moqit::SubscriberData> first = pool.getObject();
    moqit::SubscriberData                   *kept  = first.get();
    first.reset();   // kept by the owner
    moqit::SubscriberData *other = nullptr;
    std::thread([&] {
        kyrma::ManagedPtr<moqit::SubscriberData> r = pool.getObject();
        other                                      = r.get();
        r->modelId                                 = 3;
    }).join();   // and given back to the shared pool there
    EXPECT_NE(kept, other);
    const int made = pool.numObjects();   // batches of 1, then 2
    EXPECT_EQ(made, pool.numAvailableObjects());
    kyrma::ManagedPtr<moqit::SubscriberData> a = pool.getObject();
    kyrma::ManagedPtr<moqit::SubscriberData> b = pool.getObject();
    EXPECT_EQ(kept, a.get());   // the owner's own first
    EXPECT_NE(kept, b.get());
    EXPECT_EQ(moqit::SubscriberData::k_NO_ID, b->modelId);
    EXPECT_EQ(made, pool.numObjects());
    EXPECT_EQ(made - 2, pool.numAvailableObjects());
}

TEST(RecordPoolTest, ARecordHoldingOthersGivesThemAllBackToTheOwner)
{
    // Resetting a request lets go of the next request it holds, a record of
    // the same pool, while the first is on its way back: every record of
    // the chain comes back, onto the owner's stack or, once that is full,
    // to the shared pool, and is taken again before any new one is made.
    typedef moqit::RecordPool<moqit::PublisherRequest> Pool;
    for (const int length : {2, 3, Pool::k_KEPT, Pool::k_KEPT + 1, Pool::k_KEPT + 5}) {
        Pool                                       pool;
        kyrma::ManagedPtr<moqit::PublisherRequest> head = pool.getObject();   // this thread owns
        std::set<const moqit::PublisherRequest *>  chain{head.get()};
        moqit::PublisherRequest                   *at = head.get();
        for (int i = 1; i < length; ++i) {
            at->nextRequest = pool.getObject();
            at              = at->nextRequest.get();
            chain.insert(at);
        }
        head.reset();
        const int made = pool.numObjects();
        EXPECT_EQ(made, pool.numAvailableObjects()) << length;
        std::vector<kyrma::ManagedPtr<moqit::PublisherRequest>> again;
        std::set<const moqit::PublisherRequest *>               taken;
        for (int i = 0; i < length; ++i) {
            again.push_back(pool.getObject());
            EXPECT_FALSE(again.back()->nextRequest) << length;
            taken.insert(again.back().get());
        }
        EXPECT_EQ(chain, taken) << length;
        EXPECT_EQ(made, pool.numObjects()) << length;
    }
}

TEST(RecordPoolTest, ThreadsThatNeverTookGiveBackToTheSharedPool)
{
    // A record let go on a thread that has taken from no pool (nor been
    // given an identity) goes to the shared pool: had it joined the owner's
    // stack, the owner's next take would return it, newest first.
    moqit::RecordPool<moqit::SubscriberData> pool;
    kyrma::ManagedPtr<moqit::SubscriberData> a = pool.getObject();   // this thread owns
    kyrma::ManagedPtr<moqit::SubscriberData> b = pool.getObject();
    moqit::SubscriberData *kept = a.get();
    a.reset();
    b->modelId = 9;
    std::thread([r = std::move(b)]() mutable { r.reset(); }).join();
    const int made = pool.numObjects();
    EXPECT_EQ(made, pool.numAvailableObjects());
    kyrma::ManagedPtr<moqit::SubscriberData> again = pool.getObject();
    EXPECT_EQ(kept, again.get());
    kyrma::ManagedPtr<moqit::SubscriberData> shared = pool.getObject();
    EXPECT_EQ(moqit::SubscriberData::k_NO_ID, shared->modelId);   // reset on the way back
    EXPECT_EQ(made, pool.numObjects());
}

TEST(RecordPoolTest, RecordsHandedBetweenThreadsAreNeverOutTwice)
{
    // The owner and a helper take records at random; the owner hands some
    // to the helper, which lets go of them there, and each lets go of its
    // own in random order.  No record is ever out twice, each comes out
    // reset, and at the end every record made is available.
    moqit::RecordPool<moqit::SubscriberData> pool;
    std::mutex                               mutex;
    std::condition_variable                  ready;
    std::deque<kyrma::ManagedPtr<moqit::SubscriberData>> handed;
    bool                                     done = false;
    std::set<const moqit::SubscriberData *>  out;
    std::atomic<int>                         faults{0};
    auto taken = [&](kyrma::ManagedPtr<moqit::SubscriberData> &r, std::uint32_t mark) {
        std::lock_guard<std::mutex> lock(mutex);
        faults += !out.insert(r.get()).second;
        faults += r->modelId != moqit::SubscriberData::k_NO_ID;
        r->modelId = mark;
    };
    auto givenBack = [&](kyrma::ManagedPtr<moqit::SubscriberData> &r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            out.erase(r.get());
        }
        r.reset();
    };
    auto play = [&](unsigned seed, bool owner) {
        std::mt19937                                          rng(seed);
        std::vector<kyrma::ManagedPtr<moqit::SubscriberData>> mine;
        for (int step = 0; step < 3000; ++step) {
            const unsigned op = rng() % 4;
            if (op < 2 || mine.empty()) {
                mine.push_back(pool.getObject());
                taken(mine.back(), std::uint32_t(step));
            }
            else {
                std::swap(mine[rng() % mine.size()], mine.back());
                if (owner && op == 3) {
                    std::lock_guard<std::mutex> lock(mutex);
                    handed.push_back(std::move(mine.back()));
                    ready.notify_one();
                }
                else {
                    givenBack(mine.back());
                }
                mine.pop_back();
            }
            if (!owner) {
                std::unique_lock<std::mutex> lock(mutex);
                while (!handed.empty()) {
                    kyrma::ManagedPtr<moqit::SubscriberData> r = std::move(handed.front());
                    handed.pop_front();
                    out.erase(r.get());
                    lock.unlock();
                    r.reset();
                    lock.lock();
                }
            }
        }
        for (auto &r : mine) {
            givenBack(r);
        }
    };
    kyrma::ManagedPtr<moqit::SubscriberData> first = pool.getObject();   // this thread owns
    first.reset();
    std::thread helper([&] {
        play(2, false);
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done; });
        while (!handed.empty()) {
            out.erase(handed.front().get());
            handed.pop_front();   // released here
        }
    });
    play(1, true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ready.notify_one();
    }
    helper.join();
    EXPECT_EQ(0, faults.load());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
}

}  // namespace
}  // namespace moqit_recordpool_test
