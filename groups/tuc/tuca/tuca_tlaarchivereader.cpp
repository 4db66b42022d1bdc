/*
 * Decodes a compact binary trace archive one item at a time. A read fixes the number of bytes
 * left, the item's selection chooses its layout, and the get functions take bytes and lower that
 * number. Each returns false on failure, which passes straight up to `read`, where the first
 * reason is logged. Values nest through `getValue` and `getMembers`, which call each other. The
 * table of strings outlives a single read, so a value that names a string by id depends on items
 * read before it.
 */
#include <tuca_tlaarchivereader.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kivl_log.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <bitset>

namespace tuca {
namespace {

KIVL_LOG_SET_CATEGORY("TUCA.TLAARCHIVEREADER");

// String values of the writer's table are at most this long; the table is
// sized for a typical file at once.
const std::size_t k_RESERVED_STRINGS = 1024;

// Bytes of a string read in one step: a length is checked against the
// bytes left, but when the end is unknown a string still grows only as
// its bytes arrive.
const std::size_t k_STRING_CHUNK = 64 * 1024;

// Kinds of the encoding beyond the selections.
enum {
    // `getValue` switches over these together with the selections of nyqt::Value, so no number may
    // serve both; 127 is tested in `getMembers` instead. All are below 128 and so fit in a
    // one-byte varint.
    k_KIND_FLOAT      = 123,
    k_KIND_STRING_REF = 124,
    k_KIND_STRING_NEW = 125,
    k_KIND_UNDEFINED  = 126,
    k_KIND_ABSENT     = 127
};

// Both ends are included: 1439 passes and 1440 does not. `getOffset` relies on this to refuse a
// bad offset before a date or time is built with it.
bool isValidOffset(int offset)
{
    return offset >= -1439 && offset <= 1439;
}

}  // namespace

// The string table takes its allocator from the base class, which is complete by now and has
// already replaced a null pointer by the default.
TlaArchiveReader::TlaArchiveReader(StreamBufPtr      buffer,
                                   kyrma::Allocator *allocator)
: StreamArchiveReader(std::move(buffer), allocator)
, d_strings(this->allocator())
, d_remaining(0)
, d_failure(nullptr)
{
    d_strings.reserve(k_RESERVED_STRINGS);
}

TlaArchiveReader::~TlaArchiveReader() = default;

kyrma::ManagedPtr<tucp::ArchiveReader> TlaArchiveReader::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    // The allocator is resolved here for the reader's own memory; the constructor gets the pointer
    // as given and its base resolves it again.
    return kyrma::ManagedPtrUtil::make<TlaArchiveReader>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

// Keeps the first reason of a read, so that a caller further up cannot hide the cause. The pointer
// is stored, not the text, so pass a string literal. The result is false so that callers can
// return it directly.
bool TlaArchiveReader::fail(const char *reason)
{
    if (!d_failure) {
        d_failure = reason;
    }
    return false;
}

bool TlaArchiveReader::getByte(unsigned char *byte)
{
    // Tested before touching the stream, so no byte past the measured end is taken. When the end
    // is unknown this test passes and the end-of-file test below does the work.
    if (d_remaining <= 0) {
        return fail("the file ends inside the item");
    }
    const std::streambuf::int_type c = streamBuf()->sbumpc();
    if (c == std::streambuf::traits_type::eof()) {
        return fail("the file ends inside the item");
    }
    --d_remaining;
    *byte = static_cast<unsigned char>(c);
    return true;
}

// Takes exactly `size` bytes or fails; the bytes left are lowered only after a full copy.
bool TlaArchiveReader::getRaw(unsigned char *bytes, int size)
{
    if (d_remaining < size) {
        return fail("the file ends inside the item");
    }
    if (streamBuf()->sgetn(reinterpret_cast<char *>(bytes), size) != size) {
        return fail("the file ends inside the item");
    }
    d_remaining -= size;
    return true;
}

// The leading one bits of the first byte tell how many bytes follow; its bits after the first zero
// are the top of the value, and the rest follows with the most significant byte first. The byte 05
// gives 5. The bytes 81 2C have one leading one, so the value is (1 << 8) | 0x2C = 300.
bool TlaArchiveReader::getVarint(std::uint64_t *value)
{
    // One to nine bytes, each taken from the buffer's get area inline
    // rather than through a call of the buffer's virtual copy.
    std::streambuf *buffer = streamBuf();
    typedef std::streambuf::traits_type Traits;
    if (d_remaining <= 0) {
        return fail("the file ends inside the item");
    }
    Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return fail("the file ends inside the item");
    }
    --d_remaining;
    const unsigned char first  = static_cast<unsigned char>(c);
    const int           follow = std::countl_one(first);
    // A first byte of FE or FF holds no value bits: seven or eight bytes follow, and eight fill
    // the whole 64 bits.
    std::uint64_t result = follow >= 7 ? 0 : (first & (0x7Fu >> follow));
    if (follow != 0) {
        // One test covers all the following bytes, so the loop has only the end of the stream to
        // look for.
        if (d_remaining < follow) {
            return fail("the file ends inside the item");
        }
        for (int i = 0; i < follow; ++i) {
            c = buffer->sbumpc();
            if (Traits::eq_int_type(c, Traits::eof())) {
                return fail("the file ends inside the item");
            }
            result = (result << 8) | static_cast<unsigned char>(c);
        }
        d_remaining -= follow;
    }
    *value = result;
    return true;
}

