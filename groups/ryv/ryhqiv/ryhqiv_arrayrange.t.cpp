/*
 * Checks how sticky, plain and open ranges follow a source whose rows are inserted, removed, moved
 * and rewritten. The tests compare the window, the elements read through it and the dirty marks
 * taken after a change. The source keeps its changed rows from step to step, so expected values
 * depend on the steps before them.
 */
#include <ryhqiv_arrayrange.h>

#include <ryhqiv_testarraysource.t.h>

#include <ryhzx_allocatorstore.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ryhqiv_arrayrange_t {
namespace {

using ryhqiv::ArrayRange;
using ryhzx::Value;

class ArrayRangeTest : public ::testing::Test {
  protected:
    ArrayRangeTest() : d_store(&d_allocator)
    {
        d_source.insert(0, 8);
        for (std::uint32_t i = 0; i < 8; ++i) {
            d_source.setNumber(i, i);
        }
    }

    // Both ends are inclusive, so sticky(2, 4) has length 3. Marks left over from earlier changes
    // are dropped, so a test's next count starts at 0.
    std::shared_ptr<ArrayRange> sticky(std::uint32_t first, std::uint32_t last)
    {
        auto range = ryhqiv::makeStickyArrayRange(&d_source, first, last - first + 1,
                                                  &d_store, &d_node, false);
        d_node.take();
        return range;
    }

    // "start-last" of a live bounded range, "dead" otherwise.
    static std::string window(const ArrayRange &range)
    {
        if (!range.source()) {
            return "dead";
        }
        // Needs a length of at least 1, since the unsigned subtraction would otherwise name the
        // row before the start.
        return std::to_string(range.start()) + "-"
               + std::to_string(range.start() + range.length() - 1);
    }

    // The elements as numbers ("e" for an error), space separated.
    static std::string elements(ArrayRange *range, unsigned extra = 0)
    {
        std::string all;
        // Reading `extra` elements past the size shows what lies beyond it, which should be
        // errors; unset rows inside it read as "n".
        for (unsigned i = 0; i < range->size() + extra; ++i) {
            Value v;
            range->element(&v, nullptr, i);
            all += (i ? " " : "");
            all += v.isError() ? std::string("e") : v.isNil() ? std::string("n")
                                                              : std::to_string(int(v.number()));
        }
        return all;
    }

