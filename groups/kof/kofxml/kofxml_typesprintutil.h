/*
 * The template `print` settles the list bit first, then sorts a value by its compile-time type:
 * string, byte vector, then codec category. Nullables, customized types and dynamic values are
 * unwrapped by calling `print` again with the same mode, until a scalar overload, `printText` or
 * `printBytes` writes the text. With the list bit set, `printList` takes over and sends array
 * elements through `printElement` back to `print` in the default mode. The access functors that
 * print return 0 even when printing failed, so the stream state alone carries the error. Text
 * written before a failure stays in the stream.
 */
#ifndef INCLUDED_KOFXML_TYPESPRINTUTIL
#define INCLUDED_KOFXML_TYPESPRINTUTIL

// Chooses the XML text form of one value by formatting mode: the content
// of simple elements, attribute text and whitespace-separated lists.  The
// scalar overloads hold the mode table per type; the template serves every
// type of the codec type protocol (enumerations, nullables, arrays as
// lists, DYNAMIC values such as `kofxml::CodecValueRef` and aggregate
// cursors) by dispatching to them.  A mode a type cannot print, and any
// failing primitive, put the stream into the failed state; nothing is
// reported otherwise.
//
// Stateless; reentrant.
//
//   kofxml::TypesPrintUtil::print(stream, 42, kofber::FormattingMode::e_DEC,
//                                 &options);

#include <kofber_bertypeutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemdfp_decimal64.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kemt {
// Declarations suffice because the overloads take these types by reference; code that prints one
// needs the type's own header.
class Date;
class Time;
class Datetime;
class DateTz;
class TimeTz;
class DatetimeTz;
}  // namespace kemt

namespace kofxml {

class EncoderOptions;

// A non-template overload wins over the template when both match exactly. An arithmetic type
// without its own overload would bind to the template, a better match than a promotion to `int`,
// and would end in a failed stream.
struct TypesPrintUtil {
    // One overload per scalar type; `options` may be null (the defaults).
    static std::ostream &print(std::ostream &, char, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, signed char, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, unsigned char, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, short, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, int, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, long, int mode,
                               const EncoderOptions *);
    // `long` and `long long` both need an overload, since `std::int64_t` is one or the other
    // depending on the platform.
    static std::ostream &print(std::ostream &, long long, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, unsigned short, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, unsigned int, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, unsigned long, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, unsigned long long, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, float, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, double, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, kemdfp::Decimal64, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, bool, int mode,
                               const EncoderOptions *);
    // Receives strings and enumeration names alike, reduced to a `string_view` by the template.
    static std::ostream &printText(std::ostream &, std::string_view, int mode,
                                   const EncoderOptions *);
    // The length travels with the pointer, since a byte vector has no terminator and may hold zero
    // bytes.
    static std::ostream &printBytes(std::ostream &, const char *,
                                    std::size_t, int mode,
                                    const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::Date &, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::Time &, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::Datetime &,
                               int mode, const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::DateTz &, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::TimeTz &, int mode,
                               const EncoderOptions *);
    static std::ostream &print(std::ostream &, const kemt::DatetimeTz &,
                               int mode, const EncoderOptions *);

    // Any other type of the codec type protocol.
    template <class T>
    static std::ostream &print(std::ostream         &stream,
                               const T              &value,
                               int                   mode,
                               const EncoderOptions *options);

    // Puts `stream` into the failed state.
    static std::ostream &fail(std::ostream &stream);

