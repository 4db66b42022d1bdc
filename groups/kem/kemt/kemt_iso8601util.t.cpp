/*
 * Checks the ISO 8601 writers and readers, mostly with tables whose rows hold an input, the
 * expected return code and the expected values. The first group calls the field functions by
 * themselves, the second the complete values built from them. In the reader tables the outputs
 * start with marker values, so the failing rows can show that nothing was stored. Written text is
 * compared through a string made from buffer and length, since the writers add no terminating NUL.
 * A closing round trip feeds generated text back to the parser.
 */
#include <kemt_iso8601util.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_iso8601configuration.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kemt::Iso8601Configuration;
using kemt::Iso8601Util;

// ---------------------------------------------------------------------------
// Field writers and readers

TEST(Iso8601UtilFieldsTest, WriteDigitsKeepsTheLastDigitsZeroPadded)
{
    // The buffer is not initialized and not terminated, so each check reads exactly the number of
    // digits it asked for.
    char buffer[8];
    Iso8601Util::writeDigits(buffer, 7, 4);
    EXPECT_EQ("0007", std::string(buffer, 4));
    // The digits are taken from the low end, 6, 5 and 4, and the leading 123 is dropped without an
    // error.
    Iso8601Util::writeDigits(buffer, 123456, 3);
    EXPECT_EQ("456", std::string(buffer, 3));
    // Zero must still fill the whole width, which a loop that stopped when the value reached 0
    // would not do.
    Iso8601Util::writeDigits(buffer, 0, 2);
    EXPECT_EQ("00", std::string(buffer, 2));
}

TEST(Iso8601UtilFieldsTest, GenerateTimezoneOffset)
{
    // The rows show what the flags do here: 32 turns offset 0 into Z, 8 drops the colon, and 40 is
    // both, where Z wins because it has no colon to drop. Flag 32 leaves an offset of 60 in its
    // numeric form. In 845 = 14 * 60 + 5 the minutes need a leading zero, and -330 and -1439 check
    // that the sign is written once and not repeated in the minutes.
    struct { int offset; unsigned flags; const char *text; } cases[] = {
        {0, 0, "+00:00"},
        {0, 32, "Z"},
        {0, 8, "+0000"},
        {0, 40, "Z"},
        {60, 32, "+01:00"},
        {-330, 0, "-05:30"},
        {-330, 8, "-0530"},
        {845, 0, "+14:05"},
        {-1439, 0, "-23:59"},
    };
    for (const auto &c : cases) {
        char      buffer[Iso8601Util::k_MAX_STRLEN];
        const int n = Iso8601Util::generateTimezoneOffset(
            buffer, c.offset, Iso8601Configuration(c.flags));
        EXPECT_EQ(c.text, std::string(buffer, n))
            << c.offset << " flags " << c.flags;
    }
}

TEST(Iso8601UtilFieldsTest, ParseFixedDigits)
{
    // The x at index 2 lets one text serve both cases: the first two characters are a number, the
    // first three are not.
    const char  text[] = "20x9";
    int         value  = -5;
    const char *next   = nullptr;
    EXPECT_EQ(0, Iso8601Util::parseFixedDigits(&value, &next, text, text + 2));
    EXPECT_EQ(20, value);
    EXPECT_EQ(text + 2, next);

    // The markers are set again because the call above changed them. The digits 2 and 0 are read
    // before the x is met, yet neither output may show the partial result.
    value = -5;
    next  = nullptr;
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, text, text + 3));
    EXPECT_EQ(-5, value);
    EXPECT_EQ(nullptr, next);

    // An empty range counts as all digits and gives 0, so callers have to check the length
    // themselves.
    EXPECT_EQ(0, Iso8601Util::parseFixedDigits(&value, &next, text, text));
    EXPECT_EQ(0, value);

    // The colon is the character directly above '9' in ASCII; with the slash below it pins both
    // ends of the digit range.
    const char other[] = "0:";
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, other + 1,
                                                other + 2));
    const char slash[] = "/";  // the character below '0'
    EXPECT_EQ(-1, Iso8601Util::parseFixedDigits(&value, &next, slash,
                                                slash + 1));
}

