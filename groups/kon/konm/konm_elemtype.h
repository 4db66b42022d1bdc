#ifndef INCLUDED_KONM_ELEMTYPE
#define INCLUDED_KONM_ELEMTYPE

// The element types of the classic element model: fixed numbers from -3 to
// 33 that schemas store, codecs exchange and every descriptor table is
// indexed by.  Each type has a name, an array type whose elements are of
// this type, and (for an array type) its base type; and it falls into the
// scalar, array and aggregate categories (TABLE and CHOICE_ARRAY are arrays
// and aggregates at once; ROW and CHOICE_ARRAY_ITEM are internal aggregates
// that never appear as field types).
//
// Guarantees: constant data, no allocation; any thread.
//
//   int arrayType = konm_ElemType::toArrayType(konm_ElemType::INT);
//   assert(arrayType == konm_ElemType::INT_ARRAY);
//   std::cout << konm_ElemType::toAscii(arrayType);   // INT_ARRAY

struct konm_ElemType {
    enum Type {
        CHOICE_ARRAY_ITEM = -3,
        ROW               = -2,
        VOID              = -1,
        CHAR              = 0,
        SHORT             = 1,
        INT               = 2,
        INT64             = 3,
        FLOAT             = 4,
        DOUBLE            = 5,
        STRING            = 6,
        DATETIME          = 7,
        DATE              = 8,
        TIME              = 9,
        CHAR_ARRAY        = 10,
        SHORT_ARRAY       = 11,
        INT_ARRAY         = 12,
        INT64_ARRAY       = 13,
        FLOAT_ARRAY       = 14,
        DOUBLE_ARRAY      = 15,
        STRING_ARRAY      = 16,
        DATETIME_ARRAY    = 17,
        DATE_ARRAY        = 18,
        TIME_ARRAY        = 19,
        LIST              = 20,
        TABLE             = 21,
        BOOL              = 22,
        DATETIMETZ        = 23,
        DATETZ            = 24,
        TIMETZ            = 25,
        BOOL_ARRAY        = 26,
        DATETIMETZ_ARRAY  = 27,
        DATETZ_ARRAY      = 28,
        TIMETZ_ARRAY      = 29,
        CHOICE            = 30,
        CHOICE_ARRAY      = 31,
        DECIMAL64         = 32,
        DECIMAL64_ARRAY   = 33
    };

    static constexpr int k_MIN_TYPE   = -3;
    static constexpr int k_MAX_TYPE   = 33;
    static constexpr int k_NUM_TYPES  = k_MAX_TYPE - k_MIN_TYPE + 1;

    // The classes below as bit sets, so that a test is a shift and a mask
    // (they are asked for every value a codec or view touches): bit t for
    // type t, the aggregates' bit t - k_MIN_TYPE.
    static constexpr unsigned long long k_SCALAR_TYPES =
        0x3FFull | 0xFull << BOOL | 1ull << DECIMAL64;
    static constexpr unsigned long long k_ARRAY_TYPES =
        0x3FFull << CHAR_ARRAY | 1ull << TABLE | 0xFull << BOOL_ARRAY
        | 1ull << CHOICE_ARRAY | 1ull << DECIMAL64_ARRAY;
    static constexpr unsigned long long k_AGGREGATE_TYPES =
        1ull << (LIST - k_MIN_TYPE) | 1ull << (TABLE - k_MIN_TYPE)
        | 1ull << (CHOICE - k_MIN_TYPE) | 1ull << (CHOICE_ARRAY - k_MIN_TYPE)
        | 1ull << (ROW - k_MIN_TYPE) | 1ull << (CHOICE_ARRAY_ITEM - k_MIN_TYPE);

    // Whether `type` is one of the numbers -3 .. 33.
    static bool isValid(int type)
    {
        return k_MIN_TYPE <= type && type <= k_MAX_TYPE;
    }

    // The name of `type` ("INT", "CHOICE_ARRAY_ITEM" ...), or
    // "(* UNKNOWN *)" for a number outside -3 .. 33.
    static const char *toAscii(int type);

    // True for 0..9, 22..25 and 32.
    static bool isScalarType(int type)
    {
        return unsigned(type) < 64 && (k_SCALAR_TYPES >> type & 1);
    }

    // True for 10..19, 21, 26..29, 31 and 33 (TABLE and CHOICE_ARRAY count
    // as arrays).
    static bool isArrayType(int type)
    {
        return unsigned(type) < 64 && (k_ARRAY_TYPES >> type & 1);
    }

    // True for LIST, TABLE, CHOICE, CHOICE_ARRAY, ROW and CHOICE_ARRAY_ITEM.
    static bool isAggregateType(int type)
    {
        const unsigned shifted = unsigned(type - k_MIN_TYPE);
        return shifted < 64 && (k_AGGREGATE_TYPES >> shifted & 1);
    }

    // The type of an array whose elements are of `type` (LIST and ROW give
    // TABLE, CHOICE and CHOICE_ARRAY_ITEM give CHOICE_ARRAY); -1 when there
    // is none or `type` is out of range.
    static int toArrayType(int type);

    // The element type of the array type `type` (TABLE gives LIST,
    // CHOICE_ARRAY gives CHOICE); -1 when `type` is not an array type.
    static int fromArrayType(int type);
};

#endif
