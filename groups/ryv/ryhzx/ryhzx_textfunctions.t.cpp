/*
 * Runs the worksheet text functions by their function-table ids and compares each outcome with a
 * literal. Most tests are tables of `Case` rows: `runCases` makes the call, `outcome` folds a
 * result of whatever kind into one string, and the first character of the expected string also
 * fixes the expected status. Checks that need an error's frame or the parts of a sequence call
 * `HandlerTest` directly. Each test declares its own `HandlerTest` first, since the argument
 * values come from it.
 */
#include <ryhzx_textfunctions.h>

#include <ryhzx_functiontable.h>
#include <ryhzx_handlertest.t.h>
#include <ryhzx_range.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ryhzx_textfunctions_t {

using ryhzx::FunctionTable;
using ryhzx::HandlerTest;
using ryhzx::Value;

// Range of the texts "x", "y" and "z", used to show that "join" accepts a range as well as a
// sequence. An element is made when it is asked for, in the store given to the constructor.
struct LetterRange : ryhzx::Range {
    explicit LetterRange(ryhzx::RuntimeStringStore *store) : d_store_p(store) {}
    unsigned size() const override { return 3; }
    void element(Value *result, kyrma::Allocator *, unsigned index) override
    {
        // Index 0 gives 'x', 1 gives 'y' and 2 gives 'z'; the index must stay below `size()`.
        const char letter = char('x' + index);
        // The length is passed because a single `char` has no terminating NUL.
        result->setText(d_store_p->createString(&letter, 1));
    }
    // Not owned, so the store must outlive the range. `JoiningTexts` declares its `HandlerTest`
    // before the range, which is therefore destroyed first.
    ryhzx::RuntimeStringStore *d_store_p;
};

// A text result as itself, a number as "#" and its digits, a logical as
// "?true" / "?false", an error as "!" and its message.
std::string outcome(const Value &result)
{
    // The prefix keeps the kinds apart: the text "8" gives `8`, the number 8 gives `#8`. A text
    // that itself begins with '#', '?' or '!' would be ambiguous, so no row expects one.
    switch (result.kind()) {
      case Value::e_TEXT: return std::string(result.textView());
      case Value::e_NUMBER: {
        std::ostringstream out;
        // Default stream formatting gives six significant digits, enough for the small whole
        // numbers expected here.
        out << result.number();
        return "#" + out.str();
      }
      case Value::e_LOGICAL: return result.logical() ? "?true" : "?false";
      case Value::e_ERROR: return "!" + HandlerTest::message(result);
      // Nil, a sequence and the remaining kinds end here, and no row expects this string.
      default: return "(other)";
    }
}

// One table row: `id` picks the function, `expected` uses the notation of `outcome`, and `label`
// names the row when a check fails.
struct Case {
    const char        *label;
    unsigned           id;
    std::vector<Value> arguments;
    std::string        expected;
};

// The checks are EXPECT, not ASSERT, so a failing row does not hide the rows after it.
void runCases(HandlerTest &t, const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        Value     result;
        // Each row is called under the name "lstrip", whatever its id. That is why the type errors
        // of "strip" and "trim" say "Argument to lstrip", while messages such as "mid(): ..."
        // carry a fixed name. The `true` asks for error details; without them there would be no
        // message to compare.
        const int status = t.call(&result, c.id, c.arguments, true, "lstrip");
        // A leading '!' means the call must return -1, anything else 0. Indexing an empty
        // `expected` is valid: element 0 is then the terminating NUL, so such a row expects
        // success.
        EXPECT_EQ(c.expected[0] == '!' ? -1 : 0, status) << c.label;
        EXPECT_EQ(c.expected, outcome(result)) << c.label;
    }
}

// "strip" and "trim" differ in what they treat as blank: the first row removes all six blank bytes
// with "strip", while "trim" leaves a vertical tab in place and only turns the tab after it into a
// space.
TEST(TextFunctionsTest, StripTrimAndClean)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Texts with an inner NUL are built with an explicit length, since a plain literal would end
    // at the NUL. For "clean", both bytes of the UTF-8 character lie above 126 and are dropped,
    // leaving "caf"; of the bytes 126, 127, 31 and 32 the first and last stay.
    runCases(t, {
        {"strip of blanks only", FunctionTable::e_STRIP,
         {m.text("\t \v\f\r\n ")}, ""},
        {"lstrip", FunctionTable::e_LSTRIP, {m.text(" \ta b ")}, "a b "},
        {"rstrip", FunctionTable::e_RSTRIP, {m.text(" a b \v")}, " a b"},
        {"strip of a number", FunctionTable::e_STRIP, {m.number(1)},
         "!Argument to lstrip is not of the expected type (string)"},
        {"trim", FunctionTable::e_TRIM, {m.text("  a   b ")}, "a b"},
        {"trim keeps a vertical tab", FunctionTable::e_TRIM,
         {m.text("a\vb\tc")}, "a\vb c"},
        {"trim of separators", FunctionTable::e_TRIM, {m.text(" \r\n\t")}, ""},
        {"trim stops at NUL", FunctionTable::e_TRIM,
         {m.text(std::string("a b\0 c", 6))}, "a b"},
        {"trim of a number", FunctionTable::e_TRIM, {m.number(1)},
         "!Argument to lstrip is not of the expected type."},
        {"clean of UTF-8", FunctionTable::e_CLEAN, {m.text("caf\xc3\xa9")},
         "caf"},
        {"clean of 126 and 127", FunctionTable::e_CLEAN,
         {m.text("~\x7f\x1f ")}, "~ "},
    });
}

