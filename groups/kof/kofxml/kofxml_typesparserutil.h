#ifndef INCLUDED_KOFXML_TYPESPARSERUTIL
#define INCLUDED_KOFXML_TYPESPARSERUTIL

// Parsers of XML element text and attribute values into scalar values:
// booleans, 32-bit and 8-bit integers, decimal 64-bit integers, doubles,
// decimal64 values and byte strings (base64, hexadecimal or plain text).
// Each takes the text as pointer and length (surrounding blanks already
// trimmed by the caller for simple values), returns 0 on success and -1 on
// failure, and leaves the target unspecified on failure.  Conversions
// never depend on the process locale.
//
// Stateless; all functions are reentrant.
//
//   int value;
//   if (0 != kofxml::TypesParserUtil::parseInt(&value, text, length)) {...}

#include <kemb_base64parser.h>
#include <kofxml_hexparser.h>

#include <kofber_bertypeutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemdfp_decimal64.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace kofxml {

struct TypesParserUtil {
    // "1", "0", "true" or "false" in any letter case; nothing else.
    static int parseBoolean(bool *result, const char *text, int length);

    // Base 10, leading blanks and a sign allowed, the whole text consumed,
    // within the int32 range.
    static int parseInt(int *result, const char *text, int length);

    // As `parseInt`, then within -128..127.
    static int parseChar(signed char *result, const char *text, int length);
    static int parseChar(char *result, const char *text, int length);

    // An optional '-' and at least one digit, nothing else; fails beyond
    // the int64 range (the most negative value still parses).
    static int parseDecimalInt(std::int64_t *result,
                               const char   *text,
                               int           length);

    // A double.  With `decimalOnly` any character outside
    // "+-.0123456789" fails.  "+INF", "INF", "-INF" and "NaN" (exact case)
    // are the special values; anything else must be consumed whole by the
    // C conversion (in the C locale).  Underflow is accepted, overflow
    // fails.
    static int parseDouble(double     *result,
                           const char *text,
                           int         length,
                           bool        decimalOnly = false);

    // The decimal64 text parser; a NaN result is accepted only for "nan"
    // or "snan" in any letter case.
    static int parseDecimal64(kemdfp::Decimal64 *result,
                              const char        *text,
                              int                length);

    // Empties `*result` and decodes base64 text into it (padding rules of
    // `kemb::Base64Parser`).
    template <class TYPE>
    static int parseBase64(TYPE *result, const char *text, int length)
    {
        result->clear();
        kemb::Base64Parser<TYPE> parser;
        parser.beginParse(result);
        if (0 != parser.pushCharacters(text, text + length)) {
            return -1;
        }
        return parser.endParse();
    }

    // Empties `*result` and decodes hexadecimal text into it.
    template <class TYPE>
    static int parseHex(TYPE *result, const char *text, int length)
    {
        result->clear();
        HexParser<TYPE> parser;
        parser.beginParse(result);
        if (0 != parser.pushCharacters(text, text + length)) {
            return -1;
        }
        return parser.endParse();
    }

    // The bytes of the text, unchanged.
    template <class TYPE>
    static int parseText(TYPE *result, const char *text, int length)
    {
        result->assign(text, text + length);
        return 0;
    }

    // Reads `text` into `target`, a value of the codec type protocol, by
    // its type and the formatting mode `mode`: the list bit reads a
    // white-space separated list (arrays, each item in its default form;
    // byte vectors, each token a decimal character); otherwise the type
    // part picks the form (decimal, hexadecimal, base64, text; unassigned
    // parts 5 to 7 as decimal).  Forms a type does not have fail, as do
    // sequences, choices and nullables.  0 on success, -1 on failure,
    // without reporting.  The text is taken as it is (callers strip
    // element content; attribute values are not stripped).
    template <class TYPE>
    static int parseValue(TYPE *target, const char *text, int length, int mode);

    // The scalar forms of `parseValue` by type part (0 to 7).
    static int parseScalar(char *r, const char *t, int n, int typePart);
    static int parseScalar(signed char *r, const char *t, int n, int part);
    static int parseScalar(short *r, const char *t, int n, int typePart);
    static int parseScalar(int *r, const char *t, int n, int typePart);
    static int parseScalar(long *r, const char *t, int n, int typePart);
    static int parseScalar(long long *r, const char *t, int n, int part);
    static int parseScalar(float *r, const char *t, int n, int typePart);
    static int parseScalar(double *r, const char *t, int n, int typePart);
    static int parseScalar(bool *r, const char *t, int n, int typePart);
    static int parseScalar(kemdfp::Decimal64 *r,
                           const char        *t,
                           int                n,
                           int                typePart);
    static int parseScalar(kemt::Date *r, const char *t, int n, int part);
    static int parseScalar(kemt::Time *r, const char *t, int n, int part);
    static int parseScalar(kemt::Datetime *r, const char *t, int n, int part);
    static int parseScalar(kemt::DateTz *r, const char *t, int n, int part);
    static int parseScalar(kemt::TimeTz *r, const char *t, int n, int part);
    static int parseScalar(kemt::DatetimeTz *r,
                           const char       *t,
                           int               n,
                           int               typePart);
};