TEST(Iso8601UtilFieldsTest, ParseDateFields)
{
    // The rows accept exact widths only. "2020-2-290" has ten characters, but its month field
    // reads "2-" and fails; "+020" shows that a sign does not count as a digit. In "2020-02-29T"
    // the reader stops after the day and leaves the T to the caller.
    struct { const char *text; int rc; int y, m, d; } cases[] = {
        {"2020-02-29", 0, 2020, 2, 29},
        {"0000-99-99", 0, 0, 99, 99},            // no range check here
        {"2020-02-29T", 0, 2020, 2, 29},
        {"2020/02/29", -1, 0, 0, 0},
        {"2020-2-290", -1, 0, 0, 0},
        {"202a-02-29", -1, 0, 0, 0},
        {"2020-02-2x", -1, 0, 0, 0},
        {"+020-02-29", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int         y = -1, m = -1, d = -1;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseDateFields(&y, &m, &d, &next,
                                                     c.text, end))
            << c.text;
        // On success the position must be ten characters on, even when more text follows. On
        // failure year and position must still be the markers, though in some rows the year itself
        // was readable.
        if (0 == c.rc) {
            EXPECT_EQ(c.y, y) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.d, d) << c.text;
            EXPECT_EQ(c.text + 10, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, y) << c.text;
            EXPECT_EQ(nullptr, next) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseFractionalSecondRoundsFromTheSeventhDigit)
{
    // The result is (first seven digits, padded with zeros, + 5) / 10 microseconds. "5" becomes
    // 5000000 and so 500 ms. "12345649999" uses 1234564 and gives 123456, while consumed is 11
    // because the other digits are skipped, not left behind. "9999995" gives 1000000, reported as
    // 1000 ms and 0 us rather than carried, since this function has no second to carry into.
    struct { const char *text; int rc; int ms, us; int consumed; } cases[] = {
        {"5", 0, 500, 0, 1},
        {"789999", 0, 789, 999, 6},
        {"0000004", 0, 0, 0, 7},                  // 0.4 us rounds down
        {"0000005", 0, 0, 1, 7},                  // 0.5 us rounds up
        {"1234565", 0, 123, 457, 7},
        {"12345649999", 0, 123, 456, 11},         // only 7 digits count
        {"9999995", 0, 1000, 0, 7},               // a whole second
        {"9999994", 0, 999, 999, 7},
        {"25Z", 0, 250, 0, 2},
        {"", -1, 0, 0, 0},
        {"Z", -1, 0, 0, 0},
    };
    // The end comes from strlen, so the empty text gives an empty range; it fails in the same way
    // as "Z", for want of a first digit.
    for (const auto &c : cases) {
        int         ms = -1, us = -1;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseFractionalSecond(&ms, &us, &next,
                                                           c.text, end))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.ms, ms) << c.text;
            EXPECT_EQ(c.us, us) << c.text;
            EXPECT_EQ(c.text + c.consumed, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, ms) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseFractionalSecondStopsAtTheEnd)
{
    // More digits follow the end on purpose. Two digits give 1200000 units, or 120 ms; reading on
    // to the seventh would give 123 ms and 457 us.
    const char text[] = "123456789";
    int         ms, us;
    const char *next;
    ASSERT_EQ(0, Iso8601Util::parseFractionalSecond(&ms, &us, &next, text,
                                                    text + 2));
    EXPECT_EQ(120, ms);
    EXPECT_EQ(0, us);
    EXPECT_EQ(text + 2, next);
}

