/*
 * Decodes hand-written and encoder-made octets with BerDecoder and checks the values, the return
 * codes and the wording of the reports. Hex strings pass through decodeHex and decOctets to
 * decodeOctets, which builds a new decoder for each call, so log, severity and skip count do not
 * carry over between checks. Target objects, by contrast, are often reused within a test, and some
 * checks rely on what the previous decode left in them. The last test runs sampleMessage() through
 * the encoder and then cuts or alters the result octet by octet.
 */
#include <kofber_berdecoder.h>

#include <kofber_berencoder.h>
#include <kofber_codeclimits.h>
#include <kofber_testtypes.t.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace kofber_test;
using kofber::BerDecoder;
using kofber::BerDecoderOptions;
using kofber::BerEncoder;
using kofber::BerEncoderOptions;

// Turns spaced hex pairs into octets, so "30 80" gives the two chars 0x30 and 0x80. Reading ends
// at the end of the string or at the first text that is not hex.
std::string decOctets(const char *hex)
{
    std::string out;
    unsigned    v;
    int         n;
    // %n stores the number of characters used and is not counted in the result, so one conversion
    // returns 1. That number includes the skipped blank, so adding it moves hex to the next pair.
    while (std::sscanf(hex, " %2x%n", &v, &n) == 1) {
        out += char(v);
        hex += n;
    }
    return out;
}

// Decodes `octets` into `*value`; returns the result and the diagnostic
// text through `text`.
template <class T>
int decodeOctets(T                       *value,
                 const std::string       &octets,
                 std::string             *text    = nullptr,
                 const BerDecoderOptions *options = nullptr,
                 int                     *skipped = nullptr)
{
    BerDecoder     decoder(options);
    std::stringbuf sb(octets);
    const int      rc = decoder.decode(&sb, value);
    // Copied into a string because the decoder that holds the log is gone when this call returns.
    if (text) {
        *text = std::string(decoder.loggedMessages());
    }
    if (skipped) {
        *skipped = decoder.numUnknownElementsSkipped();
    }
    // Every decode made through this helper also checks that severity agrees with the result: 2
    // after a failure, 0 after success.
    EXPECT_EQ(rc ? 2 : 0, decoder.errorSeverity());
    return rc;
}

template <class T>
int decodeHex(T *value, const char *hex, std::string *text = nullptr,
              const BerDecoderOptions *options = nullptr,
              int                     *skipped = nullptr)
{
    return decodeOctets(value, decOctets(hex), text, options, skipped);
}

// The first line of a diagnostic text.
std::string firstLine(const std::string &text)
{
    // Without a newline find() gives npos, and substr() then returns the whole text; an empty text
    // stays empty.
    return text.substr(0, text.find('\n'));
}

// The values include negative integers, empty strings, octets with the high bit set and two array
// items left at their defaults. The string of 300 characters is past the 127 octets that a
// one-octet BER length can express, so it needs the long form.
Message sampleMessage()
{
    Message m;
    m.count = -123456;
    m.name  = "router";
    m.inner.a = 7;
    m.inner.b = "in";
    m.items.resize(3);
    m.items[2].a = 1 << 30;
    m.items[2].b = std::string(300, 'z');
    m.pick.makeSelection(2);
    m.pick.text = "chosen";
    m.flag      = false;
    m.colour    = Colour(Colour::e_BLUE);
    m.health.value = 42;
    m.bytes     = {0, 1, char(0x80), char(0xFF)};
    m.decBytes  = {char(0xFE), 3};
    m.untagged.makeSelection(1);
    m.untagged.number = -1;
    m.maybe           = "";
    m.when   = kemt::DatetimeTz(kemt::Datetime(2021, 3, 4, 5, 6, 7, 891), -300);
    m.amount = -0.125;
    m.price  = kemdfp::CompactDecimalUtil::makeDecimal(true, 12345, -2);
    m.tags   = {"a", "", "b"};
    m.dynamic.isArray = false;
    m.dynamic.scalar  = 77;
    m.big             = 99;
    return m;
}

}  // namespace

