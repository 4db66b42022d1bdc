/*
 * Checks the reading half of KONX against hand-written byte sequences and against what
 * `konx::OutStream` produces. The round-trip tests write into a `std::stringbuf`, copy its string
 * into a second one and read that back with the same sequence of calls, because the format carries
 * no type tags to guide a reader. The tests on literal bytes pin down the boundaries: length
 * forms, short input and the ranges of the time types. Where a failing get is followed by a look
 * at its target, the target must still hold its old value.
 */
#include <konx_instream.h>
#include <konx_outstream.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Taking ints lets a row spell 0xFF without a cast; the conversion to char keeps the low eight
// bits. Pushing byte by byte also keeps zeros, at which a string literal passed as a plain pointer
// would end.
std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (int v : values) {
        result.push_back(char(v));
    }
    return result;
}

// Negative values in each signed width show that the sign is restored. The 24-bit form needs this
// most, since its target is a wider int: -2 travels as FF FF FE and must not come back as
// 16777214.
TEST(InStream, FixedWidthsSignExtendAndMirrorTheWriter)
{
    std::stringbuf  buf;
    konx::OutStream out(&buf);
    // 0x7FFFFF is the greatest value that stays positive in 24 bits. The lengths 5 and 200 fall on
    // either side of 128, so they take one byte and four bytes (80 00 00 C8).
    out.putInt8(-5).putInt16(-300).putInt24(-2).putInt24(0x7FFFFF)
        .putInt32(INT_MIN).putInt64(-1234567890123LL).putFloat32(1.5f)
        .putFloat64(-0.25).putLength(5).putLength(200).putString("xyz");
    ASSERT_TRUE(out.isValid());

    std::stringbuf  in(buf.str());
    konx::InStream  stream(&in);
    signed char     i8;
    short           i16;
    int             i24a, i24b, i32, len1, len2;
    std::int64_t    i64;
    float           f32;
    double          f64;
    std::string     text;
    stream.getInt8(i8).getInt16(i16).getInt24(i24a).getInt24(i24b)
        .getInt32(i32).getInt64(i64).getFloat32(f32).getFloat64(f64)
        .getLength(len1).getLength(len2).getString(text);
    ASSERT_TRUE(stream.isValid());
    EXPECT_EQ(-5, i8);
    EXPECT_EQ(-300, i16);
    EXPECT_EQ(-2, i24a);
    EXPECT_EQ(0x7FFFFF, i24b);
    EXPECT_EQ(INT_MIN, i32);
    EXPECT_EQ(-1234567890123LL, i64);
    // Exact comparison is right here: 1.5 and -0.25 have exact binary forms and the stream carries
    // bit patterns, not text.
    EXPECT_EQ(1.5f, f32);
    EXPECT_EQ(-0.25, f64);
    EXPECT_EQ(5, len1);
    EXPECT_EQ(200, len2);
    EXPECT_EQ("xyz", text);

    // Nothing left: the next get fails and leaves its target alone.
    int untouched = 42;
    stream.getInt32(untouched);
    EXPECT_FALSE(stream.isValid());
    EXPECT_EQ(42, untouched);
}

// The top bit of the first byte picks the form: 7F alone is 127, while 80 00 00 80 is a four-byte
// field whose low 31 bits give 128.
TEST(InStream, LengthFormsAndLongStrings)
{
    struct Case {
        std::string bytes;
        bool        valid;
        int         length;
    } cases[] = {
        {bytes({0x7F}), true, 127},
        {bytes({0x80, 0, 0, 0x80}), true, 128},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), true, INT_MAX},
        {bytes({0x80, 0, 0}), false, -1},
        {"", false, -1},
    };
    for (const Case &c : cases) {
        std::stringbuf buf(c.bytes);
        konx::InStream in(&buf);
        // -1 cannot come from a well-formed length, so finding it afterwards proves that a failed
        // get did not write.
        int            length = -1;
        in.getLength(length);
        EXPECT_EQ(c.valid, in.isValid()) << c.length;
        EXPECT_EQ(c.length, length);
    }

    // A string longer than one read piece arrives whole, on its allocator.
    const std::string long_(konx::InStream::k_CHUNK * 2 + 17, 'q');
    std::stringbuf    out;
    // A temporary writer is enough, since each put goes straight to the buffer and nothing is left
    // to flush when it is destroyed.
    konx::OutStream(&out).putString(long_);
    std::stringbuf                  buf(out.str());
    konx::InStream                  in(&buf);
    // Declared before `text`, so it is destroyed after the string whose memory it holds.
    std::pmr::monotonic_buffer_resource resource;
    std::pmr::string                text(&resource);
    in.getString(text);
    ASSERT_TRUE(in.isValid());
    EXPECT_EQ(long_, std::string(text));
    // Equal contents would not reveal a string that had been rebuilt on another memory resource,
    // so the resource itself is compared.
    EXPECT_EQ(&resource, text.get_allocator().resource());
}

