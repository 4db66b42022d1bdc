#ifndef INCLUDED_KOFBER_CODECTYPE
#define INCLUDED_KOFBER_CODECTYPE

// The codec type protocol: how a type makes itself encodable and decodable
// by the BER, XML and JSON codecs.  A type answers to one `CodecCategory`,
// known at compile time, or DYNAMIC, in which case the object reports one
// of the other categories at run time and the codec then treats it as that
// category.  `CodecTypeUtil` is the one place where the codecs ask a type
// for what its category offers, so that standard types (vectors, optional
// values, scalars, plain enumerations) and generated types look alike.
//
// What a type provides, by category (member functions of a class type
// unless said otherwise; every `int` result is 0 for success):
// - all class types: `static constexpr int k_CODEC_CATEGORY` and
//   `void reset()` (back to the default value);
// - SEQUENCE: `manipulateAttributes(v)`, `accessAttributes(v) const`
//   (each member in declaration order, the visitor called as
//   `v(member, const MemberInfo&)`, stopping at the first non-zero result,
//   which is returned); `manipulateAttribute(v, id)`,
//   `manipulateAttribute(v, name, nameLength)`, `accessAttribute(v, id)
//   const` (non-zero for an unknown member); `static const MemberInfo
//   *lookupAttributeInfo(int id)` and `(const char *name, int length)`
//   (null when unknown);
// - CHOICE: `int selectionId() const` (-1 when none), `makeSelection(id)`,
//   `makeSelection(name, nameLength)` (the new selection holds its
//   default), `manipulateSelection(v)`, `accessSelection(v) const` (visitor
//   as for sequences), `static const MemberInfo *lookupSelectionInfo(int)`
//   and `(const char *, int)`;
// - ARRAY: `std::vector` (any allocator) of a codec type, or a class with
//   `int arraySize() const`, `void arrayResize(int)`,
//   `manipulateElement(v, index)`, `accessElement(v, index) const`;
// - NULLABLE: `std::optional` of a codec type, or a class with
//   `bool isNull() const`, `void makeValue()`, `manipulateValue(v)`,
//   `accessValue(v) const` (`reset` makes it null);
// - ENUMERATION: a class with `int toInt() const`, `int fromInt(int)`,
//   `const char *toString() const`, `int fromString(const char *, int)`;
//   or a plain `enum` for which `CodecEnumTraits` is specialised;
// - CUSTOMIZED: a class with `using BaseType = ...`,
//   `const BaseType &baseValue() const` and `int fromBase(const BaseType&)`
//   (non-zero when the base value breaks the type's constraint);
// - SIMPLE: the scalars themselves (bool, char, integers of 8 to 64 bits,
//   float, double, strings, decimal64, the six date and time types, byte
//   vectors); a DYNAMIC class reporting SIMPLE offers
//   `manipulateSimple(v)` and `accessSimple(v) const`, which call the
//   visitor with the scalar it holds;
// - DYNAMIC: `int codecCategory() const` (one of 1 to 7) and the members
//   of every category it may report.
//
// Header only and free of heavy includes: generated types and codecs both
// include it.  Pure functions; any thread on its own objects.
//
//   struct Point {
//       static constexpr int k_CODEC_CATEGORY =
//           kofber::CodecCategory::e_SEQUENCE;
//       ...
//   };
//   int n = kofber::CodecTypeUtil::category(point);   // e_SEQUENCE

#include <kofber_memberinfo.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kofber {

// How the codecs treat a type; fixed numbers because DYNAMIC types report
// them at run time.
struct CodecCategory {
    enum Value {
        e_DYNAMIC     = 0,
        e_ARRAY       = 1,
        e_CHOICE      = 2,
        e_CUSTOMIZED  = 3,
        e_ENUMERATION = 4,
        e_NULLABLE    = 5,
        e_SEQUENCE    = 6,
        e_SIMPLE      = 7
    };
};

// Specialise for a plain `enum` to make it an ENUMERATION:
//   static int         toInt(E value);
//   static int         fromInt(E *result, int number);        // 0 or -1
//   static const char *toString(E value);                     // null: none
//   static int         fromString(E *result, const char *, int length);
template <class E>
struct CodecEnumTraits;

namespace CodecType_Imp {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T, class = void>
struct HasCategory : std::false_type {};
template <class T>
struct HasCategory<T, std::void_t<decltype(T::k_CODEC_CATEGORY)>>
: std::true_type {};

template <class T>
constexpr int categoryOf()
{
    if constexpr (std::is_same_v<T, std::vector<char>>) {
        return CodecCategory::e_SIMPLE;
    }
    else if constexpr (IsVector<T>::value) {
        return std::is_same_v<typename T::value_type, char>
                   ? CodecCategory::e_SIMPLE  // byte vector, any allocator
                   : CodecCategory::e_ARRAY;
    }
    else if constexpr (IsOptional<T>::value) {
        return CodecCategory::e_NULLABLE;
    }
    else if constexpr (std::is_enum_v<T>) {
        return CodecCategory::e_ENUMERATION;
    }
    else if constexpr (HasCategory<T>::value) {
        return T::k_CODEC_CATEGORY;
    }
    else {
        return CodecCategory::e_SIMPLE;
    }
}

}  // namespace CodecType_Imp