TEST(BerDecoderTest, RoundTrips)
{
    for (bool binary : {false, true}) {
        for (bool emptyArrays : {false, true}) {
            BerEncoderOptions options;
            options.setEncodeDateAndTimeTypesAsBinary(binary);
            options.setEncodeEmptyArrays(emptyArrays);
            // The sample's time has a fraction of 891; written as text with fewer than three
            // digits it would come back changed and the comparison would fail.
            options.setDatetimeFractionalSecondPrecision(3);
            for (const Message &m : {sampleMessage(), Message()}) {
                BerEncoder     encoder(&options);
                std::stringbuf out;
                ASSERT_EQ(0, encoder.encode(&out, m));
                // A new target each time, so a member that the encoding leaves out has to match by
                // its default and not by a value from an earlier pass.
                Message     back;
                std::string text;
                ASSERT_EQ(0, decodeOctets(&back, out.str(), &text)) << text;
                EXPECT_TRUE(back == m) << binary << emptyArrays;
            }
        }
    }
    // A dynamic array member and a nillable value.
    One<Dynamic, 3> d;
    d.value.isArray = true;
    d.value.list    = {5, -5};
    BerEncoder     encoder;
    std::stringbuf out;
    ASSERT_EQ(0, encoder.encode(&out, d));
    One<Dynamic, 3> back;
    // The target is told to expect an array before decoding, and only the lists are compared
    // afterwards.
    back.value.isArray = true;
    ASSERT_EQ(0, decodeOctets(&back, out.str()));
    EXPECT_EQ(d.value.list, back.value.list);
}

TEST(BerDecoderTest, AcceptedForms)
{
    // In these strings 30 opens a sequence, 80 in the length place means indefinite, and 00 00
    // closes such a level. In the tag place 80 and 81 are members 0 and 1. The definite forms say
    // 07 because 80 01 05 takes three octets and 81 02 61 62 takes four. The last string shows
    // that octets after the end marker do not make the decode fail.
    Inner inner;
    // Indefinite and definite lengths alike.
    for (const char *hex : {"30 80 80 01 05 81 02 61 62 00 00",
                            "30 07 80 01 05 81 02 61 62",
                            "30 07 81 02 61 62 80 01 05",  // any order
                            "30 80 80 01 05 81 02 61 62 00 00 FF FF"}) {
        // Reset so that values from the previous string cannot satisfy the checks.
        inner = Inner();
        std::string text;
        ASSERT_EQ(0, decodeHex(&inner, hex, &text)) << hex << text;
        EXPECT_EQ(5, inner.a);
        EXPECT_EQ("ab", inner.b);
    }
    // A repeated scalar keeps the last; a repeated array appends.
    ASSERT_EQ(0, decodeHex(&inner, "30 80 80 01 05 80 01 06 00 00"));
    EXPECT_EQ(6, inner.a);
    One<std::vector<int>, 2> list;
    ASSERT_EQ(0, decodeHex(&list, "30 80 A2 80 02 01 01 00 00 A2 03 02 01 02 "
                                  "00 00"));
    EXPECT_EQ((std::vector<int>{1, 2}), list.value);

    // Unknown members are skipped and counted.
    int skipped = 0;
    // The count covers the unknown members of the sequence itself: 89 01 00 is one and A9 with all
    // its content is the other, so the 89 nested inside A9 adds nothing.
    ASSERT_EQ(0, decodeHex(&inner, "30 80 80 01 05 89 01 00 A9 80 89 01 00 "
                                   "00 00 81 02 61 62 00 00",
                           nullptr, nullptr, &skipped));
    EXPECT_EQ(2, skipped);
    EXPECT_EQ("ab", inner.b);

    // Choices: tagged, untagged, empty, unknown selection.
    Pick pick;
    // A0 is the wrapper of a tagged choice, and 81 inside it picks selection 1. The sequence and
    // the wrapper are both indefinite, hence two end markers.
    ASSERT_EQ(0, decodeHex(&pick, "30 80 A0 80 81 01 07 00 00 00 00"));
    EXPECT_EQ(1, pick.selectionId());
    EXPECT_EQ(7, pick.number);
    // pick still holds selection 1 from the decode above, so -1 shows that an empty choice clears
    // the old selection.
    ASSERT_EQ(0, decodeHex(&pick, "30 80 A0 80 00 00 00 00"));
    EXPECT_EQ(-1, pick.selectionId());
    ASSERT_EQ(0, decodeHex(&pick, "30 80 A0 80 83 01 07 00 00 00 00", nullptr,
                           nullptr, &skipped));
    EXPECT_EQ(1, skipped);
    EXPECT_EQ(-1, pick.selectionId());
    One<Pick, 2, FormattingMode::e_UNTAGGED> untagged;
    // An untagged choice has no A0 level: 82 stands directly inside member A2.
    ASSERT_EQ(0, decodeHex(&untagged, "30 80 A2 80 82 01 78 00 00 00 00"));
    EXPECT_EQ("x", untagged.value.text);

    // Nillable: empty means null, content means a value.
    One<std::optional<bool>, 5, FormattingMode::e_NILLABLE> nillable;
    // Set beforehand so that the null seen below has to come from the decode.
    nillable.value = true;
    ASSERT_EQ(0, decodeHex(&nillable, "30 80 A5 80 00 00 00 00"));
    EXPECT_FALSE(nillable.value.has_value());
    // A present value sits one level down, under context tag 0.
    ASSERT_EQ(0, decodeHex(&nillable, "30 80 A5 80 80 01 01 00 00 00 00"));
    EXPECT_EQ(std::optional<bool>(true), nillable.value);

    // Binary dates are accepted as an alternative tag in arrays.
    One<std::vector<kemt::Date>, 1> dates;
    // The first element is an octet string (04) holding the single octet 0, which reads as
    // 2020-01-01. The second is a visible string (1A) of ten characters, 2021-03-04.
    ASSERT_EQ(0, decodeHex(&dates, "30 80 A1 80 04 01 00 1A 0A 32 30 32 31 2D "
                                   "30 33 2D 30 34 00 00 00 00"));
    ASSERT_EQ(2u, dates.value.size());
    EXPECT_EQ(kemt::Date(2020, 1, 1), dates.value[0]);
    EXPECT_EQ(kemt::Date(2021, 3, 4), dates.value[1]);

    // The customized type takes 0 to 100.
    One<Health, 7> health;
    // 0x64 is 100, the top of the range; FailureMessages tries 0x65, which is 101.
    ASSERT_EQ(0, decodeHex(&health, "30 80 87 01 64 00 00"));
    EXPECT_EQ(100, health.value.value);
}

