/*
 * Checks the statistics table on small context trees: a test adjusts values, takes a snapshot,
 * configures a provider and calls update before reading anything back. Results are compared as
 * whole printed tables, as CSV, as a compact list of rows or cell by cell. Rows picture the tree
 * as of the last update, so a test that changes the tree, the filter or the root calls update
 * again, while formatting switches act without it. The helpers share one root layout, in which
 * value index 0 is continuous and index 1 is discrete.
 */
#include <moxst_statcontexttableinfoprovider.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>

#include <moxu_tableutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using moxst::StatContext;
using moxst::StatContextConfiguration;
using moxst::StatValue;
using moxst::StatValueFunctions;
typedef moxst::StatContextTableInfoProvider Provider;

// The status that printTable must return is passed as expected: 0 for a table that prints, -1 in
// the test of a refused column. EXPECT_EQ does not end the test, so after a mismatch the text
// still comes back for the caller to compare.
std::string table(const Provider &provider, int expected = 0)
{
    std::ostringstream out;
    EXPECT_EQ(expected, moxu::TableUtil::printTable(out, provider));
    return out.str();
}

std::string csv(const Provider &provider)
{
    std::ostringstream out;
    moxu::TableUtil::printCsv(out, provider);
    return out.str();
}

// Orders siblings by name alone. The *direct* and *expired* rows belong to the parent and are not
// sorted with the children, so they stay ahead of them.
bool byName(const StatContext *a, const StatContext *b)
{
    return a->name() < b->name();
}

// The tests adjust "v" and never "d", which leaves "d" as the discrete value without samples that
// CellForms expects to print as N/A. An *expired* row needs storeExpired to be true.
StatContextConfiguration rootConfig(bool storeExpired = false)
{
    StatContextConfiguration config("root");
    config.value("v", StatValue::e_CONTINUOUS, 4)
        .value("d", StatValue::e_DISCRETE, 4)
        .isTable(true)
        .storeExpiredSubcontextValues(storeExpired);
    return config;
}

TEST(MoxstStatContextTableInfoProvider, OneLevelWithoutTitle)
{
    StatContext root(rootConfig());
    auto a  = root.addSubcontext(StatContextConfiguration("a"));
    auto bb = root.addSubcontext(StatContextConfiguration("bb"));
    a->adjustValue(0, 5);
    bb->adjustValue(0, 1234);
    // The root gets no adjustment of its own, so its total is 5 + 1234 = 1,239 and its direct row
    // shows 0.
    root.snapshot(1000);

    Provider provider;
    provider.setContext(&root);
    provider.addDefaultIdColumn("", 0);
    provider.addIntColumn("Value", 0, &StatValueFunctions::value, {0, 0});
    provider.setComparator(&byName);
    provider.update();

    EXPECT_EQ(1, provider.headerLevelCount());
    EXPECT_FALSE(provider.hasTitle());
    EXPECT_EQ("\n"
              "          | Value\n"
              "----------+------\n"
              "root      | 1,239\n"
              "  *direct*|     0\n"
              "  a       |     5\n"
              "  bb      | 1,234\n",
              table(provider));

    // Applies to the rows already built, with no update in between. The CSV form also drops the
    // indentation of the id texts.
    provider.printIntsWithSeparator(false);
    EXPECT_EQ(",Value\n"
              "root,1239\n"
              "*direct*,0\n"
              "a,5\n"
              "bb,1234\n",
              csv(provider));

    // A root without visible children has no direct row.
    StatContext lone(rootConfig());
    lone.snapshot(1000);
    // The same provider can be pointed at another root. Until update runs, its four rows still
    // refer to the old tree.
    provider.setContext(&lone);
    provider.update();
    ASSERT_EQ(1, provider.rowCount());
    EXPECT_EQ(StatContext::e_TOTAL_VALUE, provider.row(0).kind);
}

