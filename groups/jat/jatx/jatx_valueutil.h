#ifndef INCLUDED_JATX_VALUEUTIL
#define INCLUDED_JATX_VALUEUTIL

// The rules by which the expression language looks at its values: the
// effective type of a value (the datum type, or the 16-bit type word of a
// USERDEFINED datum, see jatx_value.h), type names and masks, the
// coercions every built-in applies to its arguments, and `materialize`,
// which turns the result of an evaluation into a self-contained datum.
//
// Coercions never throw for bad values: a failed one answers false and,
// where a result datum is given, leaves an error value there (error 1,
// "#VALUE!", or the incoming error itself).  In-place operations replace
// the given datum on success and leave it unchanged on failure unless
// stated.  Storage a result needs comes from the allocator given (null:
// the default allocator); inside an evaluation that is the evaluation
// allocator, which frees everything at once.
//
// Conversions of doubles to integers truncate toward zero only for values
// inside the target's range: NaN, the infinities and values outside the
// range fail like any other failed coercion.
//
// Thread safety: all functions are reentrant.
//
//   kemd::Datum result;
//   if (!jatx::ValueUtil::toNumber(&result, &args[0], kemd::Datum::e_DOUBLE,
//                                  allocator)) {
//       args[0] = result;   // the error, passed on
//   }

#include <kemd_datum.h>
#include <kemdfp_decimal64.h>

#include <jatx_value.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace jatx {

struct ValueUtil {
    // ---- kinds

    // The datum type, or for a USERDEFINED datum its 16-bit type word.  A
    // type word below 16 (a script object, the script's undefined value)
    // would read as a datum type whose accessors do not apply to it: such a
    // datum stays USERDEFINED (11).
    static int effectiveType(const kemd::Datum &value)
    {
        const kemd::Datum::DataType type = value.type();
        if (type != kemd::Datum::e_USERDEFINED) {
            return int(type);
        }
        const int word = int(value.theUdt().type());
        return word < kemd::Datum::k_NUM_TYPES ? int(type) : word;
    }

    // Effective type 3 (STRING), 101 (string object) or 102 (static text).
    static bool isText(const kemd::Datum &value);

    // Datum type INTEGER, DOUBLE, INTEGER64 or DECIMAL64.
    static bool isNumber(const kemd::Datum &value);

    // Whether the effective type is `kind`, where the pseudo kind 116
    // accepts any text and 117 any number (`isNumber`).
    static bool isKind(const kemd::Datum &value, int kind);

    // `isKind`; when it is not, `*result` becomes the error `value` is, or
    // else error 1.
    static bool requireKind(kemd::Datum       *result,
                            const kemd::Datum &value,
                            int                kind);

    // Whether the two values have the same effective type.
    static bool sameKind(const kemd::Datum &a, const kemd::Datum &b)
    {
        return effectiveType(a) == effectiveType(b);
    }

    // Whether any of the `count` values is a DECIMAL64.
    static bool anyDecimal(const kemd::Datum *values, int count);

    // The pseudo kinds of `isKind`.
    static constexpr int k_ANY_TEXT   = Value::k_TEXT_TARGET;  // 116
    static constexpr int k_ANY_NUMBER = 117;

    // TYPENAME's names: "Nil", "Integer", "Real", "Logical", "Error",
    // "Date", "Time", "Datetime", "Interval", "Integer64", "Sequence"
    // (ARRAY and sequences), "Aggregate" (MAP and aggregates), "Decimal",
    // "Text" for any text, else "Unknown".
    static const char *typeName(const kemd::Datum &value);

    // TYPE's masks: NIL 0, DOUBLE 1, text 2, BOOLEAN 8, ERROR 16, ARRAY or
    // sequence 64, TIME 128, DATE 1024, DATETIME 2048, DATETIME_INTERVAL
    // 4096, INTEGER 8192, INTEGER64 16384, MAP or aggregate 32768,
    // DECIMAL64 65536; any other value -1.
    static int typeMask(const kemd::Datum &value);

    // ---- reading

    // The bytes of a text value: a STRING's, a string object's, or a static
    // text's up to its NUL; an empty view with a null pointer for any other
    // value.  A STRING held inline is read from `value` itself, so the view
    // lives no longer than that datum object.
    static std::string_view stringValue(const kemd::Datum &value);

    // The number as a double (INTEGER widened, INTEGER64 and DECIMAL64
    // converted).  Requires `isNumber(value)`.
    static double doubleValue(const kemd::Datum &value);

    // The 64-bit integer of an INTEGER64 datum.
    static std::int64_t integer64Value(const kemd::Datum &value)
    {
        return value.theInteger64();
    }

    // a - b: the decimal sum of a and b with b's sign flipped (a NaN b as
    // it is).
    static kemdfp::Decimal64 decimalSubtract(kemdfp::Decimal64 a,
                                             kemdfp::Decimal64 b);

    // ---- making

    // A DOUBLE; every NaN becomes the canonical NaN.
    static kemd::Datum makeDouble(double value)
    {
        return kemd::Datum::createDouble(value);
    }

    // An ERROR of `code` without a message (nothing allocated).
    static kemd::Datum makeError(int code)
    {
        return kemd::Datum::createError(code, {}, nullptr);
    }

