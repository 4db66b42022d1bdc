/*
 * Parses criteria with a fresh or shared `HandlerTest` runtime and checks the row id together with
 * the value. `describe` turns a value into one string, so that a single table covers numbers,
 * texts, logicals, nil and errors. The later tests look at what the table cannot show: the
 * function named in an error, where a keyword ends, and a view that stops inside its buffer.
 */
#include <ryhzx_criterionutil.h>

#include <ryhzx_handlertest.t.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ryhzx::Criterion;
using ryhzx::CriterionUtil;
using ryhzx::HandlerTest;
using ryhzx::Value;

// How a parsed value prints in the table below: "n:<number>", "t:<bytes>",
// "nil", "l:1"/"l:0", "e:<message>".
std::string describe(const Value &value)
{
    // The prefix keeps the number 10 and the text "10" apart. `to_string` writes six decimals,
    // which is why the expected numbers are built with it too.
    switch (value.kind()) {
      case Value::e_NUMBER:  return "n:" + std::to_string(value.number());
      case Value::e_TEXT:    return "t:" + std::string(value.textView());
      case Value::e_NIL:     return "nil";
      case Value::e_LOGICAL: return value.logical() ? "l:1" : "l:0";
      case Value::e_ERROR:   return "e:" + HandlerTest::message(value);
      default:               return "?";
    }
}

TEST(CriterionUtilTest, OperatorsAndValues)
{
    // In "=> 5" only "=" is an operator, so "> 5" is left as a text; a lone "-" holds no digits
    // and reads as 0.
    struct Case {
        std::string text;
        unsigned    id;
        std::string value;
    };
    const std::vector<Case> cases = {
        {">=10", 57, "n:" + std::to_string(10.0)},
        {" <> 3.5 ", 60, "n:" + std::to_string(3.5)},
        {"<=2", 59, "n:" + std::to_string(2.0)},
        {"==x", 55, "t:x"},
        {"!=x", 60, "t:x"},
        {"<1", 58, "n:" + std::to_string(1.0)},
        {">1", 56, "n:" + std::to_string(1.0)},
        {"abc", 55, "t:abc"},
        {"=abc ", 55, "t:abc "},
        {"TRUE", 55, "l:1"},
        {"true", 55, "l:1"},
        {"False rest", 55, "l:0"},
        {"truest", 55, "t:truest"},
        {"nil", 55, "nil"},
        {"nilly", 55, "t:nilly"},
        {"'>5'", 55, "t:>5"},
        {"\"ab\"cd", 55, "t:ab"},
        {"'open", 55, "t:open"},
        {"-", 55, "n:" + std::to_string(0.0)},
        {"-abc", 55, "n:" + std::to_string(0.0)},
        {"12abc", 55, "n:" + std::to_string(12.0)},
        {"=> 5", 55, "t:> 5"},
        {">", 55, "e:Bad condition"},
        {"<=   ", 55, "e:Bad condition"},
        {"", 55, "e:Empty condition"},
        {" \t ", 55, "e:Empty condition"},
        {"<[1]", 55, "e:Bad value for comparison"},
    };
    for (const Case &c : cases) {
        // Declared before `parsed`, so the runtime that supplies the texts is destroyed after the
        // value that uses them.
        HandlerTest     t;
        const Criterion parsed = CriterionUtil::parse(c.text, &t.runtime());
        EXPECT_EQ(c.id, parsed.functionId) << c.text;
        EXPECT_EQ(c.value, describe(parsed.value)) << c.text;
    }
}

TEST(CriterionUtilTest, ErrorsNameTheWholeCriterion)
{
    HandlerTest t;
    for (const std::string text : {"<[1]", "  >  ", ""}) {
        const Value v = t.values().text(text);
        const Criterion parsed = CriterionUtil::parse(v.text(), &t.runtime());
        ASSERT_TRUE(parsed.value.isError()) << text;
        // Stops the test here when there is no frame, before the function name is asked for.
        ASSERT_NE(nullptr, parsed.value.error().frame()) << "always a frame";
        EXPECT_EQ(text, HandlerTest::function(parsed.value));
        EXPECT_EQ(55u, parsed.functionId);
    }
}

TEST(CriterionUtilTest, KeywordsEndAtTheEndOrABlank)
{
    EXPECT_TRUE(CriterionUtil::matchesKeyword("nil", "NiL", 0));
    EXPECT_TRUE(CriterionUtil::matchesKeyword("nil", "x nil more", 2));
    EXPECT_FALSE(CriterionUtil::matchesKeyword("nil", "nil\t", 0))
        << "only byte 32 ends a keyword";
    EXPECT_FALSE(CriterionUtil::matchesKeyword("nil", "ni", 0));
    // Position 4 lies past the end of three bytes and must give false, not a read out of range.
    EXPECT_FALSE(CriterionUtil::matchesKeyword("nil", "nil", 4));
}

TEST(CriterionUtilTest, NumbersStopAtTheEndOfTheText)
{
    // A view cut inside a longer buffer: the digits after the cut are not
    // read.
    HandlerTest             t;
    // A named string, since the view below would dangle on a temporary.
    const std::string       buffer = "<123456";
    // The view holds "<12", but "3456" follows in memory with no NUL between, so a strtod on the
    // buffer itself would give 123456.
    const Criterion parsed = CriterionUtil::parse(std::string_view(buffer).substr(0, 3),
                                                  &t.runtime());
    EXPECT_EQ(58u, parsed.functionId);
    EXPECT_EQ(12.0, parsed.value.number());
}

}  // namespace
