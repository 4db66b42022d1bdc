/*
 * Checks the worksheet functions and the helpers behind them against literal expectations. Most
 * cases call a function through `HandlerTest` by its `FunctionTable` id and look at the value it
 * leaves, a return of 0 going with a result and -1 with an error. Many cases sit in tables whose
 * rows a loop runs one by one. One test leaves the handlers out and drives `RegexUtil` on datums,
 * where memory can be accounted for.
 */
#include <ryhzx_regexfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>

#include <kemd_datum.h>

#include <kyrma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::RegexUtil;
using ryhzx::Value;

// The numbers of a sequence, with -999 for an element that is not a number, so that a comparison
// fails instead of passing over it. Anything but a sequence gives an empty vector.
std::vector<double> regexNumbers(const Value &v)
{
    std::vector<double> out;
    if (v.kind() == Value::e_SEQUENCE && v.sequence()) {
        for (const Value &e : *v.sequence()) {
            out.push_back(e.kind() == Value::e_NUMBER ? e.number() : -999);
        }
    }
    return out;
}

// As `regexNumbers`, for texts: "?" stands for an element of another kind, and none of the
// expected lists holds that text.
std::vector<std::string> splitTexts(const Value &v)
{
    std::vector<std::string> out;
    if (v.kind() == Value::e_SEQUENCE && v.sequence()) {
        for (const Value &e : *v.sequence()) {
            out.push_back(e.kind() == Value::e_TEXT ? std::string(e.textView()) : "?");
        }
    }
    return out;
}

TEST(RegexFunctionsTest, MatchCounts)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        std::vector<Value> arguments;
        double             expected;
    };
    // In "abc" offset 3 is still valid for "$", while 4 is past the text and counts as no match,
    // as do bytes that are not UTF-8. In the last row the thirty a's make "(a+)+$" backtrack over
    // a vast number of ways to divide them; the match limit bounds that work, and 0 is the answer
    // either way, since the text ends in b.
    const std::vector<Case> cases = {
        {{m.text("abc"), m.text("b")}, 1},
        {{m.text("abc"), m.text("(a)(b)")}, 3},
        {{m.text("abc"), m.text("x")}, 0},
        {{m.text("abc"), m.text("a"), m.number(1)}, 0},
        {{m.text("abc"), m.text("c"), m.number(2)}, 1},
        {{m.text("abc"), m.text("c"), m.number(4)}, 0},
        {{m.text("abc"), m.text("$"), m.number(3)}, 1},
        {{m.text("\xff\xfe"), m.text("x")}, 0},
        {{m.text(std::string(30, 'a') + "b"), m.text("(a+)+$")}, 0},
    };
    for (const Case &c : cases) {
        Value r;
        // Fatal on failure, because `number()` below is meant for a number and not for an error
        // value.
        ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCH, c.arguments));
        EXPECT_EQ(c.expected, r.number()) << c.arguments.size();
    }

    struct Bad {
        std::vector<Value> arguments;
        const char        *message;
    };
    // Too few arguments, too many and a first argument of the wrong kind share one message, since
    // the handler tests them in one condition. The text "1" is not accepted as a numeric offset.
    const std::vector<Bad> bad = {
        {{m.text("abc"), m.text("(")}, "match() failed while preparing"},
        {{m.text("abc")}, "regexmatch() accepts 2 or 3 arguments"},
        {{m.text("a"), m.text("a"), m.number(0), m.number(0)},
         "regexmatch() accepts 2 or 3 arguments"},
        {{m.number(1), m.text("a")}, "regexmatch() accepts 2 or 3 arguments"},
        {{m.text("a"), m.text("a"), m.text("1")}, "regexmatch() 3rd arg should be an offset"},
    };
    for (const Bad &b : bad) {
        Value r;
        EXPECT_EQ(-1, t.call(&r, FunctionTable::e_REGEXMATCH, b.arguments));
        EXPECT_EQ(b.message, HandlerTest::message(r));
        // The error keeps the arguments of the call, even when their number is what was wrong.
        EXPECT_EQ(b.arguments.size(), HandlerTest::numArguments(r));
    }
}

