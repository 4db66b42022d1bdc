/*
 * Turns archive items into the compact byte form, piece by piece, straight into the owned stream
 * buffer. `write` puts the selection and the fields, and values go through `putValue`, which calls
 * itself for the contents of objects and arrays; numbers, lengths, counts and kinds all end in
 * `putVarint`. Two pieces of state are shared by the put methods: the table of short strings,
 * which lasts as long as the writer, and the failure flag, which `write` clears for each item.
 * Items must be read in the order written, since a string reference relies on an earlier
 * definition.
 */
#include <tuca_tlaarchivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrma_defaultallocator.h>

#include <bit>
#include <cfloat>
#include <cmath>

namespace tuca {

// The table takes its memory from `d_allocator_p`, so that member must stay declared before
// `d_stringIds`: members are initialised in the order of their declaration.
TlaArchiveWriter::TlaArchiveWriter(StreamBufPtr      buffer,
                                   kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_streamBuf(std::move(buffer))
, d_stringIds(d_allocator_p)
, d_failed(false)
{
}

// No trailer is written: a file simply ends after its last item.
TlaArchiveWriter::~TlaArchiveWriter()
{
    d_stringIds.clear();
    d_streamBuf.reset();
}

kyrma::ManagedPtr<tucp::ArchiveWriter> TlaArchiveWriter::make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator)
{
    // `allocator` may be passed on while null, because the constructor resolves it as well.
    return kyrma::ManagedPtrUtil::make<TlaArchiveWriter>(
        kyrma::DefaultAllocator::orDefault(allocator), std::move(buffer),
        allocator);
}

// For example, 300 needs more than 7 bits but fits in 14, so one byte follows: the lead is 0x80,
// the top of the value is 1, and the result is 81 2C.
int TlaArchiveWriter::encodeVarint(unsigned char *out, std::uint64_t value)
{
    // The count of bytes that follow: the smallest whose value bits hold
    // `value` (7 per byte in all, 64 for the full form).
    int follow = 0;
    // The largest shift tried is 56, at `follow` 7, so it stays below the width of the type.
    while (follow < 8 && (value >> (follow * 7 + 7)) != 0) {
        ++follow;
    }
    // The full form has no value bits in its first byte. It needs its own branch because the shift
    // below would be by 64, which is undefined.
    if (follow == 8) {
        out[0] = 0xFF;
    }
    else {
        // Sets the top `follow` bits, for example 0xC0 for 2. The loop left at most 7 - `follow`
        // bits of the value above the following bytes, so they never touch the lead or the 0 bit
        // after it.
        const unsigned lead = (0xFF00u >> follow) & 0xFFu;
        out[0] = static_cast<unsigned char>(lead
                                            | unsigned(value >> (8 * follow)));
    }
    for (int i = 1; i <= follow; ++i) {
        // The last byte is shifted by 0 and takes the lowest eight bits.
        out[i] = static_cast<unsigned char>(value >> (8 * (follow - i)));
    }
    return follow + 1;
}

void TlaArchiveWriter::putBytes(const void *data, std::size_t size)
{
    // Empty data is left out, as an empty view may have a null pointer. A short write only sets
    // the flag; the item's remaining puts still run, and `write` reports the failure at the end.
    if (size != 0
        && d_streamBuf->sputn(static_cast<const char *>(data),
                              std::streamsize(size))
               != std::streamsize(size)) {
        d_failed = true;
    }
}

void TlaArchiveWriter::putVarint(std::uint64_t value)
{
    // Small numbers are their own encoding, the same single byte that `encodeVarint` would give,
    // so most kinds and short lengths skip the buffer below.
    if (value < 0x80) {
        if (d_streamBuf->sputc(char(value)) == std::streambuf::traits_type::eof()) {
            d_failed = true;
        }
        return;
    }
    // Nine bytes is the longest form: the first byte and eight more.
    unsigned char bytes[9];
    putBytes(bytes, std::size_t(encodeVarint(bytes, value)));
}

// Writes the text in place and never touches the table. Names, versions, messages and the like use
// this; only string values are shared.
void TlaArchiveWriter::putString(std::string_view text)
{
    putVarint(text.size());
    putBytes(text.data(), text.size());
}

void TlaArchiveWriter::putStringValue(std::string_view text)
{
    // The limit counts bytes, not characters, and 19 itself is still shared. So is the empty
    // string.
    if (text.size() > k_MAX_SHARED_LENGTH) {
        putVarint(nyqt::Value::e_SELECTION_ID_STRING);
        putString(text);
        return;
    }
    // The transparent hash and comparison let the view be looked up without building a string
    // first.
    const StringIds::const_iterator found = d_stringIds.find(text);
    if (found != d_stringIds.end()) {
        putVarint(e_KIND_STRING_REF);
        putVarint(found->second);
        return;
    }
    // Must be read before the insertion. Ids run 0, 1, 2 and so on in order of first occurrence,
    // which the reader insists on, so entries must never be removed. Writing "shared" twice gives
    // 125, 0, 6 and the text, then 124 and 0.
    const std::uint64_t id = d_stringIds.size();
    d_stringIds.emplace(std::pmr::string(text, d_allocator_p), id);
    putVarint(e_KIND_STRING_NEW);
    putVarint(id);
    putString(text);
}

void TlaArchiveWriter::putReal(double value)
{
    // Only a double within the float range converts to float defined; the
    // infinities convert to themselves.
    if (std::isinf(value) || (std::fabs(value) <= double(FLT_MAX))) {
        const float narrow = float(value);
        // 2.25 survives the round trip and is written as 7B 40 10 00 00; 0.1 does not and takes
        // eight bytes. -0.0 compares equal too, and its sign is kept because the bits are written,
        // not the number.
        if (double(narrow) == value) {
            putVarint(e_KIND_FLOAT);
            // Shifting the bits out fixes the order as most significant first, whatever the byte
            // order of the machine.
            const std::uint32_t bits =
                                   std::bit_cast<std::uint32_t>(narrow);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(bits >> 24),
                static_cast<unsigned char>(bits >> 16),
                static_cast<unsigned char>(bits >> 8),
                static_cast<unsigned char>(bits)};
            putBytes(bytes, 4);
            return;
        }
    }
    putVarint(nyqt::Value::e_SELECTION_ID_REAL);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    unsigned char       bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    putBytes(bytes, 8);
}

