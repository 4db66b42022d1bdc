/*
 * Checks the "or" and "and" combinations side by side, mostly with stub children whose answers,
 * hashes and datums are fixed. The stubs count their calls, which shows where evaluation stops and
 * not just what it returns. Hashes are compared with bytes put together by hand, datums with their
 * printed form. Two tests use a test allocator to show that all its memory is given back.
 */
#include <tukf_orfiltercriterion.h>

#include <tukf_andfiltercriterion.h>
#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrh_spookyhasher.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace tukf_orfiltercriterion_t {
namespace {

using kemd::Datum;
using tukf::AndFilterCriterion;
using tukf::FilterCriterion;
using tukf::OrFilterCriterion;
using tukf::SimpleFilterCriterion;

// A criterion with a fixed answer that counts its evaluations.
class Fixed : public FilterCriterion {
  public:
    // The counter is borrowed, not owned, and several children and their clones may share it, so
    // it must outlive every evaluation.
    Fixed(bool answer, int *calls) : d_answer(answer), d_calls_p(calls) {}
    void bind(const tukp::Table &) override { ++d_binds; }
    kyrma::ManagedPtr<FilterCriterion> clone(kyrma::Allocator *a) const override
    {
        return kyrma::ManagedPtrUtil::make<Fixed>(a, d_answer, d_calls_p);
    }
    void appendDependentColumns(std::pmr::vector<int> *columns) const override
    {
        // Writes 1 or 0 in place of a real column index, so that a test can tell from the output
        // which child wrote it and in what order.
        columns->push_back(d_answer ? 1 : 0);
    }
    bool evaluate(const tukp::RowRef &) const override
    {
        ++*d_calls_p;
        return d_answer;
    }
    bool isEqual(const FilterCriterion &other) const override
    {
        const Fixed *fixed = dynamic_cast<const Fixed *>(&other);
        return fixed && fixed->d_answer == d_answer;
    }
    // Two different small values, so that the order of children shows in the hash of the
    // combination.
    std::uint32_t hash() const override { return d_answer ? 11 : 22; }
    void toDatum(kemd::ManagedDatum *result) const override
    {
        result->adopt(Datum::createBoolean(d_answer));
    }
    int d_binds = 0;

