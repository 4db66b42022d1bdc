/*
 * Checks the record and text of calendars against bytes put together by hand, and reads valid and
 * damaged records back. Record builds big-endian fields without the code under test, base64 turns
 * them into text, and describe flattens a calendar into one string, so that two calendars compare
 * with a readable difference. Written bytes and round trips come first, then decoding alone, then
 * records that must be read and records that must be refused with the calendar unchanged.
 */
#include <gaxa_calendarstringutil.h>

#include <koncs_calendar.h>
#include <koncs_packedcalendar.h>

#include <kemb_base64encoder.h>
#include <kemt_calendarutil.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

using gaxa::CalendarStringUtil;

int ymd(int y, int m, int d) { return kemt::CalendarUtil::ymdToSerial(y, m, d); }

const unsigned char SUN = koncs_PackedCalendar::weekdayBit(1);
const unsigned char SAT = koncs_PackedCalendar::weekdayBit(7);

// Everything the text form carries, for comparisons.
std::string describe(const koncs_Calendar &calendar)
{
    const koncs_PackedCalendar &c = calendar.packedCalendar();
    std::string s = std::to_string(c.firstDate()) + ".."
                  + std::to_string(c.lastDate()) + " weekends:";
    for (const auto &t : c.weekendDaysTransitions()) {
        s += " " + std::to_string(t.date) + "=" + std::to_string(t.weekdays);
    }
    s += " holidays:";
    for (int i = 0; i < c.numHolidays(); ++i) {
        s += " " + std::to_string(c.holidayDate(i)) + "{";
        for (const int *p = c.beginHolidayCodes(i); p != c.endHolidayCodes(i);
             ++p) {
            s += std::to_string(*p) + ",";
        }
        s += "}";
    }
    // Asked of koncs_Calendar itself, while the rest comes from its packed form, so a calendar
    // whose answers do not follow the data read would differ here.
    s += " nonbusiness:" + std::to_string(calendar.numNonBusinessDays());
    return s;
}

// Big-endian record pieces.
struct Record {
    std::string bytes;
    Record &be(std::uint32_t v, int width)
    {
        // Highest byte first: 3652061 in three bytes gives 37 B9 DD. A negative value keeps its
        // low bytes, so date(-5) writes FF FF FB.
        for (int i = width - 1; i >= 0; --i) {
            bytes += char((v >> (8 * i)) & 0xFF);
        }
        return *this;
    }
    Record &date(int serial) { return be(std::uint32_t(serial), 3); }
    Record &byte(int v) { return be(std::uint32_t(v), 1); }
    Record &length(std::uint32_t n)
    {
        // 127 is written as 7F and 128 as 80 00 00 80; the top bit marks the four-byte form.
        return n < 128 ? be(n, 1) : be(n | 0x80000000u, 4);
    }
    Record &ints(std::initializer_list<int> values)
    {
        for (int v : values) {
            be(std::uint32_t(v), 4);
        }
        return *this;
    }
};

