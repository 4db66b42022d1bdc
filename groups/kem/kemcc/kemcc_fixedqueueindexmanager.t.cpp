/*
 * Drives the index manager from a single thread, so that every result, state word and length can
 * be predicted exactly. The tests play producer and consumer in turn: a reservation yields a
 * generation and an index, and its commit lets the other side go on. Since nothing else runs, a
 * call that waits for another thread's commit would never return, so the tests avoid making one in
 * such a state. `resetToPosition` starts some managers just before the largest combined index,
 * which brings the wrap within a few steps. The last test mixes operations at random against a
 * sequential model.
 */
#include <kemcc_fixedqueueindexmanager.h>

#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kemcc::FixedQueueIndexManager;

typedef FixedQueueIndexManager Manager;

// The shift leaves the two low bits to the state, so word(2, e_FULL) is 2 * 4 + 2 = 10.
// Generations stay below 2^30, so no bit is lost; a `state` above 3 would spill into the
// generation.
unsigned int word(unsigned int generation, unsigned int state)
{
    return generation << 2 | state;
}

TEST(FixedQueueIndexManagerTest, GenerationsAndCombinedRange)
{
    // Two limits set the number of generations: a generation must fit in the 30 bits above the
    // state, and a combined index in the 31 bits below the disabled flag. The first decides for
    // capacity 1, the second for capacity 3, where the division rounds down.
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
        // The product is unsigned because `generations` is: for capacity 2 it is 2^31, which an
        // int cannot hold, and less 1 it is 0x7fffffff, with bit 31 still clear for the flag.
        EXPECT_EQ(c.capacity * c.generations - 1, manager.maxCombinedIndex())
                                                                << c.capacity;
        // Zero is generation 0 times 4 plus `e_EMPTY`; the last cell is read to show that the
        // initial state reaches the end of the array.
        EXPECT_EQ(0u, manager.cellState(c.capacity - 1));
        EXPECT_EQ(0, manager.length());
        EXPECT_TRUE(manager.isEnabled());
    }
}

// A violation handler that throws, so that construction stops at the
// check.
void throwingHandler(const char *text, const char *file, int)
{
    // The condition and the file name go into one message, separated by a bar, so that the test
    // can tell which capacity check fired and where.
    throw std::logic_error(std::string(text) + "|" + file);
}

TEST(FixedQueueIndexManagerTest, CapacityOutOfRangeIsAContractViolation)
{
    kyrs::Assert::ViolationHandler previous =
                         kyrs::Assert::setViolationHandler(&throwingHandler);
    kyrma::TestAllocator ta;
    // The rows 0 and 0x40000001 lie one step outside either end of the allowed range. The negative
    // row must fail the lower check, as capacity is a signed int.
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
            // Reached only when the constructor returns. `ADD_FAILURE` records the failure and
            // carries on, so the remaining rows still run and the handler is still put back.
            ADD_FAILURE() << "no violation for " << c.capacity;
        }
        catch (const std::logic_error &e) {
            EXPECT_EQ(std::string(c.text) + "|kemcc_fixedqueueindexmanager.cpp",
                      e.what());
        }
    }
    // The allocator was never asked for memory, so both checks come before the cell states are
    // allocated.
    EXPECT_EQ(0, ta.numAllocations());
    // The handler is set through a static function and outlives this test unless it is put back;
    // later tests would then meet a handler that throws.
    kyrs::Assert::setViolationHandler(previous);
}

