#ifndef INCLUDED_RYHZX_VALUE
#define INCLUDED_RYHZX_VALUE

// The value that worksheet formulas compute with: every argument and result
// of a worksheet function, every cell value, every constant of a compiled
// formula.  A tagged union of 13 kinds, by index:
//
//   0 nil            1 number (double)     2 interval    3 datetime
//   4 date           5 text                6 logical     7 user pointer
//   8 sequence       9 primitive (handler) 10 foreign function
//   11 range         12 error
//
// Scalars live inline; a text holds one count of a shared representation
// (plain count); sequences, foreign functions, ranges and errors are shared
// pointers (atomic counts).  Copying never copies a payload, so a value is
// cheap to copy: 24 bytes, no allocation.
//
// An interval is kept normalised (days and microseconds of one sign, less
// than a day of microseconds); a datetime in its current representation.
//
// Equality and order: kinds order by index; within a kind, see
// `operator==` and `operator<` below (NaN is neither equal nor less).
//
// Requires: accessors are called on values of their kind (contract checks).
// Thread safety: a value and the values sharing its payload belong to one
// thread; the shared pointers count atomically, but their objects are not
// locked.
//
//   ryhzx::Value v;
//   v.setNumber(2.5);
//   ryhzx::Value w = v;                 // no allocation
//   if (v == w && !(v < w)) { std::cout << v; }   // 2.500000

#include <ryhzx_string.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>

#include <kyrs_assert.h>

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Runtime;
}

namespace ryhzx {

class Error;
class ForeignFunction;
class Range;
class Value;

// The payload of a nil value.
struct nil_t {};

// The vector a sequence shares.
typedef std::pmr::vector<Value> ValueVector;

// A built-in worksheet function (a handler of the function table): fills
// `result` from the `count` values at `arguments` and returns 0, or puts an
// error value in `result` and returns non-zero.  `name` is for error texts
// (empty or null from the evaluator); with `details` clear, errors carry no
// frame.  `runtime` makes texts and error frames; `temporary` (null: the
// default allocator) serves short-lived storage.
typedef int (*Prim)(Value             *result,
                    const char        *name,
                    bool               details,
                    const Value       *arguments,
                    unsigned           count,
                    ryhzx::Runtime    *runtime,
                    kyrma::Allocator  *temporary);

class Value {
  public:
    enum Kind : std::uint32_t {
        e_NIL              = 0,
        e_NUMBER           = 1,
        e_INTERVAL         = 2,
        e_DATETIME         = 3,
        e_DATE             = 4,
        e_TEXT             = 5,
        e_LOGICAL          = 6,
        e_USER_POINTER     = 7,
        e_SEQUENCE         = 8,
        e_PRIMITIVE        = 9,
        e_FOREIGN_FUNCTION = 10,
        e_RANGE            = 11,
        e_ERROR            = 12
    };
    static constexpr unsigned k_NUM_KINDS = 13;

    // Nil.
    Value() noexcept : d_kind(e_NIL) {}

    Value(const Value &original) : d_kind(original.d_kind)
    {
        if (isShared(d_kind)) {
            copySharedFrom(original);
        }
        else {
            std::memcpy(d_payload, original.d_payload, sizeof d_payload);
            if (d_kind == e_TEXT) {
                ryhzx::WorksheetSharedRep::acquire(textRepRaw());
            }
        }
    }

    // Leaves `original` nil.
    Value(Value &&original) noexcept : d_kind(original.d_kind)
    {
        if (isShared(d_kind)) {
            moveSharedFrom(&original);
        }
        else {
            std::memcpy(d_payload, original.d_payload, sizeof d_payload);
        }
        original.d_kind = e_NIL;
    }

    Value &operator=(const Value &rhs)
    {
        if (!isShared(rhs.d_kind) && !isShared(d_kind)) {
            // Scalars and texts: the new text is counted before the old one
            // is released, so assigning a value to itself is safe.
            if (rhs.d_kind == e_TEXT) {
                ryhzx::WorksheetSharedRep::acquire(rhs.textRepRaw());
            }
            if (d_kind == e_TEXT) {
                ryhzx::WorksheetSharedRep::release(textRepRaw());
            }
            std::memcpy(d_payload, rhs.d_payload, sizeof d_payload);
            d_kind = rhs.d_kind;
        }
        else if (this != &rhs) {
            assignSlow(rhs);
        }
        return *this;
    }

