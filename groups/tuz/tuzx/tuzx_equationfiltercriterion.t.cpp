/*
 * Tests a filter criterion that passes a table row when its equation text is true for that row.
 * The tests build small tables in memory, bind a criterion so that the names in its text are
 * resolved to that table's columns, and then evaluate rows by index. Binding has to come first,
 * since an unbound criterion passes nothing. Later tests cover what a copy shares with its
 * original and how a rebind separates the two, and show that equality, hash and written form
 * depend on the text and not on the binding.
 */
#include <tuzx_equationfiltercriterion.h>

#include <tuzx_testsupport.t.h>

#include <kyrh_spookyhasher.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>

namespace tuzx_equationfiltercriterion_t {
namespace {

using kemd::Datum;
using tuzx::EquationFilterCriterion;
using namespace tuzx_testsupport;

// Rows of (price, qty): 10*20 = 200, 3*4 = 12, nil price, a text price.
std::unique_ptr<tukb::BasicTable> priceTable()
{
    // qty is a number in every row, so an equation on qty can pass all four, while one on price
    // also meets a nil in row 2 and a text in row 3.
    return makeTable({"price", "qty"},
                     {{num(10), num(20)},
                      {num(3), num(4)},
                      {nil(), num(4)},
                      {Datum::copyString("cheap", nullptr), num(1)}});
}

// Element i of the result belongs to row i, so a test can compare it with a literal list. The
// table must be the one the criterion was last bound to, or have the same columns.
std::vector<bool> passes(const tukf::FilterCriterion &criterion,
                         const tukp::Table           &table)
{
    std::vector<bool> result;
    for (int row = 0; row < table.numRows(); ++row) {
        result.push_back(criterion.evaluate(tukp::RowRef{&table, row}));
    }
    return result;
}

TEST(EquationFilterCriterion, KeepsTheRowsForWhichTheEquationIsTrue)
{
    // With qty 20, 4, 4 and 1, `qty - 4` gives 16, 0, 0 and -3, so a negative number counts as
    // true. `PRICE < 5` passes the nil of row 2: nil orders below a number, although a nil result
    // by itself passes no row.
    struct Case {
        const char       *equation;
        std::vector<bool> expected;
    } const cases[] = {
        {"price * qty > 100", {true, false, false, false}},
        {"qty", {true, true, true, true}},            // numbers: true when not 0
        {"qty - 4", {true, false, false, true}},      // 0 is false
        {"price", {true, true, false, false}},        // nil and a text: undetermined
        {"PRICE < 5", {false, true, true, false}},    // names without letter case
        {"price +", {false, false, false, false}},    // no compile: no row passes
        {"nosuchname > 0", {false, false, false, false}},
    };
    auto  table = priceTable();
    Environment env;
    for (const Case &c : cases) {
        // The expected rows are the same with and without an environment; the namespace id is
        // passed either way.
        for (bool withEnvironment : {false, true}) {
            EquationFilterCriterion criterion(
                c.equation, withEnvironment ? env.environment : nullptr,
                env.namespaceId);
            criterion.bind(*table);
            EXPECT_EQ(c.expected, passes(criterion, *table))
                << c.equation << (withEnvironment ? " (environment)" : "");
        }
    }
}

TEST(EquationFilterCriterion, BindCompilesAgainstTheTablesCurrentColumns)
{
    auto                    table = priceTable();
    // The text names qty first although it is column 1 and price is column 0, so the order of the
    // column list below can be told from the order in the text.
    EquationFilterCriterion criterion("qty * 2 + price", nullptr, 0);

    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty()) << "no columns before bind";
    EXPECT_FALSE(criterion.evaluate(tukp::RowRef{table.get(), 0}))
        << "an unbound criterion passes nothing";
    EXPECT_EQ(nullptr, criterion.recordExpressionSet());