// Keeps the low 32 bits and reads them as two's complement, so the bytes F0 FF FF FF FF give -1.
// Higher bits are dropped without a failure.
bool TlaArchiveReader::getInt32(int *value)
{
    std::uint64_t raw;
    if (!getVarint(&raw)) {
        return false;
    }
    *value = int(std::uint32_t(raw));
    return true;
}

// The same reading over all 64 bits: -1 takes nine bytes, each FF.
bool TlaArchiveReader::getInt64(std::int64_t *value)
{
    std::uint64_t raw;
    if (!getVarint(&raw)) {
        return false;
    }
    *value = std::int64_t(raw);
    return true;
}

// Dividing the bytes left, rather than multiplying the count, cannot overflow: with 10 bytes left
// and 2 for each, 5 passes and 6 fails. `minBytesEach` must not be 0. When the end is unknown the
// limit is huge, so callers still cap what they reserve.
bool TlaArchiveReader::getCount(std::size_t *count, std::size_t minBytesEach)
{
    std::uint64_t raw;
    if (!getVarint(&raw)) {
        return false;
    }
    if (raw > std::uint64_t(d_remaining) / minBytesEach) {
        return fail("a count larger than the bytes left can hold");
    }
    *count = std::size_t(raw);
    return true;
}

bool TlaArchiveReader::getString(std::pmr::string *text)
{
    std::size_t length;
    if (!getCount(&length, 1)) {
        return false;
    }
    text->clear();
    // A length of 150000 is read in steps of 65536, 65536 and 18928; a length of 0 reads nothing
    // and leaves the text empty.
    while (length != 0) {
        const std::size_t step = std::min(length, k_STRING_CHUNK);
        const std::size_t old  = text->size();
        text->resize(old + step);
        if (streamBuf()->sgetn(text->data() + old, std::streamsize(step))
            != std::streamsize(step)) {
            return fail("the file ends inside the item");
        }
        d_remaining -= std::int64_t(step);
        length -= step;
    }
    return true;
}

bool TlaArchiveReader::getOffset(int *offset)
{
    if (!getInt32(offset)) {
        return false;
    }
    return isValidOffset(*offset) || fail("a time zone offset out of range");
}

