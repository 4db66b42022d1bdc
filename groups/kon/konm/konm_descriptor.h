#ifndef INCLUDED_KONM_DESCRIPTOR
#define INCLUDED_KONM_DESCRIPTOR

// The descriptors of the element types: one immutable static record per
// type with its size, its alignment and nine operations on raw storage
// (construct the unset value, copy-construct, destroy, assign, relocate,
// make unset, test unset, compare, print).  Every container of the element
// model works on untyped storage through these records; identity matters
// (choice catalogs compare descriptor addresses), so a descriptor is only
// ever used through the pointers that `forType` and `forScalarBase` return.
//
// Value representations (see `konm_ElemValue` for the C++ type of each):
// scalars are plain values (char, short, int, 64-bit int, float, double,
// std::pmr::string, kemt::Datetime, Date, Time, bool, DatetimeTz, DateTz,
// TimeTz, kemdfp::Decimal64); each array type is a std::pmr::vector of its
// base type (BOOL_ARRAY holds one unsigned char per element); LIST, TABLE,
// CHOICE and CHOICE_ARRAY are konm_List, konm_Table, konm_Choice and
// konm_ChoiceArray.  The internal ROW (konm_RowData) and CHOICE_ARRAY_ITEM
// (konm_ChoiceHeader) descriptors have only the last four operations; the
// first five are null.  The VOID descriptor does nothing, finds every value
// unset and equal, and prints "<Void>".
//
// Relocation (`move`) leaves the source storage raw.  Standard strings are
// not bitwise-relocatable, so every non-trivial value is relocated by move
// construction followed by destruction of the source; nothing may rely on
// a memcpy of a live value.
//
// Unset values: the smallest integer of each integer type, NUL, false, the
// float with bits 0xA7EC8000, the double with bits 0xBD1B4C4000000000, the
// decimal64 -242453626619898E-28, the empty string, the default date and
// time values, and empty arrays and containers.  Scalars compare by value
// (a NaN is never equal, not even to itself; DECIMAL64 by the quiet decimal
// equality, so the unset decimal with another exponent is also unset);
// arrays of CHAR, BOOL, SHORT, INT, INT64, FLOAT and DOUBLE compare as
// bytes, the other arrays element by element with the scalar rules.
//
// Thread safety: the descriptors are constant data, readable from any
// thread; the values they operate on are used by one thread at a time.
//
//   const konm_Descriptor *d = konm_Descriptor::forType(konm_ElemType::INT);
//   alignas(8) char storage[8];
//   d->unsetConstruct(storage, 0, nullptr);  assert(d->isUnset(storage));

#include <konm_elemtype.h>

#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }

class konm_List;
class konm_Table;
class konm_Choice;
class konm_ChoiceArray;
class konm_RowData;
class konm_ChoiceHeader;

struct konm_Descriptor {
    typedef void (*UnsetConstructFunction)(void             *object,
                                           int               strategy,
                                           kyrma::Allocator *allocator);
    typedef void (*CopyConstructFunction)(void             *object,
                                          const void       *source,
                                          int               strategy,
                                          kyrma::Allocator *allocator);
    typedef void (*DestroyFunction)(void *object);
    typedef void (*AssignFunction)(void *object, const void *source);
    typedef void (*MoveFunction)(void *destination, void *source);
    typedef void (*MakeUnsetFunction)(void *object);
    typedef bool (*IsUnsetFunction)(const void *object);
    typedef bool (*AreEqualFunction)(const void *lhs, const void *rhs);
    typedef std::ostream &(*PrintFunction)(const void   *object,
                                           std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel);

    // The record.  Constant-initialised; never copied.
    int                    d_type;
    int                    d_size;
    int                    d_alignment;
    UnsetConstructFunction d_unsetConstruct;
    CopyConstructFunction  d_copyConstruct;
    DestroyFunction        d_destroy;
    AssignFunction         d_assign;
    MoveFunction           d_move;
    MakeUnsetFunction      d_makeUnset;
    IsUnsetFunction        d_isUnset;
    AreEqualFunction       d_areEqual;
    PrintFunction          d_print;

    // The descriptor of `type` (-3 .. 33; null outside).
    static const konm_Descriptor *forType(int type);

    // For an array type the descriptor of its base type, for a scalar type
    // its own, for every other number the VOID descriptor.
    static const konm_Descriptor *forScalarBase(int type);

    // The descriptor table addressed through its entry for type 0, so that
    // `descriptorTable()[t]` is valid for every t in -3 .. 33.
    static const konm_Descriptor *const *descriptorTable();

    // The VOID descriptor.
    static const konm_Descriptor *voidDescriptor();

    int type() const { return d_type; }
    int size() const { return d_size; }
    int alignment() const { return d_alignment; }

    // Operations 1 to 5 (null in the ROW and CHOICE_ARRAY_ITEM
    // descriptors).  `strategy` and `allocator` are used by strings,
    // arrays and containers (null: the default allocator).

    // Constructs the unset value in raw, suitably aligned `object`.
    void unsetConstruct(void *object, int strategy,
                        kyrma::Allocator *allocator) const
    {
        d_unsetConstruct(object, strategy, allocator);
    }

    // Constructs a copy of the live `source` in raw `object`.
    void copyConstruct(void *object, const void *source, int strategy,
                       kyrma::Allocator *allocator) const
    {
        d_copyConstruct(object, source, strategy, allocator);
    }