    criterion.bind(*table);
    // The 7 plays an entry that was in the list before the call and must stay in front.
    columns.assign({7});
    criterion.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{7, 0, 1}), columns)
        << "appended after what was there, ascending";

    // The same names in other places: a second bind recompiles.
    auto swapped = makeTable({"qty", "price"}, {{num(0), num(1)}});
    // No clone shares this set, so the rebind may compile it anew in place; a set shared with a
    // copy has to be left as it is.
    const auto *set = criterion.recordExpressionSet().get();
    criterion.bind(*swapped);
    EXPECT_EQ(set, criterion.recordExpressionSet().get()) << "the set is kept";
    EXPECT_TRUE(criterion.evaluate(tukp::RowRef{swapped.get(), 0}));
    auto onlyQty = makeTable({"qty"}, {{num(3)}});
    // price does not exist in this table. The list still names qty, now column 0, so an unknown
    // name drops out without taking the others along.
    criterion.bind(*onlyQty);
    columns.clear();
    criterion.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{0}), columns);
}

TEST(EquationFilterCriterion, RefusesATextWithANulByte)
{
    // Cut at the NUL, the text would read "qty > 0" and pass every row.
    auto                    table = priceTable();
    const char              bytes[] = "qty > 0\0 && price > 100";
    // The explicit length keeps the NUL and the bytes after it; sizeof also counts the literal's
    // closing NUL, hence the minus 1.
    const std::string       text(bytes, sizeof bytes - 1);
    EquationFilterCriterion criterion(text, nullptr, 0);
    criterion.bind(*table);
    EXPECT_EQ(nullptr, criterion.recordExpressionSet());
    EXPECT_EQ((std::vector<bool>{false, false, false, false}), passes(criterion, *table));
    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty());
    EXPECT_EQ(text, criterion.equation()) << "the text is kept whole";

    // The doubled backslash puts a backslash and the digit 0 into the text, not a NUL byte. The
    // table has no column called name, yet a set is made, so a null set after bind tells of a
    // refused text and not of an unknown name.
    EquationFilterCriterion escaped("name = \"a\\0b\"", nullptr, 0);
    escaped.bind(*table);
    EXPECT_NE(nullptr, escaped.recordExpressionSet()) << "the escape is fine";
}

TEST(EquationFilterCriterion, ClonesShareTheSetAndTheHandle)
{
    auto                    table = priceTable();
    EquationFilterCriterion criterion("price > 5", nullptr, 0);

    // A clone made before the first bind makes its own set.
    auto early = criterion.clone(nullptr);
    criterion.bind(*table);
    early->bind(*table);
    // The reference form of dynamic_cast throws, and so fails the test, should the clone be of
    // another type.
    auto &earlyEquation = dynamic_cast<EquationFilterCriterion &>(*early);
    EXPECT_NE(criterion.recordExpressionSet(), earlyEquation.recordExpressionSet());

    kyrma::Allocator *a     = kyrma::DefaultAllocator::instance();
    // Made after bind, this clone takes over the compiled set and can evaluate without a bind of
    // its own.
    auto              clone = criterion.clone(a);
    auto &copy = dynamic_cast<EquationFilterCriterion &>(*clone);
    EXPECT_EQ(criterion.recordExpressionSet(), copy.recordExpressionSet());
    EXPECT_EQ(criterion.handle(), copy.handle());
    EXPECT_EQ(passes(criterion, *table), passes(*clone, *table));
    EXPECT_EQ((std::vector<bool>{true, false, false, false}), passes(*clone, *table));

    auto renamed = makeTable({"qty", "price"}, {{num(0), num(9)}});
    // price is column 1 here and holds 9, which passes; column 0, where the first table had it,
    // would give qty 0 and fail.
    clone->bind(*renamed);
    EXPECT_TRUE(clone->evaluate(tukp::RowRef{renamed.get(), 0}));

    // The set outlives the criterion it was made by.
    auto survivor = clone->clone(nullptr);
    // survivor was never bound itself. It relies on the set that clone compiled for renamed, which
    // shared ownership must keep alive.
    clone.reset();
    EXPECT_TRUE(survivor->evaluate(tukp::RowRef{renamed.get(), 0}));
}

