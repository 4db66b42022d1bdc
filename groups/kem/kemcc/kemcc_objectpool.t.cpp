/*
 * Checks kemcc::ObjectPool with googletest, mostly through Job, whose static count of live
 * instances and per-object count of resets show when the pool builds, cleans and destroys. The
 * single-threaded tests follow the built and free counts through takes and releases, so their
 * expected numbers derive from the batch sizes. Two threaded tests mark a taken object with its
 * owner's number and clear the mark before the release, so an object handed out twice at once
 * shows an unexpected mark. Counts are compared after the threads are joined, because they are
 * exact only when no other thread uses the pool.
 */
#include <kemcc_objectpool.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// An allocator-aware object that counts how many exist and records resets.
struct Job {
    static std::atomic<int> s_alive;

    // The 40-character name does not fit a string's usual internal buffer, so a Job holds memory
    // from the given allocator, and one left undestroyed shows up as a block in use.
    explicit Job(kyrma::Allocator *allocator)
    : d_name("a name long enough to need the allocator", allocator)
    , d_value(7)
    , d_resets(0)
    , d_owner(0)
    {
        // Counted after the members are built: if the name's allocation throws, the destructor
        // does not run and the count stays balanced.
        ++s_alive;
    }
    ~Job() { --s_alive; }

    // Runs on release, not on the next take. It leaves d_owner alone, so a mark that was not
    // cleared is noticed by the next taker.
    void reset()
    {
        d_value = 7;
        ++d_resets;
    }

    std::pmr::string d_name;
    int              d_value;
    int              d_resets;
    // Zero while the object is free, else the number of its holder.
    std::atomic<int> d_owner;
};
std::atomic<int> Job::s_alive(0);

typedef kemcc::ObjectPool<Job, kemcc::ObjectPoolFunctors::DefaultCreator,
                          kemcc::ObjectPoolFunctors::Reset<Job> > JobPool;

// Takes objects without giving any back and records the object count
// after each batch.
std::vector<int> batchSizes(int growth, int numBatches)
{
    JobPool pool(growth);
    std::vector<int> sizes;
    int before = 0;
    while (static_cast<int>(sizes.size()) < numBatches) {
        // The pointer is dropped without a release, so the free objects run out and a new batch
        // must follow. With growth -1 the first seven batches hold 95 objects, and the 96th take
        // builds the eighth.
        pool.getObject();
        if (pool.numObjects() != before) {
            sizes.push_back(pool.numObjects() - before);
            before = pool.numObjects();
        }
    }
    return sizes;
}

TEST(ObjectPoolTest, BatchesGrowAsTheGrowthSays)
{
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 32, 32}),
              batchSizes(-1, 8));
    // A size below 32 is doubled, so 24 becomes 48, which then repeats: 32 ends the doubling but
    // does not cap the batch.
    EXPECT_EQ((std::vector<int>{3, 6, 12, 24, 48, 48}), batchSizes(-3, 6));
    EXPECT_EQ((std::vector<int>{5, 5, 5}), batchSizes(5, 3));
}

TEST(ObjectPoolTest, NoObjectExistsBeforeTheFirstGet)
{
    kyrma::TestAllocator ta;
    JobPool pool(-1, &ta);
    EXPECT_EQ(0, pool.numObjects());
    EXPECT_EQ(0, ta.numAllocations());
    Job *job = pool.getObject();
    EXPECT_EQ(1, pool.numObjects());
    EXPECT_EQ(0, pool.numAvailableObjects());
    EXPECT_EQ(7, job->d_value);
}

TEST(ObjectPoolTest, ReleasedObjectComesBackReset)
{
    JobPool pool;
    Job *job = pool.getObject();
    job->d_value = 42;
    pool.releaseObject(job);
    EXPECT_EQ(1, pool.numAvailableObjects());
    Job *again = pool.getObject();
    EXPECT_EQ(job, again);
    EXPECT_EQ(7, again->d_value);
    EXPECT_EQ(1, again->d_resets);
    EXPECT_EQ(1, pool.numObjects()) << "reused, not rebuilt";
}