    // Ends the life of the value at `object`.
    void destroy(void *object) const { d_destroy(object); }

    // Assigns the live `source` to the live `object` (nothing for the same
    // object); the destination keeps its own allocator and strategy.
    void assign(void *object, const void *source) const
    {
        d_assign(object, source);
    }

    // Relocates the live value at `source` into raw `destination`; the
    // source is raw afterwards.  Never throws.
    void move(void *destination, void *source) const
    {
        d_move(destination, source);
    }

    // Operations 6 to 9 (present in every descriptor).

    // Gives the live `object` the unset value (containers become empty and
    // keep their strategy and allocator).
    void makeUnset(void *object) const { d_makeUnset(object); }

    // Whether the value at `object` equals the unset value.
    bool isUnset(const void *object) const { return d_isUnset(object); }

    // Whether the two values are equal.
    bool areEqual(const void *lhs, const void *rhs) const
    {
        return d_areEqual(lhs, rhs);
    }

    // Prints the value in the element model's text form; returns `stream`.
    std::ostream &print(const void *object, std::ostream &stream,
                        int level, int spacesPerLevel) const
    {
        return d_print(object, stream, level, spacesPerLevel);
    }
};

// The C++ type of each element type's value: `konm_ElemValue<t>::Type`.
template <int TYPE>
struct konm_ElemValue;

#define KONM_ELEM_VALUE(TYPE, CPP_TYPE)                                      \
    template <>                                                              \
    struct konm_ElemValue<konm_ElemType::TYPE> {                             \
        typedef CPP_TYPE Type;                                               \
    }

KONM_ELEM_VALUE(CHAR, char);
KONM_ELEM_VALUE(SHORT, short);
KONM_ELEM_VALUE(INT, int);
KONM_ELEM_VALUE(INT64, std::int64_t);
KONM_ELEM_VALUE(FLOAT, float);
KONM_ELEM_VALUE(DOUBLE, double);
KONM_ELEM_VALUE(STRING, std::pmr::string);
KONM_ELEM_VALUE(DATETIME, kemt::Datetime);
KONM_ELEM_VALUE(DATE, kemt::Date);
KONM_ELEM_VALUE(TIME, kemt::Time);
KONM_ELEM_VALUE(BOOL, bool);
KONM_ELEM_VALUE(DATETIMETZ, kemt::DatetimeTz);
KONM_ELEM_VALUE(DATETZ, kemt::DateTz);
KONM_ELEM_VALUE(TIMETZ, kemt::TimeTz);
KONM_ELEM_VALUE(DECIMAL64, kemdfp::Decimal64);
KONM_ELEM_VALUE(CHAR_ARRAY, std::pmr::vector<char>);
KONM_ELEM_VALUE(SHORT_ARRAY, std::pmr::vector<short>);
KONM_ELEM_VALUE(INT_ARRAY, std::pmr::vector<int>);
KONM_ELEM_VALUE(INT64_ARRAY, std::pmr::vector<std::int64_t>);
KONM_ELEM_VALUE(FLOAT_ARRAY, std::pmr::vector<float>);
KONM_ELEM_VALUE(DOUBLE_ARRAY, std::pmr::vector<double>);
KONM_ELEM_VALUE(STRING_ARRAY, std::pmr::vector<std::pmr::string>);
KONM_ELEM_VALUE(DATETIME_ARRAY, std::pmr::vector<kemt::Datetime>);
KONM_ELEM_VALUE(DATE_ARRAY, std::pmr::vector<kemt::Date>);
KONM_ELEM_VALUE(TIME_ARRAY, std::pmr::vector<kemt::Time>);
KONM_ELEM_VALUE(BOOL_ARRAY, std::pmr::vector<unsigned char>);
KONM_ELEM_VALUE(DATETIMETZ_ARRAY, std::pmr::vector<kemt::DatetimeTz>);
KONM_ELEM_VALUE(DATETZ_ARRAY, std::pmr::vector<kemt::DateTz>);
KONM_ELEM_VALUE(TIMETZ_ARRAY, std::pmr::vector<kemt::TimeTz>);
KONM_ELEM_VALUE(DECIMAL64_ARRAY, std::pmr::vector<kemdfp::Decimal64>);
KONM_ELEM_VALUE(LIST, konm_List);
KONM_ELEM_VALUE(TABLE, konm_Table);
KONM_ELEM_VALUE(CHOICE, konm_Choice);
KONM_ELEM_VALUE(CHOICE_ARRAY, konm_ChoiceArray);
KONM_ELEM_VALUE(ROW, konm_RowData);
KONM_ELEM_VALUE(CHOICE_ARRAY_ITEM, konm_ChoiceHeader);

#undef KONM_ELEM_VALUE

// The unset values that are not plain constants of their C++ type.
struct konm_UnsetValues {
    static constexpr std::uint32_t k_FLOAT_BITS  = 0xA7EC8000u;
    static constexpr std::uint64_t k_DOUBLE_BITS = 0xBD1B4C4000000000ull;

    // -242453626619898 x 10^-28: sign, biased exponent 370, coefficient.
    static constexpr std::uint64_t k_DECIMAL64_BITS =
        0x8000000000000000ull | (std::uint64_t(-28 + 398) << 53)
        | 242453626619898ull;

    static float floatValue();
    static double doubleValue();
    static kemdfp::Decimal64 decimal64Value()
    {
        return kemdfp::Decimal64::fromRaw(k_DECIMAL64_BITS);
    }
};

#endif