TEST(BerDecoderTest, FailureMessages)
{
    BerDecoderOptions noSkip;
    noSkip.setSkipUnknownElements(false);
    BerDecoderOptions smallArrays;
    smallArrays.setMaxSequenceSize(2);

    // Each row records its own __LINE__, so a failed check names the row and not the loop. In the
    // row with 30 07 the members take 3 + 5 = 8 octets, one more than announced. In the row with
    // 85, five length octets follow, and the decoder refuses them.
    struct Case {
        int                      line;
        const char              *hex;
        const char              *message;
        const BerDecoderOptions *options;
    } cases[] = {
        {__LINE__, "30 80 80 01 05 89 01 00 00 00",
         "Unknown element (skipping is disabled)", &noSkip},
        {__LINE__, "30 80 89 80 00 00 00 00",
         "Only CONSTRUCTED fields with INDEFINITE length can be skipped",
         nullptr},
        {__LINE__, "31 80 00 00", "Unexpected tag number", nullptr},
        {__LINE__, "A0 80 00 00", "Expected UNIVERSAL tag class", nullptr},
        {__LINE__, "30 07 80 01 05 81 03 61 62 63",
         "Expected length is not equal to consumed length", nullptr},
        {__LINE__, "30 80 80 01 05", "Error reading BER tag", nullptr},
        {__LINE__, "30 80 80 85 01 02 03 04 05 06",
         "Error reading BER length", nullptr},
        {__LINE__, "30 80 80 01 05 00 01",
         "Error reading end-of-contents octets", nullptr},
        {__LINE__, "10 00", "Expected CONSTRUCTED tag type for sequence",
         nullptr},
        {__LINE__, "30 80 40 00 00 00",
         "Expected CONTEXT tag class inside sequence", nullptr},
        {__LINE__, "30 80 A0 80 80 01 05 00 00 00 00",
         "Expected PRIMITIVE tag type for simple type", nullptr},
        {__LINE__, "30 80 80 80 00 00 00 00",
         "Error reading value for simple type", nullptr},
    };
    for (const Case &c : cases) {
        Inner       inner;
        std::string text;
        // Only the first line is compared, since position lines follow it and an enclosing level
        // may add an error of its own.
        EXPECT_NE(0, decodeHex(&inner, c.hex, &text, c.options)) << c.line;
        EXPECT_EQ(std::string("ERROR: ") + c.message, firstLine(text))
            << c.line;
    }

    // The wrapper and the selection inside it are checked separately: 60 is a wrapper of the
    // application class, while 41 is an application-class selection within a correct A0 wrapper.
    struct PickCase {
        int         line;
        const char *hex;
        const char *message;
    } pickCases[] = {
        {__LINE__, "30 80 A1 80 00 00 00 00",
         "Expected 0 as a tag number for tagged choice"},
        {__LINE__, "30 80 80 00 00 00",
         "Expected CONSTRUCTED tag type for tagged choice"},
        {__LINE__, "30 80 60 80 00 00 00 00",
         "Expected CONTEXT tag class for tagged choice"},
        {__LINE__, "30 80 A0 80 41 01 07 00 00 00 00",
         "Expected CONTEXT tag class for internal choice"},
        {__LINE__, "10 00", "Expected CONSTRUCTED tag type for choice"},
    };
    for (const PickCase &c : pickCases) {
        Pick        pick;
        std::string text;
        EXPECT_NE(0, decodeHex(&pick, c.hex, &text)) << c.line;
        EXPECT_EQ(std::string("ERROR: ") + c.message, firstLine(text))
            << c.line;
    }

    std::string text;
    One<std::vector<int>, 2> list;
    // Three integers in one array, against the limit of 2.
    EXPECT_NE(0, decodeHex(&list, "30 80 A2 80 02 01 01 02 01 02 02 01 03 00 "
                                  "00 00 00",
                           &text, &smallArrays));
    EXPECT_EQ("ERROR: Array size exceeds the limit", firstLine(text));
    EXPECT_NE(0, decodeHex(&list, "30 80 82 01 01 00 00", &text));
    EXPECT_EQ("ERROR: Expected CONSTRUCTED tag class for array",
              firstLine(text));
    // In pos the first number is where the tag starts and the second is how far that level had
    // got, so member A2 shows (2,4) beneath the failed element but (2,6) in its own error. A len
    // of -1 stands for an indefinite length. Errors and levels are both listed from the innermost
    // outwards.
    EXPECT_NE(0, decodeHex(&list, "30 80 A2 80 0C 01 01 00 00 00 00", &text));
    EXPECT_EQ("ERROR: Unexpected tag number\n"
              " within  depth=3 pos=(4,6) tag=(UNV-P-UTF8_STRING) len=1\n"
              " within  depth=2 pos=(2,4) tag=(CTX-C-2) len=-1 name=value\n"
              " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"
              "ERROR: Error in decoding array element\n"
              " within  depth=2 pos=(2,6) tag=(CTX-C-2) len=-1 name=value\n"
              " within  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n",
              text);

    One<std::vector<char>, 3> bytes;
    // The sequence limit also applies to the octets of a char vector, here 3 against 2.
    EXPECT_NE(0, decodeHex(&bytes, "30 80 83 03 01 02 03 00 00", &text,
                           &smallArrays));
    EXPECT_EQ("ERROR: 'vector<char>' length more then limit", firstLine(text));
    EXPECT_NE(0, decodeHex(&bytes, "30 80 83 80 00 00 00 00", &text));
    EXPECT_EQ("ERROR: 'vector<char>' with indefinite length is not supported "
              "at this time",
              firstLine(text));
    EXPECT_NE(0, decodeHex(&bytes, "30 80 A3 80 00 00 00 00", &text));
    EXPECT_EQ("ERROR: Expected PRIMITIVE tag type for 'vector<char>'",
              firstLine(text));
    // Five octets are announced but only two are present.
    EXPECT_NE(0, decodeHex(&bytes, "30 80 83 05 01 02", &text));
    EXPECT_EQ("ERROR: Stream error while reading 'vector<char>'",
              firstLine(text));
    One<std::vector<char>, 3, FormattingMode::e_DEC> decBytes;
    // In decimal mode a char vector travels as an array of integers. The element 02 02 01 01 is
    // 0x0101, or 257, which does not fit in one char.
    EXPECT_NE(0, decodeHex(&decBytes, "30 80 A3 80 02 02 01 01 00 00 00 00",
                           &text));
    EXPECT_EQ("ERROR: Error reading value for simple type", firstLine(text));

    One<std::optional<bool>, 5, FormattingMode::e_NILLABLE> nillable;
    EXPECT_NE(0, decodeHex(&nillable, "30 80 85 01 01 00 00", &text));
    EXPECT_EQ("ERROR: Expected CONSTRUCTED tag type for nullable",
              firstLine(text));
    // The outer A5 is correct here and in the next case; the inner tag fails, first by its number
    // 1, then by its application class.
    EXPECT_NE(0, decodeHex(&nillable, "30 80 A5 80 81 01 01 00 00 00 00",
                           &text));
    EXPECT_EQ("ERROR: Expected 0 as tag number for inner nillable",
              firstLine(text));
    EXPECT_NE(0, decodeHex(&nillable, "30 80 A5 80 40 01 01 00 00 00 00",
                           &text));
    EXPECT_EQ("ERROR: Expected CONTEXT tag class for inner nillable",
              firstLine(text));

    One<Colour, 6> colour;
    EXPECT_NE(0, decodeHex(&colour, "30 80 86 01 03 00 00", &text));
    EXPECT_EQ("ERROR: Error converting enumeration value", firstLine(text));
    // The value would be 1, but it is spread over five octets, so reading the integer fails before
    // the enumeration is consulted.
    EXPECT_NE(0, decodeHex(&colour, "30 80 86 05 00 00 00 00 01 00 00", &text));
    EXPECT_EQ("ERROR: Error reading value for simple type", firstLine(text));
    One<Health, 7> health;
    EXPECT_NE(0, decodeHex(&health, "30 80 87 01 65 00 00", &text));
    EXPECT_EQ("ERROR: Error converting from base type for customized",
              firstLine(text));
    One<bool, 0> flag;
    // A BER boolean has exactly one content octet; this one has two.
    EXPECT_NE(0, decodeHex(&flag, "30 80 80 02 01 01 00 00", &text));
    EXPECT_EQ("ERROR: Error reading value for simple type", firstLine(text));
}

