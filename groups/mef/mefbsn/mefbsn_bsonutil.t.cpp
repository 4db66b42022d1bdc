/*
 * Pins the encoder down in two ways: byte for byte against documents written out by hand in
 * hexadecimal, and by decoding what it wrote and comparing the datums. The byte tests run through
 * `encode`, which flattens the blob into a string, and compare hexadecimal text so that a mismatch
 * can be read in the failure output. The decoding tests run through `roundTrip`. Both helpers take
 * a buffer size, because small blob buffers push values across buffer boundaries. The last two
 * tests cover the JSON and content type helpers, which need no blob.
 */
#include <mefbsn_bsonutil.h>

#include <mefbsn_bsontodatum.h>

#include <mefbsn_testbytes.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimalutil.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Bytes from hexadecimal text (spaces skipped).
std::string hexOf(std::string_view text)
{
    return mefbsn::TestBytes::fromHex(text);
}

std::string toHex(const std::string &bytes)
{
    static const char k_DIGITS[] = "0123456789abcdef";
    std::string       text;
    // The loop variable is unsigned so that 0xff gives the indices 15 and 15; a negative char
    // would index outside the table.
    for (unsigned char c : bytes) {
        text += k_DIGITS[c >> 4];
        text += k_DIGITS[c & 15];
    }
    return text;
}