std::string base64(const std::string &bytes)
{
    // No line length is given, so the text comes without breaks, unlike that of toString.
    kemb::Base64Encoder encoder;
    std::string         text(encoder.encodedLength(bytes.size()), '\0');
    encoder.encode(text.data(), bytes.data(), bytes.size());
    return text;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string       s;
    // unsigned char keeps c >> 4 within 0 to 15; a negative char would index before the start of
    // digits.
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Four holidays in 2020, one with two codes and one with a negative code. 7 and 3 are added in
// falling order, yet the record has to carry them as 3, 7, since the reader refuses a run that
// does not rise.
koncs_Calendar sample()
{
    koncs_Calendar c;
    c.changeRange(ymd(2020, 1, 1), ymd(2020, 12, 31));
    c.addToWeekend(SAT | SUN);
    c.addHoliday(ymd(2020, 1, 1));
    c.addHolidayCode(ymd(2020, 5, 1), 7);
    c.addHolidayCode(ymd(2020, 5, 1), 3);
    c.addHoliday(ymd(2020, 7, 14));
    c.addHolidayCode(ymd(2020, 12, 25), -5);
    return c;
}

TEST(CalendarStringUtilTest, EmptyCalendar)
{
    const koncs_Calendar empty;
    // 37B9DD is the first date 3652061 and 000001 the last date 1, followed by zeros for the
    // weekend, the holiday count and the code count. Nine bytes make twelve characters without
    // padding.
    EXPECT_EQ("37B9DD000001000000",
              hex(CalendarStringUtil::toRecord(empty)));
    EXPECT_EQ("N7ndAAABAAAA", CalendarStringUtil::toString(empty));

    // The target starts full, so anything left behind by the read would show in describe.
    koncs_Calendar c = sample();
    ASSERT_EQ(0, CalendarStringUtil::fromString(&c, "N7ndAAABAAAA"));
    EXPECT_EQ(describe(empty), describe(c));
    EXPECT_EQ(koncs_PackedCalendar::k_MAX_SERIAL, c.firstDate());
    EXPECT_EQ(1, c.lastDate());
}

TEST(CalendarStringUtilTest, WrittenFormsAndRoundTrips)
{
    koncs_Calendar one;                      // one holiday, no codes
    one.changeRange(ymd(2021, 3, 1), ymd(2021, 3, 31));
    one.addHoliday(ymd(2021, 3, 5));
    const std::string oneRecord = CalendarStringUtil::toRecord(one);
    // Six bytes of dates, one of weekend, two of counts, four for the offset and four for the code
    // index.
    EXPECT_EQ(17u, oneRecord.size());
    EXPECT_EQ(Record().date(ymd(2021, 3, 1)).date(ymd(2021, 3, 31))
                  .byte(0).length(1).length(0).ints({4, 0}).bytes,
              oneRecord);
    const std::string oneText = CalendarStringUtil::toString(one);
    // 17 bytes are five groups of three with two bytes over, so the text ends in one padding
    // character.
    EXPECT_EQ('=', oneText.back());

    // Offset 0 is both the lowest and the highest allowed in a one-day range.
    koncs_Calendar day;                      // a range of one day, a holiday
    day.changeRange(ymd(2021, 3, 1), ymd(2021, 3, 1));
    day.addHoliday(ymd(2021, 3, 1));

    koncs_Calendar weekend;                  // 0x82: Saturday and Sunday
    weekend.changeRange(ymd(2021, 1, 1), ymd(2021, 1, 31));
    weekend.addToWeekend(SAT | SUN);
    EXPECT_EQ(char(0x82), CalendarStringUtil::toRecord(weekend)[6]);

    for (const koncs_Calendar *c : {&one, &day, &weekend}) {
        const koncs_Calendar original = sample();
        koncs_Calendar       read     = original;
        ASSERT_EQ(0, CalendarStringUtil::fromString(
                         &read, CalendarStringUtil::toString(*c)));
        EXPECT_EQ(describe(*c), describe(read));
    }
    const koncs_Calendar s = sample();
    koncs_Calendar       read;
    ASSERT_EQ(0, CalendarStringUtil::fromString(
                     &read, CalendarStringUtil::toString(s)));
    EXPECT_EQ(describe(s), describe(read));
    // 2020 has 52 Saturdays and 52 Sundays, and none of the four holidays falls on one.
    EXPECT_EQ(104 + 4, read.numNonBusinessDays());   // weekends, holidays
}

TEST(CalendarStringUtilTest, OnlyTheWeekendFromTheStartIsWritten)
{
    koncs_Calendar later;                    // first set starts later: none
    later.changeRange(ymd(2021, 1, 1), ymd(2021, 1, 31));
    // Sundays are off during the whole range, but this set starts on 2020-06-01 and not at serial
    // 1, so it is left out.
    later.addWeekendDaysTransition(ymd(2020, 6, 1), SUN);
    EXPECT_EQ(0, CalendarStringUtil::toRecord(later)[6]);

    koncs_Calendar two;                      // the second set is dropped
    two.changeRange(ymd(2021, 1, 1), ymd(2021, 1, 31));
    two.addWeekendDaysTransition(1, SAT);
    // After the round trip Saturday stays the weekend day past January 15th too, because the form
    // has no place for the change to Sunday.
    two.addWeekendDaysTransition(ymd(2021, 1, 15), SUN);
    EXPECT_EQ(char(SAT), CalendarStringUtil::toRecord(two)[6]);
    koncs_Calendar read;
    ASSERT_EQ(0, CalendarStringUtil::fromString(
                     &read, CalendarStringUtil::toString(two)));
    ASSERT_EQ(1u, read.packedCalendar().weekendDaysTransitions().size());
    EXPECT_EQ(1, read.packedCalendar().weekendDaysTransitions()[0].date);
    EXPECT_EQ(SAT, read.packedCalendar().weekendDaysTransitions()[0].weekdays);
}

TEST(CalendarStringUtilTest, CountFieldsAndLineBreaks)
{
    // 127 is the largest count that fits in one byte, 128 the smallest that takes four.
    for (int n : {127, 128}) {
        koncs_Calendar c;
        c.changeRange(ymd(2000, 1, 1), ymd(2000, 12, 31));
        for (int i = 0; i < n; ++i) {
            // Taking alternate days keeps the holidays distinct and inside the year: the 128th has
            // offset 254.
            c.addHoliday(ymd(2000, 1, 1) + 2 * i);
        }
        const std::string record = CalendarStringUtil::toRecord(c);
        if (n == 127) {
            EXPECT_EQ("7F00", hex(record.substr(7, 2)));
        }
        else {
            EXPECT_EQ("8000008000", hex(record.substr(7, 5)));
        }
        // 127 holidays make 1025 bytes and 1368 characters, exactly 18 lines of 76, so a break
        // after the last full line would show up as an empty line. 128 make 1036 bytes and 1384
        // characters, 18 lines and 16 more.
        const std::string text = CalendarStringUtil::toString(c);
        // CR LF after every 76 characters, never at either end.
        std::string joined;
        std::size_t pos = 0;
        while (true) {
            const std::size_t br = text.find("\r\n", pos);
            // When no break is left, br is npos and the count reaches far beyond the end, so
            // substr takes the rest of the text.
            const std::string line = text.substr(pos, br - pos);
            if (br == std::string::npos) {
                EXPECT_LE(line.size(), 76u);
                EXPECT_FALSE(line.empty());
                joined += line;
                break;
            }
            EXPECT_EQ(76u, line.size());
            joined += line;
            pos = br + 2;
        }
        EXPECT_EQ(base64(record), joined);

        std::string spaced;
        for (char ch : joined) {
            spaced += ch;
            // A blank or CR LF after each character splits the groups of four in the middle, and
            // decoding has to skip them there.
            spaced += (spaced.size() % 7 == 0) ? "\r\n" : " ";
        }
        for (const std::string &form : {text, joined, spaced}) {
            koncs_Calendar read;
            ASSERT_EQ(0, CalendarStringUtil::fromString(&read, form));
            EXPECT_EQ(describe(c), describe(read));
        }
    }
}

TEST(CalendarStringUtilTest, DecodingStopsAtTheFirstRefusedCharacter)
{
    // Two characters hold 12 bits: QQ is 010000 010000, the byte 41 with four zero bits over. R is
    // 17, so QR leaves 0001 and the padding after it is refused, but the byte is already out.
    struct { const char *text; const char *hexBytes; } cases[] = {
        { "",            "" },
        { "QQ==",        "41" },
        { "QQ",          "41" },          // missing padding is no error
        { "QUI",         "4142" },
        { "Q",           "" },            // a lone character gives nothing
        { " Q\r\nU = ",  "41" },          // blanks anywhere, even in padding
        { "QUJD!QUJD",   "414243" },      // stops at "!"
        { "QR==",        "41" },          // "=" over non-zero bits stops
        { "QQ=A",        "41" },          // a single "=" after 2 characters
        { "QQ==QQ==",    "41" },          // nothing after the padding
        { "=QUJD",       "" },
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.hexBytes, hex(CalendarStringUtil::decodeBase64Prefix(
                                  k.text)))
            << k.text;
    }
}

