/*
 * Checks the results, last errors and side effects of the wait functions on in-process events and
 * mutexes, and the handle rules that waits depend on. Tests that need a blocked thread start one,
 * hold back until it is registered as a waiter, and only then signal, close or move the clock, so
 * their outcome does not hang on a chosen delay. Thread results are plain variables that are read
 * after the join. The clock is shared by the whole process, so the test that takes it over hands
 * it back at its end.
 */
#include <winbase_wait.h>

#include <winbase_clock.h>
#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_object.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winbase_thread.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

// The second argument of CreateEventW is the manual-reset flag; with FALSE, the wait that takes
// the event also resets it.
HANDLE autoEvent(BOOL signalled = FALSE)
{
    return CreateEventW(nullptr, FALSE, signalled, nullptr);
}

HANDLE manualEvent(BOOL signalled = FALSE)
{
    return CreateEventW(nullptr, TRUE, signalled, nullptr);
}

// Blocks until `count` threads sleep in waits (a gate, not a sleep).
void awaitSleepers(std::size_t count)
{
    // A wait registers with its objects first and with the clock last, so a thread counted here is
    // already known to the objects it waits for. The count covers the whole process, so a wait
    // left over from elsewhere would open the gate too early.
    while (winbase::ObjectLock::clockWaiterCount() < count) {
        std::this_thread::yield();
    }
}

// A mutex abandoned by a thread that ended owning it.
HANDLE abandonedMutex()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The wait takes the free mutex and the thread ends without ReleaseMutex. The join makes sure
    // that the owner is gone before the handle is returned.
    std::thread([mutex] { EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)); }).join();
    return mutex;
}

TEST(WinbaseWait, ResultsAndErrorsTable)
{
    HANDLE signalled = manualEvent(TRUE);
    HANDLE quiet     = manualEvent(FALSE);
    HANDLE closed    = manualEvent(TRUE);
    CloseHandle(closed);
    // Opened with full access, so the refusal expected below comes from the kind of object and not
    // from a missing right.
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    // Serves two cases: a count of 65 is over the limit of 64 and fails before any handle is
    // looked up, while a count of 2 passes that check and fails because both entries name the same
    // object.
    std::vector<HANDLE> many(65, signalled);
    std::vector<HANDLE> distinct;
    for (int i = 0; i < 64; ++i) {
        // Only the last event is set, so the scan has to pass 63 unset ones and returns 0 + 63 =
        // 63, which also shows that exactly 64 handles are accepted.
        distinct.push_back(manualEvent(i == 63));
    }

    const struct {
        const char   *name;
        DWORD         count;
        const HANDLE *handles;
        BOOL          waitAll;
        DWORD         expected;
        DWORD         error;
    } cases[] = {
        {"signalled", 1, &signalled, FALSE, WAIT_OBJECT_0, 0},
        {"time-out 0", 1, &quiet, FALSE, WAIT_TIMEOUT, 0},
        {"0 handles", 0, &signalled, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"65 handles", 65, many.data(), FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"64 handles", 64, distinct.data(), FALSE, WAIT_OBJECT_0 + 63, 0},
        {"closed", 1, &closed, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"duplicate", 2, many.data(), FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"wait all", 1, &signalled, TRUE, WAIT_FAILED, ERROR_NOT_SUPPORTED},
        {"thread object", 1, &thread, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Cleared for every case, because the successful and timed-out waits are expected to leave
        // the last error at 0.
        SetLastError(0);
        // INFINITE: a failing wait must fail at once, never block.
        const DWORD timeout = c.expected == WAIT_FAILED ? INFINITE : 0;
        EXPECT_EQ(c.expected, WaitForMultipleObjectsEx(c.count, c.handles, c.waitAll, timeout, TRUE))
            << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }

    HANDLE abandoned = abandonedMutex();
    // The unset event comes first, so the abandoned mutex is found at index 1 and the result is
    // 0x80 + 1 = 0x81. Once it is released, the same wait gives plain 1.
    HANDLE pair[]    = {quiet, abandoned};
    EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, pair, FALSE, 0)) << "abandoned";
    EXPECT_TRUE(ReleaseMutex(abandoned));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, pair, FALSE, 0)) << "reported once";
    EXPECT_TRUE(ReleaseMutex(abandoned));

    for (HANDLE h : distinct) {
        CloseHandle(h);
    }
    for (HANDLE h : {signalled, quiet, thread, abandoned}) {
        CloseHandle(h);
    }
}

