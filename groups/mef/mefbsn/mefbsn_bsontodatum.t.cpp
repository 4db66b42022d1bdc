/*
 * Checks the BSON decoder by feeding it handwritten bytes and comparing the resulting datum, the
 * success flag and, for bad input, the error code and message. A test typically builds its bytes
 * with `hex`, passes them to `decode`, which spreads them over small blob buffers, and then reads
 * the `Decoded` that was filled. Failure tests list their cases in a table and share
 * `checkFailures`, which also looks for blocks left allocated. The decimal test takes its bytes
 * from the encoder instead, so it covers a round trip.
 */
#include <mefbsn_bsontodatum.h>

#include <mefbsn_bsonutil.h>

#include <mefbsn_testbytes.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Bytes from hexadecimal text (spaces skipped).
std::string hex(std::string_view text)
{
    return mefbsn::TestBytes::fromHex(text);
}

// A document of one element: the 4-byte size 5 (its least value) is enough
// for the decoder to start on the element, so truncated elements reach the
// stream checks.
std::string minimalDocument(std::string_view element)
{
    // No terminator is added after the element, so a case that wants a closing 0 byte must supply
    // it itself.
    return hex("05000000") + std::string(element);
}

// The bytes in a blob of `bufferSize`-byte buffers.
class BlobOf {
  public:
    // With the default of 7 bytes an 8-byte value always spans at least two buffers, so values
    // split between buffers are exercised without special cases.
    explicit BlobOf(const std::string &bytes, int bufferSize = 7)
    : d_factory(bufferSize)
    , d_blob(&d_factory)
    {
        kuwb::BlobUtil::appendBytes(&d_blob, bytes.data(), int(bytes.size()));
    }
    const kuwb::Blob &blob() const { return d_blob; }

  private:
    // Must stay ahead of `d_blob`, which takes its buffers from this factory and so has to be
    // destroyed first.
    kuwb::PooledBlobBufferFactory d_factory;
    kuwb::Blob                    d_blob;
};

// What one conversion produced. Member order matters: `result` frees its memory through
// `allocator`, and its user-defined values refer to special-type records, so it is declared last
// and destroyed first.
struct Decoded {
    bool                         ok;
    kyrma::TestAllocator         allocator;
    mefbsn::BsonSpecialTypeList  specials;
    kemd::ManagedDatum           result{&allocator};
};

// Every test logs into a test observer, which keeps the failures quiet and
// lets a test read them.
class BsonToDatumTest : public ::testing::Test {
  protected:
    // The observer and the configuration are declared before the manager because it is constructed
    // from them, and they outlive it on destruction.
    kivl_TestObserver               d_observer;
    kivl_LoggerManagerConfiguration d_configuration;
    kivl_LoggerManager              d_manager{&d_observer, d_configuration};
};

// The blob lives only until this function returns, while the tests inspect `out` afterwards. A
// decoded value that pointed into the blob's buffers would therefore dangle. Calling it again with
// the same `out` converts into a result that already holds a value, which some tests do on
// purpose.
void decode(Decoded *out, const std::string &bytes, int bufferSize = 7)
{
    const BlobOf blob(bytes, bufferSize);
    out->ok = mefbsn::BsonToDatum::convert(&out->result, &out->specials,
                                           blob.blob());
}

