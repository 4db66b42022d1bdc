/*
 * Feeds JSON texts to a decoder and checks the return code, the decoded object and the logged
 * text, often to the character, so a reworded message in the decoder fails here. The tests go
 * mainly through decodeInto, which builds a new decoder per document and returns the code with the
 * log; expectOk adds the check for success. Target objects are often reused between decodes, so
 * many checks also depend on old content being reset. Two local record types, with a choice whose
 * selection names appear among the record's own members, supply the name lookups that the untagged
 * tests need. The last test checks no outcome: it passes if every decode of a damaged text
 * returns.
 */
#include <kofjsn_decoder.h>

#include <kofjsn_encoder.h>

#include <kofber_codeclimits.h>
#include <kofber_testtypes.t.h>

#include <kemdfp_decimalutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kofber_test;
using kofjsn::Decoder;
using kofjsn::DecoderOptions;

// Result of one decode: zero in rc means success, and log holds the decoder's messages joined
// together, each ending in a newline.
struct Outcome {
    int         rc;
    std::string log;
};

// Uses a new decoder for every call, so the returned log belongs to this one document. Tests about
// reusing a decoder after a failure therefore have to call decode themselves.
template <class T>
Outcome decodeInto(T                    *value,
                   const std::string    &text,
                   const DecoderOptions &options = DecoderOptions())
{
    Decoder        decoder;
    std::stringbuf sb(text);
    const int      rc = decoder.decode(&sb, value, &options);
    // The messages are copied into a string because the decoder is destroyed on return.
    return {rc, std::string(decoder.loggedMessages())};
}

// Uses EXPECT rather than ASSERT, so a failure prints the document and the log and the calling
// test goes on with its later checks.
template <class T>
void expectOk(T *value, const std::string &text)
{
    const Outcome o = decodeInto(value, text);
    EXPECT_EQ(0, o.rc) << text << "\n" << o.log;
}

// Builds a document with the given number of objects inside one another, each but the innermost
// holding the next in a one-element array. Both loops start at 1, so levels 3 gives two wrappers
// around the innermost object: {"next":[{"next":[{}]}]}. For 1 or less the result is a bare {}.
std::string nestedDeep(int levels)
{
    std::string text;
    for (int i = 1; i < levels; ++i) {
        text += R"({"next":[)";
    }
    text += "{}";
    for (int i = 1; i < levels; ++i) {
        text += "]}";
    }
    return text;
}

// A record with an untagged choice member, whose lookup by name answers
// the choice's selection names with that member, as generated types do.
struct Wrapper : SequenceBase<Wrapper> {
    int  n = 0;
    Pick choice;

    // The entries stand in the order of their ids, and the other methods pick them by position, so
    // an id must stay equal to its index. The third value is the length of the name and has to
    // change along with it.
    static constexpr MemberInfo k_INFO[] = {
        {0, "n", 1, "", 0},
        {1, "choice", 6, "", kofber::FormattingMode::e_UNTAGGED},
    };
    // Passes the members to f in declaration order and stops at the first nonzero result, which it
    // returns. A result of zero means both members were visited.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = f(s.n, k_INFO[0]);
        return rc ? rc : f(s.choice, k_INFO[1]);
    }
    // Declaring the lookup by name in this struct hides the base's overloads of the same name, so
    // the lookup by id has to be forwarded explicitly.
    static const MemberInfo *lookupAttributeInfo(int id)
    {
        return SequenceBase<Wrapper>::lookupAttributeInfo(id);
    }
    static const MemberInfo *lookupAttributeInfo(const char *name, int length)
    {
        // Selection names are tried before the record's own. The key "text" yields the entry of
        // choice, while "n" is no selection name and falls through to the base lookup. A record
        // member named like a selection could not be reached by name.
        if (Pick::lookupSelectionInfo(name, length)) {
            return &k_INFO[1];
        }
        return SequenceBase<Wrapper>::lookupAttributeInfo(name, length);
    }
    using SequenceBase<Wrapper>::manipulateAttribute;
    // Resolves the name to an id and hands over to the base overload that takes an id, which the
    // using declaration above keeps visible. For a selection name the visitor thus receives the
    // whole choice member, not the selected value. An unknown name gives -1.
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? manipulateAttribute(v, info->id) : -1;
    }
};