// The encoding of `datum`, written through buffers of `bufferSize` bytes.
std::string encode(const kemd::Datum &datum, int bufferSize = 5)
{
    // With the default of 5 bytes a wrapped double, whose value starts at offset 6, crosses from
    // the second buffer into the third. The factory is declared before the blob so that it is
    // destroyed after it.
    kuwb::PooledBlobBufferFactory factory(bufferSize);
    kuwb::Blob                    blob(&factory);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns a string.
    EXPECT_TRUE(mefbsn::BsonUtil::serialize(&blob, datum));
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

// The map takes over `value`: destroying the map destroys the value too.
kemd::Datum map1(std::string_view key, kemd::Datum value, kyrma::Allocator *a)
{
    kemd::DatumMapOwningKeysBuilder builder(1, 8, a);
    builder.pushBack(key, value);
    return builder.commit();
}

TEST(BsonUtilTest, EveryDatumTypeHasItsHandBuiltEncoding)
{
    kyrma::TestAllocator a;
    kemdfp::Decimal64    decimal;
    ASSERT_EQ(0, kemdfp::DecimalUtil::parseDecimal64(&decimal, "1.25"));
    int value = 7;
    // Worked values: 12:00:00.123456 is 43200123 whole milliseconds, 0x02932e7b, written from its
    // low byte up. String and error lengths count a terminating null: "hi" has length 3, and the
    // error with "no" has 4 bytes of code, 2 of text and the null, so 7. The datetime 1.500999
    // seconds after the epoch is 1500 milliseconds, 0x05dc, while an interval of -0.5 milliseconds
    // rounds down to -1, which is eight ff bytes.
    const struct {
        const char *name;
        kemd::Datum datum;
        const char *element;  // the wrapped element named "", after the size
    } k_CASES[] = {
        {"nil", kemd::Datum::createNull(), "0a 00"},
        {"user-defined", kemd::Datum::createUdt(&value, 50), "0a 00"},
        {"integer", kemd::Datum::createInteger(5), "10 00 05000000"},
        {"negative integer", kemd::Datum::createInteger(-2), "10 00 feffffff"},
        {"double", kemd::Datum::createDouble(1.5), "01 00 000000000000f83f"},
        {"infinity",
         kemd::Datum::createDouble(std::numeric_limits<double>::infinity()),
         "01 00 000000000000f07f"},
        {"nan", kemd::Datum::createDouble(NAN), "01 00 000000000000f87f"},
        {"string", kemd::Datum::copyString("hi", &a),
         "02 00 03000000 6869 00"},
        {"true", kemd::Datum::createBoolean(true), "08 00 01"},
        {"false", kemd::Datum::createBoolean(false), "08 00 00"},
        {"error", kemd::Datum::createError(7, "no", &a),
         "05 00 07000000 90 07000000 6e6f 00"},
        {"error without message", kemd::Datum::createError(-3, "", &a),
         "05 00 05000000 90 fdffffff 00"},
        {"date", kemd::Datum::createDateFromSerial(1),
         "05 00 04000000 91 01000000"},
        {"time 12:00:00.123456",
         kemd::Datum::createTime(kemt::Time(12, 0, 0, 123, 456)),
         "05 00 04000000 92 7b2e9302"},
        {"datetime 1970-01-01T00:00:01.500999",
         kemd::Datum::createDatetime(
             kemt::Datetime(1970, 1, 1, 0, 0, 1, 500, 999), &a),
         "09 00 dc05000000000000"},
        {"datetime 1969-12-31T23:59:59.999",
         kemd::Datum::createDatetime(
             kemt::Datetime(1969, 12, 31, 23, 59, 59, 999), &a),
         "09 00 ffffffffffffffff"},
        {"interval of 1.5 seconds",
         kemd::Datum::createDatetimeInterval(
             kemt::DatetimeInterval(0, 0, 0, 1, 500), &a),
         "09 00 dc05000000000000"},
        {"interval of -0.5 milliseconds",
         kemd::Datum::createDatetimeInterval(0, -500, &a),
         "09 00 ffffffffffffffff"},
        {"integer64", kemd::Datum::createInteger64(std::int64_t(1) << 40, &a),
         "12 00 0000000000010000"},
        {"binary", kemd::Datum::copyBinary("\x01\x02\x03", 3, &a),
         "05 00 03000000 93 010203"},
        {"decimal 1.25", kemd::Datum::createDecimal64(decimal, &a),
         "05 00 02000000 95 007d"},
        {"array", kemd::DatumArrayBuilder(0, &a).commit(), "04 00 05000000 00"},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.name);
        // The table holds just the element; the four size bytes before it and the document's
        // closing null are added here.
        std::string expected = hexOf("00000000") + hexOf(c.element) + hexOf("00");
        // One byte is enough for the size because every case is far shorter than 128 bytes. For
        // null it is 4 + 2 + 1 = 7.
        expected[0]          = char(expected.size());
        EXPECT_EQ(toHex(expected), toHex(encode(c.datum)));
        kemd::Datum::destroy(c.datum, &a);
    }
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(BsonUtilTest, MapsAreDocumentsAndWrappedOnlyWhenNeeded)
{
    kyrma::TestAllocator a;
    {
        SCOPED_TRACE("an empty map is the 5-byte document");
        const kemd::Datum empty = kemd::DatumMapOwningKeysBuilder(0, 0, &a)
                                      .commit();
        // Four size bytes and the closing null. An empty map has no empty key, so it gets no
        // wrapper.
        EXPECT_EQ("0500000000", toHex(encode(empty)));
    }
    {
        SCOPED_TRACE("a map in its order, not wrapped");
        kemd::DatumMapOwningKeysBuilder builder(2, 8, &a);
        // "b" is pushed before "a" so that an encoder that sorted its keys would fail here.
        builder.pushBack("b", kemd::Datum::createBoolean(true));
        builder.pushBack("a", kemd::Datum::createNull());
        const kemd::Datum map = builder.commit();
        // The size is 4 + 4 for "b" + 3 for "a" + 1 = 12, or 0x0c; the null element has a type and
        // a name but no value bytes.
        EXPECT_EQ(toHex(hexOf("0c000000 08 6200 01 0a 6100 00")),
                  toHex(encode(map)));
        kemd::Datum::destroy(map, &a);
    }
    {
        SCOPED_TRACE("{\"\": 1} is wrapped once more");
        const kemd::Datum map =
            map1("", kemd::Datum::createInteger(1), &a);
        // The inner document takes 4 + 6 + 1 = 11 bytes and the outer one 4 + 2 + 11 + 1 = 18, or
        // 0x12. Without the outer layer these bytes would be the same as those of the plain
        // integer 1.
        EXPECT_EQ(toHex(hexOf("12000000 03 00 0b000000 10 00 01000000 00 00")),
                  toHex(encode(map)));
        kemd::Datum::destroy(map, &a);
    }
    {
        SCOPED_TRACE("an array of two, indices as names");
        kemd::DatumArrayBuilder builder(2, &a);
        const kemd::Datum       elements[] = {kemd::Datum::createInteger(1),
                                              kemd::Datum::copyString("x", &a)};
        builder.append(elements, 2);
        const kemd::Datum array = builder.commit();
        // The elements take 7 and 9 bytes, so the array document has 4 + 7 + 9 + 1 = 21 (0x15) and
        // the wrapper 4 + 2 + 21 + 1 = 28 (0x1c).
        EXPECT_EQ(toHex(hexOf("1c000000 04 00 15000000 10 3000 01000000"
                            " 02 3100 02000000 7800 00 00")),
                  toHex(encode(array)));
        kemd::Datum::destroy(array, &a);
    }
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(BsonUtilTest, SerializeAppendsAfterExistingData)
{
    // With 3-byte buffers and two bytes already there, the size field covers offsets 2 to 5: the
    // last byte of the first buffer and the whole second one. Filling it in must therefore work
    // across buffers.
    kuwb::PooledBlobBufferFactory factory(3);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, "ab", 2);
    mefbsn::BsonUtil::serialize(&blob, kemd::Datum::createInteger(5));
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    // The size 0x0b counts the document's 11 bytes and leaves out the two that were there before.
    EXPECT_EQ(toHex("ab" + hexOf("0b000000 10 00 05000000 00")), toHex(bytes));
}

// The decoded form of what encoding `datum` gave.
bool roundTrip(kemd::ManagedDatum *result, const kemd::Datum &datum,
               int bufferSize)
{
    // Blob and factory are gone when this returns, so a caller that then reads `result` also
    // checks that the decoded datum keeps no pointer into the blob.
    kuwb::PooledBlobBufferFactory factory(bufferSize);
    kuwb::Blob                    blob(&factory);
    mefbsn::BsonUtil::serialize(&blob, datum);
    mefbsn::BsonSpecialTypeList specials;
    return mefbsn::BsonToDatum::convert(result, &specials, blob);
}

TEST(BsonUtilTest, DecodingGivesBackWhatWasEncoded)
{
    kyrma::TestAllocator a;
    kemdfp::Decimal64    decimal;
    ASSERT_EQ(0, kemdfp::DecimalUtil::parseDecimal64(&decimal, "-123.456"));
    kemd::DatumArrayBuilder list(4, &a);
    // The elements pass to the list, the list to the map, and so the one destroy of `value` at the
    // end releases them all.
    const kemd::Datum       items[] = {
        kemd::Datum::createInteger(1),
        kemd::Datum::copyString("a string longer than six", &a),
        kemd::Datum::createDecimal64(decimal, &a),
        kemd::Datum::createError(3, "an error message", &a)};
    list.append(items, 4);
    kemd::DatumMapOwningKeysBuilder builder(8, 64, &a);
    builder.pushBack("list", list.commit());
    // Whole milliseconds only, since anything finer would not survive the encoding and the
    // comparison would fail.
    builder.pushBack("when", kemd::Datum::createDatetime(
                                 kemt::Datetime(2021, 3, 4, 5, 6, 7, 890), &a));
    builder.pushBack("day", kemd::Datum::createDateFromSerial(738000));
    // An empty key among others: the decoder must not take this map for a wrapped value.
    builder.pushBack("", kemd::Datum::createInteger64(-(std::int64_t(1) << 50),
                                                      &a));
    builder.pushBack("bytes", kemd::Datum::copyBinary("\0\1\2\3\4", 5, &a));
    // Below the outermost level a map whose only key is empty must stay a map; unwrapping it would
    // give the bare boolean.
    builder.pushBack("inner", map1("", kemd::Datum::createBoolean(false), &a));
    const kemd::Datum value = builder.commit();

    // Size 1 splits every value of more than one byte, 3 and 8 split at changing places, and 4096
    // holds the whole document in one buffer.
    for (int bufferSize : {1, 3, 8, 4096}) {
        SCOPED_TRACE(bufferSize);
        kemd::ManagedDatum result(&a);
        // Fatal, because after a failed conversion there is no result worth comparing.
        ASSERT_TRUE(roundTrip(&result, value, bufferSize));
        EXPECT_EQ(value, result.datum());
    }
    kemd::Datum::destroy(value, &a);
    EXPECT_EQ(0, a.numBlocksInUse());
}

TEST(BsonUtilTest, WrappedValuesComeBackUnwrapped)
{
    kyrma::TestAllocator a;
    {
        SCOPED_TRACE("5 comes back 5");
        kemd::ManagedDatum result(&a);
        ASSERT_TRUE(roundTrip(&result, kemd::Datum::createInteger(5), 16));
        EXPECT_EQ(kemd::Datum::createInteger(5), result.datum());
    }
    {
        SCOPED_TRACE("{\"\": 1} comes back a map");
        const kemd::Datum  map = map1("", kemd::Datum::createInteger(1), &a);
        kemd::ManagedDatum result(&a);
        // The encoder writes two layers here and the decoder takes off one, leaving the map and
        // not the integer 1.
        ASSERT_TRUE(roundTrip(&result, map, 16));
        EXPECT_EQ(map, result.datum());
        kemd::Datum::destroy(map, &a);
    }
    {
        SCOPED_TRACE("an interval comes back a datetime");
        const kemd::Datum interval = kemd::Datum::createDatetimeInterval(
            kemt::DatetimeInterval(1, 2), &a);
        kemd::ManagedDatum result(&a);
        ASSERT_TRUE(roundTrip(&result, interval, 16));
        // One day and two hours after the epoch; the interval type itself is lost.
        EXPECT_EQ(kemt::Datetime(1970, 1, 2, 2),
                  result.datum().theDatetime());
    }
    {
        SCOPED_TRACE("a user-defined value comes back null");
        int                value = 0;
        kemd::ManagedDatum result(&a);
        ASSERT_TRUE(roundTrip(&result, kemd::Datum::createUdt(&value, 1), 16));
        EXPECT_EQ(kemd::Datum::createNull(), result.datum());
    }
    {
        SCOPED_TRACE("sub-millisecond parts are dropped");
        kemd::ManagedDatum result(&a);
        // The 999 microseconds must be cut off and not rounded: rounding up would reach 24:00,
        // past the last millisecond of the day.
        ASSERT_TRUE(roundTrip(
            &result, kemd::Datum::createTime(kemt::Time(23, 59, 59, 999, 999)),
            16));
        EXPECT_EQ(kemt::Time(23, 59, 59, 999), result.datum().theTime());
    }
}

TEST(BsonUtilTest, JsonToBson)
{
    std::string bson = "unchanged";
    // The text ends in the middle of an object, so the reader refuses it and the earlier content
    // of `bson` has to survive.
    EXPECT_FALSE(mefbsn::BsonUtil::jsonToBson(&bson, "{\"supportsBson\":"));
    EXPECT_EQ("unchanged", bson);
    ASSERT_TRUE(mefbsn::BsonUtil::jsonToBson(&bson, "{\"supportsBson\":true}"));
    // The size is 4 + 1 + 13 + 1 + 1 = 20, or 0x14, where 13 is the name with its null. The string
    // literal is joined in as it is, since its letters are not hexadecimal.
    EXPECT_EQ(toHex(hexOf("14000000 08") + "supportsBson" + hexOf("00 01 00")),
              toHex(bson));
    ASSERT_TRUE(mefbsn::BsonUtil::jsonToBson(&bson, "2"));
    // A JSON number becomes a double even when it is whole, hence type 01 and eight value bytes: 4
    // + 2 + 8 + 1 = 15. The earlier document is replaced, not appended to.
    EXPECT_EQ(toHex(hexOf("0f000000 01 00 0000000000000040 00")), toHex(bson));
}

TEST(BsonUtilTest, ParseContentType)
{
    const struct {
        const char *text;
        int         result;
        const char *type;
        const char *subtype;
    } k_CASES[] = {
        {"application/bson", 0, "application", "bson"},
        {"application/json; charset=utf-8", 0, "application", "json"},
        {"application/ bson", 0, "application", " bson"},
        {" text/plain ;x", 0, " text", "plain "},
        {"a/", 0, "a", ""},
        {"/", 0, "", ""},
        {"", -2, "-", "-"},
        {";charset=utf-8", -2, "-", "-"},
        {"application", -1, "-", "-"},
        {"a/b/c", -1, "-", "-"},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.text);
        // The "-" marks both strings, so that the failing cases can tell an untouched result from
        // one set to empty.
        std::string type = "-", subtype = "-";
        EXPECT_EQ(c.result,
                  mefbsn::BsonUtil::parseContentType(&type, &subtype, c.text));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.subtype, subtype);
    }
    std::string subtype;
    // Either result may be null, or both; the split is still checked and reported.
    EXPECT_EQ(0, mefbsn::BsonUtil::parseContentType(nullptr, &subtype,
                                                    "application/bson"));
    EXPECT_EQ("bson", subtype);
    EXPECT_EQ(0, mefbsn::BsonUtil::parseContentType(nullptr, nullptr, "a/b"));
}

}  // namespace