TEST_F(BsonToDatumTest, ScalarElementsDecodeToTheirDatums)
{
    kyrma::TestAllocator a;
    // Each row is one complete element: type byte, the name "a" with its 0, then the value in
    // little-endian order. In the error rows the binary length counts the 4-byte code, the text
    // and its 0, so "no" gives 4 + 2 + 1 = 7. The date and time rows include the largest accepted
    // values, serial 3652061 and 86400000 ms, which is 24:00. Any nonzero boolean byte is expected
    // to read as true, hence the row with 02.
    const struct {
        const char *element;  // one element named "a", after the size
        kemd::Datum expected;
    } k_CASES[] = {
        {"01 6100 000000000000f83f", kemd::Datum::createDouble(1.5)},
        {"02 6100 03000000 6869 00", kemd::Datum::copyString("hi", &a)},
        {"02 6100 01000000 00", kemd::Datum::copyString("", &a)},
        {"08 6100 01", kemd::Datum::createBoolean(true)},
        {"08 6100 02", kemd::Datum::createBoolean(true)},
        {"08 6100 00", kemd::Datum::createBoolean(false)},
        {"0a 6100", kemd::Datum::createNull()},
        {"10 6100 feffffff", kemd::Datum::createInteger(-2)},
        {"12 6100 0000000000010000",
         kemd::Datum::createInteger64(std::int64_t(1) << 40, &a)},
        {"12 6100 ffffffffffffff7f",
         kemd::Datum::createInteger64(INT64_MAX, &a)},
        {"05 6100 07000000 90 07000000 6e6f 00",
         kemd::Datum::createError(7, "no", &a)},
        {"05 6100 05000000 90 09000000 00",
         kemd::Datum::createError(9, "", &a)},
        {"05 6100 04000000 91 01000000", kemd::Datum::createDateFromSerial(1)},
        {"05 6100 04000000 91 dd b9 37 00",
         kemd::Datum::createDateFromSerial(3652061)},
        {"05 6100 04000000 92 00000000",
         kemd::Datum::createTimeFromMicroseconds(0)},
        {"05 6100 04000000 92 005c2605",
         kemd::Datum::createTimeFromMicroseconds(86400000LL * 1000)},
        {"05 6100 03000000 93 010203",
         kemd::Datum::copyBinary("\x01\x02\x03", 3, &a)},
        {"05 6100 00000000 93", kemd::Datum::copyBinary("", 0, &a)},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.element);
        // Wrapped in a second element so that the map form stays.
        Decoded d;
        // The tail is a null element named "b" followed by the document's closing 0. The size is
        // written afterwards into the lowest byte only, which suffices because these documents are
        // far shorter than 128 bytes. The double row, for example, has 4 + 11 + 4 = 19 bytes, so
        // the first byte becomes 0x13.
        std::string bytes = hex("00000000") + hex(c.element) + hex("0a620000");
        bytes[0] = char(bytes.size());
        decode(&d, bytes);
        ASSERT_TRUE(d.ok);
        const kemd::DatumMapRef map = d.result.datum().theMap();
        ASSERT_EQ(2, map.size());
        EXPECT_EQ("a", map[0].key());
        EXPECT_EQ(c.expected, map[0].value());
        EXPECT_EQ(kemd::Datum::createNull(), map[1].value());
        // The expected datum was created with `a` and does not free itself, so it is released by
        // hand through the same allocator.
        kemd::Datum::destroy(c.expected, &a);
    }
}

TEST_F(BsonToDatumTest, DoubleNanBecomesTheDatumNan)
{
    Decoded d;
    // The input is a NaN whose lowest bit is also set, so its bits differ from the plain quiet NaN
    // pattern.
    decode(&d, hex("0f000000 01 00 010000000000f87f 00"));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(kemd::Datum::e_DOUBLE, d.result.datum().type());
    EXPECT_TRUE(std::isnan(d.result.datum().theDouble()));
    // NaN never compares equal to itself, so the stored words are compared. This requires the
    // decoder to replace the incoming NaN bits with the ones `createDouble(NAN)` stores.
    EXPECT_EQ(kemd::Datum::createDouble(NAN).word(), d.result.datum().word());
}