    // Leaves `rhs` nil (unless it is this value).
    Value &operator=(Value &&rhs) noexcept
    {
        // A scalar or a text over a value that holds nothing to release:
        // the payload changes hands, no count changes.
        if (!isShared(rhs.d_kind) && !needsRelease(d_kind) && this != &rhs) {
            std::memcpy(d_payload, rhs.d_payload, sizeof d_payload);
            d_kind     = rhs.d_kind;
            rhs.d_kind = e_NIL;
            return *this;
        }
        return moveAssignSlow(&rhs);
    }

    ~Value()
    {
        if (needsRelease(d_kind)) {
            releasePayload();
        }
    }

    // Releases the payload; the value becomes nil.
    void reset()
    {
        if (needsRelease(d_kind)) {
            releasePayload();
        }
        d_kind = e_NIL;
    }

    // Typed assignments: the value releases what it held and takes the
    // kind and the payload.

    void setNumber(double number)
    {
        setScalar(e_NUMBER, &number, sizeof number);
    }

    // The interval, stored normalised.
    void setInterval(const kemt::DatetimeInterval &interval)
    {
        unsigned char payload[12];
        const std::int64_t microseconds = interval.microseconds();
        const std::int32_t days         = interval.days();
        std::memcpy(payload, &microseconds, 8);
        std::memcpy(payload + 8, &days, 4);
        setScalar(e_INTERVAL, payload, sizeof payload);
    }

    // The interval `days` + `microseconds` (any signs), normalised; the
    // days must fit in 32 bits.
    void setInterval(std::int64_t days, std::int64_t microseconds);

    // The datetime in its current representation.
    void setDatetime(const kemt::Datetime &datetime)
    {
        const std::uint64_t word = datetime.checkedRepresentation();
        setScalar(e_DATETIME, &word, sizeof word);
    }

    void setDate(const kemt::Date &date)
    {
        const std::int32_t serial = date.serialDate();
        setScalar(e_DATE, &serial, sizeof serial);
    }

    // Holds one more count of `text`'s representation.
    void setText(const string &text) { setText(text.rep()); }

    // Holds one count of `rep` (null: the empty text).
    void setText(ryhzx::WorksheetSharedRep *rep)
    {
        if (!rep) {
            rep = ryhzx::WorksheetSharedRep::empty();
        }
        ryhzx::WorksheetSharedRep::acquire(rep);
        reset();
        std::memcpy(d_payload, &rep, sizeof rep);
        d_kind = e_TEXT;
    }

    void setLogical(bool value)
    {
        const unsigned char byte = value ? 1 : 0;
        setScalar(e_LOGICAL, &byte, 1);
    }

    void setUserPointer(void *pointer)
    {
        setScalar(e_USER_POINTER, &pointer, sizeof pointer);
    }

    void setSequence(std::shared_ptr<const ValueVector> sequence);

    void setPrimitive(Prim handler)
    {
        setScalar(e_PRIMITIVE, &handler, sizeof handler);
    }

    void setForeignFunction(std::shared_ptr<ForeignFunction> function);
    void setRange(std::shared_ptr<Range> range);
    void setError(const Error &error);

    // Kind and payloads

    Kind kind() const noexcept { return Kind(d_kind); }
    bool isNil() const noexcept { return d_kind == e_NIL; }
    bool isError() const noexcept { return d_kind == e_ERROR; }

    double number() const
    {
        KYRS_ASSERT(d_kind == e_NUMBER);
        return load<double>(0);
    }

    kemt::DatetimeInterval interval() const
    {
        KYRS_ASSERT(d_kind == e_INTERVAL);
        return kemt::DatetimeInterval::fromDaysAndMicroseconds(
            load<std::int32_t>(8), load<std::int64_t>(0));
    }

    kemt::Datetime datetime() const
    {
        KYRS_ASSERT(d_kind == e_DATETIME);
        return kemt::Datetime::fromRepresentation(load<std::uint64_t>(0));
    }

    kemt::Date date() const
    {
        KYRS_ASSERT(d_kind == e_DATE);
        return kemt::Date::fromSerialDate(load<std::int32_t>(0));
    }

    // The text, holding one more count.
    string text() const { return string(textRep()); }

    // The text's representation, its count unchanged.
    ryhzx::WorksheetSharedRep *textRep() const
    {
        KYRS_ASSERT(d_kind == e_TEXT);
        return textRepRaw();
    }

    // The text's bytes.
    std::string_view textView() const
    {
        const ryhzx::WorksheetSharedRep *rep = textRep();
        return std::string_view(rep->d_data_p, std::size_t(rep->d_length));
    }

    bool logical() const
    {
        KYRS_ASSERT(d_kind == e_LOGICAL);
        return load<unsigned char>(0) != 0;
    }

    void *userPointer() const
    {
        KYRS_ASSERT(d_kind == e_USER_POINTER);
        return load<void *>(0);
    }

