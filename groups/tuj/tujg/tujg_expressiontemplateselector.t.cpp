/*
 * Tests template naming by expression on a small two-column table, with fixed cases for strings,
 * rebinding, an expression that does not compile and the recognition of literals. Two further
 * tests compare selectors: one reused across rows and bindings against fresh ones, and a plain
 * literal against the same literal in parentheses. A selector needs `setTable` before it names
 * anything, and several tests check the unbound state first.
 */
#include <tujg_expressiontemplateselector.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tujg_expressiontemplateselector_test {

using kemd::Datum;
using tujg::ExpressionTemplateSelector;

// Four rows: `Kind` holds a string, an integer, a null and a string, so it covers names and
// non-names, and `Qty` equals the row number.
struct Fixture {
    std::shared_ptr<tuzz::LumoEnvironment> environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    tukb::BasicTable table;

    Fixture()
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("Kind", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(4);
        table.setValue(0, 0, Datum::createStringRef("Big", nullptr));
        table.setValue(1, 0, Datum::createInteger(3));
        table.setValue(2, 0, Datum::createNull());
        table.setValue(3, 0, Datum::createStringRef("small", nullptr));
        for (int r = 0; r < 4; ++r) {
            table.setValue(r, 1, Datum::createInteger(r));
        }
    }

    int namespaceId() const { return environment->neighborhood().rootNamespaceId(); }
};

TEST(ExpressionTemplateSelector, OnlyStringsAreNames)
{
    Fixture                    f;
    ExpressionTemplateSelector selector("Kind", f.environment, f.namespaceId());
    // Starts with a column the table does not have, so that an untouched vector can be told from a
    // cleared or filled one.
    std::vector<int>           columns = {42};
    EXPECT_EQ(-1, selector.columns(&columns)) << "nothing compiled yet";
    EXPECT_EQ(std::vector<int>{42}, columns);
    selector.setTable(&f.table);
    EXPECT_EQ(0, selector.columns(&columns));
    EXPECT_EQ(std::vector<int>{0}, columns);
    const struct {
        int         row;
        int         result;
        // Rows 1 and 2 hold an integer and a null, which evaluate but name nothing.
        const char *text;
    } cases[] = {{0, 0, "Big"}, {1, -1, nullptr}, {2, -1, nullptr}, {3, 0, "small"}};
    for (const auto &c : cases) {
        kemd::ManagedDatum value;
        EXPECT_EQ(c.result, selector.select(&value, c.row)) << "row " << c.row;
        if (c.text) {
            EXPECT_EQ(c.text, std::string(value.datum().theString()));
        }
    }
    // The holder keeps a value that is not a name.
    kemd::ManagedDatum value;
    selector.select(&value, 1);
    EXPECT_EQ(Datum::createInteger(3), value.datum());
}

TEST(ExpressionTemplateSelector, RebindingFollowsTheColumnNames)
{
    Fixture                    f;
    ExpressionTemplateSelector selector("IF(Qty > 1, \"wide\", \"narrow\")", f.environment,
                                        f.namespaceId());
    selector.setTable(&f.table);
    std::vector<int> columns;
    selector.columns(&columns);
    EXPECT_EQ(std::vector<int>{1}, columns);
    kemd::ManagedDatum value;
    // `Qty` is 3 in row 3 and 0 in row 0, one on each side of the comparison with 1.
    ASSERT_EQ(0, selector.select(&value, 3));
    EXPECT_EQ("wide", std::string(value.datum().theString()));
    ASSERT_EQ(0, selector.select(&value, 0));
    EXPECT_EQ("narrow", std::string(value.datum().theString()));
    const tukp::ColumnInfo front("First", tukp::ColumnType::e_UNKNOWN);
    // Moves `Qty` from index 1 to 2; the selector is given the new column names only by the
    // `setTable` that follows.
    f.table.insertCols(0, &front, 1);
    selector.setTable(&f.table);
    selector.columns(&columns);
    EXPECT_EQ(std::vector<int>{2}, columns);
    // Row 2 has `Qty` 2, so "wide" shows that the moved column is the one read.
    ASSERT_EQ(0, selector.select(&value, 2));
    EXPECT_EQ("wide", std::string(value.datum().theString()));
    std::string text;
    selector.expression(&text);
    EXPECT_EQ("IF(Qty > 1, \"wide\", \"narrow\")", text);
}

TEST(ExpressionTemplateSelector, AnExpressionThatDoesNotCompileNamesNothing)
{
    Fixture                    f;
    ExpressionTemplateSelector selector("Kind +* (", f.environment, f.namespaceId());
    // `setTable` returns nothing, so a text that does not compile shows only in the -1 from
    // `select`.
    selector.setTable(&f.table);
    kemd::ManagedDatum value;
    EXPECT_EQ(-1, selector.select(&value, 0));
}

TEST(ExpressionTemplateSelector, PlainStringLiteralsAreRecognised)
{
    // The false cases cover texts that are too short, ends that differ, a quote or backslash
    // inside, and a first character that is no quote.
    const struct {
        const char *text;
        bool        literal;
    } cases[] = {{"''", true},        {"\"\"", true},      {"'Big'", true},
                 {"\"wide\"", true},  {"' a b '", true},   {"", false},
                 {"'", false},        {"\"", false},       {"'a\"", false},
                 {"'it''s'", false},  {"'a\\b'", false},   {"\"a\"\"b\"", false},
                 {"Kind", false},     {"('x')", false},    {"'a' & 'b'", false},
                 {" 'x'", false},     {"r'x'", false}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.literal, ExpressionTemplateSelector::isPlainStringLiteral(c.text))
            << c.text;
    }
}

