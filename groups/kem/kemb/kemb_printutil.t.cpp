/*
 * Checks the printing helpers by writing into string streams and comparing the exact text, spaces
 * and newlines included. Inputs sit around the places where the code changes course: the 40-space
 * block, the 512-digit chunk, the 16-byte dump line and the thresholds between time units. The
 * printValue tests go through its branches by static type, first on one line and then over several
 * lines. The tests share no data, so their order does not matter.
 */
#include <kemb_printutil.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef kemb::PrintUtil PrintTool;

TEST(PrintUtilTest, WriteIndentWritesThatManySpaces)
{
    // 39, 40 and 41 lie around the length of the block that writeIndent copies from, 100 needs
    // three writes, and -5 and 0 have to write nothing.
    for (int n : {-5, 0, 1, 39, 40, 41, 100}) {
        std::ostringstream out;
        PrintTool::writeIndent(out, n);
        EXPECT_EQ(std::string(n > 0 ? n : 0, ' '), out.str()) << n;
        std::ostringstream same;
        PrintTool::writeSpaces(same, n);
        EXPECT_EQ(out.str(), same.str()) << n;
    }
}

TEST(PrintUtilTest, IndentAndEndLineFollowThePrintConvention)
{
    struct Case {
        // Holds __LINE__ of the row, so that a failure in the shared loop names the case.
        int         line;
        int         level;
        int         spacesPerLevel;
        std::string expected;   // indent, 'x', end of line
    } cases[] = {
        {__LINE__,  2,  4, "        x\n"},
        {__LINE__,  2, -4, "        x"},
        {__LINE__,  2, -1, "  x"},
        {__LINE__,  0,  4, "x\n"},
        {__LINE__, -3,  4, "x\n"},
        {__LINE__, -3, -1, "x"},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        PrintTool::indent(out, c.level, c.spacesPerLevel);
        out << 'x';
        PrintTool::endLine(out, c.spacesPerLevel);
        EXPECT_EQ(c.expected, out.str()) << "line " << c.line;
    }
}

TEST(PrintUtilTest, EscapedBytes)
{
    // The length is given because the data ends in a NUL, which construction from a plain C string
    // would drop.
    const std::string data("a\x01\x1F \x7E\x7F\x80\xFF\\z\0", 11);
    std::ostringstream out;
    PrintTool::printEscapedBytes(out, data.data(), data.size());
    // 0x7E is the last byte copied as itself and 0x7F the first one escaped again; the lone
    // backslash stays single.
    EXPECT_EQ("a\\x01\\x1F ~\\x7F\\x80\\xFF\\z\\x00", out.str());
}

TEST(PrintUtilTest, HexDigitsInUpperCaseWithoutSeparators)
{
    std::ostringstream out;
    // Starts with a NUL to show that the range, not a terminator, sets the length; bytes + 4
    // leaves out the literal's own NUL.
    const char         bytes[] = "\x00\x0A\xAB\xFF";
    PrintTool::printHex(out, bytes, bytes + 4);
    EXPECT_EQ("000AABFF", out.str());

    std::ostringstream empty;
    PrintTool::printHex(empty, bytes, bytes);
    EXPECT_EQ("", empty.str());

    // More than one 512-character chunk.
    const std::string  many(300, '\x5A');
    // 600 digits, written as 512 and then 88.
    std::ostringstream big;
    PrintTool::printHex(big, many.data(), many.data() + many.size());
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        expected += "5A";
    }
    EXPECT_EQ(expected, big.str());
}

TEST(PrintUtilTest, HexDumpLinesOfSixteenBytes)
{
    std::string data = "0123456789ABCDEFGH";
    data += '\0';
    data += '\xFF';
    std::ostringstream out;
    PrintTool::hexDump(out, data.data(), data.size());
    // The second line starts at offset 16 and holds 4 bytes. Its 32 blanks are 1 after the group,
    // 24 for 12 absent bytes, 3 for their groups and 4 before the bar.
    const std::string expected =
        "     0:   30313233 34353637 38394142 43444546     "
                                                    "|0123456789ABCDEF|\n"
        "    16:   474800FF" + std::string(32, ' ') + "|GH.."
                                             + std::string(12, ' ') + "|\n";
    EXPECT_EQ(expected, out.str());

    std::ostringstream none;
    PrintTool::hexDump(none, data.data(), 0);
    EXPECT_EQ("", none.str());
}

TEST(PrintUtilTest, MultiBufferDumpIsOneRun)
{
    std::string data;
    for (int i = 0; i < 40; ++i) {
        // 7 is odd, so the 40 values stay distinct modulo 256 and a byte out of place shows up.
        data += char(i * 7);
    }
    std::ostringstream whole;
    PrintTool::hexDump(whole, data.data(), data.size());

    // The lengths add up to 40, with cuts at 5 and 25, both inside a dump line, and one empty
    // segment that must leave no trace.
    const PrintTool::Segment segments[] = {
        {data.data(), 5},
        {data.data() + 5, 0},
        {data.data() + 5, 20},
        {data.data() + 25, 15},
    };
    std::ostringstream pieces;
    PrintTool::hexDump(pieces, segments, 4);
    EXPECT_EQ(whole.str(), pieces.str());
    // Equal output alone could hide an error common to both overloads, so the third line's offset
    // is checked too.
    EXPECT_NE(std::string::npos, pieces.str().find("\n    32:   "));
}

