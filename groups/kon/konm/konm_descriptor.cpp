/*
 * Supplies, for each element type, one constant descriptor: a size, an alignment and a row of
 * function pointers that work on untyped storage. Small families of static functions (scalars,
 * strings, arrays, aggregates, internal types, VOID) are templates or structs with matching
 * signatures, and two builder functions put their addresses into descriptors. The descriptors are
 * collected in a table whose position is the type number plus 3, and the lookups at the end read
 * that table. Since each type has a single descriptor object, callers can compare types by
 * descriptor address. The functions do no type checking: the storage must hold the type that the
 * descriptor stands for.
 */
#include <konm_descriptor.h>

#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_choiceheader.h>
#include <konm_list.h>
#include <konm_printutil.h>
#include <konm_rowdata.h>
#include <konm_table.h>

#include <kemdfp_decimalcore.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <type_traits>
#include <utility>

namespace {

// ---------------------------------------------------------------- scalars

template <class TYPE>
struct Unset {
    // Covers types with no specialization below, such as bool and the date and time types. For
    // bool the unset value is therefore false, so a stored false cannot be told from unset.
    static TYPE value() { return TYPE(); }
};
template <>
struct Unset<char> {
    static char value() { return 0; }
};
template <>
struct Unset<short> {
    // The smallest value is reserved as the unset mark: a short set to -32768 reads back as unset.
    // The int and 64-bit versions follow the same rule.
    static short value() { return std::numeric_limits<short>::min(); }
};
template <>
struct Unset<int> {
    static int value() { return std::numeric_limits<int>::min(); }
};
template <>
struct Unset<std::int64_t> {
    static std::int64_t value()
    {
        return std::numeric_limits<std::int64_t>::min();
    }
};
template <>
struct Unset<float> {
    static float value() { return konm_UnsetValues::floatValue(); }
};
template <>
struct Unset<double> {
    static double value() { return konm_UnsetValues::doubleValue(); }
};
template <>
struct Unset<kemdfp::Decimal64> {
    static kemdfp::Decimal64 value()
    {
        return konm_UnsetValues::decimal64Value();
    }
};

// Scalar equality: by value; floating point by its own equality (a NaN is
// never equal); decimals by the quiet decimal equality.
template <class TYPE>
bool scalarEqual(const TYPE &lhs, const TYPE &rhs)
{
    return lhs == rhs;
}
// Being a non-template, this overload wins over the template for Decimal64, in single values and
// in array elements alike. The status flags go to a local and are dropped.
bool scalarEqual(const kemdfp::Decimal64 &lhs, const kemdfp::Decimal64 &rhs)
{
    unsigned flags = 0;
    return kemdfp::DecimalCore::quietEqual(lhs, rhs, &flags) != 0;
}

// Strings and arrays pass their allocator through here because a polymorphic allocator may not be
// built from a null memory resource. The aggregates get the caller's pointer unchanged.
kyrma::Allocator *orDefault(kyrma::Allocator *allocator)
{
    return kyrma::DefaultAllocator::orDefault(allocator);
}

// Relocation by move construction and destruction: standard strings and
// vectors are not promised to survive a byte copy.
template <class TYPE>
void relocateValue(void *destination, void *source)
{
    // The destination must be raw memory that does not overlap the source. Afterwards the source
    // is raw memory too and must not be destroyed again. A moved pmr string or vector takes its
    // allocator along with its buffer, so nothing is allocated.
    TYPE *from = static_cast<TYPE *>(source);
    new (destination) TYPE(std::move(*from));
    from->~TYPE();
}

// Operations for a value held directly as TYPE. The strategy and allocator parameters go unused
// but keep the signatures equal to those of the other families, as the descriptor's function
// pointers require.
template <class TYPE>
struct ScalarOps {
    static const TYPE &get(const void *object)
    {
        return *static_cast<const TYPE *>(object);
    }
    static void unsetConstruct(void *object, int, kyrma::Allocator *)
    {
        new (object) TYPE(Unset<TYPE>::value());
    }
    static void copyConstruct(void             *object,
                              const void       *source,
                              int,
                              kyrma::Allocator *)
    {
        new (object) TYPE(get(source));
    }
    static void destroy(void *object) { static_cast<TYPE *>(object)->~TYPE(); }
    // The destination must already hold a live value. Strings inherit this function and keep their
    // own allocator, since polymorphic allocators do not propagate on assignment; assigning a
    // value to itself is harmless.
    static void assign(void *object, const void *source)
    {
        *static_cast<TYPE *>(object) = get(source);
    }
    static void move(void *destination, void *source)
    {
        relocateValue<TYPE>(destination, source);
    }
    static void makeUnset(void *object)
    {
        *static_cast<TYPE *>(object) = Unset<TYPE>::value();
    }
    // Unset is not stored separately but recognized by value: an int is unset exactly when it
    // equals the smallest int, however it got there.
    static bool isUnset(const void *object)
    {
        return scalarEqual(get(object), Unset<TYPE>::value());
    }
    static bool areEqual(const void *lhs, const void *rhs)
    {
        return scalarEqual(get(lhs), get(rhs));
    }
    static std::ostream &print(const void   *object,
                               std::ostream &stream,
                               int           level,
                               int           spacesPerLevel)
    {
        return konm_PrintUtil::printScalar(stream, get(object), level,
                                           spacesPerLevel);
    }
};

// The string keeps the allocator it is given.
struct StringOps : ScalarOps<std::pmr::string> {
    typedef std::pmr::string String;
    // This and the functions below hide the base versions of the same name, so a descriptor built
    // from StringOps picks them up, while destroy, assign, move, areEqual and print still come
    // from ScalarOps.
    static void unsetConstruct(void *object, int, kyrma::Allocator *allocator)
    {
        new (object) String(orDefault(allocator));
    }
    static void copyConstruct(void             *object,
                              const void       *source,
                              int,
                              kyrma::Allocator *allocator)
    {
        // The allocator is passed explicitly because a plain copy of a pmr string would use the
        // default memory resource, not the source's or the caller's.
        new (object) String(get(source), orDefault(allocator));
    }
    static void makeUnset(void *object)
    {
        static_cast<String *>(object)->clear();
    }
    // An empty string and an unset one are the same thing: copying "" into an element leaves it
    // unset.
    static bool isUnset(const void *object) { return get(object).empty(); }
};

// ----------------------------------------------------------------- arrays

// Arrays of plain numbers compare as bytes (so equal NaN bits are equal
// and 0.0 differs from -0.0); the others element by element.
template <class TYPE>
constexpr bool k_BYTEWISE = std::is_arithmetic_v<TYPE>;

// Operations for a pmr vector of TYPE. An empty array is the unset array, so there is no way to
// store one that is empty but set.
template <class TYPE>
struct ArrayOps {
    typedef std::pmr::vector<TYPE> Array;

