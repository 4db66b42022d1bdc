/*
 * Checks the intrinsic table from four sides: lookup by name, the name and id of a row, operator
 * symbols, and the link from a row to a worksheet function. Lookups go from a name through
 * findIntrinsic to an id, and record turns that id back into a row, so the two are tested as
 * inverses. The last test follows genericFunctionId on into FunctionTable and compares names
 * there. Exact ids and totals are pinned, so adding, removing or reordering rows means updating
 * the numbers here.
 */
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_functiontable.h>

#include <kemb_stringutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using ryhqiv::IntrinsicRecord;
using ryhqiv::IntrinsicTable;

// Passes the length explicitly, so the table sees the exact bytes of the string and needs no
// terminator.
unsigned find(const std::string &name)
{
    return IntrinsicTable::findIntrinsic(name.data(), name.size());
}

TEST(IntrinsicTableTest, IdsOfNamedRows)
{
    // The sampled ids rise with the byte order of the names: '#' sorts before '@', and '@' before
    // the letters. A row inserted in the middle therefore moves the ids after it, and the
    // constants such as e_SUM must move along.
    const struct {
        const char *name;
        unsigned    id;
    } cases[] = {
        {"##ampersand", 0}, {"##times", 17},   {"@posix_time", 18},
        {"@utc", 19},       {"abs", 20},       {"current", 59},
        {"if", 98},         {"not", 159},      {"now", 160},
        {"stdev", 207},     {"stdevp", 209},   {"sum", 213},
        {"year", 255},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.id, find(c.name)) << c.name;
        EXPECT_STREQ(c.name, IntrinsicTable::record(c.id).name);
    }
    EXPECT_EQ(IntrinsicTable::e_SUM, find("sum"));
    EXPECT_EQ(IntrinsicTable::e_OP_PLUS, find("##plus"));
}