TEST(PrintUtilTest, BoolAlphaAndHexAddressRestoreTheFlags)
{
    std::ostringstream out;
    out << std::dec;
    PrintTool::printBoolAlpha(out, true, 0);
    PrintTool::printBoolAlpha(out, false, -1);
    // Prints 1, not "true", once boolalpha is off again.
    out << ' ' << true;   // the stream's own setting is back
    EXPECT_EQ("true\nfalse 1", out.str());

    std::ostringstream address;
    PrintTool::printHexAddress(address, nullptr, 2);
    // The made-up address is printed but not dereferenced.
    PrintTool::printHexAddress(address, reinterpret_cast<const void *>(0x1abc),
                          -1);
    // Had the hexadecimal flags stayed on, 255 would read 0xff.
    address << ' ' << 255;
    EXPECT_EQ("NULL\n0x1abc 255", address.str());
}

// Its const print with three arguments satisfies HasPrint, so printValue hands over to it instead
// of looking for a stream operator.
struct Nested {
    int d_value;

    // Prints "<value>" by the convention, recording what it was given.
    std::ostream &print(std::ostream &stream, int level,
                        int spacesPerLevel) const
    {
        PrintTool::indent(stream, level, spacesPerLevel);
        stream << '<' << d_value << '>';
        PrintTool::endLine(stream, spacesPerLevel);
        return stream;
    }
};

TEST(PrintUtilTest, PrintValueByKind)
{
    // Typed nulls, because printValue picks its branch from the static type: a null const char *
    // goes through the text branch, a null const int * through the pointer branch.
    const char        *nullText  = nullptr;
    const int         *nullInt   = nullptr;
    std::optional<int> none;
    std::optional<int> some(5);

    // Level 0 and -1 add neither indentation nor newline, so the results show the bare value.
    auto oneLine = [](const auto &value) {
        std::ostringstream out;
        PrintTool::printValue(out, value, 0, -1);
        return out.str();
    };
    EXPECT_EQ("7", oneLine(7));
    EXPECT_EQ("2.5", oneLine(2.5));
    EXPECT_EQ("true", oneLine(true));
    EXPECT_EQ("\"text\"", oneLine("text"));
    // A std::string also has begin() and end(); the quotes show that text is tested before
    // containers.
    EXPECT_EQ("\"str\"", oneLine(std::string("str")));
    EXPECT_EQ("\"\"", oneLine(std::string_view()));
    EXPECT_EQ("NULL", oneLine(nullText));
    EXPECT_EQ("NULL", oneLine(nullInt));
    EXPECT_EQ("0x10", oneLine(reinterpret_cast<const int *>(0x10)));
    EXPECT_EQ("NULL", oneLine(none));
    EXPECT_EQ("5", oneLine(some));
    EXPECT_EQ("<3>", oneLine(Nested{3}));
    EXPECT_EQ("[ 1 2 ]", oneLine(std::vector<int>{1, 2}));
    EXPECT_EQ("[ ]", oneLine(std::vector<int>()));
    EXPECT_EQ("[ [ 1 ] [ 2 3 ] ]",
              oneLine(std::vector<std::vector<int> >{{1}, {2, 3}}));
    EXPECT_EQ("[ NULL 4 ]",
              oneLine(std::vector<std::optional<int> >{none, 4}));
}

TEST(PrintUtilTest, PrintValueOfAContainerOnSeveralLines)
{
    std::ostringstream out;
    // Level 1 with 2 spaces puts the brackets at 2 and the elements at (1 + 1) * 2 = 4.
    PrintTool::printValue(out, std::vector<std::string>{"a", "b"}, 1, 2);
    EXPECT_EQ("  [\n"
              "    \"a\"\n"
              "    \"b\"\n"
              "  ]\n", out.str());

    std::ostringstream nested;
    // Level -1 leaves the first bracket unindented, yet its magnitude still counts: inner brackets
    // stand at 4, their elements at 6 and the last bracket at 2.
    PrintTool::printValue(nested, std::vector<std::vector<int> >{{1}, {}}, -1, 2);
    EXPECT_EQ("[\n"
              "    [\n"
              "      1\n"
              "    ]\n"
              "    [\n"
              "    ]\n"
              "  ]\n", nested.str());
}

}  // close unnamed namespace

TEST(PrintUtilTest, PrintDurationTakesTheLargestUnitReachedAndFloorsTheFraction)
{
    struct Case {
        long long   nanoseconds;
        int         precision;
        const char *expected;
    };
    const long long s = 1000LL * 1000 * 1000;
    // Pairs such as 999 and 1000, or 59 s and 60 s, sit on either side of a unit change. 1999
    // gives 1.99 and not 2.00, as digits are cut off, not rounded. The last row is the largest
    // long long.
    const Case cases[] = {
        {0, 2, "0 ns"},
        {999, 2, "999 ns"},
        {1000, 2, "1.00 us"},
        {1999, 2, "1.99 us"},
        {1234567, 3, "1.234 ms"},
        {10 * s + s / 2, 2, "10.50 s"},
        {10 * s + 999999999, 2, "10.99 s"},
        {59 * s, 1, "59.0 s"},
        {60 * s, 2, "1.00 m"},
        {90 * s, 2, "1.50 m"},
        {3600 * s, 2, "1.00 h"},
        {86400 * s + 43200 * s, 2, "1.50 d"},
        {604800 * s, 2, "1.00 w"},
        {20 * 604800 * s + 302400 * s, 1, "20.5 w"},
        {1500, 0, "1 us"},
        {1001, 9, "1.001000000 us"},
        {-1500000, 2, "-1.50 ms"},
        {9223372036854775807LL, 2, "15250.28 w"},
    };
    for (const Case &c : cases) {
        std::ostringstream out;
        kemb::PrintUtil::printDuration(out, c.nanoseconds, c.precision);
        EXPECT_EQ(out.str(), c.expected) << c.nanoseconds << " precision " << c.precision;
    }
}

