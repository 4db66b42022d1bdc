/*
 * Turns a sequence of write calls into a tree of named values that grows in place inside the
 * caller's argument list. Scalar writes get a slot from `addValue`, which appends to the container
 * `top` reports, and then fill it; `beginObject` and `beginArray` also push the new container, so
 * later writes land there until the handle's release runs `pop`. The stack holds raw pointers into
 * the tree, which stay valid because a container takes no new elements while one nested in it is
 * open. Datums bypass the stack: `DatumConverter` recurses over them and fills a single slot.
 */
#include <tuca_xsdargumentwriter.h>

#include <nyqt_namedargument.h>
#include <nyqt_namedvalue.h>

#include <kemd_datum.h>
#include <kemdfp_decimalcore.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <string>

namespace tuca {
namespace {

const std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;

// Flattens an interval to one signed count: 1 day and 7 microseconds give 86400000007, -1 day and
// -1 microsecond give -86400000001. The arithmetic is 64-bit because a single day already exceeds
// the 32-bit range.
std::int64_t totalMicroseconds(const kemt::DatetimeInterval &interval)
{
    return std::int64_t(interval.days()) * k_MICROSECONDS_PER_DAY
         + interval.microseconds();
}

}  // namespace

// Fills from the right, lowest four bits first. Exactly 16 characters are stored, leading zeros
// included and no terminator, so the caller supplies 16 bytes and carries the length itself.
void XsdArgumentWriter::DatumConverter::toHex(char         *digits,
                                              std::uint64_t dpd)
{
    static const char k_DIGITS[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i, dpd >>= 4) {
        digits[i] = k_DIGITS[dpd & 0xF];
    }
}

void XsdArgumentWriter::DatumConverter::convert(nyqt::NamedValue  *result,
                                                const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:
        result->reset();
        break;
      case kemd::Datum::e_INTEGER:
        result->makeInteger(datum.theInteger());
        break;
      case kemd::Datum::e_INTEGER64:
        result->makeInteger64(datum.theInteger64());
        break;
      case kemd::Datum::e_DOUBLE:
        result->makeReal(datum.theDouble());
        break;
      case kemd::Datum::e_BOOLEAN:
        result->makeBoolean(datum.theBoolean());
        break;
      case kemd::Datum::e_STRING:
        result->makeString(datum.theString());
        break;
      // The target types pair a value with an offset. It is 0 here as in `writeDate`, `writeTime`
      // and `writeDatetime`, so a value is recorded alike whichever way it arrives.
      case kemd::Datum::e_DATE:
        result->makeDate(kemt::DateTz(datum.theDate(), 0));
        break;
      case kemd::Datum::e_TIME:
        result->makeTime(kemt::TimeTz(datum.theTime(), 0));
        break;
      case kemd::Datum::e_DATETIME:
        result->makeDatetime(kemt::DatetimeTz(datum.theDatetime(), 0));
        break;
      case kemd::Datum::e_DATETIME_INTERVAL:
        result->makeDatetimeInterval(
                                 totalMicroseconds(datum.theDatetimeInterval()));
        break;
      case kemd::Datum::e_ERROR: {
        const kemd::DatumError error = datum.theError();
        nyqt::Error           &made  = result->makeError();
        made.code()    = std::int64_t(error.code());
        made.message() = error.message();
      } break;
      case kemd::Datum::e_USERDEFINED:
        result->makeUdt("<UDT:" + std::to_string(datum.theUdt().type()) + ">");
        break;
      // Neither the bytes nor their count are recorded, so an empty binary gives the same text as
      // a full one.
      case kemd::Datum::e_BINARY:
        result->makeBinary("<BINARY>");
        break;
      case kemd::Datum::e_DECIMAL64: {
        char digits[16];
        // The value is re-encoded before its digits are taken: decimal 1 gives 2238000000000001.
        // The view needs an explicit size because `digits` has no terminator.
        toHex(digits, kemdfp::DecimalCore::bidToDpd(datum.theDecimal64()));
        result->makeDecimal64(std::string_view(digits, sizeof digits));
      } break;
      case kemd::Datum::e_ARRAY: {
        nyqt::NamedValue::Elements &elements = result->makeArray();
        const kemd::DatumArrayRef   array    = datum.theArray();
        elements.reserve(std::size_t(array.length()));
        for (const kemd::Datum &element : array) {
            // The slot is appended before it is filled, so a NIL element still takes its place: in
            // [NIL, 7] the 7 stays at index 1.
            convert(&elements.emplace_back(), element);
        }
      } break;
      case kemd::Datum::e_MAP: {
        nyqt::NamedValue::Members &members = result->makeObject();
        const kemd::DatumMapRef    map     = datum.theMap();
        members.reserve(std::size_t(map.size()));
        for (const kemd::DatumMapEntry &entry : map) {
            nyqt::NamedArgument &member = members.emplace_back();
            member.name()               = entry.key();
            // The name is already stored, but a NIL entry skips `makeValue`, so {a: NIL, b: 1}
            // keeps `a` as a bare name. Calling `convert` for it would leave a present value
            // without selection instead.
            if (entry.value().type() != kemd::Datum::e_NIL) {
                convert(&member.value().makeValue(), entry.value());
            }
        }
      } break;
      default:
        result->reset();
    }
}

