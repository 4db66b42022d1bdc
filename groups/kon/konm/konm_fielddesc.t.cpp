/*
 * Exercises konm_FieldDesc in two tests: one follows type, flags and default value from
 * construction through in-place changes, the other copies, assigns, retypes and resets
 * descriptions. The second spreads them over two test allocators, so that a block can be traced to
 * the description that took it. Its final counts are read after the inner block, once the
 * destructors have run.
 */
#include <konm_fielddesc.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_fielddesc_test {
namespace {

typedef konm_ElemType T;

// At 44 characters the text exceeds the in-place storage of the usual string implementations, so a
// deep copy has to allocate.
const char k_LONG[] = "a default long enough to need its own buffer";

TEST(FieldDescTest, FreshDescs)
{
    konm_FieldDesc table;
    EXPECT_EQ(T::TABLE, table.elemType());
    EXPECT_EQ(2, table.flags());
    EXPECT_FALSE(table.isNullable());
    EXPECT_FALSE(table.hasDefaultValue());
    EXPECT_FALSE(table.defaultValue().isBound());   // aggregates: none

    konm_FieldDesc desc(T::INT_ARRAY);
    konm_ElemRef   value = desc.defaultValue();
    EXPECT_EQ(T::INT, value.type());   // the scalar base
    EXPECT_TRUE(value.isNull());
    EXPECT_TRUE(value.descriptor()->isUnset(value.data()));
    *static_cast<int *>(value.makeNonNull()) = 4;
    // The reference writes into the description itself, so the new default shows here without a
    // setter call.
    EXPECT_TRUE(desc.hasDefaultValue());
    // A default value leaves the flags alone: 0 here, 1 once nullable, against 2 for the TABLE
    // above.
    EXPECT_EQ(0, desc.flags());
    desc.setIsNullable(true);
    EXPECT_EQ(1, desc.flags());
}

TEST(FieldDescTest, CopiesAreDeep)
{
    kyrma::TestAllocator ta1, ta2;
    {
        konm_FieldDesc desc(T::STRING, &ta1);
        *static_cast<std::pmr::string *>(desc.defaultValue().makeNonNull()) =
                                                                      k_LONG;
        desc.setFormattingMode(0x40);
        konm_FieldDesc copy(desc, &ta2);
        EXPECT_EQ(k_LONG, *static_cast<const std::pmr::string *>(
                                              copy.defaultValue().data()));
        EXPECT_EQ(0x40, copy.formattingMode());
        EXPECT_TRUE(copy.hasDefaultValue());
        EXPECT_LT(0, ta2.numBlocksInUse());

        konm_FieldDesc target(T::DOUBLE, &ta2);
        target = desc;
        EXPECT_EQ(T::STRING, target.elemType());
        // Assignment takes the value but not the allocator: `desc` uses ta1, and the assigned
        // string must still live on ta2.
        EXPECT_EQ(&ta2, static_cast<const std::pmr::string *>(
                                            target.defaultValue().data())
                            ->get_allocator()
                            .resource());
        auto &self = target;  // through an alias: clang takes `x = x` for a slip
        target = self;
        EXPECT_EQ(k_LONG, *static_cast<const std::pmr::string *>(
                                            target.defaultValue().data()));

        target.setElemType(T::INT);
        EXPECT_FALSE(target.hasDefaultValue());
        EXPECT_EQ(T::INT, target.defaultValue().type());

        copy.reset();
        EXPECT_EQ(T::TABLE, copy.elemType());
        EXPECT_EQ(2, copy.flags());
        EXPECT_EQ(0, copy.formattingMode());
        // A reset also drops ta2 and goes back to the default allocator.
        EXPECT_EQ(kyrma::DefaultAllocator::orDefault(nullptr),
                  copy.allocator());
    }
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
}  // close namespace konm_fielddesc_test
