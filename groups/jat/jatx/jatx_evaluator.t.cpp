/*
 * Checks the evaluator from outside, mostly by comparing printed values of small expressions.
 * Fixture supplies the functions and variables to bind against, and its value method takes a
 * source through compile, bind, evaluate and print with a new evaluator each time. Handlers and
 * getters share calls, x and traced with the tests through the captured fixture, so it must stay
 * in place while an evaluator bound to it runs. Tests that need states, messages, allocation
 * counts or a hand-made program drive an Evaluator directly.
 */
#include <jatx_evaluator.h>

#include <jatx_parser.h>

#include <jatx_sequence.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_value.h>
#include <jatx_valueutil.h>

#include <kemd_manageddatum.h>
#include <kemdfp_decimalcore.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {
namespace evaluatortest {

using jatx::Evaluator;
using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;

// A sequence owning copies of its elements in the evaluation allocator, as
// a tuple does.
class TestTuple : public jatx::Sequence {
  public:
    // Copying is needed because the handler that builds the tuple then overwrites args[0], the
    // first element's own slot. An empty tuple still asks for room for one element, so the request
    // is never for zero bytes. Nothing here frees the block; it goes with the allocator.
    TestTuple(const Datum *elements, int count, kyrma::Allocator *allocator)
    : d_elements_p(static_cast<Datum *>(
          allocator->allocate(sizeof(Datum) * std::size_t(count ? count : 1))))
    , d_count(count)
    {
        for (int i = 0; i < count; ++i) {
            d_elements_p[i] = elements[i];
        }
    }
    int   size() const override { return d_count; }
    // The allocator is not used, which is why print can pass null. The index must be within 0 and
    // size() - 1.
    Datum *at(Datum *result, int index, kyrma::Allocator *) const override
    {
        *result = d_elements_p[index];
        return result;
    }

  private:
    Datum *d_elements_p;
    int    d_count;
};

// The functions and variables the tests bind against.
struct Fixture {
    int                        calls = 0;    // of f()
    // The expected values in the tests count on this start value; "x + 1" is 3 because of it.
    double                     x     = 2;
    // One entry for each call of a trace handler, in the order of the calls.
    std::vector<std::string>   traced;
    jatx::SimpleResolver       functions;