TEST(ObjectPoolTest, ObjectsUseThePoolsAllocatorAndDieWithThePool)
{
    kyrma::TestAllocator ta;
    // The counter is shared by the tests, so it is set to a known value before counting.
    Job::s_alive = 0;
    {
        JobPool pool(-1, &ta);
        std::vector<Job *> held;
        for (int i = 0; i < 10; ++i) {
            held.push_back(pool.getObject());
            EXPECT_EQ(&ta, held.back()->d_name.get_allocator().resource());
        }
        for (int i = 0; i < 4; ++i) {
            pool.releaseObject(held[i]);
        }
        EXPECT_EQ(15, Job::s_alive.load());   // batches 1, 2, 4 and 8
        // Ten takes from 15 built leave 5 free, and the four releases add 4. The six still held
        // are destroyed with the pool too.
        EXPECT_EQ(5 + 4, pool.numAvailableObjects());
    }
    EXPECT_EQ(0, Job::s_alive.load()) << "free and taken objects destroyed";
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ObjectPoolTest, ServesThroughTheFactoryAndDeleterProtocols)
{
    JobPool pool;
    kemma::Factory<Job> *factory = &pool;
    kemma::Deleter<Job> *deleter = &pool;
    Job *job = factory->createObject();
    deleter->deleteObject(job);
    // Deleting through the protocol releases the Job without destroying it, so it can still be
    // read while nobody else takes it.
    EXPECT_EQ(1, job->d_resets);
    EXPECT_EQ(1, pool.numAvailableObjects());
}

TEST(ObjectPoolTest, ACustomCreatorBuildsEachObject)
{
    int built = 0;
    // The first take builds the whole batch of 4, with values 100 to 103, and hands out the first
    // one built.
    kemcc::ObjectPool<int> pool(
        [&built](void *address, kyrma::Allocator *) {
            new (address) int(100 + built++);
        },
        4);
    EXPECT_EQ(100, *pool.getObject());
    EXPECT_EQ(4, built);
    EXPECT_EQ(3, pool.numAvailableObjects());
}

TEST(ObjectPoolTest, ACreatorThatThrowsLeavesThePoolAsItWas)
{
    kyrma::TestAllocator ta;
    Job::s_alive = 0;
    int calls = 0;
    bool fail = true;
    {
        kemcc::ObjectPool<Job> pool(
            [&](void *address, kyrma::Allocator *allocator) {
                // The third construction throws, when two objects of the batch exist. Once fail is
                // false, the && stops before the increment and constructions go through.
                if (fail && ++calls == 3) {
                    throw std::runtime_error("no");
                }
                new (address) Job(allocator);
            },
            4, &ta);
        EXPECT_THROW(pool.getObject(), std::runtime_error);
        EXPECT_EQ(0, Job::s_alive.load()) << "the two built are destroyed";
        EXPECT_EQ(0, pool.numObjects());
        EXPECT_EQ(0, ta.numBlocksInUse());
        fail = false;
        EXPECT_NE(nullptr, pool.getObject());
        EXPECT_EQ(4, pool.numObjects());
    }
    EXPECT_EQ(0, Job::s_alive.load());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ObjectPoolTest, OverAlignedObjectsAreAligned)
{
    // The alignment rounds the 40 bytes up to a size of 64. A 16-byte slot header is no multiple
    // of 32, so the object cannot directly follow it.
    struct alignas(32) Wide {
        char d_bytes[40];
    };
    kemcc::ObjectPool<Wide> pool;
    // Twenty takes use up batches of 1, 2, 4 and 8 and reach into the one of 16, so both batch
    // starts and later slots are checked.
    for (int i = 0; i < 20; ++i) {
        Wide *w = pool.getObject();
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(w) % 32);
        w->d_bytes[39] = 1;
    }
}

// Threads take and give back objects at once, with the pool growing while
// others take.  An object owned by two threads at once fails the test.
TEST(ObjectPoolTest, ThreadsNeverShareAnObject)
{
    const int k_THREADS = 8, k_ROUNDS = 20000, k_HOLD = 4;
    JobPool pool;
    std::atomic<int> shared(0);
    std::barrier     start(k_THREADS);
    std::vector<std::thread> threads;
    // Thread numbers start at 1 because 0 marks a free object.
    for (int t = 1; t <= k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Job *> held;
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                // Two rounds in three take an object while fewer than 4 are held; the others give
                // back the newest. Adding t shifts the pattern, so threads take and release in
                // different rounds.
                if (held.size() < k_HOLD && (i + t) % 3 != 0) {
                    Job *job = pool.getObject();
                    if (job->d_owner.exchange(t) != 0) {
                        ++shared;
                    }
                    held.push_back(job);
                }
                else if (!held.empty()) {
                    Job *job = held.back();
                    held.pop_back();
                    // The mark is cleared before the release, because right afterwards another
                    // thread may take the object and write its own number.
                    if (job->d_owner.exchange(0) != t) {
                        ++shared;
                    }
                    pool.releaseObject(job);
                }
            }
            for (Job *job : held) {
                job->d_owner = 0;
                pool.releaseObject(job);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, shared.load());
    EXPECT_EQ(pool.numObjects(), pool.numAvailableObjects());
    // At most 32 objects were taken at once: batches 1 .. 32 suffice.
    EXPECT_LE(pool.numObjects(), 63);
}