// Used for arguments of an item and members of an object alike. A missing value and a value
// without selection get different kinds, so the reader can tell them apart.
void TlaArchiveWriter::putMember(const nyqt::Argument &argument)
{
    putInt32(argument.cookie());
    if (argument.value().isNull()) {
        putVarint(e_KIND_ABSENT);
    }
    else {
        putValue(argument.value().value());
    }
}

void TlaArchiveWriter::putValue(const nyqt::Value &value)
{
    typedef nyqt::Value V;
    const int kind = value.selectionId();
    // These three kinds leave early because the kind written may differ from the selection id:
    // strings and reals choose among several forms, and an undefined value has the id -1, which
    // would otherwise go out as a five-byte number.
    switch (kind) {
      case V::e_SELECTION_ID_STRING:
        putStringValue(value.string());
        return;
      case V::e_SELECTION_ID_REAL:
        putReal(value.real());
        return;
      case V::e_SELECTION_ID_UNDEFINED:
        putVarint(e_KIND_UNDEFINED);
        return;
      default:
        break;
    }
    // From here on the kind is the selection id itself, and each case below writes only the
    // content. The reader finds the next value by consuming exactly these fields, so any change
    // here needs the same change there.
    putVarint(std::uint32_t(kind));
    switch (kind) {
      case V::e_SELECTION_ID_INTEGER:
        putInt32(value.integer());
        break;
      case V::e_SELECTION_ID_BOOLEAN:
        putVarint(value.boolean() ? 1 : 0);
        break;
      case V::e_SELECTION_ID_DATE: {
        const kemt::Date &date = value.date().localDate();
        putInt32(value.date().offset());
        putInt32(date.year());
        putInt32(date.month());
        putInt32(date.day());
      } break;
      case V::e_SELECTION_ID_TIME: {
        const kemt::Time &time = value.time().localTime();
        putInt32(value.time().offset());
        putInt32(time.hour());
        putInt32(time.minute());
        putInt32(time.second());
        putInt32(time.millisecond());
      } break;
      case V::e_SELECTION_ID_DATETIME: {
        const kemt::Datetime &datetime = value.datetime().localDatetime();
        putInt32(value.datetime().offset());
        const kemt::Date date = datetime.date();
        putInt32(date.year());
        putInt32(date.month());
        putInt32(date.day());
        putInt32(datetime.hour());
        putInt32(datetime.minute());
        putInt32(datetime.second());
        putInt32(datetime.millisecond());
        putInt32(datetime.microsecond());
      } break;
      case V::e_SELECTION_ID_DATETIME_INTERVAL:
        putInt64(value.datetimeInterval());
        break;
      case V::e_SELECTION_ID_INTEGER64:
        putInt64(value.integer64());
        break;
      case V::e_SELECTION_ID_DECIMAL64:
        putString(value.decimal64());
        break;
      // The code is written at 64 bits, the message in place.
      case V::e_SELECTION_ID_ERROR:
        putInt64(value.error().code());
        putString(value.error().message());
        break;
      case V::e_SELECTION_ID_BINARY:
        putString(value.binary());
        break;
      case V::e_SELECTION_ID_UDT:
        putString(value.udt());
        break;
      case V::e_SELECTION_ID_OBJECT:
        // The count comes first because nothing marks the end of the members.
        putVarint(value.object().size());
        for (const nyqt::Argument &member : value.object()) {
            putMember(member);
        }
        break;
      case V::e_SELECTION_ID_ARRAY:
        putVarint(value.array().size());
        // Elements have no cookie, so they are put as bare values, not as members.
        for (const nyqt::Value &element : value.array()) {
            putValue(element);
        }
        break;
    }
}

