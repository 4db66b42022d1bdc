/*
 * Encodes datums as BSON into a blob, converts JSON text to BSON bytes by way of a datum, and
 * splits a content type at its slash. For encoding, `Encoder` walks the datum recursively and
 * decides the element layout, while `BlobWriter` puts the bytes straight into the blob's buffers.
 * Document sizes are unknown until the contents are written, so a placeholder is patched
 * afterwards. The blob's length lags behind the writes and is final only once the encoder has been
 * destroyed.
 */
#include <mefbsn_bsonutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemdfp_compactdecimalutil.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace mefbsn {
namespace {

constexpr std::int64_t k_BSON_US_PER_DAY = 86400000000LL;
// Microseconds from 0001-01-01 to 1970-01-01 in the date type's calendar.
constexpr std::int64_t k_EPOCH_US = (719165LL - 1) * k_BSON_US_PER_DAY;

// Floor division: milliseconds rounded toward the past, as the datetime's
// whole seconds plus its milliseconds are.
std::int64_t floorMilliseconds(std::int64_t microseconds)
{
    std::int64_t quotient = microseconds / 1000;
    // Integer division rounds toward zero, so a negative remainder means the quotient is one too
    // high. For example -1500 gives -1 with remainder -500 and becomes -2, while -1000 has no
    // remainder and stays -1.
    if (microseconds % 1000 < 0) {
        --quotient;
    }
    return quotient;
}

// Appends to a blob through writable areas of its buffers; the blob's
// length catches up on `sync` and on destruction.
class BlobWriter {
  public:
    // All area pointers start out null and equal, which makes the first write fetch an area.
    // Starting from the blob's current length means that new bytes go after any existing content.
    explicit BlobWriter(kuwb::Blob *blob)
    : d_blob_p(blob)
    , d_begin(nullptr)
    , d_current(nullptr)
    , d_end(nullptr)
    , d_areaStart(blob->length())
    {
    }
    // A copy would share the same area and also set the blob's length on destruction, so copying
    // is disabled.
    BlobWriter(const BlobWriter &) = delete;
    BlobWriter &operator=(const BlobWriter &) = delete;

    ~BlobWriter() { sync(); }

    // The blob position of the next byte written.
    int position() const { return d_areaStart + int(d_current - d_begin); }

    void writeByte(unsigned char byte)
    {
        if (d_current == d_end) {
            nextArea();
        }
        *d_current++ = char(byte);
    }

    void write(const void *bytes, std::size_t length)
    {
        const char *source = static_cast<const char *>(bytes);
        if (std::size_t(d_end - d_current) >= length) {
            // A zero length may come with a null source or a null `d_current`, and `memcpy` must
            // not be given null pointers even for 0 bytes.
            if (length) {
                std::memcpy(d_current, source, length);
            }
            d_current += length;
            return;
        }
        // The bytes do not fit in the current area, so they are copied in pieces, each as long as
        // the room left in its area.
        while (length > 0) {
            if (d_current == d_end) {
                nextArea();
            }
            const std::size_t part =
                std::min(length, std::size_t(d_end - d_current));
            std::memcpy(d_current, source, part);
            d_current += part;
            source += part;
            length -= part;
        }
    }

    void writeInt32(std::int32_t value)
    {
        unsigned char bytes[4];
        storeInt32(bytes, value);
        write(bytes, 4);
    }

    void writeInt64(std::int64_t value)
    {
        unsigned char bytes[8];
        // The low half goes first, each half lowest byte first. Going through the unsigned type
        // keeps the shift from depending on the sign: 1 << 40 becomes 00000000 and then 00010000.
        storeInt32(bytes, std::int32_t(std::uint64_t(value)));
        storeInt32(bytes + 4, std::int32_t(std::uint64_t(value) >> 32));
        write(bytes, 8);
    }

    // Overwrites the 4 bytes at `position` (already written) with `value`.
    void patchInt32(int position, std::int32_t value)
    {
        unsigned char bytes[4];
        storeInt32(bytes, value);
        // Bytes from `d_areaStart` onward lie contiguously at `d_begin`, so they can be
        // overwritten in place. An earlier position may lie in previous buffers or straddle two of
        // them, so it goes through the blob, and `sync` first makes its length cover all 4 bytes.
        if (position >= d_areaStart) {
            std::memcpy(d_begin + (position - d_areaStart), bytes, 4);
            return;
        }
        sync();
        kuwb::BlobUtil::copyIn(d_blob_p, position,
                               reinterpret_cast<const char *>(bytes), 4);
    }

    // Makes the blob's data length cover everything written.
    void sync()
    {
        if (d_current != d_begin) {
            d_blob_p->setLength(position());
            // `position()` depends on `d_begin`, so this must be computed before `d_begin` moves.
            // The rest of the area stays available for further writes.
            d_areaStart = position();
            d_begin     = d_current;
        }
    }

