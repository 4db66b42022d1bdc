#ifndef INCLUDED_KEMD_DATUM
#define INCLUDED_KEMD_DATUM

// The one dynamically typed value of the system: script values, table cells,
// worksheet values, configuration and service payloads all travel as datums.
// A datum is a 64-bit word that is a binary64 number unless its top bits
// carry a tag; a tagged word holds a small value inline, or says that the
// datum points to a block allocated when it was created.  On this platform
// the pointer does not fit in the word: it lives in a second 64-bit word, so
// a datum is 16 bytes, and the first word stays exactly as described here.
//
// The word (bit 63 most significant; byte 0 = bits 0-7):
// - Tagged when bits 52-62 are all set and bit 63 is clear; every other word
//   is a DOUBLE with those bits (so -infinity and negative NaN patterns
//   never appear: NaNs are stored in the NaN form).
// - Bits 48-51 of a tagged word are the kind (`Kind`); kind 15 is extended:
//   bits 32-47 hold a signed 16-bit extended kind (`ExtendedKind`), bits
//   0-31 its payload.
// - Forms that point somewhere keep bits 0-31 zero; the pointer is the
//   second word (`pointer()`), which is null for every other form.
//
// Ownership: a datum does not know its allocator.  The creator that
// allocated a block must be matched by one `destroy` with the same
// allocator.  Copying a datum copies both words and aliases its block.
// Datums are immutable once created, and so are their blocks.
//
// Requires: accessors are called only on datums of the matching `type()`
// (otherwise the result is not specified).
//
// Guarantees: trivially copyable; no internal synchronisation: any number
// of threads may read one datum, and destruction must not overlap reads.
// A default-constructed datum is indeterminate; `Datum{}` is the double 0.
//
//   kemd::Datum d = kemd::Datum::copyString("a long text", 11, allocator);
//   if (d.type() == kemd::Datum::e_STRING) { use(d.theString()); }
//   kemd::Datum::destroy(d, allocator);

#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumArrayRef;
class DatumMapRef;

// The value of an ERROR datum: a code and a message (possibly empty).
class DatumError {
  public:
    DatumError() = default;
    DatumError(int code, std::string_view message)
    : d_code(code)
    , d_message(message)
    {}

    int              code() const { return d_code; }
    std::string_view message() const { return d_message; }

    // Writes "error(" code ")", or "error(" code ",'" message "')" when the
    // message is not empty (its bytes as they are), indented by level *
    // |spacesPerLevel| spaces unless `level` is negative and followed by a
    // newline unless `spacesPerLevel` is negative.  Writes nothing to a
    // stream in a failed state.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    int              d_code = 0;
    std::string_view d_message;
};

// The value of a USERDEFINED datum: a pointer the datum does not own and a
// 16-bit type code (1: a script object, 2: the script's undefined value).
class DatumUdt {
  public:
    DatumUdt() = default;
    DatumUdt(void *data, unsigned type)
    : d_data_p(data)
    , d_type(type)
    {}

    void    *data() const { return d_data_p; }
    unsigned type() const { return d_type; }

    // Writes "user-defined(" pointer "," type ")", the pointer in the
    // stream's pointer form, with indentation and newline as
    // `DatumError::print` does.
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    void    *d_data_p = nullptr;
    unsigned d_type   = 0;
};

// The bytes of a BINARY datum.
class DatumBinaryRef {
  public:
    DatumBinaryRef() = default;
    DatumBinaryRef(const void *data, int size)
    : d_data_p(data)
    , d_size(size)
    {}

    const void *data() const { return d_data_p; }
    int         size() const { return d_size; }

    // Writes the bracketed attribute form "[ binary = " address " size = "
    // size " ]": the address of the bytes in hexadecimal with "0x" (or
    // "NULL"), on one line when `spacesPerLevel` is negative, else one
    // attribute a line (see kemb_printer.h).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    const void *d_data_p = nullptr;
    int         d_size   = 0;
};

class Datum {
  public:
    // What a datum holds; `type()` returns these numbers.
    enum DataType {
        e_NIL               = 0,
        e_INTEGER           = 1,
        e_DOUBLE            = 2,
        e_STRING            = 3,
        e_BOOLEAN           = 4,
        e_ERROR             = 5,
        e_DATE              = 6,
        e_TIME              = 7,
        e_DATETIME          = 8,
        e_DATETIME_INTERVAL = 9,
        e_INTEGER64         = 10,
        e_USERDEFINED       = 11,
        e_ARRAY             = 12,
        e_MAP               = 13,
        e_BINARY            = 14,
        e_DECIMAL64         = 15
    };
    static constexpr int k_NUM_TYPES = 16;