int TlaArchiveWriter::write(const nyqt::ArchiveItem &item)
{
    typedef nyqt::ArchiveItem I;
    // A failure is reported for the item it happened in and does not carry over to the next.
    d_failed = false;
    // An undefined item has the selection -1: it is written as F0 FF FF FF FF without fields and
    // reads back as undefined.
    putInt32(item.selectionId());
    switch (item.selectionId()) {
      case I::e_SELECTION_ID_ARCHIVE_HEADER: {
        const nyqt::ArchiveHeader &header = item.archiveHeader();
        putString(header.version());
        // The fields go out in the same order as for a datetime value: offset, date, then time
        // down to the microsecond. No kind precedes them, since the header's layout is fixed.
        const kemt::Datetime &start = header.startLocalTime().localDatetime();
        putInt32(header.startLocalTime().offset());
        const kemt::Date date = start.date();
        putInt32(date.year());
        putInt32(date.month());
        putInt32(date.day());
        putInt32(start.hour());
        putInt32(start.minute());
        putInt32(start.second());
        putInt32(start.millisecond());
        putInt32(start.microsecond());
        putInt64(header.startTimestamp());
        putInt64(header.timestampFrequency());
      } break;
      case I::e_SELECTION_ID_FUNCTION_REGISTRATION:
        putInt32(item.functionRegistration().functionCookie());
        putString(item.functionRegistration().functionName());
        putString(item.functionRegistration().functionType());
        break;
      case I::e_SELECTION_ID_ARGUMENT_REGISTRATION:
        putInt32(item.argumentRegistration().cookie());
        putString(item.argumentRegistration().name());
        break;
      case I::e_SELECTION_ID_FUNCTION_CALL:
        putInt32(item.functionCall().instanceCookie());
        putInt32(item.functionCall().functionCookie());
        putInt64(item.functionCall().startTimestamp());
        break;
      case I::e_SELECTION_ID_FUNCTION_DATA:
        // The arguments follow their count without any end mark, each as a cookie and a value.
        putVarint(item.functionData().args().size());
        for (const nyqt::Argument &argument : item.functionData().args()) {
            putMember(argument);
        }
        break;
      case I::e_SELECTION_ID_FUNCTION_RETURN:
        putInt64(item.functionReturn().finishTimestamp());
        break;
    }
    // On failure, part of the item may already be in the stream; nothing is taken back.
    return d_failed ? -1 : 0;
}

}  // namespace tuca
