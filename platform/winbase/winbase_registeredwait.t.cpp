/*
 * Tests registered waits from registration to withdrawal: single and repeated callbacks, many
 * registrations at once, object lifetime, unregistering before, during and inside a callback, and
 * refused arguments. Callbacks run on the wait thread and report through atomics and latches in a
 * context struct on the test's stack. Each test therefore makes sure that its callback has
 * returned, by a waiting unregister or by `flushWaitThread`, before that struct goes away.
 */
#include <winbase_registeredwait.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>
#include <winbase_thread.h>
#include <winbase_wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// What `countCall` records. The members are atomics or a latch because the wait thread writes them
// while the test thread reads them.
struct Probe {
    std::atomic<int>   calls{0};
    std::atomic<DWORD> thread{0};
    // Starts at -1, which is neither TRUE nor FALSE, so a FALSE seen later must have been stored
    // by the callback.
    std::atomic<int>   timerOrWaitFired{-1};
    std::latch         called{1};
};

void countCall(PVOID context, BOOLEAN timerOrWaitFired)
{
    auto *probe = static_cast<Probe *>(context);
    probe->thread.store(GetCurrentThreadId());
    probe->timerOrWaitFired.store(timerOrWaitFired);
    // `fetch_add` returns the old value, so only the first call counts the latch down; taking a
    // latch below zero is undefined. Counting down last makes the values stored above visible to
    // the thread that waits on it.
    if (probe->calls.fetch_add(1) == 0) {
        probe->called.count_down();
    }
}

TEST(WinbaseRegisteredWait, CallbackRunsOnceOnAnotherThread)
{
    for (ULONG flags : {WT_EXECUTEONLYONCE, WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD}) {
        // Auto-reset and initially unset: a wait that succeeds consumes the signal, which lets the
        // test see who took it.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Probe  probe;
        HANDLE wait = nullptr;
        ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &countCall, &probe, INFINITE, flags));
        ASSERT_NE(nullptr, wait);
        SetEvent(event);
        probe.called.wait();
        EXPECT_NE(GetCurrentThreadId(), probe.thread.load()) << flags;
        EXPECT_EQ(FALSE, probe.timerOrWaitFired.load());
        // The wait acquired the auto event; once fired it watches no more.
        EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
        SetEvent(event);
        // With a time-out of 0 this succeeds only if the event is still set, so a callback that
        // had taken the second signal would show up as a time-out.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "a second callback took it";
        EXPECT_EQ(1, probe.calls.load());
        CloseHandle(event);
    }
}

TEST(WinbaseRegisteredWait, ManyRegistrationsAllFire)
{
    constexpr int       k_COUNT = 100;
    std::vector<HANDLE> events, waits;
    // Sized once and never grown: a Probe cannot be copied or moved, and the registrations hold
    // pointers to the elements.
    std::vector<Probe>  probes(k_COUNT);
    for (int i = 0; i < k_COUNT; ++i) {
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE wait = nullptr;
        ASSERT_TRUE(RegisterWaitForSingleObject(&wait, events[i], &countCall, &probes[i],
                                                INFINITE, WT_EXECUTEONLYONCE));
        waits.push_back(wait);
    }
    // Signals in the reverse of the registration order, so the callbacks cannot depend on the list
    // being served from the front.
    for (int i = k_COUNT - 1; i >= 0; --i) {
        SetEvent(events[i]);
    }
    for (int i = 0; i < k_COUNT; ++i) {
        probes[i].called.wait();
        EXPECT_TRUE(UnregisterWaitEx(waits[i], INVALID_HANDLE_VALUE));
        EXPECT_EQ(1, probes[i].calls.load()) << i;
        CloseHandle(events[i]);
    }
}

TEST(WinbaseRegisteredWait, UnregisterBeforeSignalMeansNoCallback)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Probe  probe;
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &countCall, &probe, INFINITE,
                                            WT_EXECUTEONLYONCE));
    // Nothing is running, so this returns TRUE at once and the signal that follows finds no one
    // armed.
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "the dead registration took it";
    EXPECT_EQ(0, probe.calls.load());
    SetLastError(0);
    EXPECT_FALSE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE)) << "ended twice";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(event);
}

