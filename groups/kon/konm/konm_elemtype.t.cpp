/*
 * Checks the element type lookups and category tests against a second, handwritten table. One test
 * walks that table over the whole valid range, one tries numbers on both sides of it, and one goes
 * from a type to its array type and back. The checks are EXPECT macros, so a wrong type is
 * reported and the loops carry on with the next.
 */
#include <konm_elemtype.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One expected result per lookup and category test for a single type number. The values are
// literals, not taken from the enum or the table under test, so a mistake there is not copied into
// the expectation.
struct TypeRow {
    int         d_type;
    const char *d_name;
    int         d_arrayType;
    int         d_baseType;
    bool        d_scalar;
    bool        d_array;
    bool        d_aggregate;
};

// Rows stand in ascending type order without gaps, as the test below requires. TABLE (21) and
// CHOICE_ARRAY (31) are the two rows that are both array and aggregate, while VOID belongs to no
// category.
const TypeRow k_ROWS[] = {
    {-3, "CHOICE_ARRAY_ITEM", 31, -1, false, false, true},
    {-2, "ROW", 21, -1, false, false, true},
    {-1, "VOID", -1, -1, false, false, false},
    {0, "CHAR", 10, -1, true, false, false},
    {1, "SHORT", 11, -1, true, false, false},
    {2, "INT", 12, -1, true, false, false},
    {3, "INT64", 13, -1, true, false, false},
    {4, "FLOAT", 14, -1, true, false, false},
    {5, "DOUBLE", 15, -1, true, false, false},
    {6, "STRING", 16, -1, true, false, false},
    {7, "DATETIME", 17, -1, true, false, false},
    {8, "DATE", 18, -1, true, false, false},
    {9, "TIME", 19, -1, true, false, false},
    {10, "CHAR_ARRAY", -1, 0, false, true, false},
    {11, "SHORT_ARRAY", -1, 1, false, true, false},
    {12, "INT_ARRAY", -1, 2, false, true, false},
    {13, "INT64_ARRAY", -1, 3, false, true, false},
    {14, "FLOAT_ARRAY", -1, 4, false, true, false},
    {15, "DOUBLE_ARRAY", -1, 5, false, true, false},
    {16, "STRING_ARRAY", -1, 6, false, true, false},
    {17, "DATETIME_ARRAY", -1, 7, false, true, false},
    {18, "DATE_ARRAY", -1, 8, false, true, false},
    {19, "TIME_ARRAY", -1, 9, false, true, false},
    {20, "LIST", 21, -1, false, false, true},
    {21, "TABLE", -1, 20, false, true, true},
    {22, "BOOL", 26, -1, true, false, false},
    {23, "DATETIMETZ", 27, -1, true, false, false},
    {24, "DATETZ", 28, -1, true, false, false},
    {25, "TIMETZ", 29, -1, true, false, false},
    {26, "BOOL_ARRAY", -1, 22, false, true, false},
    {27, "DATETIMETZ_ARRAY", -1, 23, false, true, false},
    {28, "DATETZ_ARRAY", -1, 24, false, true, false},
    {29, "TIMETZ_ARRAY", -1, 25, false, true, false},
    {30, "CHOICE", 31, -1, false, false, true},
    {31, "CHOICE_ARRAY", -1, 30, false, true, true},
    {32, "DECIMAL64", 33, -1, true, false, false},
    {33, "DECIMAL64_ARRAY", -1, 32, false, true, false},
};

TEST(ElemTypeTest, EveryTypeHasItsNameCategoriesAndArrayPairing)
{
    // Counts along with the rows, so a skipped, repeated or misplaced row fails even if its own
    // contents are consistent.
    int expectedType = -3;
    for (const TypeRow &row : k_ROWS) {
        // Names the row in failure messages, since the checks in the loop share the same source
        // lines for all types.
        SCOPED_TRACE(row.d_name);
        EXPECT_EQ(expectedType++, row.d_type);
        EXPECT_STREQ(row.d_name, konm_ElemType::toAscii(row.d_type));
        EXPECT_EQ(row.d_arrayType, konm_ElemType::toArrayType(row.d_type));
        EXPECT_EQ(row.d_baseType, konm_ElemType::fromArrayType(row.d_type));
        EXPECT_EQ(row.d_scalar, konm_ElemType::isScalarType(row.d_type));
        EXPECT_EQ(row.d_array, konm_ElemType::isArrayType(row.d_type));
        EXPECT_EQ(row.d_aggregate,
                  konm_ElemType::isAggregateType(row.d_type));
    }
    // Starting at -3, 37 rows leave the counter at 34; a table cut short at its end would
    // otherwise pass unnoticed.
    EXPECT_EQ(34, expectedType);
}

TEST(ElemTypeTest, NumbersOutsideTheRangeAreUnknown)
{
    // -4 and 34 are the nearest invalid neighbours. 34 passes the "< 64" guard of the bit tests
    // and must find a clear bit, whereas 1000 and the negative numbers, huge once unsigned, must
    // be stopped by the guard before the shift.
    for (int type : {-4, 34, -100, 1000}) {
        SCOPED_TRACE(type);
        EXPECT_STREQ("(* UNKNOWN *)", konm_ElemType::toAscii(type));
        EXPECT_EQ(-1, konm_ElemType::toArrayType(type));
        EXPECT_EQ(-1, konm_ElemType::fromArrayType(type));
        EXPECT_FALSE(konm_ElemType::isScalarType(type));
        EXPECT_FALSE(konm_ElemType::isArrayType(type));
        EXPECT_FALSE(konm_ElemType::isAggregateType(type));
        EXPECT_FALSE(konm_ElemType::isValid(type));
    }
}

TEST(ElemTypeTest, ArrayAndBaseTypesAreInverseForScalars)
{
    // Starting at 0 misses no scalar, because the three negative types are not scalars.
    for (int type = 0; type <= 33; ++type) {
        if (konm_ElemType::isScalarType(type)) {
            // For example, INT: 2 gives 12, and 12 gives 2 again.
            EXPECT_EQ(type, konm_ElemType::fromArrayType(
                                    konm_ElemType::toArrayType(type)))
                << type;
        }
    }
    // Two types share each of these arrays (LIST and ROW, CHOICE and CHOICE_ARRAY_ITEM), so the
    // way back can give just one of them: the one usable as a field type.
    EXPECT_EQ(konm_ElemType::LIST,
              konm_ElemType::fromArrayType(konm_ElemType::TABLE));
    EXPECT_EQ(konm_ElemType::CHOICE,
              konm_ElemType::fromArrayType(konm_ElemType::CHOICE_ARRAY));
}

}  // namespace
