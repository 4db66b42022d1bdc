/*
 * Exercises konm_FieldSpec: the state after construction, writing a default value through a
 * reference, and the independence of copies. The copying test moves one long string default from a
 * specification on ta1 to two others on ta2, then retypes one and resets the other. Both
 * allocators must end with no blocks in use.
 */
#include <konm_fieldspec.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

typedef konm_ElemType T;

const char k_LONG[] = "a default long enough to need its own buffer";

TEST(FieldSpecTest, FreshSpecs)
{
    konm_FieldSpec table;
    EXPECT_EQ(T::TABLE, table.elemType());
    EXPECT_EQ(2, table.flags());
    EXPECT_FALSE(table.isNullable());
    EXPECT_FALSE(table.hasDefaultValue());
    EXPECT_FALSE(table.defaultValue().isBound());   // aggregates: none

    konm_FieldSpec spec(T::INT_ARRAY);
    konm_ElemRef   value = spec.defaultValue();
    EXPECT_EQ(T::INT, value.type());   // the scalar base
    EXPECT_TRUE(value.isNull());
    // A null default still has storage, which holds the unset value of type INT until makeNonNull
    // is called and 4 is written.
    EXPECT_TRUE(value.descriptor()->isUnset(value.data()));
    *static_cast<int *>(value.makeNonNull()) = 4;
    EXPECT_TRUE(spec.hasDefaultValue());
    EXPECT_EQ(0, spec.flags());
    spec.setIsNullable(true);
    EXPECT_EQ(1, spec.flags());
}

TEST(FieldSpecTest, CopiesAreDeep)
{
    kyrma::TestAllocator ta1, ta2;
    {
        konm_FieldSpec spec(T::STRING, &ta1);
        *static_cast<std::pmr::string *>(spec.defaultValue().makeNonNull()) =
                                                                      k_LONG;
        spec.setFormattingMode(0x40);
        konm_FieldSpec copy(spec, &ta2);
        EXPECT_EQ(k_LONG, *static_cast<const std::pmr::string *>(
                                              copy.defaultValue().data()));
        EXPECT_EQ(0x40, copy.formattingMode());
        EXPECT_TRUE(copy.hasDefaultValue());
        // The copied string must have its own buffer, taken from the allocator passed to the copy.
        EXPECT_LT(0, ta2.numBlocksInUse());

        // Starting as DOUBLE makes the assignment replace the element type as well as the value.
        konm_FieldSpec target(T::DOUBLE, &ta2);
        target = spec;
        EXPECT_EQ(T::STRING, target.elemType());
        EXPECT_EQ(&ta2, static_cast<const std::pmr::string *>(
                                            target.defaultValue().data())
                            ->get_allocator()
                            .resource());
        target = target;
        EXPECT_EQ(k_LONG, *static_cast<const std::pmr::string *>(
                                            target.defaultValue().data()));

        // A new type discards the old default: the string is gone and a null INT takes its place.
        target.setElemType(T::INT);
        EXPECT_FALSE(target.hasDefaultValue());
        EXPECT_EQ(T::INT, target.defaultValue().type());

        copy.reset();
        EXPECT_EQ(T::TABLE, copy.elemType());
        EXPECT_EQ(2, copy.flags());
        EXPECT_EQ(0, copy.formattingMode());
        EXPECT_EQ(kyrma::DefaultAllocator::orDefault(nullptr),
                  copy.allocator());
    }
    // Read after the inner block, since live specifications still hold blocks.
    EXPECT_EQ(0, ta1.numBlocksInUse());
    EXPECT_EQ(0, ta2.numBlocksInUse());
}

}  // namespace
