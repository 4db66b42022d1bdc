/*
 * Decodes one BSON document from a blob's buffers into a datum in a single forward pass.
 * BsonToDatum::convert runs a Decoder whose readDocument and readArray call readValue for each
 * element, and readValue calls them back for nested ones, with d_depth bounding the recursion.
 * They all share one BlobReader, so a method that succeeds must have consumed exactly its own
 * value before the next one starts. A method that fails leaves an error datum in its result and
 * returns false, and its callers pass that up unchanged until convert logs it.
 */
#include <mefbsn_bsontodatum.h>

#include <mefbsn_mapbuilder.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemdfp_compactdecimalutil.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace mefbsn {
namespace {

KIVL_LOG_SET_CATEGORY("mefbsn.BsonToDatum");

// What a failing stream read was reading (the step of its error code).
enum Step {
    // The numbers are added to k_STREAM_EOF to form the reported code, so e_DATETIME gives 1015. A
    // step inserted in the middle would shift every later code; new ones belong at the end.
    e_DOUBLE = 1,
    e_STRING_LENGTH,
    e_STRING_BYTES,
    e_STRING_TERMINATOR,
    e_DOCUMENT_SIZE,
    e_DOCUMENT_ELEMENT_TYPE,
    e_DOCUMENT_ELEMENT_NAME,
    e_ARRAY_SIZE,
    e_ARRAY_ELEMENT_TYPE,
    e_ARRAY_ELEMENT_NAME,
    e_BINARY_LENGTH,
    e_BINARY_SUBTYPE,
    e_SPECIAL_PAYLOAD,
    e_BOOLEAN,
    e_DATETIME,
    e_INT32,
    e_INT64,
    e_ERROR_PAYLOAD,
    e_PAYLOAD
};

constexpr std::int64_t k_US_PER_DAY = 86400000000LL;
// Serial day of 1970-01-01 in the date type's calendar, and the last day.
constexpr std::int64_t k_EPOCH_SERIAL = 719165;
constexpr std::int64_t k_LAST_SERIAL  = 3652061;

// Little-endian load that depends on neither the host's byte order nor alignment. The shifts are
// done unsigned so that a high top byte does not overflow a signed int: FF FF FF FF gives -1, 10
// 00 00 00 gives 16.
std::int32_t loadInt32(const unsigned char *p)
{
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8
                        | std::uint32_t(p[2]) << 16
                        | std::uint32_t(p[3]) << 24);
}

std::int64_t loadInt64(const unsigned char *p)
{
    // The low half goes through uint32 before widening. Without that, a low half of FF FF FF FF
    // would sign-extend and set the whole high half, turning 4294967295 into -1.
    return std::int64_t(std::uint64_t(std::uint32_t(loadInt32(p)))
                        | std::uint64_t(std::uint32_t(loadInt32(p + 4))) << 32);
}