// Gives the date as a serial number, from which `getValue` rebuilds it to join it with the offset
// read earlier.
bool TlaArchiveReader::getDate(int *serialDate)
{
    int year, month, day;
    if (!getInt32(&year) || !getInt32(&month) || !getInt32(&day)) {
        return false;
    }
    kemt::Date date;
    if (0 != date.setYearMonthDayIfValid(year, month, day)) {
        return fail("a date that is not a day of the calendar");
    }
    *serialDate = date.serialDate();
    return true;
}

// Each member is a cookie, a kind and, unless the kind is absent, the value. `depth` is that of
// the values in this list: 0 for an item's arguments and one more for each object or array around
// them.
bool TlaArchiveReader::getMembers(std::pmr::vector<nyqt::Argument> *members,
                                  int                               depth)
{
    std::size_t count;
    // A member takes a cookie and a kind at least.
    if (!getCount(&count, 2)) {
        return false;
    }
    members->clear();
    // Capped at 1024 because the count is not proven when the end is unknown; a longer list grows
    // as its members are read.
    members->reserve(std::min<std::size_t>(count, k_RESERVED_STRINGS));
    for (std::size_t i = 0; i < count; ++i) {
        // The reference stays valid while the member is read, since nested members go into vectors
        // of their own.
        nyqt::Argument &member = members->emplace_back();
        std::uint64_t   kind;
        if (!getInt32(&member.cookie()) || !getVarint(&kind)) {
            return false;
        }
        // For an absent value no value is made and no bytes follow the kind.
        if (kind != k_KIND_ABSENT
            && !getValue(&member.value().makeValue(), kind, depth)) {
            return false;
        }
    }
    return true;
}

