/*
 * Encodes small values and compares the exact JSON text, return code and diagnostic lines. Most
 * tests go through a helper that uses a fresh encoder and buffer for each value, so no text or
 * message carries over; the last test also reuses one encoder to see its messages cleared.
 * Wrapping a scalar in a one-member record gets it past the rule that the root must be a sequence,
 * choice or array. The tests move from layout and left-out members through the scalar types to the
 * failures.
 */
#include <kofjsn_encoder.h>

#include <kofber_testtypes.t.h>

#include <kemdfp_decimalutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kofber_test;
using kofber::FormattingMode;
using kofjsn::Encoder;
using kofjsn::EncoderOptions;

struct Result {
    int         rc;
    std::string text;
    std::string log;
};

// Encodes with a new encoder and returns everything it produced. The messages are copied into a
// string because the view refers to text that ends with the encoder.
template <class T>
Result run(const T &value, const EncoderOptions &options = EncoderOptions())
{
    Encoder        encoder;
    std::stringbuf sb;
    const int      rc = encoder.encode(&sb, value, &options);
    return {rc, sb.str(), std::string(encoder.loggedMessages())};
}

// For values that must encode. The check does not stop the test, so a failure shows the encoder's
// messages as well as the caller's text mismatch.
template <class T>
std::string encodeOk(const T &value,
                     const EncoderOptions &options = EncoderOptions())
{
    const Result r = run(value, options);
    EXPECT_EQ(0, r.rc) << r.log;
    return r.text;
}

EncoderOptions pretty(int spaces, int initial = 0)
{
    EncoderOptions o;
    o.setEncodingStyle(kofjsn::EncodingStyle::e_PRETTY);
    o.setSpacesPerLevel(spaces);
    o.setInitialIndentLevel(initial);
    return o;
}

Inner inner(int a, const char *b)
{
    Inner i;
    i.a = a;
    i.b = b;
    return i;
}

// A member whose name is not UTF-8.
struct BadName : SequenceBase<BadName> {
    int                         v = 0;
    // The byte 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the name is
    // incomplete.
    static constexpr MemberInfo k_INFO[] = {{0, "\xC3", 1, "", 0}};
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        return f(s.v, k_INFO[0]);
    }
};

// Compares whole texts, since spaces and line breaks are the subject. The pretty form puts spaces
// around the colon and ends with a newline; the compact form has neither.
TEST(JsonEncoder, CompactAndPrettyLayouts)
{
    EXPECT_EQ(R"({"a":1,"b":"x"})", encodeOk(inner(1, "x")));
    EXPECT_EQ("{\n  \"a\" : 1,\n  \"b\" : \"x\"\n}\n",
              encodeOk(inner(1, "x"), pretty(2)));
    // A negative width counts as its absolute value; the initial level
    // indents the first brace and the members.
    EXPECT_EQ("  {\n    \"a\" : 1,\n    \"b\" : \"x\"\n  }\n",
              encodeOk(inner(1, "x"), pretty(-2, 1)));

    // Inside an array an object is indented, the array itself never.
    One<std::vector<Inner>, 0> list;
    list.value = {inner(1, "x"), inner(2, "y")};
    EXPECT_EQ(R"({"value":[{"a":1,"b":"x"},{"a":2,"b":"y"}]})",
              encodeOk(list));
    EXPECT_EQ("{\n"
              " \"value\" : [\n"
              "  {\n"
              "   \"a\" : 1,\n"
              "   \"b\" : \"x\"\n"
              "  },\n"
              "  {\n"
              "   \"a\" : 2,\n"
              "   \"b\" : \"y\"\n"
              "  }\n"
              " ]\n"
              "}\n",
              encodeOk(list, pretty(1)));

    // Scalars in an array are indented; an array never is, not even as an
    // element of an array.
    std::vector<std::vector<int>> nested = {{1, 2}};
    // With one space per level, the numbers sit at level 2 and get two spaces, and the inner
    // closing bracket sits at level 1 and gets one. Both opening brackets start at the margin
    // because encodeArray writes no indentation before them.
    EXPECT_EQ("[\n[\n  1,\n  2\n ]\n]\n", encodeOk(nested, pretty(1)));
    EXPECT_EQ("[[1,2]]", encodeOk(nested));
}