    // The kinds of a tagged word (bits 48-51).
    enum Kind {
        e_KIND_INFINITY          = 0,   // +infinity (DOUBLE)
        e_KIND_STRING6           = 1,   // exactly 6 bytes inline
        e_KIND_BOOLEAN           = 2,
        e_KIND_SHORT_STRING      = 3,   // 0-5 bytes inline, length in byte 5
        e_KIND_STRING_BLOCK      = 4,
        e_KIND_DATE              = 5,
        e_KIND_TIME              = 6,
        e_KIND_DATETIME          = 7,
        e_KIND_DATETIME_INTERVAL = 8,
        e_KIND_INTEGER           = 9,
        e_KIND_INTEGER64         = 10,
        e_KIND_USERDEFINED       = 11,
        e_KIND_ARRAY             = 12,
        e_KIND_STRING_REF        = 13,  // not owned, 16-bit length
        e_KIND_ARRAY_REF         = 14,  // reserved; never created
        e_KIND_EXTENDED          = 15
    };

    // The extended kinds (bits 32-47 of a kind-15 word).
    enum ExtendedKind {
        e_EXT_MAP                = 0,   // keys not owned
        e_EXT_MAP_OWNING_KEYS    = 1,
        e_EXT_NAN                = 2,   // DOUBLE NaN
        e_EXT_ERROR_CODE         = 3,   // code inline, empty message
        e_EXT_ERROR_BLOCK        = 4,
        e_EXT_STRING_REF_BLOCK   = 5,
        e_EXT_ARRAY_REF_BLOCK    = 6,   // reserved; never created
        e_EXT_DATETIME_BLOCK     = 7,
        e_EXT_INTERVAL_BLOCK     = 8,
        e_EXT_INTEGER64_BLOCK    = 9,
        e_EXT_BINARY             = 10,
        e_EXT_DECIMAL64_COMPACT  = 11,  // compact encoding inline
        e_EXT_DECIMAL64_SPECIAL  = 12,  // 0 NaN, 1 +infinity, 2 -infinity
        e_EXT_DECIMAL64_BLOCK    = 13,
        e_EXT_NIL                = 14
    };
    static constexpr int k_NUM_EXTENDED_KINDS = 15;

    // Longest string held inline, and by a reference without a block.
    static constexpr int k_MAX_INLINE_STRING_LENGTH = 6;
    static constexpr int k_MAX_STRING_REF_LENGTH    = 65535;

    // Serial day of 2020-01-01, day 0 of the inline DATETIME form.
    static constexpr int k_DATETIME_BASE_SERIAL = 719165 + 18262;

    // Indeterminate value (see above).
    Datum() = default;

    // Creators.  Those that take an allocator may allocate one block from it
    // (null: the default allocator); allocation failure propagates as the
    // allocator's exception (`std::bad_alloc` when it returns null) and
    // creates nothing.

    // NIL.
    static constexpr Datum createNull()
    {
        return Datum(extendedWord(e_EXT_NIL, 0));
    }

    // INTEGER holding `value`.
    static constexpr Datum createInteger(int value)
    {
        return Datum(tagWord(e_KIND_INTEGER) | std::uint32_t(value));
    }

    // BOOLEAN holding `value`.
    static constexpr Datum createBoolean(bool value)
    {
        return Datum(tagWord(e_KIND_BOOLEAN) | (value ? 1U : 0U));
    }

    // DOUBLE holding `value`.  Every NaN, whatever its sign and payload,
    // becomes the one NaN form.
    static constexpr Datum createDouble(double value)
    {
        return value != value ? Datum(extendedWord(e_EXT_NAN, 0))
                              : Datum(std::bit_cast<std::uint64_t>(value));
    }

    // INTEGER64 holding `value`: inline within -2^47 .. 2^47 - 1, else in
    // an 8-byte block.
    static Datum createInteger64(std::int64_t value,
                                 kyrma::Allocator *allocator)
    {
        if (std::uint64_t(value) + k_INTEGER64_INLINE_LIMIT
            < 2 * k_INTEGER64_INLINE_LIMIT) {
            return Datum(tagWord(e_KIND_INTEGER64)
                         | (std::uint64_t(value) & k_LOW48_MASK));
        }
        return createInteger64Block(value, allocator);
    }

    // STRING holding a copy of the `length` (>= 0) bytes at `bytes`: inline
    // up to 6 bytes, else in a block of 4 + `length` rounded up to a
    // multiple of 4 bytes.
    static Datum copyString(const char       *bytes,
                            int               length,
                            kyrma::Allocator *allocator)
    {
        if (unsigned(length) <= unsigned(k_MAX_INLINE_STRING_LENGTH)) {
            return Datum(inlineStringWord(length)
                         | loadShortString(bytes, length));
        }
        return copyStringBlock(bytes, std::size_t(std::int64_t(length)),
                               allocator);
    }