    static const Array &get(const void *object)
    {
        return *static_cast<const Array *>(object);
    }
    static void unsetConstruct(void *object, int, kyrma::Allocator *allocator)
    {
        new (object) Array(orDefault(allocator));
    }
    static void copyConstruct(void             *object,
                              const void       *source,
                              int,
                              kyrma::Allocator *allocator)
    {
        // The vector hands its allocator on to elements that can use one, so the strings of a
        // copied string array allocate from the same place as the array.
        new (object) Array(get(source), orDefault(allocator));
    }
    static void destroy(void *object)
    {
        static_cast<Array *>(object)->~Array();
    }
    static void assign(void *object, const void *source)
    {
        // Without this test, assigning an array to itself would clear the elements before they
        // could be copied.
        if (object != source) {
            Array &destination = *static_cast<Array *>(object);
            // Clearing first and then inserting keeps the destination's allocator and lets it
            // reuse the capacity it already has.
            destination.clear();
            destination.insert(destination.end(), get(source).begin(),
                               get(source).end());
        }
    }
    static void move(void *destination, void *source)
    {
        relocateValue<Array>(destination, source);
    }
    static void makeUnset(void *object)
    {
        static_cast<Array *>(object)->clear();
    }
    static bool isUnset(const void *object) { return get(object).empty(); }
    static bool areEqual(const void *lhs, const void *rhs)
    {
        const Array &a = get(lhs);
        const Array &b = get(rhs);
        // Comes first because both comparisons below run over the length of the first array and
        // would read past the end of a shorter second one.
        if (a.size() != b.size()) {
            return false;
        }
        // Chosen at compile time, so a byte comparison is never generated for element types such
        // as strings, whose bytes include pointers.
        if constexpr (k_BYTEWISE<TYPE>) {
            // The empty case is settled here because an empty vector may return a null data
            // pointer, which memcmp must not be given even for a length of 0.
            return a.empty()
                || std::memcmp(a.data(), b.data(), a.size() * sizeof(TYPE))
                       == 0;
        }
        else {
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!scalarEqual(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        }
    }
    static std::ostream &print(const void   *object,
                               std::ostream &stream,
                               int           level,
                               int           spacesPerLevel)
    {
        return konm_PrintUtil::printArray(stream, get(object), level,
                                          spacesPerLevel);
    }
};

// ------------------------------------------------------------- aggregates

template <class TYPE>
struct AggregateOps {
    // Two overloads, picked by the constness of the pointer: the readers below get a const
    // reference, while destroy, assign and the makeUnset functions of the derived structs get a
    // mutable one.
    static const TYPE &get(const void *object)
    {
        return *static_cast<const TYPE *>(object);
    }
    static TYPE &get(void *object) { return *static_cast<TYPE *>(object); }
    // Unlike scalars and arrays, aggregates receive the strategy, which decides how they allocate.
    // Any TYPE used here needs constructors taking (strategy, allocator) and (source, strategy,
    // allocator).
    static void unsetConstruct(void             *object,
                               int               strategy,
                               kyrma::Allocator *allocator)
    {
        new (object) TYPE(strategy, allocator);
    }
    static void copyConstruct(void             *object,
                              const void       *source,
                              int               strategy,
                              kyrma::Allocator *allocator)
    {
        new (object) TYPE(get(source), strategy, allocator);
    }
    static void destroy(void *object) { get(object).~TYPE(); }
    static void assign(void *object, const void *source)
    {
        get(object) = get(source);
    }
    // Relocation is left to the type's own function rather than to relocateValue, so each
    // aggregate decides how its contents change place.
    static void move(void *destination, void *source)
    {
        TYPE::relocate(static_cast<TYPE *>(destination),
                       static_cast<TYPE *>(source));
    }
    static bool isUnset(const void *object) { return get(object).isUnset(); }
    static bool areEqual(const void *lhs, const void *rhs)
    {
        return get(lhs) == get(rhs);
    }
    static std::ostream &print(const void   *object,
                               std::ostream &stream,
                               int           level,
                               int           spacesPerLevel)
    {
        return get(object).print(stream, level, spacesPerLevel);
    }
};

// makeUnset is missing from the shared base because the aggregates spell it differently: lists and
// choice arrays drop their elements with removeAll, while tables and choices have a makeUnset of
// their own.
struct ListOps : AggregateOps<konm_List> {
    static void makeUnset(void *object) { get(object).removeAll(); }
};
struct TableOps : AggregateOps<konm_Table> {
    static void makeUnset(void *object) { get(object).makeUnset(); }
};
struct ChoiceOps : AggregateOps<konm_Choice> {
    static void makeUnset(void *object) { get(object).makeUnset(); }
};
struct ChoiceArrayOps : AggregateOps<konm_ChoiceArray> {
    static void makeUnset(void *object) { get(object).removeAll(); }
};

// The internal types: only the last four operations.
struct RowOps {
    static const konm_RowData &get(const void *object)
    {
        return *static_cast<const konm_RowData *>(object);
    }
    static void makeUnset(void *object)
    {
        static_cast<konm_RowData *>(object)->makeAllNull();
    }
    static bool isUnset(const void *object) { return get(object).isUnset(); }
    static bool areEqual(const void *lhs, const void *rhs)
    {
        return get(lhs) == get(rhs);
    }
    static std::ostream &print(const void   *object,
                               std::ostream &stream,
                               int           level,
                               int           spacesPerLevel)
    {
        return get(object).print(stream, level, spacesPerLevel);
    }
};

// Operations for one item of a choice array, whose value is the choice header itself rather than
// the value selected in it.
struct ChoiceItemOps {
    static const konm_ChoiceHeader &get(const void *object)
    {
        return *static_cast<const konm_ChoiceHeader *>(object);
    }
    static void makeUnset(void *object)
    {
        // Goes back to no selection at all, so the selector becomes -1 and the chosen type is
        // forgotten, not just marked null.
        static_cast<konm_ChoiceHeader *>(object)->reset();
    }
    static bool isUnset(const void *object)
    {
        // Wider than the state makeUnset leaves behind: a header with selector 0 and flags 1 is
        // unset too. Two unset items can therefore still compare unequal, for example with
        // selectors 0 and -1.
        return get(object).isSelectionNull();
    }
    static bool areEqual(const void *lhs, const void *rhs)
    {
        return get(lhs) == get(rhs);
    }
    static std::ostream &print(const void   *object,
                               std::ostream &stream,
                               int           level,
                               int           spacesPerLevel)
    {
        return get(object).print(stream, level, spacesPerLevel);
    }
};

// Nothing to change, everything unset and equal.
struct VoidOps {
    // VOID has size 0, so none of these functions touches the pointers it is given, and null is
    // acceptable for them.
    static void unsetConstruct(void *, int, kyrma::Allocator *) {}
    static void copyConstruct(void *, const void *, int, kyrma::Allocator *) {}
    static void destroy(void *) {}
    static void assign(void *, const void *) {}
    static void move(void *, void *) {}
    static void makeUnset(void *) {}
    static bool isUnset(const void *) { return true; }
    static bool areEqual(const void *, const void *) { return true; }
    static std::ostream &print(const void *, std::ostream &stream, int,
                               int spacesPerLevel)
    {
        return konm_PrintUtil::printVoid(stream, spacesPerLevel);
    }
};

// ------------------------------------------------------------ descriptors

template <class OPS>
constexpr konm_Descriptor full(int type, int size, int alignment)
{
    // The initializers are positional and must stay in the order of the members of
    // konm_Descriptor. Swapping two of the same signature, such as isUnset with another test on
    // one object, would still compile.
    return konm_Descriptor{type,
                           size,
                           alignment,
                           &OPS::unsetConstruct,
                           &OPS::copyConstruct,
                           &OPS::destroy,
                           &OPS::assign,
                           &OPS::move,
                           &OPS::makeUnset,
                           &OPS::isUnset,
                           &OPS::areEqual,
                           &OPS::print};
}

// Descriptors for types that cannot be built, copied or moved through a descriptor. The five null
// pointers stand for unsetConstruct, copyConstruct, destroy, assign and move, so generic code must
// not call these for ROW or CHOICE_ARRAY_ITEM.
template <class OPS>
constexpr konm_Descriptor internal(int type, int size, int alignment)
{
    return konm_Descriptor{type,
                           size,
                           alignment,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           &OPS::makeUnset,
                           &OPS::isUnset,
                           &OPS::areEqual,
                           &OPS::print};
}

// Takes size and alignment from the C++ type that konm_ElemValue maps NAME to. Despite its name it
// also builds the LIST, TABLE, CHOICE and CHOICE_ARRAY descriptors. OPS must work on that same
// type, which nothing here verifies.
#define KONM_SCALAR(NAME, OPS)                                               \
    full<OPS>(konm_ElemType::NAME,                                           \
              int(sizeof(konm_ElemValue<konm_ElemType::NAME>::Type)),        \
              int(alignof(konm_ElemValue<konm_ElemType::NAME>::Type)))

// BASE picks the element type that the operations work on, NAME the stored type that is measured.
// The two must belong together, because ArrayOps casts the storage to a vector of the BASE type.
#define KONM_ARRAY(NAME, BASE)                                               \
    full<ArrayOps<konm_ElemValue<konm_ElemType::BASE>::Type> >(              \
              konm_ElemType::NAME,                                           \
              int(sizeof(konm_ElemValue<konm_ElemType::NAME>::Type)),        \
              int(alignof(konm_ElemValue<konm_ElemType::NAME>::Type)))

const konm_Descriptor s_choiceArrayItem = internal<ChoiceItemOps>(
                                          konm_ElemType::CHOICE_ARRAY_ITEM,
                                          int(sizeof(konm_ChoiceHeader)),
                                          int(alignof(konm_ChoiceHeader)));
const konm_Descriptor s_row = internal<RowOps>(konm_ElemType::ROW,
                                               int(sizeof(konm_RowData)),
                                               int(alignof(konm_RowData)));
// A full descriptor rather than an internal one, so code handling an absent value can call any
// operation without testing for null pointers.
const konm_Descriptor s_void = full<VoidOps>(konm_ElemType::VOID, 0, 1);

const konm_Descriptor s_char       = KONM_SCALAR(CHAR, ScalarOps<char>);
const konm_Descriptor s_short      = KONM_SCALAR(SHORT, ScalarOps<short>);
const konm_Descriptor s_int        = KONM_SCALAR(INT, ScalarOps<int>);
const konm_Descriptor s_int64      = KONM_SCALAR(INT64,
                                                 ScalarOps<std::int64_t>);
const konm_Descriptor s_float      = KONM_SCALAR(FLOAT, ScalarOps<float>);
const konm_Descriptor s_double     = KONM_SCALAR(DOUBLE, ScalarOps<double>);
const konm_Descriptor s_string     = KONM_SCALAR(STRING, StringOps);
const konm_Descriptor s_datetime   = KONM_SCALAR(DATETIME,
                                                 ScalarOps<kemt::Datetime>);
const konm_Descriptor s_date       = KONM_SCALAR(DATE, ScalarOps<kemt::Date>);
const konm_Descriptor s_time       = KONM_SCALAR(TIME, ScalarOps<kemt::Time>);
const konm_Descriptor s_bool       = KONM_SCALAR(BOOL, ScalarOps<bool>);
const konm_Descriptor s_datetimeTz = KONM_SCALAR(DATETIMETZ,
                                                 ScalarOps<kemt::DatetimeTz>);
const konm_Descriptor s_dateTz     = KONM_SCALAR(DATETZ,
                                                 ScalarOps<kemt::DateTz>);
const konm_Descriptor s_timeTz     = KONM_SCALAR(TIMETZ,
                                                 ScalarOps<kemt::TimeTz>);
const konm_Descriptor s_decimal64  = KONM_SCALAR(DECIMAL64,
                                             ScalarOps<kemdfp::Decimal64>);

const konm_Descriptor s_charArray       = KONM_ARRAY(CHAR_ARRAY, CHAR);
const konm_Descriptor s_shortArray      = KONM_ARRAY(SHORT_ARRAY, SHORT);
const konm_Descriptor s_intArray        = KONM_ARRAY(INT_ARRAY, INT);
const konm_Descriptor s_int64Array      = KONM_ARRAY(INT64_ARRAY, INT64);
const konm_Descriptor s_floatArray      = KONM_ARRAY(FLOAT_ARRAY, FLOAT);
const konm_Descriptor s_doubleArray     = KONM_ARRAY(DOUBLE_ARRAY, DOUBLE);
const konm_Descriptor s_stringArray     = KONM_ARRAY(STRING_ARRAY, STRING);
const konm_Descriptor s_datetimeArray   = KONM_ARRAY(DATETIME_ARRAY, DATETIME);
const konm_Descriptor s_dateArray       = KONM_ARRAY(DATE_ARRAY, DATE);
const konm_Descriptor s_timeArray       = KONM_ARRAY(TIME_ARRAY, TIME);
// Written out because the macro would give a vector of bool, which packs its elements and has no
// data() for the byte comparison. With one byte per element, equality is by byte: 1 and 2 count as
// different.
const konm_Descriptor s_boolArray       = full<ArrayOps<unsigned char> >(
        konm_ElemType::BOOL_ARRAY,
        int(sizeof(std::pmr::vector<unsigned char>)),
        int(alignof(std::pmr::vector<unsigned char>)));
const konm_Descriptor s_datetimeTzArray = KONM_ARRAY(DATETIMETZ_ARRAY,
                                                     DATETIMETZ);
const konm_Descriptor s_dateTzArray     = KONM_ARRAY(DATETZ_ARRAY, DATETZ);
const konm_Descriptor s_timeTzArray     = KONM_ARRAY(TIMETZ_ARRAY, TIMETZ);
const konm_Descriptor s_decimal64Array  = KONM_ARRAY(DECIMAL64_ARRAY,
                                                     DECIMAL64);

const konm_Descriptor s_list        = KONM_SCALAR(LIST, ListOps);
const konm_Descriptor s_table       = KONM_SCALAR(TABLE, TableOps);
const konm_Descriptor s_choice      = KONM_SCALAR(CHOICE, ChoiceOps);
const konm_Descriptor s_choiceArray = KONM_SCALAR(CHOICE_ARRAY,
                                                  ChoiceArrayOps);

#undef KONM_SCALAR
#undef KONM_ARRAY

// Indexed by type + 3.
const konm_Descriptor *const s_descriptors[konm_ElemType::k_NUM_TYPES] = {
    &s_choiceArrayItem, &s_row,          &s_void,
    &s_char,            &s_short,        &s_int,
    &s_int64,           &s_float,        &s_double,
    &s_string,          &s_datetime,     &s_date,
    &s_time,            &s_charArray,    &s_shortArray,
    &s_intArray,        &s_int64Array,   &s_floatArray,
    &s_doubleArray,     &s_stringArray,  &s_datetimeArray,
    &s_dateArray,       &s_timeArray,    &s_list,
    &s_table,           &s_bool,         &s_datetimeTz,
    &s_dateTz,          &s_timeTz,       &s_boolArray,
    &s_datetimeTzArray, &s_dateTzArray,  &s_timeTzArray,
    &s_choice,          &s_choiceArray,  &s_decimal64,
    &s_decimal64Array,
};

// Everything but TABLE, CHOICE and CHOICE_ARRAY fits a choice's inline
// selection storage.
static_assert(sizeof(konm_Table) > konm_ChoiceHeader::k_SELECTION_SIZE);
// These asserts tie the type sizes to the choice header's split between inline and separately
// allocated values. If a change to a type trips one, the header's rule for that type has to be
// looked at again.
static_assert(sizeof(konm_Choice) > konm_ChoiceHeader::k_SELECTION_SIZE);
static_assert(sizeof(konm_ChoiceArray)
              > konm_ChoiceHeader::k_SELECTION_SIZE);
static_assert(sizeof(konm_List) <= konm_ChoiceHeader::k_SELECTION_SIZE);
// One vector type stands in for all the arrays, whose vectors have the same layout whatever the
// element type in the common standard libraries.
static_assert(sizeof(std::pmr::vector<std::pmr::string>)
              <= konm_ChoiceHeader::k_SELECTION_SIZE);
static_assert(sizeof(std::pmr::string) <= konm_ChoiceHeader::k_SELECTION_SIZE);
static_assert(sizeof(kemt::DatetimeTz) <= konm_ChoiceHeader::k_SELECTION_SIZE);
static_assert(sizeof(kemt::TimeTz) <= konm_ChoiceHeader::k_SELECTION_SIZE);

}  // namespace

float konm_UnsetValues::floatValue()
{
    // Copies the bit pattern unchanged; an ordinary conversion would turn the integer's numeric
    // value into a float instead.
    return std::bit_cast<float>(k_FLOAT_BITS);
}

double konm_UnsetValues::doubleValue()
{
    return std::bit_cast<double>(k_DOUBLE_BITS);
}

const konm_Descriptor *konm_Descriptor::forType(int type)
{
    // The validity test guards the index. With the offset of 3, type -3 reads entry 0
    // (CHOICE_ARRAY_ITEM), VOID at -1 reads entry 2 and CHAR at 0 reads entry 3. An invalid type
    // gives null, so callers with unchecked numbers must test the result.
    return konm_ElemType::isValid(type) ? s_descriptors[type + 3] : nullptr;
}

// Maps a scalar type to itself and an array to its element type: INT_ARRAY, type 12, has base INT,
// type 2, found at entry 5. Everything else ends at VOID, so unlike forType this never returns
// null.
const konm_Descriptor *konm_Descriptor::forScalarBase(int type)
{
    if (konm_ElemType::isScalarType(type)) {
        return s_descriptors[type + 3];
    }
    const int base = konm_ElemType::fromArrayType(type);
    if (konm_ElemType::isScalarType(base)) {
        return s_descriptors[base + 3];
    }
    return &s_void;
}

const konm_Descriptor *const *konm_Descriptor::descriptorTable()
{
    // Points at the entry for type 0, so callers index by the type itself and negative types work:
    // table[-1] is VOID. No range check happens on this path; the caller must pass valid types
    // only.
    return s_descriptors + 3;
}

// The same object that forType returns for VOID, so comparing addresses is enough to recognize it.
const konm_Descriptor *konm_Descriptor::voidDescriptor()
{
    return &s_void;
}