    const std::shared_ptr<const ValueVector> &sequence() const
    {
        KYRS_ASSERT(d_kind == e_SEQUENCE);
        return *std::launder(
            reinterpret_cast<const std::shared_ptr<const ValueVector> *>(
                d_payload));
    }

    Prim primitive() const
    {
        KYRS_ASSERT(d_kind == e_PRIMITIVE);
        return load<Prim>(0);
    }

    const std::shared_ptr<ForeignFunction> &foreignFunction() const
    {
        KYRS_ASSERT(d_kind == e_FOREIGN_FUNCTION);
        return *std::launder(
            reinterpret_cast<const std::shared_ptr<ForeignFunction> *>(
                d_payload));
    }

    const std::shared_ptr<Range> &range() const
    {
        KYRS_ASSERT(d_kind == e_RANGE);
        return *std::launder(
            reinterpret_cast<const std::shared_ptr<Range> *>(d_payload));
    }

    const Error &error() const;

    // The type name of kind `kind` as the "typename" function gives it
    // ("Nil", "Real", "Time", "Datetime", "Date", "Text", "Logical",
    // "Unknown", "Sequence", "Unknown", "Unknown", "Unknown", "Error");
    // "Nil" for any other number.
    static const char *typeName(unsigned kind);

    // Whether `lhs` <= `rhs`, two values of the same kind (requires it), by
    // the order's rules for the kind: nil <= nil; numbers by "<=" (false
    // with NaN); texts and sequences when not greater.
    static bool lessOrEqual(const Value &lhs, const Value &rhs);

  private:
    static constexpr std::uint32_t k_SHARED_MASK =
        1u << e_SEQUENCE | 1u << e_FOREIGN_FUNCTION | 1u << e_RANGE
        | 1u << e_ERROR;

    static bool isShared(std::uint32_t kind) noexcept
    {
        return (1u << kind) & k_SHARED_MASK;
    }
    static bool needsRelease(std::uint32_t kind) noexcept
    {
        return ((1u << kind) & (k_SHARED_MASK | 1u << e_TEXT)) != 0;
    }

    template <class T>
    T load(std::size_t offset) const noexcept
    {
        T value;
        std::memcpy(&value, d_payload + offset, sizeof value);
        return value;
    }

    ryhzx::WorksheetSharedRep *textRepRaw() const noexcept
    {
        return load<ryhzx::WorksheetSharedRep *>(0);
    }

    void setScalar(Kind kind, const void *payload, std::size_t size)
    {
        if (needsRelease(d_kind)) {
            releasePayload();
        }
        std::memcpy(d_payload, payload, size);
        d_kind = kind;
    }

    // Out of line: the shared kinds and the general assignment.
    void copySharedFrom(const Value &original);
    void moveSharedFrom(Value *original) noexcept;
    Value &moveAssignSlow(Value *rhs) noexcept;
    void assignSlow(const Value &rhs);
    void releasePayload();

    alignas(8) unsigned char d_payload[16];
    std::uint32_t            d_kind;
};

// Equality: different kinds are unequal; numbers by IEEE equality (NaN
// unequal to everything); intervals, datetimes, dates and logicals by value;
// texts by their bytes up to the first zero byte; user pointers,
// primitives, foreign functions and ranges by address; sequences element by
// element (the same vector, or both null, is equal); errors: both without
// details equal, one with and one without unequal, else by the number of
// frames (messages are not compared).
bool operator==(const Value &lhs, const Value &rhs);

// Order: by kind index, then within the kind: numbers by "<"; intervals by
// days, then microseconds; datetimes and dates chronologically; texts as
// unsigned bytes up to the first zero byte, a proper prefix first; false
// before true; user pointers, primitives, foreign functions and ranges by
// address; sequences lexicographically (the shorter first on a common
// prefix, a null one first); errors: without details first, then fewer
// frames first.  Nil is not less than nil.
bool operator<(const Value &lhs, const Value &rhs);

// Writes `value`: nil "?"; a number in general notation with precision 20
// (left on the stream) when it is not 0 and its fractional part is below
// 1/10000 of it, else in fixed notation with the stream's precision; the
// text forms of intervals, datetimes and dates; a text in double quotes;
// "true" or "false"; "<user data>(" address ")"; a sequence as "[" its
// elements separated by "," "]"; "<<prim " address ">>"; the address of a
// foreign function or a range; an error as its frames (see ryhzx_error.h).
// Numbers are formatted without regard to the stream's locale.
std::ostream &operator<<(std::ostream &stream, const Value &value);

}  // namespace ryhzx

#endif