// The announced length is well formed in itself; the failure comes from the missing bytes. The
// three that are present must not show up in the target.
TEST(InStream, AnnouncedLengthBeyondTheDataFailsAndKeepsTheTarget)
{
    // 2^31 - 1 bytes announced, three present.
    std::stringbuf buf(bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}));
    konx::InStream in(&buf);
    std::string    text = "before";
    in.getString(text);
    EXPECT_FALSE(in.isValid());
    EXPECT_EQ("before", text);
}

TEST(InStream, ArraysStopAtAShortRead)
{
    // Three INT32 elements from ten bytes: two read, the third untouched.
    std::stringbuf buf(bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0}));
    konx::InStream in(&buf);
    int            values[3] = {7, 7, 7};
    // Elements are delivered one by one: two take eight bytes, and the remaining two bytes are too
    // few for a third.
    in.getArrayInt32(values, 3);
    EXPECT_FALSE(in.isValid());
    EXPECT_EQ(1, values[0]);
    EXPECT_EQ(2, values[1]);
    EXPECT_EQ(7, values[2]);

    std::stringbuf out;
    konx::OutStream writer(&out);
    const std::int64_t i64[] = {-1, 2};
    const short        i16[] = {-3, 4};
    const float        f32[] = {0.5f};
    // Arrays go out without a count, here 16 + 4 + 4 bytes, so the reader has to be given the same
    // counts and order.
    writer.putArrayInt64(i64, 2).putArrayInt16(i16, 2).putArrayFloat32(f32, 1);
    std::stringbuf  in2buf(out.str());
    konx::InStream  in2(&in2buf);
    std::int64_t    r64[2];
    short           r16[2];
    float           r32[1];
    in2.getArrayInt64(r64, 2).getArrayInt16(r16, 2).getArrayFloat32(r32, 1);
    ASSERT_TRUE(in2.isValid());
    EXPECT_EQ(-1, r64[0]);
    EXPECT_EQ(2, r64[1]);
    EXPECT_EQ(-3, r16[0]);
    EXPECT_EQ(4, r16[1]);
    EXPECT_EQ(0.5f, r32[0]);
}

// One row of the range test: raw input, the validity expected after reading it, and the getter to
// apply. `name` labels a failure.
struct TimeCase {
    const char                            *name;
    std::string                            bytes;
    bool                                   valid;
    std::function<void(konx::InStream &)>  get;
};

