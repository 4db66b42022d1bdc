#include <kemcc_fixedqueueindexmanager.h>

#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kemcc::FixedQueueIndexManager;

typedef FixedQueueIndexManager Manager;

unsigned int word(unsigned int generation, unsigned int state)
{
    return generation << 2 | state;
}

TEST(FixedQueueIndexManagerTest, GenerationsAndCombinedRange)
{
    struct {
        int          capacity;
        unsigned int generations;
    } cases[] = {
        {1, 0x40000000u},            // capped at 2^30
        {2, 0x40000000u},
        {3, 715827882u},             // 2^31 / 3
        {1000, 2147483u},
        {0x10000, 0x8000u},
    };
    for (const auto &c : cases) {
        Manager manager(c.capacity);
        EXPECT_EQ(c.generations - 1, manager.maxGeneration()) << c.capacity;
        EXPECT_EQ(c.capacity * c.generations - 1, manager.maxCombinedIndex())
                                                                << c.capacity;
        EXPECT_EQ(0u, manager.cellState(c.capacity - 1));
        EXPECT_EQ(0, manager.length());
        EXPECT_TRUE(manager.isEnabled());
    }
}

// A violation handler that throws, so that construction stops at the
// check.
void throwingHandler(const char *text, const char *file, int)
{
    throw std::logic_error(std::string(text) + "|" + file);
}

TEST(FixedQueueIndexManagerTest, CapacityOutOfRangeIsAContractViolation)
{
    kyrs::Assert::ViolationHandler previous =
                         kyrs::Assert::setViolationHandler(&throwingHandler);
    kyrma::TestAllocator ta;
    const struct {
        int         capacity;
        const char *text;
    } cases[] = {
        {0, "0 < capacity"},
        {-5, "0 < capacity"},
        {0x40000001, "capacity <= k_MAX_CAPACITY"},
    };
    for (const auto &c : cases) {
        try {
            Manager manager(c.capacity, &ta);
            ADD_FAILURE() << "no violation for " << c.capacity;
        }
        catch (const std::logic_error &e) {
            EXPECT_EQ(std::string(c.text) + "|kemcc_fixedqueueindexmanager.cpp",
                      e.what());
        }
    }
    EXPECT_EQ(0, ta.numAllocations());
    kyrs::Assert::setViolationHandler(previous);
}

TEST(FixedQueueIndexManagerTest, CapacityOneFillsEmptiesAndCycles)
{
    kyrma::TestAllocator ta;
    {
        Manager      manager(1, &ta);
        unsigned int g = 99, i = 99;

        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        EXPECT_EQ(0u, g);
        EXPECT_EQ(0u, i);
        EXPECT_EQ(word(0, Manager::e_WRITING), manager.cellState(0));
        EXPECT_EQ(1, manager.length());
        manager.commitPushIndex(g, i);
        EXPECT_EQ(word(0, Manager::e_FULL), manager.cellState(0));

        EXPECT_EQ(1, manager.reservePushIndex(&g, &i)) << "full";

        ASSERT_EQ(0, manager.reservePopIndex(&g, &i));
        EXPECT_EQ(word(0, Manager::e_READING), manager.cellState(0));
        manager.commitPopIndex(g, i);
        EXPECT_EQ(word(1, Manager::e_EMPTY), manager.cellState(0));
        EXPECT_EQ(0, manager.length());
        EXPECT_EQ(1, manager.reservePopIndex(&g, &i)) << "empty";

        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        EXPECT_EQ(1u, g) << "the next lap";
        manager.commitPushIndex(g, i);
        EXPECT_EQ(1, manager.length());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(FixedQueueIndexManagerTest, AFrontCellBeingWrittenIsReportedUntilItsCommit)
{
    Manager      manager(4);
    unsigned int g = 99, i = 99;
    EXPECT_FALSE(manager.isFrontBeingWritten()) << "empty";
    EXPECT_EQ(1, manager.tryReservePopIndex(&g, &i)) << "empty";

    unsigned int pg, pi;
    ASSERT_EQ(0, manager.reservePushIndex(&pg, &pi));
    EXPECT_TRUE(manager.isFrontBeingWritten());
    EXPECT_EQ(2, manager.tryReservePopIndex(&g, &i)) << "being written";
    EXPECT_EQ(word(0, Manager::e_WRITING), manager.cellState(0)) << "untouched";
    EXPECT_EQ(1, manager.length());

    manager.commitPushIndex(pg, pi);
    EXPECT_FALSE(manager.isFrontBeingWritten());
    ASSERT_EQ(0, manager.tryReservePopIndex(&g, &i));
    EXPECT_EQ(pg, g);
    EXPECT_EQ(pi, i);
    manager.commitPopIndex(g, i);

    // A later cell being written is not the front's business once the front
    // is empty again; the next lap's front is.
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&pg, &pi));
        manager.commitPushIndex(pg, pi);
        ASSERT_EQ(0, manager.tryReservePopIndex(&g, &i));
        manager.commitPopIndex(g, i);
    }
    ASSERT_EQ(0, manager.reservePushIndex(&pg, &pi));
    EXPECT_EQ(1u, pg) << "the next lap";
    EXPECT_TRUE(manager.isFrontBeingWritten());
    EXPECT_EQ(2, manager.tryReservePopIndex(&g, &i));
    manager.commitPushIndex(pg, pi);
    EXPECT_EQ(0, manager.tryReservePopIndex(&g, &i));
}