TEST(BerDecoderTest, ReportPositions)
{
    // Member 3 announces 5 octets after an earlier 2-octet member (here
    // an unknown one, skipped).
    One<int, 3> urls;
    std::string text;
    // Tag 83 starts at octet 4, after 30 80 and 89 00, and its own two header octets bring the
    // position to 6. The sequence line shows 4 because that is where the failing member began.
    EXPECT_NE(0, decodeHex(&urls, "30 80 89 00 83 05 01", &text));
    EXPECT_EQ("ERROR: Error reading value for simple type\n"
              " within  depth=2 pos=(4,6) tag=(CTX-P-3) len=5 name=value\n"
              " within  depth=1 pos=(0,4) tag=(UNV-C-SEQUENCE) len=-1\n",
              text);

    // Tracing writes the walk.
    BerDecoderOptions tracing;
    tracing.setTraceLevel(1);
    Inner inner;
    ASSERT_EQ(0, decodeHex(&inner, "30 80 80 01 05 00 00", &text, &tracing));
    // The name is absent on Enter and present on Leave, as the member is identified only after its
    // header has been read. Leave shows where the level ended: 2 to 5 covers 80 01 05, and 0 to 7
    // the whole input.
    EXPECT_EQ("  Enter  depth=1 pos=(0,2) tag=(UNV-C-SEQUENCE) len=-1\n"
              "    Enter  depth=2 pos=(2,4) tag=(CTX-P-0) len=1\n"
              "    Leave  depth=2 pos=(2,5) tag=(CTX-P-0) len=1 name=a\n"
              "  Leave  depth=1 pos=(0,7) tag=(UNV-C-SEQUENCE) len=-1\n",
              text);
}

