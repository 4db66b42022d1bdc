/*
 * Checks the choice of allocator and the two process-wide settings behind it. Because the
 * verbosity is cached on first use and the flag is never cleared, the tests that touch them do so
 * in a death-test child, which reports its combined result as an exit code; the parent's own
 * settings stay as they were at start. Counting stores show whether a tag was really asked for.
 */
#include <mefma_taggedallocatorutil.h>

#include <mefp_countingtaggedallocatorstore.h>

#include <kemma_countingallocator.h>
#include <kyrma_allocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>
#include <string>

namespace {

using mefma::TaggedAllocatorUtil;

TEST(TaggedAllocatorUtilTest, VerbosityFromTheExactTexts)
{
    // The near misses establish that the comparison is exact: a capital letter, an extra letter or
    // a trailing space falls back to 1, and so does a number.
    struct { const char *text; int verbosity; } cases[] = {
        {nullptr, 1},   {"", 1},       {"detail", 2}, {"debug", 3},
        {"Detail", 1},  {"details", 1}, {"DEBUG", 1},  {"debug ", 1},
        {"1", 1},       {"3", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.verbosity, TaggedAllocatorUtil::verbosityFromText(c.text))
            << "text: " << (c.text ? c.text : "(unset)");
    }
}

// Each case runs in a fresh process (the death-test child re-runs the
// program), so the environment is read there for the first time.
TEST(TaggedAllocatorUtilDeathTest, VerbosityIsReadOnceFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct { const char *text; int verbosity; } cases[] = {
        {"debug", 3}, {"detail", 2}, {"Detail", 1}, {"details", 1}};
    for (const auto &c : cases) {
        // The variable changes to "debug" between the two calls, so in the "detail" case a second
        // reading would give 3 where the cached answer is still 2. The exit code is 0 only when
        // both answers match the table.
        EXPECT_EXIT(
            {
                setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", c.text, 1);
                int first = TaggedAllocatorUtil::verbosity();
                setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "debug", 1);
                int second = TaggedAllocatorUtil::verbosity();
                std::exit(first == c.verbosity && second == first ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "text: " << c.text;
    }
}

// Runs before anything in this program enables tagging (the flag is
// never cleared); checked in a fresh process to be independent of order.
TEST(TaggedAllocatorUtilDeathTest, DisabledTaggingGivesTheAllocatorItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A real store is passed, so the disabled flag is what makes it come back unchanged; zero
    // requests show that it was not even asked.
    EXPECT_EXIT(
        {
            mefp::CountingTaggedAllocatorStore store;
            bool ok = !TaggedAllocatorUtil::isTaggingEnabled()
                      && TaggedAllocatorUtil::allocatorFor(&store, "d_x", 1)
                             == &store
                      && store.numRequests() == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TaggedAllocatorUtilDeathTest, EnabledTaggingAsksTheStoreUpToTheVerbosity)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the variable unset the verbosity is 1: level 1 passes and the store answers, while
    // level 3 is turned away before the store is asked. The null allocator at the end comes back
    // as null, since the cast finds no store in it.
    EXPECT_EXIT(
        {
            unsetenv("MEF_TAGGED_ALLOCATOR_VERBOSITY");
            TaggedAllocatorUtil::enableTagging();
            mefp::CountingTaggedAllocatorStore store;
            kemma::CountingAllocator   plain;
            kyrma::Allocator *tagged =
                       TaggedAllocatorUtil::allocatorFor(&store, "d_x", 1);
            bool ok = TaggedAllocatorUtil::isTaggingEnabled()
                      && tagged == store.countingAllocator("d_x")
                      // level 3 is above verbosity 1: the store itself
                      && TaggedAllocatorUtil::allocatorFor(&store, "d_y", 3)
                             == &store
                      && store.numRequests("d_y") == 0
                      // not a store: that allocator
                      && TaggedAllocatorUtil::allocatorFor(&plain, "d_x", 1)
                             == &plain
                      && TaggedAllocatorUtil::allocatorFor(nullptr, "d_x", 1)
                             == nullptr;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TaggedAllocatorUtilDeathTest, DebugVerbosityTagsLevelThree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Level 3 is not above the verbosity 3 that "debug" gives, so this tag reaches the store.
    EXPECT_EXIT(
        {
            setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "debug", 1);
            TaggedAllocatorUtil::enableTagging();
            mefp::CountingTaggedAllocatorStore store;
            bool ok = TaggedAllocatorUtil::allocatorFor(&store, "fine", 3)
                      == store.countingAllocator("fine");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// First callers on several threads at once: one reading of the
// environment, the same answer for all.
TEST(TaggedAllocatorUtilDeathTest, ConcurrentFirstCallersAgree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set before any of the threads starts, since setenv must not run alongside a
    // getenv in another thread.
    EXPECT_EXIT(
        {
            setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "detail", 1);
            const int                k_THREADS = 4;
            std::latch               start(k_THREADS);
            std::atomic<int>         agreed(0);
            std::vector<std::thread> threads;
            for (int i = 0; i < k_THREADS; ++i) {
                threads.emplace_back([&] {
                    // Holds each thread until all four have arrived, so that their first calls of
                    // verbosity overlap as far as possible.
                    start.arrive_and_wait();
                    TaggedAllocatorUtil::enableTagging();
                    if (TaggedAllocatorUtil::verbosity() == 2
                        && TaggedAllocatorUtil::isTaggingEnabled()) {
                        ++agreed;
                    }
                });
            }
            for (std::thread &thread : threads) {
                // Joining comes before agreed is read, so every increment is counted.
                thread.join();
            }
            std::exit(agreed == k_THREADS ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
