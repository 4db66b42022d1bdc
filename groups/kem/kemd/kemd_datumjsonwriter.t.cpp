/*
 * Checks the writer's exact output through string streams, and its failure and buffering behaviour
 * through a capacity-limited stream buffer and a test allocator. Without buffering, text reaches
 * the stream by the end of an operation, so tests can compare `stream.str()` while the writer is
 * still alive. Tables of cases carry `__LINE__`, so that a failure message names the row it came
 * from. Styles are passed as -1 for compact and 0 or more for pretty.
 */
#include <kemd_datumjsonwriter.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace {

using kemd::DatumJsonWriter;

// The document {"b":1,"a":[true,null,"x"]} written token by token.
void writeSample(DatumJsonWriter &writer)
{
    // Covers the transitions that matter: a value after a name, a second member needing a comma, a
    // structure as a member's value, and a null between two array elements.
    writer.openObject();
    writer.writeMemberName("b");
    writer.writeInteger(1);
    writer.writeMemberName("a");
    writer.openArray();
    writer.writeBoolean(true);
    writer.writeNull();
    writer.writeString("x");
    writer.closeArray();
    writer.closeObject();
}

TEST(DatumJsonWriterTest, CompactHasNoWhiteSpace)
{
    // Four spaces per level are asked for, to show that compact style ignores them.
    std::ostringstream stream;
    DatumJsonWriter    writer(stream, 4, DatumJsonWriter::k_COMPACT);
    writeSample(writer);
    EXPECT_EQ("{\"b\":1,\"a\":[true,null,\"x\"]}", stream.str());
    // Level and state come from separate counters, `d_level` and the saved states, so both are
    // checked for a full return to the start.
    EXPECT_EQ(0, writer.level());
    EXPECT_EQ(DatumJsonWriter::e_TOP_LEVEL, writer.state());
}

TEST(DatumJsonWriterTest, PrettyLayout)
{
    std::ostringstream stream;
    DatumJsonWriter    writer(stream, 4, DatumJsonWriter::k_PRETTY);
    writeSample(writer);
    // The null takes only its comma: it stays on the line of the true.
    EXPECT_EQ("{\n"
              "    \"b\":1,\n"
              "    \"a\":[\n"
              "        true,null,\n"
              "        \"x\"\n"
              "    ]\n"
              "}",
              stream.str());
}

TEST(DatumJsonWriterTest, PrettyUsesOnlyTheSignOfTheStyleAndTheSpacesMagnitude)
{
    for (int style : {0, 1, 80}) {
        // Both signs must indent alike: the outer elements sit at level 1 with 2 spaces, and the
        // -2 at level 2 with 4.
        for (int spaces : {2, -2}) {
            std::ostringstream stream;
            DatumJsonWriter    writer(stream, spaces, style);
            writer.openArray();
            writer.writeInteger(1);
            writer.openArray();
            writer.writeInteger(-2);
            writer.closeArray();
            writer.closeArray();
            EXPECT_EQ("[\n  1,\n  [\n    -2\n  ]\n]", stream.str())
                << "style " << style << " spaces " << spaces;
        }
    }
}

TEST(DatumJsonWriterTest, EmptyStructures)
{
    // In pretty style an empty structure still takes a line feed, because its opening bracket
    // marks the line as used; the closing one then lands at the structure's own depth.
    struct Case {
        int         line;
        int         style;
        bool        inObject;   // the empty structures are member values
        const char *expected;
    } cases[] = {
        {__LINE__, -1, false, "{}[]"},
        {__LINE__, 80, false, "{\n}[\n]"},
        {__LINE__, -1, true, "{\"o\":{},\"a\":[]}"},
        {__LINE__, 80, true,
         "{\n  \"o\":{\n  },\n  \"a\":[\n  ]\n}"},
    };
    for (const Case &c : cases) {
        std::ostringstream stream;
        DatumJsonWriter    writer(stream, 2, c.style);
        if (c.inObject) {
            writer.openObject();
            writer.writeMemberName("o");
            writer.openObject();
            writer.closeObject();
            writer.writeMemberName("a");
            writer.openArray();
            writer.closeArray();
            writer.closeObject();
        }
        else {
            // Two top-level values without a comma between them would need
            // the first flag cleared, which only a close does: check that.
            writer.openObject();
            writer.closeObject();
            EXPECT_FALSE(writer.isFirst());
            // The array gets a writer of its own, whose `d_first` is still true. Written through
            // the first writer, it would be preceded by a comma, and in pretty style by a line
            // break.
            std::ostringstream rest;
            DatumJsonWriter    second(rest, 2, c.style);
            second.openArray();
            second.closeArray();
            stream << rest.str();
        }
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
    }
}

