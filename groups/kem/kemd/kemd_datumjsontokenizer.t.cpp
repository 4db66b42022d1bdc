/*
 * Checks the tokenizer by flattening its whole output into one line of text and comparing that
 * with an expected line. The table of cases runs twice, once from a plain memory buffer and once
 * through a buffer that hands out a few bytes per read, so a token cut by a refill must come out
 * the same as one read whole. The other tests build their own inputs for white space, long values,
 * read sizes, number conversion, nesting, reuse after `reset` and use of the allocator. Expected
 * numbers in the long-value and random tests come from `parseDouble`, the conversion that the
 * tokenizer has to agree with.
 */
#include <kemd_datumjsontokenizer.h>

#include <kemsb_tricklestreambuf.h>

#include <kemb_numericparseutil.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

using kemd::DatumJsonTokenizer;
using Tok = DatumJsonTokenizer;

// Hands out at most a chunk of bytes per read (see kemsb::TrickleStreamBuf).
using TrickleBuf = kemsb::TrickleStreamBuf;

// Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// values. The longest output, such as -1.7976931348623157e+308, has 24 characters and fits the
// buffer. Negative zero would print as "-0".
std::string doubleText(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// The tokens of the whole input, one word each, up to and including END or
// the first ERROR: { } [ ] n:<name> s:<string> d:<number> b:true b:false
// null $ (end) ! (error).
std::string tokensOf(std::streambuf *buffer)
{
    DatumJsonTokenizer tokenizer;
    tokenizer.reset(buffer);
    std::string result;
    // The bound turns a tokenizer that never reaches `e_END` or `e_ERROR` into a failed comparison
    // instead of a hang: the result then ends in "...", which no expected text here does.
    for (int guard = 0; guard < 10000; ++guard) {
        const Tok::TokenType token = tokenizer.advance();
        EXPECT_EQ(token, tokenizer.tokenType());
        // The separator goes in before the token is looked at, so the early returns for `!` and
        // `$` are spaced like the rest: "1" gives "d:1 $", and an error on the first token gives a
        // bare "!".
        if (!result.empty()) {
            result += ' ';
        }
        switch (token) {
          case Tok::e_ERROR: return result + "!";
          case Tok::e_END: return result + "$";
          case Tok::e_START_OBJECT: result += "{"; break;
          case Tok::e_END_OBJECT: result += "}"; break;
          case Tok::e_START_ARRAY: result += "["; break;
          case Tok::e_END_ARRAY: result += "]"; break;
          case Tok::e_ELEMENT_NAME:
            EXPECT_EQ(Tok::e_STRING, tokenizer.valueType());
            result += "n:" + std::string(tokenizer.stringValue());
            break;
          case Tok::e_ELEMENT_VALUE:
            switch (tokenizer.valueType()) {
              case Tok::e_STRING:
                result += "s:" + std::string(tokenizer.stringValue());
                break;
              case Tok::e_DOUBLE:
                result += "d:" + doubleText(tokenizer.doubleValue());
                break;
              case Tok::e_BOOLEAN:
                result += tokenizer.booleanValue() ? "b:true" : "b:false";
                break;
              case Tok::e_NULL: result += "null"; break;
              // An element value that reports `e_NONE` shows up as "?" and so fails the
              // comparison.
              default: result += "?"; break;
            }
            break;
          default: result += "?"; break;
        }
    }
    return result + "...";
}

std::string tokensOf(const std::string &text)
{
    // The size is passed along, so a zero byte inside a case reaches the tokenizer instead of
    // cutting the text short.
    kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
    return tokensOf(&buffer);
}

// One row of the table. `line` is the source line of the row, printed on failure because both
// table tests share a single loop. The texts are `std::string` so that they can hold zero bytes.
struct Case {
    int         line;
    std::string input;
    std::string expected;
};

// An expected text lists the tokens delivered before an error as well, which pins where the error
// is noticed: "01" is a complete 0 followed by a stray digit, hence "d:0 !", while "1." fails
// inside the number and gives only "!". "-0" must yield positive zero, since a negative one would
// print as "d:-0". Too large an exponent is an error (1e999), too small a one gives 0 (1e-999).
// Rows with a zero byte in the text state their length, as a plain literal would end there.
const Case k_CASES[] = {
    // what a first token may be
    {__LINE__, "", "!"},
    {__LINE__, " \t\n\v\f\r ", "!"},
    {__LINE__, "1", "d:1 $"},
    {__LINE__, "\v\f 1 \r\n", "d:1 $"},
    {__LINE__, "\"text\"", "s:text $"},
    {__LINE__, "true", "b:true $"},
    {__LINE__, "false", "b:false $"},
    {__LINE__, "null", "null $"},
    {__LINE__, "-", "!"},
    {__LINE__, "1.", "!"},
    {__LINE__, "+1", "!"},
    {__LINE__, ".5", "!"},
    {__LINE__, "x", "!"},
    {__LINE__, "tru", "!"},
    {__LINE__, "trUe", "!"},
    {__LINE__, "nul", "!"},
    {__LINE__, "}", "!"},

    // after a complete value
    {__LINE__, "1 2", "d:1 !"},
    {__LINE__, "[1] x", "[ d:1 ] !"},
    {__LINE__, "truex", "b:true !"},
    {__LINE__, "01", "d:0 !"},
    {__LINE__, "1,", "d:1 !"},
    {__LINE__, std::string("1\0garbage", 9), "d:1 $"},
    {__LINE__, std::string("[1\0]", 4), "[ d:1 !"},

    // structures
    {__LINE__, "[]", "[ ] $"},
    {__LINE__, "{}", "{ } $"},
    {__LINE__, " [ 1 , 2 ] ", "[ d:1 d:2 ] $"},
    {__LINE__, "{\"a\":1,\"b\":[true,false,null],\"c\":{}}",
     "{ n:a d:1 n:b [ b:true b:false null ] n:c { } } $"},
    {__LINE__, "{ \"a\" : \"b\" }", "{ n:a s:b } $"},
    {__LINE__, "[1,]", "[ d:1 !"},
    {__LINE__, "[,1]", "[ !"},
    {__LINE__, "{,}", "{ !"},
    {__LINE__, "{\"a\":1,}", "{ n:a d:1 !"},
    {__LINE__, "{\"a\" 1}", "{ n:a !"},
    {__LINE__, "{\"a\":}", "{ n:a !"},
    {__LINE__, "{1:2}", "{ !"},
    {__LINE__, "{'a':2}", "{ !"},
    {__LINE__, "[}", "[ !"},
    {__LINE__, "{]", "{ !"},
    {__LINE__, "[1}", "[ d:1 !"},
    {__LINE__, "{\"a\":1]", "{ n:a d:1 !"},
    {__LINE__, "[01]", "[ d:0 !"},
    {__LINE__, "[1", "[ d:1 !"},
    {__LINE__, "[[]", "[ [ ] !"},
    {__LINE__, "[1 2]", "[ d:1 !"},

    // numbers
    {__LINE__, "0", "d:0 $"},
    {__LINE__, "-0", "d:0 $"},
    {__LINE__, "123", "d:123 $"},
    {__LINE__, "-123", "d:-123 $"},
    {__LINE__, "1E+2", "d:100 $"},
    {__LINE__, "1e2", "d:100 $"},
    {__LINE__, "2.5e-1", "d:0.25 $"},
    {__LINE__, "-0.5", "d:-0.5 $"},
    {__LINE__, "999999999999999", "d:999999999999999 $"},
    {__LINE__, "1e999", "!"},
    {__LINE__, "1e-999", "d:0 $"},
    {__LINE__, "1e", "!"},
    {__LINE__, "1e+", "!"},
    {__LINE__, "-a", "!"},
    {__LINE__, "1.e5", "!"},
    {__LINE__, "00", "d:0 !"},
    {__LINE__, "-01", "d:0 !"},

    // strings
    {__LINE__, "\"\"", "s: $"},
    {__LINE__, "\"a\\tb\"", "s:a\tb $"},
    {__LINE__, "\"a\tb\"", "!"},
    {__LINE__, "\"\x7f\"", "!"},
    {__LINE__, std::string("\"a\0b\"", 5), "!"},
    {__LINE__, "\"\xc3\xa9\xff\x80\"", "s:\xc3\xa9\xff\x80 $"},
    {__LINE__, "\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "s:\"/\\\b\f\n\r\t $"},
    {__LINE__, "\"\\u00e9\"", "s:\xc3\xa9 $"},
    {__LINE__, "\"\\u00E9\"", "s:\xc3\xa9 $"},
    {__LINE__, "\"\\u0041\\u20AC\"", "s:A\xe2\x82\xac $"},
    {__LINE__, "\"\\ud83d\\ude00\"", "s:\xed\xa0\xbd\xed\xb8\x80 $"},
    {__LINE__, "\"\\u0000\"", std::string("s:\0 $", 5)},
    {__LINE__, "\"\\u00e\"", "!"},
    {__LINE__, "\"\\u00eg\"", "!"},
    {__LINE__, "\"\\x\"", "!"},
    {__LINE__, "\"\\'\"", "!"},
    {__LINE__, "\"open", "!"},
    {__LINE__, "\"open\\", "!"},
};

TEST(DatumJsonTokenizerTest, Tokens)
{
    for (const Case &c : k_CASES) {
        EXPECT_EQ(c.expected, tokensOf(c.input)) << "line " << c.line;
    }
}

TEST(DatumJsonTokenizerTest, TokensDoNotDependOnHowTheInputArrives)
{
    for (const Case &c : k_CASES) {
        // A step of 1 puts a read boundary between all bytes, the larger steps move the boundaries
        // about: with step 3, "true" arrives as "tru" and "e".
        for (std::size_t step : {1, 2, 3, 5}) {
            TrickleBuf buffer(c.input, step);
            EXPECT_EQ(c.expected, tokensOf(&buffer))
                << "line " << c.line << " step " << step;
        }
    }
}

TEST(DatumJsonTokenizerTest, WhiteSpaceRunsOfEveryLength)
{
    // Runs of 0 to 40 bytes of the six white-space bytes before and after
    // every token, and runs ending right before the end of the input and
    // before a byte that is not white space (0x0E, 0x1F): short runs and
    // long ones are skipped alike, wherever the reads cut them.
    const char k_WHITE[] = " \t\n\v\f\r";
    for (int length = 0; length <= 40; ++length) {
        std::string run;
        for (int i = 0; i < length; ++i) {
            // Stepping by 5 modulo 6 goes backwards through the six bytes, so any six in a row
            // hold each of them once, and adding `length` changes the byte the run starts with.
            // Length 2 gives line feed, then tab.
            run += k_WHITE[(i * 5 + length) % 6];
        }
        const std::string text = run + "{" + run + "\"a\"" + run + ":" + run
                               + "[" + run + "12" + run + "," + run + "true"
                               + run + "]" + run + "}" + run;
        // Step 1 cuts the runs at each byte, step 7 at shifting places, and 100000 is more than
        // the text holds, so there the tokenizer's own read size decides.
        for (std::size_t step : {std::size_t(1), std::size_t(7),
                                 std::size_t(100000)}) {
            TrickleBuf buffer(text, step);
            EXPECT_EQ("{ n:a [ d:12 b:true ] } $", tokensOf(&buffer))
                << length << " " << step;
        }
        // `substr(2)` drops the leading "[ ", leaving the number and the error that the byte 0x0E
        // must cause after the run.
        EXPECT_EQ("d:1 !", tokensOf("[1" + run + "\x0E]").substr(2))
            << length;
        EXPECT_EQ("!", tokensOf(run + "\x1F"));
    }
}

TEST(DatumJsonTokenizerTest, LongValuesAcrossManyRefills)
{
    // Strings and numbers longer than one read, escapes at every offset.
    std::string longText;
    std::string longJson = "[\"";
    for (int i = 0; i < 3000; ++i) {
        const char c = char('a' + i % 26);
        longText += c;
        longJson += c;
        // Adds an escape after 31 of the 3000 letters (0, 97, ... 2910). One byte in the value
        // takes two in the input, so the two texts drift apart as the string goes on.
        if (i % 97 == 0) {
            longText += '\n';
            longJson += "\\n";
        }
    }
    longJson += "\",";
    // The 1 stands at decimal place 701, so the value is 1e-701 times 1e705, or 10000. With 707
    // characters the number cannot fit into one read of 511, and a conversion that dropped the far
    // digits would give 0.
    const std::string tinyNumber = "0." + std::string(700, '0') + "1e705";
    const std::string bigNumber  = std::string(300, '9');
    longJson += tinyNumber + "," + bigNumber + "]";

    double expectedTiny, expectedBig;
    const char *end;
    ASSERT_EQ(0, kemb::NumericParseUtil::parseDouble(&end, &expectedTiny,
                                                     tinyNumber.c_str()));
    ASSERT_EQ(0, kemb::NumericParseUtil::parseDouble(&end, &expectedBig,
                                                     bigNumber.c_str()));
    // Guards the expectation itself: the tokens below are compared with what the parser returned,
    // so that value has to be the intended one first.
    EXPECT_DOUBLE_EQ(10000.0, expectedTiny);

    const std::string expected = "[ s:" + longText + " d:"
                                 + doubleText(expectedTiny) + " d:"
                                 + doubleText(expectedBig) + " ] $";
    EXPECT_EQ(expected, tokensOf(longJson));
    TrickleBuf trickle(longJson, 1);
    EXPECT_EQ(expected, tokensOf(&trickle));
}

TEST(DatumJsonTokenizerTest, ReadsInPiecesOfAtMost511Bytes)
{
    const std::string text = "[" + std::string(2000, ' ') + "]";
    // The chunk is larger than the text, so only the tokenizer limits a read. The 2002 bytes then
    // come as 511, 511, 511 and 469.
    TrickleBuf        buffer(text, 100000);
    EXPECT_EQ("[ ] $", tokensOf(&buffer));
    // 2002 bytes in reads of 511, and one more read that finds the end.
    EXPECT_EQ(5u, buffer.numReads());
}

TEST(DatumJsonTokenizerTest, NumbersConvertAsTheParserDoes)
{
    // The tokenizer converts short integers itself; everything must come
    // out as the number parser gives it.
    std::mt19937_64 rng(138);
    // With `leading` set the first digit is 1 to 9, because an integer part such as "07" would end
    // after its 0. Digits of a fraction may start with 0.
    auto digits = [&](int n, bool leading) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += char('0' + (i == 0 && leading ? 1 + rng() % 9 : rng() % 10));
        }
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = rng() % 2 ? "-" : "";
        // Up to 20 digits goes beyond the 53-bit precision of a double and beyond the range of
        // 64-bit integers, where a conversion through an integer needs care.
        const int   n    = 1 + int(rng() % 20);
        text += rng() % 10 == 0 ? "0" : digits(n, true);
        // Fractions come with i % 3 == 1 and exponents with i % 5 == 2, so both meet when i % 15
        // is 7, and 8 rounds in 15 test a plain integer.
        if (i % 3 == 1) {
            text += "." + digits(1 + int(rng() % 19), false);
        }
        if (i % 5 == 2) {
            text += (rng() % 2 ? "e" : "E");
            text += (rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "");
            // Exponents reach 319, past the largest double of about 1.8e308, so some texts are out
            // of range.
            text += std::to_string(rng() % 320);
        }
        double      expected;
        const char *end;
        // What the parser refuses must be an error for the tokenizer too, alone and inside an
        // array.
        if (0 != kemb::NumericParseUtil::parseDouble(&end, &expected,
                                                     text.c_str())) {
            EXPECT_EQ("!", tokensOf(text)) << text;
            EXPECT_EQ("[ !", tokensOf("[" + text + "]")) << text;
            continue;
        }
        // Alone, the number runs to the end of the read bytes and is
        // gathered; inside an array it is scanned in place.
        const std::string inArray = "[" + text + "]";
        const std::string *inputs[] = {&text, &inArray};
        for (const std::string *input : inputs) {
            DatumJsonTokenizer         tokenizer;
            kemsb::FixedMemInStreamBuf buffer(input->data(), input->size());
            tokenizer.reset(&buffer);
            if (input == &inArray) {
                ASSERT_EQ(Tok::e_START_ARRAY, tokenizer.advance());
            }
            ASSERT_EQ(Tok::e_ELEMENT_VALUE, tokenizer.advance()) << *input;
            ASSERT_EQ(Tok::e_DOUBLE, tokenizer.valueType()) << *input;
            // Comparing the bits also tells 0.0 from -0.0, which `==` would treat as equal, and
            // lets no rounding difference in the last place pass.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(expected),
                      std::bit_cast<std::uint64_t>(tokenizer.doubleValue()))
                << *input;
        }
    }
}

