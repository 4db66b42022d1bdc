#ifndef INCLUDED_RYHQIV_INTRINSICTABLE
#define INCLUDED_RYHQIV_INTRINSICTABLE

// The intrinsic table: one constant row for every operator and built-in
// function of the worksheet formula language.  The parse-tree converter
// turns an operator or a function name into a row's index (the intrinsic
// id, `IntrinsicTable::Id`), the formula printer prints a call from the
// row's name, symbol, precedence and right-operand flag, and the formula
// compiler compiles it by the row's compiler.
//
// The 256 rows are sorted by name in byte order, names unique; ids are
// fixed.  Operators are named "##" and a word, two rows "@" and a word,
// the others the function name in lower case.  Only 19 rows carry a
// symbol: the operators but "##index", and "lshift" ("<<") and "rshift"
// (">>").
//
// The compiler column names the compiler family of a row (`Compiler`):
// none (the time and history rows the compiler handles before any
// intrinsic compiling), the generic compiler calling worksheet function
// `genericFunctionId` (aliases such as "ceil" and "ceiling" share one),
// or the special compilers of conditionals, aggregates and criteria,
// which the intrinsic compiling keeps per row.  "stdev" and "stdevp" are
// generic rows behind the aggregate rewrite that compiling applies to
// them by id.
//
// `functionId` is the worksheet function that the lookup of a function by
// name for higher-order calls yields for a row: the generic function,
// except for a few generic rows that hold none ("##index",
// "average_worker", "current", "pi", "rand", "random", "stdev",
// "stdev_private_worker", "stdevp"); rows of other compilers hold none,
// except "##times" (multiply) and "product".  None is
// `k_NO_FUNCTION` (222, one past the worksheet functions).
//
// Thread safety: constant data, readable from any thread.
//
//   unsigned id = ryhqiv::IntrinsicTable::findIntrinsic("SUM", 3);  // 213
//   const ryhqiv::IntrinsicRecord &row = ryhqiv::IntrinsicTable::record(id);

#include <cstddef>
#include <cstdint>

namespace ryhqiv {

struct IntrinsicRecord {
    enum Compiler : std::int32_t {
        e_NONE        = 0,
        e_GENERIC     = 1,
        e_CONDITIONAL = 2,   // if, and, or, error and type tests ...
        e_AGGREGATE   = 3,   // sums, counts, extremes, folds ...
        e_CRITERIA    = 4    // countif, sumif, lookup
    };

    std::int32_t id;
    const char  *name;
    const char  *symbol;         // null for rows without one
    std::int32_t precedence;     // higher binds tighter; 0 without symbol
    Compiler     compiler;
    std::int32_t rightOperand;   // 1: the printer's right-operand rule
    std::int32_t functionId;
    std::int32_t genericFunctionId;   // the generic compiler's function
};

struct IntrinsicTable {
    static constexpr unsigned     k_NUM_ROWS    = 256;
    static constexpr unsigned     k_NOT_FOUND   = 256;
    static constexpr std::int32_t k_NO_FUNCTION = 222;

    // Names of 80 bytes or more are never found.
    static constexpr std::size_t k_MAX_NAME_LENGTH = 79;