TEST_F(BsonToDatumTest, DecimalFormsOfEveryLength)
{
    const char *k_TEXTS[] = {"1.25", "-1.25", "123456.7", "1E+300", "NaN",
                             "1234567890123456"};
    for (const char *text : k_TEXTS) {
        SCOPED_TRACE(text);
        kyrma::TestAllocator    a;
        kemdfp::Decimal64       value;
        ASSERT_EQ(0, kemdfp::DecimalUtil::parseDecimal64(&value, text));
        const kemd::Datum datum = kemd::Datum::createDecimal64(value, &a);
        kuwb::PooledBlobBufferFactory factory(5);
        kuwb::Blob                    blob(&factory);
        // A datum that is not a map is written as a document with one element of empty name. The
        // decoder unwraps that form, so the decimal comes back as the top-level value.
        mefbsn::BsonUtil::serialize(&blob, datum);
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, blob);
        Decoded d;
        decode(&d, bytes);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(kemd::Datum::e_DECIMAL64, d.result.datum().type());
        // For NaN only these masked bits have to survive the trip. The other texts must come back
        // with identical raw bits, which also preserves the exponent chosen by the parser, not
        // just the numeric value.
        EXPECT_EQ(value.raw() & 0x7C00000000000000ULL,
                  d.result.datum().theDecimal64().raw() & 0x7C00000000000000ULL);
        if (std::string(text) != "NaN") {
            EXPECT_EQ(value.raw(), d.result.datum().theDecimal64().raw());
        }
        kemd::Datum::destroy(datum, &a);
    }
}

TEST_F(BsonToDatumTest, DatetimesAreTheEpochPlusTheMilliseconds)
{
    // Negative counts lie before 1970 and borrow from the previous second: -1 is 23:59:59.999 on
    // 31 December 1969, while -1000 is exactly 23:59:59.000. The second row is 0x05dc = 1500 ms,
    // one second and 500 ms after the epoch.
    const struct {
        const char *milliseconds;  // little-endian int64
        int         year, month, day, hour, minute, second, millisecond;
    } k_CASES[] = {
        {"0000000000000000", 1970, 1, 1, 0, 0, 0, 0},
        {"dc05000000000000", 1970, 1, 1, 0, 0, 1, 500},
        {"ffffffffffffffff", 1969, 12, 31, 23, 59, 59, 999},
        {"18fcffffffffffff", 1969, 12, 31, 23, 59, 59, 0},   // -1000
        {"00e8665e6f010000", 2020, 1, 1, 0, 0, 0, 0},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.milliseconds);
        Decoded d;
        // The size 0x0f is 15: 4 for itself, 1 for the type, 1 for the empty name, 8 for the value
        // and 1 for the terminator.
        decode(&d, hex("0f000000 09 00") + hex(c.milliseconds) + hex("00"));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(kemd::Datum::e_DATETIME, d.result.datum().type());
        EXPECT_EQ(kemt::Datetime(c.year, c.month, c.day, c.hour, c.minute,
                                 c.second, c.millisecond),
                  d.result.datum().theDatetime());
    }
}

TEST_F(BsonToDatumTest, DocumentsKeepOrderAndOwnTheirKeys)
{
    // {"b": {"z": 1, "a": 2}, "a": [true]}
    const std::string bytes = hex(
        "27000000"
        "03 6200 13000000 10 7a00 01000000 10 6100 02000000 00"
        "04 6100 09000000 08 3000 01 00"
        "00");
    ASSERT_EQ(0x27, int(bytes.size()));
    Decoded d;
    // With 3-byte buffers no 4-byte size or integer can lie within one buffer, so each of them has
    // to be assembled from pieces.
    decode(&d, bytes, 3);
    ASSERT_TRUE(d.ok);
    const kemd::DatumMapRef map = d.result.datum().theMap();
    ASSERT_EQ(2, map.size());
    EXPECT_TRUE(map.ownsKeys());
    // The keys arrive as "b" then "a" and must stay that way. A map flagged as sorted could be
    // searched by bisection, which would miss keys in this order.
    EXPECT_FALSE(map.isSorted());
    EXPECT_EQ("b", map[0].key());
    EXPECT_EQ("a", map[1].key());
    const kemd::DatumMapRef inner = map[0].value().theMap();
    ASSERT_EQ(2, inner.size());
    EXPECT_FALSE(inner.isSorted());
    EXPECT_EQ("z", inner[0].key());
    EXPECT_EQ(kemd::Datum::createInteger(1), inner[0].value());
    EXPECT_EQ("a", inner[1].key());
    const kemd::DatumArrayRef array = map[1].value().theArray();
    ASSERT_EQ(1, array.length());
    EXPECT_EQ(kemd::Datum::createBoolean(true), array[0]);
}