// Counts are truncated toward zero before the sign is checked, so -0.5 becomes 0 and is accepted
// while -1 is refused. A number is cut in its text form (3.5 is "3.5", two bytes of it "3."), but
// a logical yields an empty text without an error.
TEST(TextFunctionsTest, Cutting)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // For "mid", start 2 and count 3 take bytes 2 to 4 of "abcdef". Start 4 in a text of three
    // bytes is still valid and gives nothing; start 0 is an error.
    runCases(t, {
        {"left of a number", FunctionTable::e_LEFT,
         {m.number(3.5), m.number(2)}, "3."},
        {"left of a logical", FunctionTable::e_LEFT,
         {m.logical(true), m.number(2)}, ""},
        {"left truncates -0.5", FunctionTable::e_LEFT,
         {m.text("abc"), m.number(-0.5)}, ""},
        {"left with a negative count", FunctionTable::e_LEFT,
         {m.text("abc"), m.number(-1)},
         "!non-negative number of characters needed"},
        {"left with a text count", FunctionTable::e_LEFT,
         {m.text("abc"), m.text("1")},
         "!non-negative number of characters needed"},
        {"right past the length", FunctionTable::e_RIGHT,
         {m.text("abc"), m.number(10)}, "abc"},
        {"right", FunctionTable::e_RIGHT, {m.text("abc"), m.number(2)}, "bc"},
        {"mid", FunctionTable::e_MID,
         {m.text("abcdef"), m.number(2), m.number(3)}, "bcd"},
        {"mid from past the end", FunctionTable::e_MID,
         {m.text("abc"), m.number(4), m.number(1)}, ""},
        {"mid from 0", FunctionTable::e_MID,
         {m.text("abc"), m.number(0), m.number(1)},
         "!mid(): bad starting position"},
        {"mid with a negative count", FunctionTable::e_MID,
         {m.text("abc"), m.number(1), m.number(-1)},
         "!mid(): negative char count not allowed"},
    });
}

// "proper" raises only the first letter of the whole text and lowers the rest, so the second word
// of "hello WORLD" stays small; leading digits are passed over. The "replace" rows show its limit:
// in "abc", start 3 with count 1 covers the last byte, and count 2 would run past it.
TEST(TextFunctionsTest, CaseBuildingAndReplacing)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // Replacing all takes matches that do not overlap: "aaaa" holds two "aa" and becomes "XX". An
    // instance number counts overlapping matches: they start at 1, 2 and 3, so instance 2 gives
    // "aXa", and instance 4 does not exist and leaves the text unchanged. The last row also has an
    // empty second text, which shows that the argument count is checked first.
    runCases(t, {
        {"upper", FunctionTable::e_UPPER, {m.text("ab\xe9z1")}, "AB\xe9Z1"},
        {"lower", FunctionTable::e_LOWER, {m.text("AbC")}, "abc"},
        {"proper", FunctionTable::e_PROPER, {m.text("hello WORLD")},
         "Hello world"},
        {"proper after digits", FunctionTable::e_PROPER, {m.text("12aB")},
         "12Ab"},
        {"rept", FunctionTable::e_REPT, {m.text("ab"), m.number(3)}, "ababab"},
        {"rept 0", FunctionTable::e_REPT, {m.text("ab"), m.number(0)}, ""},
        {"rept too many", FunctionTable::e_REPT,
         {m.text("ab"), m.number(32768)},
         "!rept(): n must be between 0 and not too large"},
        {"rept negative", FunctionTable::e_REPT, {m.text("ab"), m.number(-1)},
         "!rept(): n must be between 0 and not too large"},
        {"replace", FunctionTable::e_REPLACE,
         {m.text("abc"), m.number(3), m.number(1), m.text("XY")}, "abXY"},
        {"replace past the end", FunctionTable::e_REPLACE,
         {m.text("abc"), m.number(3), m.number(2), m.text("X")},
         "!replace(): bad start or count"},
        {"replace with count 0", FunctionTable::e_REPLACE,
         {m.text("abc"), m.number(1), m.number(0), m.text("X")},
         "!replace(): bad start or count"},
        // start + count overflows 32 bits: refused, not wrapped.
        {"replace with a huge count", FunctionTable::e_REPLACE,
         {m.text("abc"), m.number(2), m.number(2147483647), m.text("X")},
         "!replace(): bad start or count"},
        {"substitute all", FunctionTable::e_SUBSTITUTE,
         {m.text("aaaa"), m.text("aa"), m.text("X")}, "XX"},
        {"substitute never searches inserted text", FunctionTable::e_SUBSTITUTE,
         {m.text("ab"), m.text("a"), m.text("aa")}, "aab"},
        {"substitute instance 2", FunctionTable::e_SUBSTITUTE,
         {m.text("aaaa"), m.text("aa"), m.text("X"), m.number(2)}, "aXa"},
        {"substitute instance 4", FunctionTable::e_SUBSTITUTE,
         {m.text("aaaa"), m.text("aa"), m.text("X"), m.number(4)}, "aaaa"},
        {"substitute instance 0", FunctionTable::e_SUBSTITUTE,
         {m.text("a"), m.text("a"), m.text("X"), m.number(0)},
         "!substitute(): instance number must be positive"},
        {"substitute of empty", FunctionTable::e_SUBSTITUTE,
         {m.text("a"), m.text(""), m.text("X")},
         "!substitute(): substituted string cannot be zero length"},
        {"substitute of 2 arguments", FunctionTable::e_SUBSTITUTE,
         {m.text("a"), m.text("")}, "!substitute(): bad number of arguments"},
    });
}

