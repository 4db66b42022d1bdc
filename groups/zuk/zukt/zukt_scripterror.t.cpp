/*
 * Pins the exact text of a printed script error and the memory behaviour of copies. Most cases
 * build an error, print it and compare whole strings, so a change in spacing, order or number
 * format shows up at once. The copy test uses two allocators to tell the original's blocks from
 * the copy's.
 */
#include <zukt_scripterror.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

using zukt::ScriptError;
using zukt::StackFrame;

std::string printed(const ScriptError &error)
{
    std::ostringstream out;
    out << error;
    return out.str();
}

TEST(ScriptErrorTest, DefaultsPrintNothing)
{
    const ScriptError error;
    EXPECT_TRUE(error.message().empty());
    EXPECT_FALSE(error.scriptName());
    EXPECT_EQ(0, error.line());
    EXPECT_EQ(-1, error.column());
    EXPECT_TRUE(error.stack().empty());
    EXPECT_EQ("", printed(error));
}

TEST(ScriptErrorTest, AnAnonymousFrameWithoutScriptAndANamedFrame)
{
    ScriptError error;
    error.setMessage("Uncaught Error: boom");
    // Both new frames start with no script and no function; the first is left that way and so
    // prints without parentheses.
    error.stack().resize(2);
    error.stack()[1].setFunctionName("onLoad");
    error.stack()[1].setScriptName("main.js");
    error.stack()[1].setLine(12);
    error.stack()[1].setColumn(5);
    EXPECT_EQ("Uncaught Error: boom\n"
              "    at <unknown script>\n"
              "    at onLoad (main.js:12:5)\n",
              printed(error));
}

TEST(ScriptErrorTest, ScriptPositionAndFramesInDecimal)
{
    ScriptError error;
    error.setScriptName("lib.js");
    error.setLine(30);
    error.setColumn(-1);
    StackFrame frame(error.get_allocator());
    frame.setScriptName("lib.js");
    frame.setLine(31);
    frame.setColumn(2);
    // push_back copies the frame, so changing `frame` afterwards leaves the stored one alone.
    error.stack().push_back(frame);
    frame.setFunctionName("new Widget");
    frame.resetScriptName();
    error.stack().push_back(frame);

    std::ostringstream out;
    // Under std::hex an ordinary insertion of 30 would give 1e.
    out << std::hex << std::showpos;  // numbers stay plain decimal
    error.print(out);
    EXPECT_EQ("    at lib.js:30:-1\n"
              "    at lib.js:31:2\n"
              "    at new Widget (<unknown script>)\n",
              out.str());
}

TEST(ScriptErrorTest, FormatGivesThePrintedText)
{
    kyrma::TestAllocator ta;
    ScriptError          error(&ta);
    error.setMessage("a message that does not fit any small buffer at all");
    error.setScriptName("the script.js");
    error.setLine(1);
    error.setColumn(0);

    std::pmr::string text(&ta);
    ScriptError::format(&text, error);
    EXPECT_EQ(printed(error), std::string_view(text));

    // A text past the stack arena.
    error.setMessage(std::string(3000, 'm'));
    ScriptError::format(&text, error);
    EXPECT_EQ(printed(error), std::string_view(text));
    // 3000 letters and a newline make 3001; the position line adds 25 more, 3026 in all.
    EXPECT_EQ(3001u + std::string("    at the script.js:1:0\n").size(), text.size());
}

TEST(ScriptErrorTest, CopyIsDeepInItsAllocator)
{
    kyrma::TestAllocator a, b;
    {
        ScriptError error(&a);
        error.setMessage("a message long enough to have a block");
        error.setScriptName("a script name long enough for a block");
        error.stack().emplace_back();
        error.stack()[0].setFunctionName("a function name with its block");
        const ScriptError copy(error, &b);
        EXPECT_EQ(printed(error), printed(copy));
        // Equal counts show that the copy made its own blocks in `b` for each part instead of
        // sharing those in `a`.
        EXPECT_EQ(a.numBlocksInUse(), b.numBlocksInUse());

        ScriptError assigned(&b);
        // The target already has `b` as its allocator and must keep it, though the source lives in
        // `a`.
        assigned = error;
        EXPECT_EQ(printed(error), printed(assigned));
    }
    // The scope has ended, so a block left in either allocator would be a leak.
    EXPECT_EQ(0, a.numBlocksInUse());
    EXPECT_EQ(0, b.numBlocksInUse());
}

}  // namespace