// The unwrapping mirrors how a value that is not a map is encoded. It needs all three conditions
// at once: top level, exactly one element and an empty name. Each later block breaks one of them
// and expects the map to remain.
TEST_F(BsonToDatumTest, UnwrapsOnlyATopLevelSingleEmptyName)
{
    {
        SCOPED_TRACE("{\"\": 5} is 5");
        Decoded d;
        decode(&d, hex("0b000000 10 00 05000000 00"));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(kemd::Datum::createInteger(5), d.result.datum());
    }
    {
        SCOPED_TRACE("{\"a\": {\"\": 5}} keeps the inner map");
        Decoded d;
        decode(&d, hex("13000000 03 6100 0b000000 10 00 05000000 00 00"));
        ASSERT_TRUE(d.ok);
        const kemd::DatumMapRef inner =
            d.result.datum().theMap()[0].value().theMap();
        ASSERT_EQ(1, inner.size());
        EXPECT_EQ("", inner[0].key());
    }
    {
        SCOPED_TRACE("two elements, one named \"\", stay a map");
        Decoded d;
        decode(&d, hex("0e000000 10 00 05000000 0a 6100 00"));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(2, d.result.datum().theMap().size());
    }
    {
        SCOPED_TRACE("{\"a\": 5} stays a map");
        Decoded d;
        decode(&d, hex("0c000000 10 6100 05000000 00"));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(1, d.result.datum().theMap().size());
    }
}

TEST_F(BsonToDatumTest, SpecialBinariesPointIntoTheCallersList)
{
    // {"a": binary 0x94 "xyz", "b": binary 0x00 ""}
    const std::string bytes =
        hex("18000000 05 6100 03000000 94 78797a 05 6200 00000000 00 00");
    ASSERT_EQ(0x18, int(bytes.size()));
    Decoded d;
    decode(&d, bytes);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(2u, d.specials.size());
    const kemd::DatumMapRef map = d.result.datum().theMap();
    // Offsets count from the start of the whole document. The first payload follows 4 size bytes,
    // 3 for type and name, 4 for the length and 1 for the subtype, so it starts at 12. The second
    // starts at 15 + 8 = 23. Its length is 0, so the offset is merely the position after the
    // subtype byte.
    const struct {
        int           index;
        unsigned char subtype;
        int           offset, length;
    } k_EXPECTED[] = {{0, 0x94, 12, 3}, {1, 0x00, 23, 0}};
    for (const auto &e : k_EXPECTED) {
        SCOPED_TRACE(e.index);
        const kemd::Datum &value = map[e.index].value();
        ASSERT_EQ(kemd::Datum::e_USERDEFINED, value.type());
        EXPECT_EQ(50u, value.theUdt().type());
        const auto *special =
            static_cast<const mefbsn::BsonSpecialType *>(value.theUdt().data());
        EXPECT_EQ(e.subtype, special->subtype);
        EXPECT_EQ(e.offset, special->offset);
        EXPECT_EQ(e.length, special->length);
    }
    EXPECT_EQ("xyz", bytes.substr(12, 3));
}

// `bytes` is a `std::string` because the input contains 0 bytes, which would cut short a plain C
// string.
struct FailureCase {
    const char *name;
    std::string bytes;
    int         code;
    const char *message;
};

void checkFailures(const std::vector<FailureCase> &cases)
{
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        // Buffers of 4 bytes let the leading size fill one buffer exactly, so the next read starts
        // in a new one.
        decode(&d, c.bytes, 4);
        EXPECT_FALSE(d.ok);
        ASSERT_EQ(kemd::Datum::e_ERROR, d.result.datum().type());
        EXPECT_EQ(c.code, d.result.datum().theError().code());
        EXPECT_EQ(c.message, d.result.datum().theError().message());
        // The error datum may itself hold memory, so it is released before the count. Any block
        // still in use after that belongs to values decoded before the failure and then lost.
        d.result.clear();
        EXPECT_EQ(0, d.allocator.numBlocksInUse());
    }
}

