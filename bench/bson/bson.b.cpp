// BSON to datums and datums to BSON, beside libbson on the same bytes and
// values, in one run.  Three documents:
//   reply    a host reply: strings, numbers and datetimes, a list of records
//   maps     1,000 small maps in an array
//   binary   a map heavy with binary payloads (16 KiB each)
// Benchmarks, per document (throughput per byte of BSON):
//   <doc>/decode/ours      BsonToDatum::convert of a blob holding the bytes
//                          in one buffer, then the datum's destruction
//   <doc>/decode/libbson   libbson's iterator walking the same bytes into
//                          the same datum builders, then the destruction
//   <doc>/encode/ours      BsonUtil::serialize into a blob of pooled
//                          4 KiB buffers
//   <doc>/encode/libbson   libbson appending the same values to a bson_t
//   <doc>/decode/pair,     the two sides of a comparison run back to back
//   <doc>/encode/pair      (alternating order), for the ratios
// The ratios ours / libbson (the median of the paired runs) are printed at
// the end.  The goal is within 1.5x both ways.

#include <mefbsn_bsontodatum.h>
#include <mefbsn_bsonutil.h>
#include <mefbsn_mapbuilder.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_compactdecimalutil.h>
#include <kemt_datetime.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_documentoperations.h>
#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <bson/bson.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bench_bson {
namespace {

// One allocator serves every datum built here, so that decodeLibbson can release a whole tree with
// a single Datum::destroy(value, newDelete()). A datum built with another allocator would break
// that pairing.
kyrma::Allocator *newDelete()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// Microseconds in a day, 24 * 60 * 60 * 1000000. It splits a microsecond count into a serial date
// and a time of day, and joins them again.
constexpr std::int64_t k_US_PER_DAY = 86400000000LL;
// The BSON epoch, 1970-01-01, on the microsecond scale of serial dates. Serial dates count from 1,
// hence the - 1: the epoch is serial date 719165, with 719164 whole days before it. readValue adds
// this offset and appendValue subtracts it, so both must use the same constant.
constexpr std::int64_t k_EPOCH_US   = (719165LL - 1) * k_US_PER_DAY;

// ---------------------------------------------------------------------------
// Documents

class MapOf {
  public:
    MapOf() : d_builder(8, 64, newDelete()) {}
    // Returns the object itself so that calls chain on a temporary. The temporary lives until the
    // end of the full expression, which is long enough for the closing take() to hand the finished
    // datum out by value.
    MapOf &add(const char *key, kemd::Datum value)
    {
        d_builder.pushBack(key, value);
        return *this;
    }
    kemd::Datum take() { return d_builder.commit(); }