TEST(MoxstStatContextTableInfoProvider, TwoLevelsTitleDeletedAndExpiredRows)
{
    StatContext root(rootConfig(true));
    // Added before "gone" but listed after it, because the comparator and not the order of
    // creation decides.
    auto keep = root.addSubcontext(StatContextConfiguration("keep"));
    auto gone = root.addSubcontext(StatContextConfiguration("gone"));
    keep->adjustValue(0, 3);
    gone->adjustValue(0, 40);
    root.snapshot(1000);
    gone.reset();  // deleted: shown in parentheses until cleanup
    root.snapshot(2000);

    Provider provider;
    provider.setTitle("Stats");
    provider.setContext(&root);
    // The unnamed group gives the id column a valid parent with a blank heading. Without it the
    // column would have parent -1, and a table with two header levels would be refused.
    provider.setColumnGroup("");
    provider.addDefaultIdColumn("", 64);
    provider.setColumnGroup("Value now, widened");
    provider.addIntColumn("Now", 0, &StatValueFunctions::value, {0, 0});
    provider.addIntColumn("Max", 0, &StatValueFunctions::absoluteMax);
    provider.setComparator(&byName);
    provider.update();

    EXPECT_EQ(2, provider.headerLevelCount());
    // id: "  *direct*" 10; Now 3; Max 3; the group (18) over 3 + 2 + 3 = 8:
    // 10 more, 5 each.  Title over 10 + 8 + 8 + 2 * 2 = 30.
    const std::string head = "\n"
                             "            Stats             \n"
                             "------------------------------\n"
                             "          | Value now, widened\n"
                             "          |   Now   |   Max   \n"
                             "----------+---------+---------\n";
    EXPECT_EQ(head +
                  "root      |       43|       43\n"
                  "  *direct*|        0|        0\n"
                  "  (gone)  |       40|       40\n"
                  "  keep    |        3|        3\n",
              table(provider));

    // Cleaned up, the departed context leaves its values as expired ones.
    root.cleanup();
    // The 40 moves from the "(gone)" row to the *expired* row, and the root's total stays 40 + 3 =
    // 43.
    root.snapshot(3000);
    // The earlier rows still point at the context that cleanup may have destroyed, so they have to
    // be rebuilt before the next print.
    provider.update();
    // "  *expired*" (11) widens the id column and the title.
    EXPECT_EQ("\n"
              "             Stats             \n"
              "-------------------------------\n"
              "           | Value now, widened\n"
              "           |   Now   |   Max   \n"
              "-----------+---------+---------\n"
              "root       |       43|       43\n"
              "  *direct* |        0|        0\n"
              "  *expired*|       40|       40\n"
              "  keep     |        3|        3\n",
              table(provider));
}

// Writes the rows as "name/kind/level" in table order, each followed by a space, which is why the
// expected strings end in one. A direct row carries its parent's context, so only the kind tells
// "root/DIRECT_VALUE/1" from the root's total row.
std::string describe(const Provider &provider)
{
    std::string result;
    for (int i = 0; i < provider.rowCount(); ++i) {
        const Provider::Row &row = provider.row(i);
        result += std::string(row.context->name()) + "/" +
                  StatContext::valueTypeName(row.kind) + "/" + std::to_string(row.level) +
                  " ";
    }
    return result;
}