TEST_F(BsonToDatumTest, UnsupportedTypesFailWithTheirCodes)
{
    std::vector<FailureCase> cases;
    // Types 6 to 17 in this table expect 99000 plus the type number, while 255 and 127 have codes
    // of their own. The last three rows are types with no specific message and share the general
    // code 990.
    const struct {
        int         type;
        int         code;
        const char *message;
    } k_TYPES[] = {
        {6, 99006, "bson undefined type DEPRECATED"},
        {7, 99007, "bson ObjectId type not supported (MongoDB type)"},
        {11, 99011, "bson RegEx type not supported yet"},
        {12, 99012, "bson BD Pointer type DEPRECATED"},
        {13, 99013, "bson JavaScript Code type not supported"},
        {14, 99014, "bson Symbol type DEPRECATED"},
        {15, 99015, "bson JavaScript Code w/Scope type not supported"},
        {17, 99017, "bson timestamp type not supported (MongoDB type)"},
        {255, 9901515, "MinKey type not supported"},
        {127, 9900715, "MaxKey type not supported"},
        {19, 990, "invalid json: unrecognized type"},
        {128, 990, "invalid json: unrecognized type"},
        {254, 990, "invalid json: unrecognized type"},
    };
    for (const auto &t : k_TYPES) {
        // An earlier element is decoded first and must be freed.
        cases.push_back({t.message,
                         hex("18000000 02 7800 09000000 6162636465666768 00")
                             + std::string(1, char(t.type)) + hex("6100 00"),
                         t.code, t.message});
    }
    checkFailures(cases);
}

TEST_F(BsonToDatumTest, MalformedInputFailsWithItsCode)
{
    // The limits are probed just outside the accepted range where there is one: a document or
    // array needs at least 5 bytes, a string length at least 1 for its 0, and an error payload at
    // least 5. Dates end at 3652061 and times at 86400000, so 3652062 and 86400001 must fail. In
    // the decimal rows the first payload byte selects the encoded form, and a payload shorter than
    // that form is rejected.
    checkFailures({
        {"document size 4", hex("04000000 00"), 991,
         "invalid bson: bad document size"},
        {"negative document size", hex("ffffffff 00"), 991,
         "invalid bson: bad document size"},
        {"document size beyond the data", hex("10000000 00"), 991,
         "invalid bson: bad document size"},
        {"nested document size 4", minimalDocument(hex("03 6100 04000000")),
         991, "invalid bson: bad document size"},
        {"array size 4", minimalDocument(hex("04 6100 04000000 00")), 992,
         "invalid bson: bad array size"},
        {"negative array size", minimalDocument(hex("04 6100 80000080 00")),
         992, "invalid bson: bad array size"},
        {"array size beyond the data",
         minimalDocument(hex("04 6100 20000000 00")), 992,
         "invalid bson: bad array size"},
        {"second array element named 2",
         minimalDocument(hex("04 6100 0b000000 0a 3000 0a 3200 00 00")), 993,
         "invalid bson: bad array index"},
        {"first array element named 1",
         minimalDocument(hex("04 6100 09000000 0a 3100 00 00")), 993,
         "invalid bson: bad array index"},
        {"string length 0", minimalDocument(hex("02 6100 00000000 00")), 994,
         "invalid bson: bad string size"},
        {"negative string length", minimalDocument(hex("02 6100 ffffffff 00")),
         994, "invalid bson: bad string size"},
        {"string beyond the data", minimalDocument(hex("02 6100 09000000 6100")),
         994, "invalid bson: bad string size"},
        {"string not ending in 0",
         minimalDocument(hex("02 6100 02000000 6162 00")), 9941,
         "invalid bson: bad string ending"},
        {"negative binary length",
         minimalDocument(hex("05 6100 ffffffff 93 00")), 995,
         "invalid bson: bad binary data length"},
        {"binary beyond the data",
         minimalDocument(hex("05 6100 08000000 93 00")), 995,
         "invalid bson: bad binary data length"},
        {"hv error of 4 bytes",
         minimalDocument(hex("05 6100 04000000 90 01000000 00")), 996,
         "invalid hv bson: bad hv error"},
        {"hv date of 3 bytes",
         minimalDocument(hex("05 6100 03000000 91 010000 00")), 997,
         "invalid hv bson: bad hv date"},
        {"hv date 0", minimalDocument(hex("05 6100 04000000 91 00000000 00")),
         997, "invalid hv bson: bad hv date"},
        {"hv date 3652062",
         minimalDocument(hex("05 6100 04000000 91 deb93700 00")), 997,
         "invalid hv bson: bad hv date"},
        {"hv time of 5 bytes",
         minimalDocument(hex("05 6100 05000000 92 0000000000 00")), 998,
         "invalid hv bson: bad hv time"},
        {"hv time 86400001",
         minimalDocument(hex("05 6100 04000000 92 015c2605 00")), 998,
         "invalid hv bson: bad hv time"},
        {"hv time -1", minimalDocument(hex("05 6100 04000000 92 ffffffff 00")),
         998, "invalid hv bson: bad hv time"},
        {"hv decimal of 10 bytes",
         minimalDocument(hex("05 6100 0a000000 95 ff00000000000000000000")),
         999, "invalid hv bson: bad hv decimal"},
        {"hv decimal of 0 bytes",
         minimalDocument(hex("05 6100 00000000 95 00")), 999,
         "invalid hv bson: bad hv decimal"},
        {"hv decimal of 1 byte, a 2-byte form",
         minimalDocument(hex("05 6100 01000000 95 7d 00")), 999,
         "invalid hv bson: bad hv decimal"},
        {"hv decimal of 2 bytes, a 3-byte form",
         minimalDocument(hex("05 6100 02000000 95 8000 00")), 999,
         "invalid hv bson: bad hv decimal"},
        {"hv decimal of 3 bytes, a 4-byte form",
         minimalDocument(hex("05 6100 03000000 95 c00000 00")), 999,
         "invalid hv bson: bad hv decimal"},
        {"hv decimal of 8 bytes, the 9-byte form",
         minimalDocument(hex("05 6100 08000000 95 ff00000000000000 00")), 999,
         "invalid hv bson: bad hv decimal"},
        {"datetime after 9999-12-31",
         minimalDocument(hex("09 6100 ffffffffffffff7f 00")), 9915,
         "invalid bson: datetime out of range"},
        {"datetime before 0001-01-01",
         minimalDocument(hex("09 6100 0000000000000080 00")), 9915,
         "invalid bson: datetime out of range"},
    });
}