// A white-space separated list read into an array (a `std::vector` or an
// array of the codec type protocol): each token is one item, appended by
// growing the array by one and reading the new item with the item parser;
// an item that fails is removed again and the items before it stay.  A
// token cut between two pushes continues in the next; `endParse` reads the
// pending token.  For a `std::vector` the item parser may also be given as
// (item, text, length).
namespace TypesParserUtil_Imp {
template <class T, class = void>
struct ItemOf {
    using type = void;
};
template <class T>
struct ItemOf<T, std::void_t<typename T::value_type>> {
    using type = typename T::value_type;
};
}  // namespace TypesParserUtil_Imp

template <class TYPE>
class Decoder_ListParser {
  public:
    // Reads item `index` of the array from the text.
    using IndexParser = std::function<int(TYPE *, int, const char *, int)>;

    // Reads one item of a `std::vector` from the text.
    using Item = typename TypesParserUtil_Imp::ItemOf<TYPE>::type;
    using ItemParser = std::function<int(Item *, const char *, int)>;

    explicit Decoder_ListParser(IndexParser parseAt)
    : d_parseAt(std::move(parseAt))
    {}

    template <class ITEM_PARSER>
    explicit Decoder_ListParser(ITEM_PARSER parseItem)
        requires(!std::is_convertible_v<ITEM_PARSER, IndexParser>)
    : d_parseAt([parseItem](TYPE *array, int index, const char *t, int n) {
        return parseItem(&(*array)[index], t, n);
    })
    {}

    // Starts a list into `target` (whose items are not touched here).
    void beginParse(TYPE *target)
    {
        d_target_p = target;
        d_pending.clear();
        d_failed = false;
    }

    int pushCharacters(const char *begin, const char *end)
    {
        if (d_failed) {
            return -1;
        }
        for (const char *p = begin; p != end; ++p) {
            if (*p == ' ' || (*p >= 9 && *p <= 13)) {
                if (0 != flush()) {
                    return -1;
                }
            }
            else {
                d_pending.push_back(*p);
            }
        }
        return 0;
    }

    int endParse() { return d_failed ? -1 : flush(); }

    // The characters of the token being read.
    const std::string &pending() const { return d_pending; }

  private:
    int flush()
    {
        if (d_pending.empty()) {
            return 0;
        }
        if (0 != kofber::CodecTypeUtil::appendAndDecode(
                     d_target_p, [&](TYPE *array, int index) {
                         return d_parseAt(array, index, d_pending.data(),
                                          int(d_pending.size()));
                     })) {
            d_failed = true;
            return -1;
        }
        d_pending.clear();
        return 0;
    }

    IndexParser d_parseAt;
    TYPE       *d_target_p = nullptr;
    std::string d_pending;
    bool        d_failed = false;
};

// ---- template definitions

