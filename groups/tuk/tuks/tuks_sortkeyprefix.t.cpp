/*
 * Checks key prefixes in two steps: `decide` on hand-made prefixes, then `assign` on prefixes
 * taken from a real criterion and its caches. The second test needs the column resolved and the
 * caches filled before `assign` can find a word.
 */
#include <tuks_sortkeyprefix.h>

#include <tuks_simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace tuks_sortkeyprefix_t {
namespace {

using tuks::SortKeyPrefix;

// Sets the fields directly, so that combinations a single-column criterion never gives, such as
// two words, can be tried.
SortKeyPrefix prefix(std::uint64_t first, std::uint64_t second, int count, bool complete)
{
    SortKeyPrefix result;
    result.words[0] = first;
    result.words[1] = second;
    result.count    = std::uint8_t(count);
    result.complete = complete;
    return result;
}

// In the fifth case the shorter prefix has one word, so only the 2s are compared; they are equal,
// and as `b` is incomplete the result is undecided.
TEST(SortKeyPrefixTest, WordsDecideUntilTheyRunOut)
{
    const int k_U = SortKeyPrefix::k_UNDECIDED;
    const struct {
        SortKeyPrefix a, b;
        int           expected;
    } cases[] = {
        {prefix(1, 0, 1, true), prefix(2, 0, 1, true), -1},
        {prefix(2, 9, 2, true), prefix(2, 3, 2, true), 1},
        {prefix(2, 3, 2, true), prefix(2, 3, 2, true), 0},    // the criterion ties
        {prefix(2, 3, 2, false), prefix(2, 3, 2, true), k_U}, // more order follows
        {prefix(2, 3, 2, true), prefix(2, 0, 1, false), k_U}, // b has no second word
        {prefix(5, 0, 1, true), prefix(2, 7, 2, true), 1},    // the first word speaks
        {prefix(0, 0, 0, false), prefix(4, 0, 1, true), k_U},
        {prefix(0, 0, 0, true), prefix(0, 0, 0, true), 0},    // an empty chain ties
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, SortKeyPrefix::decide(c.a, c.b));
        // Swapping the rows flips -1 and 1, but `k_UNDECIDED` is 2 and must stay 2 rather than
        // become -2.
        const int reversed = c.expected == k_U ? k_U : -c.expected;
        EXPECT_EQ(reversed, SortKeyPrefix::decide(c.b, c.a));
    }
}

TEST(SortKeyPrefixTest, AssignTakesTheCriterionsWords)
{
    kyrma::TestAllocator   allocator;
    tukb::BasicTable       table(&allocator);
    const tukp::ColumnInfo column("v", tukp::ColumnType::e_UNKNOWN);
    table.insertCols(0, &column, 1);
    table.appendRows(2);
    table.setValue(0, 0, kemd::Datum::createInteger(3));
    table.setValue(1, 0, kemd::Datum::createStringRef("x", nullptr));
    tuks::SimpleSortCriterion criterion(&allocator);
    criterion.setColumn("v");
    criterion.resolve(table);
    tuks::SortCriterionCache *caches[2] = {nullptr, nullptr};
    SortKeyPrefix             prefixes[2];
    for (int row = 0; row < 2; ++row) {
        criterion.updateCache(caches[row], nullptr, tukp::RowRef{&table, row}, &allocator);
        prefixes[row].assign(&criterion, caches[row]);
    }
    EXPECT_EQ(1, prefixes[0].count);
    EXPECT_TRUE(prefixes[0].complete);
    // The text row does have a cache; the 0 comes from the criterion finding no number in it.
    EXPECT_EQ(0, prefixes[1].count) << "a text has no word";
    SortKeyPrefix none;
    // The cache is real here, so the null criterion alone must prevent the call to `keyPrefix`.
    none.assign(nullptr, caches[0]);
    EXPECT_EQ(0, none.count);
    for (tuks::SortCriterionCache *cache : caches) {
        tuks::SortCriterionCache::destroy(cache, &allocator);
    }
}

}  // namespace
}  // namespace tuks_sortkeyprefix_t