// Every selector against a fresh one made, bound and asked once per row.
TEST(ExpressionTemplateSelector, ConstantSelectorsAgreeWithFreshOnes)
{
    // The first three texts are plain literals, answered from a stored constant once bound. The
    // others never store one, ('x') included, since its first character is a parenthesis.
    const char *const texts[] = {"''",   "'Big'", "\"small\"",  "Kind",     "Qty",
                                 "1/0",  "Nope",  "'a' & Kind", "Kind +* (", "('x')"};
    for (const char *text : texts) {
        Fixture                    f;
        ExpressionTemplateSelector selector(text, f.environment, f.namespaceId());
        // `once` lives for a single row, so it can carry no constant over from an earlier row or
        // binding.
        const auto                 fresh = [&](kemd::ManagedDatum *result, int row) {
            ExpressionTemplateSelector once(text, f.environment, f.namespaceId());
            once.setTable(&f.table);
            return once.select(result, row);
        };
        kemd::ManagedDatum value, expected;
        // Before `setTable` even a plain literal gives null and -1, not its text.
        EXPECT_EQ(-1, selector.select(&value, 0)) << text << ": unbound";
        EXPECT_EQ(Datum::createNull(), value.datum()) << text << ": unbound";
        for (int round = 0; round < 3; ++round) {
            selector.setTable(&f.table);
            // Starts on row 2, where `Kind` is null in all three rounds, and comes back to rows 0
            // and 3, so a value kept from an earlier row would show against the fresh selector's.
            for (int row : {2, 0, 3, 1, 0, 3}) {
                const int rc = fresh(&expected, row);
                EXPECT_EQ(rc, selector.select(&value, row)) << text << " row " << row;
                EXPECT_EQ(expected.datum(), value.datum()) << text << " row " << row;
            }
            // New values and a new column in front before the next binding.
            f.table.setValue(round, round, Datum::createStringRef("Mid", nullptr));  // Kind
            const tukp::ColumnInfo front("F" + std::to_string(round),
                                         tukp::ColumnType::e_UNKNOWN);
            // Pushes `Kind` one column to the right, to index `round` + 1, where the next round
            // writes it: row 0 column 0, then row 1 column 1.
            f.table.insertCols(0, &front, 1);
        }
    }
}

// A literal named with no set against the same literal in parentheses,
// which the set compiles: the same result, value, columns and constancy,
// bound or not, for random texts between random quotes.
TEST(ExpressionTemplateSelector, LiteralsWithoutASetAgreeWithTheSet)
{
    // The pool has no quote and no backslash, so each text stays a plain literal whatever is
    // drawn.
    const char  pool[] = "abcXYZ 09_.,;:()[]{}&|+-*/<>=!?$#@%^~`\t\xc3\xa9\xff";
    Fixture     f;
    std::mt19937 random(20270103);
    for (int round = 0; round < 300; ++round) {
        const char  quote  = random() % 2 ? '\'' : '"';
        std::string inner;
        for (int n = int(random() % 12); n > 0; --n) {
            // `sizeof pool - 1` leaves out the terminating null.
            inner += pool[random() % (sizeof pool - 1)];
        }
        // About one text in six is given a "[.]", which sends it through the set although it is a
        // plain literal.
        if (random() % 6 == 0) {
            inner.insert(random() % (inner.size() + 1), "[.]");
        }
        const std::string text = quote + inner + quote;
        // Searches the text instead of relying on the branch above, as characters drawn from the
        // pool can also spell "[.]".
        EXPECT_EQ(inner.find("[.]") == std::string::npos,
                  ExpressionTemplateSelector::namesWithoutSet(text))
            << text;
        ExpressionTemplateSelector plain(text, f.environment, f.namespaceId());
        // With a parenthesis in front the text is no plain literal, so this selector has the set
        // evaluate it for every row.
        ExpressionTemplateSelector compiled("(" + text + ")", f.environment, f.namespaceId());
        kemd::ManagedDatum         value, expected;
        // Both refuse while unbound: a selector that needs the set has no handle yet, and one
        // without a set has no table.
        EXPECT_EQ(compiled.select(&expected, 0), plain.select(&value, 0)) << text;
        EXPECT_EQ(expected.datum(), value.datum()) << text << ": unbound";
        plain.setTable(&f.table);
        compiled.setTable(&f.table);
        for (int row : {1, 3, 0}) {
            const int rc = compiled.select(&expected, row);
            EXPECT_EQ(rc, plain.select(&value, row)) << text << " row " << row;
            EXPECT_EQ(expected.datum(), value.datum()) << text << " row " << row;
            EXPECT_EQ(expected.datum().type(), value.datum().type()) << text;
        }
        // Both start filled, so a selector that left its vector untouched would differ from one
        // that cleared it.
        std::vector<int> plainColumns{7}, compiledColumns{7};
        EXPECT_EQ(compiled.columns(&compiledColumns), plain.columns(&plainColumns)) << text;
        EXPECT_EQ(compiledColumns, plainColumns) << text;
        // A literal keeps its first value, with or without a set.
        EXPECT_TRUE(plain.isConstant()) << text;
    }
}

}  // namespace tujg_expressiontemplateselector_test