namespace TypesParserUtil_Imp {

template <class T>
inline constexpr bool isScalar =
    std::is_arithmetic_v<T> || std::is_same_v<T, kemdfp::Decimal64>
    || kofber::isBerDateOrTime<T>;

// Items of a list in their default form.
template <class ARRAY>
int parseList(ARRAY *array, const char *text, int length)
{
    kofber::CodecTypeUtil::resize(array, 0);
    Decoder_ListParser<ARRAY> parser(
        [](ARRAY *a, int index, const char *t, int n) {
            return kofber::CodecTypeUtil::manipulateElement(
                a,
                [&](auto &item) {
                    return TypesParserUtil::parseValue(
                        &item, t, n, kofber::FormattingMode::e_DEFAULT);
                },
                index);
        });
    parser.beginParse(array);
    if (0 != parser.pushCharacters(text, text + length)) {
        return -1;
    }
    return parser.endParse();
}

// Bytes and strings read the same three encodings; they differ only in
// which one the default form means.
template <class TARGET>
int parseEncoded(TARGET     *target,
                 const char *text,
                 int         length,
                 int         mode,
                 int         defaultType)
{
    using FM = kofber::FormattingMode;
    int type = mode & FM::e_TYPE_MASK;
    if (type == FM::e_DEFAULT) {
        type = defaultType;
    }
    switch (type) {
      case FM::e_BASE64:
        return TypesParserUtil::parseBase64(target, text, length);
      case FM::e_HEX:
        return TypesParserUtil::parseHex(target, text, length);
      case FM::e_TEXT:
        return TypesParserUtil::parseText(target, text, length);
      default:
        return -1;
    }
}

template <class BYTES>
int parseBytes(BYTES *target, const char *text, int length, int mode)
{
    using FM = kofber::FormattingMode;
    if (mode & FM::e_LIST) {
        target->clear();
        Decoder_ListParser<BYTES> parser(
            [](char *item, const char *t, int n) {
                return TypesParserUtil::parseChar(item, t, n);
            });
        parser.beginParse(target);
        if (0 != parser.pushCharacters(text, text + length)) {
            return -1;
        }
        return parser.endParse();
    }
    return parseEncoded(target, text, length, mode, FM::e_BASE64);
}

template <class STRING>
int parseString(STRING *target, const char *text, int length, int mode)
{
    using FM = kofber::FormattingMode;
    if (mode & FM::e_LIST) {
        return -1;
    }
    return parseEncoded(target, text, length, mode, FM::e_TEXT);
}

template <class ENUM>
int parseEnumeration(ENUM *target, const char *text, int length, int mode)
{
    using FM = kofber::FormattingMode;
    if (mode & FM::e_LIST) {
        return -1;
    }
    switch (mode & FM::e_TYPE_MASK) {
      case FM::e_DEFAULT:
      case FM::e_TEXT:
        return kofber::CodecTypeUtil::fromString(target, text, length) ? -1
                                                                       : 0;
      case FM::e_DEC: {
        int number;
        if (0 != TypesParserUtil::parseInt(&number, text, length)) {
            return -1;
        }
        return kofber::CodecTypeUtil::fromInt(target, number) ? -1 : 0;
      }
      default:
        return -1;
    }
}

template <class T>
int parseSimple(T *target, const char *text, int length, int mode)
{
    using FM = kofber::FormattingMode;
    if constexpr (kofber::isByteVector<T>) {
        return parseBytes(target, text, length, mode);
    }
    else if constexpr (kofber::isBerString<T>) {
        return parseString(target, text, length, mode);
    }
    else if constexpr (isScalar<T>) {
        if (mode & FM::e_LIST) {
            return -1;
        }
        return TypesParserUtil::parseScalar(target, text, length,
                                            mode & FM::e_TYPE_MASK);
    }
    else {
        return -1;
    }
}

}  // namespace TypesParserUtil_Imp

template <class TYPE>
int TypesParserUtil::parseValue(TYPE       *target,
                                const char *text,
                                int         length,
                                int         mode)
{
    using C             = kofber::CodecCategory;
    using FM            = kofber::FormattingMode;
    namespace Imp       = TypesParserUtil_Imp;
    constexpr int k_CAT = kofber::codecCategoryOf<TYPE>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (target->codecCategory()) {
          case C::e_SIMPLE:
            if constexpr (kofber::BerHasSimple<TYPE>) {
                return target->manipulateSimple([&](auto &scalar) {
                    return Imp::parseSimple(&scalar, text, length, mode);
                });
            }
            break;
          case C::e_ENUMERATION:
            if constexpr (kofber::BerHasEnumeration<TYPE>) {
                return Imp::parseEnumeration(target, text, length, mode);
            }
            break;
          case C::e_ARRAY:
            if constexpr (kofber::BerHasArray<TYPE>) {
                return (mode & FM::e_LIST)
                           ? Imp::parseList(target, text, length)
                           : -1;
            }
            break;
        }
        return -1;
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return (mode & FM::e_LIST) ? Imp::parseList(target, text, length)
                                   : -1;
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        return Imp::parseEnumeration(target, text, length, mode);
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        using Base =
            std::remove_cvref_t<decltype(target->baseValue())>;
        Base base{};
        if (0 != parseValue(&base, text, length, mode)) {
            return -1;
        }
        return target->fromBase(base) ? -1 : 0;
    }
    else if constexpr (k_CAT == C::e_SIMPLE) {
        return Imp::parseSimple(target, text, length, mode);
    }
    else {
        (void)target;
        (void)text;
        (void)length;
        (void)mode;
        return -1;  // sequences, choices and nullables have no text form
    }
}

}  // namespace kofxml

#endif
