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

// Gives back `records` on a thread of its own, through a `Returns` (flushed
// after every `flushEvery` records and at the end) or, with `flushEvery`
// 0, each through its own deleter.
template <class RECORD>
void giveBackElsewhere(std::vector<kyrma::ManagedPtr<RECORD>> &records, int flushEvery)
{
    std::thread([&records, flushEvery] {
        typename moqit::RecordPool<RECORD>::Returns returns;
        int                                         added = 0;
        for (kyrma::ManagedPtr<RECORD> &r : records) {
            if (flushEvery == 0) {
                r.reset();
                continue;
            }
            auto parts = r.release();
            const kyrma::ManagedPtrDeleter &deleter = parts.second;
            if (!returns.add(parts.first, deleter.factory(), deleter.function())) {
                ADD_FAILURE() << "a pool's record was not taken";
            }
            if (++added % flushEvery == 0) {
                returns.flush();
            }
        }
    }).join();
    records.clear();
}

TEST(RecordPoolTest, ABatchGivenBackElsewhereComesToTheOwnerInItsOrder)
{
    // A run let go of on another thread comes back reset, as one batch the
    // owner takes next, in the order it was gathered, before the shared
    // pool's records and with none made anew.
    typedef moqit::RecordPool<moqit::SubscriberData> Pool;
    Pool                                                  pool;
    std::vector<kyrma::ManagedPtr<moqit::SubscriberData>> held;
    std::vector<moqit::SubscriberData *>                  order;
    for (int i = 0; i < 2 * Pool::k_BATCH; ++i) {
        held.push_back(pool.getObject());
        held.back()->modelId = std::uint32_t(i);
        held.back()->type    = moqit::SubscriberData::e_UPDATE;
        order.push_back(held.back().get());
    }
    const int made = pool.numObjects();
    giveBackElsewhere(held, Pool::k_BATCH);
    EXPECT_EQ(made, pool.numAvailableObjects());
    for (std::size_t i = 0; i < order.size(); ++i) {
        held.push_back(pool.getObject());
        EXPECT_EQ(order[i], held.back().get()) << i;
        EXPECT_EQ(moqit::SubscriberData::k_NO_ID, held.back()->modelId) << i;
        EXPECT_EQ(moqit::SubscriberData::e_NONE, held.back()->type) << i;
        EXPECT_EQ(made - int(i) - 1, pool.numAvailableObjects()) << i;
    }
    EXPECT_EQ(made, pool.numObjects());
}

TEST(RecordPoolTest, WhereARunDoesNotGoBackAsABatch)
{
    // Too short a run, or one gathered on the owner's own thread, goes
    // back record by record: reset and available, but not taken next in
    // its order (the owner's own come back newest first).  A deleter that
    // is no pool's is left to the caller.
    typedef moqit::RecordPool<moqit::SubscriberData> Pool;
    struct Case {
        int  count;
        bool onOwner;
    };
    for (const Case c : {Case{Pool::k_MIN_BATCH - 1, false}, Case{1, false},
                         Case{Pool::k_MIN_BATCH, true}, Case{Pool::k_BATCH, true}}) {
        Pool                                                  pool;
        std::vector<kyrma::ManagedPtr<moqit::SubscriberData>> held;
        std::vector<moqit::SubscriberData *>                  order;
        for (int i = 0; i < c.count; ++i) {
            held.push_back(pool.getObject());
            held.back()->modelId = 7;
            order.push_back(held.back().get());
        }
        const int made = pool.numObjects();
        if (c.onOwner) {
            Pool::Returns returns;
            for (auto &r : held) {
                auto parts = r.release();
                EXPECT_TRUE(returns.add(parts.first, parts.second.factory(),
                                        parts.second.function()));
            }
            EXPECT_EQ(c.count < Pool::k_BATCH ? c.count : 0, returns.numGathered());
            returns.flush();
            held.clear();
        }
        else {
            giveBackElsewhere(held, c.count);
        }
        EXPECT_EQ(made, pool.numAvailableObjects()) << c.count << c.onOwner;
        std::set<moqit::SubscriberData *> back;
        for (int i = 0; i < c.count; ++i) {
            held.push_back(pool.getObject());
            back.insert(held.back().get());
            EXPECT_EQ(moqit::SubscriberData::k_NO_ID, held.back()->modelId) << c.count;
        }
        EXPECT_EQ(std::set<moqit::SubscriberData *>(order.begin(), order.end()), back)
            << c.count << c.onOwner;
        if (c.onOwner && c.count > 1) {
            EXPECT_EQ(order.back(), held.front().get()) << c.count;   // newest first
        }
        EXPECT_EQ(made, pool.numObjects()) << c.count << c.onOwner;
    }
    moqit::SubscriberData                             plain;
    moqit::RecordPool<moqit::SubscriberData>::Returns returns;
    EXPECT_FALSE(returns.add(&plain, &plain, [](void *, void *) {}));
    EXPECT_EQ(0, returns.numGathered());
}