TEST(BerDecoderTest, DepthLimit)
{
    // Nested unknown members count against the depth like known ones.
    auto nested = [](int levels) {
        // The sequence itself is the first level, so the loop over A5 members starts at 1. Each
        // level is indefinite and needs its own 00 00.
        std::string s = decOctets("30 80");
        for (int i = 1; i < levels; ++i) {
            s += decOctets("A5 80");
        }
        for (int i = 0; i < levels; ++i) {
            s += decOctets("00 00");
        }
        return s;
    };
    Inner       inner;
    std::string text;
    // The default maximum depth is 32, so 32 levels pass and one more fails.
    EXPECT_EQ(0, decodeOctets(&inner, nested(32), &text)) << text;
    EXPECT_NE(0, decodeOctets(&inner, nested(33), &text));
    EXPECT_EQ("ERROR: Max depth exceeded", firstLine(text));

    // A script-raised MaxDepth is clamped to the ceiling.
    BerDecoderOptions deep;
    deep.setMaxDepth(1 << 30);
    const int ceiling = kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    EXPECT_EQ(0, decodeOctets(&inner, nested(ceiling), &text, &deep));
    EXPECT_NE(0, decodeOctets(&inner, nested(ceiling + 1), &text, &deep));
    EXPECT_EQ("ERROR: Max depth exceeded", firstLine(text));
    // With this much nesting the depth check has to end the decode long before recursion could
    // follow the input down.
    EXPECT_NE(0, decodeOctets(&inner, nested(200000), &text, &deep));
}