TEST(JsonDecoder, SequencesByName)
{
    Inner i;
    expectOk(&i, R"({"a":1,"b":"x"})");
    EXPECT_EQ(1, i.a);
    EXPECT_EQ("x", i.b);
    // Reset first: a member not given keeps its default.
    expectOk(&i, R"({"b":"y"})");
    EXPECT_EQ(0, i.a);
    EXPECT_EQ("y", i.b);
    // Any order, repeated: the last wins.
    expectOk(&i, R"( { "b" : "p", "a" : 2, "a" : 3 } )");
    EXPECT_EQ(3, i.a);
    EXPECT_EQ("p", i.b);

    // Unknown members: skipped (with whatever is nested) or refused.
    expectOk(&i, R"({"c":{"d":[1,2],"f":[{"e":{}}]},"a":4})");
    // Reading a after the skipped c shows that skipping ended exactly behind the nested value, at
    // the comma before the next member.
    EXPECT_EQ(4, i.a);
    DecoderOptions strict;
    strict.setSkipUnknownElements(false);
    const Outcome refused = decodeInto(&i, R"({"c":1})", strict);
    EXPECT_NE(0, refused.rc);
    EXPECT_EQ("Unknown element 'c' found\n", refused.log);
}

TEST(JsonDecoder, Messages)
{
    // The log is compared in full and lists the innermost failure first: for {"a":[1]} the value
    // reports that it found no simple element, then the sequence names the member. The number
    // 128000000000, too large for a 32-bit int, is refused with the sequence's line alone.
    struct Case {
        const char *text;
        const char *log;
    } cases[] = {
        {R"(["a"])", "Could not decode sequence, missing starting '{'\n"},
        {R"({"a":1 "b":"x"})",
         "Could not decode sequence, error reading token after value for "
         "attribute 'a' \n"},
        {R"({"a":"x"})",
         "Could not decode sequence, error decoding element or bad element "
         "name 'a' \n"},
        {R"({"a":[1]})",
         "Simple element value was not found\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'a' \n"},
        {R"({"a":128000000000})",
         "Could not decode sequence, error decoding element or bad element "
         "name 'a' \n"},
        {"", "Error advancing to the first token. Expecting a '{' or '[' as "
             "the first character\n"},
        {R"({"a")", "Error reading value for attribute 'a' \n"},
        {R"({"a":1)",
         "Could not decode sequence, error reading token after value for "
         "attribute 'a' \n"},
    };
    for (const Case &c : cases) {
        Inner         i;
        const Outcome o = decodeInto(&i, c.text);
        EXPECT_NE(0, o.rc) << c.text;
        EXPECT_EQ(c.log, o.log) << c.text;
    }

    // The refusal depends on the type of the target, not on the text: {} is a well-formed
    // document, but an int cannot be the root.
    int         scalar = 0;
    const Outcome root = decodeInto(&scalar, "{}");
    EXPECT_EQ(-1, root.rc);
    EXPECT_EQ("The object being decoded must be a Sequence, Choice, or "
              "Array type\n",
              root.log);
}

