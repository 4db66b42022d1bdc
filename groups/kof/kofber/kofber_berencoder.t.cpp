/*
 * Checks the encoder against exact octets and exact report texts. The layout test encodes small
 * values through the encode() helper, which uses a new encoder each time and compares hex strings.
 * The error test keeps a single encoder for a run of failing calls and a final good one, so state
 * left over from an earlier call would show up. LimitedBuf provokes write failures at a chosen
 * octet.
 */
#include <kofber_berencoder.h>

#include <kofber_berdecoder.h>
#include <kofber_testtypes.t.h>

#include <kemdfp_compactdecimalutil.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using namespace kofber_test;
using kofber::BerEncoder;
using kofber::BerEncoderOptions;

// Gives upper-case pairs separated by single spaces, with no space at either end.
std::string encHex(const std::string &octets)
{
    std::string out;
    // Unsigned matters: a negative char would be sign-extended and print as FFFFFFFF, which does
    // not fit. Four bytes hold the space, two digits and the terminator.
    for (unsigned char c : octets) {
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

// Only for values that must encode; a failure is reported together with the encoder's own text.
template <class T>
std::string encode(const T &value, const BerEncoderOptions *options = nullptr)
{
    BerEncoder     encoder(options);
    std::stringbuf sb;
    EXPECT_EQ(0, encoder.encode(&sb, value)) << encoder.loggedMessages();
    EXPECT_EQ(0, encoder.errorSeverity());
    return encHex(sb.str());
}

// A stream buffer that refuses every octet after the first `limit`; it
// has no put area, so every octet reaches `overflow`.
class LimitedBuf : public std::streambuf {
  public:
    explicit LimitedBuf(int limit) : d_left(limit) {}
    const std::string &str() const { return d_data; }

  protected:
    int_type overflow(int_type c) override
    {
        // Refuses end-of-file as well, so a flush request does not use up the limit.
        if (d_left <= 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --d_left;
        d_data += traits_type::to_char_type(c);
        return c;
    }

  private:
    int         d_left;
    std::string d_data;
};

}  // namespace

TEST(BerEncoderTest, ElementLayouts)
{
    // 30 80 opens the root, 80 01 05 is member 0, 81 02 61 62 is member 1 ("ab"), and 00 00 closes
    // the root.
    Inner inner;
    inner.a = 5;
    inner.b = "ab";
    EXPECT_EQ("30 80 80 01 05 81 02 61 62 00 00", encode(inner));

    Pick pick;
    pick.makeSelection(1);
    pick.number = 7;
    EXPECT_EQ("30 80 A0 80 81 01 07 00 00 00 00", encode(pick));
    // No selection: both the root and its CONTEXT 0 element are there, but empty.
    EXPECT_EQ("30 80 A0 80 00 00 00 00", encode(Pick()));

    One<Pick, 2, FormattingMode::e_UNTAGGED> untagged;
    untagged.value = pick;
    EXPECT_EQ("30 80 A2 80 81 01 07 00 00 00 00", encode(untagged));

    One<std::vector<Inner>, 4> emptyArray;
    BerEncoderOptions noEmpty;
    noEmpty.setEncodeEmptyArrays(false);
    EXPECT_EQ("30 80 00 00", encode(emptyArray, &noEmpty));
    EXPECT_EQ("30 80 A4 80 00 00 00 00", encode(emptyArray));

    // The elements carry tag 30 with no index. The first keeps its defaults, so a zero is 80 01 00
    // and an empty string is 81 00: both are written, not skipped.
    One<std::vector<Inner>, 1> twoSequences;
    twoSequences.value.resize(2);
    twoSequences.value[1].a = 1;
    EXPECT_EQ("30 80 A1 80 30 80 80 01 00 81 00 00 00 "
              "30 80 80 01 01 81 00 00 00 00 00 00 00",
              encode(twoSequences));

    One<std::optional<bool>, 5> plainNull;
    EXPECT_EQ("30 80 00 00", encode(plainNull));
    One<std::optional<bool>, 5, FormattingMode::e_NILLABLE> nillable;
    EXPECT_EQ("30 80 A5 80 00 00 00 00", encode(nillable));
    nillable.value = true;
    EXPECT_EQ("30 80 A5 80 80 01 01 00 00 00 00", encode(nillable));

    // Tag numbers above 30 do not fit the five low bits of the first octet, so 31 becomes 9F
    // followed by 1F.
    One<int, 31> high;
    EXPECT_EQ("30 80 9F 1F 01 00 00 00", encode(high));

    One<std::vector<char>, 0, FormattingMode::e_DEC> decBytes;
    decBytes.value = {1, char(0xFF)};
    EXPECT_EQ("30 80 A0 80 02 01 01 02 01 FF 00 00 00 00", encode(decBytes));
    One<std::vector<char>, 0> rawBytes;
    rawBytes.value = {1, char(0xFF)};
    EXPECT_EQ("30 80 80 02 01 FF 00 00", encode(rawBytes));

    One<Colour, 6> colour;
    colour.value = Colour(Colour::e_BLUE);
    EXPECT_EQ("30 80 86 01 05 00 00", encode(colour));
    One<Health, 7> health;
    health.value.value = 100;
    EXPECT_EQ("30 80 87 01 64 00 00", encode(health));

    // Array elements carry the universal tag of their type and mode.
    One<std::vector<std::string>, 3, FormattingMode::e_HEX> hexStrings;
    hexStrings.value = {"a"};
    EXPECT_EQ("30 80 A3 80 04 01 61 00 00 00 00", encode(hexStrings));
    One<std::vector<Colour>, 3> colours;
    colours.value = {Colour(Colour::e_GREEN)};
    EXPECT_EQ("30 80 A3 80 0A 01 02 00 00 00 00", encode(colours));
    // The array's nillable mode reaches its elements: null is 30 80 00 00 and 3 is 30 80 80 01 03
    // 00 00, each wrapper tagged as a SEQUENCE.
    One<std::vector<std::optional<int>>, 3, FormattingMode::e_NILLABLE> nils;
    nils.value = {std::nullopt, 3};
    EXPECT_EQ("30 80 A3 80 30 80 00 00 30 80 80 01 03 00 00 00 00 00 00",
              encode(nils));
    One<std::vector<kemt::Time>, 3> times;
    times.value = {kemt::Time(1, 2, 3)};
    BerEncoderOptions binary;
    binary.setEncodeDateAndTimeTypesAsBinary(true);
    EXPECT_EQ("30 80 A3 80 1A 08 30 31 3A 30 32 3A 30 33 00 00 00 00",
              encode(times, [] {
                  // Static, because the encoder keeps the returned pointer after the lambda has
                  // ended.
                  static BerEncoderOptions o;
                  o.setDatetimeFractionalSecondPrecision(0);
                  return &o;
              }()));
    EXPECT_EQ("30 80 A3 80 04 03 38 CE F8 00 00 00 00", encode(times, &binary));

    // A value reporting its category at run time.
    One<Dynamic, 2> dynamic;
    // The same member type is written as a scalar first and then as an array, so only the category
    // reported at run time changes the layout.
    dynamic.value.scalar = 9;
    EXPECT_EQ("30 80 82 01 09 00 00", encode(dynamic));
    dynamic.value.isArray = true;
    dynamic.value.list    = {1, 2};
    EXPECT_EQ("30 80 A2 80 02 01 01 02 01 02 00 00 00 00", encode(dynamic));
}

TEST(BerEncoderTest, ErrorReports)
{
    struct Case {
        const char *what;
        std::string text;
    };
    // Shared by the cases below. Octets of failed calls pile up in the buffer, but only the
    // reports are compared.
    BerEncoder     encoder;
    std::stringbuf sb;

    // An array at the root.
    std::vector<int> array{1};
    EXPECT_NE(0, encoder.encode(&sb, array));
    EXPECT_EQ("ERROR: depth=1 tag=(UNV-SEQUENCE)\n", encoder.loggedMessages());
    EXPECT_EQ(2, encoder.errorSeverity());

    // A member whose value is invalid (24:00 with an offset).
    Message bad;
    bad.when = kemt::DatetimeTz(kemt::Datetime(), 60);
    EXPECT_NE(0, encoder.encode(&sb, bad));
    EXPECT_EQ("ERROR: depth=2 tag=(CTX-12) name=when\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              encoder.loggedMessages());

    // An element of an array, inside a member.
    One<std::vector<kemt::DatetimeTz>, 4> dates;
    dates.value.resize(2);
    dates.value[1] = kemt::DatetimeTz(kemt::Datetime(), 60);
    EXPECT_NE(0, encoder.encode(&sb, dates));
    EXPECT_EQ("ERROR: depth=3 tag=(UNV-VISIBLE_STRING)\n"
              "ERROR: depth=2 tag=(CTX-4)[1]\n"
              "ERROR: depth=2 tag=(CTX-4) name=value\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              encoder.loggedMessages());

    // A selection the type does not know.
    Pick corrupt;
    // Set directly, past makeSelection(), to get an id that lookupSelectionInfo() does not find.
    corrupt.selection = 7;
    EXPECT_NE(0, encoder.encode(&sb, corrupt));
    EXPECT_EQ("ERROR: depth=1 tag=(UNV-SEQUENCE)\n", encoder.loggedMessages());

    // A refused write inside a byte vector member.
    One<std::vector<char>, 8> bytes;
    bytes.value.assign(10, 'x');
    // Six octets let through 30 80 88 0A and two of the ten bytes, so the contents fail after the
    // header has succeeded. Two lines for tag 8 follow, one from encodeBytes() and one from the
    // sequence's visitor.
    LimitedBuf limited(6);
    EXPECT_NE(0, encoder.encode(&limited, bytes));
    EXPECT_EQ("ERROR: depth=2 tag=(CTX-8)\n"
              "ERROR: depth=2 tag=(CTX-8) name=value\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              encoder.loggedMessages());
    One<std::vector<char>, 8, FormattingMode::e_DEC> decBytes;
    decBytes.value.assign(3, 'x');
    // Nine octets are 30 80 A8 80, the first element 02 01 78, and 02 01 of the second. Its value
    // is refused, hence index 1.
    LimitedBuf limited2(9);
    EXPECT_NE(0, encoder.encode(&limited2, decBytes));
    EXPECT_EQ("ERROR: depth=3 tag=(UNV-INT)\n"
              "ERROR: depth=2 tag=(CTX-8)[1]\n"
              "ERROR: depth=2 tag=(CTX-8) name=value\n"
              "ERROR: depth=1 tag=(UNV-SEQUENCE)\n",
              encoder.loggedMessages());

    // The next call starts clean.
    Inner fine;
    EXPECT_EQ(0, encoder.encode(&sb, fine));
    EXPECT_EQ("", encoder.loggedMessages());
    EXPECT_EQ(0, encoder.errorSeverity());
}