// "find" reports its errors with the "search()" prefix, so both functions expect the same
// messages.
TEST(TextFunctionsTest, SearchingAndComparing)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    const std::string        nul("abc\0de", 6);
    // An empty pattern gives the start plus one, with start 0 taken as 1: 0 gives 2 and 3 gives 4.
    // In an empty text it is not found. "wcscmp" yields the sign only: 'a' is 97 and 'B' is 66,
    // hence 1. "char" truncates 255.9 to 255 before its range check, and "code" reads its byte as
    // unsigned, so 0xe9 gives 233.
    runCases(t, {
        {"search is case-blind", FunctionTable::e_SEARCH,
         {m.text("B"), m.text("abc"), m.number(0)}, "#2"},
        {"find is exact", FunctionTable::e_FIND,
         {m.text("B"), m.text("abc"), m.number(0)},
         "!search(): pattern not found: B"},
        {"search from a start", FunctionTable::e_SEARCH,
         {m.text("a"), m.text("abca"), m.number(2)}, "#4"},
        {"search of empty from 0", FunctionTable::e_SEARCH,
         {m.text(""), m.text("abc"), m.number(0)}, "#2"},
        {"search of empty from 3", FunctionTable::e_SEARCH,
         {m.text(""), m.text("abc"), m.number(3)}, "#4"},
        {"search of empty in empty", FunctionTable::e_SEARCH,
         {m.text(""), m.text(""), m.number(0)},
         "!search(): pattern not found: "},
        {"search past the end", FunctionTable::e_SEARCH,
         {m.text("a"), m.text("abc"), m.number(4)}, "!search(): bad index"},
        {"find with a negative start", FunctionTable::e_FIND,
         {m.text("a"), m.text("abc"), m.number(-1)}, "!search(): bad index"},
        {"wcscmp by bytes", FunctionTable::e_WCSCMP,
         {m.text("a"), m.text("B")}, "#1"},
        {"wcscmp less", FunctionTable::e_WCSCMP,
         {m.text("ab"), m.text("b")}, "#-1"},
        {"exact up to NUL", FunctionTable::e_EXACT,
         {m.text("abc"), m.text(nul)}, "?true"},
        {"exact differs", FunctionTable::e_EXACT,
         {m.text("abc"), m.text("abd")}, "?false"},
        {"char of 255.9", FunctionTable::e_CHAR, {m.number(255.9)}, "\xff"},
        {"char of 256", FunctionTable::e_CHAR, {m.number(256)},
         "!char(): only values in [1..256) allowed"},
        {"char of 0", FunctionTable::e_CHAR, {m.number(0)},
         "!char(): only values in [1..256) allowed"},
        {"code", FunctionTable::e_CODE, {m.text("\xe9x")}, "#233"},
        {"code of empty", FunctionTable::e_CODE, {m.text("")},
         "!code(): string must be at least 1 char long"},
    });
}

