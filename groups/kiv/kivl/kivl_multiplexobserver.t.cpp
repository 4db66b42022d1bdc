/*
 * Exercises registration, forwarding order, record release, destruction in either order and
 * concurrent use of the multiplexer. Recording observers count what reaches them, and a test
 * allocator shows whether registrations are freed. The tests that read standard error capture it
 * around the calls under test. The warning test needs a process of its own, because the flag it
 * depends on is shared by the whole process.
 */
#include <kivl_multiplexobserver.h>

#include <kivl_context.h>
#include <kivl_record.h>
#include <kivl_testobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns the record under shared ownership, so a test can pass the result straight to publish as
// a temporary.
kivl_RecordHandle makeRecord(const char *message)
{
    auto record = std::make_shared<kivl_Record>();
    record->fixedFields().setMessage(message);
    record->fixedFields().message();
    return record;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" in
// "aaa" is found at 0 and at 1, giving 2.
int countOf(const std::string &text, const std::string &part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

const char k_DESTROYED_LINE[] =
    "ERROR: kivl_MultiplexObserver: Observer is destroyed before being "
    "deregistered. [releaseRecords]\n";

TEST(MultiplexObserverTest, RegistrationIsOncePerObserver)
{
    kyrma::TestAllocator ta;
    {
        kivl_MultiplexObserver multiplex(&ta);
        kivl_TestObserver      observer;
        EXPECT_EQ(1, multiplex.registerObserver(nullptr));
        EXPECT_EQ(0, multiplex.registerObserver(&observer));
        EXPECT_EQ(1, multiplex.registerObserver(&observer));
        EXPECT_EQ(1, multiplex.numRegisteredObservers());

        multiplex.publish(makeRecord("one"), kivl_Context());
        EXPECT_EQ(1, observer.numPublications());
        EXPECT_EQ("one", observer.publication(0).message);

        EXPECT_EQ(0, multiplex.deregisterObserver(&observer));
        // The successful removal makes the one releaseRecords call; the two refused ones that
        // follow must not add to it.
        EXPECT_EQ(1, observer.numReleaseRecordsCalls());
        EXPECT_EQ(1, multiplex.deregisterObserver(&observer));
        EXPECT_EQ(1, multiplex.deregisterObserver(nullptr));
        EXPECT_EQ(1, observer.numReleaseRecordsCalls());
        EXPECT_FALSE(multiplex.isRegistered(&observer));

        multiplex.publish(makeRecord("two"), kivl_Context());
        EXPECT_EQ(1, observer.numPublications());
        // Left registered on purpose of the leak check: locals go in reverse order, so the
        // observer is destroyed first and its registration is freed through observerDestroyed.
        EXPECT_EQ(0, multiplex.registerObserver(&observer));
    }
    // Checked after the inner block, once both the observer and the multiplexer have returned
    // their memory.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(MultiplexObserverTest, ForwardsInAddressOrderWithTheSameContext)
{
    // Registered in reverse address order; called in address order.
    static std::vector<int> s_calls;
    // Overrides the handle form of publish alone; the using declaration keeps the base's record
    // form from being hidden. A local class cannot use the function's automatic variables, which
    // is why s_calls is static.
    struct Numbered : kivl_Observer {
        int d_number = 0;
        void publish(const kivl_RecordHandle &, const kivl_Context &) override
        {
            s_calls.push_back(d_number);
        }
        using kivl_Observer::publish;
    };
    // Array elements lie at rising addresses, so address order equals the order of d_number.
    Numbered observers[4];
    for (int i = 0; i < 4; ++i) {
        observers[i].d_number = i;
    }
    kivl_MultiplexObserver multiplex;
    // Registers 3, 2, 1, 0, so forwarding in registration order would fail the sorted check below,
    // which expects 0, 1, 2, 3.
    for (int i = 3; i >= 0; --i) {
        multiplex.registerObserver(&observers[i]);
    }
    kivl_TestObserver recorder;
    multiplex.registerObserver(&recorder);
    const kivl_Context context(kivl_Transmission::e_TRIGGER_ALL, 3, 7);
    multiplex.publish(makeRecord("x"), context);
    // Five observers are registered, but the recorder does not write to s_calls, so four entries
    // are expected.
    ASSERT_EQ(4u, s_calls.size());
    EXPECT_TRUE(std::is_sorted(s_calls.begin(), s_calls.end()));
    EXPECT_EQ(context, recorder.publication(0).context);
}

TEST(MultiplexObserverTest, ReleaseRecordsReachesEveryObserver)
{
    kivl_MultiplexObserver multiplex;
    // Constructed with true, these observers hold on to the handles they receive, which gives
    // releaseRecords something to drop.
    kivl_TestObserver      a(true);
    kivl_TestObserver      b(true);
    multiplex.registerObserver(&a);
    multiplex.registerObserver(&b);
    multiplex.publish(makeRecord("kept"), kivl_Context());
    EXPECT_EQ(1, a.numKeptHandles());
    multiplex.releaseRecords();
    EXPECT_EQ(0, a.numKeptHandles());
    EXPECT_EQ(0, b.numKeptHandles());
    EXPECT_EQ(1, a.numReleaseRecordsCalls());
    EXPECT_EQ(1, b.numReleaseRecordsCalls());
}

// The observer deregisters itself when destroyed: it is never called again,
// and the multiplexer still reports it, each time, and goes on with the
// others.
TEST(MultiplexObserverTest, DestroyedObserverIsNeverCalledAndIsReported)
{
    kyrma::TestAllocator   ta;
    kivl_MultiplexObserver multiplex(&ta);
    kivl_TestObserver      survivor;
    auto doomed = std::make_unique<kivl_TestObserver>();
    multiplex.registerObserver(doomed.get());
    multiplex.registerObserver(&survivor);
    const auto blocksWithBoth = ta.numBlocksInUse();
    doomed.reset();
    EXPECT_EQ(1, multiplex.numRegisteredObservers());
    // Each registration costs the same blocks, a Registration and a map node, so losing one of two
    // observers must halve the count, for example from 4 to 2.
    EXPECT_EQ(blocksWithBoth / 2, ta.numBlocksInUse())
        << "the registration of the destroyed observer is freed";

    multiplex.publish(makeRecord("after"), kivl_Context());
    EXPECT_EQ(1, survivor.numPublications());

    // The second round shows that reporting does not reset the count: the error line appears once
    // again, and the survivor is still reached.
    for (int round = 1; round <= 2; ++round) {
        testing::internal::CaptureStderr();
        multiplex.releaseRecords();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, countOf(err, k_DESTROYED_LINE)) << err;
        EXPECT_EQ(round, survivor.numReleaseRecordsCalls());
    }
}

// Either may go first; nothing dangles (the address sanitizer would say).
TEST(MultiplexObserverTest, MultiplexerMayGoBeforeItsObservers)
{
    auto observer  = std::make_unique<kivl_TestObserver>();
    auto multiplex = std::make_unique<kivl_MultiplexObserver>();
    auto outer     = std::make_unique<kivl_MultiplexObserver>();
    multiplex->registerObserver(observer.get());
    // A multiplexer is itself an observer, so it can be registered with another one; the record
    // then passes through both to the innermost observer.
    outer->registerObserver(multiplex.get());
    outer->publish(makeRecord("nested"), kivl_Context());
    EXPECT_EQ(1, observer->numPublications());

    multiplex.reset();  // leaves the outer one, forgets its own
    EXPECT_EQ(0, outer->numRegisteredObservers());
    outer->publish(makeRecord("gone"), kivl_Context());
    // The inner multiplexer detached its registration when it was destroyed, so this observer has
    // no link left that points at freed memory.
    observer.reset();
}

TEST(MultiplexObserverTest, DeprecationWarningOncePerProcess)
{
    // In this style the child process runs the test binary anew instead of continuing from a fork,
    // so the warning flag starts out set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that no other test has used the record form yet.
    EXPECT_EXIT(
        {
            kivl_MultiplexObserver multiplex;
            kivl_Record            record;
            testing::internal::CaptureStderr();
            for (int i = 0; i < 3; ++i) {
                // The first of the three calls clears the flag and prints; the other two stay
                // silent, so the count must be 1 for the child to exit with 0.
                multiplex.publish(record, kivl_Context());
            }
            const std::string err = testing::internal::GetCapturedStderr();
            const int n = countOf(
                err,
                "WARNING: kivl_MultiplexObserver: this publish method is "
                "deprecated, please use the alternative publish overload.\n");
            std::exit(n == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Publishers, a registrar and a destroyer work at once; the permanently
// registered observer gets every record exactly once.
TEST(MultiplexObserverTest, ConcurrentPublishRegisterAndDestroy)
{
    const int              k_PUBLISHERS = 4;
    const int              k_RECORDS    = 500;
    kivl_MultiplexObserver multiplex;
    kivl_TestObserver      permanent;
    multiplex.registerObserver(&permanent);
    auto doomed = std::make_unique<kivl_TestObserver>();
    multiplex.registerObserver(doomed.get());

    // Four publishers, the registrar and the destroyer make six threads, released together so that
    // their work overlaps.
    std::barrier<>           start(k_PUBLISHERS + 2);
    std::vector<std::thread> threads;
    for (int p = 0; p < k_PUBLISHERS; ++p) {
        threads.emplace_back([&] {
            // Each publisher makes one record before the barrier and publishes that same record
            // 500 times.
            kivl_RecordHandle record = makeRecord("r");
            start.arrive_and_wait();
            for (int i = 0; i < k_RECORDS; ++i) {
                multiplex.publish(record, kivl_Context());
            }
        });
    }
    threads.emplace_back([&] {
        // Lives on this thread's stack; every pass ends with a deregistration, so it is no longer
        // registered when the thread ends.
        kivl_TestObserver transient;
        start.arrive_and_wait();
        for (int i = 0; i < 100; ++i) {
            multiplex.registerObserver(&transient);
            multiplex.deregisterObserver(&transient);
        }
    });
    threads.emplace_back([&] {
        start.arrive_and_wait();
        // Removing the entry takes the write lock, so the destruction has to wait for publications
        // in progress.
        doomed.reset();
    });
    // The lambdas capture the test's locals by reference, so all threads must be joined before
    // those locals are checked or destroyed.
    for (std::thread &thread : threads) {
        thread.join();
    }
    // 4 publishers times 500 records gives 2000, whatever the other two threads did meanwhile.
    EXPECT_EQ(k_PUBLISHERS * k_RECORDS, permanent.numPublications());
    EXPECT_EQ(1, multiplex.numRegisteredObservers());
}

}  // close unnamed namespace
