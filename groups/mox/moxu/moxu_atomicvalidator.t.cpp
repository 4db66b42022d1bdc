/*
 * Checks the validator's word and its waiting, first on one thread and then with guards held by
 * others. Entered guards add 2 each and the poison adds 1, so the expected counts can be read as 2
 * * guards + poison. Latches hold a guard inside while another thread invalidates, which makes the
 * waiting visible before the guard is let go. The last test drops that control and races many
 * short guards against one `invalidate`.
 */
#include <moxu_atomicvalidator.h>

#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

using moxu::AtomicValidator;
using moxu::AtomicValidatorGuard;

TEST(AtomicValidator, GuardsCountTwiceAndLeaveNothingBehind)
{
    AtomicValidator validator;
    {
        AtomicValidatorGuard first(&validator);
        AtomicValidatorGuard second(&validator);
        EXPECT_TRUE(first.isValid());
        EXPECT_TRUE(second.isValid());
        // Two guards inside, no poison: 2 * 2 = 4.
        EXPECT_EQ(4, validator.count());
    }
    EXPECT_EQ(0, validator.count());

    AtomicValidatorGuard none(nullptr);
    EXPECT_FALSE(none.isValid());
}

TEST(AtomicValidator, InvalidateWithNoGuardReturnsAtOnce)
{
    AtomicValidator validator;
    validator.invalidate();
    EXPECT_EQ(1, validator.count());
    AtomicValidatorGuard late(&validator);
    EXPECT_FALSE(late.isValid());
    // The refused guard is still alive here and has added nothing; its destructor will subtract
    // nothing either, or the word would fall below 1.
    EXPECT_EQ(1, validator.count());
}

TEST(AtomicValidator, ASecondInvalidateIsAViolationAndKeepsThePoison)
{
    AtomicValidator validator;
    validator.invalidate();
    {
        // The recorder takes the violation, so the handler returns and the test can look at the
        // word afterwards.
        kyrs::ViolationRecorder violations;
        validator.invalidate();
        ASSERT_EQ(1, violations.count());
        EXPECT_EQ("!(d_count & 1)", violations.texts()[0]);
        EXPECT_EQ("moxu_atomicvalidator.cpp", violations.files()[0]);
    }
    // A second addition would have made the word 2, which reads as one guard inside and no poison.
    EXPECT_EQ(1, validator.count()) << "the poison bit must stay set";
    AtomicValidatorGuard late(&validator);
    EXPECT_FALSE(late.isValid());
}

TEST(AtomicValidator, InvalidateWaitsForTheGuardsInside)
{
    AtomicValidator   validator;
    std::latch        entered(1);
    std::latch        leave(1);
    std::atomic<bool> done(false);
    std::thread       callback([&] {
        AtomicValidatorGuard guard(&validator);
        EXPECT_TRUE(guard.isValid());
        entered.count_down();
        leave.wait();
    });
    // The guard must be inside before the owner starts; otherwise `invalidate` could win the race
    // and the guard would be refused.
    entered.wait();
    std::thread owner([&] {
        validator.invalidate();
        done = true;
    });
    // The owner has set the poison (bit 0) before it starts waiting.
    while (!(validator.count() & 1)) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(done.load());
    // Poison 1 plus one guard, 2, gives 3. A refused guard must leave that unchanged, or the owner
    // would wait for a guard that never entered.
    EXPECT_EQ(3, validator.count());
    {
        AtomicValidatorGuard late(&validator);
        EXPECT_FALSE(late.isValid());
    }
    // The guard has to be let go before the owner is joined, since the owner spins until it
    // leaves.
    leave.count_down();
    owner.join();
    callback.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(1, validator.count());
}

TEST(AtomicValidator, InvalidateFromInsideAGuardWaitsOnlyForTheOthers)
{
    AtomicValidator   validator;
    std::latch        entered(1);
    std::latch        leave(1);
    std::atomic<bool> done(false);
    std::thread       other([&] {
        AtomicValidatorGuard guard(&validator);
        entered.count_down();
        leave.wait();
    });
    entered.wait();
    std::thread owner([&] {
        AtomicValidatorGuard own(&validator);   // the owner's own callback
        ASSERT_TRUE(own.isValid());
        // With both guards inside the word is 5, and 5 >> 1 = 2 exceeds the 1 held here, so the
        // call waits. When the other guard leaves, the word is 3, 3 >> 1 = 1, and it returns.
        validator.invalidate(1);
        done = true;
        EXPECT_EQ(3, validator.count()) << "its own guard is still inside";
    });
    // Poisoned, the owner's guard and the other thread's inside.
    while (validator.count() != 5) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(done.load()) << "the other thread's guard is still inside";
    leave.count_down();
    owner.join();
    other.join();
    EXPECT_TRUE(done.load());
    // The owner's guard left at the end of its lambda, after `invalidate`, which leaves the poison
    // alone.
    EXPECT_EQ(1, validator.count());

    // Alone inside its own guard, it returns at once.
    AtomicValidator alone;
    {
        AtomicValidatorGuard own(&alone);
        alone.invalidate(1);
        EXPECT_EQ(3, alone.count());
    }
    EXPECT_EQ(1, alone.count());
}

TEST(AtomicValidator, NoGuardWorksAfterInvalidateReturns)
{
    // Many threads enter and leave while the owner invalidates: once
    // `invalidate` has returned, no guard is inside and none gets in.
    for (int round = 0; round < 20; ++round) {
        // A validator can be invalidated once, so each round needs its own.
        AtomicValidator   validator;
        std::atomic<bool> invalidated(false);
        std::atomic<int>  lateEntries(0);
        // Four workers and this thread meet here, so that the entries overlap the invalidation as
        // far as possible.
        std::latch        start(5);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < 500; ++i) {
                    AtomicValidatorGuard guard(&validator);
                    // The guard is still inside while the flag is read. Seeing the flag set would
                    // mean that `invalidate` had returned without waiting for this guard, or had
                    // let it in later.
                    if (guard.isValid() && invalidated.load()) {
                        ++lateEntries;
                    }
                }
            });
        }
        start.arrive_and_wait();
        validator.invalidate();
        // Set after `invalidate` has returned; set any earlier, it would count guards that are
        // still allowed to be inside.
        invalidated = true;
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(0, lateEntries.load()) << "round " << round;
        EXPECT_EQ(1, validator.count());
    }
}

}  // namespace