TEST(RegexFunctionsTest, MatchPositionsInBytes)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    r;
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION, {m.text("abcbc"), m.text("bc")}));
    EXPECT_EQ((std::vector<double>{2, 2}), regexNumbers(r));
    // From offset 2 the hit at byte 1 is passed over and the one at byte 3 found, hence 4: the
    // offset moves the start of the search, not the origin of the positions.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION,
                        {m.text("abcbc"), m.text("bc"), m.number(2)}));
    EXPECT_EQ((std::vector<double>{4, 2}), regexNumbers(r));
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION, {m.text("abcbc"), m.text("x")}));
    EXPECT_TRUE(r.isNil());
    // The accented letter takes two bytes, so "a" is at byte 2 and its position is 3. The literal
    // is written in two pieces because an "a" right after \xa9 would be read as another hex digit.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION,
                        {m.text("\xc3\xa9" "a"), m.text("a")}));
    EXPECT_EQ((std::vector<double>{3, 1}), regexNumbers(r));
    // Were the offset 2 used, the answer would be {4, 1}.
    ASSERT_EQ(0, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION,
                        {m.text("abab"), m.text("b"), m.number(2), m.number(0)}));
    EXPECT_EQ((std::vector<double>{2, 1}), regexNumbers(r)) << "a fourth argument: offset ignored";

    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION, {m.text("a")}));
    EXPECT_EQ("regexmatch() accepts 2 strings as arguments", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION, {m.text("a"), m.number(1)}));
    EXPECT_EQ("regexmatch() accepts 2 strings as arguments", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION,
                         {m.text("a"), m.text("a"), Value()}));
    EXPECT_EQ("regexmatch() 3rd arg should be an offset", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_REGEXMATCHPOSITION, {m.text("a"), m.text("[")}));
    EXPECT_EQ("match() failed while preparing", HandlerTest::message(r));
}

TEST(RegexFunctionsTest, Replacements)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        const char        *label;
        unsigned           id;
        std::vector<Value> arguments;
        std::string        expected;
    };
    const unsigned          one = FunctionTable::e_REGEXMATCHREPLACE;
    const unsigned          all = FunctionTable::e_REGEXMATCHREPLACEALL;
    // The first "-" of "a-b-c" is at byte 1, before offset 2, which is why the rows with that
    // offset keep it; 2.9 truncates to the same offset. Offsets of -1, 9, 1e10 and NaN leave the
    // text as it is. The "escaped" replacement holds a single backslash once the literal is read.
    const std::vector<Case> cases = {
        {"first", one, {m.text("a-b-c"), m.text("-"), m.text("+")}, "a+b-c"},
        {"all", all, {m.text("a-b-c"), m.text("-"), m.text("+")}, "a+b+c"},
        {"whole match", one, {m.text("a-b"), m.text("-"), m.text("[$&]")}, "a[-]b"},
        {"escaped", all, {m.text("a-b"), m.text("-"), m.text("\\$&")}, "a$&b"},
        {"not rescanned", all, {m.text("ab"), m.text("a"), m.text("$&$&")}, "aab"},
        {"empty matches", all, {m.text("abc"), m.text("x*"), m.text("-")}, "-a-b-c-"},
        {"empty text", all, {m.text(""), m.text("x*"), m.text("-")}, "-"},
        {"offset all", all, {m.text("a-b-c"), m.text("-"), m.text("+"), m.number(2)}, "a-b+c"},
        {"offset first", one, {m.text("a-b-c"), m.text("-"), m.text("+"), m.number(2)}, "a-b+c"},
        {"no match", one, {m.text("abc"), m.text("x"), m.text("+")}, "abc"},
        {"no match all", all, {m.text("abc"), m.text("x"), m.text("+")}, "abc"},
        {"offset below", all, {m.text("a-b"), m.text("-"), m.text("+"), m.number(-1)}, "a-b"},
        {"offset beyond", all, {m.text("a-b"), m.text("-"), m.text("+"), m.number(9)}, "a-b"},
        {"offset beyond first", one, {m.text("a-b"), m.text("-"), m.text("+"), m.number(9)}, "a-b"},
        {"offset past 32 bits", all, {m.text("a-b"), m.text("-"), m.text("+"), m.number(1e10)}, "a-b"},
        {"offset nan", one, {m.text("a-b"), m.text("-"), m.text("+"), m.number(NAN)}, "a-b"},
        {"offset truncated", all, {m.text("a-b-c"), m.text("-"), m.text("+"), m.number(2.9)}, "a-b+c"},
        {"utf-8", all, {m.text("\xc3\xa9-\xc3\xa9"), m.text("\xc3\xa9"), m.text("e")}, "e-e"},
        {"groups are not references", one, {m.text("ab"), m.text("(a)"), m.text("$1")}, "$1b"},
    };
    for (const Case &c : cases) {
        Value r;
        ASSERT_EQ(0, t.call(&r, c.id, c.arguments, true, "regexmatchreplace")) << c.label
            << ": " << HandlerTest::message(r);
        ASSERT_EQ(Value::e_TEXT, r.kind()) << c.label;
        EXPECT_EQ(c.expected, r.textView()) << c.label;
    }

    // Errors: the value error of the datum operation, the adapter's count.
    for (unsigned id : {one, all}) {
        // In turn: a pattern that does not compile, a number as the text, a number as the
        // replacement, a text as the offset.
        for (const std::vector<Value> &args :
             {std::vector<Value>{m.text("a"), m.text("("), m.text("+")},
              std::vector<Value>{m.number(1), m.text("a"), m.text("+")},
              std::vector<Value>{m.text("a"), m.text("a"), m.number(1)},
              std::vector<Value>{m.text("a"), m.text("a"), m.text("+"), m.text("1")}}) {
            Value r;
            EXPECT_EQ(-1, t.call(&r, id, args));
            EXPECT_TRUE(r.isError());
        }
        // Two arguments fit neither of the counts, 3 and 4, that the handlers are set up for.
        Value r;
        EXPECT_EQ(-1, t.call(&r, id, {m.text("a"), m.text("a")}, true, "regexmatchreplace"));
        EXPECT_NE(std::string::npos, HandlerTest::message(r).find("expects 4 arguments"))
            << HandlerTest::message(r);
        // An error passed as the pattern comes back with its own message and is not turned into a
        // value error.
        EXPECT_EQ(-1, t.call(&r, id, {m.text("a"), m.error("g", "gone"), m.text("+")}));
        EXPECT_NE(std::string::npos, HandlerTest::message(r).find("gone"))
            << "an argument's error is the outcome";
    }
}