TEST(DatumJsonTokenizerTest, NestingIsBounded)
{
    const int max = DatumJsonTokenizer::k_MAX_DEPTH;
    {
        // 511 arrays around one object make exactly 512 open levels, the most allowed, and show
        // that both kinds count towards the same limit.
        const std::string text =
            std::string(max - 1, '[') + "{\"k\":1}" + std::string(max - 1, ']');
        kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
        DatumJsonTokenizer         tokenizer;
        tokenizer.reset(&buffer);
        int deepest = 0;
        // Works because `e_ERROR`, `e_BEGIN` and `e_END` have the lowest enum values; tokens that
        // carry content or structure compare greater than `e_END`.
        while (tokenizer.advance() > Tok::e_END) {
            deepest = std::max(deepest, tokenizer.depth());
        }
        EXPECT_EQ(Tok::e_END, tokenizer.tokenType());
        EXPECT_EQ(max, deepest);
        EXPECT_EQ(0, tokenizer.depth());
    }
    // Here the inner bracket would open level 513. The 512 outer ones are delivered as tokens,
    // hence `count == max`, and the next advance fails for an array and an object alike.
    for (const char *inner : {"[]", "{}"}) {
        const std::string text =
            std::string(max, '[') + inner + std::string(max, ']');
        kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
        DatumJsonTokenizer         tokenizer;
        tokenizer.reset(&buffer);
        int count = 0;
        while (tokenizer.advance() > Tok::e_END) {
            ++count;
        }
        EXPECT_EQ(Tok::e_ERROR, tokenizer.tokenType()) << inner;
        EXPECT_EQ(max, count) << inner;
        EXPECT_EQ(Tok::e_ERROR, tokenizer.advance());   // stays
    }
}