    // A STRING holding a copy of the NUL-terminated `text`.
    static kemd::Datum makeString(const char *text, kyrma::Allocator *allocator);

    // ---- coercions

    // Converts `*value` in place to the effective type `target`:
    // - 1 (INTEGER): DOUBLE and DECIMAL64 truncated toward zero (within the
    //   32-bit range), INTEGER64 cut to its low 32 bits;
    // - 2 (DOUBLE): any number, a DOUBLE included;
    // - 10 (INTEGER64): DOUBLE and DECIMAL64 truncated toward zero (within
    //   the 64-bit range), INTEGER sign-extended;
    // - 15 (DECIMAL64): DOUBLE by its scaled exact form, else through its
    //   15-digit text; INTEGER and INTEGER64 exactly;
    // - 103 (sequence): a sequence stays; an ARRAY becomes a sequence
    //   viewing its elements, made in `allocator`;
    // - 104 (aggregate): an aggregate stays; a MAP becomes an aggregate
    //   viewing its entries, made in `allocator`;
    // - 116 (text): true when the value is text; nothing changes;
    // - any other target: true only when the effective type is already it.
    // For the numeric targets a value that already has the target type is
    // reported as not converted (false): callers test for it first.
    static bool convert(kemd::Datum      *value,
                        int               target,
                        kyrma::Allocator *allocator);

    // The argument coercion of the built-ins: an ERROR `*value` is copied
    // to `*result` (false); otherwise `*value` is converted in place, and
    // when that fails `*result` becomes error 1 (false).
    static bool toNumber(kemd::Datum      *result,
                         kemd::Datum      *value,
                         int               target,
                         kyrma::Allocator *allocator);

    // An ERROR `value` is copied to `*result` (false); otherwise
    // `exactInt`, and when that fails `*result` becomes error 1 (false).
    static bool toInt(kemd::Datum *result, const kemd::Datum &value,
                      int *integer);

    // Stores the value as an int when it is exactly one: an INTEGER; a
    // DOUBLE without fraction within 32 bits; an INTEGER64 within 32 bits;
    // a DECIMAL64 equal to its truncation, within 32 bits.  Else false.
    static bool exactInt(const kemd::Datum &value, int *integer);

    // In place: a number becomes a BOOLEAN (true when not zero) and the
    // answer is true.  An ERROR stays and any other value (a BOOLEAN
    // included: callers test for it first) becomes error 1; false.
    static bool toLogical(kemd::Datum *value);

    // In place, to a DOUBLE: numbers; BOOLEAN 0 or 1; DATE and DATETIME as
    // seconds since 1970-01-01T00:00:00 (fractions kept); TIME as seconds
    // since midnight; DATETIME_INTERVAL as total seconds; text read by the
    // C library's strtod, which must take all of it (the empty text is 0).
    // Other kinds false.
    static bool convertToDouble(kemd::Datum *value, kyrma::Allocator *allocator);

    // In place, to text: NIL the empty string; INTEGER and INTEGER64 their
    // decimal digits; DOUBLE in general notation with 10 significant
    // digits; BOOLEAN "true" or "false"; DECIMAL64 its decimal text; a text
    // stays.  Other kinds false.
    static bool convertToText(kemd::Datum *value, kyrma::Allocator *allocator);

    // In place, to a DATETIME: a DATETIME stays; a DATE at 00:00; a number
    // is whole seconds since 1970-01-01T00:00:00 (a DOUBLE or DECIMAL64
    // truncated).  Other kinds, and instants outside the years 1 to 9999,
    // false.
    static bool convertToDatetime(kemd::Datum      *value,
                                  kyrma::Allocator *allocator);

    // ---- results

    // Replaces `*out`'s value by a self-contained copy of `value` made with
    // `out`'s allocator: ARRAY and MAP rebuilt element by element (a map's
    // keys copied, its sorted flag kept), text objects and static texts as
    // STRINGs, a sequence as an ARRAY and an aggregate as an unsorted MAP
    // with its entries in the aggregate's order (elements materialized in
    // turn), anything else cloned.  The copy is made before the old value
    // goes, so `value` may refer into `*out`.  Fails only by the
    // allocator's exception, leaving `*out` as it was.
    static void materialize(kemd::ManagedDatum *out, const kemd::Datum &value);

    // A NUL-terminated view of a text: a STRING (or any byte range) is
    // copied, into a 32-byte buffer inside the object unless longer; a
    // string object and a static text are used in place.  A value that is
    // not text gives a null view.
    class CString {
      public:
        explicit CString(const kemd::Datum &value,
                         kyrma::Allocator  *allocator = nullptr);
        explicit CString(std::string_view  text,
                         kyrma::Allocator *allocator = nullptr);
        CString(const CString &)            = delete;
        CString &operator=(const CString &) = delete;
        ~CString();

        // The text, NUL-terminated, or null.
        const char *c_str() const { return d_text_p; }

        // Its length before the NUL (0 for a null view).
        std::size_t length() const { return d_length; }

      private:
        void copy(std::string_view text);

        char              d_buffer[32];
        char             *d_heap_p;
        const char       *d_text_p;
        std::size_t       d_length;
        kyrma::Allocator *d_allocator_p;
    };
};

}  // namespace jatx

#endif