TEST(DatumJsonWriterTest, ValueWriters)
{
    // Lambdas without captures convert to plain function pointers, so a row can hold its own call.
    // Among the doubles, 100 prints without an exponent, while 1e21 and the 16-digit
    // 9007199254740993 exceed 15 digits and take one; the latter also loses its last digit.
    struct Case {
        int         line;
        void      (*write)(DatumJsonWriter &);
        const char *expected;
    } cases[] = {
        {__LINE__, [](DatumJsonWriter &w) { w.writeNull(); }, "null"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeInteger(0); }, "0"},
        {__LINE__,
         [](DatumJsonWriter &w) {
             // The magnitude 2147483648 does not fit an `int`; negating the value before
             // converting it would overflow.
             w.writeInteger(std::numeric_limits<int>::min());
         },
         "-2147483648"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeInteger64(0); }, "0"},
        {__LINE__,
         [](DatumJsonWriter &w) {
             w.writeInteger64(std::numeric_limits<std::int64_t>::min());
         },
         "-9223372036854775808"},
        {__LINE__,
         [](DatumJsonWriter &w) {
             w.writeInteger64(std::numeric_limits<std::int64_t>::max());
         },
         "9223372036854775807"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeBoolean(false); },
         "false"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeDouble(0.1); }, "0.1"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeDouble(1e21); }, "1e+21"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeDouble(100.0); }, "100"},
        {__LINE__,
         [](DatumJsonWriter &w) { w.writeDouble(9007199254740993.0); },
         "9.00719925474099e+15"},
        {__LINE__, [](DatumJsonWriter &w) { w.writeString("a/b"); },
         "\"a/b\""},
        {__LINE__,
         [](DatumJsonWriter &w) { w.writeDate(kemt::Date(2024, 2, 29)); },
         "\"2024-02-29\""},
        {__LINE__,
         [](DatumJsonWriter &w) {
             // Rounding would give .124; the expected .123 shows that the 999 microseconds are
             // dropped.
             w.writeTime(kemt::Time(23, 59, 58, 123, 999));
         },
         "\"23:59:58.123\""},
        {__LINE__, [](DatumJsonWriter &w) { w.writeTime(kemt::Time()); },
         "\"24:00:00.000\""},
        {__LINE__,
         [](DatumJsonWriter &w) {
             // The 4 milliseconds must be padded to .004, and the 5 microseconds vanish.
             w.writeDatetime(kemt::Datetime(1999, 12, 31, 1, 2, 3, 4, 5));
         },
         "\"1999-12-31T01:02:03.004\""},
        {__LINE__,
         [](DatumJsonWriter &w) {
             // 3723000005 microseconds are 3723 seconds and 5 microseconds, and 3723 = 3600 + 2 *
             // 60 + 3, hence 01:02:03.000005. Unlike the times above, an interval keeps its
             // microseconds.
             w.writeInterval(kemt::DatetimeInterval::fromDaysAndMicroseconds(
                 1, 3723000005LL));
         },
         "\"+1_01:02:03.000005\""},
    };
    for (const Case &c : cases) {
        std::ostringstream stream;
        DatumJsonWriter    writer(stream, 4, -1);
        c.write(writer);
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;
        // Shows that the value was recorded as an item even at top level, where no closing bracket
        // follows to clear the flag.
        EXPECT_FALSE(writer.isFirst()) << "line " << c.line;

        // Inside an array every value writer takes a comma after the first.
        std::ostringstream inArray;
        DatumJsonWriter    second(inArray, 4, -1);
        second.openArray();
        // The first call finds `d_first` set by the opening bracket and writes no comma; the
        // second finds it cleared by the first.
        c.write(second);
        c.write(second);
        second.closeArray();
        EXPECT_EQ(std::string("[") + c.expected + "," + c.expected + "]",
                  inArray.str())
            << "line " << c.line;
    }
}