    // Each handler finds its arguments from args[0] on and leaves its result in args[0]. Those
    // that capture this refer to this very object, so a copy of the fixture would still count and
    // read in the first one.
    Fixture()
    {
        functions.addFunction("+", 2, [](Datum *args, int, kyrma::Allocator *a) {
            for (int i = 0; i < 2; ++i) {
                // A double is used as it is and anything else is converted. The sum reads args[i]
                // after a success, so the converted number is expected there; result is used only
                // for the error of a failed conversion.
                if (!ValueUtil::isNumber(args[i])
                    || args[i].type() != Datum::e_DOUBLE) {
                    Datum result;
                    if (!ValueUtil::toNumber(&result, &args[i], Datum::e_DOUBLE, a)) {
                        // The error becomes the value of the sum: "'a' + 1" gives #VALUE! and "err
                        // + 1" passes on #DIV/0!. The left operand is tried first, so its error
                        // wins over one on the right.
                        args[0] = result;
                        return;
                    }
                }
            }
            args[0] = Datum::createDouble(args[0].theDouble() + args[1].theDouble());
        });
        functions.addFunction("=", 2, [](Datum *args, int, kyrma::Allocator *) {
            args[0] = Datum::createBoolean(args[0] == args[1]);
        });
        // The counter shows whether a branch ran at all, which the value of the expression alone
        // could not tell.
        functions.addFunction("f", 0, [this](Datum *args, int, kyrma::Allocator *) {
            ++calls;
            args[0] = Datum::createDouble(7);
        });
        // Registered with -1 and called below with one, two and three arguments; the handler
        // relies on count. The tuple is built in memory of the evaluation allocator and its
        // destructor is never run.
        functions.addFunction("[", -1, [](Datum *args, int count, kyrma::Allocator *a) {
            void *block = a->allocate(sizeof(TestTuple));
            args[0] = Datum::createUdt(new (block) TestTuple(args, count, a),
                                       Value::e_SEQUENCE);
        });
        // The datum points at static storage, so no allocation is made. The cast only satisfies
        // the pointer type of createUdt; the text is not written to.
        functions.addFunction("s", 0, [](Datum *args, int, kyrma::Allocator *) {
            static const char k_TEXT[] = "a static text";
            args[0] = Datum::createUdt(const_cast<char *>(k_TEXT), Value::e_STATIC_TEXT);
        });
        // The local string ends with the call, so its bytes are copied into the evaluation
        // allocator. The argument is read as a double without conversion, so sources must pass a
        // plain number such as 300.
        functions.addFunction("long", 1, [](Datum *args, int, kyrma::Allocator *a) {
            const std::string text(std::size_t(args[0].theDouble()), 'z');
            args[0] = Datum::copyString(text, a);
        });
        functions.addFunction("count", -1, [](Datum *args, int count, kyrma::Allocator *) {
            args[0] = Datum::createInteger(count);
        });
        functions.addFunction("__RSUBSCRIPT", 3, [](Datum *args, int, kyrma::Allocator *a) {
            // The variable through its reference, then the two parts.
            ASSERT_EQ(Value::e_VARIABLE_REFERENCE, ValueUtil::effectiveType(args[0]));
            const auto *getter = static_cast<const jatx::VariableGetter *>(
                args[0].theUdt().data());
            const double value = (*getter)(a).theDouble();
            // A part that is not a double counts as -1, which makes its absence visible in the
            // digits. With the variable at 3, "A1[1]:B2[2]" gives 300 + 10 + 2 = 312, and
            // "A1:B2[2]" gives 300 - 10 + 2 = 292.
            const double first = args[1].type() == Datum::e_DOUBLE ? args[1].theDouble() : -1;
            const double second = args[2].type() == Datum::e_DOUBLE ? args[2].theDouble() : -1;
            args[0] = Datum::createDouble(value * 100 + first * 10 + second);
        });
        // Receives a value and the text it came from. args[0] is left untouched, so the traced
        // value goes on as the result of the call.
        functions.addFunction("__TRACE", 2, [this](Datum *args, int, kyrma::Allocator *) {
            std::ostringstream out;
            out << ValueUtil::stringValue(args[1]) << '=';
            print(out, args[0]);
            traced.push_back(out.str());
        });
        // The form with one argument has no text to name and is told apart in the log by the word
        // "result".
        functions.addFunction("__TRACE", 1, [this](Datum *args, int, kyrma::Allocator *) {
            std::ostringstream out;
            print(out, args[0]);
            traced.push_back("result " + out.str());
        });
        // Reads the member at each call, so a test can change x between runs without binding
        // again.
        functions.addVariable("x", [this](kyrma::Allocator *) {
            return Datum::createDouble(x);
        });
        // The colon is part of the name: the whole range is resolved as one variable.
        functions.addVariable("A1:B2", [](kyrma::Allocator *) {
            return Datum::createDouble(3);
        });
        functions.addVariable("err", [](kyrma::Allocator *) {
            return ValueUtil::makeError(Value::e_DIV0);
        });
    }

