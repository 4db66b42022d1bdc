/*
 * Exercises Formatter through its public interface: which format strings parse, how results are
 * padded, decorated and limited, and what value comes back. Output is checked with layout(), which
 * parses, formats and returns the buffer as text. Since size includes the NUL, an expected text
 * has at most size - 1 characters.
 */
#include <numformat_formatter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using NumFormat::Formatter;

std::string layout(const char *format, double value, int size,
                   bool *ok = nullptr, double *shown = nullptr)
{
    std::unique_ptr<Formatter> f = Formatter::parse(format, true);
    EXPECT_TRUE(f) << format;
    // A null formatter is reported and replaced by a text no case expects, so the other checks in
    // the test still run.
    if (!f) {
        return "<invalid>";
    }
    char buffer[300];
    // The filler makes a missing NUL visible to the memchr() check below, which looks only at the
    // first size bytes.
    std::memset(buffer, '#', sizeof buffer);
    double     v      = value;
    const bool result = f->format(buffer, v, size);
    if (ok) {
        *ok = result;
    }
    if (shown) {
        *shown = v;
    }
    EXPECT_NE(nullptr, std::memchr(buffer, '\0', static_cast<std::size_t>(size)))
        << format << ": terminated within the buffer";
    return buffer;
}

TEST(FormatterTest, ParsesTheOuterGrammar)
{
    // Options need no separators between them, and the suffix stands after them, not directly
    // after the right section.
    std::unique_ptr<Formatter> f = Formatter::parse("{$ }nc|d2|lw12x3s4{%}", true);
    ASSERT_TRUE(f);
    EXPECT_EQ("$ ", f->prefix());
    EXPECT_EQ("%", f->suffix());
    EXPECT_TRUE(f->leftAlign());
    EXPECT_EQ(12, f->width());
    EXPECT_EQ(3, f->extra());
    EXPECT_EQ(4, f->scale());
    EXPECT_TRUE(f->left().group());

    f = Formatter::parse("n", false);
    ASSERT_TRUE(f);
    EXPECT_EQ(-1, f->width());
    EXPECT_EQ(-1, f->extra());
    EXPECT_EQ(-1, f->scale());
    EXPECT_FALSE(f->leftAlign());
    EXPECT_FALSE(f->utf8());

    EXPECT_EQ(2, Formatter::parse("n|d0|s", true)->scale());
    EXPECT_FALSE(Formatter::parse("n|d0|lr", true)->leftAlign());   // last wins
}

TEST(FormatterTest, InvalidTexts)
{
    // Sixteen characters overrun an affix by one. "{n}" is all prefix and leaves the left section
    // empty, and in "l5x" the 5 goes with l, so x has no number.
    for (const char *text :
         {"", "{ab", "ab}", "}n{", "{n", "n}", "{0123456789abcdef}n",
          "n{0123456789abcdef}", "n{a}|d0", "n|d{a}0", "{a}n{b}c",
          "{n}", "{$}{n}", "n|d0|x", "n|d0|w", "n|d0|w0", "n|d0|s9",
          "n|d0|s0", "n|d0|", "n||l", "n|d0|l|r", "n|q2", "n|d16", "x|d0",
          "n|d0|q", "{}", "n|d0|l5x"}) {
        EXPECT_FALSE(Formatter::parse(text, true)) << '"' << text << '"';
    }
    for (const char *text :
         {"n", "n|d0", "{$}nc|d2.2", "{012345678901234}n{abcdefghijklmno}", "{}n{}",
          "n{%}",
          "n|x", "n|f", "n|s", "n|d0|l", "n|d0|r", "n|d0|s8", "n|d0|w1",
          "n|d0|x1", "n|d0|l2"}) {
        EXPECT_TRUE(Formatter::parse(text, true)) << '"' << text << '"';
    }
}

TEST(FormatterTest, OnlyTheFirstHundredCharactersCount)
{
    // A '}' beyond the cut leaves a '{' without '}'.
    const std::string text = "{" + std::string(99, ' ') + "n}";
    EXPECT_FALSE(Formatter::parse(text, true));
    std::unique_ptr<Formatter> f =
        Formatter::parse("n|d0|r" + std::string(94, 'r') + "q", true);
    ASSERT_TRUE(f);   // the invalid 'q' is character 101
    EXPECT_EQ(100u, f->text().size());
}