TEST(RegexFunctionsTest, DatumOperationsDirectly)
{
    kyrma::TestAllocator       allocator;
    {
        // As in the adapter: the call's datums live in an arena.
        kyrma::SequentialAllocator arena(&allocator);
        // A datum does not free its memory when it goes out of scope; the arena returns all of it
        // at the end of the block, including the old text of `args[0]`, which `replaceAll`
        // overwrites without freeing. That is why no block may be in use afterwards.
        kemd::Datum args[3] = {kemd::Datum::copyString("one two three", &arena),
                               kemd::Datum::copyString("t\\w+", &arena),
                               kemd::Datum::copyString("<$&>", &arena)};
        RegexUtil::replaceAll(args, 3, &arena);
        ASSERT_EQ(kemd::Datum::e_STRING, args[0].type());
        EXPECT_EQ("one <two> <three>", args[0].theString());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());

    // -1 is no possible start or length, so the checks below show that `findFirst` wrote both.
    int s = -1, n = -1;
    const kemd::Datum pattern = kemd::Datum::createStringRef("b+", 2, nullptr);
    const kemd::Datum text    = kemd::Datum::createStringRef("abbc", 4, nullptr);
    EXPECT_EQ(1, RegexUtil::findFirst(pattern, text, 0, &s, &n, &allocator));
    EXPECT_EQ(1, s);
    EXPECT_EQ(2, n);
    // Only "c" is left from byte 3; the match at byte 1 lies before the offset.
    EXPECT_EQ(0, RegexUtil::findFirst(pattern, text, 3, &s, &n, &allocator));
    const kemd::Datum bad = kemd::Datum::createStringRef("a(", 2, nullptr);
    EXPECT_EQ(-1, RegexUtil::findFirst(bad, text, 0, &s, &n, &allocator));
    EXPECT_EQ(0, RegexUtil::matchCount("abc", "a", -1, &s, &n, &allocator));
}

TEST(RegexFunctionsTest, Split)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    struct Case {
        std::string              text;
        std::string              delimiter;
        std::vector<std::string> expected;
    };
    // The strings with a zero byte are built with an explicit length, as the plain constructor
    // would stop at the zero. The bytes after it must not count: ",c" is dropped from the text and
    // "x" from the delimiter.
    const std::vector<Case> cases = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a::b:::c", "::", {"a", "b", ":c"}},
        {std::string("a,b\0,c", 6), ",", {"a", "b"}},
        {"a,b", std::string(",\0x", 3), {"a", "b"}},
    };
    for (const Case &c : cases) {
        Value r;
        ASSERT_EQ(0, t.call(&r, FunctionTable::e_SPLIT, {m.text(c.text), m.text(c.delimiter)}));
        // Needed for the empty text above all: `splitTexts` gives an empty vector for anything but
        // a sequence, so the comparison alone could not tell the two apart.
        ASSERT_EQ(Value::e_SEQUENCE, r.kind());
        EXPECT_EQ(c.expected, splitTexts(r)) << c.text;
    }
    Value r;
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SPLIT, {m.text("a"), m.text("")}));
    EXPECT_EQ("split() 'delimiter' argument cannot be an empty string", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SPLIT, {m.text("a")}));
    EXPECT_EQ("split() accepts 2 strings as arguments", HandlerTest::message(r));
    EXPECT_EQ(-1, t.call(&r, FunctionTable::e_SPLIT, {m.text("a"), m.number(1)}));
    EXPECT_EQ("split() accepts 2 strings as arguments", HandlerTest::message(r));
    EXPECT_EQ(2u, HandlerTest::numArguments(r));
}

}  // namespace
