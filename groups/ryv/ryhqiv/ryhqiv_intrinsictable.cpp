/*
 * Holds one constant array of rows, and looks rows up either by id or by name. Everything is built
 * while compiling: the rows are checked for order, then a hash index is derived from their names.
 * At run time findIntrinsic lowers the caller's bytes into a local buffer, hashes them with the
 * same function that filled the index, and follows the slots to a row id. That id is also the
 * row's position in the array, so record can return the row by plain indexing. No state changes
 * after compilation, so the calls may come in any order, but a failed search yields an id that
 * record does not accept.
 */
#include <ryhqiv_intrinsictable.h>

#include <kyrs_assert.h>

#include <cstdint>
#include <cstring>

namespace ryhqiv {

namespace {

// These short aliases let the rows below write the enumerators unqualified. They have to stay
// constexpr, because the array that uses them is itself a constant expression, read by the static
// assertions and by makeNameIndex.
constexpr IntrinsicRecord::Compiler e_NONE        = IntrinsicRecord::e_NONE;
// A function id does not identify a row, since several rows can share one. Function 27, for
// example, stands on rows 16, 170 and 171 ("##power", "pow" and "power"). Function ids and row ids
// are also separate numberings: 222 as a row id is "time", while 222 in a function column means no
// function.
constexpr IntrinsicRecord::Compiler e_GENERIC     = IntrinsicRecord::e_GENERIC;
constexpr IntrinsicRecord::Compiler e_CONDITIONAL = IntrinsicRecord::e_CONDITIONAL;
constexpr IntrinsicRecord::Compiler e_AGGREGATE   = IntrinsicRecord::e_AGGREGATE;
constexpr IntrinsicRecord::Compiler e_CRITERIA    = IntrinsicRecord::e_CRITERIA;

// {id, name, symbol, precedence, compiler, right-operand flag, function
// id, generic function id}; the function ids are those of the worksheet
// function table (222: none).
constexpr IntrinsicRecord k_ROWS[IntrinsicTable::k_NUM_ROWS] = {
    {  0, "##ampersand",             "&",      2, e_GENERIC,     0,  65,  65},
    {  1, "##and",                   "&&",     1, e_CONDITIONAL, 1, 222, 222},
    {  2, "##divide",                "/",      6, e_GENERIC,     0,  53,  53},
    {  3, "##equal",                 "==",     3, e_GENERIC,     1,  55,  55},
    {  4, "##greater",               ">",      4, e_GENERIC,     0,  56,  56},
    {  5, "##greater_equal",         ">=",     4, e_GENERIC,     0,  57,  57},
    {  6, "##index",                 nullptr,  0, e_GENERIC,     0, 222,  43},
    {  7, "##less",                  "<",      4, e_GENERIC,     0,  58,  58},
    {  8, "##less_equal",            "<=",     4, e_GENERIC,     0,  59,  59},
    {  9, "##minus",                 "-",      5, e_GENERIC,     0,  50,  50},
    { 10, "##modulus",               "mod",    0, e_GENERIC,     0,  24,  24},
    { 11, "##negate",                "-",      8, e_CONDITIONAL, 0, 222, 222},
    { 12, "##not_equal",             "!=",     3, e_GENERIC,     1,  60,  60},
    { 13, "##or",                    "||",     0, e_CONDITIONAL, 1, 222, 222},
    { 14, "##percent",               "%",      9, e_CONDITIONAL, 0, 222, 222},
    { 15, "##plus",                  "+",      5, e_GENERIC,     1,  49,  49},
    { 16, "##power",                 "^",      7, e_GENERIC,     0,  27,  27},
    { 17, "##times",                 "*",      6, e_CONDITIONAL, 1,  51, 222},
    { 18, "@posix_time",             nullptr,  0, e_NONE,        0, 222, 222},
    { 19, "@utc",                    nullptr,  0, e_NONE,        0, 222, 222},
    { 20, "abs",                     nullptr,  0, e_GENERIC,     0,   0,   0},
    { 21, "acos",                    nullptr,  0, e_GENERIC,     0,   1,   1},
    { 22, "acosh",                   nullptr,  0, e_GENERIC,     0,   2,   2},
    { 23, "adddays",                 nullptr,  0, e_GENERIC,     0, 140, 140},
    { 24, "addhours",                nullptr,  0, e_GENERIC,     0, 195, 195},
    { 25, "addmicroseconds",         nullptr,  0, e_GENERIC,     0, 196, 196},
    { 26, "addmilliseconds",         nullptr,  0, e_GENERIC,     0, 197, 197},
    { 27, "addminutes",              nullptr,  0, e_GENERIC,     0, 198, 198},
    { 28, "addmonths",               nullptr,  0, e_GENERIC,     0, 199, 199},
    { 29, "addmonthseom",            nullptr,  0, e_GENERIC,     0, 200, 200},
    { 30, "addseconds",              nullptr,  0, e_GENERIC,     0, 201, 201},
    { 31, "addtodate",               nullptr,  0, e_GENERIC,     0, 202, 202},
    { 32, "addyears",                nullptr,  0, e_GENERIC,     0, 203, 203},
    { 33, "addyearseom",             nullptr,  0, e_GENERIC,     0, 204, 204},
    { 34, "and",                     nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    { 35, "asin",                    nullptr,  0, e_GENERIC,     0,   3,   3},
    { 36, "asinh",                   nullptr,  0, e_GENERIC,     0,   4,   4},
    { 37, "atan",                    nullptr,  0, e_GENERIC,     0,   5,   5},
    { 38, "atan2",                   nullptr,  0, e_GENERIC,     0,   6,   6},
    { 39, "atanh",                   nullptr,  0, e_GENERIC,     0,   7,   7},
    { 40, "average",                 nullptr,  0, e_AGGREGATE,   0, 222, 222},
    { 41, "average_worker",          nullptr,  0, e_GENERIC,     0, 222, 148},
    { 42, "bitand",                  nullptr,  0, e_GENERIC,     0, 192, 192},
    { 43, "bitor",                   nullptr,  0, e_GENERIC,     0, 193, 193},
    { 44, "case",                    nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    { 45, "ceil",                    nullptr,  0, e_GENERIC,     0,   8,   8},
    { 46, "ceiling",                 nullptr,  0, e_GENERIC,     0,   8,   8},
    { 47, "char",                    nullptr,  0, e_GENERIC,     0, 110, 110},
    { 48, "chars",                   nullptr,  0, e_GENERIC,     0, 104, 104},
    { 49, "choose",                  nullptr,  0, e_GENERIC,     0, 120, 120},
    { 50, "clean",                   nullptr,  0, e_GENERIC,     0, 108, 108},
    { 51, "code",                    nullptr,  0, e_GENERIC,     0, 111, 111},
    { 52, "combin",                  nullptr,  0, e_GENERIC,     0,   9,   9},
    { 53, "concatenate",             nullptr,  0, e_AGGREGATE,   0, 222, 222},
    { 54, "cos",                     nullptr,  0, e_GENERIC,     0,  10,  10},
    { 55, "cosh",                    nullptr,  0, e_GENERIC,     0,  11,  11},
    { 56, "count",                   nullptr,  0, e_AGGREGATE,   0, 222, 222},
    { 57, "counta",                  nullptr,  0, e_AGGREGATE,   0, 222, 222},
    { 58, "countif",                 nullptr,  0, e_CRITERIA,    0, 222, 222},
    { 59, "current",                 nullptr,  0, e_GENERIC,     0, 222,  90},
    { 60, "date",                    nullptr,  0, e_GENERIC,     0, 121, 121},
    { 61, "date_vector",             nullptr,  0, e_GENERIC,     0,  97,  97},
    { 62, "datefromdayofyear",       nullptr,  0, e_GENERIC,     0, 205, 205},
    { 63, "datetime",                nullptr,  0, e_GENERIC,     0, 154, 154},
    { 64, "datetimevalue",           nullptr,  0, e_GENERIC,     0, 138, 138},
    { 65, "datevalue",               nullptr,  0, e_GENERIC,     0, 136, 136},
    { 66, "day",                     nullptr,  0, e_GENERIC,     0, 128, 128},
    { 67, "dayofweekfull",           nullptr,  0, e_GENERIC,     0, 207, 207},
    { 68, "dayofweeknum",            nullptr,  0, e_GENERIC,     0, 206, 206},
    { 69, "dayofweekshort",          nullptr,  0, e_GENERIC,     0, 208, 208},
    { 70, "dayofyear",               nullptr,  0, e_GENERIC,     0, 209, 209},
    { 71, "degrees",                 nullptr,  0, e_GENERIC,     0,  12,  12},
    { 72, "dollar",                  nullptr,  0, e_GENERIC,     0, 109, 109},
    { 73, "epochtime",               nullptr,  0, e_GENERIC,     0, 126, 126},
    { 74, "error",                   nullptr,  0, e_GENERIC,     0, 153, 153},
    { 75, "even",                    nullptr,  0, e_GENERIC,     0,  13,  13},
    { 76, "exact",                   nullptr,  0, e_GENERIC,     0, 112, 112},
    { 77, "exp",                     nullptr,  0, e_GENERIC,     0,  14,  14},
    { 78, "fact",                    nullptr,  0, e_GENERIC,     0,  15,  15},
    { 79, "factdouble",              nullptr,  0, e_GENERIC,     0,  16,  16},
    { 80, "find",                    nullptr,  0, e_GENERIC,     0, 100, 100},
    { 81, "findin",                  nullptr,  0, e_GENERIC,     0, 116, 116},
    { 82, "findinb",                 nullptr,  0, e_GENERIC,     0, 117, 117},
    { 83, "fixed",                   nullptr,  0, e_GENERIC,     0, 155, 155},
    { 84, "flatten",                 nullptr,  0, e_GENERIC,     0,  64,  64},
    { 85, "floor",                   nullptr,  0, e_GENERIC,     0,  17,  17},
    { 86, "foldl",                   nullptr,  0, e_AGGREGATE,   0, 222, 222},
    { 87, "format",                  nullptr,  0, e_GENERIC,     0,  92,  92},
    { 88, "fromiso8601",             nullptr,  0, e_GENERIC,     0, 210, 210},
    { 89, "fuzzycmp",                nullptr,  0, e_GENERIC,     0, 168, 168},
    { 90, "fuzzyeq",                 nullptr,  0, e_GENERIC,     0, 169, 169},
    { 91, "fuzzyge",                 nullptr,  0, e_GENERIC,     0, 173, 173},
    { 92, "fuzzygt",                 nullptr,  0, e_GENERIC,     0, 174, 174},
    { 93, "fuzzyle",                 nullptr,  0, e_GENERIC,     0, 172, 172},
    { 94, "fuzzylt",                 nullptr,  0, e_GENERIC,     0, 171, 171},
    { 95, "fuzzyne",                 nullptr,  0, e_GENERIC,     0, 170, 170},
    { 96, "head",                    nullptr,  0, e_GENERIC,     0,  40,  40},
    { 97, "hour",                    nullptr,  0, e_GENERIC,     0,  99,  99},
    { 98, "if",                      nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    { 99, "iferror",                 nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {100, "int",                     nullptr,  0, e_GENERIC,     0,  18,  18},
    {101, "interval",                nullptr,  0, e_GENERIC,     0, 123, 123},
    {102, "invl",                    nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {103, "isblank",                 nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {104, "isbool",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {105, "isdate",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {106, "isdatetime",              nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {107, "iserr",                   nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {108, "iserror",                 nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {109, "isin",                    nullptr,  0, e_GENERIC,     0, 118, 118},
    {110, "isinb",                   nullptr,  0, e_GENERIC,     0, 119, 119},
    {111, "isinf",                   nullptr,  0, e_GENERIC,     0, 162, 162},
    {112, "isint",                   nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {113, "isinvalid",               nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {114, "islogical",               nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {115, "isnan",                   nullptr,  0, e_GENERIC,     0, 161, 161},
    {116, "isnontext",               nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {117, "isnull",                  nullptr,  0, e_GENERIC,     0, 187, 187},
    {118, "isnumber",                nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {119, "iso8601todate",           nullptr,  0, e_GENERIC,     0, 211, 211},
    {120, "iso8601todatetime",       nullptr,  0, e_GENERIC,     0, 212, 212},
    {121, "iso8601totime",           nullptr,  0, e_GENERIC,     0, 213, 213},
    {122, "isreal",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {123, "isstring",                nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {124, "istext",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {125, "istime",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {126, "ivl",                     nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {127, "join",                    nullptr,  0, e_GENERIC,     0, 194, 194},
    {128, "large",                   nullptr,  0, e_GENERIC,     0, 145, 145},
    {129, "lastdayofweekinmonth",    nullptr,  0, e_GENERIC,     0, 214, 214},
    {130, "left",                    nullptr,  0, e_GENERIC,     0,  68,  68},
    {131, "len",                     nullptr,  0, e_GENERIC,     0,  42,  42},
    {132, "length",                  nullptr,  0, e_GENERIC,     0,  42,  42},
    {133, "ln",                      nullptr,  0, e_GENERIC,     0,  19,  19},
    {134, "log",                     nullptr,  0, e_GENERIC,     0,  20,  20},
    {135, "log10",                   nullptr,  0, e_GENERIC,     0,  21,  21},
    {136, "lookup",                  nullptr,  0, e_CRITERIA,    0, 222, 222},
    {137, "lower",                   nullptr,  0, e_GENERIC,     0,  96,  96},
    {138, "lshift",                  "<<",     0, e_GENERIC,     0, 182, 182},
    {139, "lstrip",                  nullptr,  0, e_GENERIC,     0,  45,  45},
    {140, "map",                     nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {141, "map_select",              nullptr,  0, e_GENERIC,     0, 184, 184},
    {142, "match",                   nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {143, "max",                     nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {144, "median",                  nullptr,  0, e_GENERIC,     0, 146, 146},
    {145, "microsecond",             nullptr,  0, e_GENERIC,     0, 215, 215},
    {146, "mid",                     nullptr,  0, e_GENERIC,     0, 103, 103},
    {147, "millisecond",             nullptr,  0, e_GENERIC,     0, 216, 216},
    {148, "min",                     nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {149, "minute",                  nullptr,  0, e_GENERIC,     0, 129, 129},
    {150, "mod",                     nullptr,  0, e_GENERIC,     0,  24,  24},
    {151, "month",                   nullptr,  0, e_GENERIC,     0, 130, 130},
    {152, "nan",                     nullptr,  0, e_GENERIC,     0,  39,  39},
    {153, "nextdayofweek",           nullptr,  0, e_GENERIC,     0, 217, 217},
    {154, "nextdayofweekinclusive",  nullptr,  0, e_GENERIC,     0, 218, 218},
    {155, "normdist",                nullptr,  0, e_GENERIC,     0, 156, 156},
    {156, "norminv",                 nullptr,  0, e_GENERIC,     0, 157, 157},
    {157, "normsdist",               nullptr,  0, e_GENERIC,     0, 158, 158},
    {158, "normsinv",                nullptr,  0, e_GENERIC,     0, 159, 159},
    {159, "not",                     nullptr,  0, e_GENERIC,     0,  48,  48},
    {160, "now",                     nullptr,  0, e_NONE,        0, 222, 222},
    {161, "nowtime",                 nullptr,  0, e_NONE,        0, 222, 222},
    {162, "nthdayofweekinmonth",     nullptr,  0, e_GENERIC,     0, 219, 219},
    {163, "null",                    nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {164, "nvl",                     nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {165, "odd",                     nullptr,  0, e_GENERIC,     0,  25,  25},
    {166, "or",                      nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {167, "partialprod",             nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {168, "partialsum",              nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {169, "pi",                      nullptr,  0, e_GENERIC,     0, 222,  26},
    {170, "pow",                     nullptr,  0, e_GENERIC,     0,  27,  27},
    {171, "power",                   nullptr,  0, e_GENERIC,     0,  27,  27},
    {172, "prev",                    nullptr,  0, e_NONE,        0, 222, 222},
    {173, "previous",                nullptr,  0, e_NONE,        0, 222, 222},
    {174, "previousdayofweek",       nullptr,  0, e_GENERIC,     0, 220, 220},
    {175, "previousdayofweekinclusive", nullptr,  0, e_GENERIC,     0, 221, 221},
    {176, "product",                 nullptr,  0, e_AGGREGATE,   0,  28, 222},
    {177, "proper",                  nullptr,  0, e_GENERIC,     0,  94,  94},
    {178, "quotient",                nullptr,  0, e_GENERIC,     0,  29,  29},
    {179, "radians",                 nullptr,  0, e_GENERIC,     0,  30,  30},
    {180, "rand",                    nullptr,  0, e_GENERIC,     0, 222, 151},
    {181, "random",                  nullptr,  0, e_GENERIC,     0, 222, 151},
    {182, "rank",                    nullptr,  0, e_GENERIC,     0, 147, 147},
    {183, "real",                    nullptr,  0, e_GENERIC,     0,  62,  62},
    {184, "regexmatch",              nullptr,  0, e_GENERIC,     0, 175, 175},
    {185, "regexmatchposition",      nullptr,  0, e_GENERIC,     0, 176, 176},
    {186, "regexmatchreplace",       nullptr,  0, e_GENERIC,     0, 177, 177},
    {187, "regexmatchreplaceall",    nullptr,  0, e_GENERIC,     0, 178, 178},
    {188, "replace",                 nullptr,  0, e_GENERIC,     0, 102, 102},
    {189, "rept",                    nullptr,  0, e_GENERIC,     0, 106, 106},
    {190, "right",                   nullptr,  0, e_GENERIC,     0,  91,  91},
    {191, "round",                   nullptr,  0, e_GENERIC,     0,  98,  98},
    {192, "rounddown",               nullptr,  0, e_GENERIC,     0, 142, 142},
    {193, "roundup",                 nullptr,  0, e_GENERIC,     0, 143, 143},
    {194, "rshift",                  ">>",     0, e_GENERIC,     0, 183, 183},
    {195, "rstrip",                  nullptr,  0, e_GENERIC,     0,  46,  46},
    {196, "runs",                    nullptr,  0, e_GENERIC,     0,  63,  63},
    {197, "search",                  nullptr,  0, e_GENERIC,     0,  93,  93},
    {198, "second",                  nullptr,  0, e_GENERIC,     0, 131, 131},
    {199, "sign",                    nullptr,  0, e_GENERIC,     0,  31,  31},
    {200, "sin",                     nullptr,  0, e_GENERIC,     0,  32,  32},
    {201, "sinh",                    nullptr,  0, e_GENERIC,     0,  33,  33},
    {202, "slice",                   nullptr,  0, e_GENERIC,     0,  44,  44},
    {203, "small",                   nullptr,  0, e_GENERIC,     0, 144, 144},
    {204, "snapshot",                nullptr,  0, e_NONE,        0, 222, 222},
    {205, "split",                   nullptr,  0, e_GENERIC,     0, 179, 179},
    {206, "sqrt",                    nullptr,  0, e_GENERIC,     0,  34,  34},
    {207, "stdev",                   nullptr,  0, e_GENERIC,     0, 222, 134},
    {208, "stdev_private_worker",    nullptr,  0, e_GENERIC,     0, 222, 135},
    {209, "stdevp",                  nullptr,  0, e_GENERIC,     0, 222, 152},
    {210, "string",                  nullptr,  0, e_GENERIC,     0,  61,  61},
    {211, "strip",                   nullptr,  0, e_GENERIC,     0,  47,  47},
    {212, "substitute",              nullptr,  0, e_GENERIC,     0, 105, 105},
    {213, "sum",                     nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {214, "sumif",                   nullptr,  0, e_CRITERIA,    0, 222, 222},
    {215, "sumproduct",              nullptr,  0, e_GENERIC,     0, 163, 163},
    {216, "sumsq",                   nullptr,  0, e_GENERIC,     0,  36,  36},
    {217, "switch",                  nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {218, "tail",                    nullptr,  0, e_GENERIC,     0,  41,  41},
    {219, "tan",                     nullptr,  0, e_GENERIC,     0,  37,  37},
    {220, "tanh",                    nullptr,  0, e_GENERIC,     0,  38,  38},
    {221, "text",                    nullptr,  0, e_GENERIC,     0,  61,  61},
    {222, "time",                    nullptr,  0, e_GENERIC,     0, 122, 122},
    {223, "time_vector",             nullptr,  0, e_GENERIC,     0, 139, 139},
    {224, "timevalue",               nullptr,  0, e_GENERIC,     0, 137, 137},
    {225, "todate",                  nullptr,  0, e_GENERIC,     0, 124, 124},
    {226, "today",                   nullptr,  0, e_NONE,        0, 222, 222},
    {227, "totime",                  nullptr,  0, e_GENERIC,     0, 125, 125},
    {228, "trim",                    nullptr,  0, e_GENERIC,     0,  69,  69},
    {229, "trunc",                   nullptr,  0, e_GENERIC,     0, 141, 141},
    {230, "type",                    nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {231, "type_aggregate",          nullptr,  0, e_GENERIC,     0,  87,  87},
    {232, "type_array",              nullptr,  0, e_GENERIC,     0,  78,  78},
    {233, "type_date",               nullptr,  0, e_GENERIC,     0,  81,  81},
    {234, "type_datetime",           nullptr,  0, e_GENERIC,     0,  82,  82},
    {235, "type_decimal",            nullptr,  0, e_GENERIC,     0,  89,  89},
    {236, "type_dfp",                nullptr,  0, e_GENERIC,     0,  88,  88},
    {237, "type_double",             nullptr,  0, e_GENERIC,     0,  74,  74},
    {238, "type_error",              nullptr,  0, e_GENERIC,     0,  77,  77},
    {239, "type_integer",            nullptr,  0, e_GENERIC,     0,  84,  84},
    {240, "type_integer64",          nullptr,  0, e_GENERIC,     0,  85,  85},
    {241, "type_interval",           nullptr,  0, e_GENERIC,     0,  83,  83},
    {242, "type_logical",            nullptr,  0, e_GENERIC,     0,  76,  76},
    {243, "type_map",                nullptr,  0, e_GENERIC,     0,  86,  86},
    {244, "type_nil",                nullptr,  0, e_GENERIC,     0,  73,  73},
    {245, "type_sequence",           nullptr,  0, e_GENERIC,     0,  79,  79},
    {246, "type_text",               nullptr,  0, e_GENERIC,     0,  75,  75},
    {247, "type_time",               nullptr,  0, e_GENERIC,     0,  80,  80},
    {248, "typename",                nullptr,  0, e_CONDITIONAL, 0, 222, 222},
    {249, "upper",                   nullptr,  0, e_GENERIC,     0,  95,  95},
    {250, "value",                   nullptr,  0, e_GENERIC,     0,  70,  70},
    {251, "wcscmp",                  nullptr,  0, e_GENERIC,     0, 107, 107},
    {252, "weekday",                 nullptr,  0, e_GENERIC,     0, 133, 133},
    {253, "weighted_average",        nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {254, "wtavg",                   nullptr,  0, e_AGGREGATE,   0, 222, 222},
    {255, "year",                    nullptr,  0, e_GENERIC,     0, 132, 132},
};

// The table is sorted by name in byte order: the search relies on it.
constexpr bool isSorted()
{
    // Comparing neighbours is enough, because strict byte order is transitive: if each name is
    // above the one before it, no two names in the array can be equal. That uniqueness matters to
    // the hash index, where a second row of the same name would sit further along the probe path
    // and never be returned. The loop starts at 1 because row 0 has no predecessor.
    for (unsigned i = 1; i < IntrinsicTable::k_NUM_ROWS; ++i) {
        const char *l = k_ROWS[i - 1].name;
        const char *r = k_ROWS[i].name;
        // Skips the common prefix. Testing *l stops the loop at the end of the left name; if the
        // right name ends first, its zero byte differs from *l and stops the loop as well, so
        // neither pointer runs past its terminator. For "mod" and "month" the loop stops at 'd'
        // against 'n'.
        while (*l && *l == *r) {
            ++l;
            ++r;
        }
        // The terminator takes part in the comparison, so a prefix sorts first: "acos" against
        // "acosh" compares 0 with 'h' and passes, while two equal names compare 0 with 0 and fail.
        // The casts keep the order by byte value even where plain char is signed. By that order
        // '#' comes before '@', and '_' before the lower-case letters, which is why "date_vector"
        // precedes "datefromdayofyear". The second test ties the id to the array position, which
        // record relies on.
        if (static_cast<unsigned char>(*l) >= static_cast<unsigned char>(*r)
            || k_ROWS[i].id != std::int32_t(i)) {
            return false;
        }
    }
    return true;
}
// A misplaced or duplicate row stops the build here. Inserting a row in the middle moves every
// later row up by one, so their ids, the enumerators of IntrinsicTable::Id and k_NUM_ROWS all have
// to move with it.
static_assert(isSorted(), "intrinsic rows in byte order of their names");

// The rows by name: an open-addressed table of row ids + 1 (0: empty) by
// the FNV-1a hash of the name, made at compile time, so that a look-up
// hashes the name once and compares it with about one row.
constexpr std::size_t k_NAME_SLOTS = 1024;

// Both sides of the look-up use this function: makeNameIndex on the row names while compiling, and
// findIntrinsic on the lowered name at run time. Any change to it therefore applies to both
// together, and a separate copy that differed would make look-ups start at the wrong slot. As an
// example, "a" hashes to 0xE40C292C, whose remainder modulo 1024 is slot 300.
constexpr std::uint32_t hashName(const char *name, std::size_t length)
{
    // The starting value is also the result for an empty name. Its remainder modulo 1024 is 453,
    // so a search for an empty name begins at that slot.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        // The exclusive-or comes before the multiplication, which is what makes this the 1a
        // variant. The product wraps modulo 2 to the power of 32, which is well defined for
        // unsigned arithmetic. Without the cast, a byte above 127 would be sign-extended where
        // char is signed and would flip the upper bits too, giving a hash that depends on the
        // platform.
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    }
    return hash;
}

// Counts the bytes before the terminator. It is written out because the standard does not promise
// that std::strlen can be used in a constant expression, and this is called from makeNameIndex and
// from a static assertion.
constexpr std::size_t nameLength(const char *name)
{
    std::size_t length = 0;
    while (name[length]) {
        ++length;
    }
    return length;
}

// The two arrays are indexed differently: slots by hash position, lengths by row id. A slot needs
// 16 bits because the stored value is the row id plus one, which reaches 256 for row 255. The
// empty initialisers are needed as well, since zero is the mark of a free slot and a constant
// expression may not read uninitialised elements.
struct NameIndex {
    std::uint16_t slots[k_NAME_SLOTS]                 = {};
    std::uint8_t  lengths[IntrinsicTable::k_NUM_ROWS] = {};
};

// Places each row at its hash slot, or at the next free slot after it when that one is taken. Rows
// are placed in id order and none is ever removed, so every slot between a row's home position and
// its final position is occupied. findIntrinsic depends on this when it treats the first empty
// slot as proof that the name is absent.
constexpr NameIndex makeNameIndex()
{
    NameIndex index;
    for (unsigned i = 0; i < IntrinsicTable::k_NUM_ROWS; ++i) {
        const std::size_t length = nameLength(k_ROWS[i].name);
        // The narrowing to one byte loses nothing as long as names stay within k_MAX_NAME_LENGTH,
        // which is 79 and is asserted below.
        index.lengths[i]         = std::uint8_t(length);
        std::size_t slot = hashName(k_ROWS[i].name, length) % k_NAME_SLOTS;
        // Linear probing, wrapping from slot 1023 to slot 0. The loop ends because 256 rows fill
        // only a quarter of the 1024 slots, so a free one is always left. If k_NUM_ROWS ever came
        // to exceed k_NAME_SLOTS, no free slot would remain for the later rows.
        while (index.slots[slot]) {
            slot = (slot + 1) % k_NAME_SLOTS;
        }
        // The added one keeps row 0 distinct from an empty slot: "##ampersand" is stored as 1 and
        // "year" as 256.
        index.slots[slot] = std::uint16_t(i + 1);
    }
    return index;
}

// Being constexpr, the index is finished before the program starts. A look-up made while other
// static objects are still being constructed already finds it complete, and no locking or
// first-use set-up is needed.
constexpr NameIndex k_NAME_INDEX = makeNameIndex();

// Guards the limit that findIntrinsic applies to its input: a row with a longer name could never
// be found, because the search gives up before hashing. It also keeps the one-byte lengths in
// NameIndex exact. The longest name at present is "previousdayofweekinclusive" with 26 bytes, so
// there is room to spare. The lambda runs inside a constant expression, which needs C++17 or
// later.
static_assert([] {
    for (const IntrinsicRecord &row : k_ROWS) {
        if (nameLength(row.name) > IntrinsicTable::k_MAX_NAME_LENGTH) {
            return false;
        }
    }
    return true;
}(), "intrinsic names shorter than 80 bytes");

}  // close unnamed namespace

// Indexes the array directly, which finds the right row because ids equal positions. The reference
// is to static constant data, so it stays valid for the life of the program and the caller has
// nothing to release.
const IntrinsicRecord &IntrinsicTable::record(unsigned id)
{
    // k_NOT_FOUND is 256, the same value as k_NUM_ROWS, so the result of a failed findIntrinsic
    // does not meet this condition. Callers have to compare with k_NOT_FOUND before they ask for
    // the row.
    KYRS_ASSERT(id < k_NUM_ROWS);
    return k_ROWS[id];
}

// The array has internal linkage, so code elsewhere walks the rows through this pointer. No
// sentinel row marks the end; a loop has to stop after k_NUM_ROWS entries.
const IntrinsicRecord *IntrinsicTable::records()
{
    return k_ROWS;
}

// Lowers the name, hashes it and probes the index until a row matches or an empty slot ends the
// search. For "SUM" the buffer holds "sum", the matching slot holds 214, and the result is 213.
// Names of operator rows can be found too: "##and" gives 1, while "AND" is lowered to "and" and
// gives 34.
unsigned IntrinsicTable::findIntrinsic(const char *name, std::size_t length)
{
    // This has to come before the copy, because it is what keeps the loop below within the buffer.
    // A length of 79 goes on to the search; a length of 80 returns at once without reading the
    // name.
    if (length > k_MAX_NAME_LENGTH) {
        return k_NOT_FOUND;
    }
    // The buffer is neither initialised nor terminated, so only its first length bytes may be
    // read. That is why the hash and the comparison both take an explicit length.
    char lowered[k_MAX_NAME_LENGTH + 1];
    // With a length of zero the loop does not run and the name pointer is never read. Such a
    // search still ends in k_NOT_FOUND, because no row has an empty name.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        // Only 'A' to 'Z' change, whatever the locale; digits, '_', '#', '@' and bytes above 127
        // are copied as they are. The row names are stored in lower case, so skipping this step
        // would make "Sum" hash and compare as a different name.
        lowered[i]   = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    // A name holding a zero byte is not a row's: whole lengths compare.
    std::size_t slot = hashName(lowered, length) % k_NAME_SLOTS;
    // A zero entry ends the loop, and there is always one to reach because three quarters of the
    // slots are empty. The probe has to follow the same steps as makeNameIndex, or rows that were
    // displaced by a collision would be missed.
    while (const unsigned entry = k_NAME_INDEX.slots[slot]) {
        const unsigned row = entry - 1;
        // Entries on the probe path may belong to other names, so a matching slot alone proves
        // nothing. Comparing lengths first rejects prefixes, such as "type" against "typename",
        // and ensures that memcmp reads no further than the end of the row's name.
        if (k_NAME_INDEX.lengths[row] == length
            && std::memcmp(k_ROWS[row].name, lowered, length) == 0) {
            return unsigned(k_ROWS[row].id);
        }
        slot = (slot + 1) % k_NAME_SLOTS;
    }
    // Reached only through an empty slot. The value 256 lies one past the last row id, so it
    // cannot be confused with a real result, whereas 0 is the valid id of "##ampersand".
    return k_NOT_FOUND;
}

}  // namespace ryhqiv