TEST(WinbaseRegisteredWait, RegistrationKeepsObjectAliveAfterClose)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE copy  = nullptr;
    // A second handle to the same event, needed to signal it after the first handle is closed.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    Probe  probe;
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &countCall, &probe, INFINITE,
                                            WT_EXECUTEONLYONCE));
    ASSERT_TRUE(CloseHandle(event));
    SetEvent(copy);
    probe.called.wait();
    EXPECT_EQ(1, probe.calls.load());
    // The latch opens while the callback is still inside `countCall`; waiting here keeps `probe`
    // alive until it has returned.
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    CloseHandle(copy);
}

// Returns once every callback that the wait thread had started has
// returned: callbacks run one at a time on it, so a later one running
// proves the earlier ones ended.
void flushWaitThread()
{
    // Manual-reset and already set, so the callback is due as soon as the wait is armed.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    Probe  probe;
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &countCall, &probe, INFINITE,
                                            WT_EXECUTEONLYONCE));
    probe.called.wait();
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    CloseHandle(event);
}

// Lets a test hold a callback open: `entered` tells that it has started, `release` lets it go on,
// and `finished` is set as its last step.
struct Blocker {
    std::latch         entered{1};
    std::latch         release{1};
    std::atomic<bool>  finished{false};
};

void blockInCallback(PVOID context, BOOLEAN)
{
    auto *blocker = static_cast<Blocker *>(context);
    blocker->entered.count_down();
    blocker->release.wait();
    blocker->finished.store(true);
}

TEST(WinbaseRegisteredWait, UnregisterWaitsForARunningCallback)
{
    // Created set, so the callback starts without a SetEvent.
    HANDLE  event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    Blocker blocker;
    HANDLE  wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &blockInCallback, &blocker, INFINITE,
                                            WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD));
    blocker.entered.wait();
    // Plain variables suffice, because the test reads them only after joining the thread that
    // writes them.
    bool        finishedAtReturn = false;
    BOOL        result           = FALSE;
    std::thread unregister([&] {
        result           = UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
        finishedAtReturn = blocker.finished.load();
    });
    // The call has begun once the registration's handle is gone.
    while (winbase::HandleTable::lookup(wait, nullptr)) {
        std::this_thread::yield();
    }
    // Released only after the handle has left the table, so the callback is still blocked when the
    // unregistering thread gets to its check of `d_running`.
    blocker.release.count_down();
    unregister.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(finishedAtReturn) << "returned while the callback still ran";
    CloseHandle(event);
}

TEST(WinbaseRegisteredWait, UnregisterWithoutWaitingReportsPending)
{
    HANDLE  event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    Blocker blocker;
    HANDLE  wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, &blockInCallback, &blocker, INFINITE,
                                            WT_EXECUTEONLYONCE));
    blocker.entered.wait();
    SetLastError(0);
    // A null completion event asks not to wait, and the callback is known to be blocked, so the
    // answer must be pending.
    EXPECT_FALSE(UnregisterWaitEx(wait, nullptr));
    EXPECT_EQ(ERROR_IO_PENDING, GetLastError());
    blocker.release.count_down();
    // The unregister did not wait, so this keeps `blocker` alive until the callback has finished
    // with it.
    flushWaitThread();
    EXPECT_TRUE(blocker.finished.load());
    CloseHandle(event);
}

struct SelfUnregister {
    HANDLE            wait = nullptr;
    std::latch        registered{1};
    std::latch        done{1};
    BOOL              result = TRUE;
    DWORD             error  = 0;
};

void unregisterSelf(PVOID context, BOOLEAN)
{
    auto *self = static_cast<SelfUnregister *>(context);
    // The event is already set, so the callback may start before RegisterWaitForSingleObject has
    // stored the handle in `self->wait`; the latch holds it until then.
    self->registered.wait();
    SetLastError(0);
    // Asks to wait for the callback that is making this very call, which is answered with FALSE
    // instead of a deadlock.
    self->result = UnregisterWaitEx(self->wait, INVALID_HANDLE_VALUE);
    self->error  = GetLastError();
    self->done.count_down();
}

