/*
 * Pins the bytes that `konx::OutStream` produces, independently of any reader. Tables of `PutCase`
 * rows each run one put on a fresh stream and compare the whole buffer with the expected bytes.
 * Separate tests cover what cannot be tabulated that way: a buffer that fills up, a null buffer,
 * and a contract violation observed through a replaced handler.
 */
#include <konx_outstream.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Going through unsigned char yields 0 .. 255 on any platform, so a byte FE compares equal to 0xFE
// in the expected lists and not as -2.
std::vector<int> bytesOf(const std::string &text)
{
    std::vector<int> result;
    for (unsigned char c : text) {
        result.push_back(c);
    }
    return result;
}

// Accepts at most `d_room` bytes, like a full device.
class LimitedBuf : public std::streambuf {
  public:
    explicit LimitedBuf(int room) : d_room(room) {}
    // What was accepted so far, kept so a test can count it.
    std::string d_bytes;

  protected:
    // `sputn` ends up here. Returning less than `n` is how a stream buffer reports a partial
    // write, and that is the case `putBytes` has to notice.
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        const std::streamsize taken = std::min<std::streamsize>(n, d_room);
        d_bytes.append(s, std::size_t(taken));
        d_room -= int(taken);
        return taken;
    }
    // Refuses single characters as well, so no byte can get past the limit on the other route.
    int_type overflow(int_type) override { return traits_type::eof(); }

  private:
    int d_room;
};

// One table row: a label for failures, the put to run and the complete output expected from it.
struct PutCase {
    const char                             *name;
    std::function<void(konx::OutStream &)>  put;
    std::vector<int>                        expected;
};