TEST(JsonDecoder, DepthLimit)
{
    Deep deep;
    // With default options 32 nested objects are accepted and 33 refused. The arrays between the
    // objects do not use up the limit, otherwise this document would already fail.
    expectOk(&deep, nestedDeep(32));
    ASSERT_EQ(1u, deep.next.size());
    const Outcome tooDeep = decodeInto(&deep, nestedDeep(33));
    EXPECT_NE(0, tooDeep.rc);
    // Position 0 means that the log starts with this message; the rest of the log is left
    // unchecked. The number reported is the depth that was refused, one above the limit.
    EXPECT_EQ(0u, tooDeep.log.find("Maximum allowed decoding depth reached: "
                                   "33\n"));

    // A script may ask for any depth; the ceiling still holds, so deep
    // input fails with the message instead of exhausting the stack.
    DecoderOptions huge;
    huge.setMaxDepth(1 << 30);
    const int ceiling = kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    // A document exactly at the ceiling still decodes, so the ceiling itself is an allowed depth
    // and the first one refused is ceiling + 1.
    EXPECT_EQ(0, decodeInto(&deep, nestedDeep(ceiling), huge).rc);
    const Outcome capped = decodeInto(&deep, nestedDeep(200000), huge);
    EXPECT_NE(0, capped.rc);
    EXPECT_EQ(0u, capped.log.find("Maximum allowed decoding depth reached: "
                                  + std::to_string(ceiling + 1)));

    // Skipped members count too.
    DecoderOptions two;
    // With a limit of 2 the outer object is depth 1 and the value of x is depth 2. A number inside
    // x is still accepted, but another object there would be depth 3 and is refused.
    two.setMaxDepth(2);
    EXPECT_EQ(0, decodeInto(&deep, R"({"x":{"y":1}})", two).rc);
    EXPECT_NE(0, decodeInto(&deep, R"({"x":{"y":{}}})", two).rc);

    // A decoder is usable again after a failure.
    Decoder        decoder;
    DecoderOptions options;
    std::stringbuf noOptions(nestedDeep(33));
    // Null options mean the default limit, so 33 levels fail here just as they do with a default
    // DecoderOptions.
    EXPECT_NE(0, decoder.decode(&noOptions, &deep, nullptr));  // defaults
    std::stringbuf bad(nestedDeep(40));
    EXPECT_NE(0, decoder.decode(&bad, &deep, &options));
    std::stringbuf good(nestedDeep(32));
    // This is the third decode on the same decoder, after two that failed deep inside a document.
    // Depth left over from either of them would push these 32 levels past the limit.
    EXPECT_EQ(0, decoder.decode(&good, &deep, &options))
        << decoder.loggedMessages();
}

TEST(JsonDecoder, Choices)
{
    One<Pick, 0> one;
    expectOk(&one, R"({"value":{"number":5}})");
    EXPECT_EQ(1, one.value.selectionId());
    EXPECT_EQ(5, one.value.number);
    // An empty object is a valid choice with nothing selected, reported as -1. Since one still
    // held a number from the decode before, this also shows that the old selection is cleared.
    expectOk(&one, R"({"value":{}})");
    EXPECT_EQ(-1, one.value.selectionId());

    Pick pick;
    // A choice object holds at most one selection: after the value of number the closing brace
    // must follow, so the comma before text is reported as a missing terminator.
    struct Case {
        const char *text;
        const char *log;
    } cases[] = {
        {R"({"number":5,"text":"x"})",
         "Could not decode choice, missing terminator '}'\n"},
        {R"([1])", "Could not decode choice, missing starting {\n"},
        {R"({"number":"x"})",
         "Could not decode choice, selection was not decoded\n"},
    };
    for (const Case &c : cases) {
        const Outcome o = decodeInto(&pick, c.text);
        EXPECT_NE(0, o.rc) << c.text;
        EXPECT_EQ(c.log, o.log) << c.text;
    }
    // An unknown selection is skipped, leaving none.
    expectOk(&pick, R"({"other":[1,2]})");
    EXPECT_EQ(-1, pick.selectionId());
    DecoderOptions strict;
    strict.setSkipUnknownElements(false);
    EXPECT_EQ("Unknown element 'other' found\n",
              decodeInto(&pick, R"({"other":1})", strict).log);
}