TEST(CalendarStringUtilTest, ValidRecordsRead)
{
    const int first = ymd(2022, 1, 1);
    const int last  = ymd(2022, 1, 10);
    struct { const char *name; std::string record; std::string expected; }
    // In the second case the indexes 0, 0, 2 over three codes give the first day no codes, the
    // fifth day 5 and 6, and the tenth day -1.
    cases[] = {
        { "followed by other bytes",
          Record().date(first).date(last).byte(0x82).length(1).length(0)
              .ints({3, 0}).bytes + "garbage",
          "" },
        { "codes in runs, holidays without codes between",
          Record().date(first).date(last).byte(0).length(3).length(3)
              .ints({0, 4, 9}).ints({0, 0, 2}).ints({5, 6, -1}).bytes,
          "" },
        { "empty pair with a weekend",
          Record().date(3652061).date(1).byte(0x02).length(0).length(0).bytes,
          "" },
    };
    // Matched to cases by position, so the two must stay in the same order.
    koncs_Calendar expected[3];
    expected[0].changeRange(first, last);
    expected[0].addToWeekend(SAT | SUN);
    expected[0].addHoliday(first + 3);
    expected[1].changeRange(first, last);
    expected[1].addHoliday(first);
    expected[1].addHolidayCode(first + 4, 5);
    expected[1].addHolidayCode(first + 4, 6);
    expected[1].addHolidayCode(last, -1);
    expected[2].addToWeekend(SUN);
    for (int i = 0; i < 3; ++i) {
        koncs_Calendar read = sample();
        ASSERT_EQ(0, CalendarStringUtil::fromRecord(&read, cases[i].record))
            << cases[i].name;
        EXPECT_EQ(describe(expected[i]), describe(read)) << cases[i].name;
        koncs_Calendar viaText = sample();
        // The added "!" stops the decoder after the record's last byte, which must not spoil the
        // record before it.
        ASSERT_EQ(0, CalendarStringUtil::fromString(
                         &viaText, base64(cases[i].record) + "!"))
            << cases[i].name;
        EXPECT_EQ(describe(expected[i]), describe(viaText)) << cases[i].name;
    }
}