    kyrma::TestAllocator    d_allocator;
    ryhzx::AllocatorStore   d_store;
    ryhqiv::TestArraySource d_source;
    ryhqiv::DirtyCounter    d_node;
};

TEST_F(ArrayRangeTest, AStickyRangeFollowsItsRows)
{
    {
        auto range = sticky(2, 4);
        EXPECT_EQ("2 3 4", elements(range.get()));
        d_source.insert(3, 1);
        EXPECT_EQ("2-5", window(*range));
        EXPECT_EQ(1, d_node.take());
        EXPECT_EQ("2 n 3 4", elements(range.get()));
        // Takes the inserted row out again so that the next block starts from the original 8 rows.
        d_source.remove(3, 1);
    }
    {
        auto range = sticky(2, 4);
        d_source.insert(2, 1);          // at its start: it grows too
        EXPECT_EQ("2-5", window(*range));
        // The inserted row had become the range's first, so this kills the range, which is no
        // longer looked at; the source is back to its original rows.
        d_source.remove(2, 1);
    }
    {
        auto range = sticky(2, 4);
        d_source.insert(1, 1);          // before it: it moves
        EXPECT_EQ("3-5", window(*range));
        EXPECT_EQ(1, d_node.take());
        d_source.insert(6, 2);          // after it: nothing
        EXPECT_EQ("3-5", window(*range));
        EXPECT_EQ(0, d_node.take());
        d_source.remove(6, 2);
        // Takes away the original row 0, not the row inserted above: the source now holds n 1 2 3
        // 4 5 6 7, and rows 2-4 have their first values again.
        d_source.remove(0, 1);          // before it
        EXPECT_EQ("2-4", window(*range));
        d_source.insert(3, 2);
        d_source.remove(3, 2);          // inside: it shrinks back
        EXPECT_EQ("2-4", window(*range));
        EXPECT_EQ("2 3 4", elements(range.get()));
        d_source.remove(2, 1);          // its first row goes: it dies
        EXPECT_EQ("dead", window(*range));
        EXPECT_EQ(0u, range->size());
        EXPECT_EQ("e", elements(range.get(), 1));
        // Brings the source back to 8 rows with other values, which is enough for the next block
        // since it checks only the window.
        d_source.insert(0, 1);
    }
    {
        auto range = sticky(2, 4);
        d_source.remove(4, 1);          // its last row goes
        EXPECT_EQ("dead", window(*range));
    }
}

TEST_F(ArrayRangeTest, AWholeColumnFollowsTheSourcesSize)
{
    auto column = ryhqiv::makeArrayRange(&d_source, 0, std::nullopt, &d_store,
                                         &d_node, false);
    d_node.take();
    EXPECT_EQ(8u, column->size());
    // Appending at the very end still marks an open range, as its end moves with the source.
    d_source.insert(8, 2);
    EXPECT_EQ(10u, column->size());
    EXPECT_EQ(1, d_node.take());
    // The first row goes too, but a plain range survives that; the rows left are 5 6 7 n n.
    d_source.remove(0, 5);
    EXPECT_EQ(5u, column->size());
    EXPECT_EQ(1, d_node.take());
    d_source.setNumber(4, 40);
    EXPECT_EQ(1, d_node.take());
    // Turns 5 6 7 n 40 into 6 7 n 5 40. The size stays the same, yet the order shown changes, so
    // the node must be marked.
    d_source.move(0, 1, 3);
    EXPECT_EQ(1, d_node.take());
    EXPECT_EQ("6 7 n 5 40", elements(column.get()));
    EXPECT_EQ("6 7 n 5 40 e", elements(column.get(), 1));
}

TEST_F(ArrayRangeTest, APlainRangeStaysAndHearsWhatShiftsIt)
{
    auto range = ryhqiv::makeArrayRange(&d_source, 2, 3u, &d_store, &d_node, false);
    d_node.take();
    // The window is rows 2-4 throughout. `to` matters only for moves, and `marked` is 1 when the
    // node must hear of the change. The cases run on one source without a reset, so adding or
    // reordering them changes how many rows later ones find.
    const struct {
        const char *change;
        int         first;
        int         count;
        int         to;
        int         marked;
    } cases[] = {
        {"changed", 1, 1, 0, 0},  {"changed", 1, 2, 0, 1},  {"changed", 4, 1, 0, 1},
        {"changed", 5, 2, 0, 0},  {"inserted", 5, 1, 0, 0}, {"inserted", 0, 2, 0, 1},
        {"inserted", 3, 1, 0, 1}, {"removed", 7, 1, 0, 0},  {"removed", 1, 1, 0, 1},
        {"moved", 6, 1, 8, 0},    {"moved", 0, 1, 1, 0},    {"moved", 0, 2, 4, 1},
        {"moved", 7, 1, 1, 1},
    };
    for (const auto &c : cases) {
        const std::string change(c.change);
        const auto        first = std::uint32_t(c.first);
        const auto        count = std::uint32_t(c.count);
        if (change == "changed") {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Rows are written one at a time, so a case over rows 1 and 2 gets its mark from
                // row 2 alone.
                d_source.setNumber(first + i, 0);
            }
        }
        else if (change == "inserted") {
            d_source.insert(first, count);
        }
        else if (change == "removed") {
            d_source.remove(first, count);
        }
        else {
            d_source.move(first, count, std::uint32_t(c.to));
        }
        // Only whether a mark came counts here, since a case over several rows may give more than
        // one.
        EXPECT_EQ(c.marked, d_node.take() > 0) << change << ' ' << c.first;
        EXPECT_EQ("2-4", window(*range)) << change << ' ' << c.first;
    }
}

TEST_F(ArrayRangeTest, ABoundedRangePastTheSourcesEnd)
{
    auto range = ryhqiv::makeArrayRange(&d_source, 6, 5u, &d_store, &d_node, false);
    EXPECT_EQ(2u, range->size());
    // Indexes 2 to 4 are rows 8 to 10, inside the window but past the source's 8 rows, so they
    // read as errors.
    EXPECT_EQ("6 7 e e e", elements(range.get(), 3));
    auto beyond = ryhqiv::makeArrayRange(&d_source, 9, 2u, &d_store, &d_node, false);
    // The start lies past the source's end, where 8 - 9 in unsigned arithmetic would give a huge
    // size instead of 0.
    EXPECT_EQ(0u, beyond->size());
    Value v;
    // In 32 bits 6 + 4294967295 would come out as row 5, which holds a number, so an error here
    // shows that the sum is made wider.
    range->element(&v, nullptr, 4294967295u);   // wraps: an error
    EXPECT_TRUE(v.isError());
    EXPECT_FALSE(v.error().hasDetails());
}

}  // close unnamed namespace
}  // namespace ryhqiv_arrayrange_t