TEST_F(BsonToDatumTest, InputEndingInsideAValueNamesTheStep)
{
    const char *eof = "stream error: reached EOF";
    // The number that starts each case name is the expected code minus 1000, so it identifies the
    // read that ran out of data. Payload cases fall short by a single byte, as with a binary of
    // length 3 followed by only 2 bytes. They expect these stream errors, whereas a length of 8
    // with 1 byte left is expected to give 995.
    checkFailures({
        {"1 double", minimalDocument(hex("01 6100 0000")), 1001, eof},
        {"2 string length", minimalDocument(hex("02 6100 0100")), 1002, eof},
        {"5 document size", hex("0500"), 1005, eof},
        {"6 element type", minimalDocument(hex("0a 6100")), 1006, eof},
        {"7 element name", minimalDocument(hex("01 61")), 1007, eof},
        {"8 array size", minimalDocument(hex("04 6100 0500")), 1008, eof},
        {"9 array element type", minimalDocument(hex("04 6100 05000000 0a 3000")),
         1009, eof},
        {"10 array element name",
         minimalDocument(hex("04 6100 05000000 10 30")), 1010, eof},
        {"11 binary length", minimalDocument(hex("05 6100 0100")), 1011, eof},
        {"12 binary subtype", minimalDocument(hex("05 6100 00000000")), 1012,
         eof},
        {"13 special payload", minimalDocument(hex("05 6100 01000000 80")),
         1013, eof},
        {"14 boolean", minimalDocument(hex("08 6100")), 1014, eof},
        {"15 datetime", minimalDocument(hex("09 6100 00")), 1015, eof},
        {"16 int32", minimalDocument(hex("10 6100 000000")), 1016, eof},
        {"17 int64", minimalDocument(hex("12 6100 00000000")), 1017, eof},
        {"18 error payload",
         minimalDocument(hex("05 6100 05000000 90 01000000")), 1018, eof},
        {"19 date payload", minimalDocument(hex("05 6100 04000000 91 010000")),
         1019, eof},
        {"19 binary payload",
         minimalDocument(hex("05 6100 03000000 93 0102")), 1019, eof},
        {"19 decimal payload",
         minimalDocument(hex("05 6100 02000000 95 00")), 1019, eof},
    });
}