    // Same for the bytes of `text` (at most 2^31 - 1 of them).
    static Datum copyString(std::string_view text, kyrma::Allocator *allocator)
    {
        if (text.size() <= std::size_t(k_MAX_INLINE_STRING_LENGTH)) {
            const int length = int(text.size());
            return Datum(inlineStringWord(length)
                         | loadShortString(text.data(), length));
        }
        return copyStringBlock(text.data(), text.size(), allocator);
    }

    // Makes `*result` a STRING of `length` (>= 0) bytes, in the form
    // `copyString` would choose (a block gets exactly 4 + `length` bytes),
    // and returns where those bytes are: in `*result` itself for inline
    // forms.  The caller fills them before the datum is read or copied.
    static char *createUninitializedString(Datum            *result,
                                           int               length,
                                           kyrma::Allocator *allocator);

    // STRING referring to the `length` (>= 0) bytes at `bytes`, which the
    // datum does not own and which must outlive it.  Up to 65535 bytes
    // nothing is allocated; longer references take a small block.
    static Datum createStringRef(const char       *bytes,
                                 int               length,
                                 kyrma::Allocator *allocator)
    {
        if (unsigned(length) <= unsigned(k_MAX_STRING_REF_LENGTH)) {
            return Datum(tagWord(e_KIND_STRING_REF)
                             | std::uint64_t(length) << 32,
                         const_cast<char *>(bytes));
        }
        return createStringRefBlock(bytes, length, allocator);
    }

    // Same for the bytes of `text` (at most 2^31 - 1 of them).
    static Datum createStringRef(std::string_view  text,
                                 kyrma::Allocator *allocator);

    // ERROR with `code` and a copy of `message`: inline when the message is
    // empty, else in a block.
    static Datum createError(int               code,
                             std::string_view  message,
                             kyrma::Allocator *allocator);

    // DATE of `date`.
    static Datum createDate(const kemt::Date &date)
    {
        return createDateFromSerial(date.serialDate());
    }

    // TIME of `time`, read in its current form (a legacy time is converted
    // and counted, as every read of one is).
    static Datum createTime(const kemt::Time &time)
    {
        return createTimeFromMicroseconds(time.microsecondsFromMidnight());
    }

    // DATETIME of `datetime`, read in its current form: inline between
    // 1930-04-15 and 2109-09-18 at whole milliseconds, else in an 8-byte
    // block.
    static Datum createDatetime(const kemt::Datetime &datetime,
                                kyrma::Allocator     *allocator)
    {
        return createDatetimeFromRepresentation(
                                   datetime.checkedRepresentation(), allocator);
    }

    // DATETIME_INTERVAL of `interval`: inline when its microseconds are
    // whole milliseconds and the total milliseconds fit in 48 signed bits
    // (about +-4459 years), else a copy in a block.
    static Datum createDatetimeInterval(const kemt::DatetimeInterval &interval,
                                        kyrma::Allocator *allocator)
    {
        return createDatetimeInterval(interval.days(), interval.microseconds(),
                                      allocator);
    }

    // Representation-level forms of the four creators above, for packed
    // forms and codecs that hold the fields.

    // DATE of the serial day `serialDay` (1 = 0001-01-01).
    static constexpr Datum createDateFromSerial(int serialDay)
    {
        return Datum(tagWord(e_KIND_DATE) | std::uint32_t(serialDay));
    }

    // TIME of `microseconds` since midnight, 0 .. 86400000000 (the last is
    // 24:00, the default time).
    static constexpr Datum createTimeFromMicroseconds(
                                                   std::int64_t microseconds)
    {
        return Datum(tagWord(e_KIND_TIME)
                     | ((std::uint64_t(microseconds) | k_TIME_MARKER)
                        & k_LOW48_MASK));
    }

    // DATETIME of `representation`, a datetime in its current form (bit 63
    // set; bits 37-62 serial day - 1; bits 0-36 microseconds of the day).
    // Inline between 1930-04-15 and 2109-09-18 at whole milliseconds, else
    // in an 8-byte block.
    static Datum createDatetimeFromRepresentation(
                                         std::uint64_t     representation,
                                         kyrma::Allocator *allocator)
    {
        const std::uint64_t microseconds = representation & k_LOW37_MASK;
        const int           offset =
            int(representation >> 37 & 0x3FFFFFF) + 1 - k_DATETIME_BASE_SERIAL;
        if (unsigned(offset + 32768) <= 65535U && microseconds % 1000 == 0) {
            return Datum(tagWord(e_KIND_DATETIME)
                         | std::uint64_t(std::uint16_t(offset)) << 32
                         | microseconds / 1000);
        }
        return createDatetimeBlock(representation, allocator);
    }