TEST(JsonEncoder, NullAndEmptyMembersFollowTheOptions)
{
    One<std::optional<int>, 0> maybe;
    One<std::vector<int>, 0>   empty;
    // The only member is left out, yet the braces are still written, because skipping is decided
    // per member after the object has been opened.
    EXPECT_EQ("{}", encodeOk(maybe));
    EXPECT_EQ("{}", encodeOk(empty));

    EncoderOptions both;
    both.setEncodeNullElements(true);
    both.setEncodeEmptyArrays(true);
    EXPECT_EQ(R"({"value":null})", encodeOk(maybe, both));
    EXPECT_EQ(R"({"value":[]})", encodeOk(empty, both));

    // With a value held, the default options no longer leave the member out.
    maybe.value = 4;
    EXPECT_EQ(R"({"value":4})", encodeOk(maybe));

    // Elements of an array that are null are always written.
    std::vector<std::optional<int>> elements = {1, std::nullopt, 3};
    // The skipping rule is applied in encodeMember alone. Array elements go straight to
    // encodeValue, so a null keeps its place and the positions of the others do not shift.
    EXPECT_EQ("[1,null,3]", encodeOk(elements));
    EXPECT_EQ("[\n 1,\n null,\n 3\n]\n", encodeOk(elements, pretty(1)));

    // The separator is written only between members actually written.
    Message m;
    // Both choices need a selection, as encodeChoice fails on an undefined one and the whole
    // message would fail with it.
    m.pick.makeSelection(1);
    m.untagged.makeSelection(2);
    m.untagged.text = "u";
    const std::string text = encodeOk(m);
    EXPECT_EQ(std::string::npos, text.find(",,"));
    // The flag and the items are at their defaults here, and a member that is left out must not
    // leave its name behind.
    EXPECT_EQ(std::string::npos, text.find("flag"));
    EXPECT_EQ(std::string::npos, text.find("items"));
}