TEST(JsonDecoder, Arrays)
{
    std::vector<int> list;
    expectOk(&list, "[1,2,3]");
    EXPECT_EQ((std::vector<int>{1, 2, 3}), list);
    const Outcome nested = decodeInto(&list, "[[1]]");
    EXPECT_NE(0, nested.rc);
    EXPECT_EQ("Erroneous token found instead of array element\n", nested.log);
    EXPECT_EQ("Could not decode vector, missing start token: '['\n",
              decodeInto(&list, "{}").log);
    // Element numbers in messages count from 0, so the bad second element is reported as '1'.
    const Outcome badElement = decodeInto(&list, R"([1,"x"])");
    EXPECT_EQ("Error adding element '1'\n", badElement.log);

    // A repeated member overwrites from element 0 and keeps its own count;
    // an empty array leaves the elements as they were.
    One<std::vector<int>, 0> member;
    expectOk(&member, R"({"value":[1,2,3],"value":[7]})");
    // The first array writes 1, 2, 3 and the second writes 7 over element 0 and sets the size to
    // 1. The result is neither the two joined together nor 7, 2, 3.
    EXPECT_EQ((std::vector<int>{7}), member.value);
    expectOk(&member, R"({"value":[1,2],"value":[]})");
    EXPECT_EQ((std::vector<int>{1, 2}), member.value);

    std::vector<Inner> records;
    expectOk(&records, R"([{"a":1},{"b":"z"}])");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(1, records[0].a);
    EXPECT_EQ("z", records[1].b);
}

TEST(JsonDecoder, NullablesAndScalars)
{
    One<std::optional<int>, 0> maybe;
    expectOk(&maybe, R"({"value":null})");
    EXPECT_FALSE(maybe.value.has_value());
    expectOk(&maybe, R"({"value":-7})");
    EXPECT_EQ(-7, maybe.value);
    std::vector<std::optional<int>> elements;
    expectOk(&elements, "[1,null]");
    ASSERT_EQ(2u, elements.size());
    EXPECT_FALSE(elements[1].has_value());

    // Integers: a minus sign and the unsigned parser, then the range.
    struct IntCase {
        const char *text;
        bool        ok;
        long long   value;
    } chars[] = {{"-128", true, -128},  {"127", true, 127},
                 {"128", false, 0},     {"-129", false, 0},
                 {"1e2", true, 100},    {"\"5\"", false, 0},
                 {"+1", false, 0},      {"1.5", false, 0}};
    for (const IntCase &c : chars) {
        One<char, 0> v;
        const int rc = decodeInto(&v, std::string(R"({"value":)") + c.text
                                          + "}").rc;
        EXPECT_EQ(c.ok, rc == 0) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v.value) << c.text;
        }
    }
    One<short, 0> s;
    EXPECT_NE(0, decodeInto(&s, R"({"value":32768})").rc);
    EXPECT_EQ(0, decodeInto(&s, R"({"value":-32768})").rc);
    One<long long, 0> wide;
    // The magnitude here is 2^63, one more than the largest long long, so it can be accepted only
    // together with its minus sign. The same digits without the sign must fail below.
    EXPECT_EQ(0, decodeInto(&wide, R"({"value":-9223372036854775808})").rc);
    // Written as a subtraction because 9223372036854775808 does not fit in a long long, so the
    // minimum cannot be spelled as a minus sign before that literal.
    EXPECT_EQ(-9223372036854775807LL - 1, wide.value);
    EXPECT_NE(0, decodeInto(&wide, R"({"value":9223372036854775808})").rc);

    One<bool, 0> b;
    expectOk(&b, R"({"value":true})");
    EXPECT_TRUE(b.value);
    EXPECT_NE(0, decodeInto(&b, R"({"value":1})").rc);

    One<float, 0> f;
    expectOk(&f, R"({"value":0.5})");
    // Exact comparison works because 0.5 has an exact binary representation.
    EXPECT_EQ(0.5f, f.value);
    One<std::string, 0> text;
    expectOk(&text, R"({"value":"a\n\u00e9"})");
    EXPECT_EQ("a\n\xC3\xA9", text.value);
    One<kemdfp::Decimal64, 0> dec;
    expectOk(&dec, R"({"value":1.25})");
    kemdfp::Decimal64 expected;
    kemdfp::DecimalUtil::parseDecimal64(&expected, "1.25");
    EXPECT_EQ(expected.raw(), dec.value.raw());

    One<std::vector<char>, 0> bytes;
    // A vector of char is read from a base64 string, four characters here giving three bytes, and
    // not from a JSON array like other vectors; the array form is refused below.
    expectOk(&bytes, R"({"value":"YWJj"})");
    EXPECT_EQ((std::vector<char>{'a', 'b', 'c'}), bytes.value);
    EXPECT_EQ("Could not decode vector<char> expected as an element value\n"
              "Could not decode sequence, error decoding element or bad "
              "element name 'value' \n",
              decodeInto(&bytes, R"({"value":[1]})").log);

    // A value the scalar parser refuses fails without a message of its
    // own, the enclosing sequence naming the member.
    EXPECT_EQ("Could not decode sequence, error decoding element or bad "
              "element name 'value' \n",
              decodeInto(&b, R"({"value":"true"})").log);
}