TEST(MoxstStatContextTableInfoProvider, FilterAndComparator)
{
    StatContext root(rootConfig());
    auto a  = root.addSubcontext(StatContextConfiguration("a"));
    auto a1 = a->addSubcontext(StatContextConfiguration("a1"));
    auto b  = root.addSubcontext(StatContextConfiguration("b"));
    auto c  = root.addSubcontext(StatContextConfiguration("c"));
    // The totals that the comparator below sorts in descending order are b 7, c 5 and a 1 + 2 = 3,
    // so "a" comes last among its siblings.
    a->adjustValue(0, 1);
    a1->adjustValue(0, 2);
    b->adjustValue(0, 7);
    c->adjustValue(0, 5);
    root.snapshot(1000);

    Provider provider;
    provider.setContext(&root);
    provider.addDefaultIdColumn("", 0);
    // Refusing "a" also hides a1, although the filter would accept it, because the subtree of a
    // refused context is skipped by default.
    provider.setFilter([](const StatContext *context, int, int) {
        return context->name() != "a";
    });
    provider.setComparator([](const StatContext *x, const StatContext *y) {
        return x->value(StatContext::e_TOTAL_VALUE, 0).value() >
               y->value(StatContext::e_TOTAL_VALUE, 0).value();
    });
    provider.update();
    EXPECT_EQ("root/TOTAL_VALUE/0 root/DIRECT_VALUE/1 b/TOTAL_VALUE/1 c/TOTAL_VALUE/1 ",
              describe(provider));

    // Now a1 is listed while "a" stays hidden. It keeps its depth in the tree, level 2, and takes
    // the place where the subtree of "a" sorts, after c.
    provider.considerChildrenOfFilteredContexts(true);
    provider.update();
    EXPECT_EQ("root/TOTAL_VALUE/0 root/DIRECT_VALUE/1 b/TOTAL_VALUE/1 c/TOTAL_VALUE/1 "
              "a1/TOTAL_VALUE/2 ",
              describe(provider));

    // A filter refusing direct rows, and one refusing the root.
    provider.setFilter([](const StatContext *, int kind, int) {
        return kind != StatContext::e_DIRECT_VALUE;
    });
    // Must be off again for the last case: with it on, refusing the root would still let its
    // children be considered.
    provider.considerChildrenOfFilteredContexts(false);
    provider.update();
    EXPECT_EQ("root/TOTAL_VALUE/0 b/TOTAL_VALUE/1 c/TOTAL_VALUE/1 a/TOTAL_VALUE/1 "
              "a1/TOTAL_VALUE/2 ",
              describe(provider));
    provider.setFilter([](const StatContext *context, int, int) {
        return context->name() != "root";
    });
    provider.update();
    EXPECT_EQ(0, provider.rowCount());
}

TEST(MoxstStatContextTableInfoProvider, CellForms)
{
    StatContext root(rootConfig());
    auto named = root.addSubcontext(StatContextConfiguration("averylongname"));
    // This context has an integer id and no name, so the id column prints "-42" and hasName in the
    // comparator tells it from its sibling.
    auto byId  = root.addSubcontext(StatContextConfiguration(std::int64_t(-42)));
    named->adjustValue(0, 1500000);
    byId->adjustValue(0, 12);
    root.snapshot(1000);

    Provider provider;
    provider.setContext(&root);
    provider.addDefaultIdColumn("id", 6);
    // The function returns plain nanoseconds and the print type picks the unit: 1500000 becomes
    // "1.50 ms", while 12 stays "12 ns".
    provider.addIntColumn("ns", 0, Provider::NS_INTERVAL_VALUE,
                          [](const StatValue &v) { return v.value(); });
    provider.addIntColumn("min", 1, &StatValueFunctions::min, {0, 0});
    // Dividing by 8 gives 1500000 / 8 = 187500.00 and 12 / 8 = 1.50, which shows the default of
    // two decimals and no separators in doubles.
    provider.addDoubleColumn("half", 0, Provider::INT_VALUE,
                             [](const StatValue &v) { return double(v.value()) / 8; });
    provider.addDoubleColumn("nan", 0, Provider::INT_VALUE,
                             [](const StatValue &) { return std::nan(""); });
    // An empty function is accepted: the cell prints nothing, yet its reported width is 100.
    provider.addIntColumn("none", 0, Provider::INT_VALUE, Provider::IntFunction());
    // Puts the named context in row 2 and "-42" in row 3, after the root's total and direct rows.
    // The cell table below relies on these positions.
    provider.setComparator([](const StatContext *x, const StatContext *) {
        return x->hasName();
    });
    provider.update();
    ASSERT_EQ(4, provider.rowCount());

    const struct {
        int         row;
        int         column;
        int         width;
        const char *text;
    } cells[] = {
        {0, 0, 4, "root"},       {1, 0, 6, "*dir"},    // "  *dir": cut to 6 with its indent
        {2, 0, 6, "aver"},       {3, 0, 5, "-42"},
        {2, 1, 7, "1.50 ms"},    {3, 1, 5, "12 ns"},
        {2, 2, 3, "N/A"},                              // discrete, no samples
        {2, 3, 9, "187500.00"}, {3, 3, 4, "1.50"},
        {2, 4, 3, "nan"},
        {2, 5, 100, ""},
    };
    for (const auto &cell : cells) {
        EXPECT_EQ(cell.width, provider.cellWidth(cell.row, cell.column))
            << cell.row << "," << cell.column;
        std::ostringstream out;
        provider.printCell(out, cell.row, cell.column, 0);
        std::string text = out.str();
        // Removes indentation and padding, so the text is compared alone and the indent shows up
        // only in the width: "aver" has 4 characters in a cell of 6. For an empty cell the search
        // returns npos, and erasing from an empty string leaves it empty.
        text.erase(0, text.find_first_not_of(' '));
        EXPECT_EQ(cell.text, text) << cell.row << "," << cell.column;
    }
    // Precision is read when a cell is measured, so the width drops from 9 to 7 without an update.
    provider.setPrecision(0);
    EXPECT_EQ(7, provider.cellWidth(2, 3));  // "187500" and the point rule
}