TEST(JsonEncoder, EveryCategoryAndScalar)
{
    // Fills nearly every member so that one expected text covers the categories together. The
    // member decBytes stays empty on purpose: byte vectors are scalars to the encoder, so an empty
    // one is written as "" and not left out like an empty array.
    Message m;
    m.count = -3;
    m.name  = "n";
    m.inner = inner(1, "x");
    m.items = {inner(2, "y")};
    m.pick.makeSelection(2);
    m.pick.text = "t";
    m.flag      = true;
    m.colour    = Colour(Colour::e_BLUE);
    m.health.value = 55;
    m.bytes        = {'a', 'b', 'c'};
    // An untagged choice writes its selected member into the enclosing object, so the text has
    // "number":9 and no name for the choice itself.
    m.untagged.makeSelection(1);
    m.untagged.number = 9;
    m.maybe           = "m";
    // The offset is in minutes, so -60 comes out as -01:00. Of the 123 milliseconds and 456
    // microseconds, the default precision keeps three digits, .123.
    m.when = kemt::DatetimeTz(kemt::Datetime(2021, 3, 4, 5, 6, 7, 123, 456),
                              -60);
    m.amount = 0.1;
    kemdfp::DecimalUtil::parseDecimal64(&m.price, "1.25");
    m.tags            = {"p", "q"};
    m.dynamic.scalar  = 11;
    m.big             = 1;
    EXPECT_EQ(R"({"count":-3,"name":"n","inner":{"a":1,"b":"x"},)"
              R"("items":[{"a":2,"b":"y"}],"pick":{"text":"t"},"flag":true,)"
              R"("colour":"BLUE","health":55,"bytes":"YWJj","decBytes":"",)"
              R"("number":9,"maybe":"m",)"
              R"("when":"2021-03-04T05:06:07.123-01:00","amount":0.1,)"
              R"("price":1.25,"tags":["p","q"],"dynamic":11,"big":1})",
              encodeOk(m));

    // A dynamic value answering ARRAY.
    m.dynamic.isArray = true;
    // The category is asked for at run time, so the same member that was written as 11 now takes
    // the array branch.
    m.dynamic.list    = {4, 5};
    EXPECT_NE(std::string::npos, encodeOk(m).find(R"("dynamic":[4,5])"));

    // Chars as numbers; floats and doubles at their precisions.
    One<char, 0> c;
    // The encoder converts through signed char, so the result is -1 even on platforms where plain
    // char is unsigned.
    c.value = char(-1);
    EXPECT_EQ(R"({"value":-1})", encodeOk(c));
    One<float, 0> f;
    f.value = 1.0f / 3;
    // Without options, a float gets six significant digits and the double below gets fifteen, with
    // the last one rounded: two thirds ends in 7.
    EXPECT_EQ(R"({"value":0.333333})", encodeOk(f));
    EncoderOptions precise;
    precise.setMaxFloatPrecision(3);
    precise.setMaxDoublePrecision(4);
    EXPECT_EQ(R"({"value":0.333})", encodeOk(f, precise));
    One<double, 0> d;
    d.value = 2.0 / 3;
    EXPECT_EQ(R"({"value":0.666666666666667})", encodeOk(d));
    EXPECT_EQ(R"({"value":0.6667})", encodeOk(d, precise));

    // The six date and time forms, fractional digits by the options.
    One<kemt::Date, 0>     date;
    One<kemt::Time, 0>     time;
    One<kemt::Datetime, 0> dt;
    One<kemt::DateTz, 0>   dateTz;
    One<kemt::TimeTz, 0>   timeTz;
    date.value   = kemt::Date(2021, 3, 4);
    // The fraction is 120 milliseconds, and its trailing zero is kept: .120.
    time.value   = kemt::Time(5, 6, 7, 120);
    dt.value     = kemt::Datetime(2021, 3, 4, 5, 6, 7, 120);
    // An offset of 90 minutes is written as +01:30; the zero offset below is written as +00:00 and
    // not as Z.
    dateTz.value = kemt::DateTz(kemt::Date(2021, 3, 4), 90);
    timeTz.value = kemt::TimeTz(kemt::Time(5, 6, 7, 120), 0);
    EXPECT_EQ(R"({"value":"2021-03-04"})", encodeOk(date));
    EXPECT_EQ(R"({"value":"05:06:07.120"})", encodeOk(time));
    EXPECT_EQ(R"({"value":"2021-03-04T05:06:07.120"})", encodeOk(dt));
    EXPECT_EQ(R"({"value":"2021-03-04+01:30"})", encodeOk(dateTz));
    EXPECT_EQ(R"({"value":"05:06:07.120+00:00"})", encodeOk(timeTz));
    EncoderOptions seconds;
    // With no fractional digits, the decimal point goes as well.
    seconds.setDatetimeFractionalSecondPrecision(0);
    EXPECT_EQ(R"({"value":"2021-03-04T05:06:07"})", encodeOk(dt, seconds));
}