TEST(JsonDecoder, DatesAndTimes)
{
    One<kemt::Date, 0> date;
    expectOk(&date, R"({"value":"2021-03-04"})");
    EXPECT_EQ(kemt::Date(2021, 3, 4), date.value);
    EXPECT_NE(0, decodeInto(&date, R"({"value":2021})").rc);

    // Length limits count the quotes: the longest accepted text of each
    // type, then one character more.
    struct Case {
        int         limit;
        std::string body;
    };
    One<kemt::Time, 0>       time;
    One<kemt::DateTz, 0>     dateTz;
    One<kemt::TimeTz, 0>     timeTz;
    One<kemt::Datetime, 0>   dt;
    One<kemt::DatetimeTz, 0> dtTz;
    // Decodes the body as given and then with one more 0 at its end. The first must succeed and
    // the second fail, so each body passed in has to be the longest text its type accepts.
    const auto check = [](auto *value, const std::string &okBody) {
        const std::string quoted = "\"" + okBody + "\"";
        EXPECT_EQ(0, decodeInto(value, R"({"value":)" + quoted + "}").rc)
            << okBody;
        const std::string longer = "\"" + okBody + "0\"";
        EXPECT_NE(0, decodeInto(value, R"({"value":)" + longer + "}").rc)
            << okBody;
    };
    // The number behind each call is the length of the body plus its two quotes: 2021-03-04 has 10
    // characters, which makes 12.
    check(&date, "2021-03-04");                          // 12
    check(&time, "05:06:07.123456");                     // 17
    check(&dateTz, "2021-03-04+01:00");                  // 18
    check(&timeTz, "05:06:07.123456+01:00");             // 23
    check(&dt, "2021-03-04T05:06:07.123456");            // 28
    check(&dtTz, "2021-03-04T05:06:07.123456+01:00");    // 34
    expectOk(&dtTz, R"({"value":"2021-03-04T05:06:07.123456+01:00"})");
    // The fraction .123456 splits into 123 milliseconds and 456 microseconds, and the offset
    // +01:00 is given as 60 minutes.
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2021, 3, 4, 5, 6, 7, 123, 456),
                               60),
              dtTz.value);
}

TEST(JsonDecoder, Enumerations)
{
    One<Colour, 0> colour;
    expectOk(&colour, R"({"value":"BLUE"})");
    EXPECT_EQ(Colour::e_BLUE, colour.value.value());
    struct Case {
        const char *text;
        // Start of the expected log; lines that follow it are not compared. In the PINK message
        // the quotes are doubled because the value is printed with its own JSON quotes inside the
        // quotes of the message.
        const char *first;
    } cases[] = {
        {R"({"value":"PINK"})",
         "Could not decode Enum String, value not allowed \"\"PINK\"\"\n"},
        {R"({"value":""})", "Error reading enumeration value\n"},
        {R"({"value":5})", "Error reading enumeration value\n"},
        {R"({"value":{}})", "Enumeration element value was not found\n"},
    };
    for (const Case &c : cases) {
        const Outcome o = decodeInto(&colour, c.text);
        EXPECT_NE(0, o.rc) << c.text;
        EXPECT_EQ(0u, o.log.find(c.first)) << o.log;
    }
}