// A copy bound to another table gets a set of its own: what the original
// reads stays compiled against its own table's columns (the same names in
// another order, or a wider table whose columns lie past the original's).
TEST(EquationFilterCriterion, BindingACopyLeavesTheOriginalsColumns)
{
    // price is 2 in both rows, so the copy passes. It lies in column 1 when reordered, where the
    // original's table has qty, and in column 3 when wider, which that table does not have.
    struct Case {
        const char              *name;
        std::vector<std::string> columns;
        std::vector<Datum>       row;
    };
    const Case cases[] = {
        {"reordered", {"qty", "price"}, {num(1), num(2)}},
        {"wider", {"id", "name", "qty", "price"}, {num(0), num(0), num(1), num(2)}},
    };
    for (const Case &c : cases) {
        auto                    table = priceTable();
        EquationFilterCriterion criterion("price < 5", nullptr, 0);
        criterion.bind(*table);
        auto copy  = criterion.clone(nullptr);
        auto other = makeTable(c.columns, {c.row});
        // The copy still shares the original's set at this point. Compiling the reordered names in
        // place would make the original read qty, and 20, 4, 4, 1 against 5 would pass the last
        // row too, which the list below rules out.
        copy->bind(*other);

        EXPECT_TRUE(copy->evaluate(tukp::RowRef{other.get(), 0})) << c.name;
        EXPECT_EQ((std::vector<bool>{false, true, true, false}),
                  passes(criterion, *table))
            << c.name << ": the original still reads price, not qty";
        std::pmr::vector<int> columns;
        criterion.appendDependentColumns(&columns);
        EXPECT_EQ((std::pmr::vector<int>{0}), columns) << c.name;

        // Binding the original again to its own table changes nothing of
        // the copy.
        criterion.bind(*table);
        EXPECT_TRUE(copy->evaluate(tukp::RowRef{other.get(), 0})) << c.name;
    }
}

// The documented hash: seeded SpookyHash of the text then its length as
// a little-endian 4-byte word, computed here in one piece.
std::uint32_t expectedHash(const std::string &text)
{
    std::string bytes = text;
    // An empty text adds no length word either, so its hash is that of zero bytes under the seeds.
    if (!text.empty()) {
        const std::uint32_t n = std::uint32_t(text.size());
        // Least significant byte first on every machine: a length of 300 is 0x012c and appends 2c
        // 01 00 00.
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(char((n >> (8 * i)) & 0xff));
        }
    }
    // h1 and h2 carry the seeds in and the result out; the low 32 bits of h1 are the expected
    // hash.
    std::uint64_t h1 = 1, h2 = 2;
    kyrh::SpookyHasher::hash128(bytes.data(), bytes.size(), &h1, &h2);
    return std::uint32_t(h1);
}

TEST(EquationFilterCriterion, EqualityAndHashFollowTheText)
{
    // b differs from a in the namespace id, which must not matter, and prefix in one trailing
    // blank, which must: texts are compared as written, not as parsed.
    EquationFilterCriterion a("x > 1", nullptr, 0), b("x > 1", nullptr, 5),
        c("x > 2", nullptr, 0), empty("", nullptr, 0), prefix("x > 1 ", nullptr, 0);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_FALSE(a.isEqual(prefix));
    EXPECT_EQ(expectedHash("x > 1"), a.hash());
    EXPECT_EQ(expectedHash(""), empty.hash()) << "an empty text feeds nothing";
    EXPECT_NE(a.hash(), c.hash());

    // SpookyHash treats inputs of 192 bytes or more in another way than shorter ones, so 300
    // characters reach the part that the short texts above do not.
    std::string longText(300, 'y');
    EquationFilterCriterion longOne(longText, nullptr, 0);
    EXPECT_EQ(expectedHash(longText), longOne.hash()) << "the long path";

    auto bound = priceTable();
    a.bind(*bound);
    EXPECT_TRUE(a.isEqual(b)) << "binding changes nothing of equality";
    auto clone = a.clone(nullptr);
    EXPECT_TRUE(clone->isEqual(a));
    EXPECT_EQ(a.hash(), clone->hash());
}

TEST(EquationFilterCriterion, WritesTypeAndEquation)
{
    // Never bound: writing needs only the text, which comes out with its blanks and operators as
    // given.
    EquationFilterCriterion criterion("a < 3 && b", nullptr, 0);
    kemd::ManagedDatum      datum;
    criterion.toDatum(&datum);
    EXPECT_EQ(R"({"type": "equation", "equation": "a < 3 && b"})",
              describe(datum.datum()));
}

}  // namespace
}  // namespace tuzx_equationfiltercriterion_t