  private:
    // Takes no mode: a list has one form, so type bits that accompany the list bit have no effect
    // on it.
    template <class T>
    static std::ostream &printList(std::ostream &, const T &,
                                   const EncoderOptions *);
    template <class T>
    static std::ostream &printElement(std::ostream &, const T &,
                                      const EncoderOptions *);
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class T>
std::ostream &TypesPrintUtil::print(std::ostream         &stream,
                                    const T              &value,
                                    int                   mode,
                                    const EncoderOptions *options)
{
    using C  = kofber::CodecCategory;
    using FM = kofber::FormattingMode;
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    // Tested before the type, so a string with the list bit goes to `printList` and fails there
    // instead of printing as a single value.
    if (mode & FM::e_LIST) {
        return printList(stream, value, options);
    }
    // The comparisons below use `form`, while nested calls pass on the full `mode`, whose list bit
    // is known to be clear from here on.
    const int form = mode & FM::e_TYPE_MASK;
    if constexpr (kofber::isBerString<T>
                  || std::is_convertible_v<const T &, std::string_view>) {
        return printText(stream, std::string_view(value), mode, options);
    }
    else if constexpr (kofber::isByteVector<T>) {
        // Taken before the category branches: the bytes 'A', 'B' print as "QUI=" in the default
        // mode, where a `std::vector<int>` without the list bit fails.
        return printBytes(stream, value.data(), value.size(), mode, options);
    }
    else if constexpr (k_CAT == C::e_DYNAMIC) {
        // What a dynamic value holds is known at run time, hence a switch. The `if constexpr`
        // inside the cases keeps this compiling for a `T` that lacks the accessors in question.
        switch (value.codecCategory()) {
          case C::e_ENUMERATION:
            if constexpr (kofber::BerHasEnumeration<T>) {
                // The number needs no name, so a value outside the enumeration still prints here,
                // for example 9 as "9".
                if (form == FM::e_DEC) {
                    return print(stream, value.toInt(), FM::e_DEC, options);
                }
                const char *name = value.toString();
                // A null name, or a form such as `e_HEX`, leaves the switch and reaches the `fail`
                // call after it.
                if ((form == FM::e_DEFAULT || form == FM::e_TEXT) && name) {
                    return printText(stream, name, FM::e_TEXT, options);
                }
            }
            break;
          case C::e_NULLABLE:
            if constexpr (kofber::BerHasNullable<T>) {
                if (!value.isNull()) {
                    // The result tells whether the held value was reached; whether it printed
                    // shows in the stream. A non-zero result falls through to `fail`.
                    if (0 == value.accessValue([&](const auto &held) {
                            print(stream, held, mode, options);
                            return 0;
                        })) {
                        return stream;
                    }
                }
            }
            break;
          case C::e_SIMPLE:
            if constexpr (kofber::BerHasSimple<T>) {
                // The functor receives the scalar with its real type, so overload resolution picks
                // the matching mode table.
                if (0 == value.accessSimple([&](const auto &scalar) {
                        print(stream, scalar, mode, options);
                        return 0;
                    })) {
                    return stream;
                }
            }
            break;
          default:
            break;  // sequences, choices, arrays without the list bit
        }
        // Common exit for what broke out of the switch: a null, an unnamed enumeration value, a
        // category without a text form or a failed access.
        return fail(stream);
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        // Same rules as the dynamic case, for a type whose category is fixed at compile time.
        if (form == FM::e_DEC) {
            return print(stream, kofber::CodecTypeUtil::toInt(value),
                         FM::e_DEC, options);
        }
        const char *name = kofber::CodecTypeUtil::toString(value);
        if ((form == FM::e_DEFAULT || form == FM::e_TEXT) && name) {
            return printText(stream, name, FM::e_TEXT, options);
        }
        return fail(stream);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        // A null fails rather than printing as empty text, which would look the same as an empty
        // string.
        if (kofber::CodecTypeUtil::isNull(value)) {
            return fail(stream);
        }
        kofber::CodecTypeUtil::accessValue(value, [&](const auto &held) {
            print(stream, held, mode, options);
            return 0;
        });
        return stream;
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        // Recurses with the same mode, so a customized type prints just as its base value would.
        return print(stream, value.baseValue(), mode, options);
    }
    else {
        return fail(stream);  // sequences, choices, arrays without the list
    }
}

template <class T>
std::ostream &TypesPrintUtil::printElement(std::ostream         &stream,
                                           const T              &element,
                                           const EncoderOptions *options)
{
    // A nullable element cannot stand in a list.
    using C = kofber::CodecCategory;
    // The category is asked of the value, not of its type, so a dynamic element that refers to a
    // nullable is caught too, even when it holds a value.
    if (kofber::CodecTypeUtil::category(element) == C::e_NULLABLE) {
        return fail(stream);
    }
    // The default mode has no list bit, so an array inside an array fails: {{1}} has no list form.
    return print(stream, element, kofber::FormattingMode::e_DEFAULT, options);
}

// Puts one blank before each item except the first, so an empty array gives empty text and a good
// stream. The loops run on after a failure, but a failed stream ignores further output.
template <class T>
std::ostream &TypesPrintUtil::printList(std::ostream         &stream,
                                        const T              &value,
                                        const EncoderOptions *options)
{
    using C             = kofber::CodecCategory;
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (kofber::isByteVector<T>) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) {
                stream << ' ';
            }
            // The cast to `signed char` fixes the sign where plain `char` is unsigned, and `int`
            // makes the stream write a number instead of a character. Bytes 0x41 and 0xFF give "65
            // -1".
            stream << int(static_cast<signed char>(value[i]));
        }
        return stream;
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        const int n = kofber::CodecTypeUtil::size(value);
        for (int i = 0; i < n; ++i) {
            if (i) {
                stream << ' ';
            }
            kofber::CodecTypeUtil::accessElement(
                value,
                [&](const auto &e) {
                    printElement(stream, e, options);
                    return 0;
                },
                i);
        }
        return stream;
    }
    else if constexpr (k_CAT == C::e_DYNAMIC) {
        // Three things can be lists here: an array, a byte vector held as a simple value, and a
        // non-null nullable around something that is itself a list. Other values reach the `fail`
        // at the end.
        const int category = value.codecCategory();
        if constexpr (kofber::BerHasArray<T>) {
            if (category == C::e_ARRAY) {
                const int n = value.arraySize();
                for (int i = 0; i < n; ++i) {
                    if (i) {
                        stream << ' ';
                    }
                    // Without this check an element that cannot be reached would leave a gap in
                    // the list while the stream still looked good.
                    if (0 != value.accessElement(
                                 [&](const auto &e) {
                                     printElement(stream, e, options);
                                     return 0;
                                 },
                                 i)) {
                        fail(stream);
                    }
                }
                return stream;
            }
        }
        if constexpr (kofber::BerHasSimple<T>) {
            if (category == C::e_SIMPLE) {
                // Only a byte vector is a list among the simple values.
                int rc = value.accessSimple([&](const auto &scalar) {
                    using S = std::remove_cvref_t<decltype(scalar)>;
                    if constexpr (kofber::isByteVector<S>) {
                        printList(stream, scalar, options);
                        return 0;
                    }
                    else {
                        return -1;
                    }
                });
                // The functor's -1 for a scalar that is not a byte vector arrives here and becomes
                // a failed stream.
                return rc == 0 ? stream : fail(stream);
            }
        }
        if constexpr (kofber::BerHasNullable<T>) {
            // A null skips this block and fails below.
            if (category == C::e_NULLABLE && !value.isNull()) {
                value.accessValue([&](const auto &held) {
                    printList(stream, held, options);
                    return 0;
                });
                return stream;
            }
        }
        return fail(stream);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        if (kofber::CodecTypeUtil::isNull(value)) {
            return fail(stream);
        }
        // The held type decides again: an optional vector gives a list, while an optional `int`
        // ends in the last branch and fails.
        kofber::CodecTypeUtil::accessValue(value, [&](const auto &held) {
            printList(stream, held, options);
            return 0;
        });
        return stream;
    }
    else {
        (void)value;
        (void)options;
        // Strings, numbers and customized types end here, along with sequences and choices.
        return fail(stream);
    }
}

}  // namespace kofxml

#endif