// Each limit is tried on both sides. Serial days run from 1 to 3652061 (37 B9 DD). A day has
// 86400000 milliseconds (05 26 5C 00) or 86400000000 microseconds (14 1D D7 60 00), and exactly
// 24:00 is still accepted. Offsets must stay within 1439 minutes either way, and 24:00 goes only
// with offset 0.
TEST(InStream, TimeTypesAreRangeChecked)
{
    // The getters below capture these targets by reference, so they must outlive `cases`. Their
    // values are not looked at, only the stream's validity.
    kemt::Date       date;
    kemt::Time       time;
    kemt::Datetime   datetime;
    kemt::DateTz     dateTz;
    kemt::TimeTz     timeTz;
    kemt::DatetimeTz datetimeTz;
    const auto getDate   = [&](konx::InStream &in) { in.getDate(date); };
    const auto getTime1  = [&](konx::InStream &in) { in.getTime(time, 1); };
    const auto getTime2  = [&](konx::InStream &in) { in.getTime(time, 2); };
    // The version 2 word holds the day index above bit 37. 06 F7 3B 80 in the upper half is index
    // 3652060, which is serial 3652061; adding 0x20 there raises the index by one and leaves the
    // range.
    const auto getDt2    = [&](konx::InStream &in) { in.getDatetime(datetime, 2); };
    const auto getDateTz = [&](konx::InStream &in) { in.getDateTz(dateTz); };
    const auto getTimeTz = [&](konx::InStream &in) { in.getTimeTz(timeTz); };
    // Eleven bytes make one value: three of date, four of milliseconds, four of offset. FF FF FA
    // 60 is -1440 and FF FF FF C4 is -60.
    const auto getDtTz   = [&](konx::InStream &in) { in.getDatetimeTz(datetimeTz); };
    const std::vector<TimeCase> cases = {
        {"serial 1", bytes({0, 0, 1}), true, getDate},
        {"serial max", bytes({0x37, 0xB9, 0xDD}), true, getDate},
        {"serial 0", bytes({0, 0, 0}), false, getDate},
        {"serial max + 1", bytes({0x37, 0xB9, 0xDE}), false, getDate},
        {"serial negative", bytes({0xFF, 0xFF, 0xFF}), false, getDate},
        {"time 24:00", bytes({0x05, 0x26, 0x5C, 0x00}), true, getTime1},
        {"time over 24:00", bytes({0x05, 0x26, 0x5C, 0x01}), false, getTime1},
        {"time negative", bytes({0xFF, 0xFF, 0xFF, 0xFF}), false, getTime1},
        {"time v2 24:00",
         bytes({0, 0, 0, 0x14, 0x1D, 0xD7, 0x60, 0x00}), true, getTime2},
        {"time v2 over",
         bytes({0, 0, 0, 0x14, 0x1D, 0xD7, 0x60, 0x01}), false, getTime2},
        {"time version 3", bytes({0, 0, 0, 0}), false,
         [&](konx::InStream &in) { in.getTime(time, 3); }},
        {"datetime v2 top day",
         bytes({0x06, 0xF7, 0x3B, 0x80, 0, 0, 0, 0}), true, getDt2},
        {"datetime v2 day past the top",
         bytes({0x06, 0xF7, 0x3B, 0xA0, 0, 0, 0, 0}), false, getDt2},
        {"datetz offset 1439", bytes({0, 0, 1, 0, 0, 0x05, 0x9F}), true,
         getDateTz},
        {"datetz offset 1440", bytes({0, 0, 1, 0, 0, 0x05, 0xA0}), false,
         getDateTz},
        {"timetz 24:00 offset 0",
         bytes({0x05, 0x26, 0x5C, 0x00, 0, 0, 0, 0}), true, getTimeTz},
        {"timetz 24:00 offset 1",
         bytes({0x05, 0x26, 0x5C, 0x00, 0, 0, 0, 1}), false, getTimeTz},
        {"datetimetz offset -1440",
         bytes({0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFA, 0x60}), false,
         getDtTz},
        {"datetimetz ok",
         bytes({0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xC4}), true,
         getDtTz},
    };
    for (const TimeCase &c : cases) {
        // A stream of its own for each row keeps one row's failure from reaching the next.
        std::stringbuf buf(c.bytes);
        konx::InStream in(&buf);
        c.get(in);
        EXPECT_EQ(c.valid, in.isValid()) << c.name;
    }
}

// Offsets of both signs and a time with a microsecond part go through both versions, so a lost
// sign or a mixed-up unit would show.
TEST(InStream, TimeTypesRoundTrip)
{
    const kemt::Datetime   datetime(kemt::Date::fromSerialDate(738000),
                                    kemt::Time(13, 14, 15, 16, 17));
    const kemt::DatetimeTz datetimeTz(datetime, -300);
    for (int version = 1; version <= 2; ++version) {
        std::stringbuf  out;
        konx::OutStream writer(&out);
        // Three values follow each other in one buffer, so a getter that took too many or too few
        // bytes would spoil the next. The zoned date has a single form and takes no version.
        writer.putDatetimeTz(datetimeTz, version)
            .putTimeTz(kemt::TimeTz(datetime.time(), 90), version)
            .putDateTz(kemt::DateTz(datetime.date(), -90));
        std::stringbuf   buf(out.str());
        konx::InStream   in(&buf);
        kemt::DatetimeTz dtz;
        kemt::TimeTz     ttz;
        kemt::DateTz     dz;
        in.getDatetimeTz(dtz, version).getTimeTz(ttz, version).getDateTz(dz);
        ASSERT_TRUE(in.isValid()) << version;
        // Version 1 keeps milliseconds, version 2 microseconds.
        const kemt::Datetime expected =
            version == 1 ? kemt::Datetime(datetime.date(),
                                          kemt::Time(13, 14, 15, 16))
                         : datetime;
        // For version 1 the expected time is 13:14:15.016: the writer divides by 1000 and so drops
        // the last 17 microseconds.
        EXPECT_EQ(kemt::DatetimeTz(expected, -300), dtz) << version;
        EXPECT_EQ(kemt::TimeTz(expected.time(), 90), ttz) << version;
        EXPECT_EQ(kemt::DateTz(datetime.date(), -90), dz);
    }
}

}  // namespace