  private:
    kemd::DatumMapOwningKeysBuilder d_builder;
};

kemd::Datum str(const std::string &text)
{
    return kemd::Datum::copyString(text, newDelete());
}

kemd::Datum when(std::mt19937 &rng)
{
    // The day stays within 1 to 28, which every month has, so no combination of random month and
    // day is an invalid date.
    return kemd::Datum::createDatetime(
        kemt::Datetime(2024, 1 + int(rng() % 12), 1 + int(rng() % 28),
                       int(rng() % 24), int(rng() % 60), int(rng() % 60),
                       int(rng() % 1000)),
        newDelete());
}

kemd::Datum replyDocument()
{
    // A fixed seed, as in the other two documents, keeps the generated content the same from run
    // to run, so timings of different runs concern the same data.
    std::mt19937            rng(7);
    kemd::DatumArrayBuilder records(64, newDelete());
    for (int i = 0; i < 200; ++i) {
        // The fields are chosen to mix value types. "volume" is widened to 64 bits before the
        // multiplication, as the product can reach 4294967295000, and "last" runs from 0 to 999.99
        // in steps of 0.01.
        const kemd::Datum record =
            MapOf()
                .add("security", str("SEC" + std::to_string(rng() % 100000)
                                     + " US Equity"))
                .add("name", str("Company number " + std::to_string(i)))
                .add("last", kemd::Datum::createDouble((rng() % 100000) / 100.0))
                .add("volume", kemd::Datum::createInteger64(
                                   std::int64_t(rng()) * 1000, newDelete()))
                .add("trades", kemd::Datum::createInteger(int(rng() % 5000)))
                .add("updated", when(rng))
                .add("halted", kemd::Datum::createBoolean(rng() % 7 == 0))
                .take();
        records.append(&record, 1);
    }
    // The top level must be a map, since encodeLibbson calls theMap() on it without checking the
    // type. "note" is the one null value, which reaches the default branch of both appendValue and
    // readValue.
    return MapOf()
        .add("status", str("ok"))
        .add("requestId", kemd::Datum::createInteger64(1234567890123LL,
                                                        newDelete()))
        .add("served", when(rng))
        .add("service", str("//blp/refdata"))
        .add("records", records.commit())
        .add("note", kemd::Datum::createNull())
        .take();
}

kemd::Datum mapsDocument()
{
    std::mt19937            rng(3);
    kemd::DatumArrayBuilder maps(1024, newDelete());
    for (int i = 0; i < 1000; ++i) {
        // "value" is a number from 0 to 999 divided by 8, so from 0 to 124.875, and a double holds
        // each of these exactly. With four small fields per map, the cost lies in keys and map
        // building more than in payload.
        const kemd::Datum map =
            MapOf()
                .add("id", kemd::Datum::createInteger(i))
                .add("key", str("k" + std::to_string(rng() % 1000)))
                .add("value", kemd::Datum::createDouble(rng() % 1000 / 8.0))
                .add("ok", kemd::Datum::createBoolean(i % 2 == 0))
                .take();
        maps.append(&map, 1);
    }
    return MapOf().add("rows", maps.commit()).take();
}

kemd::Datum binaryDocument()
{
    std::mt19937 rng(5);
    MapOf        map;
    // One buffer is refilled for each key. That works because copyBinary takes its own copy before
    // the next round overwrites the bytes. The sixteen payloads come to 16 * 16384 = 262144 bytes.
    std::string  bytes(16384, '\0');
    static const char *const k_KEYS[] = {
        "b00", "b01", "b02", "b03", "b04", "b05", "b06", "b07",
        "b08", "b09", "b10", "b11", "b12", "b13", "b14", "b15"};
    for (const char *key : k_KEYS) {
        for (char &c : bytes) {
            c = char(rng());
        }
        map.add(key, kemd::Datum::copyBinary(bytes.data(), int(bytes.size()),
                                             newDelete()));
    }
    map.add("name", str("a heavy payload"));
    return map.take();
}

// The value is the input of the encoders and the bytes are the input of the decoders. The bytes
// start empty and are filled in by documents() from the value.
struct Document {
    const char *name;
    kemd::Datum value;
    std::string bytes;
};

std::vector<Document> &documents()
{
    // Never destroyed: the datums have no destructor, and a vector gone at
    // exit would leave their blocks unreachable (a leak to the checker).
    static std::vector<Document> &s_documents = *new std::vector<Document>([] {
        std::vector<Document> documents = {{"reply", replyDocument(), {}},
                                           {"maps", mapsDocument(), {}},
                                           {"binary", binaryDocument(), {}}};
        // The bytes come from our own serializer, and both decoders then read this same string.
        // The blob is spread over 4096-byte buffers, so it is copied into one contiguous string,
        // which libbson needs. The blob is declared after its factory and is therefore destroyed
        // before it.
        for (Document &doc : documents) {
            kuwb::PooledBlobBufferFactory factory(4096);
            kuwb::Blob                    blob(&factory);
            mefbsn::BsonUtil::serialize(&blob, doc.value);
            kuwb::BlobUtil::copyToString(&doc.bytes, blob);
        }
        return documents;
    }());
    return s_documents;
}

// ---------------------------------------------------------------------------
// libbson's side: the same walk into the same builders

class LibbsonDecoder {
  public:
    LibbsonDecoder() : d_scratch(newDelete()) {}

    // Decodes one document into a datum that the caller owns and must destroy with newDelete().
    // The strings and binaries in it are copies, so it does not depend on the input after the
    // return. If the iterator cannot be set up on the bytes, the result is a null datum.
    kemd::Datum decode(const std::string &bytes)
    {
        // A view over the caller's bytes: bson_init_static copies nothing, so the string must stay
        // alive and unchanged during the walk.
        bson_t document;
        bson_init_static(&document,
                         reinterpret_cast<const uint8_t *>(bytes.data()),
                         bytes.size());
        bson_iter_t iter;
        if (!bson_iter_init(&iter, &document)) {
            return kemd::Datum::createNull();
        }
        return readDocument(&iter, false);
    }