    // The suffixes i, L and d keep integers, 64-bit integers and decimals apart from doubles, so a
    // comparison of texts also checks the type. Text is quoted, which separates 'nil' from nil.
    static void print(std::ostream &out, const Datum &value)
    {
        switch (ValueUtil::effectiveType(value)) {
          case Datum::e_ERROR: Value::printError(out, value.theError().code()); break;
          case Datum::e_BOOLEAN: out << (value.theBoolean() ? "true" : "false"); break;
          case Datum::e_NIL: out << "nil"; break;
          case Datum::e_INTEGER: out << value.theInteger() << 'i'; break;
          case Datum::e_INTEGER64: out << value.theInteger64() << 'L'; break;
          case Datum::e_DOUBLE: out << value.theDouble(); break;
          case Datum::e_DECIMAL64: {
            char text[kemdfp::DecimalCore::k_TEXT_SIZE_64];
            out << kemdfp::DecimalCore::toText(value.theDecimal64(), text) << 'd';
            break;
          }
          case Value::e_SEQUENCE: {
            const auto *sequence = static_cast<const jatx::Sequence *>(value.theUdt().data());
            out << '[';
            for (int i = 0; i < sequence->size(); ++i) {
                Datum element;
                // Elements are printed by the same function, so nested sequences come out as
                // nested brackets. The comma goes before each element but the first.
                print(out << (i ? "," : ""), *sequence->at(&element, i, nullptr));
            }
            out << ']';
            break;
          }
          default:
            // Text has more than one representation, among them the static text of s(), so it is
            // tested by isText instead of by a case for each type.
            if (ValueUtil::isText(value)) {
                out << '\'' << ValueUtil::stringValue(value) << '\'';
            }
            else {
                out << '?';
            }
            break;
        }
    }

