/*
 * Tests the manager's lookups and the records' pairs, first on one thread and then with threads
 * that overlap. The threaded tests use latches and the validator's count, not sleeps, to reach the
 * moment they check. In those counts an odd value marks a validator whose invalidation has begun.
 */
#include <moxu_machinestatemanager.h>

#include <moxu_atomicvalidator.h>
#include <moxu_machinestateobserver.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using moxu::MachineStateManager;
using moxu::MachineStateManager_MachineState;

// Serves only as an address to attach cookies to; the records under test don't call it.
struct Observer : moxu::MachineStateObserver {
    void machineStateChanged(const std::pmr::vector<void *> &) override {}
};

TEST(MachineStateManager, OneRecordPerNameMadeByTheCreationFunction)
{
    kyrma::TestAllocator     allocator;
    // Logs each call of the creation function, so the test can tell a new record from a repeated
    // lookup.
    std::vector<std::string> asked;
    MachineStateManager      machines(
        "here",
        [&asked](std::string_view name) {
            asked.emplace_back(name);
            return name == "down-host" ? 2 : 0;
        },
        &allocator);
    auto first = machines.getMachineState("host-1");
    auto again = machines.getMachineState("host-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_EQ("host-1", first->name());
    EXPECT_TRUE(first->isUp());

    auto local = machines.getMachineState("");
    ASSERT_TRUE(local);
    EXPECT_EQ("here", local->name());
    EXPECT_EQ(local, machines.getMachineState("here"));
    EXPECT_FALSE(machines.getMachineState("down-host")->isUp());
    // Five lookups but three calls: the repeated "host-1" and the explicit "here" found existing
    // records. The empty name was passed on as "here".
    EXPECT_EQ((std::vector<std::string>{"host-1", "here", "down-host"}), asked);
    EXPECT_EQ(3, machines.numMachines());
}

TEST(MachineStateManager, NoLocalNameGivesNothingForAnEmptyName)
{
    int                 calls = 0;
    MachineStateManager machines("", [&calls](std::string_view) {
        ++calls;
        return 0;
    });
    // With no name to resolve to, the lookup returns before it touches the map or the creation
    // function, hence the two zeros below.
    EXPECT_FALSE(machines.getMachineState(""));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, machines.numMachines());

    MachineStateManager none("", MachineStateManager::CreationFunction());
    EXPECT_THROW(none.getMachineState("x"), std::bad_function_call);
}

TEST(MachineStateManager, UpMeansZeroOrOne)
{
    MachineStateManager_MachineState state("m", 0);
    // Covers both up values, their neighbours -1 and 2, and a distant one.
    const struct {
        int  value;
        bool up;
    } cases[] = {{0, true}, {1, true}, {2, false}, {-1, false}, {100, false}};
    for (const auto &c : cases) {
        state.setState(c.value);
        EXPECT_EQ(c.value, state.state());
        EXPECT_EQ(c.up, state.isUp()) << c.value;
    }
}

TEST(MachineStateManager, CookiesAttachOncePerAdditionAndDetachInOrder)
{
    kyrma::TestAllocator             allocator;
    MachineStateManager_MachineState state("m", 0, &allocator);
    Observer                         a;
    Observer                         b;
    int                              c1 = 0;
    int                              c2 = 0;
    state.addObserverCookie(&a, &c1);
    state.addObserverCookie(&a, &c1);
    state.addObserverCookie(&a, &c2);
    state.addObserverCookie(&b, &c2);
    // Four additions, but the count is of observers, not pairs.
    EXPECT_EQ(2, state.numObservers());

    std::pmr::vector<void *> cookies;
    state.cookiesOf(&cookies, &a);
    EXPECT_EQ((std::pmr::vector<void *>{&c1, &c1, &c2}), cookies);

    std::shared_ptr<moxu::AtomicValidator> firstValidator =
                                                    state.validatorOf(&a, &c1);
    state.removeObserverCookie(&a, &c1);
    // No guard was running, so the removal returned at once; it took the count from 0 to 1.
    EXPECT_EQ(1, firstValidator->count()) << "the removed pair's validator";
    std::shared_ptr<moxu::AtomicValidator> second = state.validatorOf(&a, &c1);
    ASSERT_TRUE(second);
    EXPECT_NE(firstValidator, second) << "each addition has its own";
    EXPECT_EQ(0, second->count());
    state.cookiesOf(&cookies, &a);
    EXPECT_EQ((std::pmr::vector<void *>{&c1, &c2}), cookies);

    // At this point `a` holds {c1, c2}. The first call leaves {c2}, the second finds no c1 and
    // changes nothing, so `a` still counts as an observer until c2 goes too.
    state.removeObserverCookie(&a, &c1);
    state.removeObserverCookie(&a, &c1);   // none left: nothing happens
    EXPECT_EQ(2, state.numObservers());
    state.removeObserverCookie(&a, &c2);
    EXPECT_EQ(1, state.numObservers()) << "the last cookie takes the entry";
    state.cookiesOf(&cookies, &a);
    EXPECT_TRUE(cookies.empty());
    EXPECT_FALSE(state.validatorOf(&a, &c2));
    state.removeObserverCookie(&a, &c2);   // never attached now
    EXPECT_EQ(1, state.numObservers());
}

TEST(MachineStateManager, RemovingAPairWaitsForItsRunningWork)
{
    MachineStateManager_MachineState state("m", 0);
    Observer                         observer;
    int                              cookie = 0;
    state.addObserverCookie(&observer, &cookie);
    std::shared_ptr<moxu::AtomicValidator> validator =
                                      state.validatorOf(&observer, &cookie);
    std::latch        entered(1);
    std::latch        finish(1);
    std::atomic<bool> removed(false);
    std::thread       work([&] {
        // Entered before the latch is counted down, so the removal can't start until the guard is
        // in place. It is released when the lambda ends, after the check of `removed`.
        moxu::AtomicValidatorGuard guard(validator.get());
        entered.count_down();
        finish.wait();
        EXPECT_FALSE(removed.load());
    });
    entered.wait();
    std::thread remover([&] {
        state.removeObserverCookie(&observer, &cookie);
        removed = true;
    });
    // Waits until the remover has begun to invalidate. That happens after the pair has been
    // detached and the lock released, so the next check can't run too early, and `numObservers`
    // can take the lock while the remover still waits.
    while (!(validator->count() & 1)) {
        std::this_thread::yield();
    }
    EXPECT_EQ(0, state.numObservers()) << "detached before the wait";
    // Must come before the joins: the worker waits for this latch, and the remover for the
    // worker's guard.
    finish.count_down();
    work.join();
    remover.join();
    EXPECT_TRUE(removed.load());
}

TEST(MachineStateManager, TwoThreadsAskingForANewNameMakeOneRecord)
{
    // A race may not show in one run, so each round starts afresh with a new manager and an
    // unknown name.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int>    calls(0);
        MachineStateManager machines("", [&calls](std::string_view) {
            ++calls;
            return 1;
        });
        std::latch start(2);
        std::shared_ptr<MachineStateManager_MachineState> got[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            // `t` is captured by value because the loop changes it while the threads run; each
            // thread writes its own element of `got`, read only after both joins.
            threads[t] = std::thread([&, t] {
                // Releases both threads together, to make their lookups overlap as far as
                // possible.
                start.arrive_and_wait();
                got[t] = machines.getMachineState("shared");
            });
        }
        threads[0].join();
        threads[1].join();
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(1, calls.load());
    }
}

}  // namespace