    // DATETIME_INTERVAL of `days` and `microseconds` (|microseconds| below
    // one day, with the sign of `days`): inline when the microseconds are
    // whole milliseconds and the total milliseconds fit in 48 signed bits,
    // else a copy in a block.
    static Datum createDatetimeInterval(int               days,
                                        std::int64_t      microseconds,
                                        kyrma::Allocator *allocator)
    {
        const std::int64_t total =
            std::int64_t(days) * k_MILLISECONDS_PER_DAY + microseconds / 1000;
        if (microseconds % 1000 == 0
            && std::uint64_t(total) + k_INTEGER64_INLINE_LIMIT
                   < 2 * k_INTEGER64_INLINE_LIMIT) {
            return Datum(tagWord(e_KIND_DATETIME_INTERVAL)
                         | (std::uint64_t(total) & k_LOW48_MASK));
        }
        return createDatetimeIntervalBlock(days, microseconds, allocator);
    }

    // USERDEFINED of `data` (not owned) and `type`; nothing is allocated.
    static Datum createUdt(void *data, unsigned short type)
    {
        return Datum(tagWord(e_KIND_USERDEFINED) | std::uint64_t(type) << 32,
                     data);
    }

    // BINARY holding a copy of the `size` (>= 0) bytes at `data`, always in
    // a block of `size` + 8 bytes.
    static Datum copyBinary(const void       *data,
                            int               size,
                            kyrma::Allocator *allocator);

    // DECIMAL64 holding `value`: NaNs (any) and infinities as special
    // codes, values whose compact encoding takes at most 4 bytes inline,
    // others in an 8-byte block.
    static Datum createDecimal64(kemdfp::Decimal64 value,
                                 kyrma::Allocator *allocator);

    // Destruction

    // Returns every block `datum` owns to `allocator` (null: the default
    // allocator), which must be the one that created it; arrays and maps
    // destroy their elements first.  Inline forms and references own
    // nothing.  `datum` is not changed and must not be read afterwards.
    static void destroy(const Datum &datum, kyrma::Allocator *allocator)
    {
        if (datum.d_pointer_p) {
            destroyBlocks(datum, allocator);
        }
    }

    // Type

    // The data type.  An invalid extended kind (outside 0-14) is a contract
    // violation.
    DataType type() const
    {
        // One test sorts out the common case, a kind 0-14; what is left is
        // the extended kind or an untagged double.
        const unsigned kind = unsigned(d_word >> 48) - unsigned(k_TAG_PREFIX);
        if (kind < unsigned(e_KIND_EXTENDED)) {
            return DataType(k_KIND_TYPES >> 4 * kind & 0xF);
        }
        if (kind != unsigned(e_KIND_EXTENDED)) {
            return e_DOUBLE;
        }
        const unsigned extended = unsigned(d_word >> 32) & 0xFFFF;
        if (extended < unsigned(k_NUM_EXTENDED_KINDS)) {
            return DataType(k_EXTENDED_TYPES >> 4 * extended & 0xF);
        }
        return typeOfInvalidExtendedKind(extended);
    }

    // The name of the data type `type` ("NIL", "INTEGER", ...), or
    // "(* UNKNOWN *)" for any other number.
    static const char *typeName(int type);

    // Accessors (each requires the matching type)

    int  theInteger() const { return int(std::uint32_t(d_word)); }
    bool theBoolean() const { return std::uint32_t(d_word) != 0; }

    // The number; the NaN form reads as the quiet NaN 0x7FF8000000000000.
    double theDouble() const
    {
        if (!isTagged()) {
            return std::bit_cast<double>(d_word);
        }
        return std::bit_cast<double>(d_word >> 48 == k_TAG_PREFIX
                                         ? k_INFINITY_WORD
                                         : k_QUIET_NAN_WORD);
    }

    std::int64_t theInteger64() const
    {
        if (kind() == e_KIND_INTEGER64) {
            return signExtend48(d_word);
        }
        return *static_cast<const std::int64_t *>(d_pointer_p);
    }

    // The bytes.  Inline forms point into this datum, so the view lives no
    // longer than the datum object it was taken from.
    std::string_view theString() const &
    {
        switch (kind()) {
          case e_KIND_SHORT_STRING:
            return std::string_view(reinterpret_cast<const char *>(&d_word),
                                    std::size_t(d_word >> 40 & 0xFF));
          case e_KIND_STRING6:
            return std::string_view(reinterpret_cast<const char *>(&d_word),
                                    6);
          case e_KIND_STRING_BLOCK:
            return std::string_view(static_cast<const char *>(d_pointer_p) + 4,
                                    std::size_t(blockLength()));
          case e_KIND_STRING_REF:
            return std::string_view(static_cast<const char *>(d_pointer_p),
                                    std::size_t(d_word >> 32 & 0xFFFF));
          default:
            return stringOfRefBlock();
        }
    }
    std::string_view theString() const && = delete;