TEST(DatumJsonTokenizerTest, ResetStartsOverAndEndStays)
{
    DatumJsonTokenizer tokenizer;
    EXPECT_EQ(Tok::e_BEGIN, tokenizer.tokenType());
    EXPECT_EQ(Tok::e_ERROR, tokenizer.advance());   // nothing to read

    // The tokenizer is left inside an open array with "1" still unread. After the next `reset`
    // neither the depth nor that byte may show up again: the first token has to be the string "x".
    const std::string          first = "[1";
    kemsb::FixedMemInStreamBuf a(first.data(), first.size());
    tokenizer.reset(&a);
    EXPECT_EQ(Tok::e_START_ARRAY, tokenizer.advance());
    EXPECT_EQ(1, tokenizer.depth());

    const std::string          second = "\"x\"";
    kemsb::FixedMemInStreamBuf b(second.data(), second.size());
    tokenizer.reset(&b);
    EXPECT_EQ(0, tokenizer.depth());
    EXPECT_EQ(Tok::e_BEGIN, tokenizer.tokenType());
    EXPECT_EQ(Tok::e_ELEMENT_VALUE, tokenizer.advance());
    EXPECT_EQ("x", tokenizer.stringValue());
    EXPECT_EQ(Tok::e_END, tokenizer.advance());
    EXPECT_EQ(Tok::e_END, tokenizer.advance());
    EXPECT_EQ(Tok::e_NONE, tokenizer.valueType());
}