  private:
    bool d_answer;
    int *d_calls_p;
};

// Builds a combination with one stub per answer, in the given order, all counting into the same
// variable.
template <class COMBINATION>
std::shared_ptr<COMBINATION> combine(std::initializer_list<bool> answers,
                                     int                        *calls)
{
    auto combination = std::make_shared<COMBINATION>();
    for (bool answer : answers) {
        combination->addCriterion(std::make_shared<Fixed>(answer, calls));
    }
    return combination;
}

TEST(CombinationFilterCriterionTest, EvaluationStopsAtTheDecidingChild)
{
    // For false, true, false the "or" stops at the second child (2 calls) and the "and" at the
    // first (1 call). For true, true, false the "or" needs 1 call and the "and" all 3. Without
    // children the "or" is false and the "and" true, with no calls.
    const struct {
        std::initializer_list<bool> answers;
        bool                        orResult;
        int                         orCalls;
        bool                        andResult;
        int                         andCalls;
    } cases[] = {
        {{}, false, 0, true, 0},
        {{true}, true, 1, true, 1},
        {{false}, false, 1, false, 1},
        {{false, true, false}, true, 2, false, 1},
        {{true, true, false}, true, 1, false, 3},
        {{false, false}, false, 2, false, 1},
        {{true, true}, true, 1, true, 2},
    };
    for (const auto &c : cases) {
        int calls = 0;
        EXPECT_EQ(c.orResult,
                  combine<OrFilterCriterion>(c.answers, &calls)->evaluate({}));
        EXPECT_EQ(c.orCalls, calls) << "or of " << c.answers.size();
        // The counter is reset because the "and" below adds to the same variable; otherwise its
        // count would include the calls of the "or".
        calls = 0;
        EXPECT_EQ(c.andResult,
                  combine<AndFilterCriterion>(c.answers, &calls)->evaluate({}));
        EXPECT_EQ(c.andCalls, calls) << "and of " << c.answers.size();
    }
}

TEST(CombinationFilterCriterionTest, BindAndColumnsReachEveryChild)
{
    int  calls = 0;
    // The test keeps its own pointers to the children so that it can read their bind counts after
    // the combination has bound them.
    auto first = std::make_shared<Fixed>(true, &calls);
    auto second = std::make_shared<Fixed>(false, &calls);
    AndFilterCriterion combination;
    combination.addCriterion(first);
    combination.addCriterion(second);
    tukb::BasicTable table;
    combination.bind(table);
    EXPECT_EQ(1, first->d_binds);
    EXPECT_EQ(1, second->d_binds);
    std::pmr::vector<int> columns;
    combination.appendDependentColumns(&columns);
    // The true child writes 1 and the false child 0, so 1, 0 shows that the children were visited
    // in the order they were added.
    EXPECT_EQ((std::pmr::vector<int>{1, 0}), columns);
}

TEST(CombinationFilterCriterionTest, EqualityNeedsClassOrderAndChildren)
{
    int calls = 0;
    EXPECT_TRUE(combine<OrFilterCriterion>({true, false}, &calls)
                    ->isEqual(*combine<OrFilterCriterion>({true, false}, &calls)));
    EXPECT_FALSE(combine<OrFilterCriterion>({true, false}, &calls)
                     ->isEqual(*combine<OrFilterCriterion>({false, true}, &calls)))
        << "order counts";
    EXPECT_FALSE(combine<OrFilterCriterion>({true}, &calls)
                     ->isEqual(*combine<OrFilterCriterion>({true, true}, &calls)));
    // Both sides hold an equal child, so only the class of the combination can make them differ.
    EXPECT_FALSE(combine<OrFilterCriterion>({true}, &calls)
                     ->isEqual(*combine<AndFilterCriterion>({true}, &calls)))
        << "or is not and";
    EXPECT_TRUE(OrFilterCriterion().isEqual(OrFilterCriterion()));
    EXPECT_FALSE(AndFilterCriterion().isEqual(OrFilterCriterion()));
}

// Spells out the seeds, tag and little-endian child hashes without calling FilterCriterionUtil, so
// a change to the hash format there makes the test fail.
std::uint32_t expectedHash(const char *tag, std::size_t length,
                           std::initializer_list<std::uint32_t> children)
{
    kyrh::SpookyHasher hasher(1, 2);
    hasher.append(tag, length);
    for (std::uint32_t child : children) {
        const unsigned char bytes[] = {
            static_cast<unsigned char>(child), static_cast<unsigned char>(child >> 8),
            static_cast<unsigned char>(child >> 16),
            static_cast<unsigned char>(child >> 24)};
        hasher.append(bytes, 4);
    }
    std::uint64_t first, second;
    hasher.finalize(&first, &second);
    return std::uint32_t(first);
}

TEST(CombinationFilterCriterionTest, HashIsTheTagThenTheChildren)
{
    int calls = 0;
    // The length 3 counts the zero after "OR", as 4 does for "AND". The true child contributes 11
    // and the false child 22.
    EXPECT_EQ(expectedHash("OR", 3, {11, 22}),
              combine<OrFilterCriterion>({true, false}, &calls)->hash());
    EXPECT_EQ(expectedHash("AND", 4, {22}),
              combine<AndFilterCriterion>({false}, &calls)->hash());
    EXPECT_EQ(expectedHash("OR", 3, {}), OrFilterCriterion().hash());
    EXPECT_NE(OrFilterCriterion().hash(), AndFilterCriterion().hash());
}

TEST(CombinationFilterCriterionTest, ToDatumListsTheChildren)
{
    // The allocator is declared outside the inner block, so the criteria and the datum are gone by
    // the time its blocks are counted.
    kyrma::TestAllocator allocator;
    {
        OrFilterCriterion either(&allocator);
        either.addCriterion(kyrma::ManagedPtrUtil::make<SimpleFilterCriterion>(
            &allocator, SimpleFilterCriterion::e_EQUALS,
            tukp::ColumnOrValue(tukp::ColumnId(0)),
            tukp::ColumnOrValue(tukp::ColumnId("b")), true));
        // A nested combination without children must still print its "criteria" entry, as an empty
        // array.
        either.addCriterion(std::make_shared<AndFilterCriterion>());
        kemd::ManagedDatum result(&allocator);
        either.toDatum(&result);
        std::ostringstream printed;
        printed << result.datum();
        EXPECT_EQ("[ [ type = \"or\" ] [ criteria = [ [ [ type = \"simple\" ] "
                  "[ operation = \"EQUALS\" ] [ lh_operand = [ [ columnId = 0 ] "
                  "] ] [ rh_operand = [ [ columnId = \"b\" ] ] ] "
                  "[ caseSensitive = true ] ] [ [ type = \"and\" ] "
                  "[ criteria = [ ] ] ] ] ] ]",
                  printed.str());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(CombinationFilterCriterionTest, CopiesCloneTheChildren)
{
    kyrma::TestAllocator allocator;
    int                  calls = 0;
    {
        auto original = combine<AndFilterCriterion>({true, false}, &calls);
        kyrma::ManagedPtr<FilterCriterion> copy = original->clone(&allocator);
        EXPECT_TRUE(copy->isEqual(*original));
        const auto &children =
            static_cast<const AndFilterCriterion &>(*copy).criteria();
        ASSERT_EQ(2u, children.size());
        // Equal but at different addresses: the child was cloned, not shared with the original.
        EXPECT_NE(original->criteria()[0].get(), children[0].get());
        // The original was built without this allocator, so blocks in use here can only come from
        // the copy.
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukf_orfiltercriterion_t