    // The code and message; the message of the block form points into the
    // block.
    DatumError theError() const
    {
        if (extendedKind() == e_EXT_ERROR_CODE) {
            return DatumError(int(std::uint32_t(d_word)), std::string_view());
        }
        // The block: signed 32-bit code and length, then the bytes.
        const char  *block = static_cast<const char *>(d_pointer_p);
        std::int32_t code, length;
        std::memcpy(&code, block, 4);
        std::memcpy(&length, block + 4, 4);
        return DatumError(code, std::string_view(block + 8,
                                                 std::size_t(length)));
    }

    kemt::Date theDate() const
    {
        return kemt::Date::fromSerialDate(theDateSerial());
    }

    // The time in its current form.
    kemt::Time theTime() const
    {
        return kemt::Time::fromMicrosecondsFromMidnight(
            kemt::Time::fromRepresentation(theTimeRepresentation())
                .microsecondsFromMidnight());
    }

    // The datetime in its current form; the inline form gives back exactly
    // the value it was made from (24:00 included).
    kemt::Datetime theDatetime() const
    {
        return kemt::Datetime::fromRepresentation(
                                                theDatetimeRepresentation());
    }

    // The interval; the inline form gives days = m / 86400000 and
    // microseconds = (m % 86400000) * 1000 of its m milliseconds.
    kemt::DatetimeInterval theDatetimeInterval() const
    {
        if (kind() == e_KIND_DATETIME_INTERVAL) {
            const std::int64_t total = signExtend48(d_word);
            return kemt::DatetimeInterval::fromDaysAndMicroseconds(
                int(total / k_MILLISECONDS_PER_DAY),
                total % k_MILLISECONDS_PER_DAY * 1000);
        }
        return *static_cast<const kemt::DatetimeInterval *>(d_pointer_p);
    }

    // Representation-level forms of the four accessors above.

    int theDateSerial() const { return int(std::uint32_t(d_word)); }

    // The stored time value: the marker 2^38 and the microseconds since
    // midnight below it.
    std::int64_t theTimeRepresentation() const
    {
        return std::int64_t(d_word & k_LOW48_MASK);
    }

    // The datetime in its current form (see
    // `createDatetimeFromRepresentation`).
    std::uint64_t theDatetimeRepresentation() const
    {
        if (kind() == e_KIND_DATETIME) {
            const int serial =
                k_DATETIME_BASE_SERIAL + std::int16_t(d_word >> 32);
            return k_DATETIME_MARKER | std::uint64_t(serial - 1) << 37
                   | std::uint64_t(std::uint32_t(d_word)) * 1000;
        }
        return *static_cast<const std::uint64_t *>(d_pointer_p);
    }

    // The days and microseconds of a DATETIME_INTERVAL.
    void theDatetimeInterval(int *days, std::int64_t *microseconds) const
    {
        const kemt::DatetimeInterval interval = theDatetimeInterval();
        *days                                 = interval.days();
        *microseconds                         = interval.microseconds();
    }

    DatumUdt theUdt() const
    {
        return DatumUdt(d_pointer_p, unsigned(d_word >> 32 & 0xFFFF));
    }

    DatumBinaryRef theBinary() const
    {
        return DatumBinaryRef(static_cast<const char *>(d_pointer_p) + 8,
                              blockLength());
    }

    kemdfp::Decimal64 theDecimal64() const;

    // The elements of an ARRAY datum; (null, 0) for the empty array.
    DatumArrayRef theArray() const;

    // The entries of a MAP datum; (null, 0, false, false) for the empty
    // map.  The owns-keys flag of a block without entries reads false.
    DatumMapRef theMap() const;

    // Copying, equality and printing

    // A deep copy of `datum` whose blocks all come from `allocator` (null:
    // the default allocator), to be destroyed with it.  The copy is created
    // again from the value, so it takes the form the creators choose: every
    // string (references included) becomes an owned copy, inline up to 6
    // bytes; a DECIMAL64 NaN becomes the NaN parsed from "NaN"; a map
    // becomes an unsorted map that owns copies of its keys, entries in the
    // same order.  USERDEFINED pointers are shared, not their pointees.
    // Allocation failure propagates after everything allocated for the copy
    // is released; `datum` is never changed.
    static Datum clone(const Datum &datum, kyrma::Allocator *allocator)
    {
        // A plain number (an untagged double other than a NaN) and an
        // INTEGER are their own copies; inline, since holders of numbers
        // copy them all the time.
        if (datum.isOwnCopy()) {
            return datum;
        }
        return cloneOther(datum, allocator);
    }