// The category of `T` as the compiler knows it (DYNAMIC: ask the object).
template <class T>
inline constexpr int codecCategoryOf =
    CodecType_Imp::categoryOf<std::remove_cv_t<T>>();

// A byte vector: a `std::vector` of char with any allocator.
namespace CodecType_Imp {
template <class T>
struct IsByteVector : std::false_type {};
template <class A>
struct IsByteVector<std::vector<char, A>> : std::true_type {};
}  // namespace CodecType_Imp

template <class T>
inline constexpr bool isByteVector =
    CodecType_Imp::IsByteVector<std::remove_cv_t<T>>::value;

// The uniform face of the protocol, used by the codecs.
struct CodecTypeUtil {
    // The category of `value`: its static category, or the one it reports.
    template <class T>
    static int category(const T &value)
    {
        if constexpr (codecCategoryOf<T> == CodecCategory::e_DYNAMIC) {
            return value.codecCategory();
        }
        else {
            (void)value;
            return codecCategoryOf<T>;
        }
    }

    // Back to the default value (a nullable becomes null).
    template <class T>
    static void reset(T *value)
    {
        if constexpr (std::is_class_v<T>
                      && CodecType_Imp::HasCategory<T>::value) {
            value->reset();
        }
        else if constexpr (CodecType_Imp::IsOptional<T>::value) {
            value->reset();
        }
        else if constexpr (CodecType_Imp::IsVector<T>::value) {
            value->clear();
        }
        else if constexpr (std::is_class_v<T>
                           && requires(T &v) { v.clear(); }) {
            value->clear();  // strings
        }
        else {
            *value = T();
        }
    }

    // ARRAY
    template <class T>
    static int size(const T &array)
    {
        if constexpr (CodecType_Imp::IsVector<T>::value) {
            return int(array.size());
        }
        else {
            return array.arraySize();
        }
    }

    template <class T>
    static void resize(T *array, int newSize)
    {
        if constexpr (CodecType_Imp::IsVector<T>::value) {
            array->resize(newSize);
        }
        else {
            array->arrayResize(newSize);
        }
    }

    template <class T, class V>
    static int manipulateElement(T *array, V &&visitor, int index)
    {
        if constexpr (CodecType_Imp::IsVector<T>::value) {
            return visitor((*array)[index]);
        }
        else {
            return array->manipulateElement(std::forward<V>(visitor), index);
        }
    }

    template <class T, class V>
    static int accessElement(const T &array, V &&visitor, int index)
    {
        if constexpr (CodecType_Imp::IsVector<T>::value) {
            return visitor(array[index]);
        }
        else {
            return array.accessElement(std::forward<V>(visitor), index);
        }
    }

    // Grows `array` by one and decodes the new last item with
    // `decodeAt(array, index)`; when that fails the array is resized back
    // and the result is -1, else 0.  The one append step of every array
    // decoder that adds items one by one (lists included).
    template <class T, class F>
    static int appendAndDecode(T *array, F &&decodeAt)
    {
        const int n = size(*array);
        resize(array, n + 1);
        if (0 != decodeAt(array, n)) {
            resize(array, n);
            return -1;
        }
        return 0;
    }

    // NULLABLE
    template <class T>
    static bool isNull(const T &nullable)
    {
        if constexpr (CodecType_Imp::IsOptional<T>::value) {
            return !nullable.has_value();
        }
        else {
            return nullable.isNull();
        }
    }

    // Afterwards `nullable` holds a default value.
    template <class T>
    static void makeValue(T *nullable)
    {
        if constexpr (CodecType_Imp::IsOptional<T>::value) {
            nullable->emplace();
        }
        else {
            nullable->makeValue();
        }
    }

    template <class T, class V>
    static int manipulateValue(T *nullable, V &&visitor)
    {
        if constexpr (CodecType_Imp::IsOptional<T>::value) {
            return visitor(**nullable);
        }
        else {
            return nullable->manipulateValue(std::forward<V>(visitor));
        }
    }

    template <class T, class V>
    static int accessValue(const T &nullable, V &&visitor)
    {
        if constexpr (CodecType_Imp::IsOptional<T>::value) {
            return visitor(*nullable);
        }
        else {
            return nullable.accessValue(std::forward<V>(visitor));
        }
    }

    // ENUMERATION
    template <class T>
    static int toInt(const T &value)
    {
        if constexpr (std::is_enum_v<T>) {
            return CodecEnumTraits<T>::toInt(value);
        }
        else {
            return value.toInt();
        }
    }

    template <class T>
    static int fromInt(T *value, int number)
    {
        if constexpr (std::is_enum_v<T>) {
            return CodecEnumTraits<T>::fromInt(value, number);
        }
        else {
            return value->fromInt(number);
        }
    }

    template <class T>
    static const char *toString(const T &value)
    {
        if constexpr (std::is_enum_v<T>) {
            return CodecEnumTraits<T>::toString(value);
        }
        else {
            return value.toString();
        }
    }

    template <class T>
    static int fromString(T *value, const char *name, int nameLength)
    {
        if constexpr (std::is_enum_v<T>) {
            return CodecEnumTraits<T>::fromString(value, name, nameLength);
        }
        else {
            return value->fromString(name, nameLength);
        }
    }
};

}  // namespace kofber

#endif