TEST(DatumJsonTokenizerTest, ShortValuesStayInTheArena)
{
    kyrma::TestAllocator ta;
    {
        // The escapes make the decoded values differ from the bytes read. The second value has 998
        // + 1 = 999 bytes, just under the capacity of 1000 and so without an allocation; the third
        // has 3001 and cannot fit the 1024-byte arena.
        const std::string text = "[\"a\\nb\",\"" + std::string(998, 'x')
                                 + "\\t\",\"" + std::string(3000, 'y')
                                 + "\\t\"]";
        kemsb::FixedMemInStreamBuf buffer(text.data(), text.size());
        DatumJsonTokenizer         tokenizer(&ta);
        tokenizer.reset(&buffer);
        EXPECT_EQ(Tok::e_START_ARRAY, tokenizer.advance());
        EXPECT_EQ(Tok::e_ELEMENT_VALUE, tokenizer.advance());
        EXPECT_EQ(Tok::e_ELEMENT_VALUE, tokenizer.advance());
        EXPECT_EQ(999u, tokenizer.stringValue().size());
        EXPECT_EQ(0, ta.numAllocations());
        EXPECT_EQ(Tok::e_ELEMENT_VALUE, tokenizer.advance());
        EXPECT_EQ(3001u, tokenizer.stringValue().size());
        EXPECT_LT(0, ta.numAllocations());
        EXPECT_EQ(Tok::e_END_ARRAY, tokenizer.advance());
        EXPECT_EQ(Tok::e_END, tokenizer.advance());
    }
    // Checked after the inner block, since the tokenizer may hold its memory until it is
    // destroyed.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