TEST(WinbaseWait, LowestIndexWinsAndOnlyItIsAcquired)
{
    HANDLE events[] = {autoEvent(FALSE), autoEvent(TRUE), autoEvent(TRUE)};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, events, FALSE, 0));
    // This wait also resets index 2, so all three events are unset when the second half begins.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[2], 0)) << "index 2 was taken too";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(events[1], 0)) << "index 1 was not reset";

    HANDLE mutex   = CreateMutexW(nullptr, FALSE, nullptr);
    // events[0] is unset, the mutex is free and events[1] is set again, so the scan stops at the
    // mutex and must leave the event behind it set.
    HANDLE mixed[] = {events[0], mutex, events[1]};
    SetEvent(events[1]);
    std::thread([&] {
        EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, mixed, FALSE, 0));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[1], 0)) << "event taken too";
        EXPECT_TRUE(ReleaseMutex(mutex));
    }).join();
    for (HANDLE h : {events[0], events[1], events[2], mutex}) {
        CloseHandle(h);
    }
}

TEST(WinbaseWait, AutoEventReleasesOneWaiterManualReleasesAll)
{
    constexpr int      k_WAITERS = 4;
    for (bool manual : {false, true}) {
        HANDLE           event = manual ? manualEvent() : autoEvent();
        HANDLE           stop  = manualEvent();
        // The event under test has index 0, so a waiter freed by the stop event returns 1 and is
        // not counted as released.
        HANDLE           pair[] = {event, stop};
        std::atomic<int> released{0};
        // Counted down after the increment, so once it opens the number in released is final.
        std::latch       done(k_WAITERS);
        std::vector<std::thread> threads;
        for (int i = 0; i < k_WAITERS; ++i) {
            threads.emplace_back([&] {
                if (WaitForMultipleObjects(2, pair, FALSE, INFINITE) == WAIT_OBJECT_0) {
                    ++released;
                }
                done.count_down();
            });
        }
        awaitSleepers(k_WAITERS);
        SetEvent(event);
        if (manual) {
            done.wait();
            EXPECT_EQ(k_WAITERS, released.load()) << "manual: all waiters go";
        }
        else {
            // The latch cannot be used here: three of the four waiters are still blocked and would
            // never count it down.
            while (released.load() == 0) {  // the one released waiter
                std::this_thread::yield();
            }
            // The released thread has left the clock's list, so 4 - 1 = 3 remain, and the auto
            // event must not have let any of them go.
            awaitSleepers(k_WAITERS - 1);
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "auto: it reset";
            // Frees the three remaining waiters; without it their infinite waits would keep the
            // latch and the joins below from finishing.
            SetEvent(stop);
            done.wait();
            EXPECT_EQ(1, released.load()) << "auto: exactly one waiter goes";
        }
        for (std::thread& t : threads) {
            t.join();
        }
        CloseHandle(event);
        CloseHandle(stop);
    }
}

TEST(WinbaseWait, ResetEventAndManualStaysSignalled)
{
    HANDLE event = manualEvent(TRUE);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "manual stays set";
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

TEST(WinbaseWait, MutexIsRecursiveAndOwned)
{
    // Created as owned by this thread, which is level one; the wait below adds level two, so two
    // releases are needed to free it and a third must fail.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "recursion";
    std::thread([mutex] {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 0)) << "owned elsewhere";
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    }).join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([mutex] {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 0)) << "one level still held";
    }).join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex)) << "released more often than taken";
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    std::thread([mutex] {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "free now";
        EXPECT_TRUE(ReleaseMutex(mutex));
    }).join();
    CloseHandle(mutex);
}

// Has the signature that pthread_create wants. It takes two levels and releases neither, so a
// thread that ends after it abandons the mutex.
void *takeMutex(void *mutex)
{
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(static_cast<HANDLE>(mutex), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(static_cast<HANDLE>(mutex), 0));
    return nullptr;
}

TEST(WinbaseWait, AbandonmentByAnyThreadWakesAWaiterOnce)
{
    // A std::thread owner ends with two levels held while a waiter sleeps.
    HANDLE     mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The first latch keeps the waiter from starting before the mutex is owned; the second keeps
    // the owner alive until the waiter sleeps, so that the abandonment has to wake it.
    std::latch owned(1);
    std::latch end(1);
    std::thread owner([&] {
        takeMutex(mutex);
        owned.count_down();
        end.wait();
    });
    owned.wait();
    DWORD      result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(mutex, INFINITE);
                             EXPECT_TRUE(ReleaseMutex(mutex)); });
    awaitSleepers(1);
    end.count_down();
    owner.join();
    waiter.join();
    EXPECT_EQ(WAIT_ABANDONED_0, result);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "abandonment reported once";
    EXPECT_TRUE(ReleaseMutex(mutex));

    pthread_t thread;
    // A raw pthread, to show that abandonment is noticed without std::thread being involved.
    ASSERT_EQ(0, pthread_create(&thread, nullptr, &takeMutex, mutex));
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 0)) << "pthread owner";
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    // The ended thread held two levels, but the wait above gave this thread a single one, which
    // the first release used up.
    EXPECT_FALSE(ReleaseMutex(mutex)) << "the new owner holds one level only";
    CloseHandle(mutex);
}

