/*
 * Checks the exact text the printer produces, mostly through two small value types, one nested in
 * the other, printed on one line and on several. Their print methods show the intended use:
 * construct a printer, call start, print each attribute, call end. The remaining tests drive the
 * printer directly for suppressed brackets, pointers and an empty value.
 */
#include <kemb_printer.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A value type printed in the bracketed form, nesting another.
struct Inner {
    int d_code;

    std::ostream &print(std::ostream &stream, int level,
                        int spacesPerLevel) const
    {
        kemb::Printer printer(&stream, level, spacesPerLevel);
        printer.start();
        printer.printAttribute("code", d_code);
        printer.end();
        return stream;
    }
};

struct Outer {
    int                 d_requestId;
    std::vector<int>    d_ids;
    std::string         d_name;
    std::optional<bool> d_flag;
    Inner               d_inner;

    // The printer hands each attribute the level -(level + 1), so the nested print starts its
    // bracket right after " = " and indents its own contents one level deeper.
    std::ostream &print(std::ostream &stream, int level,
                        int spacesPerLevel) const
    {
        kemb::Printer printer(&stream, level, spacesPerLevel);
        printer.start();
        printer.printAttribute("requestId", d_requestId);
        printer.printAttribute("subscriptions", d_ids);
        printer.printAttribute("name", d_name);
        printer.printAttribute("flag", d_flag);
        printer.printAttribute("inner", d_inner);
        printer.end();
        return stream;
    }
};

std::string print(const Outer &value, int level, int spacesPerLevel)
{
    std::ostringstream out;
    value.print(out, level, spacesPerLevel);
    return out.str();
}

const Outer k_VALUE = {7, {1, 2}, "x", std::nullopt, {5}};

TEST(PrinterTest, OneLine)
{
    EXPECT_EQ("[ requestId = 7 subscriptions = [ 1 2 ] name = \"x\" "
              "flag = NULL inner = [ code = 5 ] ]",
              print(k_VALUE, 0, -1));
    // A level indents the opening in one-line mode too, unless negative.
    EXPECT_EQ("    [ requestId = 7", print(k_VALUE, 2, -2).substr(0, 19));
    // Level 2 at 2 spaces put 4 spaces before the bracket above; the negative level drops them, so
    // 15 characters are compared instead of 19.
    EXPECT_EQ("[ requestId = 7", print(k_VALUE, -2, -2).substr(0, 15));
}

TEST(PrinterTest, SeveralLines)
{
    // At level 1 with 4 spaces the outer brackets stand at 4 and the attributes at 8. The nested
    // value prints at level -2: its attribute stands at 3 * 4 = 12 and its closing bracket at 2 *
    // 4 = 8.
    EXPECT_EQ("    [\n"
              "        requestId = 7\n"
              "        subscriptions = [\n"
              "            1\n"
              "            2\n"
              "        ]\n"
              "        name = \"x\"\n"
              "        flag = NULL\n"
              "        inner = [\n"
              "            code = 5\n"
              "        ]\n"
              "    ]\n",
              print(k_VALUE, 1, 4));
    // A negative level leaves the first line unindented and keeps its
    // magnitude for everything after it.
    const std::string continued = print(k_VALUE, -1, 4);
    EXPECT_EQ("[\n"
              "        requestId = 7\n", continued.substr(0, 24));
    // The last 7 characters are the newline before the closing line, 4 spaces, the bracket and the
    // final newline.
    EXPECT_EQ("\n    ]\n", continued.substr(continued.size() - 7));
}

TEST(PrinterTest, SuppressedBracketsAndIndentation)
{
    std::ostringstream out;
    kemb::Printer      printer(&out, 1, 2);
    EXPECT_EQ(1, printer.absLevel());
    EXPECT_EQ(2, printer.spacesPerLevel());
    EXPECT_FALSE(printer.suppressInitialIndentFlag());
    printer.start(true);
    printer.printValue(3);
    printer.end(true);
    // start writes 1 * 2 spaces and no newline, so the value's own 2 * 2 spaces follow on the same
    // line; end adds just a newline.
    EXPECT_EQ("  " "    3\n" "\n", out.str());

    std::ostringstream oneLine;
    // The negative level suppresses the indentation before the bracket, so the line starts with
    // "[" although the level is 3.
    kemb::Printer      flat(&oneLine, -3, -1);
    EXPECT_EQ(3, flat.absLevel());
    EXPECT_TRUE(flat.suppressInitialIndentFlag());
    flat.start();
    flat.printValue("v");
    flat.end();
    EXPECT_EQ("[ \"v\" ]", oneLine.str());
}

TEST(PrinterTest, PointerAttribute)
{
    std::ostringstream out;
    // Level 0 puts the brackets in the first column and the attributes at 1 * 3 spaces.
    kemb::Printer      printer(&out, 0, 3);
    printer.start();
    printer.printPointerAttribute(nullptr);
    printer.printPointerAttribute(reinterpret_cast<const void *>(0xbeef));
    printer.end();
    EXPECT_EQ("[\n"
              "   POINTER = NULL\n"
              "   POINTER = 0xbeef\n"
              "]\n", out.str());

    std::ostringstream flat;
    kemb::Printer      oneLine(&flat, 0, -1);
    oneLine.start();
    oneLine.printPointerAttribute(nullptr);
    oneLine.end();
    EXPECT_EQ("[ POINTER = NULL ]", flat.str());
}

TEST(PrinterTest, EmptyValuePrintsOnlyTheBrackets)
{
    std::ostringstream out;
    kemb::Printer      printer(&out, 0, -1);
    printer.start();
    printer.end();
    // The single space is the closing indentation of one-line mode, written by end.
    EXPECT_EQ("[ ]", out.str());
}

}  // close unnamed namespace