TEST(IntrinsicTableTest, EveryRowIsFoundByItsNameInAnyCase)
{
    // Covers the full id range, so a duplicate name would fail here: one lookup cannot return two
    // different ids.
    for (unsigned id = 0; id < IntrinsicTable::k_NUM_ROWS; ++id) {
        const IntrinsicRecord &row = IntrinsicTable::record(id);
        EXPECT_EQ(std::int32_t(id), row.id);
        std::string upper(row.name);
        for (char &c : upper) {
            // toupper is undefined for negative values other than EOF, hence the cast to unsigned
            // char first.
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(id, find(row.name)) << row.name;
        EXPECT_EQ(id, find(upper)) << upper;
    }
    EXPECT_EQ(20u, find("aBs"));
}

TEST(IntrinsicTableTest, NamesNotInTheTable)
{
    // Symbols are not names: the row for "+" is found as "##plus". The others probe near misses of
    // "sum": a shorter prefix, a longer word and a trailing blank.
    for (const char *name : {"+", "&&", "<<", "", "su", "summ", "##", "sum "}) {
        EXPECT_EQ(IntrinsicTable::k_NOT_FOUND, find(name)) << '"' << name << '"';
    }
    // Calls findIntrinsic directly, because a std::string made from this literal would stop at the
    // zero byte and find "sum". The length 5 counts s, u, m, the zero and x.
    EXPECT_EQ(IntrinsicTable::k_NOT_FOUND, IntrinsicTable::findIntrinsic("sum\0x", 5))
        << "a zero byte is part of the name";

    // Long names: no row's, and 80 bytes and more are not even read.
    const std::string name79 = "abs" + std::string(76, ' ');
    // 3 + 76 = 79 bytes, the longest length that is still looked at; it begins with a real name
    // but must not match it.
    EXPECT_EQ(IntrinsicTable::k_NOT_FOUND, find(name79));
    // The null pointer proves that the length is tested before the bytes are touched.
    EXPECT_EQ(IntrinsicTable::k_NOT_FOUND,
              IntrinsicTable::findIntrinsic(nullptr, 80));
    EXPECT_EQ(IntrinsicTable::k_NOT_FOUND, find(std::string(1000, 'a')));
}

TEST(IntrinsicTableTest, SymbolsPrecedencesAndFlags)
{
    std::map<std::string, std::string> symbols;
    for (unsigned id = 0; id < IntrinsicTable::k_NUM_ROWS; ++id) {
        const IntrinsicRecord &row = IntrinsicTable::record(id);
        if (row.symbol) {
            symbols[row.name] = row.symbol;
        }
        else {
            // Precedence has a meaning only together with a symbol, so rows without one must leave
            // it at zero.
            EXPECT_EQ(0, row.precedence) << row.name;
        }
    }
    // Ids 0 to 17 are 18 operator rows; without ##index that leaves 17, and lshift and rshift make
    // 19. The size is checked before the lookups below, since operator[] would insert an empty
    // entry for a missing name.
    EXPECT_EQ(19u, symbols.size()) << "17 operators besides ##index, and the shifts";
    EXPECT_EQ("||", symbols["##or"]);
    EXPECT_EQ("<<", symbols["lshift"]);
    EXPECT_EQ(">>", symbols["rshift"]);
    EXPECT_EQ("mod", symbols["##modulus"]);

    const IntrinsicRecord &negate = IntrinsicTable::record(IntrinsicTable::e_OP_NEGATE);
    EXPECT_STREQ("-", negate.symbol);
    EXPECT_EQ(8, negate.precedence);
    const IntrinsicRecord &percent = IntrinsicTable::record(IntrinsicTable::e_OP_PERCENT);
    EXPECT_EQ(9, percent.precedence);
    for (unsigned id : {1u, 3u, 12u, 13u, 15u, 17u}) {
        EXPECT_EQ(1, IntrinsicTable::record(id).rightOperand) << id;
    }
    EXPECT_EQ(0, IntrinsicTable::record(IntrinsicTable::e_OP_MINUS).rightOperand);
}

TEST(IntrinsicTableTest, CompilersAndTheirWorksheetFunctions)
{
    using ryhzx::FunctionTable;
    // The generic compiler calls the worksheet function of the same name,
    // but for these rows.
    const std::map<std::string, std::string> renamed = {
        {"##ampersand", "ampersand"}, {"##divide", "divide"},
        {"##equal", "equal"},         {"##greater", "greater"},
        {"##greater_equal", "greaterEqual"}, {"##index", "index"},
        {"##less", "less"},           {"##less_equal", "lessEqual"},
        {"##minus", "minus"},         {"##modulus", "mod"},
        {"##not_equal", "notEqual"},  {"##plus", "plus"},
        {"##power", "power"},         {"ceil", "ceiling"},
        {"isnull", "is_nil"},         {"len", "length"},
        {"pow", "power"},             {"random", "rand"},
        {"stdev_private_worker", "stdev_worker"}, {"text", "string"},
        {"todate", "date_part"},      {"totime", "time_part"}};
    // Generic rows that do have a genericFunctionId but whose functionId must be k_NO_FUNCTION.
    // For "pi" the two fields differ, while for "ceil" they are equal.
    const std::set<std::string> noFunction = {
        "##index", "average_worker", "current", "pi", "rand", "random",
        "stdev", "stdev_private_worker", "stdevp"};
    const std::set<std::string> noCompiler = {
        "@posix_time", "@utc", "now", "nowtime", "prev", "previous",
        "snapshot", "today"};

    std::map<IntrinsicRecord::Compiler, int> counts;
    for (unsigned id = 0; id < IntrinsicTable::k_NUM_ROWS; ++id) {
        const IntrinsicRecord &row = IntrinsicTable::record(id);
        ++counts[row.compiler];
        // Compares two truth values, so it fails both for a listed row that has a compiler and for
        // an unlisted row that has none.
        EXPECT_EQ(noCompiler.count(row.name) != 0,
                  row.compiler == IntrinsicRecord::e_NONE)
            << row.name;
        // For the other compilers only the missing generic function is checked in the loop; their
        // functionId is not looked at before the continue.
        if (row.compiler != IntrinsicRecord::e_GENERIC) {
            EXPECT_EQ(IntrinsicTable::k_NO_FUNCTION, row.genericFunctionId)
                << row.name;
            continue;
        }
        // Fatal on purpose: the id is used as an index into FunctionTable just below, so the test
        // must stop if it is k_NO_FUNCTION.
        ASSERT_LT(row.genericFunctionId, IntrinsicTable::k_NO_FUNCTION)
            << row.name;
        const auto  rename = renamed.find(row.name);
        const char *called = FunctionTable::entry(row.genericFunctionId).name;
        // A renamed row is compared exactly, case included, as with "greaterEqual"; a row that
        // keeps its name may differ from the function in case.
        if (rename != renamed.end()) {
            EXPECT_STREQ(rename->second.c_str(), called) << row.name;
        }
        else {
            EXPECT_TRUE(kemb::StringUtil::areEqualCaseless(row.name, called))
                << row.name << " calls " << called;
        }
        EXPECT_EQ(noFunction.count(row.name)
                      ? IntrinsicTable::k_NO_FUNCTION
                      : row.genericFunctionId,
                  row.functionId)
            << row.name;
    }
    // The five totals add up to 198 + 32 + 15 + 3 + 8 = 256, one for each id from 0 to 255.
    // Changing the compiler of a row moves one from one total to another.
    EXPECT_EQ(198, counts[IntrinsicRecord::e_GENERIC]);
    EXPECT_EQ(32, counts[IntrinsicRecord::e_CONDITIONAL]);
    EXPECT_EQ(15, counts[IntrinsicRecord::e_AGGREGATE]);
    EXPECT_EQ(3, counts[IntrinsicRecord::e_CRITERIA]);
    EXPECT_EQ(8, counts[IntrinsicRecord::e_NONE]);

    // Aliases share one function; special rows hold none but two.
    EXPECT_EQ(IntrinsicTable::record(find("ceil")).genericFunctionId,
              IntrinsicTable::record(find("ceiling")).genericFunctionId);
    EXPECT_EQ(IntrinsicTable::record(find("##power")).genericFunctionId,
              IntrinsicTable::record(find("pow")).genericFunctionId);
    // This row is compiled as e_CONDITIONAL, so the loop skipped its functionId and it needs a
    // check of its own.
    EXPECT_EQ(std::int32_t(FunctionTable::e_MULTIPLY),
              IntrinsicTable::record(IntrinsicTable::e_OP_TIMES).functionId);
    EXPECT_EQ(std::int32_t(FunctionTable::e_PRODUCT),
              IntrinsicTable::record(find("product")).functionId);
    EXPECT_EQ(IntrinsicTable::k_NO_FUNCTION,
              IntrinsicTable::record(find("sum")).functionId);
    EXPECT_EQ(IntrinsicRecord::e_CRITERIA,
              IntrinsicTable::record(find("lookup")).compiler);
    EXPECT_EQ(IntrinsicRecord::e_AGGREGATE,
              IntrinsicTable::record(find("foldl")).compiler);
    EXPECT_EQ(IntrinsicRecord::e_CONDITIONAL,
              IntrinsicTable::record(IntrinsicTable::e_OP_TIMES).compiler);
}

}  // close unnamed namespace