TEST(FixedQueueIndexManagerTest, CapacityOneFillsEmptiesAndCycles)
{
    kyrma::TestAllocator ta;
    {
        Manager      manager(1, &ta);
        // 99 is not a value expected from any reservation here, so the zeros checked below must
        // have been written by the call.
        unsigned int g = 99, i = 99;

        ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
        EXPECT_EQ(0u, g);
        EXPECT_EQ(0u, i);
        EXPECT_EQ(word(0, Manager::e_WRITING), manager.cellState(0));
        EXPECT_EQ(1, manager.length());
        manager.commitPushIndex(g, i);
        EXPECT_EQ(word(0, Manager::e_FULL), manager.cellState(0));

        // The push index is now 1, which is cell 0 in generation 1, but that cell is still full
        // for generation 0.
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
    // Checked after the inner block, since the manager's destructor has to give back the cell
    // states first.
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
    // The answer is 2 and not 1 because the reservation has already moved the push index past the
    // cell. `reservePopIndex` would wait here for a commit that only this same thread can make.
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
        // The first push used combined index 0, so these rounds use 1 to 4. The push after the
        // loop gets 5, which is cell 1 in generation 1.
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
    // Cells 0 to 2 were taken before the disabling, so index 3 shows that the refused push used up
    // no cell and that clearing the flag left the position intact.
    EXPECT_EQ(3u, i);
}

TEST(FixedQueueIndexManagerTest, CombinedIndicesAndGenerationsWrapToZero)
{
    Manager            manager(3);
    const unsigned int last = manager.maxCombinedIndex();
    // With three cells, `last` is cell 2 of the largest generation, so `last - 4` is cell 1 of the
    // generation before it.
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
        // Turns the pair back into the combined index, so the order of the pushes can be compared
        // as plain numbers across the wrap.
        pushed.push_back(g * 3 + i);
        manager.commitPushIndex(g, i);
        // After the second round the push index is 0, and cell 0 is still full from `last - 2`, in
        // the largest generation. That generation must count as one lap behind generation 0
        // although its number is greater.
        ASSERT_EQ(1, manager.reservePushIndex(&g, &i)) << "still full " << k;
        // After the third round the push index is 1 and the pop index `last - 1`, so a plain
        // subtraction would not give 3; the length has to be taken across the wrap.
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

TEST(FixedQueueIndexManagerTest, PositionsApartCountAcrossTheWrapEitherWay)
{
    // Positions far apart on the ring: up to just under half the range
    // either way, the distance with its sign.
    for (const int capacity : {1, 3, 1000}) {
        SCOPED_TRACE(capacity);
        Manager            manager(capacity);
        const unsigned int last = manager.maxCombinedIndex();
        const unsigned int half = (last + 1) / 2;
        // From `last` to 0 the distance is 0 + (range - last) = 1. From 0 to `last` it is first
        // `last`, which is not below half the range, so the range is subtracted and -1 remains.
        // The rows stop at half - 1 because a distance of exactly half would come out negative.
        const struct {
            unsigned int earlier, later;
            int          apart;
        } rows[] = {
            {0, 0, 0},
            {5, 9, 4},
            {9, 5, -4},
            {last, 0, 1},
            {0, last, -1},
            {last - 2, 3, 6},
            {3, last - 2, -6},
            {0, half - 1, static_cast<int>(half - 1)},
            {half - 1, 0, -static_cast<int>(half - 1)},
            {last, half - 2, static_cast<int>(half - 1)},
        };
        for (const auto &row : rows) {
            EXPECT_EQ(row.apart, manager.positionsApart(row.earlier, row.later))
                << row.earlier << " to " << row.later;
        }
    }
}

// A range takes the full cells from the pop index on, stopping at the
// first cell not full, at the asked count and at the end of the ring; the
// next range goes on from there, also through the wrap of the combined
// index, and an empty front or one being written takes nothing.
TEST(FixedQueueIndexManagerTest, APopRangeTakesTheFullCellsUpToTheRingsEnd)
{
    Manager            manager(4);
    const unsigned int last = manager.maxCombinedIndex();
    manager.resetToPosition(last - 2);   // cell 1 of the last generation
    unsigned int g, i;
    EXPECT_EQ(-1, manager.tryReservePopRange(&g, &i, 4)) << "empty";

    unsigned int pushG[4], pushI[4];
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&pushG[k], &pushI[k]));
    }
    // Cells 1, 2, 3 of the last lap and cell 0 of lap 0; commit all but the
    // second.
    manager.commitPushIndex(pushG[0], pushI[0]);
    manager.commitPushIndex(pushG[2], pushI[2]);
    manager.commitPushIndex(pushG[3], pushI[3]);
    // Cells 3 and 0 are already full, but a range must be contiguous from the pop index, so the
    // gap at cell 2 ends it after one cell.
    ASSERT_EQ(1, manager.tryReservePopRange(&g, &i, 4)) << "stops at the cell being written";
    EXPECT_EQ(1u, i);
    EXPECT_EQ(manager.maxGeneration(), g);
    EXPECT_EQ(word(g, Manager::e_READING), manager.cellState(1));
    manager.commitPopIndex(g, i);
    EXPECT_EQ(-2, manager.tryReservePopRange(&g, &i, 4)) << "front being written";

    manager.commitPushIndex(pushG[1], pushI[1]);
    // Cell 0 is full as well, but it belongs to the next generation. Stopping at cell 3 lets one
    // generation and a first index describe the whole range.
    ASSERT_EQ(2, manager.tryReservePopRange(&g, &i, 4)) << "stops at the ring's end";
    EXPECT_EQ(2u, i);
    EXPECT_EQ(word(g, Manager::e_READING), manager.cellState(2));
    EXPECT_EQ(word(g, Manager::e_READING), manager.cellState(3));
    // A range is reserved in one call but committed cell by cell, each with the generation
    // returned for the first.
    manager.commitPopIndex(g, 2);
    manager.commitPopIndex(g, 3);
    EXPECT_EQ(1, manager.length());

    // Past the wrap: cell 0 of lap 0, then three more pushed behind it.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, manager.reservePushIndex(&pushG[k], &pushI[k]));
        manager.commitPushIndex(pushG[k], pushI[k]);
    }
    ASSERT_EQ(2, manager.tryReservePopRange(&g, &i, 2)) << "at most the count asked";
    EXPECT_EQ(0u, g);
    EXPECT_EQ(0u, i);
    manager.commitPopIndex(g, 0);
    manager.commitPopIndex(g, 1);
    // Asking for more cells than the ring has is allowed; the two that are left are returned.
    ASSERT_EQ(2, manager.tryReservePopRange(&g, &i, 9));
    EXPECT_EQ(2u, i);
    manager.commitPopIndex(g, 2);
    manager.commitPopIndex(g, 3);
    EXPECT_EQ(0, manager.length());
    EXPECT_EQ(-1, manager.tryReservePopRange(&g, &i, 1));
    ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
    EXPECT_EQ(1u, g);
    EXPECT_EQ(0u, i) << "every cell taken was given back for the next lap";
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
    // This reservation stands for a push whose element could not be written, so it is deliberately
    // never committed.
    ASSERT_EQ(0, manager.reservePushIndex(&failedG, &failedI));
    EXPECT_EQ(3u, failedI);
    int cleared = 0;
    // Pops cells 0 to 2, then gets -1 when the pop index reaches cell 3. Without the end cell the
    // loop would come to a cell being written that nobody will commit.
    while (manager.reservePopIndexForClear(&g, &i, failedG, failedI) == 0) {
        manager.commitPopIndex(g, i);
        ++cleared;
    }
    EXPECT_EQ(3, cleared);
    // Allowed only now that every earlier cell has been popped, because the call moves the pop
    // index past this cell, from 3 to 4.
    manager.abortPushIndexReservation(failedG, failedI);
    EXPECT_EQ(word(1, Manager::e_EMPTY), manager.cellState(3));
    EXPECT_EQ(0, manager.length());
    EXPECT_EQ(1, manager.reservePopIndex(&g, &i));
    ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
    EXPECT_EQ(4u, i) << "the released cell was passed";
}