    // The value of `source`, printed, evaluated once in the evaluator's
    // arena.
    std::string value(std::string_view source, bool trace = false)
    {
        Evaluator evaluator;
        if (0 != evaluator.compile(source, trace)) {
            return "compile failed";
        }
        if (0 != evaluator.bind(&functions)) {
            // Only the first message is returned, even when several references failed.
            return "bind failed: " + std::string(evaluator.errors().front().message);
        }
        std::ostringstream out;
        // The value may point into the arena, so it is turned into text before the release.
        print(out, evaluator.evaluate(&evaluator.arena()));
        evaluator.arena().release();
        return out.str();
    }
};

std::string printed(const Datum &value)
{
    std::ostringstream out;
    Fixture::print(out, value);
    return out.str();
}

// One evaluator is led through every state, so each step also shows that nothing of the step
// before is left over. A null allocator will do wherever the answer is an error of the state, as
// no program runs then.
TEST(EvaluatorTest, StatesAndTheirErrorValues)
{
    Fixture   fixture;
    Evaluator evaluator;
    EXPECT_EQ(Evaluator::e_NOT_COMPILED, evaluator.state());
    EXPECT_EQ("#Error(-1)", printed(evaluator.evaluate(nullptr)));
    EXPECT_EQ(-1, evaluator.bind(&fixture.functions));  // nothing to bind

    EXPECT_EQ(0, evaluator.compile("x + 1"));
    EXPECT_EQ(Evaluator::e_NOT_BOUND, evaluator.state());
    EXPECT_EQ("#Error(-2)", printed(evaluator.evaluate(nullptr)));

    EXPECT_EQ(0, evaluator.bind(&fixture.functions));
    EXPECT_EQ(Evaluator::e_READY, evaluator.state());
    EXPECT_EQ("3", printed(evaluator.evaluate(&evaluator.arena())));

    // A successful compile replaces the program: bind again.
    EXPECT_EQ(0, evaluator.compile("x"));
    EXPECT_EQ("#Error(-2)", printed(evaluator.evaluate(nullptr)));

    EXPECT_EQ(5, evaluator.compile("1 +"));
    EXPECT_EQ(Evaluator::e_COMPILE_FAILED, evaluator.state());
    EXPECT_EQ(nullptr, evaluator.program());
    EXPECT_EQ("#SYNTAX!", printed(evaluator.evaluate(nullptr)));
    ASSERT_EQ(1U, evaluator.errors().size());
    EXPECT_EQ("primary expected", evaluator.errors()[0].message);
    // With no program bind returns before it clears the errors, so the parse message must still be
    // there.
    EXPECT_EQ(5, evaluator.bind(&fixture.functions));  // changes nothing
    EXPECT_EQ(1U, evaluator.errors().size());

    EXPECT_EQ(0, evaluator.compile("foo(1)"));
    EXPECT_TRUE(evaluator.errors().empty());  // cleared by the compile
    EXPECT_EQ(6, evaluator.bind(&fixture.functions));
    EXPECT_EQ(Evaluator::e_BIND_FAILED, evaluator.state());
    ASSERT_EQ(1U, evaluator.errors().size());
    EXPECT_EQ("foo: undefined function", evaluator.errors()[0].message);
    EXPECT_EQ(0, evaluator.errors()[0].position);
    EXPECT_EQ("#NAME!", printed(evaluator.evaluate(nullptr)));
}

TEST(EvaluatorTest, BindReportsEveryUnresolvedReference)
{
    // In the order the code refers to them: variables first, then each
    // (function, count), a call after its arguments.
    jatx::StackResolver nothing;
    Evaluator           evaluator;
    // Three variables are reported for six mentions: A shares the slot of a, and the later c and d
    // repeat earlier ones. b appears twice, at 4 for one argument and at 22 for two, while b(d)
    // reuses the first slot. The first + stands at 2 but follows b, whose call is an argument of
    // it.
    ASSERT_EQ(0, evaluator.compile("a + b(c) + A + b(d) + b(c, d)"));
    EXPECT_EQ(6, evaluator.bind(&nothing));
    std::vector<std::string> messages;
    for (const jatx::ParseError &error : evaluator.errors()) {
        messages.push_back(std::to_string(error.position) + ":"
                           + std::string(error.message));
    }
    EXPECT_EQ((std::vector<std::string>{
                  "0:a: undefined name", "6:c: undefined name",
                  "17:d: undefined name", "4:b: undefined function",
                  "2:+: undefined function", "22:b: undefined function"}),
              messages);

    // The codes 9 and 4 are none of those bind tells apart, so both must end in the general
    // message.
    class Odd : public jatx::Resolver {
      public:
        int resolveVariable(jatx::VariableGetter *, const char *) override
        {
            return 9;
        }
        int resolveFunction(jatx::FunctionHandler *, const char *name,
                            int) override
        {
            return std::string(name) == "round" ? e_ARITY_MISMATCH : 4;
        }
    } odd;
    ASSERT_EQ(0, evaluator.compile("round(v) + g()"));
    EXPECT_EQ(6, evaluator.bind(&odd));
    messages.clear();
    for (const jatx::ParseError &error : evaluator.errors()) {
        messages.push_back(std::string(error.message));
    }
    EXPECT_EQ((std::vector<std::string>{"v: could not resolve",
                                        "round: argument count mismatch",
                                        "g: could not resolve",
                                        "+: could not resolve"}),
              messages);
}

TEST(EvaluatorTest, TooComplexExpressions)
{
    std::string text = "[";
    // Each name is different and so needs a slot of its own, but a call instruction has one byte
    // for the slot, enough for 256. The text itself parses, so the only message is the one for a
    // failed compilation.
    for (int i = 0; i < 300; ++i) {
        text += (i ? ",f" : "f") + std::to_string(i) + "()";
    }
    Evaluator evaluator;
    EXPECT_EQ(5, evaluator.compile(text + "]"));
    ASSERT_EQ(1U, evaluator.errors().size());
    EXPECT_EQ("Expression is too complex", evaluator.errors()[0].message);
    EXPECT_EQ(0, evaluator.errors()[0].position);
    EXPECT_EQ("#SYNTAX!", printed(evaluator.evaluate(nullptr)));
}

TEST(EvaluatorTest, ValuesOfExpressions)
{
    Fixture fixture;
    // Some rows sit at the edge of a type. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, and 0x80000000 is 2^31, one more than a 32-bit integer can, so both become 64-bit. In
    // "x := x + 1; x + x" the right side reads the fixture's 2 and the body reads the local 3,
    // giving 6.
    struct Case {
        int              line;
        std::string_view source;
        std::string_view value;
    } cases[] = {
        {__LINE__, "1",                       "1"},
        {__LINE__, "x + 1",                   "3"},
        {__LINE__, "5i",                      "5i"},
        {__LINE__, "9007199254740993",        "9007199254740993L"},
        {__LINE__, "0x80000000",              "2147483648L"},
        {__LINE__, "1.25d",                   "1.25d"},
        {__LINE__, "nil",                     "nil"},
        {__LINE__, "'text' ",                 "'text'"},
        {__LINE__, R"('a\0b')",               "'a'"},
        {__LINE__, "'a longer text than six'", "'a longer text than six'"},
        {__LINE__, "99999999999999999999i",   "#BADNUM!"},
        {__LINE__, "err",                     "#DIV/0!"},
        {__LINE__, "err + 1",                 "#DIV/0!"},
        {__LINE__, "'a' + 1",                 "#VALUE!"},
        {__LINE__, "s()",                     "'a static text'"},
        {__LINE__, "[1, [x, 'y'], nil]",      "[1,[2,'y'],nil]"},
        {__LINE__, "count(1, 2, 3)",          "3i"},
        {__LINE__, "A1:B2",                   "3"},
        {__LINE__, "A1[1]:B2[2]",             "312"},
        {__LINE__, "A1:B2[2]",                "292"},
        {__LINE__, "IF(1, 'yes', f())",       "'yes'"},
        {__LINE__, "IF(0, f(), 'no')",        "'no'"},
        {__LINE__, "IF(true, 1, 2)",          "1"},
        {__LINE__, "IF(1L, 1, 2)",            "1"},
        {__LINE__, "IF(0.0d, 1, 2)",          "2"},
        {__LINE__, "IF('s', f(), f())",       "#VALUE!"},
        {__LINE__, "IF(err, f(), f())",       "#DIV/0!"},
        {__LINE__, "IF(nil, 1, 2)",           "#VALUE!"},
        {__LINE__, "AND(true, 1, 2.5)",       "true"},
        {__LINE__, "AND(false, f())",         "false"},
        {__LINE__, "AND('s', f())",           "#VALUE!"},
        {__LINE__, "AND(1, err)",             "#DIV/0!"},
        {__LINE__, "1 && 0",                  "false"},
        {__LINE__, "OR(0, false, 3)",         "true"},
        {__LINE__, "OR(0, false)",            "false"},
        {__LINE__, "OR(1, f())",              "true"},
        {__LINE__, "0 || 's'",                "#VALUE!"},
        {__LINE__, "CASE(3)",                 "3"},
        {__LINE__, "CASE(false, 1, true, 2, 3)", "2"},
        {__LINE__, "CASE(0, 1, 0, 2, 3)",     "3"},
        {__LINE__, "CASE(1, 'first', f(), 2, 3)", "'first'"},
        {__LINE__, "CASE('c', 1, 2)",         "#VALUE!"},
        {__LINE__, "SWITCH(1, 1, 'one', 'other')", "'one'"},
        {__LINE__, "SWITCH(2, 1, 'one', 2, 'two', 'other')", "'two'"},
        {__LINE__, "SWITCH(5, 1, 'one', 'other')", "'other'"},
        {__LINE__, "SWITCH(f(), 'd')",        "'d'"},
        {__LINE__, "y := x + 1; y + y",       "6"},
        {__LINE__, "x := x + 1; x + x",       "6"},
    };
    for (const Case &c : cases) {
        // Reset for each row, so that a call of f() is reported for the row that made it. Even
        // "SWITCH(f(), 'd')" must not call it: with a default alone there is nothing to compare.
        fixture.calls = 0;
        EXPECT_EQ(c.value, fixture.value(c.source)) << "line " << c.line;
        EXPECT_EQ(0, fixture.calls) << "line " << c.line;  // f() never ran
    }
}

TEST(EvaluatorTest, TheDeepestTreesCompileAndRun)
{
    Fixture     fixture;
    std::string sum = "1";
    // Each "+1" puts one more level on the tree, so starting at 1 gives a tree of exactly the
    // greatest height and a value equal to it, 1024.
    for (int i = 1; i < jatx::ParseTree::k_MAX_HEIGHT; ++i) {
        sum += "+1";
    }
    EXPECT_EQ("1024", fixture.value(sum));
    std::string nested;
    // Here the depth is on the right: each x waits while the bracket after it is computed. With x
    // at 2, 256 levels around the 0 add up to 512.
    for (int i = 0; i < jatx::Parser::k_MAX_NESTING; ++i) {
        nested += "(x+";
    }
    nested += "0";
    for (int i = 0; i < jatx::Parser::k_MAX_NESTING; ++i) {
        nested += ")";
    }
    EXPECT_EQ("512", fixture.value(nested));
    // One term more makes the tree one level too high, which must fail at compile time and not
    // during the run.
    EXPECT_EQ("compile failed", fixture.value(sum + "+1"));
}

TEST(EvaluatorTest, ALetValueIsComputedOnce)
{
    Fixture fixture;
    EXPECT_EQ("14", fixture.value("v := f(); v + v"));
    EXPECT_EQ(1, fixture.calls);
    fixture.calls = 0;
    // One call is for the value being compared and one for the chosen result. Comparing with 7
    // must not call f() again.
    EXPECT_EQ("7", fixture.value("SWITCH(f(), 7, f(), 1)"));
    EXPECT_EQ(2, fixture.calls);
}

TEST(EvaluatorTest, VariablesAreReadAtEachEvaluation)
{
    Fixture   fixture;
    Evaluator evaluator;
    ASSERT_EQ(0, evaluator.compile("x + x"));
    ASSERT_EQ(0, evaluator.bind(&fixture.functions));
    // Bound once and run three times. Doubling a double is exact for these values, so they can be
    // compared for equality.
    for (double value : {1.0, -2.5, 100.0}) {
        fixture.x = value;
        EXPECT_EQ(2 * value, evaluator.evaluate(&evaluator.arena()).theDouble());
        evaluator.arena().release();
    }
}

TEST(EvaluatorTest, TracedEvaluation)
{
    Fixture fixture;
    EXPECT_EQ("'ok'", fixture.value("v := x + 1; IF(v, 'ok', 'no')", true));
    // Literals have no entry of their own: neither 1 nor 'ok' is logged by itself. The branch not
    // taken leaves no trace, and the last entry comes from the handler with one argument.
    EXPECT_EQ((std::vector<std::string>{"x=2", "x + 1=3", "v=3", "v=3",
                                        "IF(v, 'ok', 'no')='ok'", "result 'ok'"}),
              fixture.traced);
}

TEST(EvaluatorTest, MaterializedResultsOutliveTheArena)
{
    Fixture              fixture;
    // Both allocators are declared outside the block, so that the evaluator and the kept result
    // are destroyed before their blocks are counted.
    kyrma::TestAllocator upstream;
    kyrma::TestAllocator kept;
    {
        Evaluator evaluator(&upstream);
        ASSERT_EQ(0, evaluator.compile("[long(300), s(), [x]]"));
        ASSERT_EQ(0, evaluator.bind(&fixture.functions));
        kemd::ManagedDatum result(&kept);
        ValueUtil::materialize(&result, evaluator.evaluate(&evaluator.arena()));
        // Released before the result is read, so that the checks below look at the copy after the
        // arena's storage is gone.
        evaluator.arena().release();
        const kemd::DatumArrayRef a = result.datum().theArray();
        ASSERT_EQ(3, a.length());
        EXPECT_EQ(std::string(300, 'z'), a[0].theString());
        // Static text arrives as an ordinary string and a sequence as an array, also when nested,
        // so the kept value needs neither this fixture's types nor the evaluator.
        EXPECT_EQ("a static text", a[1].theString());
        EXPECT_EQ(2.0, a[2].theArray()[0].theDouble());
    }
    EXPECT_EQ(0, upstream.numBlocksInUse());
    EXPECT_EQ(0, kept.numBlocksInUse());
}

TEST(EvaluatorTest, NoHeapAllocationOnceTheArenaIsWarm)
{
    Fixture              fixture;
    kyrma::TestAllocator upstream;
    Evaluator            evaluator(&upstream);
    ASSERT_EQ(0, evaluator.compile("IF(x + 1 + x, [x, 'text'], 0)"));
    ASSERT_EQ(0, evaluator.bind(&fixture.functions));
    // The first run is left out of the count, as it may take blocks that later runs use again.
    evaluator.evaluate(&evaluator.arena());
    evaluator.arena().release();
    const std::int64_t before = upstream.numAllocations();
    for (int i = 0; i < 100; ++i) {
        // x + 1 + x is at least 1 for every i from 0 on, so each round takes the branch that
        // builds a sequence.
        fixture.x = i;
        evaluator.evaluate(&evaluator.arena());
        evaluator.arena().release();
    }
    EXPECT_EQ(before, upstream.numAllocations());  // all within the buffer

    // Past the buffer, a rewound arena keeps its blocks.
    ASSERT_EQ(0, evaluator.compile("long(1000)"));
    ASSERT_EQ(0, evaluator.bind(&fixture.functions));
    evaluator.evaluate(&evaluator.arena());
    evaluator.arena().rewind();
    // Taken after one run and a rewind, when the arena already has the blocks a text of 1000
    // characters needs; the loop must manage with those.
    const std::int64_t warm = upstream.numAllocations();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(1000U, ValueUtil::stringValue(
                             evaluator.evaluate(&evaluator.arena())).size());
        evaluator.arena().rewind();
    }
    EXPECT_EQ(warm, upstream.numAllocations());
}