TEST(DatumJsonWriterTest, NonFiniteDoublesWriteNothing)
{
    std::ostringstream stream;
    DatumJsonWriter    writer(stream, 4, 80);
    writer.openArray();
    writer.writeInteger(1);
    // The three values without a JSON form: both infinities and a NaN.
    const double specials[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (double value : specials) {
        EXPECT_EQ(-1, writer.writeDouble(value));
    }
    // No comma or line break may be left behind by the three refused values.
    EXPECT_EQ("[\n    1", stream.str());
    // The next finite value gets exactly one comma and one line break, so the refusals left the
    // separation state alone.
    EXPECT_EQ(0, writer.writeDouble(2.5));
    writer.closeArray();
    EXPECT_EQ("[\n    1,\n    2.5\n]", stream.str());
}

TEST(DatumJsonWriterTest, QuotedStringEscapes)
{
    // The input is a `std::string`, because one row contains a zero byte; its explicit length of 5
    // keeps the text from ending there. The last row holds bytes that are not valid UTF-8 and must
    // pass through unchanged.
    struct Case {
        int         line;
        std::string input;
        std::string expected;
    } cases[] = {
        {__LINE__, "", "\"\""},
        {__LINE__, "/", "\"/\""},
        {__LINE__, "\"\\", "\"\\\"\\\\\""},
        {__LINE__, "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {__LINE__, std::string("\0\x01\x0b\x1f\x7f", 5),
         "\"\\u0000\\u0001\\u000b\\u001f\\u007f\""},
        {__LINE__, "\xc3\xa9\xff\x80", "\"\xc3\xa9\xff\x80\""},
    };
    for (const Case &c : cases) {
        std::ostringstream stream;
        DatumJsonWriter::writeQuotedString(stream, c.input);
        EXPECT_EQ(c.expected, stream.str()) << "line " << c.line;

        // Names and values share the same quoting, so the same input is expected to give the same
        // text in both places.
        std::ostringstream member;
        DatumJsonWriter    writer(member, 4, -1);
        writer.openObject();
        writer.writeMemberName(c.input);
        writer.writeString(c.input);
        writer.closeObject();
        EXPECT_EQ("{" + c.expected + ":" + c.expected + "}", member.str())
            << "line " << c.line;
    }
}

TEST(DatumJsonWriterTest, LongStringsAndRunsOfEscapes)
{
    // The input has 2000 bytes, but each line feed doubles, so the output is 1000 + 600 + 700 + 2
    // quotes = 2302 bytes, more than the writer holds. The plain run is interrupted at offset
    // 2042, and the remaining 259 letters and the closing quote must follow without loss or
    // repetition.
    std::string input(1000, 'a');
    input += std::string(300, '\n');
    input += std::string(700, 'b');
    std::string expected = "\"" + std::string(1000, 'a');
    for (int i = 0; i < 300; ++i) {
        expected += "\\n";
    }
    expected += std::string(700, 'b') + "\"";
    std::ostringstream stream;
    DatumJsonWriter::writeQuotedString(stream, input);
    EXPECT_EQ(expected, stream.str());
}

TEST(DatumJsonWriterTest, DeepNestingUsesTheAllocatorPastTheInlineStates)
{
    kyrma::TestAllocator ta;
    {
        // The inner scope destroys the writer, and with it the vector of saved states, before the
        // blocks in use are counted.
        std::ostringstream stream;
        DatumJsonWriter    writer(stream, 1, 80, &ta);
        // Of the 300 saved states, 48 stay inline and 252 go through the allocator, so both stores
        // and the change between them are used on the way in and out.
        const int          depth = 300;
        for (int i = 0; i < depth; ++i) {
            writer.openObject();
            writer.writeMemberName("k");
        }
        // Completes the innermost member, and stays on the line of its name.
        writer.writeNull();
        EXPECT_LT(0, ta.numAllocations());
        for (int i = 0; i < depth; ++i) {
            writer.closeObject();
        }
        EXPECT_EQ(0, writer.level());
        EXPECT_EQ(DatumJsonWriter::e_TOP_LEVEL, writer.state());

        // Line i (1-based) of the opening part is i - 1 spaces, "k", ":{".
        std::istringstream lines(stream.str());
        std::string        line;
        std::getline(lines, line);
        EXPECT_EQ("{", line);
        for (int i = 1; i < depth; ++i) {
            std::getline(lines, line);
            ASSERT_EQ(std::string(i, ' ') + "\"k\":{", line) << i;
        }
        std::getline(lines, line);
        EXPECT_EQ(std::string(depth, ' ') + "\"k\":null", line);
        // Closing brackets come back from indentation 299 down to 0, one on a line.
        for (int i = depth - 1; i >= 0; --i) {
            std::getline(lines, line);
            ASSERT_EQ(std::string(i, ' ') + "}", line) << i;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// A stream buffer that accepts only `capacity` bytes.
class LimitedBuf : public std::streambuf {
  public:
    explicit LimitedBuf(std::size_t capacity) : d_capacity(capacity) {}
    std::string text;

  protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        // Takes what still fits and returns that count, which is how `sputn` reports a short
        // write. `text` does not grow past the capacity, so the subtraction cannot wrap.
        const std::streamsize taken =
            std::min<std::streamsize>(n, std::streamsize(d_capacity
                                                         - text.size()));
        text.append(s, std::size_t(taken));
        return taken;
    }
    // No put area is set up, so characters put one at a time arrive here and meet the same limit.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())
            || text.size() == d_capacity) {
            return traits_type::eof();
        }
        text.push_back(traits_type::to_char_type(c));
        return c;
    }

  private:
    std::size_t d_capacity;
};

TEST(DatumJsonWriterTest, AShortWriteMarksTheStreamBad)
{
    // Six bytes are exactly the bracket and "abc" with its quotes, so the stream is still good
    // after the first string. The comma and "def" then arrive as one six-byte write, of which
    // nothing is accepted.
    LimitedBuf   buffer(6);
    std::ostream stream(&buffer);
    DatumJsonWriter writer(stream, 4, -1);
    writer.openArray();
    writer.writeString("abc");
    EXPECT_TRUE(stream.good());
    writer.writeString("def");
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ("[\"abc\"", buffer.text);
}

TEST(DatumJsonWriterTest, BufferingHoldsTheTextUntilItEnds)
{
    std::ostringstream stream;
    {
        DatumJsonWriter writer(stream, 4, -1);
        writer.openArray();
        EXPECT_EQ("[", stream.str());   // written through
        writer.beginBuffering();
        writer.writeString("a");
        // Raises the count to 2, so the `endBuffering` below brings it to 1 and hands nothing
        // over.
        writer.beginBuffering();
        writer.writeInteger(2);
        writer.endBuffering();
        EXPECT_EQ("[", stream.str());   // still gathered
        writer.flush();
        EXPECT_EQ("[\"a\",2", stream.str());
        // Gathered again after the flush; the null shows up in the stream once the outermost
        // buffering ends.
        writer.writeNull();
        writer.endBuffering();
        EXPECT_EQ("[\"a\",2,null", stream.str());
        // Left without an `endBuffering` on purpose, so that the closing bracket is still in the
        // writer when the scope ends.
        writer.beginBuffering();
        writer.closeArray();
        EXPECT_EQ("[\"a\",2,null", stream.str());
    }
    EXPECT_EQ("[\"a\",2,null]", stream.str());   // the destructor hands it over

    // Far more than the writer holds at once, in order.
    std::ostringstream big;
    std::string        expected = "[";
    {
        DatumJsonWriter writer(big, 4, -1);
        writer.beginBuffering();
        writer.openArray();
        for (int i = 0; i < 5000; ++i) {
            // Lengths run from 0 to 2999, so some strings are empty and others exceed the 2048
            // bytes held at once. The changing letter makes a lost or misplaced piece visible.
            const std::string text(std::size_t(i % 3000), char('a' + i % 26));
            writer.writeString(text);
            writer.writeInteger(i);
            // The very first string has no comma before it; the integers always do, since a string
            // precedes them.
            expected += (i ? ",\"" : "\"") + text + "\"," + std::to_string(i);
        }
        writer.closeArray();
        writer.endBuffering();
        expected += "]";
        // Compared while the writer is still alive, so the text must have been handed over by
        // `endBuffering` and not by the destructor.
        EXPECT_EQ(expected, big.str());
    }
}

}  // namespace