  private:
    // Reads the elements left in the iterator and commits them as an array or a map. It recurses
    // through readValue, and nested builders share d_scratch: an inner one has committed before
    // the outer one pushes the value it produced.
    kemd::Datum readDocument(bson_iter_t *iter, bool array)
    {
        mefbsn::MapBuilder builder(&d_scratch);
        while (bson_iter_next(iter)) {
            // BSON stores an array as a document whose keys are the decimal indexes "0", "1" and
            // so on. They are skipped, as the order of the elements already gives the positions.
            if (!array) {
                builder.appendKeyBytes(bson_iter_key(iter),
                                       bson_iter_key_len(iter));
            }
            // The key goes in before the value is read, because reading a nested document opens
            // another builder on the same scratch.
            builder.pushValue(readValue(iter));
        }
        return array ? builder.commitArray() : builder.commitMap();
    }

    kemd::Datum readValue(bson_iter_t *iter)
    {
        kyrma::Allocator *a = newDelete();
        switch (bson_iter_type(iter)) {
          case BSON_TYPE_DOUBLE:
            return kemd::Datum::createDouble(bson_iter_double(iter));
          case BSON_TYPE_UTF8: {
            uint32_t    length;
            const char *text = bson_iter_utf8(iter, &length);
            return kemd::Datum::copyString(text, int(length), a);
          }
          case BSON_TYPE_DOCUMENT:
          case BSON_TYPE_ARRAY: {
            // The child iterator points into the same bytes, and the parent stays on the current
            // element, so its type can still be asked for after the recursion is set up.
            bson_iter_t child;
            bson_iter_recurse(iter, &child);
            return readDocument(&child,
                                bson_iter_type(iter) == BSON_TYPE_ARRAY);
          }
          case BSON_TYPE_BINARY: {
            bson_subtype_t subtype;
            uint32_t       length;
            const uint8_t *data;
            bson_iter_binary(iter, &subtype, &length, &data);
            return binary(int(subtype), data, int(length));
          }
          case BSON_TYPE_BOOL:
            return kemd::Datum::createBoolean(bson_iter_bool(iter));
          case BSON_TYPE_DATE_TIME: {
            // Milliseconds since 1970 become microseconds on the serial scale. Dates before 1970
            // stay positive there, so plain division and remainder work: -1 ms gives serial date
            // 719164 and 86399999000 microseconds of the day.
            const std::int64_t us = bson_iter_date_time(iter) * 1000
                                  + k_EPOCH_US;
            return kemd::Datum::createDatetime(
                kemt::Datetime::fromSerialAndMicroseconds(
                    int(us / k_US_PER_DAY) + 1, us % k_US_PER_DAY),
                a);
          }
          case BSON_TYPE_INT32:
            return kemd::Datum::createInteger(bson_iter_int32(iter));
          case BSON_TYPE_INT64:
            return kemd::Datum::createInteger64(bson_iter_int64(iter), a);
          // A BSON null arrives here, as does any type without a case above.
          default:
            return kemd::Datum::createNull();
        }
    }

    // Restores the datum types that travel as BSON binary, told apart by subtype. The numbers are
    // copied out with memcpy because a payload can start at any offset in the document, aligned or
    // not.
    kemd::Datum binary(int subtype, const uint8_t *data, int length)
    {
        kyrma::Allocator *a = newDelete();
        std::int32_t      word;
        switch (subtype) {
          // The payload is a 4-byte code, the message and one last byte that is left out of the
          // message, hence length - 5. With a length of 12, the message is the 7 bytes at offsets
          // 4 to 10.
          case 0x90:
            std::memcpy(&word, data, 4);
            return kemd::Datum::createError(
                word,
                std::string_view(reinterpret_cast<const char *>(data) + 4,
                                 std::size_t(length - 5)),
                a);
          case 0x91:
            std::memcpy(&word, data, 4);
            return kemd::Datum::createDateFromSerial(word);
          // The stored count is multiplied by 1000 to give microseconds. It is widened first,
          // since a late time of day such as 86399999 would overflow 32 bits.
          case 0x92:
            std::memcpy(&word, data, 4);
            return kemd::Datum::createTimeFromMicroseconds(
                                                    std::int64_t(word) * 1000);
          case 0x93:
            return kemd::Datum::copyBinary(data, length, a);
          case 0x95: {
            kemdfp::Decimal64 value;
            kemdfp::CompactDecimalUtil::decode(&value, data);
            return kemd::Datum::createDecimal64(value, a);
          }
          default:
            return kemd::Datum::createNull();
        }
    }

