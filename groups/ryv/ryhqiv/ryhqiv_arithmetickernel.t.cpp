#include <ryhqiv_arithmetickernel.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ryhqiv::Formula;
using ryhqiv::Neighborhood;

const char *const k_INPUTS[] = {"in_a", "in_b", "in_c", "in_d"};

// Four input formulas and a flag (true) in one neighbourhood.
struct Inputs {
    Inputs()
    {
        for (const char *name : k_INPUTS) {
            inputs.push_back(std::make_unique<Formula>(&hood, hood.rootNamespaceId()));
            inputs.back()->setText("1");
            hood.namespaces().addVariable(hood.rootNamespaceId(), name, inputs.back().get());
        }
        flag.setText("true");
        hood.namespaces().addVariable(hood.rootNamespaceId(), "flag", &flag);
    }
    ~Inputs()
    {
        for (const char *name : k_INPUTS) {
            hood.namespaces().removeVariable(hood.rootNamespaceId(), name);
        }
        hood.namespaces().removeVariable(hood.rootNamespaceId(), "flag");
    }

    Neighborhood                          hood;
    std::vector<std::unique_ptr<Formula>> inputs;
    Formula                               flag{&hood, hood.rootNamespaceId()};
};

// An error's message without the places in the text (the machine's
// reference text wraps the expression) and the wrapper's own part.
std::string placeless(std::string_view message)
{
    static const std::regex k_PLACES("line: [0-9]+, col: [0-9]+: |if: arg #1: ");
    return std::regex_replace(std::string(message), k_PLACES, "");
}

// Whether two values are the same: doubles bit for bit, errors by code and
// placeless message, others equal.
bool same(const kemd::Datum &lhs, const kemd::Datum &rhs)
{
    if (lhs.type() == kemd::Datum::e_DOUBLE && rhs.type() == kemd::Datum::e_DOUBLE) {
        return lhs.word() == rhs.word();
    }
    if (lhs.type() == kemd::Datum::e_ERROR && rhs.type() == kemd::Datum::e_ERROR) {
        return lhs.theError().code() == rhs.theError().code()
               && placeless(lhs.theError().message()) == placeless(rhs.theError().message());
    }
    return lhs == rhs;
}

std::string print(const kemd::Datum &value)
{
    std::ostringstream out;
    value.print(out, -1, -1);
    return out.str() + " (word " + std::to_string(value.word()) + ")";
}

TEST(ArithmeticKernel, TakesNumberArithmeticOverOtherFormulasOnly)
{
    struct Case {
        int         line;
        const char *text;
        bool        kernel;
    };
    const Case cases[] = {
        {__LINE__, "in_a * 2 + 1", true},
        {__LINE__, "(in_a - in_b) / (in_c + 0.5)", true},
        {__LINE__, "prev(in_a) * 2", true},
        {__LINE__, "in_a", false},          // no operator: the value as it is
        {__LINE__, "7", false},
        {__LINE__, "in_a ^ 2", false},      // not one of the four
        {__LINE__, "-in_a * 2", true},      // the compile makes it arithmetic
        {__LINE__, "in_a * \"2\"", false},  // a text constant
        {__LINE__, "if(flag, in_a * 2, 0)", false},
        {__LINE__, "abs(in_a) * 2", false},
        {__LINE__, "nosuch * 2", false},  // no such name: the compile's error
    };
    for (const Case &test : cases) {
        Inputs  world;
        Formula formula(&world.hood, world.hood.rootNamespaceId());
        formula.setText(test.text);
        kemd::ManagedDatum value;
        formula.evaluate(&value);
        EXPECT_EQ(test.kernel, formula.runsKernel()) << test.line << ": " << test.text;
    }
}

TEST(ArithmeticKernel, ANewTextDropsTheKernelOfTheOldOne)
{
    Inputs  world;
    Formula formula(&world.hood, world.hood.rootNamespaceId());
    formula.setText("in_a * 2");
    kemd::ManagedDatum value;
    formula.evaluate(&value);
    EXPECT_TRUE(formula.runsKernel());
    EXPECT_EQ(2, value.datum().theDouble());
    formula.setText("3");
    formula.evaluate(&value);
    EXPECT_FALSE(formula.runsKernel());
    EXPECT_EQ(3, value.datum().theDouble());
    formula.setText("in_b / 4");
    formula.evaluate(&value);
    EXPECT_TRUE(formula.runsKernel());
    EXPECT_EQ(0.25, value.datum().theDouble());
}

// A random expression over the inputs: every operator, constants of every
// magnitude, previous values, with and without parentheses (precedence
// decides), and now and then a part no kernel takes.
class ExpressionMaker {
  public:
    explicit ExpressionMaker(unsigned seed) : d_random(seed) {}

