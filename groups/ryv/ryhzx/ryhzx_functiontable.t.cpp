/*
 * Checks the built-in function table as data: its size and indexing, the names and arities of
 * chosen ids, the handlers that aliases share, and the results of the type constants. The first
 * test walks the whole table and the next two look up chosen entries without calling them. Only
 * the last test runs handlers, on ids 73 to 89. The tests share no state of their own, so they can
 * run in any order.
 */
#include <ryhzx_functiontable.h>

#include <ryhzx_error.h>

#include <ryhzx_runtime.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using ryhzx::FunctionTable;
using ryhzx::FunctionTableEntry;
using ryhzx::Value;

TEST(FunctionTableTest, TwoHundredTwentyTwoEntriesByIdWithUniqueNames)
{
    // The last valid id is therefore 221, which the next test also looks up by name. Adding or
    // dropping an entry must change this count.
    ASSERT_EQ(222u, FunctionTable::k_NUM_ENTRIES);
    // Holds copies as strings, so two entries with equal text at different addresses still count
    // as duplicates.
    std::set<std::string> names;
    for (unsigned id = 0; id < FunctionTable::k_NUM_ENTRIES; ++id) {
        const FunctionTableEntry &entry = FunctionTable::entry(id);
        EXPECT_EQ(id, entry.id);
        EXPECT_EQ(&FunctionTable::entries()[id], &entry);
        // Null must end the test here, because the set below builds a std::string from the name,
        // which is undefined for a null pointer.
        ASSERT_NE(nullptr, entry.name) << id;
        ASSERT_NE(nullptr, entry.handler) << entry.name;
        EXPECT_GE(entry.arity, -4) << entry.name;
        // `second` is false when the name was already in the set; the walk goes on, so each
        // repeated name is reported.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    }
}

// Pins ids to names and arities, so an entry inserted in the middle of the table shows up as a
// shift of those after it.
TEST(FunctionTableTest, TheEntriesTheEngineNamesById)
{
    struct Case {
        unsigned    id;
        const char *name;
        int         arity;
    } cases[] = {
        {0, "abs", 1},           {16, "factDouble", 1},  {22, "max", -2},
        {23, "maxFold", -2},     {24, "mod", 2},         {28, "product", -2},
        {35, "sum", -2},         {36, "sumSq", -2},      {49, "plus", -2},
        {50, "minus", 2},        {51, "multiply", 2},    {52, "multacc", 3},
        {53, "divide", 2},       {54, "concatenate", -2}, {55, "equal", 2},
        {56, "greater", 2},      {57, "greaterEqual", 2}, {58, "less", 2},
        {59, "lessEqual", 2},    {60, "notEqual", 2},    {64, "flatten", -1},
        {65, "ampersand", 2},    {66, "min", -2},        {67, "minFold", -2},
        {71, "type", 1},         {72, "typename", 1},    {90, "current", 0},
        {101, "match", -3},      {105, "substitute", -4}, {125, "time_part", 1},
        {127, "datetime_from_ptime", 1}, {134, "stdev", 1},
        {135, "stdev_worker", -1}, {149, "count", -1}, {150, "count_acc", 2},
        {152, "stdevp", 1},      {160, "counta_acc", 2}, {164, "partialsum", -1},
        {165, "partialsumacc", 2}, {166, "partialprod", -1},
        {167, "partialprodacc", 2}, {180, "tuple", -1}, {181, "subscript", 2},
        {185, "fold", -4},       {186, "map", 2},        {187, "is_nil", 1},
        {188, "is_err", 1},      {190, "countif", 2},    {191, "sumif", -3},
        {194, "join", -2},       {195, "addhours", 2},
        {221, "previousdayofweekinclusive", 2},
    };
    for (const Case &c : cases) {
        const FunctionTableEntry &entry = FunctionTable::entry(c.id);
        // Prints the id, since the name is what is in doubt here; the arity check can then print
        // the expected name.
        EXPECT_STREQ(c.name, entry.name) << c.id;
        EXPECT_EQ(c.arity, entry.arity) << c.name;
    }
    // Ties the enumerators to the same numbers as the rows above: 57 is "greaterEqual" and 191 is
    // "sumif".
    EXPECT_EQ(57u, unsigned(FunctionTable::e_GREATER_EQUAL));
    EXPECT_EQ(191u, unsigned(FunctionTable::e_SUMIF));
}

TEST(FunctionTableTest, AliasesShareOneHandler)
{
    // Aliases keep separate ids and, by the first test, separate names; only the handler is
    // common.
    const std::pair<FunctionTable::Id, FunctionTable::Id> aliases[] = {
        {FunctionTable::e_MAX, FunctionTable::e_MAX_FOLD},
        {FunctionTable::e_MIN, FunctionTable::e_MIN_FOLD},
        {FunctionTable::e_TYPE_ARRAY, FunctionTable::e_TYPE_SEQUENCE},
        {FunctionTable::e_TYPE_MAP, FunctionTable::e_TYPE_AGGREGATE},
        {FunctionTable::e_TYPE_DFP, FunctionTable::e_TYPE_DECIMAL},
        {FunctionTable::e_EPOCHTIME, FunctionTable::e_DATETIME_FROM_PTIME},
    };
    for (const auto &alias : aliases) {
        EXPECT_EQ(FunctionTable::entry(alias.first).handler,
                  FunctionTable::entry(alias.second).handler)
            << FunctionTable::entry(alias.second).name;
    }
    // Without this, a table giving one handler to every entry would pass the loop above.
    EXPECT_NE(FunctionTable::entry(FunctionTable::e_MAX).handler,
              FunctionTable::entry(FunctionTable::e_MIN).handler);
}

TEST(FunctionTableTest, TypeConstantsAnswerWhateverTheArguments)
{
    struct Case {
        const char *name;
        double      number;
    } cases[] = {
        {"type_nil", 0},          {"type_double", 1},
        {"type_text", 2},         {"type_logical", 8},
        {"type_error", 16},       {"type_array", 64},
        {"type_sequence", 64},    {"type_time", 128},
        {"type_date", 1024},      {"type_datetime", 2048},
        {"type_interval", 4096},  {"type_integer", 8192},
        {"type_integer64", 16384}, {"type_map", 32768},
        {"type_aggregate", 32768}, {"type_dfp", 65536},
        {"type_decimal", 65536},
    };
    Value arguments[2];
    arguments[0].setNumber(5);
    // The 17 ids run parallel to `cases`: id 78 takes cases[5], "type_array", and expects 64. A
    // new row must keep id order.
    for (unsigned id = 73; id <= 89; ++id) {
        const FunctionTableEntry &entry = FunctionTable::entry(id);
        const Case               &c     = cases[id - 73];
        // Stops at the first misaligned name, as the rows after it would be compared with the
        // wrong entries too.
        ASSERT_STREQ(c.name, entry.name);
        EXPECT_EQ(0, entry.arity) << c.name;
        Value result;
        // Starts from another kind, so a handler that returns 0 without writing its result fails
        // the kind check below.
        result.setLogical(true);
        // Passes two arguments although the arity is 0: the handler must succeed and give its
        // constant regardless.
        EXPECT_EQ(0, entry.handler(&result, "", true, arguments, 2, nullptr,
                                   nullptr))
            << c.name;
        ASSERT_EQ(Value::e_NUMBER, result.kind()) << c.name;
        // Exact comparison is sound here, since these small whole numbers are represented exactly
        // in a double.
        EXPECT_EQ(c.number, result.number()) << c.name;
    }
}

}  // namespace