// `depth` documents (or arrays) nested in the top-level one, innermost
// empty.
std::string nested(int depth, bool arrays)
{
    std::string inner = hex("05000000 00");
    for (int i = 0; i < depth; ++i) {
        // The literals are split because a hexadecimal escape takes every hex digit that follows:
        // "\x040" and "\x03a" would each be one escape instead of a type byte and a name. Arrays
        // need the name "0", since an element's name must equal its index.
        std::string outer = hex("00000000") + (arrays ? "\x04" "0" : "\x03" "a")
                          + std::string(1, '\0') + inner + std::string(1, '\0');
        const std::uint32_t size = std::uint32_t(outer.size());
        for (int b = 0; b < 4; ++b) {
            // Stores the size lowest byte first. Each level adds 8 bytes to the 5 of the empty
            // innermost document, so depth 1 gives 13, and depth 511 gives 4093, which needs the
            // second byte.
            outer[b] = char(size >> 8 * b);
        }
        inner.swap(outer);
    }
    return inner;
}

TEST_F(BsonToDatumTest, NestingIsBoundedAt512Levels)
{
    for (bool arrays : {false, true}) {
        SCOPED_TRACE(arrays ? "arrays" : "documents");
        {
            Decoded d;
            // The top-level document counts as a level, so a depth of 511 makes exactly 512 levels
            // and passes, while 512 makes 513. The code then depends on the kind of value that
            // went too deep: 992 for an array, 991 for a document.
            decode(&d, nested(511, arrays), 64);
            EXPECT_TRUE(d.ok);
        }
        Decoded d;
        decode(&d, nested(512, arrays), 64);
        EXPECT_FALSE(d.ok);
        ASSERT_EQ(kemd::Datum::e_ERROR, d.result.datum().type());
        EXPECT_EQ(arrays ? 992 : 991, d.result.datum().theError().code());
        EXPECT_EQ("invalid bson: nested deeper than 512 levels",
                  d.result.datum().theError().message());
    }
}

TEST_F(BsonToDatumTest, TrailingBytesFailButKeepTheValue)
{
    // Drops anything published earlier, so that the count and the indexes below refer only to the
    // two conversions of this test.
    d_observer.clear();
    Decoded d;
    // The document is 12 bytes long and one more follows. Conversion reports failure, yet the
    // decoded map stays in the result and no error datum replaces it.
    decode(&d, hex("0c000000 10 6100 05000000 00 ff"));
    EXPECT_FALSE(d.ok);
    ASSERT_EQ(kemd::Datum::e_MAP, d.result.datum().type());
    EXPECT_EQ(1, d.result.datum().theMap().size());

    decode(&d, hex("04000000"));
    EXPECT_FALSE(d.ok);

    const std::vector<kivl_TestObserver::Publication> logged =
        d_observer.publications();
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("mefbsn.BsonToDatum", logged[0].category);
    EXPECT_EQ("bson was deserialized but blob had 1 bytes left",
              logged[0].message);
    EXPECT_EQ("error parsing bson to datum: (991) invalid bson: bad document "
              "size",
              logged[1].message);
}

TEST_F(BsonToDatumTest, ReplacesThePreviousResult)
{
    Decoded d;
    // The string comes from the allocator that `result` frees through, as adopting it requires.
    d.result.adopt(kemd::Datum::copyString("a previous value", &d.allocator));
    decode(&d, hex("0b000000 10 00 05000000 00"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(kemd::Datum::createInteger(5), d.result.datum());
    // A count of 0 shows that the earlier string was freed, and also that nothing remains of the
    // document around the unwrapped integer.
    EXPECT_EQ(0, d.allocator.numBlocksInUse());
}

}  // namespace