    std::string make(int depth)
    {
        if (pick(4) == 0) {
            return chain(1 + pick(5));
        }
        if (depth == 0 || pick(10) < 3) {
            return leaf();
        }
        const int choice = pick(30);
        if (choice == 0) {
            return operand(depth) + " ^ " + operand(depth);
        }
        if (choice == 1) {
            return "-" + operand(depth);
        }
        static const char *const k_OPERATORS[] = {" + ", " - ", " * ", " / "};
        return operand(depth) + k_OPERATORS[pick(4)] + operand(depth);
    }

    int pick(int bound) { return int(d_random() % unsigned(bound)); }

  private:
    // Operators in a row, each over the value so far and a leaf:
    // "((in_a * 2) + 1) / in_b".
    std::string chain(int links)
    {
        static const char *const k_OPERATORS[] = {" + ", " - ", " * ", " / "};
        std::string text = leaf();
        for (int i = 0; i < links; ++i) {
            text = "(" + text + ")" + k_OPERATORS[pick(4)] + leaf();
        }
        return text;
    }

    std::string operand(int depth)
    {
        const std::string inner = make(depth - 1);
        return pick(2) ? "(" + inner + ")" : inner;
    }

    std::string leaf()
    {
        static const char *const k_CONSTANTS[] = {"0", "1", "2", "2.5", "0.1", "1e308", "7"};
        const int                choice        = pick(8);
        if (choice < 2) {
            return k_CONSTANTS[pick(7)];
        }
        const std::string name = k_INPUTS[pick(4)];
        return choice == 2 ? "prev(" + name + ")" : name;
    }

    std::mt19937 d_random;
};

// Input texts of every kind: numbers (zeros of both signs, the extremes,
// an infinity made by overflow), text, a logical, errors, an empty text,
// another input.
const char *const k_INPUT_TEXTS[] = {"2",      "-3.5",     "0",     "-0",       "1e308",
                                     "0.25",   "1e308*10", "\"ab\"", "true",     "1/0",
                                     "",       "in_a",     "in_b + 1", "1e-310",   "3",
                                     "5",      "-1",       "0.5",    "1e308*-10", "4"};

// The formula against the same expression under a condition, which the
// evaluation machine computes its own way: the same value and previous
// value, bit for bit, as the inputs change.
TEST(ArithmeticKernel, GivesTheValuesOfTheEvaluationMachine)
{
    int kernels = 0;
    int rounds  = 0;
    for (unsigned seed = 0; seed < 600; ++seed) {
        ExpressionMaker   maker(seed);
        const std::string text = maker.make(1 + int(seed % 4));
        Inputs            world;
        Formula           ours(&world.hood, world.hood.rootNamespaceId());
        Formula           theirs(&world.hood, world.hood.rootNamespaceId());
        ours.setText(text.c_str());
        theirs.setText(("if(flag, " + text + ", 0)").c_str());
        for (int round = 0; round < 10; ++round) {
            // Inputs 2 and 3 never read the others (no cycle).
            const int         input = maker.pick(4);
            const std::size_t limit = input < 2 ? std::size(k_INPUT_TEXTS) : 11;
            const char *next = k_INPUT_TEXTS[maker.pick(int(limit))];
            if (input < 2 && (next == std::string("in_a") || next == std::string("in_b + 1"))) {
                next = input == 0 ? "in_c" : "in_d * 2";
            }
            world.inputs[std::size_t(input)]->setText(next);
            kemd::ManagedDatum value;
            kemd::ManagedDatum expected;
            // Either one evaluates the inputs first; ours is asked for its
            // value, its number or its previous number (as a reader that
            // computes with it asks).
            const int ask     = maker.pick(3);
            double    number  = -1;
            double    before  = -1;
            bool      isNumber = false;
            if (round % 2) {
                isNumber = ask == 1   ? ours.numberValue(&number, nullptr, false)
                           : ask == 2 ? ours.numberValue(&before, nullptr, true)
                                      : false;
                ours.evaluate(&value);
                theirs.evaluate(&expected);
            }
            else {
                theirs.evaluate(&expected);
                isNumber = ask == 1   ? ours.numberValue(&number, nullptr, false)
                           : ask == 2 ? ours.numberValue(&before, nullptr, true)
                                      : false;
                ours.evaluate(&value);
            }
            ASSERT_TRUE(same(expected.datum(), value.datum()))
                << text << " round " << round << ": " << print(value.datum())
                << " where the machine gives " << print(expected.datum());
            if (ask == 1) {
                // The number is the value's, bit for bit, or there is none.
                const ryhzx::Value current = ours.value(nullptr);
                ASSERT_EQ(current.kind() == ryhzx::Value::e_NUMBER, isNumber) << text;
                if (isNumber) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(current.number()),
                              std::bit_cast<std::uint64_t>(number))
                        << text << " round " << round;
                }
            }
            const ryhzx::Value previous       = ours.previousValue(nullptr);
            const ryhzx::Value expectedBefore = theirs.previousValue(nullptr);
            ASSERT_EQ(expectedBefore.kind(), previous.kind()) << text;
            if (previous.kind() == ryhzx::Value::e_NUMBER) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(expectedBefore.number()),
                          std::bit_cast<std::uint64_t>(previous.number()))
                    << text;
            }
            if (ask == 2) {
                ASSERT_EQ(previous.kind() == ryhzx::Value::e_NUMBER, isNumber) << text;
                if (isNumber) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(previous.number()),
                              std::bit_cast<std::uint64_t>(before))
                        << text << " round " << round;
                }
            }
            ++rounds;
        }
        kernels += ours.runsKernel();
    }
    // Most expressions are the kernel's: the comparison is of its runs.
    EXPECT_GT(kernels, 250);
    EXPECT_EQ(6000, rounds);
}