TEST(Iso8601UtilFieldsTest, ParseTimeFields)
{
    // The fields are compared as they are stored, before any range check or carry. That is why
    // 99:99:99 and hour 24 succeed, a second of 60 appears as 59 with leap set, and .9999995
    // leaves the second at 0 with 1000 ms. In "12:34:56+01:00" consumed is 8: the zone is left for
    // the next reader. "12:3:456" has eight characters but fails because its minute field reads
    // "3:".
    struct {
        const char *text;
        int         rc;
        int         h, m, s, ms, us;
        bool        leap;
        int         consumed;
    } cases[] = {
        {"12:34:56", 0, 12, 34, 56, 0, 0, false, 8},
        {"12:34:56.789", 0, 12, 34, 56, 789, 0, false, 12},
        {"12:34:56,789123Z", 0, 12, 34, 56, 789, 123, false, 15},
        {"23:59:60", 0, 23, 59, 59, 0, 0, true, 8},
        {"24:00:00", 0, 24, 0, 0, 0, 0, false, 8},
        {"99:99:99", 0, 99, 99, 99, 0, 0, false, 8},   // ranges are the caller's
        {"12:00:00.9999995", 0, 12, 0, 0, 1000, 0, false, 16},
        {"12:34:56+01:00", 0, 12, 34, 56, 0, 0, false, 8},
        {"12:34:56.", -1, 0, 0, 0, 0, 0, false, 0},
        {"12:34:56.Z", -1, 0, 0, 0, 0, 0, false, 0},
        {"12-34-56", -1, 0, 0, 0, 0, 0, false, 0},
        {"12:3:456", -1, 0, 0, 0, 0, 0, false, 0},
        {"1a:34:56", -1, 0, 0, 0, 0, 0, false, 0},
    };
    for (const auto &c : cases) {
        // The -1 markers differ from all the expected fields, so a field that the function forgot
        // to store would show up in a row with return code 0.
        int         h = -1, m = -1, s = -1, ms = -1, us = -1;
        bool        leap = false;
        const char *next = nullptr;
        const char *end  = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseTimeFields(&h, &m, &s, &ms, &us,
                                                     &leap, &next, c.text,
                                                     end))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(c.h, h) << c.text;
            EXPECT_EQ(c.m, m) << c.text;
            EXPECT_EQ(c.s, s) << c.text;
            EXPECT_EQ(c.ms, ms) << c.text;
            EXPECT_EQ(c.us, us) << c.text;
            EXPECT_EQ(c.leap, leap) << c.text;
            EXPECT_EQ(c.text + c.consumed, next) << c.text;
        }
        else {
            EXPECT_EQ(-1, h) << c.text;
            EXPECT_EQ(nullptr, next) << c.text;
        }
    }
}