  private:
    static void storeInt32(unsigned char *bytes, std::int32_t value)
    {
        const std::uint32_t v = std::uint32_t(value);
        bytes[0]              = static_cast<unsigned char>(v);
        bytes[1]              = static_cast<unsigned char>(v >> 8);
        bytes[2]              = static_cast<unsigned char>(v >> 16);
        bytes[3]              = static_cast<unsigned char>(v >> 24);
    }

    void nextArea()
    {
        // The bytes written since the last sync are known only from the pointers replaced below,
        // so they must be counted first.
        sync();
        char *area;
        int   areaLength;
        kuwb::BlobUtil::getWritableArea(&area, &areaLength, d_blob_p,
                                        d_blob_p->factory());
        d_begin   = area;
        d_current = area;
        d_end     = area + areaLength;
    }

    kuwb::Blob *d_blob_p;
    char       *d_begin;      // first byte of the area not yet counted
    char       *d_current;
    char       *d_end;
    int         d_areaStart;  // blob position of `d_begin`
};

class Encoder {
  public:
    explicit Encoder(kuwb::Blob *blob)
    : d_out(blob)
    {
    }

    void writeTopLevel(const kemd::Datum &datum)
    {
        // A map with a single empty key gets an extra wrapper, because otherwise it would look
        // like a wrapped plain value. The integer 5 becomes {"": 5}, and the map {"": 5} becomes
        // {"": {"": 5}}, so a reader that removes one wrapper recovers both.
        if (datum.type() == kemd::Datum::e_MAP && !isSingleEmptyKey(datum)) {
            writeMap(datum.theMap());
            return;
        }
        const int start = beginDocument();
        writeElement(std::string_view(), datum);
        endDocument(start);
    }

  private:
    // The argument must already be known to be a map, which the type test before the call ensures.
    static bool isSingleEmptyKey(const kemd::Datum &map)
    {
        const kemd::DatumMapRef entries = map.theMap();
        return entries.size() == 1 && entries[0].key().empty();
    }

    int beginDocument()
    {
        const int start = d_out.position();
        d_out.writeInt32(0);
        return start;
    }

    void endDocument(int start)
    {
        // The terminator comes before the patch because the size includes it as well as the size
        // field itself. An empty document is thus 4 + 1 = 5 bytes.
        d_out.writeByte(0);
        d_out.patchInt32(start, d_out.position() - start);
    }

    void writeName(unsigned char type, std::string_view name)
    {
        d_out.writeByte(type);
        d_out.write(name.data(), name.size());
        d_out.writeByte(0);
    }

    void writeMap(const kemd::DatumMapRef &map)
    {
        const int start = beginDocument();
        for (const kemd::DatumMapEntry &entry : map) {
            writeElement(entry.key(), entry.value());
        }
        endDocument(start);
    }

    void writeArray(const kemd::DatumArrayRef &array)
    {
        const int start = beginDocument();
        for (int i = 0; i < array.length(); ++i) {
            // 16 characters hold any non-negative `int`, which has at most 10 digits. `to_chars`
            // adds no terminator, and `writeName` supplies the 0.
            char       name[16];
            const auto end = std::to_chars(name, name + sizeof name, i).ptr;
            writeElement(std::string_view(name, std::size_t(end - name)),
                         array[i]);
        }
        endDocument(start);
    }

    // Binary element header: name, payload length and subtype.
    void writeBinaryHeader(std::string_view name,
                           std::int32_t     length,
                           unsigned char    subtype)
    {
        writeName(5, name);
        d_out.writeInt32(length);
        d_out.writeByte(subtype);
    }

    void writeElement(std::string_view name, const kemd::Datum &datum);