    // Whether the datum is a DOUBLE held in its word (untagged, no
    // pointer) other than a NaN: what `clone` copies as it is and `==`
    // compares as numbers.
    bool isPlainNumber() const
    {
        const double value = std::bit_cast<double>(d_word);
        return !isTagged() && !d_pointer_p && value == value;
    }

    // Whether the datum is an INTEGER in the one form `createInteger`
    // makes, which `clone` copies as it is.
    bool isPlainInteger() const
    {
        return d_word >> 32 == (k_TAG_PREFIX + e_KIND_INTEGER) << 16 && !d_pointer_p;
    }

    // Whether `clone` gives this datum as it is, with nothing to allocate:
    // a DOUBLE held in the word (not a NaN) and an INTEGER in the form
    // `createInteger` makes.
    bool isOwnCopy() const { return isPlainNumber() || isPlainInteger(); }

    // Whether `lhs` and `rhs` have the same type and equal values: doubles
    // by IEEE comparison (a NaN equals nothing, +0 equals -0), decimals by
    // value (1.0 equals 1.00, a NaN equals nothing), strings by bytes
    // whatever their forms, arrays element by element, maps entry by entry
    // in stored order (same key bytes, equal values; the same entries in
    // another order are unequal, and the map flags do not count).
    friend bool operator==(const Datum &lhs, const Datum &rhs)
    {
        if (lhs.isPlainNumber() && rhs.isPlainNumber()) {
            return std::bit_cast<double>(lhs.d_word) == std::bit_cast<double>(rhs.d_word);
        }
        if (lhs.d_word >> 48 == k_TAG_PREFIX + e_KIND_INTEGER
            && rhs.d_word >> 48 == k_TAG_PREFIX + e_KIND_INTEGER) {
            return std::uint32_t(lhs.d_word) == std::uint32_t(rhs.d_word);
        }
        return equalOther(lhs, rhs);
    }

    // Writes the value, indented by level * |spacesPerLevel| spaces unless
    // `level` is negative and followed by a newline unless `spacesPerLevel`
    // is negative, then flushes; writes nothing to a stream in a failed
    // state.  Forms: NIL "[nil]"; numbers through the stream's own output
    // (current settings); strings between double quotes, unescaped;
    // "true"/"false"; errors, user-defined values and binaries as their
    // `print`; dates, times and decimals through their stream output;
    // arrays "[ e1 e2 ]" and maps "[ [ key = value ] ... ]", always on one
    // line ("[ ]" when empty).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    // Representation, for the array and map builders, codecs and tests

    // The datum made of `word` and `pointer` exactly, unchecked.
    static constexpr Datum fromRepresentation(std::uint64_t word,
                                              void         *pointer = nullptr)
    {
        return Datum(word, pointer);
    }

    // The 64-bit word, and the pointer of the forms that carry one (null
    // for all others).
    constexpr std::uint64_t word() const { return d_word; }
    constexpr void         *pointer() const { return d_pointer_p; }

    // Whether the word is tagged; its kind (meaningful when tagged) and
    // extended kind (meaningful for kind 15; signed).
    constexpr bool isTagged() const { return d_word >> 52 == 0x7FF; }
    constexpr int  kind() const { return int(d_word >> 48 & 0xF); }
    constexpr int  extendedKind() const
    {
        return std::int16_t(d_word >> 32 & 0xFFFF);
    }

    // The first word of a tagged datum of `kind`, payload zero.
    static constexpr std::uint64_t tagWord(int kind)
    {
        return std::uint64_t(k_TAG_PREFIX + kind) << 48;
    }

    // The first word of an extended datum of `extendedKind` and `payload`.
    static constexpr std::uint64_t extendedWord(int           extendedKind,
                                                std::uint32_t payload)
    {
        return tagWord(e_KIND_EXTENDED)
               | std::uint64_t(std::uint16_t(extendedKind)) << 32 | payload;
    }

  private:
    // `clone` and `==` of every other datum.
    static Datum cloneOther(const Datum &datum, kyrma::Allocator *allocator);
    static bool  equalOther(const Datum &lhs, const Datum &rhs);

    // The signed 32-bit length word that starts a string or binary block.
    // Read bytewise: those blocks are n + 4 and n + 8 bytes, so a naturally
    // aligning allocator may place them at any address.
    std::int32_t blockLength() const
    {
        std::int32_t length;
        std::memcpy(&length, d_pointer_p, sizeof length);
        return length;
    }

