/*
 * Exercises konm_ChoiceArray: null-bit layout, insertion and removal, copies under strategies 0 to
 * 3, and behaviour when allocation fails. The arrays use the three-type catalog of k_TYPES, so
 * selector 0 is an integer, 1 a string and 2 a table. Two kinds of null appear side by side: the
 * array's bit for an item, and the flag in the item's header for its selection. Leak checks run
 * after the arrays' scope has ended, or against a count taken before the operation.
 */
#include <konm_choicearray.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>

#include <kemma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_choicearray_test {
namespace {

typedef konm_ElemType T;

const int k_TYPES[] = {T::INT, T::STRING, T::TABLE};

const char k_LONG[] = "a selection long enough to need its own buffer";

// The class has no public move constructor, so if the return is not elided, the result is a copy
// on the default allocator and not on `allocator`.
konm_ChoiceArray makeArray(kyrma::Allocator *allocator = nullptr)
{
    konm_ChoiceArray array(allocator);
    array.reset(k_TYPES, 3, konm_Descriptor::descriptorTable());
    return array;
}

TEST(ChoiceArrayTest, NewArrayAndNullItems)
{
    konm_ChoiceArray array;
    EXPECT_TRUE(array.isUnset());
    EXPECT_EQ(1, array.numNullBitWords());
    EXPECT_EQ(0u, array.nullBits()[0]);
    array.reset(k_TYPES, 3, konm_Descriptor::descriptorTable());
    EXPECT_FALSE(array.isUnset());
    // One item more than a 32-bit word holds: the first word becomes all ones, and the last item
    // is bit 0 of a second word.
    array.insertNullItems(0, 33);
    EXPECT_EQ(33, array.length());
    EXPECT_EQ(2, array.numNullBitWords());
    EXPECT_EQ(0xFFFFFFFFu, array.nullBits()[0]);
    EXPECT_EQ(1u, array.nullBits()[1]);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(-1, array.item(i).selector());
        EXPECT_TRUE(array.itemRef(i).isNull());
    }
}