    BlobWriter d_out;
};

void Encoder::writeElement(std::string_view name, const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:
      // User-defined values are written as null, so their contents do not survive encoding.
      case kemd::Datum::e_USERDEFINED:
        writeName(10, name);
        break;
      case kemd::Datum::e_INTEGER:
        writeName(16, name);
        d_out.writeInt32(datum.theInteger());
        break;
      case kemd::Datum::e_DOUBLE:
        writeName(1, name);
        d_out.writeInt64(std::int64_t(std::bit_cast<std::uint64_t>(
                                                        datum.theDouble())));
        break;
      case kemd::Datum::e_STRING: {
        const std::string_view text = datum.theString();
        writeName(2, name);
        // The stored length includes the closing 0, so an empty string has length 1.
        d_out.writeInt32(std::int32_t(text.size() + 1));
        d_out.write(text.data(), text.size());
        d_out.writeByte(0);
      } break;
      case kemd::Datum::e_BOOLEAN:
        writeName(8, name);
        d_out.writeByte(datum.theBoolean() ? 1 : 0);
        break;
      case kemd::Datum::e_ERROR: {
        const kemd::DatumError error = datum.theError();
        // The 5 extra bytes are the 4-byte code and the 0 after the message.
        writeBinaryHeader(name, std::int32_t(error.message().size() + 5),
                          0x90);
        d_out.writeInt32(error.code());
        d_out.write(error.message().data(), error.message().size());
        d_out.writeByte(0);
      } break;
      case kemd::Datum::e_DATE:
        writeBinaryHeader(name, 4, 0x91);
        d_out.writeInt32(datum.theDateSerial());
        break;
      case kemd::Datum::e_TIME:
        writeBinaryHeader(name, 4, 0x92);
        // Whole milliseconds are kept and the rest is dropped. The largest value, 24:00, is
        // 86400000 and fits in 32 bits.
        d_out.writeInt32(std::int32_t(
                       datum.theTime().microsecondsFromMidnight() / 1000));
        break;
      case kemd::Datum::e_DATETIME: {
        const kemt::Datetime datetime = datum.theDatetime();
        // 24:00 is midnight of the same day, as the whole seconds count it.
        const std::int64_t microseconds =
            std::int64_t(datetime.serialDate() - 1) * k_BSON_US_PER_DAY
            + datetime.microsecondsOfDay() % k_BSON_US_PER_DAY;
        writeName(9, name);
        d_out.writeInt64(floorMilliseconds(microseconds - k_EPOCH_US));
      } break;
      case kemd::Datum::e_DATETIME_INTERVAL: {
        const kemt::DatetimeInterval interval = datum.theDatetimeInterval();
        // Intervals use the same type byte as datetimes, with the duration in milliseconds as the
        // value. Nothing in the output tells the two apart, so an interval reads back as a
        // datetime.
        writeName(9, name);
        d_out.writeInt64(floorMilliseconds(
            std::int64_t(interval.days()) * k_BSON_US_PER_DAY
            + interval.microseconds()));
      } break;
      case kemd::Datum::e_INTEGER64:
        writeName(18, name);
        d_out.writeInt64(datum.theInteger64());
        break;
      case kemd::Datum::e_ARRAY:
        writeName(4, name);
        writeArray(datum.theArray());
        break;
      case kemd::Datum::e_MAP:
        writeName(3, name);
        writeMap(datum.theMap());
        break;
      case kemd::Datum::e_BINARY: {
        const kemd::DatumBinaryRef binary = datum.theBinary();
        writeBinaryHeader(name, binary.size(), 0x93);
        d_out.write(binary.data(), std::size_t(binary.size()));
      } break;
      case kemd::Datum::e_DECIMAL64: {
        unsigned char        bytes[kemdfp::CompactDecimalUtil::k_MAX_LENGTH];
        const unsigned char *end =
            kemdfp::CompactDecimalUtil::encode(bytes, datum.theDecimal64());
        writeBinaryHeader(name, std::int32_t(end - bytes), 0x95);
        d_out.write(bytes, std::size_t(end - bytes));
      } break;
    }
}

}  // namespace

bool BsonUtil::serialize(kuwb::Blob *blob, const kemd::Datum &datum)
{
    // The encoder's destruction at the end of this function sets the blob's final length, so
    // callers may read the blob once it returns. Existing content is kept and the document is
    // appended to it.
    Encoder encoder(blob);
    encoder.writeTopLevel(datum);
    return true;
}

bool BsonUtil::jsonToBson(std::string *result, std::string_view json)
{
    kemd::ManagedDatum value;
    // On a decoding failure `result` is left untouched.
    if (kemd::DatumJsonUtil::decodeFromString(&value, json) != 0) {
        return false;
    }
    kuwb::PooledBlobBufferFactory factory(512);
    kuwb::Blob                    blob(&factory);
    serialize(&blob, value.datum());
    kuwb::BlobUtil::copyToString(result, blob);
    return true;
}

// Only the text before the first ';' is examined, so "text/html; q=1" gives "text" and "html". The
// result is -2 if that part is empty and -1 unless it contains exactly one slash. The outputs are
// written only on success, and either pointer may be null if that half is not wanted.
int BsonUtil::parseContentType(std::string      *type,
                               std::string      *subtype,
                               std::string_view  contentType)
{
    const std::string_view part =
        contentType.substr(0, contentType.find(';'));
    if (part.empty()) {
        return -2;
    }
    const std::size_t slash = part.find('/');
    if (slash == std::string_view::npos
        || part.find('/', slash + 1) != std::string_view::npos) {
        return -1;
    }
    if (type) {
        type->assign(part.substr(0, slash));
    }
    if (subtype) {
        subtype->assign(part.substr(slash + 1));
    }
    return 0;
}

}  // namespace mefbsn