// The formula against its twin under a condition, as above, while the
// formula's own text goes to a literal number and back (the literal and
// the expression then kept and taken back in turn), an input it reads is
// itself such a formula, and an input it reads is destroyed and another
// made under its name: the same value and previous value throughout.
TEST(ArithmeticKernel, KeepsTheMachinesValuesAcrossTextsTakenBackAndInputsGone)
{
    const char *const k_TEXTS[] = {"in_a * 2 + in_e", "in_e - in_b / 4", "(in_e + 1) * (in_c - 2)",
                                   "prev(in_e) * 3 - in_a"};
    const char *const k_LITERALS[] = {"5", "-0", "2.5"};
    const char *const k_INPUT_E[]  = {"3", "in_d * 2", "1/0", "\"ab\"", "4", "in_b + 1"};
    int kernelRuns = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 random(seed);
        const auto   pick = [&random](std::size_t bound) { return std::size_t(random() % bound); };
        Inputs       world;
        const auto   rootId = world.hood.rootNamespaceId();
        auto         input  = std::make_unique<Formula>(&world.hood, rootId);
        input->setText("3");
        world.hood.namespaces().addVariable(rootId, "in_e", input.get());
        const std::string text = k_TEXTS[seed % std::size(k_TEXTS)];
        Formula           ours(&world.hood, rootId);
        Formula           theirs(&world.hood, rootId);
        const auto        setBoth = [&](const std::string &next) {
            ours.setText(next.c_str());
            theirs.setText(("if(flag, " + next + ", 0)").c_str());
        };
        setBoth(text);
        for (int round = 0; round < 40; ++round) {
            const std::size_t choice = pick(8);
            if (choice == 0) {
                setBoth(k_LITERALS[pick(std::size(k_LITERALS))]);
            }
            else if (choice == 1) {
                setBoth(text);
            }
            else if (choice == 2) {
                // Gone, then (at times) another of the name: compiles made
                // before read the one gone.
                world.hood.namespaces().removeVariable(rootId, "in_e");
                input.reset();
                input = std::make_unique<Formula>(&world.hood, rootId);
                input->setText(k_INPUT_E[pick(std::size(k_INPUT_E))]);
                world.hood.namespaces().addVariable(rootId, "in_e", input.get());
                if (pick(2)) {
                    setBoth(text);
                }
            }
            else if (choice < 5) {
                input->setText(k_INPUT_E[pick(std::size(k_INPUT_E))]);
            }
            else {
                world.inputs[pick(4)]->setText(k_INPUT_TEXTS[pick(10)]);
            }
            kemd::ManagedDatum value;
            kemd::ManagedDatum expected;
            // Ours is asked for its number or its previous number first at
            // times, as a reader that computes with it asks.
            const std::size_t ask      = pick(3);
            double            number   = -1;
            const bool        isNumber = ask != 0 && ours.numberValue(&number, nullptr, ask == 2);
            ours.evaluate(&value);
            theirs.evaluate(&expected);
            ASSERT_TRUE(same(expected.datum(), value.datum()))
                << seed << " round " << round << ": " << print(value.datum())
                << " where the machine gives " << print(expected.datum());
            const ryhzx::Value previous       = ours.previousValue(nullptr);
            const ryhzx::Value expectedBefore = theirs.previousValue(nullptr);
            ASSERT_EQ(expectedBefore.kind(), previous.kind()) << seed << " round " << round;
            if (previous.kind() == ryhzx::Value::e_NUMBER) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(expectedBefore.number()),
                          std::bit_cast<std::uint64_t>(previous.number()))
                    << seed << " round " << round;
            }
            if (ask != 0) {
                const ryhzx::Value read = ask == 2 ? previous : ours.value(nullptr);
                ASSERT_EQ(read.kind() == ryhzx::Value::e_NUMBER, isNumber) << seed << " " << round;
                if (isNumber) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(read.number()),
                              std::bit_cast<std::uint64_t>(number))
                        << seed << " round " << round;
                }
            }
            kernelRuns += ours.runsKernel();
        }
        world.hood.namespaces().removeVariable(rootId, "in_e");
    }
    // Most rounds are of the kernel's compile: the comparison is of its runs.
    EXPECT_LT(800, kernelRuns);
}

}  // namespace