TEST(FixedQueueIndexManagerTest, DisablingStopsPushesButNotPopsOrTheLength)
{
    Manager      manager(4);
    unsigned int g, i;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        manager.commitPushIndex(g, i);
    }
    manager.disable();
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_EQ(-1, manager.reservePushIndex(&g, &i));
    EXPECT_EQ(3, manager.length()) << "bit 31 is not counted";
    ASSERT_EQ(0, manager.reservePopIndex(&g, &i));
    manager.commitPopIndex(g, i);
    EXPECT_EQ(2, manager.length());
    manager.enable();
    EXPECT_EQ(0, manager.reservePushIndex(&g, &i));
    EXPECT_EQ(3u, i);
}

TEST(FixedQueueIndexManagerTest, CombinedIndicesAndGenerationsWrapToZero)
{
    Manager            manager(3);
    const unsigned int last = manager.maxCombinedIndex();
    manager.resetToPosition(last - 4);
    unsigned int g, i;

    // Fill across the wrap: combined last-4 .. last-2.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        manager.commitPushIndex(g, i);
    }
    EXPECT_EQ(3, manager.length());
    EXPECT_EQ(1, manager.reservePushIndex(&g, &i)) << "full before the wrap";

    // Pop and push one at a time through the wrap point.
    std::vector<unsigned int> pushed;
    for (int k = 0; k < 9; ++k) {
        ASSERT_EQ(0, manager.reservePopIndex(&g, &i)) << k;
        manager.commitPopIndex(g, i);
        ASSERT_EQ(0, manager.reservePushIndex(&g, &i)) << k;
        pushed.push_back(g * 3 + i);
        manager.commitPushIndex(g, i);
        ASSERT_EQ(1, manager.reservePushIndex(&g, &i)) << "still full " << k;
        ASSERT_EQ(3, manager.length()) << k;
    }
    // last-1, last, then 0, 1, ... 6.
    EXPECT_EQ((std::vector<unsigned int>{last - 1, last, 0, 1, 2, 3, 4, 5, 6}),
              pushed);
    EXPECT_EQ(word(1, Manager::e_FULL), manager.cellState(1))
                                           << "combined 4: cell 1, gen 1";
    EXPECT_EQ(word(2, Manager::e_FULL), manager.cellState(0))
                                           << "combined 6: cell 0, gen 2";

    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, manager.reservePopIndex(&g, &i));
        manager.commitPopIndex(g, i);
    }
    EXPECT_EQ(1, manager.reservePopIndex(&g, &i)) << "empty after the wrap";
    EXPECT_EQ(0, manager.length());
}

TEST(FixedQueueIndexManagerTest, ClearReservationStopsAtTheEndCell)
{
    Manager      manager(5);
    unsigned int g, i;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        manager.commitPushIndex(g, i);
    }
    unsigned int failedG, failedI;
    ASSERT_EQ(0, manager.reservePushIndex(&failedG, &failedI));
    EXPECT_EQ(3u, failedI);
    int cleared = 0;
    while (manager.reservePopIndexForClear(&g, &i, failedG, failedI) == 0) {
        manager.commitPopIndex(g, i);
        ++cleared;
    }
    EXPECT_EQ(3, cleared);
    manager.abortPushIndexReservation(failedG, failedI);
    EXPECT_EQ(word(1, Manager::e_EMPTY), manager.cellState(3));
    EXPECT_EQ(0, manager.length());
    EXPECT_EQ(1, manager.reservePopIndex(&g, &i));
    ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
    EXPECT_EQ(4u, i) << "the released cell was passed";
}

}  // close unnamed namespace