XsdArgumentWriter::XsdArgumentWriter(Arguments        *arguments,
                                     kyrma::Allocator *basicAllocator)
: d_depth(1)
, d_deeper(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // The argument list is entered as an object so that writes at the outermost level keep their
    // names.
    d_inline[0] = Entry{arguments, e_OBJECT};
}

XsdArgumentWriter::~XsdArgumentWriter() = default;

const XsdArgumentWriter::Entry &XsdArgumentWriter::top() const
{
    // Levels 1 to 4 sit at `d_inline[0]` to `d_inline[3]`; beyond that `d_deeper` holds `d_depth`
    // - 4 entries, a relation `push` and `pop` must keep.
    return d_depth <= k_INLINE_DEPTH ? d_inline[d_depth - 1] : d_deeper.back();
}

// `kind` alone tells which type is behind the void pointer, so it must match what was pushed. The
// returned reference holds until the next append to the same container, so callers fill it at
// once.
nyqt::NamedValue &XsdArgumentWriter::addValue(const char *name)
{
    const Entry &innermost = top();
    if (innermost.kind == e_ARRAY) {
        return static_cast<nyqt::NamedValue::Elements *>(innermost.container)
                                                            ->emplace_back();
    }
    nyqt::NamedArgument &argument =
                static_cast<Arguments *>(innermost.container)->emplace_back();
    argument.name() = name ? name : "";
    return argument.value().makeValue();
}

kyrma::ManagedPtr<tucp::ArgumentWriter> XsdArgumentWriter::push(
                                                          void *container,
                                                          Kind  kind)
{
    // At depth 3 the new entry takes the last inline place; at depth 4 it goes to `d_deeper`. It
    // is stored before `d_depth` rises, so a failed allocation leaves the depth unchanged.
    if (d_depth < k_INLINE_DEPTH) {
        d_inline[d_depth] = Entry{container, kind};
    }
    else {
        d_deeper.push_back(Entry{container, kind});
    }
    ++d_depth;
    // The handle does not own the writer: its release runs `pop` and deletes nothing, so the
    // writer must still exist then.
    return kyrma::ManagedPtr<tucp::ArgumentWriter>(this, this, &pop);
}

void XsdArgumentWriter::pop(void *, void *object)
{
    XsdArgumentWriter *writer = static_cast<XsdArgumentWriter *>(object);
    KYRS_ASSERT(writer->d_depth > 1);
    // Still needed when the assertion returns or is compiled out: going on would take the argument
    // list itself off the stack.
    if (writer->d_depth <= 1) {
        return;
    }
    // Tested before the decrement, while `d_depth` still counts the level being closed: 5 means
    // one entry in `d_deeper`.
    if (writer->d_depth > k_INLINE_DEPTH) {
        writer->d_deeper.pop_back();
    }
    --writer->d_depth;
}

kyrma::ManagedPtr<tucp::ArgumentWriter> XsdArgumentWriter::beginObject(
                                                             const char *name)
{
    // `addValue` runs before the push, so the new object lands in the container that was innermost
    // until now.
    return push(&addValue(name).makeObject(), e_OBJECT);
}

kyrma::ManagedPtr<tucp::ArgumentWriter> XsdArgumentWriter::beginArray(
                                                             const char *name)
{
    return push(&addValue(name).makeArray(), e_ARRAY);
}

tucp::ArgumentWriter &XsdArgumentWriter::writeBool(const char *name,
                                                   bool        value)
{
    addValue(name).makeBoolean(value);
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeInt(const char *name, int value)
{
    addValue(name).makeInteger(value);
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeInt64(const char  *name,
                                                    std::int64_t value)
{
    addValue(name).makeInteger64(value);
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeDouble(const char *name,
                                                     double      value)
{
    addValue(name).makeReal(value);
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeString(const char      *name,
                                                     std::string_view value)
{
    addValue(name).makeString(value);
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeDate(const char       *name,
                                                   const kemt::Date &value)
{
    addValue(name).makeDate(kemt::DateTz(value, 0));
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeTime(const char       *name,
                                                   const kemt::Time &value)
{
    addValue(name).makeTime(kemt::TimeTz(value, 0));
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeDatetime(
                                                  const char           *name,
                                                  const kemt::Datetime &value)
{
    addValue(name).makeDatetime(kemt::DatetimeTz(value, 0));
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeDatetimeInterval(
                                         const char                   *name,
                                         const kemt::DatetimeInterval &value)
{
    addValue(name).makeDatetimeInterval(totalMicroseconds(value));
    return *this;
}

tucp::ArgumentWriter &XsdArgumentWriter::writeDatum(const char        *name,
                                                    const kemd::Datum &value)
{
    // The slot is already present, so a NIL datum written here becomes a value without selection,
    // unlike a NIL map entry. Nested arrays and maps leave `d_depth` unchanged.
    DatumConverter::convert(&addValue(name), value);
    return *this;
}

}  // namespace tuca