TEST(ChoiceArrayTest, InsertRemoveAndNullBitsMoveWithTheItems)
{
    kyrma::TestAllocator ta;
    {
        konm_ChoiceArray array(&ta);
        array.reset(k_TYPES, 3, konm_Descriptor::descriptorTable());
        array.insertNullItems(0, 3);
        const std::pmr::string text(k_LONG);
        for (int i = 0; i < 3; ++i) {
            const int value = i;
            array.makeNonNull(i)->makeSelection(0, &value);
        }
        // Item 2 held an integer until now; selecting the string replaces a value of another type.
        array.makeNonNull(2)->makeSelection(1, &text);
        array.insertNullItems(1, 2);   // items 0, null, null, 1, 2
        ASSERT_EQ(5, array.length());
        // 0x6 is bits 1 and 2, the two inserted nulls; the bits of the old items 1 and 2 moved up
        // to 3 and 4 and are still clear.
        EXPECT_EQ(0x6u, array.nullBits()[0]);
        EXPECT_EQ(1, *static_cast<const int *>(array.item(3).selection()));
        EXPECT_EQ(text, *static_cast<const std::pmr::string *>(
                                                array.item(4).selection()));

        array.removeItems(0, 2);   // null, 1, 2
        EXPECT_EQ(3, array.length());
        // Removing items 0 and 1 shifts the bits down by two, so 0x6 becomes 0x1.
        EXPECT_EQ(0x1u, array.nullBits()[0]);
        EXPECT_EQ(1, *static_cast<const int *>(array.item(1).selection()));

        array.makeNull(2);
        EXPECT_TRUE(array.isNull(2));
        EXPECT_EQ(-1, array.item(2).selector());

        konm_ElemRef ref = array.itemRef(1);
        EXPECT_EQ(T::CHOICE_ARRAY_ITEM, ref.type());
        EXPECT_EQ(&array.item(1), ref.data());
        EXPECT_FALSE(ref.isNull());

        array.removeAll();
        EXPECT_TRUE(array.isUnset());
        EXPECT_EQ(1, array.numNullBitWords());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ChoiceArrayTest, CopyOfANullSelectionIsEqual)
{
    konm_ChoiceArray array = makeArray();
    array.insertNullItems(0, 2);
    // makeNonNull clears the array's bit for item 0, while makeSelection without a value sets the
    // null flag in the item's own header.
    array.makeNonNull(0)->makeSelection(1);   // selected, marked null
    konm_ChoiceArray copy(array);
    EXPECT_TRUE(copy == array);
    EXPECT_EQ(1, copy.item(0).selector());
    EXPECT_TRUE(copy.item(0).isSelectionNull());

    // Only the array's null bit changes here; item 1 has selector -1 on both sides, so the
    // difference must be found in the bits.
    copy.makeNonNull(1);
    EXPECT_FALSE(copy == array);
}

TEST(ChoiceArrayTest, EveryStrategyCopiesAndReleases)
{
    for (int strategy = 0; strategy <= 3; ++strategy) {
        SCOPED_TRACE(strategy);
        kyrma::TestAllocator ta;
        {
            kemma::SequentialAllocator arena(&ta);
            // Strategy 2 gets the arena, which returns to `ta` whatever the arrays do not free
            // themselves.
            kyrma::Allocator *given =
                strategy == 2 ? static_cast<kyrma::Allocator *>(&arena)
                              : static_cast<kyrma::Allocator *>(&ta);
            konm_ChoiceArray array(strategy, given);
            array.reset(k_TYPES, 3, konm_Descriptor::descriptorTable());
            // Forty items need two null-bit words, so the copies cover more than one word.
            array.insertNullItems(0, 40);
            const std::pmr::string text(k_LONG);
            array.makeNonNull(5)->makeSelection(1, &text);
            array.makeNonNull(6)->makeSelection(2);
            konm_ChoiceArray copy(array, strategy, given);
            EXPECT_TRUE(copy == array);
            konm_ChoiceArray other(strategy, given);
            other = array;
            EXPECT_TRUE(other == array);
            auto &self = other;  // through an alias: clang takes `x = x` for a slip
            other = self;
            EXPECT_TRUE(other == array);
            // The removed range holds both selected items, 5 and 6, along with null ones.
            array.removeItems(0, 10);
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(ChoiceArrayTest, FailuresLeaveTheArrayAsItWas)
{
    konm_ChoiceArray model = makeArray();
    model.insertNullItems(0, 3);
    const std::pmr::string text(k_LONG);
    model.makeNonNull(1)->makeSelection(1, &text);

    for (int operation = 0; operation < 2; ++operation) {
        kyrma::TestAllocator ta;
        // The array is built on `ta` before a limit is set, so `inUse` counts exactly what it owns
        // while unchanged.
        konm_ChoiceArray     array(model, 0, &ta);
        const std::int64_t   inUse = ta.numBlocksInUse();
        bool                 done  = false;
        for (int limit = 0; !done && limit < 100; ++limit) {
            ta.setAllocationLimit(limit);
            try {
                if (operation == 0) {
                    // Growing from 3 to 63 items needs more item storage and a second null-bit
                    // word, so a failure can come at more than one point.
                    array.insertNullItems(1, 60);
                }
                else {
                    // The source draws on `ta` as well, so building it can be what fails;
                    // unwinding destroys it before the handler compares the block count.
                    konm_ChoiceArray source(model, 0, &ta);
                    source.makeNonNull(0)->makeSelection(2);
                    array = source;
                }
                done = true;
            }
            catch (const std::bad_alloc &) {
                EXPECT_TRUE(array == model) << operation << " " << limit;
                EXPECT_EQ(inUse, ta.numBlocksInUse())
                    << operation << " " << limit;
            }
            // The limit is lifted after a success as well as after a failure, so it does not
            // affect the array's destruction.
            ta.setAllocationLimit(-1);
        }
        // Without this check, a loop that used up its limits and never succeeded would pass
        // unnoticed.
        EXPECT_TRUE(done);
    }
}

}  // namespace
}  // close namespace konm_choicearray_test