// JSON numbers cannot express infinity or NaN. Each value is therefore encoded twice: as a quoted
// string with the option on, and as a failure with the default options.
TEST(JsonEncoder, SpecialFloatingValuesOnlyAsStrings)
{
    EncoderOptions specials;
    specials.setEncodeInfAndNaNAsStrings(true);
    struct Case {
        double      value;
        const char *text;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), R"({"value":"+inf"})"},
        {-std::numeric_limits<double>::infinity(), R"({"value":"-inf"})"},
        {std::numeric_limits<double>::quiet_NaN(), R"({"value":"nan"})"},
        {-std::numeric_limits<double>::quiet_NaN(), R"({"value":"-nan"})"},
    };
    for (const Case &c : cases) {
        One<double, 0> d;
        d.value = c.value;
        EXPECT_EQ(c.text, encodeOk(d, specials));
        const Result r = run(d);
        EXPECT_NE(0, r.rc);
        // The only line comes from encodeMember, as encodeSimple passes the printing failure up
        // without a message of its own.
        EXPECT_EQ("Unable to encode value of element named: 'value'.\n",
                  r.log);
        One<float, 0> f;
        // Infinity and NaN survive the conversion to float, so the same expected text serves both
        // types.
        f.value = float(c.value);
        EXPECT_EQ(c.text, encodeOk(f, specials));
        EXPECT_NE(0, run(f).rc);
    }
    // Decimals are printed by a separate function through the ostream, so they need their own
    // check of the same rule.
    One<kemdfp::Decimal64, 0> dec;
    kemdfp::DecimalUtil::parseDecimal64(&dec.value, "-inf");
    EXPECT_EQ(R"({"value":"-inf"})", encodeOk(dec, specials));
    EXPECT_NE(0, run(dec).rc);
    kemdfp::DecimalUtil::parseDecimal64(&dec.value, "nan");
    EXPECT_EQ(R"({"value":"nan"})", encodeOk(dec, specials));
}

TEST(JsonEncoder, Failures)
{
    // The root must be a sequence, a choice or an array.
    const Result scalar = run(5);
    // The category is checked before anything is written, which is why the text below is empty.
    EXPECT_EQ(-1, scalar.rc);
    EXPECT_EQ("Encoded object must be a Sequence, Choice or Array type.\n",
              scalar.log);
    EXPECT_EQ("", scalar.text);
    std::optional<Inner> nullable;
    // A nullable is refused as a root by its category, whatever it holds or could hold.
    EXPECT_EQ(-1, run(nullable).rc);

    // A choice without selection, at the root and below.
    const Result root = run(Pick());
    EXPECT_EQ(-1, root.rc);
    EXPECT_EQ("Undefined selection for Choice object\n", root.log);
    One<Pick, 0> member;
    // One level down, the same failure gains a second line: encodeChoice reports first, and
    // encodeMember then adds the member's name on the way out.
    const Result below = run(member);
    EXPECT_EQ(-1, below.rc);
    EXPECT_EQ("Undefined selection for Choice object\n"
              "Unable to encode value of element named: 'value'.\n",
              below.log);

    // Text that is not UTF-8: in a value, and in a member's name.
    One<std::string, 0> bad;
    // The same lone lead byte as in BadName, this time in the value, so the name is written and
    // the value fails.
    bad.value = "\xC3";
    EXPECT_EQ("Unable to encode value of element named: 'value'.\n",
              run(bad).log);
    EXPECT_EQ("Unable to encode element named: '\xC3'.\n",
              run(BadName()).log);

    // A failure deep inside names every enclosing member, innermost first.
    One<std::vector<One<double, 0>>, 0> deep;
    // Only the second element fails. The two equal lines belong to different members: the inner
    // one holds the double and the outer one holds the array. The array itself adds no line.
    deep.value.resize(2);
    deep.value[1].value = std::numeric_limits<double>::infinity();
    EXPECT_EQ("Unable to encode value of element named: 'value'.\n"
              "Unable to encode value of element named: 'value'.\n",
              run(deep).log);

    // A new call starts with an empty diagnostic text.
    Encoder        encoder;
    std::stringbuf sb;
    EncoderOptions options;
    // No options: the defaults.
    ASSERT_EQ(0, encoder.encode(&sb, inner(1, "x"), nullptr));
    // Compared before the next calls, because they go on writing to the same buffer.
    EXPECT_EQ(R"({"a":1,"b":"x"})", sb.str());
    // Leaves a message in the encoder, so that the empty text after the next call proves it was
    // cleared.
    EXPECT_NE(0, encoder.encode(&sb, Pick(), &options));
    EXPECT_EQ(0, encoder.encode(&sb, inner(1, "x"), &options));
    EXPECT_EQ("", encoder.loggedMessages());
}

}  // namespace