// The value of the leading characters of an array element's name: optional
// white space and sign, then decimal digits (no digits: 0), saturating far
// beyond any index.
std::int64_t leadingNumber(std::string_view text)
{
    // Parsing stops at the first character that is not a digit and never fails: "7", "007" and
    // "7x" all give 7, and an empty name gives 0, which matches the first index.
    std::size_t i = 0;
    while (i < text.size()
           && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits are dropped once the value reaches 2^40, so the multiplication cannot overflow
        // however long the name is. The result stays below about 1.1e13, yet far above any index a
        // blob could hold.
        if (value < (std::int64_t(1) << 40)) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

// Reads the data of a blob buffer by buffer; every read either delivers
// all the bytes asked for or reports the end.
class BlobReader {
  public:
    // Starts with no current buffer (both pointers null); the first read finds nothing there and
    // moves to buffer 0 through nextBuffer.
    explicit BlobReader(const kuwb::Blob &blob)
    : d_blob(blob)
    , d_nextBuffer(0)
    , d_current(nullptr)
    , d_end(nullptr)
    , d_consumed(0)
    {
    }

    // Bytes not yet read.
    std::int64_t remaining() const
    {
        return std::int64_t(d_blob.length()) - position();
    }

    // Bytes read so far.
    std::int64_t position() const
    {
        // d_consumed counts whole buffers as soon as they become current, so the unread tail is
        // taken off. With buffers of 10 and 6 bytes and 12 bytes read, this is 16 - 4 = 12.
        return d_consumed - (d_end - d_current);
    }

    // Copies straight from the current buffer when it holds all the bytes, otherwise collects them
    // across buffers. A false return means the data ran out, and what was left has already been
    // consumed.
    bool read(void *destination, std::int64_t length)
    {
        if (d_end - d_current >= length) {
            std::memcpy(destination, d_current, std::size_t(length));
            d_current += length;
            return true;
        }
        return readSlow(static_cast<char *>(destination), length);
    }

    bool readByte(unsigned char *byte)
    {
        if (d_current != d_end) {
            *byte = static_cast<unsigned char>(*d_current++);
            return true;
        }
        return readSlow(reinterpret_cast<char *>(byte), 1);
    }

    // A null destination makes readSlow advance without copying, across buffer boundaries if need
    // be.
    bool skip(std::int64_t length) { return readSlow(nullptr, length); }

    // `length` bytes in place when the current buffer holds them all.
    const char *contiguous(std::int64_t length)
    {
        // On null nothing has been consumed, so the caller can fall back to read() for the same
        // bytes. The pointer refers to the blob's own memory.
        if (d_end - d_current >= length) {
            const char *bytes = d_current;
            d_current += length;
            return bytes;
        }
        return nullptr;
    }

    // Appends the bytes up to the next 0 byte to `builder`'s pending key
    // and consumes the 0; false when the data ends first.
    bool readName(MapBuilder *builder)
    {
        // Each turn takes one buffer's share of the name. For a name split as "pr" and "ice" plus
        // the 0 byte, the first turn appends "pr" and moves on, the second appends "ice" and steps
        // over the 0.
        for (;;) {
            const void *nul = d_current == d_end
                                  ? nullptr
                                  : std::memchr(d_current, 0,
                                                std::size_t(d_end - d_current));
            if (nul) {
                const char *stop = static_cast<const char *>(nul);
                builder->appendKeyBytes(d_current,
                                        std::size_t(stop - d_current));
                d_current = stop + 1;
                return true;
            }
            builder->appendKeyBytes(d_current,
                                    std::size_t(d_end - d_current));
            d_current = d_end;
            if (!nextBuffer()) {
                return false;
            }
        }
    }

  private:
    // Makes the next data buffer current; false at the end of the data.
    bool nextBuffer()
    {
        // Loops because a buffer may hold no data; stopping at an empty one would make callers
        // take it for the end of the blob.
        while (d_nextBuffer < d_blob.numDataBuffers()) {
            const int index = d_nextBuffer++;
            // The last data buffer may be only partly filled, so its length comes from the blob;
            // the ones before it count in full.
            const int size  = index + 1 == d_blob.numDataBuffers()
                                  ? d_blob.lastDataBufferLength()
                                  : d_blob.buffer(index).size();
            d_current = d_blob.buffer(index).data();
            d_end     = d_current + size;
            d_consumed += size;
            if (size > 0) {
                return true;
            }
        }
        return false;
    }

    bool readSlow(char *destination, std::int64_t length)
    {
        // Takes as much as the current buffer offers on each turn. A length of 0 succeeds at once,
        // even at the end of the data.
        while (length > 0) {
            if (d_current == d_end && !nextBuffer()) {
                return false;
            }
            const std::int64_t part =
                std::min<std::int64_t>(length, d_end - d_current);
            if (destination) {
                std::memcpy(destination, d_current, std::size_t(part));
                destination += part;
            }
            d_current += part;
            length -= part;
        }
        return true;
    }

    // Held by reference, so the blob must stay alive and unchanged while this reader is in use.
    const kuwb::Blob &d_blob;
    // Index of the buffer after the current one.
    int               d_nextBuffer;
    const char       *d_current;
    const char       *d_end;
    std::int64_t      d_consumed;  // bytes of the buffers made current
};

// One decoding: the reader, the allocator of the values, the special list
// and the builders' scratch.
class Decoder {
  public:
    Decoder(const kuwb::Blob   &blob,
            kyrma::Allocator   *allocator,
            BsonSpecialTypeList *specials,
            kyrma::Allocator   *scratchAllocator)
    : d_in(blob)
    , d_allocator_p(allocator)
    , d_specials_p(specials)
    , d_scratch(allocator, scratchAllocator)
    , d_depth(0)
    {
    }

    // Reads the top-level document into `*result`, unwrapped when it is a
    // single element with an empty name.
    bool readTopLevel(kemd::Datum *result)
    {
        return readDocument(result, true);
    }

    // Meaningful after a successful readTopLevel, where anything above 0 means bytes follow the
    // document.
    std::int64_t remaining() const { return d_in.remaining(); }

  private:
    // Makes the error datum with the result's allocator, as for any other value, and returns false
    // so that callers can write "return fail(...)". It overwrites *result without freeing it, so a
    // value already stored there must be destroyed first.
    bool fail(kemd::Datum *result, int code, std::string_view message)
    {
        *result = kemd::Datum::createError(code, message, d_allocator_p);
        return false;
    }

    bool streamFailure(kemd::Datum *result, Step step)
    {
        return fail(result, int(BsonToDatum::k_STREAM_EOF) + int(step),
                    "stream error: reached EOF");
    }

    bool readInt32(std::int32_t *value, kemd::Datum *result, Step step)
    {
        unsigned char bytes[4];
        if (!d_in.read(bytes, 4)) {
            return streamFailure(result, step);
        }
        *value = loadInt32(bytes);
        return true;
    }

    bool readInt64(std::int64_t *value, kemd::Datum *result, Step step)
    {
        unsigned char bytes[8];
        if (!d_in.read(bytes, 8)) {
            return streamFailure(result, step);
        }
        *value = loadInt64(bytes);
        return true;
    }

    bool tooDeep(kemd::Datum *result, int code)
    {
        return fail(result, code,
                    "invalid bson: nested deeper than 512 levels");
    }

    bool readDocument(kemd::Datum *result, bool topLevel);
    bool readArray(kemd::Datum *result);
    bool readValue(kemd::Datum *result, unsigned char type);
    bool readString(kemd::Datum *result);
    bool readBinary(kemd::Datum *result);
    bool readDatetime(kemd::Datum *result);

    BlobReader           d_in;
    // Allocates everything that ends up in the result; temporary builder storage is passed
    // separately to d_scratch.
    kyrma::Allocator    *d_allocator_p;
    BsonSpecialTypeList *d_specials_p;
    // Shared by the builders of all open documents and arrays; a nested builder works on it while
    // the outer ones are still unfinished.
    MapBuilderScratch    d_scratch;
    // Number of documents and arrays open right now, changed only by DepthGuard.
    int                  d_depth;
};

// Keeps the nesting count of one open document or array.
class DepthGuard {
  public:
    explicit DepthGuard(int *depth)
    : d_depth_p(depth)
    {
        ++*d_depth_p;
    }
    // Runs on every way out of readDocument and readArray, including failures and exceptions, so
    // the count always matches what is open.
    ~DepthGuard() { --*d_depth_p; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

  private:
    int *d_depth_p;
};

bool Decoder::readDocument(kemd::Datum *result, bool topLevel)
{
    // Checked before the guard counts this level: with 512 already open, the 513th is refused
    // before any of its bytes are read. This bounds the recursion and with it the stack use.
    if (d_depth >= BsonToDatum::k_MAX_DEPTH) {
        return tooDeep(result, BsonToDatum::k_BAD_DOCUMENT_SIZE);
    }
    const DepthGuard depth(&d_depth);
    std::int32_t     size;
    if (!readInt32(&size, result, e_DOCUMENT_SIZE)) {
        return false;
    }
    // The size counts its own 4 bytes and the closing 0, so an empty document has size 5. Those 4
    // bytes are already read, hence the - 4; the sum is done in 64 bits. The size serves only this
    // check: the loop below ends at a 0 type byte.
    if (size < 5 || d_in.remaining() < std::int64_t(size) - 4) {
        return fail(result, BsonToDatum::k_BAD_DOCUMENT_SIZE,
                    "invalid bson: bad document size");
    }
    MapBuilder builder(&d_scratch);
    for (;;) {
        unsigned char type;
        if (!d_in.readByte(&type)) {
            return streamFailure(result, e_DOCUMENT_ELEMENT_TYPE);
        }
        if (type == 0) {
            break;
        }
        if (!d_in.readName(&builder)) {
            return streamFailure(result, e_DOCUMENT_ELEMENT_NAME);
        }
        // Not yet owned by the builder. If readValue fails, this holds the error datum, which goes
        // to the caller instead of being pushed.
        kemd::Datum value;
        if (!readValue(&value, type)) {
            *result = value;  // the builder frees the values so far
            return false;
        }
        builder.pushValue(value);
    }
    // At top level {"": 7} yields the integer 7, while {"a": {"": 7}} keeps its inner map, because
    // readValue passes false for topLevel.
    if (topLevel && builder.isSingleEmptyKey()) {
        *result = builder.releaseFirstValue();
    }
    else {
        *result = builder.commitMap();
    }
    return true;
}

bool Decoder::readArray(kemd::Datum *result)
{
    if (d_depth >= BsonToDatum::k_MAX_DEPTH) {
        return tooDeep(result, BsonToDatum::k_BAD_ARRAY_SIZE);
    }
    const DepthGuard depth(&d_depth);
    std::int32_t     size;
    if (!readInt32(&size, result, e_ARRAY_SIZE)) {
        return false;
    }
    // Same rule as for a document, since an array is stored as one whose names are "0", "1", "2"
    // and so on.
    if (size < 5 || d_in.remaining() < std::int64_t(size) - 4) {
        return fail(result, BsonToDatum::k_BAD_ARRAY_SIZE,
                    "invalid bson: bad array size");
    }
    MapBuilder builder(&d_scratch);
    for (std::int64_t index = 0;; ++index) {
        unsigned char type;
        if (!d_in.readByte(&type)) {
            return streamFailure(result, e_ARRAY_ELEMENT_TYPE);
        }
        if (type == 0) {
            break;
        }
        if (!d_in.readName(&builder)) {
            return streamFailure(result, e_ARRAY_ELEMENT_NAME);
        }
        // Names must count up from 0 without gaps: a second element named "2" fails with 993. The
        // test comes before readValue, so a misplaced element's value is never decoded.
        if (leadingNumber(builder.pendingKey()) != index) {
            return fail(result, BsonToDatum::k_BAD_ARRAY_INDEX,
                        "invalid bson: bad array index");
        }
        kemd::Datum value;
        if (!readValue(&value, type)) {
            *result = value;
            return false;
        }
        builder.pushValue(value);
    }
    *result = builder.commitArray();
    return true;
}

bool Decoder::readString(kemd::Datum *result)
{
    std::int32_t length;
    if (!readInt32(&length, result, e_STRING_LENGTH)) {
        return false;
    }
    // The length includes the terminating 0, so "abc" is stored as 4 and an empty string as 1.
    // Comparing with the bytes left before allocating keeps a huge false length from reserving
    // memory.
    if (length < 1 || d_in.remaining() < length) {
        return fail(result, BsonToDatum::k_BAD_STRING_SIZE,
                    "invalid bson: bad string size");
    }
    kemd::Datum string;
    // The bytes are read directly into the datum's own storage, which avoids an intermediate copy.
    // Until *result is set, this method owns the string, so each failure below has to destroy it.
    char *bytes = kemd::Datum::createUninitializedString(&string, length - 1,
                                                         d_allocator_p);
    unsigned char terminator;
    if (!d_in.read(bytes, length - 1)) {
        kemd::Datum::destroy(string, d_allocator_p);
        return streamFailure(result, e_STRING_BYTES);
    }
    if (!d_in.readByte(&terminator)) {
        kemd::Datum::destroy(string, d_allocator_p);
        return streamFailure(result, e_STRING_TERMINATOR);
    }
    if (terminator != 0) {
        kemd::Datum::destroy(string, d_allocator_p);
        return fail(result, BsonToDatum::k_BAD_STRING_ENDING,
                    "invalid bson: bad string ending");
    }
    *result = string;
    return true;
}

bool Decoder::readBinary(kemd::Datum *result)
{
    std::int32_t length;
    if (!readInt32(&length, result, e_BINARY_LENGTH)) {
        return false;
    }
    // The length covers the payload but not the subtype byte that follows. A length of 3 with
    // exactly 3 bytes left passes here, then runs out inside the payload and is reported as a
    // stream error.
    if (length < 0 || d_in.remaining() < length) {
        return fail(result, BsonToDatum::k_BAD_BINARY_LENGTH,
                    "invalid bson: bad binary data length");
    }
    unsigned char subtype;
    if (!d_in.readByte(&subtype)) {
        return streamFailure(result, e_BINARY_SUBTYPE);
    }
    switch (subtype) {
      case 0x90: {  // ERROR: int32 code, message, 0 byte
        // 4 bytes of code plus the closing 0 make 5, the length of an error with an empty message.
        // A length of 8 leaves 3 bytes of message.
        if (length < 5) {
            return fail(result, BsonToDatum::k_BAD_HV_ERROR,
                        "invalid hv bson: bad hv error");
        }
        std::int32_t code;
        if (!readInt32(&code, result, e_ERROR_PAYLOAD)) {
            return false;
        }
        const std::int64_t messageLength = std::int64_t(length) - 5;
        if (const char *message = d_in.contiguous(messageLength)) {
            *result = kemd::Datum::createError(
                code, std::string_view(message, std::size_t(messageLength)),
                d_allocator_p);
        }
        else {
            // The message straddles buffers, so it is gathered in a temporary string, which uses
            // the local arena first.
            kemma::LocalSequentialAllocator<256> arena;
            std::pmr::string text(std::size_t(messageLength), '\0', &arena);
            if (!d_in.read(text.data(), messageLength)) {
                return streamFailure(result, e_ERROR_PAYLOAD);
            }
            *result = kemd::Datum::createError(code, text, d_allocator_p);
        }
        // Steps over the closing 0. The error datum already exists at this point, so it is
        // destroyed before the stream error replaces it.
        if (!d_in.skip(1)) {
            kemd::Datum::destroy(*result, d_allocator_p);
            return streamFailure(result, e_ERROR_PAYLOAD);
        }
        return true;
      }
      case 0x91: {  // DATE: serial day
        std::int32_t serial;
        if (length != 4) {
            return fail(result, BsonToDatum::k_BAD_HV_DATE,
                        "invalid hv bson: bad hv date");
        }
        if (!readInt32(&serial, result, e_PAYLOAD)) {
            return false;
        }
        if (serial < 1 || serial > k_LAST_SERIAL) {
            return fail(result, BsonToDatum::k_BAD_HV_DATE,
                        "invalid hv bson: bad hv date");
        }
        *result = kemd::Datum::createDateFromSerial(serial);
        return true;
      }
      case 0x92: {  // TIME: milliseconds since midnight, 24:00 included
        std::int32_t milliseconds;
        if (length != 4) {
            return fail(result, BsonToDatum::k_BAD_HV_TIME,
                        "invalid hv bson: bad hv time");
        }
        if (!readInt32(&milliseconds, result, e_PAYLOAD)) {
            return false;
        }
        // 86400000 itself is accepted as 24:00. The product below is widened to 64 bits because
        // 86400000000 microseconds do not fit in 32.
        if (milliseconds < 0 || milliseconds > 86400000) {
            return fail(result, BsonToDatum::k_BAD_HV_TIME,
                        "invalid hv bson: bad hv time");
        }
        *result = kemd::Datum::createTimeFromMicroseconds(
                                           std::int64_t(milliseconds) * 1000);
        return true;
      }
      case 0x93: {  // BINARY
        if (const char *bytes = d_in.contiguous(length)) {
            *result = kemd::Datum::copyBinary(bytes, length, d_allocator_p);
            return true;
        }
        // contiguous() consumed nothing, so the read starts at the first payload byte. The vector
        // joins the pieces and is freed on return.
        std::pmr::vector<char> copy(std::size_t(length), d_allocator_p);
        if (!d_in.read(copy.data(), length)) {
            return streamFailure(result, e_PAYLOAD);
        }
        *result = kemd::Datum::copyBinary(copy.data(), length, d_allocator_p);
        return true;
      }
      case 0x95: {  // DECIMAL64: the compact form, whole
        unsigned char payload[kemdfp::CompactDecimalUtil::k_MAX_LENGTH] = {};
        // At least one byte is needed, because the first one tells how long the form is.
        if (length < 1 || length >= 10) {
            return fail(result, BsonToDatum::k_BAD_HV_DECIMAL,
                        "invalid hv bson: bad hv decimal");
        }
        // Lengths up to 9 fit; the bytes past the form are read and
        // ignored.
        if (!d_in.read(payload, length)) {
            return streamFailure(result, e_PAYLOAD);
        }
        const unsigned char first = payload[0];
        // First bytes below 0x80 need 2 bytes in all, 0x80 to 0xBF need 3, 0xC0 to 0xFE need 4,
        // and 0xFF needs 9. A payload of 3 bytes starting with 0xC5 is therefore refused, while 9
        // bytes starting with 0x12 use just the first 2.
        const int needed = first < 0x80 ? 2 : first < 0xC0 ? 3
                         : first == 0xFF ? 9 : 4;
        if (length < needed) {
            return fail(result, BsonToDatum::k_BAD_HV_DECIMAL,
                        "invalid hv bson: bad hv decimal");
        }
        kemdfp::Decimal64 value;
        kemdfp::CompactDecimalUtil::decode(&value, payload);
        *result = kemd::Datum::createDecimal64(value, d_allocator_p);
        return true;
      }
      default: {  // kept in place: where it lies, and how long
        // Taken after the subtype byte and before the skip, so it names the first payload byte. In
        // a top-level document whose first element has an empty name it is 4 + 1 + 1 + 4 + 1 = 11.
        const std::int64_t offset = d_in.position();
        if (!d_in.skip(length)) {
            return streamFailure(result, e_SPECIAL_PAYLOAD);
        }
        BsonSpecialType special;
        special.subtype = subtype;
        special.offset  = int(offset);
        special.length  = length;
        // The datum must point at the list's element, not at the local record, which ends with
        // this block. Records are only ever appended, so those of earlier decodings stay, as do
        // those made before a later failure.
        d_specials_p->push_back(special);
        *result = kemd::Datum::createUdt(&d_specials_p->back(),
                                         BsonSpecialType::k_USER_TYPE);
        return true;
      }
    }
}

bool Decoder::readDatetime(kemd::Datum *result)
{
    std::int64_t milliseconds;
    if (!readInt64(&milliseconds, result, e_DATETIME)) {
        return false;
    }
    // The epoch plus the milliseconds, counted in microseconds from
    // 0001-01-01; the result must be a date of the calendar.
    std::int64_t microseconds;
    std::int64_t sinceFirstDay;
    // The order matters: the sum is formed only if the product did not overflow, and the range is
    // tested only on a valid sum.
    if (__builtin_mul_overflow(milliseconds, std::int64_t(1000),
                               &microseconds)
        || __builtin_add_overflow(microseconds,
                                  (k_EPOCH_SERIAL - 1) * k_US_PER_DAY,
                                  &sinceFirstDay)
        || sinceFirstDay < 0 || sinceFirstDay >= k_LAST_SERIAL * k_US_PER_DAY) {
        return fail(result, BsonToDatum::k_BAD_DATETIME,
                    "invalid bson: datetime out of range");
    }
    // sinceFirstDay is not negative here, so division and remainder split it cleanly even before
    // 1970. For -1 ms the day is 719164 and the time 86399999000 microseconds; for 0 ms the day is
    // 719165 and the time 0.
    const kemt::Datetime datetime = kemt::Datetime::fromSerialAndMicroseconds(
        int(sinceFirstDay / k_US_PER_DAY) + 1, sinceFirstDay % k_US_PER_DAY);
    *result = kemd::Datum::createDatetime(datetime, d_allocator_p);
    return true;
}

bool Decoder::readValue(kemd::Datum *result, unsigned char type)
{
    switch (type) {
      case 1: {
        unsigned char bytes[8];
        // Assembled through loadInt64 and reinterpreted bit for bit, so the result does not depend
        // on the host's byte order.
        if (!d_in.read(bytes, 8)) {
            return streamFailure(result, e_DOUBLE);
        }
        *result = kemd::Datum::createDouble(
                       std::bit_cast<double>(std::uint64_t(loadInt64(bytes))));
        return true;
      }
      case 2:
        return readString(result);
      case 3:
        return readDocument(result, false);
      case 4:
        return readArray(result);
      case 5:
        return readBinary(result);
      case 8: {
        unsigned char value;
        if (!d_in.readByte(&value)) {
            return streamFailure(result, e_BOOLEAN);
        }
        *result = kemd::Datum::createBoolean(value != 0);
        return true;
      }
      case 9:
        return readDatetime(result);
      // A null has no payload, so nothing is read.
      case 10:
        *result = kemd::Datum::createNull();
        return true;
      case 16: {
        std::int32_t value;
        if (!readInt32(&value, result, e_INT32)) {
            return false;
        }
        *result = kemd::Datum::createInteger(value);
        return true;
      }
      case 18: {
        std::int64_t value;
        if (!readInt64(&value, result, e_INT64)) {
            return false;
        }
        *result = kemd::Datum::createInteger64(value, d_allocator_p);
        return true;
      }
      // These types fail the whole decoding instead of being skipped; the codes up to 99017 are
      // 99000 plus the type number.
      case 6:
        return fail(result, 99006, "bson undefined type DEPRECATED");
      case 7:
        return fail(result, 99007,
                    "bson ObjectId type not supported (MongoDB type)");
      case 11:
        return fail(result, 99011, "bson RegEx type not supported yet");
      case 12:
        return fail(result, 99012, "bson BD Pointer type DEPRECATED");
      case 13:
        return fail(result, 99013, "bson JavaScript Code type not supported");
      case 14:
        return fail(result, 99014, "bson Symbol type DEPRECATED");
      case 15:
        return fail(result, 99015,
                    "bson JavaScript Code w/Scope type not supported");
      case 17:
        return fail(result, 99017,
                    "bson timestamp type not supported (MongoDB type)");
      // The type byte is unsigned, so MinKey arrives as 0xFF and not as -1.
      case 0xFF:
        return fail(result, 9901515, "MinKey type not supported");
      case 127:
        return fail(result, 9900715, "MaxKey type not supported");
      // Any other type number lands here, among them 19, the BSON standard's 128-bit decimal.
      default:
        return fail(result, BsonToDatum::k_UNRECOGNIZED_TYPE,
                    "invalid json: unrecognized type");
    }
}

}  // namespace

bool BsonToDatum::convert(kemd::ManagedDatum  *result,
                          BsonSpecialTypeList *specials,
                          const kuwb::Blob    &blob)
{
    // Declared before the decoder, so it outlives the builder storage taken from it.
    kemma::LocalSequentialAllocator<2048> scratch;
    kemd::Datum                           value;
    bool                                  ok;
    std::int64_t                          left;
    {
        // Values are allocated with the result's own allocator, since adopt() below hands them
        // over to it. The inner block ends the decoder, and with it the builders' storage, before
        // that.
        Decoder decoder(blob, result->allocator(), specials, &scratch);
        ok   = decoder.readTopLevel(&value);
        left = decoder.remaining();
    }
    // Done for success and failure alike, so the caller finds either the decoded value or the
    // error datum.
    result->adopt(value);
    // The flag decides, not the datum's type: a 0x90 binary decodes successfully to an ERROR datum
    // as well.
    if (!ok) {
        if (value.type() == kemd::Datum::e_ERROR) {
            const kemd::DatumError error = value.theError();
            KIVL_LOG_ERROR << "error parsing bson to datum: (" << error.code()
                           << ") " << error.message();
        }
        else {
            KIVL_LOG_ERROR << "error parsing bson to datum";
        }
        return false;
    }
    // A 5-byte empty document in a 7-byte blob leaves 2, so the call returns false although the
    // result holds the empty map.
    if (left > 0) {
        KIVL_LOG_ERROR << "bson was deserialized but blob had " << left
                       << " bytes left";
        return false;
    }
    return true;
}

}  // namespace mefbsn