const char *s_violationText = nullptr;
const char *s_violationFile = nullptr;

// The handler returns instead of stopping the process, so the run goes on to its error value. It
// keeps only the pointers, which is enough for a literal and a __FILE__ text.
void recordViolation(const char *text, const char *file, int)
{
    s_violationText = text;
    s_violationFile = file;
}

TEST(EvaluatorTest, CorruptBytecodeIsAContractViolation)
{
    kyrma::ManagedPtr<jatx::Program> program =
        kyrma::ManagedPtrUtil::make<jatx::Program>(nullptr, nullptr);
    // One push before the unknown byte, so a depth of one is enough. The byte 99 lies beyond the
    // last opcode, and the return after it must not be reached.
    program->maxStackDepth = 1;
    program->code          = {jatx::Opcode::e_PUSH_NIL, 99, jatx::Opcode::e_RETURN};
    Evaluator evaluator;
    evaluator.adoptProgram(std::move(program));
    EXPECT_EQ(Evaluator::e_NOT_BOUND, evaluator.state());
    jatx::StackResolver nothing;
    // The program refers to no names, so binding succeeds with an empty resolver: the bytes are
    // not judged until the run.
    ASSERT_EQ(0, evaluator.bind(&nothing));

    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&recordViolation);
    const Datum result = evaluator.evaluate(&evaluator.arena());
    // Put back before the checks, so that a later violation is handled as usual.
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_STREQ("!\"Corrupt bytecode!\"", s_violationText);
    // Only a part of the path is looked for, since __FILE__ can carry a prefix that depends on the
    // build.
    EXPECT_NE(nullptr, std::strstr(s_violationFile, "groups/jat/jatx/jatx_evaluator"));
    EXPECT_EQ(Datum::e_ERROR, result.type());  // the run stopped there
}

}  // namespace evaluatortest
}  // close unnamed namespace