TEST(JsonDecoder, RoundTripThroughTheEncoder)
{
    Message m;
    m.count = -3;
    // The quote must be escaped by the encoder and unescaped by the decoder, or the document would
    // break at this member.
    m.name  = "n\"/";
    m.inner.a = 1;
    m.items.resize(2);
    m.items[1].b = "y";
    // Selection 1 is number, the same id the tests of choices expect for that key. The selection
    // is made before its value is assigned.
    m.pick.makeSelection(1);
    m.pick.number = 8;
    m.flag        = false;
    m.colour      = Colour(Colour::e_GREEN);
    m.health.value = 99;
    // A zero byte and a byte of 0xff show that binary content survives, including a NUL that would
    // end a C string.
    m.bytes        = {'\0', '\xff'};
    m.maybe        = "";
    m.when = kemt::DatetimeTz(kemt::Datetime(2021, 3, 4, 5, 6, 7, 123), 60);
    m.amount = -2.5e-8;
    kemdfp::DecimalUtil::parseDecimal64(&m.price, "-7.01");
    m.tags = {"a", "b"};
    m.dynamic.scalar = 3;
    m.big            = 1 << 30;
    m.untagged.makeSelection(2);

    // Both encoding styles must decode to the same message, so differences in layout must not
    // affect the result. A new target is used for each style.
    for (int style : {0, 1}) {
        kofjsn::EncoderOptions options;
        options.setEncodingStyle(kofjsn::EncodingStyle::Value(style));
        options.setSpacesPerLevel(4);
        kofjsn::Encoder encoder;
        std::stringbuf  sb;
        ASSERT_EQ(0, encoder.encode(&sb, m, &options))
            << encoder.loggedMessages();
        Message back;
        expectOk(&back, sb.str());
        // The untagged selection's name is not one of the message's
        // members, so it is skipped on the way back.
        back.untagged = m.untagged;
        EXPECT_TRUE(m == back) << sb.str();
    }
}

TEST(JsonDecoder, UntaggedMembers)
{
    // The selection's name appears among the record's own members.
    Wrapper w;
    expectOk(&w, R"({"n":1,"text":"t"})");
    EXPECT_EQ(1, w.n);
    EXPECT_EQ(2, w.choice.selectionId());
    EXPECT_EQ("t", w.choice.text);
    // Each such member makes its selection again: the last one wins.
    expectOk(&w, R"({"text":"t","number":5})");
    EXPECT_EQ(1, w.choice.selectionId());
    EXPECT_EQ(5, w.choice.number);
    const Outcome bad = decodeInto(&w, R"({"number":"x"})");
    // The record's message names number, the key found in the text, and not choice, the member
    // that the key resolves to.
    EXPECT_EQ("Could not decode choice, selection was not decoded\n"
              "Could not decode sequence, error decoding element or bad "
              "element name 'number' \n",
              bad.log);

    // The encoder writes the selection straight into the record.
    expectOk(&w, R"({"number":5})");
    kofjsn::Encoder        encoder;
    kofjsn::EncoderOptions options;
    std::stringbuf         sb;
    ASSERT_EQ(0, encoder.encode(&sb, w, &options));
    // The decode before this reset n to 0, and the encoder still writes it. The choice adds
    // neither its own name nor an enclosing object, so number stands beside n.
    EXPECT_EQ(R"({"n":0,"number":5})", sb.str());
}

// Records of untagged choices inside one another: each level's untagged
// member is read under its own name, whatever the objects nested in its
// siblings named theirs.
struct Holder : SequenceBase<Holder> {
    // The keys number and text are valid in the holder, in one and in every element of list, so
    // the same key means a different choice depending on the object it stands in.
    std::vector<Wrapper> list;
    Wrapper              one;
    Pick                 choice;