// The caller has already read `kind`; this reads what follows it, straight into `value`. After a
// failure `value` may be partly filled and must not be used.
bool TlaArchiveReader::getValue(nyqt::Value  *value,
                                std::uint64_t kind,
                                int           depth)
{
    typedef nyqt::Value V;
    switch (kind) {
      case V::e_SELECTION_ID_INTEGER:
        return getInt32(&value->makeInteger());
      case V::e_SELECTION_ID_BOOLEAN: {
        unsigned char byte;
        if (!getByte(&byte)) {
            return false;
        }
        value->makeBoolean(byte != 0);
        return true;
      }
      case V::e_SELECTION_ID_STRING:
        return getString(&value->makeString());
      case V::e_SELECTION_ID_REAL: {
        unsigned char bytes[8];
        if (!getRaw(bytes, 8)) {
            return false;
        }
        // The most significant byte comes first: 3F F0 and six zero bytes give 1.0.
        std::uint64_t bits = 0;
        for (unsigned char byte : bytes) {
            bits = (bits << 8) | byte;
        }
        value->makeReal(std::bit_cast<double>(bits));
        return true;
      }
      case V::e_SELECTION_ID_DATE: {
        int offset, serial;
        // The offset comes before the date in the stream, and the || keeps the reads in that
        // order.
        if (!getOffset(&offset) || !getDate(&serial)) {
            return false;
        }
        value->makeDate(
                  kemt::DateTz(kemt::Date::fromSerialDate(serial), offset));
        return true;
      }
      case V::e_SELECTION_ID_TIME: {
        int offset, hour, minute, second, millisecond;
        if (!getOffset(&offset) || !getInt32(&hour) || !getInt32(&minute)
            || !getInt32(&second) || !getInt32(&millisecond)) {
            return false;
        }
        kemt::Time time;
        // Hour 24 passes only with offset 0, so 24:00 with offset 60 is refused before a TimeTz is
        // made from it.
        if (0 != time.setTimeIfValid(hour, minute, second, millisecond)
            || (hour == 24 && offset != 0)) {
            return fail("a time of day that makes no time");
        }
        value->makeTime(kemt::TimeTz(time, offset));
        return true;
      }
      case V::e_SELECTION_ID_DATETIME: {
        int offset, year, month, day, hour, minute, second, milli, micro;
        if (!getOffset(&offset) || !getInt32(&year) || !getInt32(&month)
            || !getInt32(&day) || !getInt32(&hour) || !getInt32(&minute)
            || !getInt32(&second) || !getInt32(&milli)
            || !getInt32(&micro)) {
            return false;
        }
        kemt::Datetime local;
        // The fields must first form a datetime; only then is that datetime tested together with
        // its offset.
        if (0 != local.setDatetimeIfValid(year, month, day, hour, minute,
                                          second, milli, micro)
            || !kemt::DatetimeTz::isValid(local, offset)) {
            return fail("a date and time that make no datetime");
        }
        value->makeDatetime(kemt::DatetimeTz(local, offset));
        return true;
      }
      case V::e_SELECTION_ID_DATETIME_INTERVAL:
        return getInt64(&value->makeDatetimeInterval());
      case V::e_SELECTION_ID_INTEGER64:
        return getInt64(&value->makeInteger64());
      case V::e_SELECTION_ID_DECIMAL64:
        // A decimal is stored as text and kept so; its digits are not checked here.
        return getString(&value->makeDecimal64());
      case V::e_SELECTION_ID_ERROR: {
        nyqt::Error &error = value->makeError();
        return getInt64(&error.code()) && getString(&error.message());
      }
      case V::e_SELECTION_ID_BINARY:
        return getString(&value->makeBinary());
      case V::e_SELECTION_ID_UDT:
        return getString(&value->makeUdt());
      case V::e_SELECTION_ID_OBJECT:
        // Bounds the recursion, and with it the stack: an object or array can start at depth
        // k_MAX_DEPTH - 1 at the latest.
        if (depth >= k_MAX_DEPTH) {
            return fail("values nested too deep");
        }
        return getMembers(&value->makeObject(), depth + 1);
      case V::e_SELECTION_ID_ARRAY: {
        if (depth >= k_MAX_DEPTH) {
            return fail("values nested too deep");
        }
        std::size_t count;
        if (!getCount(&count, 1)) {   // every element takes its kind
            return false;
        }
        V::Elements &elements = value->makeArray();
        elements.reserve(std::min<std::size_t>(count, k_RESERVED_STRINGS));
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t element;
            // Elements have no cookie, just a kind and its value. The absent kind has no case of
            // its own here and ends in the default, which takes no bytes.
            if (!getVarint(&element)
                || !getValue(&elements.emplace_back(), element, depth + 1)) {
                return false;
            }
        }
        return true;
      }
      case k_KIND_FLOAT: {
        unsigned char bytes[4];
        if (!getRaw(bytes, 4)) {
            return false;
        }
        // Four bytes, most significant first, widened to double without loss: 3F C0 00 00 gives
        // 1.5.
        const std::uint32_t bits = std::uint32_t(bytes[0]) << 24
                                 | std::uint32_t(bytes[1]) << 16
                                 | std::uint32_t(bytes[2]) << 8 | bytes[3];
        value->makeReal(double(std::bit_cast<float>(bits)));
        return true;
      }
      case k_KIND_STRING_REF: {
        std::uint64_t id;
        if (!getVarint(&id)) {
            return false;
        }
        // Ids count from 0 in the order of definition: with three strings known, 0 to 2 are valid.
        // Seeking forward past an item that defines a string can therefore make later references
        // fail here.
        if (id >= d_strings.size()) {
            return fail("a string id that no earlier string defined");
        }
        value->makeString(d_strings[std::size_t(id)]);
        return true;
      }
      case k_KIND_STRING_NEW: {
        std::uint64_t id;
        if (!getVarint(&id)) {
            return false;
        }
        // The next id defines a string; a smaller one is an item read
        // again after a seek back, which defines its string again.
        if (id > d_strings.size()) {
            return fail("a new string id beyond the next one");
        }
        // Read into a local string first, so that one cut short leaves the table unchanged.
        std::pmr::string text(allocator());
        if (!getString(&text)) {
            return false;
        }
        // Must come before the moves below, which take the text away.
        value->makeString(text);
        // With three strings known, id 3 appends a fourth entry and id 1 replaces the second.
        if (id == d_strings.size()) {
            d_strings.push_back(std::move(text));
        }
        else {
            d_strings[std::size_t(id)] = std::move(text);
        }
        return true;
      }
      case k_KIND_UNDEFINED:
        value->reset();
        return true;
      default:
        return true;   // a kind of no meaning here: the value stays as it is
    }
}