// Random reservations and commits, several outstanding at once, on small
// managers placed near the wrap or at 0, against a plain model of the
// indices and the state words: every result, state word, length and
// answer of `isFrontBeingWritten` as the model says.
TEST(FixedQueueIndexManagerTest, RandomOperationsMatchAPlainModel)
{
    // The fixed seed makes each run repeat the same operations, so the round and step in a
    // failure's trace can be reproduced.
    std::mt19937 random(31122026);
    for (int round = 0; round < 300; ++round) {
        const unsigned int capacity = 1 + random() % 5;
        Manager            manager(static_cast<int>(capacity));
        const std::uint64_t range = std::uint64_t(manager.maxCombinedIndex()) + 1;
        // Odd rounds start at 0, even rounds at most 3 * capacity - 1 places before the largest
        // combined index.
        const std::uint64_t start = round % 2 ? 0 : range - 1 - random() % (3 * capacity);
        manager.resetToPosition(static_cast<unsigned int>(start));

        // Pushes and pops reserved so far, counted from `start`.
        std::uint64_t pushes = 0, pops = 0;
        bool          enabled = true;
        auto combined = [&](std::uint64_t n) { return (start + n) % range; };
        auto genOf    = [&](std::uint64_t c) { return unsigned(c / capacity); };
        auto cellOf   = [&](std::uint64_t c) { return unsigned(c % capacity); };
        std::vector<unsigned int> cells(capacity);
        for (unsigned int k = 0; k < capacity; ++k) {
            // Starting at `last` with three cells, cell 2 is empty for the largest generation,
            // while cells 0 and 1 are already empty for generation 0.
            const std::uint64_t c = combined(k);
            cells[cellOf(c)]      = word(genOf(c), Manager::e_EMPTY);
        }
        struct Reservation {
            unsigned int generation, index;
        };
        std::vector<Reservation> pushing, popping;
        auto front = [&] { return combined(pops); };

        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
            const unsigned op = random() % 7;
            unsigned int   g = 99, i = 99;
            if (op == 0) {
                const std::uint64_t c    = combined(pushes);
                const unsigned int  cell = cells[cellOf(c)];
                // Asked before fullness, because a disabled manager answers -1 even when it is
                // full.
                if (!enabled) {
                    ASSERT_EQ(-1, manager.reservePushIndex(&g, &i));
                }
                else if (pushes - pops == capacity) {
                    // The push index is then exactly one lap past the pop index, on the same cell.
                    // The answer is 1 whether that cell is full or still being written.
                    ASSERT_EQ(1, manager.reservePushIndex(&g, &i)) << "full";
                }
                else if (cell == word(genOf(c), Manager::e_EMPTY)) {
                    ASSERT_EQ(0, manager.reservePushIndex(&g, &i));
                    ASSERT_EQ(genOf(c), g);
                    ASSERT_EQ(cellOf(c), i);
                    cells[i] = word(g, Manager::e_WRITING);
                    pushing.push_back({g, i});
                    ++pushes;
                }
                // Else the cell is still being read in its last lap, which
                // a push would wait for.
            }
            else if (op == 1 && !pushing.empty()) {
                // Any outstanding reservation may be committed, not just the oldest, so full cells
                // can lie behind a front that is still being written.
                const std::size_t k = random() % pushing.size();
                manager.commitPushIndex(pushing[k].generation, pushing[k].index);
                cells[pushing[k].index] = word(pushing[k].generation, Manager::e_FULL);
                pushing.erase(pushing.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else if (op == 2 || op == 3) {
                const bool blocking = op == 3;
                const std::uint64_t c = front();
                if (pops == pushes) {
                    ASSERT_EQ(1, blocking ? manager.reservePopIndex(&g, &i)
                                          : manager.tryReservePopIndex(&g, &i))
                        << "empty";
                }
                else if (cells[cellOf(c)] == word(genOf(c), Manager::e_FULL)) {
                    ASSERT_EQ(0, blocking ? manager.reservePopIndex(&g, &i)
                                          : manager.tryReservePopIndex(&g, &i));
                    ASSERT_EQ(genOf(c), g);
                    ASSERT_EQ(cellOf(c), i);
                    cells[i] = word(g, Manager::e_READING);
                    popping.push_back({g, i});
                    ++pops;
                }
                else if (!blocking) {
                    // A front that is reserved but not full can only be being written. The
                    // blocking form is left out here, as it would wait forever.
                    ASSERT_EQ(2, manager.tryReservePopIndex(&g, &i)) << "being written";
                }
            }
            else if (op == 4 && !popping.empty()) {
                const std::size_t k = random() % popping.size();
                manager.commitPopIndex(popping[k].generation, popping[k].index);
                const unsigned int next = popping[k].generation == manager.maxGeneration()
                                              ? 0
                                              : popping[k].generation + 1;
                cells[popping[k].index] = word(next, Manager::e_EMPTY);
                popping.erase(popping.begin() + static_cast<std::ptrdiff_t>(k));
            }
            else if (op == 5) {
                manager.disable();
                enabled = false;
            }
            else if (op == 6) {
                manager.enable();
                enabled = true;
            }
            // Compares all cells after every step, including steps whose operation had nothing to
            // do, so a stray write to another cell shows up at once.
            for (unsigned int k = 0; k < capacity; ++k) {
                ASSERT_EQ(cells[k], manager.cellState(static_cast<int>(k))) << "cell " << k;
            }
            ASSERT_EQ(static_cast<int>(pushes - pops), manager.length());
            ASSERT_EQ(combined(pushes), manager.pushPosition()) << "without the disabled mark";
            ASSERT_EQ(combined(pops), manager.popPosition());
            ASSERT_EQ(static_cast<int>(pushes - pops),
                      manager.positionsApart(manager.popPosition(), manager.pushPosition()));
            ASSERT_EQ(-static_cast<int>(pushes - pops),
                      manager.positionsApart(manager.pushPosition(), manager.popPosition()));
            ASSERT_EQ(enabled, manager.isEnabled());
            ASSERT_EQ(enabled ? static_cast<int>(pushes - pops) : -1,
                      manager.lengthWhenEnabled());
            const std::uint64_t c = front();
            // Both the state and the generation must match, and the front must lie before the push
            // index.
            ASSERT_EQ(pops != pushes
                          && cells[cellOf(c)] == word(genOf(c), Manager::e_WRITING),
                      manager.isFrontBeingWritten());
            // Runs one past the last cell on purpose: `ahead == capacity` is the front cell again,
            // one lap later, and a cell full for this lap must not be taken as full for the next.
            for (unsigned int ahead = 0; ahead <= capacity; ++ahead) {
                const std::uint64_t at = combined(pops + ahead);
                const int expected = ahead < capacity
                                             && cells[cellOf(at)] == word(genOf(at), Manager::e_FULL)
                                         ? static_cast<int>(cellOf(at))
                                         : -1;
                ASSERT_EQ(expected, manager.fullCellAhead(ahead)) << "ahead " << ahead;
            }
        }
    }
}

}  // close unnamed namespace