    static constexpr MemberInfo k_INFO[] = {
        {0, "list", 4, "", 0},
        {1, "one", 3, "", 0},
        {2, "choice", 6, "", kofber::FormattingMode::e_UNTAGGED},
    };
    // The assignments chained with || stop at the first nonzero result and leave it in rc, so
    // later members are not visited after a failure. The cast discards the bool of the chain; the
    // code itself is returned from rc.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.list, k_INFO[0])) || (rc = f(s.one, k_INFO[1]))
               || (rc = f(s.choice, k_INFO[2])));
        return rc;
    }
    static const MemberInfo *lookupAttributeInfo(int id)
    {
        return SequenceBase<Holder>::lookupAttributeInfo(id);
    }
    static const MemberInfo *lookupAttributeInfo(const char *name, int length)
    {
        // As in Wrapper, selection names win over the holder's own, so number and text lead to
        // choice, while list and one are found by the base lookup.
        if (Pick::lookupSelectionInfo(name, length)) {
            return &k_INFO[2];
        }
        return SequenceBase<Holder>::lookupAttributeInfo(name, length);
    }
    using SequenceBase<Holder>::manipulateAttribute;
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const MemberInfo *info = lookupAttributeInfo(name, length);
        return info ? manipulateAttribute(v, info->id) : -1;
    }
};

// What a holder decoded to, in one line.
std::string describe(const Pick &pick)
{
    // Gives selection:number:text, so 2:0:t is selection 2 with the text t, and -1:0: is a choice
    // with nothing selected.
    return std::to_string(pick.selection) + ":" + std::to_string(pick.number)
           + ":" + pick.text;
}

// Puts the holder's own choice first, then one, then the list elements in order. A holder with
// number 5 whose one has the text t gives "1:5: one(0 2:0:t) list"; with an empty list nothing
// follows the last word.
std::string describe(const Holder &h)
{
    std::string text = describe(h.choice) + " one(" + std::to_string(h.one.n)
                       + " " + describe(h.one.choice) + ") list";
    for (const Wrapper &w : h.list) {
        text += " (" + std::to_string(w.n) + " " + describe(w.choice) + ")";
    }
    return text;
}