TEST(FormatterTest, PadsToTheBufferSize)
{
    // Size 8 leaves 7 characters, and 1234.5 rounds up to 1235.
    EXPECT_EQ("   1235", layout("n|d0", 1234.5, 8));
    EXPECT_EQ("1235   ", layout("n|d0|l", 1234.5, 8));
    EXPECT_EQ("  $1,234.50", layout("{$}nc|d2.2", 1234.5, 12));
    EXPECT_EQ("$1,234.50 USD", layout("{$}nc|d2.2{ USD}", 1234.5, 14));
    EXPECT_EQ("1,234.50 USD ", layout("nc|d2.2|l{ USD}", 1234.5, 14));
    // At most 199 characters, whatever the buffer.
    EXPECT_EQ(199u, layout("n|d0", 5, 300).size());
    // The width option caps the number, not the padding.
    EXPECT_EQ("     12345", layout("n|d0|w5", 12345, 11));
}

TEST(FormatterTest, WidthOption)
{
    bool ok = true;
    EXPECT_EQ("X", layout("n|d0|w3", 12345, 20, &ok));
    EXPECT_FALSE(ok);
    layout("n|d0|w5", 12345, 20, &ok);
    EXPECT_TRUE(ok);
    // Places give way to the width: with four characters, the "1" leaves room for ".23" only.
    EXPECT_EQ("     1.23", layout("n|d4|w4", 1.23456, 10));
}

TEST(FormatterTest, PlaceholdersGetNoPrefixOrSuffix)
{
    EXPECT_EQ("      unch", layout("{$}nu|d2{%}", 0, 11));
    EXPECT_EQ("        --", layout("{$}nd|d2{%}", 0, 11));
    EXPECT_EQ("       NaN", layout("{$}n|d2{%}", std::nan(""), 11));
    EXPECT_EQ("          ", layout("{$}nb|d2{%}", 0, 11));
    EXPECT_EQ("       $1%", layout("{$}n|d2{%}", 1, 11));
}

TEST(FormatterTest, ExtraOptionAlignsDigits)
{
    // Three characters after the digits; the suffix takes the spaces.
    EXPECT_EQ("   12.5 ", layout("n|d2|x3", 12.5, 9));
    // The digits end at the same column as above: three characters are kept after 12, here all
    // spaces.
    EXPECT_EQ("   12   ", layout("n|d2|x3", 12, 9));
    // The scale text and then the suffix go over the spaces; the result is
    // one suffix length shorter than the buffer's room.
    EXPECT_EQ(" 12%   ", layout("n|d2|x3{%}", 12, 9));
    EXPECT_EQ("    1M  ", layout("nk|d0|x3", 1234567, 9));
    EXPECT_EQ("  1.2M%", layout("nk|d1|x3{%}", 1234567, 9));
    // The tail is 1 + 3 characters; pct covers three of them and one space stays.
    EXPECT_EQ("12pct ", layout("n|d0|x1{pct}", 12, 10));
    // No room for the tail: the suffix runs past the digits.
    EXPECT_EQ("12pct", layout("n|d0|x1{pct}", 12, 6));
}

TEST(FormatterTest, ScaleOptionAndShownValue)
{
    double shown = 0;
    // In this test the size is the text length plus one, so no padding hides a wrong length.
    EXPECT_EQ("123450", layout("n|d2|s", 1234.5, 7, nullptr, &shown));
    EXPECT_EQ(123450, shown);
    EXPECT_EQ("12.35", layout("n|d2|s1", 1.23456, 6, nullptr, &shown));
    // 12.35 has no exact binary form, so a few units of rounding are allowed.
    EXPECT_DOUBLE_EQ(12.35, shown);
    EXPECT_EQ("1.2M", layout("nk|d1", 1234567, 5, nullptr, &shown));
    // The shown value comes back in full units, 1200000 and not 1.2.
    EXPECT_EQ(1200000, shown);
}

TEST(FormatterTest, FailureLeavesXAndTheValue)
{
    bool   ok    = true;
    double shown = 0;
    EXPECT_EQ("X", layout("n3|d0", 1000, 20, &ok, &shown));
    EXPECT_FALSE(ok);
    EXPECT_EQ(1000, shown);
    EXPECT_EQ("", layout("n3|d0", 1000, 1, &ok));   // only room for NUL
    EXPECT_FALSE(ok);
}

}  // close unnamed namespace