// One thread takes objects and hands them to several others, which give
// them back and end; the taker goes on taking what they gave back.  No
// object is owned twice at once, none is lost: at the end all are free,
// and taking that many again builds none.
TEST(ObjectPoolTest, ObjectsTakenOnOneThreadAndReleasedOnOthersComeBackOnce)
{
    const int k_RELEASERS = 3, k_ROUNDS = 200, k_PER_ROUND = 40;
    JobPool pool;
    struct Mailbox {
        std::mutex         mutex;
        std::vector<Job *> jobs;
        bool               done = false;
    };
    // A Mailbox holds a mutex and cannot be moved, so the vector gets its final size here.
    std::vector<Mailbox>     boxes(k_RELEASERS);
    std::atomic<int>         shared(0), released(0);
    std::vector<std::thread> releasers;
    for (int t = 0; t < k_RELEASERS; ++t) {
        releasers.emplace_back([&, t] {
            Mailbox &box = boxes[std::size_t(t)];
            for (;;) {
                std::vector<Job *> mine;
                bool               done;
                {
                    std::lock_guard<std::mutex> lock(box.mutex);
                    // Swapping the list out lets the objects be released without holding the
                    // mailbox's lock.
                    mine.swap(box.jobs);
                    done = box.done;
                }
                for (Job *job : mine) {
                    if (job->d_owner.exchange(0) != 1) {
                        ++shared;
                    }
                    pool.releaseObject(job);
                    ++released;
                }
                // The taker sets done after posting its last jobs, and both are read under one
                // lock, so done with an empty list means nothing more will come. With jobs in hand
                // the loop runs once more.
                if (done && mine.empty()) {
                    return;
                }
                std::this_thread::yield();
            }
        });
    }
    std::thread taker([&] {
        std::mt19937 random(3);
        for (int round = 0; round < k_ROUNDS; ++round) {
            std::vector<Job *> jobs;
            for (int i = 0; i < k_PER_ROUND; ++i) {
                Job *job = pool.getObject();
                if (job->d_owner.exchange(1) != 0) {
                    ++shared;
                }
                jobs.push_back(job);
            }
            // A round's 40 objects go to one releaser, so objects come back in uneven bursts from
            // different threads.
            Mailbox &box = boxes[random() % k_RELEASERS];
            std::lock_guard<std::mutex> lock(box.mutex);
            box.jobs.insert(box.jobs.end(), jobs.begin(), jobs.end());
        }
        for (Mailbox &box : boxes) {
            std::lock_guard<std::mutex> lock(box.mutex);
            box.done = true;
        }
    });
    taker.join();
    for (std::thread &thread : releasers) {
        thread.join();
    }
    EXPECT_EQ(0, shared.load());
    EXPECT_EQ(k_ROUNDS * k_PER_ROUND, released.load());
    const int built = pool.numObjects();
    EXPECT_EQ(built, pool.numAvailableObjects());
    std::set<Job *> again;
    for (int i = 0; i < built; ++i) {
        // Taking as many objects as were built must give distinct pointers. A lost object would
        // force a new batch and raise the count checked below.
        EXPECT_TRUE(again.insert(pool.getObject()).second) << "an object taken twice";
    }
    EXPECT_EQ(built, pool.numObjects()) << "an object was lost";
    EXPECT_EQ(0, pool.numAvailableObjects());
}

TEST(ObjectPoolTest, ObjectsCachedByAThreadThatEndedAreTakenAgain)
{
    JobPool pool(4);
    // The objects are released on a thread that then ends. Were they stuck in its cache, the takes
    // below would build a second batch of 4.
    std::thread([&] {
        std::vector<Job *> jobs;
        for (int i = 0; i < 4; ++i) {
            jobs.push_back(pool.getObject());
        }
        for (Job *job : jobs) {
            pool.releaseObject(job);
        }
    }).join();
    EXPECT_EQ(4, pool.numAvailableObjects());
    std::set<Job *> again;
    for (int i = 0; i < 4; ++i) {
        again.insert(pool.getObject());
    }
    EXPECT_EQ(4u, again.size());
    EXPECT_EQ(4, pool.numObjects()) << "none built anew";
}

}  // close unnamed namespace
