/*
 * Exercises the choice header through its public calls: construction, selection with and without a
 * value, reset, comparison and moves. Each test builds a catalog first and then a header pointing
 * at it, so the catalog is destroyed after the header. Tests about memory put the catalog on a
 * counting allocator and compare block counts, since the header allocates through its catalog. The
 * last test makes allocations fail at successive points and checks that the earlier selection is
 * intact each time.
 */
#include <konm_choiceheader.h>

#include <konm_allocationstrategy.h>
#include <konm_descriptor.h>
#include <konm_table.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace konm_choiceheader_test {
namespace {

typedef konm_ElemType                        T;
typedef konm_ChoiceHeader::DescriptorCatalog Catalog;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

// Serves the catalogs of tests that count no blocks.
kyrma::Allocator *const k_DEFAULT =
                                 kyrma::DefaultAllocator::orDefault(nullptr);

// At 46 characters this exceeds the in-object buffer of the common standard strings (15 to 22
// characters), so each copy owns a heap block.
const char k_LONG[] = "a selection long enough to need its own buffer";

TEST(ChoiceHeaderTest, NewHeaderHasNoSelection)
{
    Catalog           catalog({d(T::INT)}, k_DEFAULT);
    // POOLED goes in and DIRECT is read back below, because the constructor clears bit 0 of the
    // strategy.
    konm_ChoiceHeader header(&catalog, konm_AllocationStrategy::POOLED);
    EXPECT_EQ(-1, header.selector());
    EXPECT_EQ(1, header.flags());
    EXPECT_TRUE(header.isSelectionNull());
    EXPECT_EQ(nullptr, header.selection());
    EXPECT_EQ(T::VOID, header.selectionType());
    EXPECT_EQ(konm_AllocationStrategy::DIRECT, header.strategy());
    konm_ElemRef ref = header.selectionRef();
    // With no selection the reference has no value address, yet it reports null because it looks
    // at the flags word, which starts at 1.
    EXPECT_FALSE(ref.isBound());
    EXPECT_TRUE(ref.isNull());
}

TEST(ChoiceHeaderTest, SelectingTheSameTypeKeepsTheStorage)
{
    kyrma::TestAllocator ta;
    Catalog              catalog({d(T::STRING), d(T::INT)}, &ta);
    konm_ChoiceHeader    header(&catalog, 0);
    const std::pmr::string text(k_LONG);
    void *first = header.makeSelection(0, &text);
    EXPECT_FALSE(header.isSelectionNull());
    EXPECT_EQ(text, *static_cast<std::pmr::string *>(first));

    // The descriptor is the one already selected, so the string is cleared where it stands instead
    // of being destroyed and rebuilt; the address must not change.
    void *second = header.makeSelection(0);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(header.isSelectionNull());
    EXPECT_TRUE(static_cast<std::pmr::string *>(second)->empty());
    EXPECT_EQ(0, header.selector());

    EXPECT_EQ(nullptr, header.makeSelection(-1));
    EXPECT_EQ(-1, header.selector());
    EXPECT_TRUE(header.isSelectionNull());
}

TEST(ChoiceHeaderTest, LargeSelectionsAreAllocatedSeparately)
{
    kyrma::TestAllocator ta;
    {
        Catalog           catalog({d(T::TABLE), d(T::INT), d(T::LIST)}, &ta);
        konm_ChoiceHeader header(&catalog, 0);
        // Taken after the catalog is built, since the catalog's own storage comes from the same
        // allocator and would blur the count.
        const std::int64_t before = ta.numBlocksInUse();
        void *table = header.makeSelection(0);
        EXPECT_LT(before, ta.numBlocksInUse());
        EXPECT_NE(static_cast<void *>(&header + 1), table);
        EXPECT_TRUE(static_cast<konm_Table *>(table)->isUnset());
        EXPECT_TRUE(
            reinterpret_cast<char *>(table) < reinterpret_cast<char *>(&header)
            || reinterpret_cast<char *>(table)
                   >= reinterpret_cast<char *>(&header + 1));

        const int five = 5;
        int *value = static_cast<int *>(header.makeSelection(1, &five));
        // Switching to INT destroys the table and frees its separate block, so the count falls
        // back to the baseline; the int itself takes none.
        EXPECT_EQ(before, ta.numBlocksInUse());   // the table is gone
        EXPECT_EQ(5, *value);
        EXPECT_GE(reinterpret_cast<char *>(value),
                  reinterpret_cast<char *>(&header));
        EXPECT_LT(reinterpret_cast<char *>(value),
                  reinterpret_cast<char *>(&header + 1));

        // A LIST stays inline.
        void *list = header.makeSelection(2);
        EXPECT_GE(static_cast<char *>(list),
                  reinterpret_cast<char *>(&header));
        EXPECT_LT(static_cast<char *>(list),
                  reinterpret_cast<char *>(&header + 1));
    }
    // Checked outside the inner scope, once the header and then the catalog have been destroyed.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ChoiceHeaderTest, SelectingFromTheCurrentSelectionAssignsInPlace)
{
    Catalog catalog({d(T::STRING), d(T::STRING), d(T::INT)}, k_DEFAULT);
    konm_ChoiceHeader header(&catalog, 0);
    const std::pmr::string text(k_LONG);
    void *value = header.makeSelection(0, &text);
    // Positions 0 and 1 hold the same descriptor pointer, so only the selector changes. The source
    // is the selected string itself, which makes this a self-assignment that must keep the text.
    void *again = header.makeSelection(1, header.selection());
    EXPECT_EQ(value, again);
    EXPECT_EQ(1, header.selector());
    EXPECT_EQ(text, *static_cast<std::pmr::string *>(again));

    // A different type built from a value that lives in the selection.
    Catalog mixed({d(T::STRING), d(T::STRING_ARRAY)}, k_DEFAULT);
    konm_ChoiceHeader other(&mixed, 0);
    other.makeSelection(1);
    auto *array =
        static_cast<std::pmr::vector<std::pmr::string> *>(other.selection());
    array->emplace_back(k_LONG);
    // The source string lives inside the array being replaced, so the new string has to be copied
    // before the array is destroyed.
    other.makeSelection(0, &(*array)[0]);
    EXPECT_EQ(k_LONG, *static_cast<std::pmr::string *>(other.selection()));
}

TEST(ChoiceHeaderTest, EqualityAndMoves)
{
    Catalog catalog({d(T::INT), d(T::STRING)}, k_DEFAULT);
    // A distinct catalog object with the same descriptors: equality looks at the contents of the
    // catalogs, not their addresses.
    Catalog sameTypes({d(T::INT), d(T::STRING)}, k_DEFAULT);
    konm_ChoiceHeader a(&catalog, 0), b(&sameTypes, 0);
    EXPECT_TRUE(a == b);
    const std::pmr::string text(k_LONG);
    a.makeSelection(1, &text);
    EXPECT_FALSE(a == b);
    b.makeSelection(1, &text);
    EXPECT_TRUE(a == b);
    // The strings still match; only the flags words differ, 0 against 1, and that alone makes the
    // headers unequal.
    b.setFlags(1);
    EXPECT_FALSE(a == b);

    konm_ChoiceHeader moved(std::move(a));
    EXPECT_EQ(-1, a.selector());
    EXPECT_EQ(text, *static_cast<std::pmr::string *>(moved.selection()));
    std::vector<konm_ChoiceHeader> many;
    for (int i = 0; i < 20; ++i) {   // growth relocates the strings
        many.emplace_back(&catalog, 0);
        many.back().makeSelection(1, &text);
    }
    for (const konm_ChoiceHeader &h : many) {
        EXPECT_EQ(text, *static_cast<const std::pmr::string *>(
                                                           h.selection()));
    }
}

TEST(ChoiceHeaderTest, AFailedSelectionKeepsTheOldOne)
{
    // The three types fail in different places: TABLE needs its own block, LIST is built inline,
    // and STRING needs a buffer for its text.
    for (int type : {T::TABLE, T::LIST, T::STRING}) {
        kyrma::TestAllocator ta;
        Catalog              catalog({d(T::INT), d(type)}, &ta);
        konm_ChoiceHeader    header(&catalog, 0);
        const int            five = 5;
        header.makeSelection(0, &five);
        const std::int64_t inUse = ta.numBlocksInUse();
        std::pmr::string   text(k_LONG);
        // Each round allows one more allocation until the selection succeeds. If 20 rounds were
        // not enough, the selector would still be 0 and the check after the loop would fail.
        for (int limit = 0; limit < 20; ++limit) {
            ta.setAllocationLimit(limit);
            try {
                // STRING is selected with a value because an empty string has no need of a buffer.
                if (type == T::STRING) {
                    header.makeSelection(1, &text);
                }
                else {
                    header.makeSelection(1);
                }
                ta.setAllocationLimit(-1);
                break;
            }
            catch (const std::bad_alloc &) {
                // Lifted before the checks, so that they and the next round do not start under the
                // old limit.
                ta.setAllocationLimit(-1);
                EXPECT_EQ(0, header.selector());
                EXPECT_EQ(5, *static_cast<int *>(header.selection()));
                EXPECT_EQ(inUse, ta.numBlocksInUse());
            }
        }
        EXPECT_EQ(1, header.selector()) << type;
    }
}

}  // close unnamed namespace
}  // close namespace konm_choiceheader_test