TEST(MoxstStatContextTableInfoProvider, AColumnBeforeTheFirstNamedGroupIsRefused)
{
    StatContext root(rootConfig());
    root.snapshot(1000);
    Provider provider;
    provider.setContext(&root);
    provider.addDefaultIdColumn("", 0);  // group -1
    // A named group brings in the second header level, and with it the need for a valid parent for
    // each column. The id column was added before any group existed and has none.
    provider.setColumnGroup("Values");
    provider.addIntColumn("v", 0, &StatValueFunctions::value, {0, 0});
    provider.update();
    EXPECT_EQ(2, provider.headerLevelCount());
    EXPECT_EQ(-1, provider.parentHeaderIndex(0, 0));
    // The message is the entire output: the bad parent is found before any part of the table is
    // written.
    EXPECT_EQ("Bad parentHeaderIndex: -1\n", table(provider, -1));
}

}  // namespace

namespace {

TEST(MoxstStatContextTableInfoProvider, InconsistentComparatorsStayInRange)
{
    // Comparators from scripts may answer anything: always true, always
    // false, or at random.  Every child still gets exactly one row.
    StatContext root(rootConfig());
    // Holding the pointers keeps the children from being deleted while the tables are built.
    std::vector<kyrma::ManagedPtr<StatContext>> rows;
    for (int i = 0; i < 70; ++i) {
        rows.push_back(root.addSubcontext(StatContextConfiguration(std::int64_t(i))));
    }
    root.snapshot(1);
    unsigned seed = 12345;
    const Provider::Comparator comparators[] = {
        [](const StatContext *, const StatContext *) { return true; },
        [](const StatContext *, const StatContext *) { return false; },
        [&seed](const StatContext *, const StatContext *) {
            // The state is captured by reference, so copies of the comparator continue one
            // repeatable sequence. Unsigned arithmetic wraps by definition. With an odd factor and
            // an odd increment the lowest bit merely alternates, so a higher bit is used for the
            // answer.
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % 2 == 1;
        },
    };
    for (const Provider::Comparator &comparator : comparators) {
        Provider provider;
        provider.setContext(&root);
        provider.setComparator(comparator);
        provider.update();
        // Stops the test if the count is off, so the loop below collects exactly 70 contexts.
        ASSERT_EQ(72, provider.rowCount());  // root, "*direct*", 70 rows
        std::vector<const StatContext *> seen;
        for (int r = 2; r < provider.rowCount(); ++r) {
            seen.push_back(provider.row(r).context);
        }
        // Sorting brings equal pointers together, so unique returns the end only if no context
        // occurs twice. With 70 entries for 70 children, none can then be missing either.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen.end(), std::unique(seen.begin(), seen.end()));
    }
}

}  // close unnamed namespace