    enum Id : unsigned {
        e_OP_AMPERSAND                   = 0,
        e_OP_AND                         = 1,
        e_OP_DIVIDE                      = 2,
        e_OP_EQUAL                       = 3,
        e_OP_GREATER                     = 4,
        e_OP_GREATER_EQUAL               = 5,
        e_OP_INDEX                       = 6,
        e_OP_LESS                        = 7,
        e_OP_LESS_EQUAL                  = 8,
        e_OP_MINUS                       = 9,
        e_OP_MODULUS                     = 10,
        e_OP_NEGATE                      = 11,
        e_OP_NOT_EQUAL                   = 12,
        e_OP_OR                          = 13,
        e_OP_PERCENT                     = 14,
        e_OP_PLUS                        = 15,
        e_OP_POWER                       = 16,
        e_OP_TIMES                       = 17,
        e_AT_POSIX_TIME                  = 18,
        e_AT_UTC                         = 19,
        e_ABS                            = 20,
        e_ACOS                           = 21,
        e_ACOSH                          = 22,
        e_ADDDAYS                        = 23,
        e_ADDHOURS                       = 24,
        e_ADDMICROSECONDS                = 25,
        e_ADDMILLISECONDS                = 26,
        e_ADDMINUTES                     = 27,
        e_ADDMONTHS                      = 28,
        e_ADDMONTHSEOM                   = 29,
        e_ADDSECONDS                     = 30,
        e_ADDTODATE                      = 31,
        e_ADDYEARS                       = 32,
        e_ADDYEARSEOM                    = 33,
        e_AND                            = 34,
        e_ASIN                           = 35,
        e_ASINH                          = 36,
        e_ATAN                           = 37,
        e_ATAN2                          = 38,
        e_ATANH                          = 39,
        e_AVERAGE                        = 40,
        e_AVERAGE_WORKER                 = 41,
        e_BITAND                         = 42,
        e_BITOR                          = 43,
        e_CASE                           = 44,
        e_CEIL                           = 45,
        e_CEILING                        = 46,
        e_CHAR                           = 47,
        e_CHARS                          = 48,
        e_CHOOSE                         = 49,
        e_CLEAN                          = 50,
        e_CODE                           = 51,
        e_COMBIN                         = 52,
        e_CONCATENATE                    = 53,
        e_COS                            = 54,
        e_COSH                           = 55,
        e_COUNT                          = 56,
        e_COUNTA                         = 57,
        e_COUNTIF                        = 58,
        e_CURRENT                        = 59,
        e_DATE                           = 60,
        e_DATE_VECTOR                    = 61,
        e_DATEFROMDAYOFYEAR              = 62,
        e_DATETIME                       = 63,
        e_DATETIMEVALUE                  = 64,
        e_DATEVALUE                      = 65,
        e_DAY                            = 66,
        e_DAYOFWEEKFULL                  = 67,
        e_DAYOFWEEKNUM                   = 68,
        e_DAYOFWEEKSHORT                 = 69,
        e_DAYOFYEAR                      = 70,
        e_DEGREES                        = 71,
        e_DOLLAR                         = 72,
        e_EPOCHTIME                      = 73,
        e_ERROR                          = 74,
        e_EVEN                           = 75,
        e_EXACT                          = 76,
        e_EXP                            = 77,
        e_FACT                           = 78,
        e_FACTDOUBLE                     = 79,
        e_FIND                           = 80,
        e_FINDIN                         = 81,
        e_FINDINB                        = 82,
        e_FIXED                          = 83,
        e_FLATTEN                        = 84,
        e_FLOOR                          = 85,
        e_FOLDL                          = 86,
        e_FORMAT                         = 87,
        e_FROMISO8601                    = 88,
        e_FUZZYCMP                       = 89,
        e_FUZZYEQ                        = 90,
        e_FUZZYGE                        = 91,
        e_FUZZYGT                        = 92,
        e_FUZZYLE                        = 93,
        e_FUZZYLT                        = 94,
        e_FUZZYNE                        = 95,
        e_HEAD                           = 96,
        e_HOUR                           = 97,
        e_IF                             = 98,
        e_IFERROR                        = 99,
        e_INT                            = 100,
        e_INTERVAL                       = 101,
        e_INVL                           = 102,
        e_ISBLANK                        = 103,
        e_ISBOOL                         = 104,
        e_ISDATE                         = 105,
        e_ISDATETIME                     = 106,
        e_ISERR                          = 107,
        e_ISERROR                        = 108,
        e_ISIN                           = 109,
        e_ISINB                          = 110,
        e_ISINF                          = 111,
        e_ISINT                          = 112,
        e_ISINVALID                      = 113,
        e_ISLOGICAL                      = 114,
        e_ISNAN                          = 115,
        e_ISNONTEXT                      = 116,
        e_ISNULL                         = 117,
        e_ISNUMBER                       = 118,
        e_ISO8601TODATE                  = 119,
        e_ISO8601TODATETIME              = 120,
        e_ISO8601TOTIME                  = 121,
        e_ISREAL                         = 122,
        e_ISSTRING                       = 123,
        e_ISTEXT                         = 124,
        e_ISTIME                         = 125,
        e_IVL                            = 126,
        e_JOIN                           = 127,
        e_LARGE                          = 128,
        e_LASTDAYOFWEEKINMONTH           = 129,
        e_LEFT                           = 130,
        e_LEN                            = 131,
        e_LENGTH                         = 132,
        e_LN                             = 133,
        e_LOG                            = 134,
        e_LOG10                          = 135,
        e_LOOKUP                         = 136,
        e_LOWER                          = 137,
        e_LSHIFT                         = 138,
        e_LSTRIP                         = 139,
        e_MAP                            = 140,
        e_MAP_SELECT                     = 141,
        e_MATCH                          = 142,
        e_MAX                            = 143,
        e_MEDIAN                         = 144,
        e_MICROSECOND                    = 145,
        e_MID                            = 146,
        e_MILLISECOND                    = 147,
        e_MIN                            = 148,
        e_MINUTE                         = 149,
        e_MOD                            = 150,
        e_MONTH                          = 151,
        e_NAN                            = 152,
        e_NEXTDAYOFWEEK                  = 153,
        e_NEXTDAYOFWEEKINCLUSIVE         = 154,
        e_NORMDIST                       = 155,
        e_NORMINV                        = 156,
        e_NORMSDIST                      = 157,
        e_NORMSINV                       = 158,
        e_NOT                            = 159,
        e_NOW                            = 160,
        e_NOWTIME                        = 161,
        e_NTHDAYOFWEEKINMONTH            = 162,
        e_NULL                           = 163,
        e_NVL                            = 164,
        e_ODD                            = 165,
        e_OR                             = 166,
        e_PARTIALPROD                    = 167,
        e_PARTIALSUM                     = 168,
        e_PI                             = 169,
        e_POW                            = 170,
        e_POWER                          = 171,
        e_PREV                           = 172,
        e_PREVIOUS                       = 173,
        e_PREVIOUSDAYOFWEEK              = 174,
        e_PREVIOUSDAYOFWEEKINCLUSIVE     = 175,
        e_PRODUCT                        = 176,
        e_PROPER                         = 177,
        e_QUOTIENT                       = 178,
        e_RADIANS                        = 179,
        e_RAND                           = 180,
        e_RANDOM                         = 181,
        e_RANK                           = 182,
        e_REAL                           = 183,
        e_REGEXMATCH                     = 184,
        e_REGEXMATCHPOSITION             = 185,
        e_REGEXMATCHREPLACE              = 186,
        e_REGEXMATCHREPLACEALL           = 187,
        e_REPLACE                        = 188,
        e_REPT                           = 189,
        e_RIGHT                          = 190,
        e_ROUND                          = 191,
        e_ROUNDDOWN                      = 192,
        e_ROUNDUP                        = 193,
        e_RSHIFT                         = 194,
        e_RSTRIP                         = 195,
        e_RUNS                           = 196,
        e_SEARCH                         = 197,
        e_SECOND                         = 198,
        e_SIGN                           = 199,
        e_SIN                            = 200,
        e_SINH                           = 201,
        e_SLICE                          = 202,
        e_SMALL                          = 203,
        e_SNAPSHOT                       = 204,
        e_SPLIT                          = 205,
        e_SQRT                           = 206,
        e_STDEV                          = 207,
        e_STDEV_PRIVATE_WORKER           = 208,
        e_STDEVP                         = 209,
        e_STRING                         = 210,
        e_STRIP                          = 211,
        e_SUBSTITUTE                     = 212,
        e_SUM                            = 213,
        e_SUMIF                          = 214,
        e_SUMPRODUCT                     = 215,
        e_SUMSQ                          = 216,
        e_SWITCH                         = 217,
        e_TAIL                           = 218,
        e_TAN                            = 219,
        e_TANH                           = 220,
        e_TEXT                           = 221,
        e_TIME                           = 222,
        e_TIME_VECTOR                    = 223,
        e_TIMEVALUE                      = 224,
        e_TODATE                         = 225,
        e_TODAY                          = 226,
        e_TOTIME                         = 227,
        e_TRIM                           = 228,
        e_TRUNC                          = 229,
        e_TYPE                           = 230,
        e_TYPE_AGGREGATE                 = 231,
        e_TYPE_ARRAY                     = 232,
        e_TYPE_DATE                      = 233,
        e_TYPE_DATETIME                  = 234,
        e_TYPE_DECIMAL                   = 235,
        e_TYPE_DFP                       = 236,
        e_TYPE_DOUBLE                    = 237,
        e_TYPE_ERROR                     = 238,
        e_TYPE_INTEGER                   = 239,
        e_TYPE_INTEGER64                 = 240,
        e_TYPE_INTERVAL                  = 241,
        e_TYPE_LOGICAL                   = 242,
        e_TYPE_MAP                       = 243,
        e_TYPE_NIL                       = 244,
        e_TYPE_SEQUENCE                  = 245,
        e_TYPE_TEXT                      = 246,
        e_TYPE_TIME                      = 247,
        e_TYPENAME                       = 248,
        e_UPPER                          = 249,
        e_VALUE                          = 250,
        e_WCSCMP                         = 251,
        e_WEEKDAY                        = 252,
        e_WEIGHTED_AVERAGE               = 253,
        e_WTAVG                          = 254,
        e_YEAR                           = 255
    };

    // The row of `id` (below `k_NUM_ROWS`).
    static const IntrinsicRecord &record(unsigned id);

    // The first of the `k_NUM_ROWS` rows, in id order.
    static const IntrinsicRecord *records();

    // The id of the row named like the `length` bytes at `name` (ASCII
    // letters in any case); `k_NOT_FOUND` when no row has that name, or
    // when `length` is 80 or more.  Symbols are not searched.
    static unsigned findIntrinsic(const char *name, std::size_t length);
};

}  // namespace ryhqiv

#endif