TEST(CalendarStringUtilTest, InvalidRecordsLeaveTheCalendarAlone)
{
    const int  f = ymd(2022, 1, 1);
    const int  l = ymd(2022, 1, 10);            // ten days
    // auto drops the reference that length() returns, so a copy comes back; a reference would
    // point at a temporary that is gone.
    const auto head = [&](int h, int c) {
        return Record().date(f).date(l).byte(0).length(h).length(c);
    };
    // Ten days allow offsets 0 to 9, so 11 holidays or an offset of 10 fail. 3000000 holidays fit
    // in the full range of 3652061 days, so that record passes the count check and fails at the
    // first missing offset; 2147483647 is refused by the count check.
    struct { const char *name; std::string record; } cases[] = {
        { "nothing", "" },
        { "first date 0", Record().date(0).date(l).byte(0).length(0)
                              .length(0).bytes },
        { "negative date", Record().date(-5).date(l).byte(0).length(0)
                               .length(0).bytes },
        { "last date beyond 9999-12-31",
          Record().date(f).date(3652062).byte(0).length(0).length(0).bytes },
        { "first after last, not the empty pair",
          Record().date(l).date(f).byte(0).length(0).length(0).bytes },
        { "odd weekend byte", Record().date(f).date(l).byte(0x83).length(0)
                                  .length(0).bytes },
        { "more holidays than days", head(11, 0).bytes },
        { "holidays in the empty calendar",
          Record().date(3652061).date(1).byte(0).length(1).length(0)
              .ints({0, 0}).bytes },
        { "codes without holidays", head(0, 1).ints({4}).bytes },
        { "offsets not increasing", head(2, 0).ints({3, 3, 0, 0}).bytes },
        { "offset equal to the day count", head(1, 0).ints({10, 0}).bytes },
        { "negative offset", head(1, 0).ints({-1, 0}).bytes },
        { "first code index not 0", head(1, 1).ints({2, 1, 9}).bytes },
        { "code index above the code count",
          head(2, 1).ints({2, 3, 0, 2, 9}).bytes },
        { "code indexes decreasing",
          head(3, 2).ints({1, 2, 3, 0, 2, 1, 8, 9}).bytes },
        { "codes not increasing in a run",
          head(1, 2).ints({1, 0, 9, 9}).bytes },
        { "short codes", head(1, 2).ints({1, 0, 9}).bytes },
        { "short offsets", head(2, 0).ints({1}).bytes },
        { "short header", Record().date(f).date(l).byte(0).bytes },
        { "huge holiday count, no data",
          Record().date(1).date(3652061).byte(0).length(3000000).length(0)
              .bytes },
        { "largest counts, no data",
          Record().date(1).date(3652061).byte(0).length(0x7FFFFFFF)
              .length(0x7FFFFFFF).bytes },
    };
    // Each record goes in as bytes and as text, since both entry points promise -1 and an
    // unchanged calendar.
    for (const auto &k : cases) {
        koncs_Calendar c = sample();
        const std::string before = describe(c);
        EXPECT_EQ(-1, CalendarStringUtil::fromRecord(&c, k.record)) << k.name;
        EXPECT_EQ(before, describe(c)) << k.name;
        EXPECT_EQ(-1, CalendarStringUtil::fromString(&c, base64(k.record)))
            << k.name;
        EXPECT_EQ(before, describe(c)) << k.name;
    }
    koncs_Calendar c = sample();
    const std::string before = describe(c);
    // "N7nd" holds the first date alone, "N7ndAAAB" both dates but no weekend byte.
    for (const char *text : {"", "!!!!", "N7nd", "N7ndAAAB"}) {
        EXPECT_EQ(-1, CalendarStringUtil::fromString(&c, text)) << text;
        EXPECT_EQ(before, describe(c)) << text;
    }
}

}  // close unnamed namespace