    static constexpr std::uint64_t k_TAG_PREFIX      = 0x7FF0;
    static constexpr std::uint64_t k_INFINITY_WORD   = 0x7FF0000000000000ULL;
    static constexpr std::uint64_t k_QUIET_NAN_WORD  = 0x7FF8000000000000ULL;
    static constexpr std::uint64_t k_LOW48_MASK      = (1ULL << 48) - 1;
    static constexpr std::uint64_t k_LOW37_MASK      = (1ULL << 37) - 1;
    static constexpr std::uint64_t k_TIME_MARKER     = 1ULL << 38;
    static constexpr std::uint64_t k_DATETIME_MARKER = 1ULL << 63;
    static constexpr std::uint64_t k_INTEGER64_INLINE_LIMIT = 1ULL << 47;
    static constexpr std::int64_t  k_MILLISECONDS_PER_DAY   = 86400000;

    // The data type of each kind (0-14) and of each extended kind, one
    // nibble each, kind 0 lowest (checked against the type table in the
    // implementation).
    static constexpr std::uint64_t k_KIND_TYPES     = 0x0C3CBA1987633432ULL;
    static constexpr std::uint64_t k_EXTENDED_TYPES = 0x00FFFEA98C3552DDULL;

    explicit constexpr Datum(std::uint64_t word, void *pointer = nullptr)
    : d_word(word)
    , d_pointer_p(pointer)
    {}

    // The tagged word of an inline string of `length` (0-6) bytes, bytes
    // still zero.
    static constexpr std::uint64_t inlineStringWord(int length)
    {
        return length == k_MAX_INLINE_STRING_LENGTH
                   ? tagWord(e_KIND_STRING6)
                   : tagWord(e_KIND_SHORT_STRING)
                         | std::uint64_t(length) << 40;
    }

    // The `length` (0-6) bytes at `bytes` as the low bytes of a word,
    // without reading past them: two overlapping loads.
    static std::uint64_t loadShortString(const char *bytes, int length)
    {
        if (length >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, bytes, 4);
            std::memcpy(&tail, bytes + length - 4, 4);
            return head | std::uint64_t(tail) << 8 * (length - 4);
        }
        if (length >= 2) {
            std::uint16_t head, tail;
            std::memcpy(&head, bytes, 2);
            std::memcpy(&tail, bytes + length - 2, 2);
            return head | std::uint64_t(tail) << 8 * (length - 2);
        }
        return length == 1 ? static_cast<unsigned char>(bytes[0]) : 0;
    }

    static constexpr std::int64_t signExtend48(std::uint64_t word)
    {
        return std::int64_t(word << 16) >> 16;
    }

    // The out-of-line halves of the creators and accessors above.
    static Datum copyStringBlock(const char       *bytes,
                                 std::size_t       length,
                                 kyrma::Allocator *allocator);
    static Datum createInteger64Block(std::int64_t      value,
                                      kyrma::Allocator *allocator);
    static Datum createStringRefBlock(const char       *bytes,
                                      int               length,
                                      kyrma::Allocator *allocator);
    static Datum createDatetimeBlock(std::uint64_t     representation,
                                     kyrma::Allocator *allocator);
    static Datum createDatetimeIntervalBlock(int               days,
                                             std::int64_t      microseconds,
                                             kyrma::Allocator *allocator);
    static void  destroyBlocks(const Datum &datum, kyrma::Allocator *allocator);
    static DataType typeOfInvalidExtendedKind(unsigned extendedKind);
    std::string_view stringOfRefBlock() const;
    DatumArrayRef    arrayOfReference() const;
    static Datum     cloneArray(const DatumArrayRef &array,
                                kyrma::Allocator    *allocator);
    static Datum     cloneMap(const DatumMapRef &map,
                              kyrma::Allocator  *allocator);
    void             printValue(std::ostream &stream) const;

    std::uint64_t d_word;       // the value word
    void         *d_pointer_p;  // block or referenced data; null otherwise
};

// The composite blocks, which the array and map builders fill and
// `kemd::Datum::destroy` walks:
// - ARRAY (kind 12, pointer null for the empty array): a header slot of one
//   `Datum` whose first 32 bits are the length n (signed), then the
//   elements; slots past n hold zero bits.
// - MAP (extended kinds 0 and 1, pointer null for the empty map): a header
//   of one `DatumMapEntry` (signed 32-bit size n at byte 0, sorted flag at
//   byte 4, owns-keys flag at byte 5), then the entries; a map that owns its
//   keys (extended kind 1) keeps their bytes in a key area after the
//   entries.
//
// An entry of a map block: the key bytes [keyBegin, keyEnd), not owned by
// the entry, and the value datum, which the map owns.
class DatumMapEntry {
  public:
    DatumMapEntry() = default;
    DatumMapEntry(std::string_view key, const Datum &value)
    : d_keyBegin_p(key.data())
    , d_keyEnd_p(key.data() + key.size())
    , d_value(value)
    {}