// Nil adds nothing to a "concatenate", and a sequence is added in its printed form, "[1,2]".
// "ampersand" chooses by argument kind: two numbers are combined bit by bit (12 is 1100, 10 is
// 1010, giving 1000 or 8), two texts are joined, and a mixed pair is an error.
TEST(TextFunctionsTest, JoiningTexts)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    Value                    range;
    range.setRange(std::make_shared<LetterRange>(t.runtime().stringStore()));
    runCases(t, {
        {"concatenate of kinds", FunctionTable::e_CONCATENATE,
         {m.number(1), Value(), m.logical(true)}, "1true"},
        {"concatenate of a sequence", FunctionTable::e_CONCATENATE,
         {m.sequence({m.number(1), m.number(2)})}, "[1,2]"},
        {"concatenate of nothing", FunctionTable::e_CONCATENATE, {}, ""},
        {"join", FunctionTable::e_JOIN,
         {m.sequence({m.number(1), m.text("a"), m.number(2.5)}), m.text("-")},
         "1-a-2.5"},
        {"join of empty", FunctionTable::e_JOIN, {m.sequence({})}, ""},
        {"join of a range", FunctionTable::e_JOIN, {range, m.text(", ")},
         "x, y, z"},
        {"join of a number", FunctionTable::e_JOIN, {m.number(1)},
         "!join(seq[, sep]) first argument must be a sequence (array)"},
        {"join of 3", FunctionTable::e_JOIN,
         {m.sequence({}), m.text(""), m.text("")},
         "!join(seq[, sep]) bad number of arguments"},
        {"ampersand of numbers", FunctionTable::e_AMPERSAND,
         {m.number(12), m.number(10)}, "#8"},
        {"ampersand of texts", FunctionTable::e_AMPERSAND,
         {m.text("a"), m.text("b")}, "ab"},
        {"ampersand of a number and a text", FunctionTable::e_AMPERSAND,
         {m.number(1), m.text("b")},
         "!Argument 0 is not the expected type. Expected ryhzx::string, but "
         "got: double"},
        {"ampersand of 1", FunctionTable::e_AMPERSAND, {m.text("a")},
         "!invalid arg count"},
    });

    // An error argument without details gets a frame of its own; one with
    // a frame keeps it.
    Value result;
    // Called without a name, so the frame holds the function's own, "concatenate". Arguments count
    // from 0 in the message: the error is the third one, hence "arg 2".
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_CONCATENATE,
                         {m.number(1), m.text("a"), m.error(-1)}));
    EXPECT_EQ("concatenate", HandlerTest::function(result));
    EXPECT_EQ("Error in arg 2", HandlerTest::message(result));
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_CONCATENATE,
                         {m.error("g", "first")}));
    EXPECT_EQ("first", HandlerTest::message(result));
    // With details turned off the error still stops the call, but no frame is added to it.
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_CONCATENATE,
                         {m.error(-1)}, false));
    EXPECT_FALSE(result.error().hasDetails());
    EXPECT_EQ(-1, t.call(&result, FunctionTable::e_JOIN, {}));
    EXPECT_EQ("join", HandlerTest::function(result));
}

// The lead byte sets the length: 0xc3 starts two bytes, 0xe2 three and 0xf0 four.
TEST(TextFunctionsTest, CharsSplitsByLeadByte)
{
    HandlerTest              t;
    const ryhzx::TestValues &m = t.values();
    // The literal "\x80\xf8" "a" is in two pieces because a hex escape takes every hex digit that
    // follows, so an 'a' directly after \xf8 would join the escape.
    struct Split {
        std::string              text;
        std::vector<std::string> parts;
    } splits[] = {
        {"a\xc3\xa9", {"a", "\xc3\xa9"}},
        {"\xe2\x82\xac!", {"\xe2\x82\xac", "!"}},
        {"\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80"}},
        // Bytes that begin no character stand alone.
        {"\x80\xf8" "a", {"\x80", "\xf8", "a"}},
        // A character never runs past the end.
        {"a\xe2\x82", {"a", "\xe2\x82"}},
        // A NUL byte gives an empty text.
        {std::string("a\0b", 3), {"a", "", "b"}},
        {"", {}},
    };
    for (const Split &s : splits) {
        Value result;
        // ASSERT here and on the kind, since the loop below dereferences the sequence.
        ASSERT_EQ(0, t.call(&result, FunctionTable::e_CHARS, {m.text(s.text)}));
        ASSERT_EQ(Value::e_SEQUENCE, result.kind());
        std::vector<std::string> parts;
        for (const Value &part : *result.sequence()) {
            // `emplace_back` because a string is built from a `string_view` only explicitly;
            // `push_back` would not compile.
            parts.emplace_back(part.textView());
        }
        EXPECT_EQ(s.parts, parts) << s.text;
    }
}

}  // namespace