TEST(WinbaseWait, WaitKeepsObjectAliveAfterClose)
{
    HANDLE event = autoEvent();
    // A second handle to the same event, needed to signal it after the handle used by the waiter
    // is closed.
    HANDLE copy  = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    DWORD       result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    awaitSleepers(1);
    // The sleeping wait resolved its handle at the start and holds its own reference, so it does
    // not look the closed handle up again.
    ASSERT_TRUE(CloseHandle(event));
    ASSERT_TRUE(SetEvent(copy));
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result);
    CloseHandle(copy);
}

TEST(WinbaseWait, TimeOutsFollowTheLayerClock)
{
    HANDLE          event = autoEvent();
    // Read before the wait works out its deadline, so the time measured cannot be shorter than the
    // 20 ms asked for.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 20));
    EXPECT_GE(GetTickCount64() - start, 20u) << "returned before its time-out";

    winbase::TickClock::setManual(1000);
    DWORD       first = 0;
    std::thread early([&] { first = WaitForSingleObject(event, 1000); });
    // The deadline, 1000 + 1000 = 2000, is fixed before the thread shows up as a clock waiter, so
    // advancing after this gate cannot move it.
    awaitSleepers(1);
    // Takes the clock to 1999, one tick short of 2000, so the wait must still be there to receive
    // the event.
    winbase::TickClock::advance(999);
    SetEvent(event);
    early.join();
    EXPECT_EQ(WAIT_OBJECT_0, first) << "timed out before the clock reached its end";

    DWORD       second = 0;
    std::thread late([&] { second = WaitForSingleObject(event, 1000); });
    awaitSleepers(1);
    // The early wait reset the event, and this one began at 1999 with its deadline at 2999; the
    // clock now reaches exactly that value, which counts as timed out.
    winbase::TickClock::advance(1000);
    late.join();
    EXPECT_EQ(WAIT_TIMEOUT, second);
    winbase::TickClock::useSystem();
    CloseHandle(event);
}

TEST(WinbaseWait, NamedObjectsAreRefused)
{
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateEventW(nullptr, FALSE, FALSE, u"Global\\x"));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"m"));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
}

TEST(WinbaseWait, DuplicateHandleRules)
{
    HANDLE event = autoEvent();
    HANDLE copy  = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_NE(event, copy);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event)) << "source closed";
    // The event stays set until the wait on the third handle takes it, which proves that both
    // handles name one object.
    EXPECT_TRUE(SetEvent(copy));

    HANDLE weak = nullptr;  // no SYNCHRONIZE right
    // Without DUPLICATE_SAME_ACCESS the access named here applies, so the handle can set the event
    // but not wait on it.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &weak,
                                EVENT_MODIFY_STATE, FALSE, 0));
    SetLastError(0);
    // Refused while the handles are resolved, before any object is acquired, so the event remains
    // set.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(weak, 0));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

    // A handle to our own process with PROCESS_DUP_HANDLE counts as ours.
    HANDLE self   = OpenProcess(PROCESS_DUP_HANDLE, FALSE, GetCurrentProcessId());
    HANDLE third  = nullptr;
    ASSERT_TRUE(DuplicateHandle(self, copy, GetCurrentProcess(), &third, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(third, 0));

    // The parent serves as a process other than this one that can be opened.
    HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(getppid()));
    ASSERT_NE(nullptr, parent);
    HANDLE out = nullptr;
    SetLastError(0);
    // In another process handles are descriptors: one it does not have.
    EXPECT_FALSE(DuplicateHandle(parent, reinterpret_cast<HANDLE>(std::intptr_t(INT_MAX)),
                                 GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), copy, parent, &out, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());

    // Names this very process but lacks PROCESS_DUP_HANDLE, so the missing right alone causes the
    // refusal.
    HANDLE noDup = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(noDup, copy, GetCurrentProcess(), &out, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

    // The first handle is left out because DUPLICATE_CLOSE_SOURCE already closed it.
    for (HANDLE h : {copy, weak, self, third, parent, noDup}) {
        CloseHandle(h);
    }
}

}  // close unnamed namespace
