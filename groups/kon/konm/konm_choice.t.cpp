/*
 * Exercises konm_Choice: the unset state, copies and assignments under strategies 0 to 3,
 * relocation through the CHOICE descriptor, and assignment when allocation fails. A selector in
 * these tests is an index into k_TYPES, so 1 is the string and 3 a nested choice. The tests that
 * expect zero blocks in use end an inner scope first, because the choices must be destroyed before
 * the allocator is asked.
 */
#include <konm_choice.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>

#include <kemma_sequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_choice_test {
namespace {

typedef konm_ElemType T;

const int k_TYPES[] = {T::INT, T::STRING, T::TABLE, T::CHOICE};

const char k_LONG[] = "a selection long enough to need its own buffer";

TEST(ChoiceTest, UnsetMeansNoSelectionAndNoCatalog)
{
    konm_Choice choice;
    EXPECT_TRUE(choice.isUnset());
    choice.reset(k_TYPES, 4, konm_Descriptor::descriptorTable());
    EXPECT_FALSE(choice.isUnset());
    EXPECT_EQ(4, choice.numSelections());
    EXPECT_EQ(-1, choice.selector());
    choice.makeSelection(1);
    choice.makeUnset();
    EXPECT_TRUE(choice.isUnset());
}

TEST(ChoiceTest, CopiesAssignmentAndStrategies)
{
    // Strategy 2 is given an arena on top of `ta`, so that memory the choices do not free one by
    // one goes back to `ta` when the arena ends. The arena is declared before the choices and
    // therefore outlives them.
    for (int strategy = 0; strategy <= 3; ++strategy) {
        SCOPED_TRACE(strategy);
        kyrma::TestAllocator ta;
        {
            kemma::SequentialAllocator arena(&ta);
            kyrma::Allocator *given =
                strategy == 2 ? static_cast<kyrma::Allocator *>(&arena)
                              : static_cast<kyrma::Allocator *>(&ta);
            konm_Choice choice(strategy, given);
            choice.reset(k_TYPES, 4, konm_Descriptor::descriptorTable());
            const std::pmr::string text(k_LONG);
            choice.makeSelection(1, &text);

            konm_Choice copy(choice, strategy, given);
            EXPECT_TRUE(copy == choice);
            EXPECT_EQ(text,
                      *static_cast<const std::pmr::string *>(
                                                        copy.selection()));

            // A nested choice holding a copy of the first.
            konm_Choice *inner =
                static_cast<konm_Choice *>(choice.makeSelection(3));
            *inner = copy;
            EXPECT_TRUE(*inner == copy);
            // The nested choice is given the outer one's contents allocator, which differs from
            // `given` when the strategy makes a private one.
            EXPECT_EQ(choice.contentsAllocator(), inner->allocator());

            // Assigning a choice that lives inside the target's selection.
            choice = *inner;
            // The assignment replaced the selection that `inner` pointed into, so `inner` must not
            // be used from here on.
            EXPECT_TRUE(choice == copy);
            auto &self = choice;  // through an alias: clang takes `x = x` for a slip
            choice = self;
            EXPECT_TRUE(choice == copy);

            choice.makeSelection(2);   // a TABLE, allocated
            copy = choice;
            EXPECT_TRUE(copy == choice);
            // A selection made without a value is flagged null, and the copy has to carry that
            // flag as well as the selector.
            EXPECT_TRUE(copy.header().isSelectionNull());
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
        EXPECT_EQ(0, ta.numMismatches());
    }
}

TEST(ChoiceTest, CopyKeepsANullSelectionNull)
{
    konm_Choice choice;
    choice.reset(k_TYPES, 4, konm_Descriptor::descriptorTable());
    choice.makeSelection(0);
    konm_Choice copy(choice);
    EXPECT_EQ(0, copy.selector());
    EXPECT_TRUE(copy.header().isSelectionNull());
    EXPECT_TRUE(copy == choice);
}

TEST(ChoiceTest, RelocationKeepsTheSelection)
{
    kyrma::TestAllocator ta;
    {
        konm_Choice choice(konm_AllocationStrategy::POOLED, &ta);
        choice.reset(k_TYPES, 4, konm_Descriptor::descriptorTable());
        const std::pmr::string text(k_LONG);
        choice.makeSelection(1, &text);
        alignas(konm_Choice) unsigned char storage[sizeof(konm_Choice)];
        konm_Choice *moved = reinterpret_cast<konm_Choice *>(storage);
        const konm_Descriptor *desc = konm_Descriptor::forType(T::CHOICE);
        desc->copyConstruct(moved, &choice, 0, &ta);
        alignas(konm_Choice) unsigned char other[sizeof(konm_Choice)];
        // After the move the bytes at `moved` are raw again, so only `relocated` is destroyed;
        // destroying both would release the string twice.
        desc->move(other, moved);
        konm_Choice *relocated = reinterpret_cast<konm_Choice *>(other);
        EXPECT_TRUE(*relocated == choice);
        desc->destroy(relocated);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ChoiceTest, AFailedAssignmentLeavesTheChoiceAsItWas)
{
    konm_Choice model;
    model.reset(k_TYPES, 4, konm_Descriptor::descriptorTable());
    const std::pmr::string text(k_LONG);
    model.makeSelection(1, &text);
    konm_Choice source;
    source.reset(k_TYPES, 2, konm_Descriptor::descriptorTable());
    source.makeSelection(1, &text);

    kyrma::TestAllocator ta;
    // Only `choice` draws on `ta`; the model, the source and the text live elsewhere, so the limit
    // hits nothing but the assignment.
    konm_Choice          choice(model, 0, &ta);
    const std::int64_t   inUse = ta.numBlocksInUse();
    // Each round allows one more allocation, so the assignment fails at its first, then its
    // second, and so on until it succeeds and leaves the loop. The bound of 50 only stops a run
    // that never succeeds, which the check after the loop then reports.
    for (int limit = 0; limit < 50; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            choice = source;
            ta.setAllocationLimit(-1);
            break;
        }
        catch (const std::bad_alloc &) {
            ta.setAllocationLimit(-1);
            EXPECT_TRUE(choice == model) << limit;
            EXPECT_EQ(inUse, ta.numBlocksInUse()) << limit;
        }
    }
    EXPECT_TRUE(choice == source);
}

}  // namespace
}  // close namespace konm_choice_test