// Negative and asymmetric values such as 0x1234 would expose a wrong byte order or a lost sign.
// Arrays and strings show that elements follow each other without padding, and that only strings
// carry a length.
TEST(OutStream, FixedWidthsLengthsAndStringsAreBigEndian)
{
    // The two strings sit on either side of the limit between the one-byte and the four-byte
    // length.
    const std::string s127(127, 'a');
    const std::string s128(128, 'b');
    const std::vector<PutCase> cases = {
        {"int8", [](auto &o) { o.putInt8(-2); }, {0xFE}},
        {"int16", [](auto &o) { o.putInt16(0x1234); }, {0x12, 0x34}},
        {"int16 negative", [](auto &o) { o.putInt16(-2); }, {0xFF, 0xFE}},
        {"int24", [](auto &o) { o.putInt24(3652061); }, {0x37, 0xB9, 0xDD}},
        {"int32", [](auto &o) { o.putInt32(1); }, {0, 0, 0, 1}},
        {"int32 min", [](auto &o) { o.putInt32(INT_MIN); }, {0x80, 0, 0, 0}},
        {"int64",
         [](auto &o) { o.putInt64(0x0102030405060708LL); },
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"float32", [](auto &o) { o.putFloat32(1.0f); }, {0x3F, 0x80, 0, 0}},
        {"float64",
         [](auto &o) { o.putFloat64(-2.0); },
         {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"length 0", [](auto &o) { o.putLength(0); }, {0}},
        {"length 127", [](auto &o) { o.putLength(127); }, {0x7F}},
        {"length 128", [](auto &o) { o.putLength(128); }, {0x80, 0, 0, 0x80}},
        {"length large",
         [](auto &o) { o.putLength(0x01020304); },
         {0x81, 0x02, 0x03, 0x04}},
        {"string", [](auto &o) { o.putString("ab"); }, {2, 'a', 'b'}},
        {"int16 array",
         [](auto &o) {
             const short v[] = {1, -1};
             o.putArrayInt16(v, 2);
         },
         {0, 1, 0xFF, 0xFF}},
        {"uint64 array",
         [](auto &o) {
             const std::uint64_t v[] = {0x8000000000000001ull};
             o.putArrayUint64(v, 1);
         },
         {0x80, 0, 0, 0, 0, 0, 0, 1}},
        {"float32 array",
         [](auto &o) {
             const float v[] = {1.0f, 2.0f};
             o.putArrayFloat32(v, 2);
         },
         {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}},
    };
    for (const PutCase &c : cases) {
        std::stringbuf  buf;
        konx::OutStream out(&buf);
        c.put(out);
        EXPECT_TRUE(out.isValid()) << c.name;
        EXPECT_EQ(c.expected, bytesOf(buf.str())) << c.name;
    }

    std::stringbuf  buf;
    konx::OutStream out(&buf);
    out.putString(s127);
    EXPECT_EQ(0x7F, bytesOf(buf.str())[0]);
    // One length byte and 127 characters.
    EXPECT_EQ(128u, buf.str().size());
    std::stringbuf  buf2;
    konx::OutStream out2(&buf2);
    out2.putString(s128);
    const std::vector<int> all = bytesOf(buf2.str());
    const std::vector<int> head(all.begin(), all.begin() + 4);
    EXPECT_EQ((std::vector<int>{0x80, 0, 0, 0x80}), head);
    // Four length bytes and 128 characters: one character more costs four bytes.
    EXPECT_EQ(132u, buf2.str().size());
}

TEST(OutStream, TimeForms)
{
    const kemt::Date     date = kemt::Date::fromSerialDate(2);
    // 1.5 seconds after midnight is 1500 milliseconds (05 DC) or 1500000 microseconds (16 E3 60),
    // which makes the two versions easy to tell apart below.
    const kemt::Time     time(0, 0, 1, 500);
    const kemt::Datetime datetime(date, time);
    const std::vector<PutCase> cases = {
        {"date", [&](auto &o) { o.putDate(date); }, {0, 0, 2}},
        {"time v1", [&](auto &o) { o.putTime(time); }, {0, 0, 0x05, 0xDC}},
        {"time v2",
         [&](auto &o) { o.putTime(time, 2); },
         {0, 0, 0, 0, 0, 0x16, 0xE3, 0x60}},
        {"datetime v1",
         [&](auto &o) { o.putDatetime(datetime); },
         {0, 0, 2, 0, 0, 0x05, 0xDC}},
        // Day index 1 above bit 37, 1500000 microseconds below.
        {"datetime v2",
         [&](auto &o) { o.putDatetime(datetime, 2); },
         {0, 0, 0, 0x20, 0, 0x16, 0xE3, 0x60}},
        {"datetz",
         [&](auto &o) { o.putDateTz(kemt::DateTz(date, -60)); },
         {0, 0, 2, 0xFF, 0xFF, 0xFF, 0xC4}},
        {"timetz",
         [&](auto &o) { o.putTimeTz(kemt::TimeTz(time, 60)); },
         {0, 0, 0x05, 0xDC, 0, 0, 0, 60}},
        {"datetimetz",
         [&](auto &o) { o.putDatetimeTz(kemt::DatetimeTz(datetime, 1)); },
         {0, 0, 2, 0, 0, 0x05, 0xDC, 0, 0, 0, 1}},
    };
    for (const PutCase &c : cases) {
        std::stringbuf  buf;
        konx::OutStream out(&buf);
        c.put(out);
        EXPECT_TRUE(out.isValid()) << c.name;
        EXPECT_EQ(c.expected, bytesOf(buf.str())) << c.name;
    }
}

// Each block reaches the invalid state by a different route, and where bytes are counted, a later
// put must add none.
TEST(OutStream, FailuresInvalidateAndStopWriting)
{
    {
        std::stringbuf  buf;
        konx::OutStream out(&buf);
        // Versions 1 and 2 exist, so 3 is refused before any byte is written.
        out.putTime(kemt::Time(), 3);
        EXPECT_FALSE(out.isValid());
        out.putInt8(1);
        EXPECT_TRUE(buf.str().empty());
    }
    {
        std::stringbuf  buf;
        konx::OutStream out(&buf);
        out.putLength(-1);
        EXPECT_FALSE(out.isValid());
    }
    {
        // The buffer takes 3 of 4 bytes: invalid, and nothing more lands.
        LimitedBuf      buf(3);
        konx::OutStream out(&buf);
        // The first value uses two of the three places. The second gets one byte in and is cut
        // short, which invalidates the stream.
        out.putInt16(1).putInt16(2);
        EXPECT_FALSE(out.isValid());
        out.putInt8(9);
        EXPECT_EQ(3u, buf.d_bytes.size());
    }
    {
        konx::OutStream out(nullptr);
        EXPECT_FALSE(out.isValid());
    }
}

// The handler is a plain function and cannot capture anything, so its findings go into these
// globals.
int         g_violations = 0;
std::string g_violationText;

void countViolation(const char *text, const char *, int)
{
    ++g_violations;
    g_violationText = text;
}

TEST(OutStream, BadSerialIsAContractViolationWrittenAsItIs)
{
    // The handler in force is remembered and put back right after the put, so later tests do not
    // run with the counting one.
    const kyrs::Assert::ViolationHandler previous =
                                      kyrs::Assert::violationHandler();
    kyrs::Assert::setViolationHandler(&countViolation);
    std::stringbuf  buf;
    konx::OutStream out(&buf);
    out.putDate(kemt::Date::fromSerialDate(0));
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(1, g_violations);
    EXPECT_EQ("Date::isValidSerial(d_serialDate)", g_violationText);
    // The counting handler returns, so the put goes on: a contract violation alone neither
    // invalidates the stream nor suppresses the bytes.
    EXPECT_TRUE(out.isValid());
    EXPECT_EQ((std::vector<int>{0, 0, 0}), bytesOf(buf.str()));
}

}  // namespace
