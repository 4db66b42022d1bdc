/*
 * Implements the parts of `Value` that deal with payloads built inside its byte buffer, and its
 * comparison and printing. The kind tag decides which object lives in the buffer, so setters,
 * copies, moves and releases must keep tag and payload in step; `visitShared` turns the tag into a
 * static type for them. Equality and ordering first compare kinds, then the payloads, and recurse
 * into sequences, as printing does.
 */
#include <ryhzx_value.h>

#include <ryhzx_error.h>
#include <ryhzx_foreignfunction.h>
#include <ryhzx_range.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>

namespace ryhzx {
namespace {

// The exact types built in `d_payload`. Construction, access and destruction of a kind must name
// the same type.
typedef std::shared_ptr<const ValueVector> SequencePtr;
typedef std::shared_ptr<ForeignFunction>   ForeignFunctionPtr;
typedef std::shared_ptr<Range>             RangePtr;

// `T` must be the type of the object now living in the buffer. `std::launder` is needed because
// that object was created by placement new in an array of bytes.
template <class T>
T *payloadAs(unsigned char *payload)
{
    return std::launder(reinterpret_cast<T *>(payload));
}

template <class T>
const T *payloadAs(const unsigned char *payload)
{
    return std::launder(reinterpret_cast<const T *>(payload));
}

// Applies `visit` to the shared payload of a value of `kind` (one of the
// four shared kinds) as its typed object.
template <class Visit>
void visitShared(std::uint32_t kind, Visit &&visit)
{
    switch (kind) {
      case Value::e_SEQUENCE:         visit(static_cast<SequencePtr *>(nullptr)); break;
      case Value::e_FOREIGN_FUNCTION: visit(static_cast<ForeignFunctionPtr *>(nullptr)); break;
      case Value::e_RANGE:            visit(static_cast<RangePtr *>(nullptr)); break;
      default:                        visit(static_cast<Error *>(nullptr)); break;
    }
}

// Unsigned byte order up to the first zero byte: <0, 0 or >0.
int compareTexts(const ryhzx::WorksheetSharedRep *lhs,
                 const ryhzx::WorksheetSharedRep *rhs)
{
    if (lhs == rhs) {
        return 0;
    }
    // The bytes end with a zero byte, and strcmp compares unsigned bytes.
    return std::strcmp(lhs->d_data_p, rhs->d_data_p);
}

// Element by element, after a shortcut for two pointers to the same vector. The shortcut shows
// with NaN: a sequence holding one equals itself, but not a separate copy. A null pointer equals
// only another null, not an empty sequence.
bool sequencesEqual(const SequencePtr &lhs, const SequencePtr &rhs)
{
    if (lhs == rhs) {
        return true;
    }
    if (!lhs || !rhs || lhs->size() != rhs->size()) {
        return false;
    }
    for (std::size_t i = 0; i < lhs->size(); ++i) {
        if (!((*lhs)[i] == (*rhs)[i])) {
            return false;
        }
    }
    return true;
}

// Lexicographic order: the first pair that differs decides, so [1,5] is less than [2]; if one is a
// prefix of the other the shorter comes first, so [1] is less than [1,0]. A null sequence comes
// before any other, even an empty one.
bool sequenceLess(const SequencePtr &lhs, const SequencePtr &rhs)
{
    if (!lhs || !rhs) {
        return !lhs && rhs;
    }
    const std::size_t common = std::min(lhs->size(), rhs->size());
    for (std::size_t i = 0; i < common; ++i) {
        const Value &a = (*lhs)[i];
        const Value &b = (*rhs)[i];
        if (a < b) {
            return true;
        }
        if (b < a) {
            return false;
        }
    }
    return lhs->size() < rhs->size();
}

// Looks only at the presence of details and the number of frames; two errors with different
// messages and one frame each are equal.
bool errorsEqual(const Error &lhs, const Error &rhs)
{
    if (lhs.hasDetails() != rhs.hasDetails()) {
        return false;
    }
    return !lhs.hasDetails() || lhs.numFrames() == rhs.numFrames();
}

// Errors without details come first, then those with fewer frames. Neither is less than the other
// just where `errorsEqual` holds.
bool errorLess(const Error &lhs, const Error &rhs)
{
    if (lhs.hasDetails() != rhs.hasDetails()) {
        return !lhs.hasDetails();
    }
    return lhs.numFrames() < rhs.numFrames();
}

void printNumber(std::ostream &stream, double x)
{
    const double magnitude = std::fabs(x);
    // Share of the fraction in the whole number: 2.5 gives 0.2 and prints in fixed notation,
    // 12345.5 gives about 0.00004 and prints with up to 20 digits. Zero, infinity and NaN make
    // this NaN, whose comparison below is false, so they take the fixed branch.
    const double share     = (magnitude - std::floor(magnitude)) / magnitude;
    char         buffer[400];
    std::to_chars_result printed;
    if (x != 0 && share < 0.0001) {
        // Whole or nearly whole: all the digits a double has.
        stream.precision(20);
        printed = std::to_chars(buffer, buffer + sizeof buffer, x,
                                std::chars_format::general, 20);
    }
    else {
        // Here |x| is below 10000 (or not finite): short in fixed notation.
        std::streamsize precision = stream.precision();
        // The cap keeps the output inside `buffer`: a sign, four digits, a point and 300 decimals
        // need 306 characters. A negative precision falls back to 6.
        if (precision < 0 || precision > 300) {
            precision = precision < 0 ? 6 : 300;
        }
        printed = std::to_chars(buffer, buffer + sizeof buffer, x,
                                std::chars_format::fixed, int(precision));
    }
    // Written unformatted, so the stream's width, fill and locale have no effect on numbers.
    stream.write(buffer, printed.ptr - buffer);
}

}  // namespace

void Value::setInterval(std::int64_t days, std::int64_t microseconds)
{
    kemt::DatetimeInterval interval;
    interval.setInterval(days, microseconds);
    setInterval(interval);
}

// The pointer arrives by value, so it keeps its vector alive even if `reset` drops the last other
// reference to it. The kind is set last, once the payload exists.
void Value::setSequence(std::shared_ptr<const ValueVector> sequence)
{
    reset();
    ::new (d_payload) SequencePtr(std::move(sequence));
    d_kind = e_SEQUENCE;
}

void Value::setForeignFunction(std::shared_ptr<ForeignFunction> function)
{
    reset();
    ::new (d_payload) ForeignFunctionPtr(std::move(function));
    d_kind = e_FOREIGN_FUNCTION;
}

void Value::setRange(std::shared_ptr<Range> range)
{
    reset();
    ::new (d_payload) RangePtr(std::move(range));
    d_kind = e_RANGE;
}

void Value::setError(const Error &error)
{
    // A copy first: `error` may be this value's own payload.
    Error copy(error);
    reset();
    ::new (d_payload) Error(std::move(copy));
    d_kind = e_ERROR;
}

// Valid only for kind `e_ERROR`; the reference points into this value and ends with its payload.
const Error &Value::error() const
{
    KYRS_ASSERT(d_kind == e_ERROR);
    return *payloadAs<Error>(d_payload);
}

// `d_kind` must already be the kind of `original`, and the buffer must hold no live object, since
// the copy is constructed over it. For the pointer kinds only the reference is copied, so both
// values share one object.
void Value::copySharedFrom(const Value &original)
{
    visitShared(d_kind, [&](auto *tag) {
        typedef std::remove_pointer_t<decltype(tag)> T;
        ::new (d_payload) T(*payloadAs<T>(original.d_payload));
    });
}

// `d_kind` must already be set here too. The source object is destroyed as well as moved from, so
// the caller must then mark `original` as nil, or its payload would be destroyed twice.
void Value::moveSharedFrom(Value *original) noexcept
{
    visitShared(d_kind, [&](auto *tag) {
        typedef std::remove_pointer_t<decltype(tag)> T;
        T *source = payloadAs<T>(original->d_payload);
        ::new (d_payload) T(std::move(*source));
        source->~T();
    });
}

// Expects a text or a shared kind; any other would be destroyed as an `Error`. For a text the kind
// is left as it is, so the caller must overwrite it.
void Value::releasePayload()
{
    if (d_kind == e_TEXT) {
        ryhzx::WorksheetSharedRep::release(textRepRaw());
        return;
    }
    // Nil first: a payload whose release reaches this value again sees it
    // empty.
    const std::uint32_t kind = d_kind;
    d_kind                   = e_NIL;
    visitShared(kind, [&](auto *tag) {
        typedef std::remove_pointer_t<decltype(tag)> T;
        payloadAs<T>(d_payload)->~T();
    });
}

void Value::assignSlow(const Value &rhs)
{
    // The copy holds the new payload before the old one is released, so a
    // value assigned a value it (indirectly) owns stays valid.
    Value copy(rhs);
    *this = std::move(copy);
}

Value &Value::moveAssignSlow(Value *other) noexcept
{
    Value &rhs = *other;
    if (this != &rhs) {
        // Taken out first: `rhs` may live in what this value releases.
        Value taken(std::move(rhs));
        reset();
        d_kind = taken.d_kind;
        // Shared payloads are real objects and need their move constructor. For the other kinds
        // the bytes are the whole state; a text hands over its reference this way without touching
        // the count.
        if (isShared(d_kind)) {
            moveSharedFrom(&taken);
        }
        else {
            std::memcpy(d_payload, taken.d_payload, sizeof d_payload);
        }
        // The payload now belongs to this value; nil keeps the destructor of `taken` from
        // releasing it.
        taken.d_kind = e_NIL;
    }
    return *this;
}

// The kind is the index, so the names must stay in the order of the enumerators. A number outside
// the table gives "Nil".
const char *Value::typeName(unsigned kind)
{
    static const char *const k_NAMES[k_NUM_KINDS] = {
        "Nil",     "Real",    "Time",     "Datetime", "Date",
        "Text",    "Logical", "Unknown",  "Sequence", "Unknown",
        "Unknown", "Unknown", "Error"};
    return kind < k_NUM_KINDS ? k_NAMES[kind] : "Nil";
}

// Nothing is converted between kinds: the number 1 and the logical true are unequal. Foreign
// functions and ranges are equal only if they are the same object.
bool operator==(const Value &lhs, const Value &rhs)
{
    if (lhs.kind() != rhs.kind()) {
        return false;
    }
    switch (lhs.kind()) {
      case Value::e_NIL:              return true;
      case Value::e_NUMBER:           return lhs.number() == rhs.number();
      case Value::e_INTERVAL:         return lhs.interval() == rhs.interval();
      case Value::e_DATETIME:         return lhs.datetime() == rhs.datetime();
      case Value::e_DATE:             return lhs.date() == rhs.date();
      case Value::e_TEXT:
        return compareTexts(lhs.textRep(), rhs.textRep()) == 0;
      case Value::e_LOGICAL:          return lhs.logical() == rhs.logical();
      case Value::e_USER_POINTER:
        return lhs.userPointer() == rhs.userPointer();
      case Value::e_SEQUENCE:
        return sequencesEqual(lhs.sequence(), rhs.sequence());
      case Value::e_PRIMITIVE:        return lhs.primitive() == rhs.primitive();
      case Value::e_FOREIGN_FUNCTION:
        return lhs.foreignFunction().get() == rhs.foreignFunction().get();
      case Value::e_RANGE:            return lhs.range().get() == rhs.range().get();
      case Value::e_ERROR:            return errorsEqual(lhs.error(), rhs.error());
    }
    return false;
}

// Different kinds order by their enumerator values, so a mixed sequence can be sorted. Pointers go
// through `std::less`, which gives a total order where the built-in `<` on unrelated pointers does
// not.
bool operator<(const Value &lhs, const Value &rhs)
{
    if (lhs.kind() != rhs.kind()) {
        return lhs.kind() < rhs.kind();
    }
    switch (lhs.kind()) {
      case Value::e_NIL:              return false;
      case Value::e_NUMBER:           return lhs.number() < rhs.number();
      case Value::e_INTERVAL:         return lhs.interval() < rhs.interval();
      case Value::e_DATETIME:         return lhs.datetime() < rhs.datetime();
      case Value::e_DATE:             return lhs.date() < rhs.date();
      case Value::e_TEXT:
        return compareTexts(lhs.textRep(), rhs.textRep()) < 0;
      case Value::e_LOGICAL:          return !lhs.logical() && rhs.logical();
      case Value::e_USER_POINTER:
        return std::less<void *>()(lhs.userPointer(), rhs.userPointer());
      case Value::e_SEQUENCE:
        return sequenceLess(lhs.sequence(), rhs.sequence());
      case Value::e_PRIMITIVE:
        return std::less<void *>()(reinterpret_cast<void *>(lhs.primitive()),
                                   reinterpret_cast<void *>(rhs.primitive()));
      case Value::e_FOREIGN_FUNCTION:
        return std::less<ForeignFunction *>()(lhs.foreignFunction().get(),
                                              rhs.foreignFunction().get());
      case Value::e_RANGE:
        return std::less<Range *>()(lhs.range().get(), rhs.range().get());
      case Value::e_ERROR:            return errorLess(lhs.error(), rhs.error());
    }
    return false;
}

// Both values must have the same kind. Numbers use `<=` directly because of NaN: it is not less
// than or equal to 1, yet `!(1 < NaN)` would be true.
bool Value::lessOrEqual(const Value &lhs, const Value &rhs)
{
    KYRS_ASSERT(lhs.kind() == rhs.kind());
    switch (lhs.kind()) {
      case e_NIL:    return true;
      case e_NUMBER: return lhs.number() <= rhs.number();
      case e_TEXT:
        return compareTexts(lhs.textRep(), rhs.textRep()) <= 0;
      default:       return !(rhs < lhs);
    }
}

std::ostream &operator<<(std::ostream &stream, const Value &value)
{
    switch (value.kind()) {
      case Value::e_NIL:      return stream << '?';
      case Value::e_NUMBER:   printNumber(stream, value.number()); return stream;
      case Value::e_INTERVAL: return stream << value.interval();
      case Value::e_DATETIME: return stream << value.datetime();
      case Value::e_DATE:     return stream << value.date();
      case Value::e_TEXT: {
        // The bytes are written as they are, without escapes, so a quote or NUL inside the text
        // appears unchanged in the output.
        const std::string_view text = value.textView();
        stream << '"';
        stream.write(text.data(), std::streamsize(text.size()));
        return stream << '"';
      }
      case Value::e_LOGICAL:  return stream << (value.logical() ? "true" : "false");
      case Value::e_USER_POINTER:
        return stream << "<user data>(" << value.userPointer() << ')';
      case Value::e_SEQUENCE: {
        stream << '[';
        // A null sequence prints as "[]", like an empty one. Elements come back through this
        // operator, so nested sequences keep their brackets and texts their quotes: [1,"a"].
        if (const SequencePtr &sequence = value.sequence()) {
            for (std::size_t i = 0; i < sequence->size(); ++i) {
                if (i != 0) {
                    stream << ',';
                }
                stream << (*sequence)[i];
            }
        }
        return stream << ']';
      }
      case Value::e_PRIMITIVE:
        return stream << "<<prim "
                      << reinterpret_cast<void *>(value.primitive()) << ">>";
      case Value::e_FOREIGN_FUNCTION:
        return stream << static_cast<const void *>(value.foreignFunction().get());
      case Value::e_RANGE:
        return stream << static_cast<const void *>(value.range().get());
      case Value::e_ERROR:    return stream << value.error();
    }
    return stream;
}

}  // namespace ryhzx