    // Kept between decode calls and shared by all nesting levels, so one decoder must not run two
    // decodes at the same time.
    mefbsn::MapBuilderScratch d_scratch;
};

// libbson appending the values of a datum, as our encoder writes them.
void appendValue(bson_t *out, const char *key, int keyLength,
                 const kemd::Datum &datum);

// Appends the entries to a BSON document that is already open. One key string is reused for all
// entries, which saves an allocation whenever the next key fits its capacity, and c_str() supplies
// a terminated key.
void appendMap(bson_t *out, const kemd::DatumMapRef &map)
{
    std::string key;
    for (const kemd::DatumMapEntry &entry : map) {
        key.assign(entry.key());
        appendValue(out, key.c_str(), int(key.size()), entry.value());
    }
}

void appendArray(bson_t *out, const kemd::DatumArrayRef &array)
{
    for (int i = 0; i < array.length(); ++i) {
        char        buffer[16];
        const char *key;
        // libbson may point the key at a static string for small indexes instead of writing to the
        // buffer, so the code below uses key and never the buffer itself.
        const int   length = int(bson_uint32_to_string(
                                   uint32_t(i), &key, buffer, sizeof buffer));
        appendValue(out, key, length, array[i]);
    }
}

// Appends one value under a key and recurses through appendArray and appendMap for nested values.
// Types without a case, null among them, are written as BSON null; the three documents hold no
// other such type.
void appendValue(bson_t *out, const char *key, int keyLength,
                 const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_INTEGER:
        bson_append_int32(out, key, keyLength, datum.theInteger());
        break;
      case kemd::Datum::e_DOUBLE:
        bson_append_double(out, key, keyLength, datum.theDouble());
        break;
      case kemd::Datum::e_STRING: {
        const std::string_view text = datum.theString();
        bson_append_utf8(out, key, keyLength, text.data(), int(text.size()));
      } break;
      case kemd::Datum::e_BOOLEAN:
        bson_append_bool(out, key, keyLength, datum.theBoolean());
        break;
      case kemd::Datum::e_DATETIME: {
        const kemt::Datetime datetime = datum.theDatetime();
        // The reverse of the sum in readValue: midnight on serial date 719165 gives 0. The
        // remainder turns a time of day of exactly 24 hours into zero.
        const std::int64_t   us =
            std::int64_t(datetime.serialDate() - 1) * k_US_PER_DAY
            + datetime.microsecondsOfDay() % k_US_PER_DAY - k_EPOCH_US;
        // Rounds down to whole milliseconds for negative values too, where plain division would
        // round towards zero: -1 gives -1, -1000 gives -1 and -1001 gives -2.
        bson_append_date_time(out, key, keyLength,
                              us >= 0 ? us / 1000 : -((-us + 999) / 1000));
      } break;
      case kemd::Datum::e_INTEGER64:
        bson_append_int64(out, key, keyLength, datum.theInteger64());
        break;
      case kemd::Datum::e_BINARY: {
        const kemd::DatumBinaryRef binary = datum.theBinary();
        // Subtype 0x93 is the one LibbsonDecoder::binary reads back as plain binary.
        bson_append_binary(out, key, keyLength, bson_subtype_t(0x93),
                           static_cast<const uint8_t *>(binary.data()),
                           uint32_t(binary.size()));
      } break;
      case kemd::Datum::e_ARRAY: {
        // The child writes into the parent's storage, so nothing may be appended to the parent
        // between the begin and end calls. The end call completes the child's length in the
        // parent.
        bson_t child;
        bson_append_array_begin(out, key, keyLength, &child);
        appendArray(&child, datum.theArray());
        bson_append_array_end(out, &child);
      } break;
      case kemd::Datum::e_MAP: {
        bson_t child;
        bson_append_document_begin(out, key, keyLength, &child);
        appendMap(&child, datum.theMap());
        bson_append_document_end(out, &child);
      } break;
      default:
        bson_append_null(out, key, keyLength);
        break;
    }
}

