/*
 * Answers name, array type and base type queries for element types from one constant table. The
 * public lookups go through info(), which checks the range and yields a row or null; each lookup
 * then turns null into its own fallback result. The range check comes before any indexing, so
 * arbitrary integers are valid arguments.
 */
#include <konm_elemtype.h>

namespace {

// In d_arrayType and d_baseType, -1 means there is no such type; it is also VOID's number.
struct TypeInfo {
    const char *d_name;
    int         d_arrayType;
    int         d_baseType;
};

// Indexed by type + 3.
const TypeInfo s_types[konm_ElemType::k_NUM_TYPES] = {
    {"CHOICE_ARRAY_ITEM", 31, -1},
    {"ROW", 21, -1},
    {"VOID", -1, -1},
    {"CHAR", 10, -1},
    {"SHORT", 11, -1},
    {"INT", 12, -1},
    {"INT64", 13, -1},
    {"FLOAT", 14, -1},
    {"DOUBLE", 15, -1},
    {"STRING", 16, -1},
    {"DATETIME", 17, -1},
    {"DATE", 18, -1},
    {"TIME", 19, -1},
    {"CHAR_ARRAY", -1, 0},
    {"SHORT_ARRAY", -1, 1},
    {"INT_ARRAY", -1, 2},
    {"INT64_ARRAY", -1, 3},
    {"FLOAT_ARRAY", -1, 4},
    {"DOUBLE_ARRAY", -1, 5},
    {"STRING_ARRAY", -1, 6},
    {"DATETIME_ARRAY", -1, 7},
    {"DATE_ARRAY", -1, 8},
    {"TIME_ARRAY", -1, 9},
    {"LIST", 21, -1},
    {"TABLE", -1, 20},
    {"BOOL", 26, -1},
    {"DATETIMETZ", 27, -1},
    {"DATETZ", 28, -1},
    {"TIMETZ", 29, -1},
    {"BOOL_ARRAY", -1, 22},
    {"DATETIMETZ_ARRAY", -1, 23},
    {"DATETZ_ARRAY", -1, 24},
    {"TIMETZ_ARRAY", -1, 25},
    {"CHOICE", 31, -1},
    {"CHOICE_ARRAY", -1, 30},
    {"DECIMAL64", 33, -1},
    {"DECIMAL64_ARRAY", -1, 32},
};

const TypeInfo *info(int type)
{
    // INT is 2, so its row is 5; CHOICE_ARRAY_ITEM, -3, lands on row 0.
    return konm_ElemType::isValid(type) ? &s_types[type + 3] : nullptr;
}

}  // namespace

const char *konm_ElemType::toAscii(int type)
{
    const TypeInfo *entry = info(type);
    return entry ? entry->d_name : "(* UNKNOWN *)";
}

int konm_ElemType::toArrayType(int type)
{
    const TypeInfo *entry = info(type);
    return entry ? entry->d_arrayType : -1;
}

// Does not always undo toArrayType: ROW gives 21 (TABLE), but 21 gives back 20 (LIST).
int konm_ElemType::fromArrayType(int type)
{
    const TypeInfo *entry = info(type);
    return entry ? entry->d_baseType : -1;
}