TEST(WinbaseRegisteredWait, UnregisterFromInsideNeverHangs)
{
    HANDLE         event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SelfUnregister self;
    ASSERT_TRUE(RegisterWaitForSingleObject(&self.wait, event, &unregisterSelf, &self, INFINITE,
                                            WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD));
    self.registered.count_down();
    self.done.wait();
    // `done` is counted down inside the callback, so `self` must stay until the callback has
    // really returned.
    flushWaitThread();
    EXPECT_FALSE(self.result);
    EXPECT_EQ(ERROR_IO_PENDING, self.error);
    SetLastError(0);
    // The call from inside reported pending, yet it had already removed the handle, so a second
    // call finds nothing.
    EXPECT_FALSE(UnregisterWaitEx(self.wait, INVALID_HANDLE_VALUE)) << "already ended";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(event);
}

struct Repeats {
    HANDLE           event = nullptr;
    std::atomic<int> calls{0};
    std::latch       thirdCall{1};
};

// Resets the manual event on its third call: the wait calls back while the
// event stays set, and no more once it is reset.
void resetOnThird(PVOID context, BOOLEAN)
{
    auto *r = static_cast<Repeats *>(context);
    // On the third call `fetch_add` returns 2, and 2 + 1 = 3. Resetting before the callback
    // returns means the wait is armed again on an unset event.
    if (3 == r->calls.fetch_add(1) + 1) {
        ResetEvent(r->event);
        r->thirdCall.count_down();
    }
}

TEST(WinbaseRegisteredWait, RepeatingWaitCallsBackWhileSignalled)
{
    Repeats repeats;
    repeats.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE  wait  = nullptr;
    // Without WT_EXECUTEONLYONCE the registration is armed again after each callback.
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, repeats.event, &resetOnThird, &repeats, INFINITE,
                                            WT_EXECUTEINWAITTHREAD | WT_EXECUTELONGFUNCTION));
    SetEvent(repeats.event);
    repeats.thirdCall.wait();
    // Signalled again later: the same registration calls back again.
    SetEvent(repeats.event);
    // Nothing resets the event after the third call, so the count may run past 4; the test waits
    // for at least 4 rather than an exact number.
    while (repeats.calls.load() < 4) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    // Read after the waiting unregister, when the count can no longer change; the reset and new
    // signal below must leave it as it is.
    const int calls = repeats.calls.load();
    ResetEvent(repeats.event);
    SetEvent(repeats.event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(repeats.event, 0));
    EXPECT_EQ(calls, repeats.calls.load()) << "called back after the withdrawal";
    CloseHandle(repeats.event);
}

TEST(WinbaseRegisteredWait, RefusedArguments)
{
    HANDLE event  = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
    HANDLE weak   = nullptr;
    // Grants only EVENT_MODIFY_STATE, so the handle names a waitable event but lacks the
    // SYNCHRONIZE right.
    DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &weak, EVENT_MODIFY_STATE,
                    FALSE, 0);
    Probe  probe;
    const struct {
        const char         *name;
        HANDLE              object;
        WAITORTIMERCALLBACK callback;
        ULONG               timeout;
        ULONG               flags;
        DWORD               error;
    } cases[] = {
        {"finite time-out", event, &countCall, 1000, WT_EXECUTEONLYONCE, ERROR_INVALID_PARAMETER},
        {"other flag", event, &countCall, INFINITE, WT_EXECUTEONLYONCE | 0x20,
         ERROR_INVALID_PARAMETER},
        {"no callback", event, nullptr, INFINITE, WT_EXECUTEONLYONCE, ERROR_INVALID_PARAMETER},
        {"bad handle", reinterpret_cast<HANDLE>(0x7FFFFFFC), &countCall, INFINITE, WT_EXECUTEONLYONCE,
         ERROR_INVALID_HANDLE},
        {"thread", thread, &countCall, INFINITE, WT_EXECUTEONLYONCE, ERROR_INVALID_HANDLE},
        {"no SYNCHRONIZE", weak, &countCall, INFINITE, WT_EXECUTEONLYONCE, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        HANDLE wait = nullptr;
        // Cleared for each case, so an error left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(RegisterWaitForSingleObject(&wait, c.object, c.callback, &probe, c.timeout,
                                                 c.flags))
            << c.name;
        EXPECT_EQ(c.error, GetLastError()) << c.name;
    }
    SetLastError(0);
    // The handle is open but names an event, so the lookup by kind refuses it.
    EXPECT_FALSE(UnregisterWaitEx(event, INVALID_HANDLE_VALUE)) << "not a registration";
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    for (HANDLE h : {event, thread, weak}) {
        CloseHandle(h);
    }
}

}  // close unnamed namespace