// ---------------------------------------------------------------------------
// The operations

class Operations {
  public:
    // The input factory's buffer size is the document's size, so that the whole input lands in one
    // buffer and our decoder reads contiguous bytes, as libbson does.
    explicit Operations(const Document &document)
    : d_document(document)
    , d_inputFactory(int(document.bytes.size()))
    , d_outputFactory(4096)
    , d_input(&d_inputFactory)
    {
        kuwb::BlobUtil::appendBytes(&d_input, document.bytes.data(),
                                    int(document.bytes.size()));
    }

    // The managed datum is destroyed on return, which puts the destruction inside the measured
    // time. A failed conversion aborts the program, so a decode that stopped early is never
    // counted as a fast one.
    void decodeOurs()
    {
        kemd::ManagedDatum          result(newDelete());
        mefbsn::BsonSpecialTypeList specials;
        if (!mefbsn::BsonToDatum::convert(&result, &specials, d_input)) {
            std::abort();
        }
        benchmark::DoNotOptimize(result.datum().word());
    }

    void decodeLibbson()
    {
        const kemd::Datum value = d_libbson.decode(d_document.bytes);
        benchmark::DoNotOptimize(value.word());
        // A plain datum has no destructor, so it is released by hand. This also matches the work
        // decodeOurs does on return.
        kemd::Datum::destroy(value, newDelete());
    }

    void encodeOurs()
    {
        // The blob gives its buffers back to d_outputFactory on return, so later calls can reuse
        // them.
        kuwb::Blob blob(&d_outputFactory);
        mefbsn::BsonUtil::serialize(&blob, d_document.value);
        benchmark::DoNotOptimize(blob.length());
    }

    void encodeLibbson()
    {
        bson_t out;
        // Each call starts from an empty bson_t, so growing its storage is part of the measured
        // time.
        bson_init(&out);
        appendMap(&out, d_document.value.theMap());
        benchmark::DoNotOptimize(out.len);
        bson_destroy(&out);
    }

  private:
    // Only a reference: the document must outlive this object. Those from documents() do, as that
    // vector is never destroyed or resized.
    const Document               &d_document;
    // The factories are declared before the blob that draws on them, so that they are constructed
    // first and destroyed last.
    kuwb::PooledBlobBufferFactory d_inputFactory;
    kuwb::PooledBlobBufferFactory d_outputFactory;
    kuwb::Blob                    d_input;  // the bytes in one buffer
    LibbsonDecoder                d_libbson;
};

typedef benchsupport::DocumentOperations<Operations, Document> Registrar;

// The single collection of ratios: registerAll passes it on with the benchmarks and main hands the
// same object to the runner for the closing table.
benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    static const Registrar::Single singles[] = {
        {"decode/ours", &Operations::decodeOurs},
        {"decode/libbson", &Operations::decodeLibbson},
        {"encode/ours", &Operations::encodeOurs},
        {"encode/libbson", &Operations::encodeLibbson},
    };
    static const Registrar::Pair pairs[] = {
        {"decode/pair", "decode", &Operations::decodeOurs,
         &Operations::decodeLibbson},
        {"encode/pair", "encode", &Operations::encodeOurs,
         &Operations::encodeLibbson},
    };
    for (const Document &doc : documents()) {
        Registrar::registerDocument(doc.name, doc,
                                    std::int64_t(doc.bytes.size()), singles, pairs,
                                    &pairedRatios(), 8);
    }
}

}  // namespace
}  // namespace bench_bson

int main(int argc, char **argv)
{
    using namespace bench_bson;
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            // The first call to documents() builds and serializes all three documents here,
            // outside any benchmark body. registerAll then walks the same vector.
            for (const Document &doc : documents()) {
                std::printf("%s: %zu bytes\n", doc.name, doc.bytes.size());
            }
            registerAll();
        },
        pairedRatios(), "ours / libbson", 18);
}
