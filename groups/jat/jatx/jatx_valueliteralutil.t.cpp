/*
 * Checks the values of literal tokens in two ways. The first test runs source text through the
 * lexer and compares a printed "TYPE:value" form, so the type is checked along with the value. The
 * second builds tokens by hand to reach malformed texts and expects the bad-number error for each.
 */
#include <jatx_valueliteralutil.h>

#include <jatx_lexer.h>

#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

namespace {
namespace literaltest {

using kemd::Datum;
using namespace std::string_view_literals;

// The value of the first token of `text`, written "TYPE:value".
std::string literal(std::string_view text, kyrma::TestAllocator *allocator)
{
    // The token is read straight after construction, without advancing, so only the first token of
    // `text` counts. It refers to the characters of `text`, which must stay alive until the
    // conversion is done.
    jatx::Lexer        lexer(text);
    kemd::ManagedDatum value(allocator);
    jatx::ValueLiteralUtil::toDatum(lexer.token(), &value);
    const Datum       &d = value.datum();
    std::ostringstream out;
    // 18014398509481984 has 17 digits; with the stream's default of 6 it would print as
    // 1.80144e+16, and neighbouring integers could not be told apart.
    out.precision(17);
    out << Datum::typeName(d.type()) << ':';
    switch (d.type()) {
      case Datum::e_NIL: break;
      // Prints 1 or 0, which is why the rows say "BOOLEAN:1" and "BOOLEAN:0".
      case Datum::e_BOOLEAN: out << d.theBoolean(); break;
      case Datum::e_INTEGER: out << d.theInteger(); break;
      case Datum::e_INTEGER64: out << d.theInteger64(); break;
      case Datum::e_DOUBLE: out << d.theDouble(); break;
      case Datum::e_ERROR: out << d.theError().code(); break;
      case Datum::e_STRING: out << '[' << d.theString() << ']'; break;
      case Datum::e_DECIMAL64: {
        char buffer[kemdfp::DecimalCore::k_TEXT_SIZE_64];
        out << kemdfp::DecimalCore::toText(d.theDecimal64(), buffer);
        break;
      }
      // A type without a case here prints '?', which matches no row, so an unexpected type fails
      // the test instead of passing unnoticed.
      default: out << '?'; break;
    }
    return out.str();
}

// The rows sit on both sides of each limit. 2^53 stays a DOUBLE while 2^53 + 1 becomes an
// INTEGER64, but 2^54 is a DOUBLE again, since what counts is whether a double holds the value
// exactly and not its size.
TEST(ValueLiteralUtilTest, ValuesOfLiteralTokens)
{
    struct Case {
        int              line;
        std::string_view text;
        std::string_view value;
    } cases[] = {
        {__LINE__, "5"sv,                     "DOUBLE:5"},
        {__LINE__, "5i"sv,                    "INTEGER:5"},
        {__LINE__, "5u"sv,                    "INTEGER:5"},
        {__LINE__, "5L"sv,                    "INTEGER64:5"},
        {__LINE__, "5d"sv,                    "DECIMAL64:5"},
        {__LINE__, "1.25d"sv,                 "DECIMAL64:1.25"},
        {__LINE__, "1.5"sv,                   "DOUBLE:1.5"},
        {__LINE__, ".5"sv,                    "DOUBLE:0.5"},
        {__LINE__, "1e3"sv,                   "DOUBLE:1000"},
        {__LINE__, "1e400"sv,                 "DOUBLE:inf"},
        {__LINE__, "9007199254740992"sv,      "DOUBLE:9007199254740992"},
        {__LINE__, "9007199254740993"sv,      "INTEGER64:9007199254740993"},
        {__LINE__, "9223372036854775807"sv,   "INTEGER64:9223372036854775807"},
        {__LINE__, "9223372036854775808"sv,   "ERROR:7"},
        {__LINE__, "18014398509481984"sv,     "DOUBLE:18014398509481984"},  // 2^54
        {__LINE__, "0x7fffffff"sv,            "INTEGER:2147483647"},
        {__LINE__, "0x80000000"sv,            "INTEGER64:2147483648"},
        {__LINE__, "0x7FFFFFFFFFFFFFFF"sv,    "INTEGER64:9223372036854775807"},
        {__LINE__, "0x10000000000000000"sv,   "ERROR:7"},
        {__LINE__, "2147483647i"sv,           "INTEGER:2147483647"},
        {__LINE__, "2147483648i"sv,           "ERROR:7"},
        {__LINE__, "99999999999999999999L"sv, "ERROR:7"},
        {__LINE__, "nil"sv,                   "NIL:"},
        {__LINE__, "TRUE"sv,                  "BOOLEAN:1"},
        {__LINE__, "false"sv,                 "BOOLEAN:0"},
        {__LINE__, "'plain'"sv,               "STRING:[plain]"},
        {__LINE__, "\"\""sv,                  "STRING:[]"},
        {__LINE__, R"('a\tb\x41\101\'')"sv,   "STRING:[a\tbAA']"},
        {__LINE__, R"(r'(a\tb)')"sv,          "STRING:[a\\tb]"},
        {__LINE__, "+"sv,                     "ERROR:5"},
        {__LINE__, "$(q)"sv,                  "ERROR:5"},
    };
    for (const Case &c : cases) {
        // A new allocator for each row ties any block still in use to that row.
        kyrma::TestAllocator allocator;
        EXPECT_EQ(c.value, literal(c.text, &allocator)) << "line " << c.line;
        // Must come after the call to `literal`: the managed value inside it has been destroyed by
        // then, so a count above zero means that memory was not given back.
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "line " << c.line;
    }
}

TEST(ValueLiteralUtilTest, MalformedNumberTexts)
{
    // The lexer makes only well-formed number tokens; tokens made by hand
    // with trailing characters are malformed numbers.
    const struct {
        // The kind is set independently of the text, so the two can disagree, as with a REAL whose
        // text is "1.5x". "0x" and "L" become empty once their prefix or suffix is removed.
        int         kind;
        const char *text;
    } tokens[] = {
        {jatx::TokenKind::e_REAL, "1.5x"},
        {jatx::TokenKind::e_REAL, ""},
        {jatx::TokenKind::e_INTEGER, "12a"},
        {jatx::TokenKind::e_INTEGER, ""},
        {jatx::TokenKind::e_HEXADECIMAL, "0x"},
        {jatx::TokenKind::e_DECIMAL, "1.2.3d"},
        {jatx::TokenKind::e_INTEGER32, "1 i"},
        {jatx::TokenKind::e_INTEGER64, "L"},
    };
    for (const auto &t : tokens) {
        // `begin` and `end` below point into the string literal behind this view, which lasts for
        // the whole program.
        const std::string_view text(t.text);
        jatx::Token            token;
        token.kind  = t.kind;
        token.begin = text.data();
        token.end   = text.data() + text.size();
        kemd::ManagedDatum value;
        jatx::ValueLiteralUtil::toDatum(token, &value);
        // Stops the test at the first value that is not an error, because the code on the next
        // line can only be read from an error value.
        ASSERT_EQ(Datum::e_ERROR, value.datum().type()) << t.text;
        EXPECT_EQ(7, value.datum().theError().code()) << t.text;
    }
}

}  // namespace literaltest
}  // close unnamed namespace