    std::string_view key() const
    {
        return std::string_view(d_keyBegin_p,
                                std::size_t(d_keyEnd_p - d_keyBegin_p));
    }
    const Datum &value() const { return d_value; }

  private:
    const char *d_keyBegin_p;
    const char *d_keyEnd_p;
    Datum       d_value;
};

// A view of the elements of an ARRAY datum (`Datum::theArray`): valid as
// long as the datum's block lives.
class DatumArrayRef {
  public:
    DatumArrayRef() = default;
    DatumArrayRef(const Datum *data, int length)
    : d_data_p(data)
    , d_length(length)
    {}

    const Datum *data() const { return d_data_p; }
    int          length() const { return d_length; }

    // Requires 0 <= `index` < `length()`.
    const Datum &operator[](int index) const { return d_data_p[index]; }

    const Datum *begin() const { return d_data_p; }
    const Datum *end() const { return d_data_p + d_length; }

  private:
    const Datum *d_data_p = nullptr;
    int          d_length = 0;
};

// A view of the entries of a MAP datum (`Datum::theMap`), in their stored
// order, with the block's two flags: valid as long as the datum's block
// lives.
//
// Key order (sorting and the sorted search): byte by byte as unsigned bytes
// over the shorter length, then the shorter key first; this is the order of
// `std::string_view`'s comparison.
class DatumMapRef {
  public:
    DatumMapRef() = default;
    DatumMapRef(const DatumMapEntry *data, int size, bool sorted,
                bool ownsKeys)
    : d_data_p(data)
    , d_size(size)
    , d_sorted(sorted)
    , d_ownsKeys(ownsKeys)
    {}

    const DatumMapEntry *data() const { return d_data_p; }
    int                  size() const { return d_size; }
    bool                 isSorted() const { return d_sorted; }
    bool                 ownsKeys() const { return d_ownsKeys; }

    // Requires 0 <= `index` < `size()`.
    const DatumMapEntry &operator[](int index) const;

    const DatumMapEntry *begin() const { return d_data_p; }
    const DatumMapEntry *end() const;

    // The value of the entry with `key`, or null: `findSorted` for a sorted
    // map, else `findUnsorted`.
    const Datum *find(std::string_view key) const
    {
        return d_sorted ? findSorted(key) : findUnsorted(key);
    }

    // Binary search; requires the entries in key order.  Among equal keys
    // the first in that order is found.
    const Datum *findSorted(std::string_view key) const;

    // The value of the first entry, in stored order, whose key has the same
    // bytes as `key`, or null.
    const Datum *findUnsorted(std::string_view key) const;

  private:
    const DatumMapEntry *d_data_p   = nullptr;
    int                  d_size     = 0;
    bool                 d_sorted   = false;
    bool                 d_ownsKeys = false;
};

// One-line output (level 0, spacesPerLevel -1) of each printable type.
std::ostream &operator<<(std::ostream &stream, const Datum &datum);
std::ostream &operator<<(std::ostream &stream, const DatumError &error);
std::ostream &operator<<(std::ostream &stream, const DatumUdt &udt);
std::ostream &operator<<(std::ostream &stream, const DatumBinaryRef &binary);

// ============================================================================
//                           inline definitions
// ============================================================================

inline DatumArrayRef Datum::theArray() const
{
    if (kind() != e_KIND_ARRAY) {
        return arrayOfReference();
    }
    if (!d_pointer_p) {
        return DatumArrayRef();
    }
    // The length is the first 32 bits of the header slot.
    const Datum *header = static_cast<const Datum *>(d_pointer_p);
    std::int32_t length;
    std::memcpy(&length, header, sizeof length);
    return DatumArrayRef(header + 1, length);
}

inline DatumMapRef Datum::theMap() const
{
    if (!d_pointer_p) {
        return DatumMapRef();
    }
    // Header: signed 32-bit size, sorted flag byte, owns-keys flag byte.
    const char  *header = static_cast<const char *>(d_pointer_p);
    std::int32_t size;
    std::memcpy(&size, header, sizeof size);
    return DatumMapRef(reinterpret_cast<const DatumMapEntry *>(header) + 1,
                       size, header[4] != 0, size != 0 && header[5] != 0);
}

inline const DatumMapEntry &DatumMapRef::operator[](int index) const
{
    return d_data_p[index];
}

inline const DatumMapEntry *DatumMapRef::end() const
{
    return d_data_p + d_size;
}

}  // namespace kemd

#endif