TEST(Iso8601UtilFieldsTest, ParseZoneDesignator)
{
    // "Zx" and "+2359x" succeed because trailing text is the caller's concern. The short rows stop
    // at different checks: "+01" and "+01:" have fewer than five characters, "+01:0" has five but
    // only one left for the minutes after the colon, and "+1:00" has five but its hours read "1:".
    // +24:00 and +12:60 are one past the largest hour and minute.
    struct { const char *text; int rc; int offset; int consumed; } cases[] = {
        {"Z", 0, 0, 1},
        {"z", 0, 0, 1},
        {"Zx", 0, 0, 1},
        {"+00:00", 0, 0, 6},
        {"+01:00", 0, 60, 6},
        {"-05:30", 0, -330, 6},
        {"-0530", 0, -330, 5},
        {"+23:59", 0, 1439, 6},
        {"+2359x", 0, 1439, 5},
        {"+24:00", -1, 0, 0},
        {"+12:60", -1, 0, 0},
        {"+01", -1, 0, 0},
        {"+01:", -1, 0, 0},
        {"+01:0", -1, 0, 0},
        {"+1:00", -1, 0, 0},
        {"01:00", -1, 0, 0},
        {"", -1, 0, 0},
        {"+0a:00", -1, 0, 0},
    };
    for (const auto &c : cases) {
        // 12345 lies outside the range that can be read, which ends at 23 * 60 + 59 = 1439 in
        // either direction, so it cannot be mistaken for a stored offset.
        int         offset = 12345;
        const char *next   = nullptr;
        const char *end    = c.text + std::strlen(c.text);
        EXPECT_EQ(c.rc, Iso8601Util::parseZoneDesignator(&offset, &next,
                                                         c.text, end))
            << c.text;
        // Both outcomes go through one comparison: the expected values after a success, the
        // markers after a failure.
        EXPECT_EQ(0 == c.rc ? c.offset : 12345, offset) << c.text;
        EXPECT_EQ(0 == c.rc ? c.text + c.consumed : nullptr, next) << c.text;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

namespace {

using kemt::Date;
using kemt::DateTz;
using kemt::Datetime;
using kemt::DatetimeTz;
using kemt::Time;
using kemt::TimeTz;

// Takes the writer as a function pointer, so its type has to match generateTime exactly. The
// writer fills the buffer while the string's arguments are evaluated, before the constructor
// copies the characters.
std::string text(int (*generate)(char *, const Time &,
                                 const Iso8601Configuration &),
                 const Time &time, unsigned flags)
{
    char buffer[Iso8601Util::k_MAX_STRLEN];
    return std::string(buffer,
                       generate(buffer, time, Iso8601Configuration(flags)));
}

TEST(Iso8601UtilTest, GenerateDate)
{
    // Years 1 and 999 need leading zeros to keep the width at ten; the first and last rows of the
    // year range, 1 and 9999, are both included.
    struct { int y, m, d; const char *text; } cases[] = {
        {2020, 2, 29, "2020-02-29"},
        {1, 1, 1, "0001-01-01"},
        {999, 12, 31, "0999-12-31"},
        {9999, 12, 31, "9999-12-31"},
        {1752, 9, 14, "1752-09-14"},
    };
    for (const auto &c : cases) {
        char buffer[Iso8601Util::k_MAX_STRLEN];
        EXPECT_EQ(10, Iso8601Util::generateDate(buffer, Date(c.y, c.m, c.d)));
        EXPECT_EQ(c.text, std::string(buffer, 10));
    }
}

TEST(Iso8601UtilTest, GenerateTimeTruncatesToThePrecision)
{
    // The fraction 789999 makes truncation visible: rounding would turn precision 1 into .8,
    // precision 3 into .790 and precision 5 into .79000.
    const Time time(12, 34, 56, 789, 999);
    struct { unsigned flags; const char *text; } cases[] = {
        {0, "12:34:56"},
        {1, "12:34:56.7"},
        {3, "12:34:56.789"},
        {3 | 16, "12:34:56,789"},
        {5, "12:34:56.78999"},
        {6, "12:34:56.789999"},
        {6 | 8 | 32, "12:34:56.789999"},      // zone flags do not matter
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, text(&Iso8601Util::generateTime, time, c.flags))
            << "flags " << c.flags;
    }
    // A default Time prints as hour 24, not 00, and a configured precision still adds its zeros to
    // it.
    EXPECT_EQ("24:00:00", text(&Iso8601Util::generateTime, Time(), 0));
    EXPECT_EQ("24:00:00.000", text(&Iso8601Util::generateTime, Time(), 3));
    // One microsecond checks the padding: the fraction is the number 1, written in six places.
    EXPECT_EQ("00:00:00.000001",
              text(&Iso8601Util::generateTime, Time(0, 0, 0, 0, 1), 6));
}

TEST(Iso8601UtilTest, GenerateDatetimeAndZonedForms)
{
    char buffer[Iso8601Util::k_MAX_STRLEN];

    // 250 ms and 5 us form the fraction 250005, so precision 6 has to show the inner zeros and
    // precision 3 has to drop the 5.
    const Datetime datetime(2020, 2, 29, 13, 45, 7, 250, 5);
    int n = Iso8601Util::generateDatetime(buffer, datetime,
                                          Iso8601Configuration(0));
    EXPECT_EQ("2020-02-29T13:45:07", std::string(buffer, n));
    n = Iso8601Util::generateDatetime(buffer, datetime,
                                      Iso8601Configuration(6));
    EXPECT_EQ("2020-02-29T13:45:07.250005", std::string(buffer, n));
    // A default Datetime joins the first date with hour 24, the same hour that a default Time
    // prints.
    n = Iso8601Util::generateDatetime(buffer, Datetime(),
                                      Iso8601Configuration(3));
    EXPECT_EQ("0001-01-01T24:00:00.000", std::string(buffer, n));

    // The local time is printed unchanged next to its offset; writing a zoned value never converts
    // it to UTC.
    n = Iso8601Util::generateDatetimeTz(buffer, DatetimeTz(datetime, -330),
                                        Iso8601Configuration(3));
    EXPECT_EQ("2020-02-29T13:45:07.250-05:30", std::string(buffer, n));
    // 35 is 32 + 3: Z for offset 0 together with three fractional digits.
    n = Iso8601Util::generateDatetimeTz(buffer, DatetimeTz(datetime, 0),
                                        Iso8601Configuration(35));
    EXPECT_EQ("2020-02-29T13:45:07.250Z", std::string(buffer, n));
    n = Iso8601Util::generateDatetimeTz(buffer, DatetimeTz(datetime, 0),
                                        Iso8601Configuration(8 | 6));
    EXPECT_EQ("2020-02-29T13:45:07.250005+0000", std::string(buffer, n));
    n = Iso8601Util::generateDateTz(buffer, DateTz(Date(2020, 1, 2), 60),
                                    Iso8601Configuration(0));
    EXPECT_EQ("2020-01-02+01:00", std::string(buffer, n));
    // A fraction of zero is still written when the precision asks for it, hence the .0 before the
    // designator.
    n = Iso8601Util::generateTimeTz(buffer, TimeTz(Time(1, 2, 3), -60),
                                    Iso8601Configuration(1));
    EXPECT_EQ("01:02:03.0-01:00", std::string(buffer, n));
}

TEST(Iso8601UtilTest, GenerateToString)
{
    const DatetimeTz value(Datetime(2020, 2, 29, 13, 45, 7, 250, 5), 90);
    // The old text is longer than k_MAX_STRLEN, so the first resize shrinks the string and
    // anything left over from it would show in the comparison.
    std::string      plain = "something longer than the result to come......";
    Iso8601Util::generateToString(&plain, value, Iso8601Configuration(6));
    EXPECT_EQ("2020-02-29T13:45:07.250005+01:30", plain);

    // Declared outside the inner block so that it outlives the string and can be asked afterwards
    // whether the string gave its memory back.
    kyrma::TestAllocator ta;
    {
        std::pmr::string text(&ta);
        Iso8601Util::generateToString(&text, value, Iso8601Configuration(0));
        EXPECT_EQ("2020-02-29T13:45:07+01:30", text);
        // The string grows to 40 characters on the way, more than the small-string buffers of the
        // common standard libraries hold, so a block must have come from this allocator.
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Passes data and size separately, as the parser wants them; the loop below calls parseDateTz
// directly with strlen instead.
int parseDate(Date *date, const std::string &text)
{
    return Iso8601Util::parseDate(date, text.data(), int(text.size()));
}

TEST(Iso8601UtilTest, ParseDate)
{
    // One table serves both parsers: parseDate must give the date as written whatever the offset,
    // and parseDateTz must keep the offset too. "2020-01-01+01:00Z" holds a complete designator
    // followed by another, which the check for the end of the text rejects. "2020-1-01" and
    // "2020-01-1" have nine characters and fail on length, before a digit is read. 2021-02-29 and
    // 2020-13-01 have the right shape and fail as dates.
    struct { const char *text; int rc; int y, m, d; int offset; } cases[] = {
        {"2020-02-29", 0, 2020, 2, 29, 0},
        {"0001-01-01", 0, 1, 1, 1, 0},
        {"9999-12-31", 0, 9999, 12, 31, 0},
        {"2020-02-29Z", 0, 2020, 2, 29, 0},
        {"2020-02-29+01:00", 0, 2020, 2, 29, 60},
        {"2020-02-29-0530", 0, 2020, 2, 29, -330},
        {"2021-02-29", -1, 0, 0, 0, 0},
        {"1752-09-05", -1, 0, 0, 0, 0},          // lost to the calendar change
        {"0000-01-01", -1, 0, 0, 0, 0},
        {"2020-13-01", -1, 0, 0, 0, 0},
        {"2020-01-01+01", -1, 0, 0, 0, 0},       // a partial designator
        {"2020-01-01+01:00Z", -1, 0, 0, 0, 0},
        {"2020-01-01 ", -1, 0, 0, 0, 0},
        {"2020-01-01T00:00:00", -1, 0, 0, 0, 0},
        {"2020-1-01", -1, 0, 0, 0, 0},
        {"2020-01-1", -1, 0, 0, 0, 0},
        {"", -1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // This date appears in no row, so finding it after a failure shows that the result was not
        // touched.
        Date date(1999, 9, 9);
        EXPECT_EQ(c.rc, parseDate(&date, c.text)) << c.text;
        EXPECT_EQ(0 == c.rc ? Date(c.y, c.m, c.d) : Date(1999, 9, 9), date)
            << c.text;

        DateTz zoned;
        EXPECT_EQ(c.rc, Iso8601Util::parseDateTz(&zoned, c.text,
                                                 int(std::strlen(c.text))))
            << c.text;
        if (0 == c.rc) {
            EXPECT_EQ(DateTz(Date(c.y, c.m, c.d), c.offset), zoned) << c.text;
        }
    }
}

TEST(Iso8601UtilTest, ParseDateReadsOnlyTheGivenLength)
{
    // The Z at index 10 must stay unseen with length 10. With length 9 the day is cut in half, and
    // the parser has to fail rather than read the tenth character.
    const char text[] = "2020-02-29Z";
    Date       date;
    EXPECT_EQ(0, Iso8601Util::parseDate(&date, text, 10));
    EXPECT_EQ(Date(2020, 2, 29), date);
    EXPECT_EQ(-1, Iso8601Util::parseDate(&date, text, 9));
}

TEST(Iso8601UtilTest, ParseTime)
{
    // Each row holds the value twice because parseTime converts and parseTimeTz does not:
    // 01:00:00+02:00 is 23:00 in UTC but 1:00 locally with offset 120. A carry at the end of the
    // day, from 23:59:60 or a rounded fraction, gives 0:00, whereas 24:00:00 stays the default
    // Time. "24:00:60" fails because its second is not zero. "1:00:00Z" has the required eight
    // characters and fails on its hour field. In the rows with -1 the two times are placeholders
    // and are not compared.
    struct {
        const char *text;
        int         rc;
        Time        utc;        // parseTime
        Time        local;      // parseTimeTz
        int         offset;
    } cases[] = {
        {"12:34:56", 0, Time(12, 34, 56), Time(12, 34, 56), 0},
        {"12:34:56.5", 0, Time(12, 34, 56, 500), Time(12, 34, 56, 500), 0},
        {"12:34:56,123456789", 0, Time(12, 34, 56, 123, 457),
         Time(12, 34, 56, 123, 457), 0},
        {"12:00:00.9999995", 0, Time(12, 0, 1), Time(12, 0, 1), 0},
        {"12:00:00.9999994", 0, Time(12, 0, 0, 999, 999),
         Time(12, 0, 0, 999, 999), 0},
        {"23:59:59.9999999", 0, Time(0, 0), Time(0, 0), 0},  // wraps
        {"23:59:60", 0, Time(0, 0), Time(0, 0), 0},
        {"12:30:60.5", 0, Time(12, 31, 0, 500), Time(12, 31, 0, 500), 0},
        {"24:00:00", 0, Time(), Time(), 0},
        {"24:00:00.000", 0, Time(), Time(), 0},
        {"24:00:00Z", 0, Time(), Time(), 0},
        {"24:00:00+00:00", 0, Time(), Time(), 0},
        {"00:00:00", 0, Time(0, 0), Time(0, 0), 0},
        {"12:00:00Z", 0, Time(12, 0), Time(12, 0), 0},
        {"01:00:00+02:00", 0, Time(23, 0), Time(1, 0), 120},
        {"12:00:00-05:30", 0, Time(17, 30), Time(12, 0), -330},
        {"24:00:00.001", -1, Time(), Time(), 0},
        {"24:00:00+01:00", -1, Time(), Time(), 0},
        {"24:01:00", -1, Time(), Time(), 0},
        {"24:00:01", -1, Time(), Time(), 0},
        {"24:00:60", -1, Time(), Time(), 0},
        {"25:00:00", -1, Time(), Time(), 0},
        {"12:60:00", -1, Time(), Time(), 0},
        {"12:00:61", -1, Time(), Time(), 0},
        {"12:00:00.", -1, Time(), Time(), 0},
        {"12:00:00+01", -1, Time(), Time(), 0},
        {"12:00:00 ", -1, Time(), Time(), 0},
        {"12:00:0", -1, Time(), Time(), 0},
        {"12:00", -1, Time(), Time(), 0},
        {"1:00:00Z", -1, Time(), Time(), 0},
    };
    for (const auto &c : cases) {
        const int length = int(std::strlen(c.text));
        Time      time(7, 7);
        EXPECT_EQ(c.rc, Iso8601Util::parseTime(&time, c.text, length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.utc : Time(7, 7), time) << c.text;

        // The marker offset of 7 matches no row, so a failing parse that stored just an offset
        // would be noticed as well.
        TimeTz zoned(Time(7, 7), 7);
        EXPECT_EQ(c.rc, Iso8601Util::parseTimeTz(&zoned, c.text, length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? TimeTz(c.local, c.offset)
                            : TimeTz(Time(7, 7), 7),
                  zoned)
            << c.text;
    }
}

TEST(Iso8601UtilTest, ParseDatetime)
{
    // The two return codes differ where the local value is in range but its UTC value is not:
    // 0001-01-01T00:30:00+01:00 would fall 30 minutes before the first date, and
    // 9999-12-31T23:30:00-01:00 would be 00:30 on the day after the last. The neighbouring rows
    // land exactly on the first and last UTC values and succeed. 24:00:00.0000004 is accepted
    // because its fraction rounds to 0 before the rule for hour 24 applies. A second of 60 at the
    // end of 9999 has no next second to carry into, so both parsers fail.
    struct {
        const char *text;
        int         rcTz;       // parseDatetimeTz
        Datetime    local;
        int         offset;
        int         rc;         // parseDatetime
        Datetime    utc;
    } cases[] = {
        {"2020-02-29T13:45:07", 0, Datetime(2020, 2, 29, 13, 45, 7), 0,
         0, Datetime(2020, 2, 29, 13, 45, 7)},
        {"2020-02-29t13:45:07.250005Z", 0,
         Datetime(2020, 2, 29, 13, 45, 7, 250, 5), 0,
         0, Datetime(2020, 2, 29, 13, 45, 7, 250, 5)},
        {"2020-01-01T00:00:00.1234565", 0,
         Datetime(2020, 1, 1, 0, 0, 0, 123, 457), 0,
         0, Datetime(2020, 1, 1, 0, 0, 0, 123, 457)},
        {"2020-01-01T00:30:00+01:00", 0, Datetime(2020, 1, 1, 0, 30), 60,
         0, Datetime(2019, 12, 31, 23, 30)},
        {"2020-01-01T23:30:00-0100", 0, Datetime(2020, 1, 1, 23, 30), -60,
         0, Datetime(2020, 1, 2, 0, 30)},
        {"2020-02-29T24:00:00", 0, Datetime(2020, 2, 29, 24, 0), 0,
         0, Datetime(2020, 2, 29, 24, 0)},
        {"2020-02-29T24:00:00.0000004Z", 0, Datetime(2020, 2, 29, 24, 0), 0,
         0, Datetime(2020, 2, 29, 24, 0)},
        {"2016-12-31T23:59:60Z", 0, Datetime(2017, 1, 1, 0, 0), 0,
         0, Datetime(2017, 1, 1, 0, 0)},
        {"2016-12-31T23:59:59.9999995", 0, Datetime(2017, 1, 1, 0, 0), 0,
         0, Datetime(2017, 1, 1, 0, 0)},
        {"9999-12-31T23:59:59.9999994", 0,
         Datetime(9999, 12, 31, 23, 59, 59, 999, 999), 0,
         0, Datetime(9999, 12, 31, 23, 59, 59, 999, 999)},
        {"0001-01-01T00:30:00+01:00", 0, Datetime(1, 1, 1, 0, 30), 60,
         -1, Datetime()},
        {"0001-01-01T01:00:00+01:00", 0, Datetime(1, 1, 1, 1, 0), 60,
         0, Datetime(1, 1, 1, 0, 0)},
        {"9999-12-31T23:30:00-01:00", 0, Datetime(9999, 12, 31, 23, 30), -60,
         -1, Datetime()},
        {"9999-12-31T22:59:59.999999-01:00", 0,
         Datetime(9999, 12, 31, 22, 59, 59, 999, 999), -60,
         0, Datetime(9999, 12, 31, 23, 59, 59, 999, 999)},
        {"9999-12-31T23:59:60", -1, Datetime(), 0, -1, Datetime()},
        {"9999-12-31T23:59:59.9999995", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T24:00:00.001", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T24:00:00+01:00", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T24:00:60", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-30T12:00:00", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29 12:00:00", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T12:00:00+", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T12:00:00ZZ", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T12:00:0", -1, Datetime(), 0, -1, Datetime()},
        {"2020-02-29T12:61:00", -1, Datetime(), 0, -1, Datetime()},
    };
    // Used as the marker for both parsers, paired with offset 7 for the zoned one.
    const Datetime untouched(1999, 9, 9, 9, 9);
    for (const auto &c : cases) {
        const int  length = int(std::strlen(c.text));
        DatetimeTz zoned(untouched, 7);
        EXPECT_EQ(c.rcTz, Iso8601Util::parseDatetimeTz(&zoned, c.text,
                                                       length))
            << c.text;
        EXPECT_EQ(0 == c.rcTz ? DatetimeTz(c.local, c.offset)
                              : DatetimeTz(untouched, 7),
                  zoned)
            << c.text;

        // The second parser runs on the same text in every row, including those the first one
        // rejects, because parseDatetime has to pass that failure on.
        Datetime datetime = untouched;
        EXPECT_EQ(c.rc, Iso8601Util::parseDatetime(&datetime, c.text, length))
            << c.text;
        EXPECT_EQ(0 == c.rc ? c.utc : untouched, datetime) << c.text;
    }
}

TEST(Iso8601UtilTest, GeneratedTextParsesBack)
{
    // The values cover the first and last instants, the largest offset in each direction and an
    // offset of 0, the one case in which Z can appear.
    const DatetimeTz values[] = {
        DatetimeTz(Datetime(2020, 2, 29, 13, 45, 7, 250, 5), -330),
        DatetimeTz(Datetime(1, 1, 1, 0, 0), 0),
        DatetimeTz(Datetime(9999, 12, 31, 23, 59, 59, 999, 999), 1439),
        DatetimeTz(Datetime(1752, 9, 14, 12, 0), -1439),
    };
    // All sets use precision 6, since fewer digits would be truncated and the value could not come
    // back equal. The other bits vary what the reader must accept: no colon in the zone, a comma
    // as decimal sign, and Z.
    for (unsigned flags : {6u, 6u | 8u, 6u | 16u, 6u | 32u}) {
        for (const DatetimeTz &value : values) {
            char buffer[Iso8601Util::k_MAX_STRLEN];
            const int n = Iso8601Util::generateDatetimeTz(
                buffer, value, Iso8601Configuration(flags));
            DatetimeTz parsed;
            // parseDatetimeTz keeps the local time and offset, so the result can be compared with
            // the original directly. ASSERT stops the test at a failed parse, where comparing the
            // default value would add nothing.
            ASSERT_EQ(0, Iso8601Util::parseDatetimeTz(&parsed, buffer, n))
                << std::string(buffer, n);
            EXPECT_EQ(value, parsed) << std::string(buffer, n);
        }
    }
}

}  // namespace