TEST(BerDecoderTest, ReuseAndForwarders)
{
    BerDecoder     decoder;
    Inner          inner;
    // 31 is the tag of a set where a sequence is expected. The failure leaves a severity and a log
    // behind, which the next decode on the same decoder must clear.
    std::stringbuf bad(decOctets("31 80"));
    EXPECT_EQ(2, decoder.decode(&bad, &inner)) << "a failure returns its severity";
    EXPECT_EQ(2, decoder.errorSeverity());
    EXPECT_NE("", decoder.loggedMessages());
    std::stringbuf good(decOctets("30 03 80 01 09"));
    EXPECT_EQ(0, decoder.decode(&good, &inner));
    EXPECT_EQ("", decoder.loggedMessages());
    EXPECT_EQ(0, decoder.errorSeverity());
    EXPECT_EQ(9, inner.a);
}

TEST(BerDecoderTest, TruncatedAndFlippedInput)
{
    // Every proper prefix of a valid encoding fails with a report; every
    // single-bit flip decodes or fails cleanly, and what decodes encodes.
    BerEncoderOptions binary;
    binary.setEncodeDateAndTimeTypesAsBinary(true);
    // A null pointer selects the encoder's default options. The cast gives both list elements one
    // type; a bare nullptr beside &binary would not compile.
    for (const BerEncoderOptions *options : {(BerEncoderOptions *)nullptr,
                                             &binary}) {
        BerEncoder     encoder(options);
        std::stringbuf out;
        ASSERT_EQ(0, encoder.encode(&out, sampleMessage()));
        const std::string full = out.str();
        // Starts with the empty input and stops one octet short of the full length.
        for (std::size_t n = 0; n < full.size(); ++n) {
            Message     m;
            std::string text;
            EXPECT_NE(0, decodeOctets(&m, full.substr(0, n), &text)) << n;
            EXPECT_NE("", text) << n;
        }
        for (std::size_t i = 0; i < full.size(); ++i) {
            // The 300-character string alone accounts for 8 * 300 = 2400 decodes per option set.
            for (int bit = 0; bit < 8; ++bit) {
                std::string flipped = full;
                flipped[i]          = char(flipped[i] ^ (1 << bit));
                Message m;
                // Either outcome is accepted, since a flip inside a value can still be valid BER;
                // decodeOctets still checks that severity and result agree.
                if (decodeOctets(&m, flipped) == 0) {
                    BerEncoder     again(options);
                    std::stringbuf sink;
                    EXPECT_EQ(0, again.encode(&sink, m)) << i << "/" << bit;
                }
            }
        }
    }
}