TEST(JsonDecoder, UntaggedMembersAtEveryDepthTakeTheirOwnNames)
{
    struct Case {
        const char *text;
        int         rc;
        // Null where the decode must fail; the content of the holder is then not compared.
        const char *value;   // of a decoded holder
        const char *log;
    };
    // In the first case text goes to the choice of one and number, read after that object has
    // closed, to the holder's. In the cases with stray braces, those inside a skipped array such
    // as [1}}] do not end the record around it: skipping runs to the closing bracket, and the keys
    // after it still belong to the same record.
    const Case cases[] = {
        {R"({"one":{"text":"t"},"number":5})", 0,
         "1:5: one(0 2:0:t) list", ""},
        {R"({"list":[{"number":1},{"n":2,"text":"u"}],"text":"v","one":{"n":3}})",
         0, "2:0:v one(3 -1:0:) list (0 1:1:) (2 2:0:u)", ""},
        {R"({"text":"a","list":[{"text":"b"}],"number":4})", 0,
         "1:4: one(0 -1:0:) list (0 2:0:b)", ""},
        {R"({"list":[{"n":1},{"number":"x"}]})", -1, nullptr,
         "Could not decode choice, selection was not decoded\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'number' \n"
         "Error adding element '1'\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'list' \n"},
        {R"({"one":{"text":"t"},"number":"y"})", -1, nullptr,
         "Could not decode choice, selection was not decoded\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'number' \n"},
        {R"({"one":{"n":1},"list":[{"n":2})", -1, nullptr,
         "Error reading token after value of element '0'\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'list' \n"},
        {R"({"one":{"n":1} "number":1})", -1, nullptr,
         "Could not decode sequence, error reading token after value for "
         "attribute 'one' \n"},
        {R"({"one":{"n":1},"other":{"n":[1]},"text":"z"})", 0,
         "2:0:z one(1 -1:0:) list", ""},
        {R"({"one":{"n":1},"other":{"n":[1]} "text":"z"})", -1, nullptr,
         "Could not decode sequence, error reading token after value for "
         "attribute 'other' \n"},
        // A skipped value that closes more than it opened.
        {R"({"one":{"junk":[1}}],"n":"x"},"number":2})", -1, nullptr,
         "Could not decode sequence, error decoding element or bad element "
         "name 'n' \n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'one' \n"},
        {R"({"list":[{"junk":[1}}}],"text":5}],"number":2})", -1, nullptr,
         "Could not decode choice, selection was not decoded\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'text' \n"
         "Error adding element '0'\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'list' \n"},
        {R"({"one":{"junk":{"a":[}}}}]},"n":1,"text":"w"},"text":7})", -1,
         nullptr,
         "Error reading unknown element 'junk' or after that element\n"
         "Error reading unknown element 'junk' or after it\n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'one' \n"},
        {R"({"junk":[1}}],"one":{"n":"bad"}})", -1, nullptr,
         "Could not decode sequence, error decoding element or bad element "
         "name 'n' \n"
         "Could not decode sequence, error decoding element or bad element "
         "name 'one' \n"},
        {R"({"junk":[1}}],"one":{"text":"s"},"number":3})", 0,
         "1:3: one(0 2:0:s) list", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DecoderOptions options;
        // The cases with the keys junk and other depend on unknown members being skipped, so the
        // option is set here rather than left to the default.
        options.setSkipUnknownElements(true);
        Holder        h;
        const Outcome o = decodeInto(&h, c.text, options);
        EXPECT_EQ(c.rc, o.rc) << o.log;
        // The comparison covers the whole log, so a successful decode must also leave it empty.
        EXPECT_EQ(c.log, o.log);
        if (c.value) {
            EXPECT_EQ(c.value, describe(h));
        }
    }
}

// Truncations and byte changes of valid documents never crash or hang.
TEST(JsonDecoder, DamagedDocuments)
{
    // The first text fills many members of Message and adds a nested unknown one; the second nests
    // ten objects for Deep. Both are decoded into both types, so many keys are unknown to their
    // target and the skipping code meets the damage too.
    const std::string seeds[] = {
        R"({"count":1,"name":"x","inner":{"a":1,"b":"y"},"items":[{"a":2}],)"
        R"("pick":{"number":3},"flag":null,"colour":"RED","health":5,)"
        R"("bytes":"YWJj","when":"2021-03-04T05:06:07.000+00:00",)"
        R"("tags":["a","b"],"unknown":{"x":[1,{"y":2}]},"dynamic":4})",
        nestedDeep(10),
    };
    // Structural characters, the escape character, starts of a number or of null, a blank, a NUL
    // and a byte that is not valid UTF-8.
    const char replacements[] = {'{', '}', '[', ']', '"', ',', ':', '\\',
                                 '0', 'n', ' ', '\0', '\xff', '-'};
    for (const std::string &seed : seeds) {
        // The bound is inclusive, so the lengths run from the empty text to the whole document.
        for (std::size_t n = 0; n <= seed.size(); ++n) {
            Message m;
            // The outcome is ignored on purpose: some damaged texts are still valid, for instance
            // when a digit is replaced by 0, so what is tested is that the call returns.
            decodeInto(&m, seed.substr(0, n));
            Deep d;
            decodeInto(&d, seed.substr(0, n));
        }
        for (std::size_t i = 0; i < seed.size(); ++i) {
            for (char c : replacements) {
                // Works on a new copy, so exactly one position differs from the seed. A NUL put
                // there is decoded like any other byte, since the text is passed on with its
                // length and not as a C string.
                std::string text = seed;
                text[i]          = c;
                Message m;
                decodeInto(&m, text);
            }
        }
    }
}

}  // namespace