TEST(RecordPoolTest, RunsFromManyThreadsNeverOutTwice)
{
    // The owner takes records at random and hands them to helper threads,
    // which let go of them through runs of random length (flushed at random,
    // some through their deleters, some of another pool among them), while
    // the owner lets go of some itself.  Every record taken is reset and out
    // once; at the end every record made is available, also past a full
    // ring (the owner holding thousands that the helpers then give back),
    // and is taken again before any is made.
    typedef moqit::RecordPool<moqit::SubscriberData> Pool;
    typedef kyrma::ManagedPtr<moqit::SubscriberData> Ptr;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Pool                            pool;
        Pool                            other;
        std::mutex                      mutex;
        std::condition_variable         ready;
        std::vector<std::deque<Ptr>>    handed(3);
        bool                            done = false;
        std::set<const void *>          out;
        std::atomic<int>                faults{0};
        std::vector<std::thread>        helpers;
        for (unsigned h = 0; h < handed.size(); ++h) {
            helpers.emplace_back([&, h] {
                std::mt19937  rng(seed * 31 + h);
                Pool::Returns returns;
                for (;;) {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return done || !handed[h].empty(); });
                    if (handed[h].empty()) {
                        break;
                    }
                    Ptr r = std::move(handed[h].front());
                    handed[h].pop_front();
                    faults += out.erase(r.get()) != 1;
                    lock.unlock();
                    if (rng() % 8 == 0) {
                        r.reset();
                    }
                    else {
                        auto parts = r.release();
                        faults += !returns.add(parts.first, parts.second.factory(),
                                               parts.second.function());
                    }
                    if (rng() % 16 == 0) {
                        Ptr foreign = other.getObject();
                        auto parts  = foreign.release();
                        faults += !returns.add(parts.first, parts.second.factory(),
                                               parts.second.function());
                    }
                    if (rng() % 24 == 0) {
                        returns.flush();
                    }
                }
            });
        }
        std::mt19937     rng(seed);
        std::vector<Ptr> mine;
        for (int step = 0; step < 20000; ++step) {
            // A stretch where the owner holds thousands fills the ring.
            const bool hoard = step > 8000 && step < 12000;
            const unsigned op = rng() % 8;
            if (op < 4 || mine.empty() || hoard) {
                mine.push_back(pool.getObject());
                std::lock_guard<std::mutex> lock(mutex);
                faults += !out.insert(mine.back().get()).second;
                faults += mine.back()->modelId != moqit::SubscriberData::k_NO_ID;
                faults += mine.back()->type != moqit::SubscriberData::e_NONE;
                mine.back()->modelId = std::uint32_t(step);
                mine.back()->type    = moqit::SubscriberData::e_UPDATE;
            }
            if (!hoard && op >= 4 && !mine.empty()) {
                std::swap(mine[rng() % mine.size()], mine.back());
                std::lock_guard<std::mutex> lock(mutex);
                if (op == 4) {
                    out.erase(mine.back().get());
                    mine.back().reset();
                }
                else {
                    handed[rng() % handed.size()].push_back(std::move(mine.back()));
                    ready.notify_all();
                }
                mine.pop_back();
            }
            if (step == 12000) {
                // Hand the hoard out in one go.
                std::lock_guard<std::mutex> lock(mutex);
                while (!mine.empty()) {
                    handed[rng() % handed.size()].push_back(std::move(mine.back()));
                    mine.pop_back();
                }
                ready.notify_all();
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (Ptr &r : mine) {
                out.erase(r.get());
            }
            mine.clear();
            done = true;
            ready.notify_all();
        }
        for (std::thread &t : helpers) {
            t.join();
        }
        EXPECT_EQ(0, faults.load()) << seed;
        EXPECT_TRUE(out.empty()) << seed;
        EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects()) << seed;
        EXPECT_EQ(other.numObjects(), other.numAvailableObjects()) << seed;
        // What is available is taken again before anything is made.
        const int        made = pool.numObjects();
        std::vector<Ptr> again;
        for (int i = 0; i < made; ++i) {
            again.push_back(pool.getObject());
            EXPECT_EQ(moqit::SubscriberData::k_NO_ID, again.back()->modelId);
        }
        EXPECT_EQ(made, pool.numObjects()) << seed;
        EXPECT_EQ(0, pool.numAvailableObjects()) << seed;
    }
}

}  // namespace
}  // namespace moqit_recordpool_test
