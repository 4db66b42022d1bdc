#ifndef INCLUDED_KOFBER_BERTYPEUTIL
#define INCLUDED_KOFBER_BERTYPEUTIL

// The universal tag number a value carries as an element of an array (or
// as the root), chosen from its type, the array's formatting mode and, for
// the date and time types, whether they travel in binary form; and the
// checks by which the BER codec asks what a DYNAMIC type offers.
//
// Pure functions; any thread.
//
//   int tag = kofber::BerTypeUtil::universalTag(value, mode, false);

#include <kofber_berconstants.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <type_traits>

namespace kemdfp {
class Decimal_Type64;
}
namespace kemt {
class Date;
class DateTz;
class Datetime;
class DatetimeTz;
class Time;
class TimeTz;
}  // namespace kemt

namespace kofber {

template <class T>
inline constexpr bool isBerDateOrTime =
    std::is_same_v<T, kemt::Date> || std::is_same_v<T, kemt::Time>
    || std::is_same_v<T, kemt::Datetime> || std::is_same_v<T, kemt::DateTz>
    || std::is_same_v<T, kemt::TimeTz> || std::is_same_v<T, kemt::DatetimeTz>;

template <class T>
inline constexpr bool isBerString = false;
template <class TR, class A>
inline constexpr bool isBerString<std::basic_string<char, TR, A>> = true;

// What a DYNAMIC type offers, category by category.
template <class T>
concept BerHasSequence = requires(const T &v) { v.lookupAttributeInfo(0); };
template <class T>
concept BerHasChoice = requires(const T &v) { v.selectionId(); };
template <class T>
concept BerHasArray = requires(const T &v) { v.arraySize(); };
template <class T>
concept BerHasNullable = requires(const T &v) { v.isNull(); };
template <class T>
concept BerHasEnumeration = requires(const T &v) { v.toInt(); };
template <class T>
concept BerHasSimple = requires(const T &v) {
    v.accessSimple([](const auto &) { return 0; });
};

struct BerTypeUtil {
    // Whether a DYNAMIC `T` can stand for a value of `category`; false for
    // DYNAMIC itself and for categories no type offers this way.
    template <class T>
    static constexpr bool dynamicOffers(int category)
    {
        using C = CodecCategory;
        switch (category) {
          case C::e_SEQUENCE:    return BerHasSequence<T>;
          case C::e_CHOICE:      return BerHasChoice<T>;
          case C::e_ARRAY:       return BerHasArray<T>;
          case C::e_NULLABLE:    return BerHasNullable<T>;
          case C::e_ENUMERATION: return BerHasEnumeration<T>;
          case C::e_SIMPLE:      return BerHasSimple<T>;
          default:               return false;
        }
    }

    // The universal tag of a scalar of type `T` under `formattingMode`.
    template <class T>
    static constexpr int simpleTag(int formattingMode, bool binaryDates)
    {
        const int part = formattingMode & FormattingMode::e_TYPE_MASK;
        using U        = BerUniversalTagNumber;
        if constexpr (std::is_same_v<T, char>) {
            return part == FormattingMode::e_TEXT ? U::e_UTF8_STRING
                                                  : U::e_INT;
        }
        else if constexpr (std::is_same_v<T, bool>) {
            return U::e_BOOL;
        }
        else if constexpr (std::is_integral_v<T>) {
            return U::e_INT;
        }
        else if constexpr (std::is_floating_point_v<T>) {
            return U::e_REAL;
        }
        else if constexpr (std::is_same_v<T, kemdfp::Decimal_Type64>) {
            return U::e_OCTET_STRING;
        }
        else if constexpr (isBerString<T>) {
            return part == FormattingMode::e_HEX
                           || part == FormattingMode::e_BASE64
                       ? U::e_OCTET_STRING
                       : U::e_UTF8_STRING;
        }
        else if constexpr (isByteVector<T>) {
            return part == FormattingMode::e_TEXT ? U::e_UTF8_STRING
                                                  : U::e_OCTET_STRING;
        }
        else if constexpr (isBerDateOrTime<T>) {
            return binaryDates ? U::e_OCTET_STRING : U::e_VISIBLE_STRING;
        }
        else {
            static_assert(!sizeof(T *), "not a BER scalar");
            return 0;
        }
    }

    // The universal tag of `value` under `formattingMode` (run time for
    // DYNAMIC values; -1 when a DYNAMIC value reports no usable category).
    template <class T>
    static int universalTag(const T &value,
                            int      formattingMode,
                            bool     binaryDates)
    {
        using C = CodecCategory;
        using U = BerUniversalTagNumber;
        constexpr int k_CAT = codecCategoryOf<T>;
        if constexpr (k_CAT == C::e_DYNAMIC) {
            switch (value.codecCategory()) {
              case C::e_SEQUENCE:
              case C::e_CHOICE:
              case C::e_ARRAY:
                return U::e_SEQUENCE;
              case C::e_ENUMERATION:
                return U::e_ENUMERATION;
              case C::e_NULLABLE:
                if constexpr (BerHasNullable<T>) {
                    if (formattingMode & FormattingMode::e_NILLABLE) {
                        return U::e_SEQUENCE;
                    }
                    if (value.isNull()) {
                        return -1;
                    }
                    return value.accessValue([&](const auto &held) {
                        return universalTag(held, formattingMode,
                                            binaryDates);
                    });
                }
                return -1;
              case C::e_SIMPLE:
                if constexpr (BerHasSimple<T>) {
                    return value.accessSimple([&](const auto &s) {
                        return simpleTag<std::remove_cvref_t<decltype(s)>>(
                            formattingMode, binaryDates);
                    });
                }
                return -1;
            }
            return -1;
        }
        else if constexpr (k_CAT == C::e_SEQUENCE || k_CAT == C::e_CHOICE
                           || k_CAT == C::e_ARRAY) {
            return U::e_SEQUENCE;
        }
        else if constexpr (k_CAT == C::e_ENUMERATION) {
            return U::e_ENUMERATION;
        }
        else if constexpr (k_CAT == C::e_NULLABLE) {
            if (formattingMode & FormattingMode::e_NILLABLE) {
                return U::e_SEQUENCE;
            }
            return heldTag<T>(value, formattingMode, binaryDates);
        }
        else if constexpr (k_CAT == C::e_CUSTOMIZED) {
            return universalTag(value.baseValue(), formattingMode,
                                binaryDates);
        }
        else {
            (void)value;
            return simpleTag<T>(formattingMode, binaryDates);
        }
    }

  private:
    // The tag of a nullable's held type, also when it is null.
    template <class T>
    static int heldTag(const T &value, int formattingMode, bool binaryDates)
    {
        if constexpr (CodecType_Imp::IsOptional<T>::value) {
            using H = typename T::value_type;
            if (value.has_value()) {
                return universalTag(*value, formattingMode, binaryDates);
            }
            if constexpr (codecCategoryOf<H> == CodecCategory::e_DYNAMIC) {
                return -1;
            }
            else {
                return universalTag(H(), formattingMode, binaryDates);
            }
        }
        else {
            if (value.isNull()) {
                return -1;
            }
            return value.accessValue([&](const auto &held) {
                return universalTag(held, formattingMode, binaryDates);
            });
        }
    }
};

}  // namespace kofber

#endif
