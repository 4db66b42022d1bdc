/*
 * The tests read through slices over a sequence whose element i is 10 * i, so each value tells
 * which index was reached. They also cover windows of length 0 and the shared ownership that keeps
 * a source alive.
 */
#include <ryhzx_slice.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ryhzx::RangeSlice;
using ryhzx::Value;
using ryhzx::ValueVector;
using ryhzx::VectorSlice;

std::shared_ptr<ValueVector> numbers(int count)
{
    auto vector = std::make_shared<ValueVector>(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        (*vector)[std::size_t(i)].setNumber(i * 10);
    }
    return vector;
}

TEST(SliceTest, ASliceOfASliceReachesTheSequence)
{
    auto inner = std::make_shared<VectorSlice>(numbers(10), 2, 6);
    // The inner window covers sequence elements 2 to 7, so this one covers 5 and 6.
    RangeSlice outer(inner, 3, 2);
    EXPECT_EQ(2u, outer.size());
    Value element;
    outer.element(&element, nullptr, 1);
    EXPECT_EQ(60, element.number()) << "element 2 + 3 + 1";
    inner->element(&element, nullptr, 0);
    EXPECT_EQ(20, element.number());
}

TEST(SliceTest, AnEmptySliceHasSizeZero)
{
    // An offset equal to the sequence's size is accepted when the length is 0.
    EXPECT_EQ(0u, VectorSlice(numbers(3), 3, 0).size());
    EXPECT_EQ(0u, VectorSlice(nullptr, 0, 0).size());
}

TEST(SliceTest, TheSourceStaysAliveWithTheSlice)
{
    Value sequence;
    std::weak_ptr<ValueVector> watch;
    {
        auto vector = numbers(4);
        watch       = vector;
        sequence.setSequence(vector);
    }
    Value range;
    range.setRange(std::make_shared<VectorSlice>(sequence.sequence(), 1, 3));
    // From here only the slice holds the vector, so resetting `range` must expire `watch`.
    sequence.reset();
    EXPECT_FALSE(watch.expired());
    Value element;
    range.range()->element(&element, nullptr, 2);
    EXPECT_EQ(30, element.number());
    range.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