// The order of reads in each case is the layout of the item. The chains of || and && stop at the
// first failure, so no later field is read from a wrong place.
bool TlaArchiveReader::getItem(nyqt::ArchiveItem *item)
{
    typedef nyqt::ArchiveItem I;
    int selection;
    if (!getInt32(&selection)) {
        return false;
    }
    switch (selection) {
      case I::e_SELECTION_ID_ARCHIVE_HEADER: {
        nyqt::ArchiveHeader &header = item->makeArchiveHeader();
        int offset, year, month, day, hour, minute, second, milli, micro;
        if (!getString(&header.version()) || !getOffset(&offset)
            || !getInt32(&year) || !getInt32(&month) || !getInt32(&day)
            || !getInt32(&hour) || !getInt32(&minute) || !getInt32(&second)
            || !getInt32(&milli) || !getInt32(&micro)) {
            return false;
        }
        kemt::Datetime local;
        if (0 != local.setDatetimeIfValid(year, month, day, hour, minute,
                                          second, milli, micro)
            || !kemt::DatetimeTz::isValid(local, offset)) {
            return fail("a start time that makes no datetime");
        }
        header.startLocalTime().setDatetimeTz(local, offset);
        // Both timestamps stand behind the date fields in the stream, so they can be read only
        // now.
        return getInt64(&header.startTimestamp())
            && getInt64(&header.timestampFrequency());
      }
      case I::e_SELECTION_ID_FUNCTION_REGISTRATION: {
        nyqt::FunctionRegistration &r = item->makeFunctionRegistration();
        return getInt32(&r.functionCookie()) && getString(&r.functionName())
            && getString(&r.functionType());
      }
      case I::e_SELECTION_ID_ARGUMENT_REGISTRATION: {
        nyqt::ArgumentRegistration &r = item->makeArgumentRegistration();
        return getInt32(&r.cookie()) && getString(&r.name());
      }
      case I::e_SELECTION_ID_FUNCTION_CALL: {
        nyqt::FunctionCall &call = item->makeFunctionCall();
        return getInt32(&call.instanceCookie())
            && getInt32(&call.functionCookie())
            && getInt64(&call.startTimestamp());
      }
      case I::e_SELECTION_ID_FUNCTION_DATA:
        return getMembers(&item->makeFunctionData().args(), 0);
      case I::e_SELECTION_ID_FUNCTION_RETURN:
        return getInt64(&item->makeFunctionReturn().finishTimestamp());
      // Takes nothing beyond the selection number, so the next read starts right after it.
      default:
        item->reset();   // undefined, or a selection this format lacks
        return true;
    }
}

std::int64_t TlaArchiveReader::read(nyqt::ArchiveItem *item)
{
    // Measured anew for each read, since a seek may have moved the stream in between.
    d_remaining = remainingBytes();
    d_failure   = nullptr;
    if (!getItem(item)) {
        // Decoding does not change the stored position, so this names the byte where the failed
        // item begins. The stream itself is left wherever decoding stopped, so a caller must seek
        // before reading on.
        KIVL_LOGF_ERROR("reading the TLA archive item at byte %lld failed: %s",
                        static_cast<long long>(position()),
                        d_failure ? d_failure : "the data is bad");
        // Marks failure: an item takes at least one byte, so a good read from the base or later
        // ends above 0.
        return 0;
    }
    return finishRead();
}

}  // namespace tuca
