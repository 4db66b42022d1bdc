/*
 * Checks translated code against the bytecode interpreter, which serves as the reference. An
 * expression is compiled and bound to resolvers whose getters and handlers append a letter to a
 * log; it then runs through `evaluateBytecode` and through `evaluate`, and value, log and read
 * counters are compared. Operands live in one fixture object that the callbacks reach by address,
 * so a test changes it between rounds without binding again. The order within a round matters: set
 * the operands, clear the log, run the bytecode, keep its log, clear log and counters, run the
 * threaded code, and release the arena only after the comparison. Expressions come from generators
 * with fixed seeds, and closing counts make sure that the ways of running under test were really
 * taken.
 */
#include <jatx_threadedcode.h>

#include <jatx_compiler.h>
#include <jatx_evaluator.h>
#include <jatx_parser.h>
#include <jatx_program.h>
#include <jatx_rowcells.h>
#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_value.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using jatx::Evaluator;
using jatx::Value;
using jatx::ValueUtil;
using kemd::Datum;

// The values the variables take, one kind of operand each.
std::vector<Datum> variableValues()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The order is relied on elsewhere: the nine doubles come first, at 0 to 8, and the test of
    // arithmetic code draws from just these. The test of moving cells uses the positions 0, 1, 8
    // and 9, that is 1.5, -2.25, 3 and the integer 7. New kinds belong at the end.
    return {Datum::createDouble(1.5),      Datum::createDouble(-2.25),
            Datum::createDouble(0),        Datum::createDouble(-0.0),
            Datum::createDouble(nan),      Datum::createDouble(inf),
            Datum::createDouble(-inf),     Datum::createDouble(1e308),
            Datum::createDouble(3),        Datum::createInteger(7),
            Datum::createInteger(0),       Datum::createBoolean(true),
            Datum::createBoolean(false),   Datum::createNull(),
            Datum::copyString("ab", 2, nullptr),
            Datum::createInteger64(5, nullptr),
            ValueUtil::makeError(Value::e_VALUE)};
}

// Names, functions and a log of every getter and handler call, in order.
struct Names {
    // Some tests append the values of their cells here, so that a reader called instead of a read
    // in place answers the same value.
    std::vector<Datum>   values;
    // Five entries serve "a" to "e". A test that adds variables with higher indices must resize
    // this before the first evaluation, because `readValue` indexes it without a check.
    std::vector<int>     current;  // value index per variable
    // One letter per call. Comparing two logs therefore compares the number of calls and their
    // order at once.
    std::string          log;
    jatx::SimpleResolver own;
    jatx::StackResolver  stack;

    // The plain function behind the readers, also called by the `std::function` getters, so both
    // kinds of variable log and answer alike.
    static Datum readValue(const void *context, int index, kyrma::Allocator *)
    {
        // The reader's context is a pointer to const, yet the log has to grow. The cast is valid
        // because the object behind it was not created const.
        Names *names = static_cast<Names *>(const_cast<void *>(context));
        // The letter comes from the index and not from the variable's name: index 6 logs 'g' even
        // where a test registers it under another name.
        names->log += char('a' + index);
        return names->values[std::size_t(names->current[std::size_t(index)])];
    }

    // The callbacks registered here capture `this`, so the object has to stay at its address and
    // outlive the evaluators bound to it.
    Names()
    : values(variableValues())
    , current(5, 0)
    {
        // a..d through std::function getters, e through a reader.
        for (int i = 0; i < 4; ++i) {
            // `i` is captured by value, since the loop variable is gone by the time the getter
            // runs.
            own.addVariable(std::string(1, char('a' + i)),
                            [this, i](kyrma::Allocator *allocator) {
                                return readValue(this, i, allocator);
                            });
        }
        // Index 4 makes this one log 'e', in line with the letters of the four getters above.
        own.addVariable("e", jatx::VariableReader{&readValue, this, 4});
        // The value is the length of the log after its own letter, so a call out of order shows in
        // the result as well: in "a + f()" the log is "af" and the call gives 2, in "f() + a" it
        // gives 1.
        own.addFunction("f", 0, [this](Datum *args, int, kyrma::Allocator *) {
            log += 'f';
            args[0] = Datum::createDouble(double(log.size()));
        });
        // The resolver appended last wins for a name both know, as the tests that append their own
        // "+" or "__INDEX" after this stack rely on.
        stack.append(&jatx::SimpleResolver::defaultResolver());
        stack.append(&own);
    }
};

// A random expression of the language over a..e, f(), literals, the
// operators and the special forms.
class Generator {
  public:
    // The numbers drawn are the same in every run, as the standard fixes the output of
    // `std::mt19937`. The operands of a string "+" may be evaluated in either order, though, so
    // another compiler can spell other texts from the same seed; the assertions print the text for
    // that reason.
    explicit Generator(unsigned seed)
    : d_random(seed)
    {}

    // Recursion ends because each nested call gets a smaller depth, and one call in four stops
    // early with a leaf. At depth 0 the test short-circuits and draws no number. The caller passes
    // a depth of zero or more.
    std::string expression(int depth)
    {
        if (depth == 0 || pick(4) == 0) {
            return leaf();
        }
        // The thirteen entries match the `pick(13)` below; an operator added here is not drawn
        // until that count grows too.
        static const char *const k_BINARY[] = {"+", "-", "*", "/", "<", "<=", "=",
                                               ">", ">=", "<>", "!=", "==", "&"};
        // Three cases in ten are a binary operator, which keeps the code under test frequent among
        // the special forms.
        switch (pick(10)) {
          case 0:
          case 1:
          case 2:
            // Brackets around each operator make the nesting follow the recursion and not the
            // precedence of the operators.
            return "(" + expression(depth - 1) + " " + k_BINARY[pick(13)] + " "
                   + expression(depth - 1) + ")";
          case 3:
            return "-(" + expression(depth - 1) + ")";
          case 4:
            // Conditional forms bring jumps into the program, and with them operands that must not
            // be evaluated: a getter called in the branch not taken would show in the log.
            return "IF(" + expression(depth - 1) + ", " + expression(depth - 1) + ", "
                   + expression(depth - 1) + ")";
          case 5:
            return std::string(pick(2) ? "AND(" : "OR(") + expression(depth - 1) + ", "
                   + expression(depth - 1) + ")";
          case 6:
            return "abs(" + expression(depth - 1) + ")";
          case 7:
            return "CASE(" + expression(depth - 1) + ", " + expression(depth - 1) + ", "
                   + expression(depth - 1) + ", " + expression(depth - 1) + ", "
                   + expression(depth - 1) + ")";
          case 8:
            // The two values to match are leaves, which keeps the text short while the other
            // operands still nest.
            return "SWITCH(" + expression(depth - 1) + ", " + leaf() + ", "
                   + expression(depth - 1) + ", " + leaf() + ", " + expression(depth - 1)
                   + ", " + expression(depth - 1) + ")";
          default:
            // A leaf as the right operand puts a constant or a variable right before the operator,
            // the pattern the translation folds into one step.
            return "(" + expression(depth - 1) + " + " + leaf() + ")";
        }
    }

    // Gives 0 to n - 1, and needs n above zero. The tests draw their operands from here too, so
    // that one seed decides both the texts and the values.
    int pick(int n) { return int(d_random() % unsigned(n)); }

  private:
    // "0" brings zero divisors and "1e308" results that overflow, for example 1e308 * 2.5; TRUE,
    // 't' and 7i are operands that are not doubles.
    std::string leaf()
    {
        static const char *const k_LEAVES[] = {"a", "b", "c", "d", "e", "f()", "2",
                                               "0", "2.5", "1e308", "TRUE", "'t'", "7i"};
        // The bound has to equal the number of leaves, thirteen.
        return k_LEAVES[pick(13)];
    }

    std::mt19937 d_random;
};

// The number of the type goes first, so two values that print alike but differ in kind do not
// compare equal: the double 8 gives "2:8.".
std::string printed(const Datum &value)
{
    std::ostringstream out;
    out << value.type() << ':';
    jatx::ValuePrint::print(out, value);
    return out.str();
}

// The same result: bit for bit where the datum holds no pointer, else the
// same kind and printed form.
::testing::AssertionResult same(const Datum &plain, const Datum &threaded)
{
    // Two runs take storage from different arenas, so equal strings have different addresses and
    // their words differ; these are compared as printed. Without pointers the words must match,
    // which tells 0 from -0.0 and holds a NaN to the same bits, where `==` on doubles would do
    // neither.
    const bool equal = !plain.pointer() && !threaded.pointer()
                           ? plain.word() == threaded.word()
                           : printed(plain) == printed(threaded);
    if (equal) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << printed(plain) << " (bytecode) vs " << printed(threaded) << " (threaded)";
}

// Gives each random program to both ways of running it, four times with fresh operands. One
// translation thus meets plain numbers, which it computes in place, and other kinds, which go to
// the handlers.
TEST(ThreadedCodeTest, AgreesWithTheBytecodeOnRandomExpressions)
{
    Names                names;
    kyrma::TestAllocator allocator;
    Generator            generator(20261229);
    // Guards the test itself: for a program left unbuilt `evaluate` runs the bytecode, and the
    // comparison would hold without testing anything.
    int                  built = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        // Now and then a local, read twice.
        const std::string text =
            trial % 4 ? generator.expression(1 + trial % 5)
                      : "x := " + generator.expression(2) + "; (x * "
                            + generator.expression(2) + ") + x";
        Evaluator         evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        for (int round = 0; round < 4; ++round) {
            for (int &value : names.current) {
                // Each variable gets its own draw, so operands of different kinds meet in one
                // operator.
                value = generator.pick(int(names.values.size()));
            }
            names.log.clear();
            // The reference runs in the evaluator's own arena and the threaded code in another.
            // Both results must stay valid until they are compared.
            const Datum plain = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            names.log.clear();
            jatx::Arena  arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << text;
            EXPECT_EQ(plainLog, names.log) << text;
            // Only now may the storage of `plain` go: a string it points to would otherwise be
            // read after its release.
            evaluator.arena().release();
        }
        // Adds one for a trial whose code was built, so the sum must equal the number of trials.
        built += evaluator.runsThreadedCode();
    }
    EXPECT_EQ(1500, built);
}

TEST(ThreadedCodeTest, FoldsOnlyTheBuiltInOperators)
{
    // A resolver of its own "+" is called, never bypassed.
    Names names;
    int   calls = 0;
    jatx::SimpleResolver plus;
    // Takes the name and the argument count of the built-in "+", but answers 42. "a" is 1.5 here,
    // so addition in place would give 3.5 and leave `calls` at 0.
    plus.addFunction("+", 2, [&calls](Datum *args, int, kyrma::Allocator *) {
        ++calls;
        args[0] = Datum::createDouble(42);
    });
    jatx::StackResolver resolver;
    // Appended before `plus`, so that the "+" of the latter is the one found.
    resolver.append(&names.stack);
    resolver.append(&plus);
    Evaluator evaluator;
    ASSERT_EQ(0, evaluator.compile("a + 2"));
    ASSERT_EQ(0, evaluator.bind(&resolver));
    EXPECT_EQ(42, evaluator.evaluate(&evaluator.arena()).theDouble());
    // The value alone would not tell a second call from a single one.
    EXPECT_EQ(1, calls);
}

// Checks programs of literals against fixed answers, so that an error shared by both ways of
// running is found as well.
TEST(ThreadedCodeTest, InPlaceOperatorsLeaveTheRestToTheirHandlers)
{
    struct Case {
        // Taken from `__LINE__` and printed on failure, it leads straight to the entry of the
        // table.
        int         line;
        const char *text;
        const char *expected;  // printed value
    };
    // The order of a few entries follows the operators' limits. A zero divisor goes to the
    // handler, which gives the error; 1e308 * 10 overflows to infinity. In "-(-(1e308 * 10) * 0)"
    // the product of -infinity and 0 is a NaN, and negating it must not flip its sign bit, since
    // `same` compares bits.
    const Case k_CASES[] = {
        {__LINE__, "1 / 0", "5:#DIV/0!"},
        {__LINE__, "0 / 0", "5:#DIV/0!"},
        {__LINE__, "1e308 * 10", "2:inf."},
        {__LINE__, "1e308 * 10 - 1e308 * 10", "2:nan."},
        // -infinity is a plain number: these compute in place, and their
        // NaN takes the one NaN form.
        {__LINE__, "-(1e308 * 10) * 0", "2:nan."},
        {__LINE__, "-(1e308 * 10) - -(1e308 * 10)", "2:nan."},
        {__LINE__, "-(1e308 * 10) / -(1e308 * 10)", "2:nan."},
        {__LINE__, "-(1e308 * 10) + 1", "2:-inf."},
        {__LINE__, "-(-(1e308 * 10) * 0)", "2:nan."},
        {__LINE__, "2 < 'a'", "5:#VALUE!"},
        {__LINE__, "-(1 / 0)", "5:#DIV/0!"},
        {__LINE__, "7i + 1", "2:8."},
        {__LINE__, "IF(1 < 2, 3, 4) * 2", "2:6."},
        {__LINE__, "x := 2 * 3; x + x", "2:12."},
    };
    // The built-ins alone suffice, as none of the texts names a variable.
    jatx::SimpleResolver &builtins = jatx::SimpleResolver::defaultResolver();
    for (const Case &c : k_CASES) {
        Evaluator evaluator;
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&builtins)) << c.line;
        const Datum threaded = evaluator.evaluate(&evaluator.arena());
        EXPECT_TRUE(same(evaluator.evaluateBytecode(&evaluator.arena()), threaded))
            << c.line;
        // The type's number is part of the expected text: "7i + 1" has to come out as a double,
        // "2:8.", and not as an integer.
        EXPECT_EQ(c.expected, printed(threaded)) << c.line;
        evaluator.arena().release();
    }
}

TEST(ThreadedCodeTest, LeavesAProgramItCannotFollowToTheBytecode)
{
    // Makes a program by hand, bytes the compiler would not write. The eight zero bytes of the
    // pool are one double, 0, at offset 0.
    const auto program = [](std::vector<std::uint8_t> code) {
        jatx::Program p;
        p.maxStackDepth = 2;
        p.numLocals     = 0;
        p.code.assign(code.begin(), code.end());
        p.constants.assign(8, '\0');
        return p;
    };
    // One object takes all the programs in turn, so the good one at the end also shows that a
    // failed build leaves nothing behind that stops the next.
    jatx::ThreadedCode code;
    // A jump into the middle of an instruction, an opcode outside the
    // table, an operand past the end.
    const std::vector<std::uint8_t> k_BAD[] = {
        {jatx::Opcode::e_JUMP, 0, 4, jatx::Opcode::e_PUSH_DOUBLE, 0, 0,
         jatx::Opcode::e_RETURN},
        {99, jatx::Opcode::e_RETURN},
        {jatx::Opcode::e_PUSH_DOUBLE, 0},
    };
    // In the first program the jump names offset 4. The push starts at offset 3 and its operand
    // fills 4 and 5, so the target lies inside that instruction.
    for (const auto &bytes : k_BAD) {
        // Held in a variable because the code refers to the program after `build` returns; it may
        // go once the next build has replaced it.
        const jatx::Program bad = program(bytes);
        code.build(bad, {}, {});
        EXPECT_FALSE(code.isBuilt());
    }
    // Pushes the double at pool offset 0 and returns it, the smallest program that uses the same
    // opcodes correctly.
    const jatx::Program good =
        program({jatx::Opcode::e_PUSH_DOUBLE, 0, 0, jatx::Opcode::e_RETURN});
    code.build(good, {}, {});
    ASSERT_TRUE(code.isBuilt());
    kyrma::TestAllocator allocator;
    // The value comes from the zero bytes of the pool, which read as the double 0.
    EXPECT_EQ(0, code.run(&allocator).theDouble());
}

TEST(ThreadedCodeTest, ReadsTheCellsItIsGivenOnlyWhileTheyAreGood)
{
    // "g" and "h" read elements 6 and 7 through a reader that names the
    // cells holding the same values: while the cells are good the code
    // takes them from there (counting each, in the second counter too when
    // there is one), else it calls the reader.
    Names              names;
    // Cell i belongs to the variable of index i, so "g" and "h" use cells 6 and 7, and the first
    // six only fill the row.
    std::vector<Datum> cellValues(8);
    // Cells count as good while `cells.seen` equals this number. The test leaves it at 0 and
    // changes `seen` instead, which has the same effect as cells that moved.
    std::uint64_t      version   = 0;
    std::int64_t       reads     = 0;
    std::int64_t       viewReads = 0;
    // Readers hold the address of this object, so the built code sees a change to its fields in
    // the next run, without a new binding.
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    // Needed before "g" or "h" is read, because `readValue` looks up entries 6 and 7.
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    kyrma::TestAllocator allocator;
    Generator            generator(20261230);
    std::int64_t         totalInPlace = 0, totalCalled = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // The generator's leaves with "g" and "h" in place of "a" and "b",
        // "d" in place of "f()" (whose value counts the reader's calls).
        std::string text = generator.expression(1 + trial % 4);
        for (std::size_t at; (at = text.find("f()")) != std::string::npos;) {
            text.replace(at, 3, "d");
        }
        // Renames only a letter that stands alone. In "abs(a)" the letters of the function's name
        // have neighbours and stay, while the argument turns into "g"; a plain replacement would
        // spoil the name. The new letters are not matched again.
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto isName = [&](std::size_t at) {
                // The cast keeps `std::isalnum` defined for negative `char` values, and the bound
                // answers false for the position after the last character.
                return at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]));
            };
            if ((text[i] == 'a' || text[i] == 'b') && !isName(i + 1)
                && (i == 0 || !isName(i - 1))) {
                text[i] = text[i] == 'a' ? 'g' : 'h';
            }
        }
        Evaluator evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        for (int round = 0; round < 4; ++round) {
            for (int &value : names.current) {
                value = generator.pick(int(names.values.size()));
            }
            for (std::size_t i = 0; i < cellValues.size(); ++i) {
                // The cell and the reader must answer the same value; otherwise a difference in
                // the result would not tell a wrong read from a wrong operand.
                cellValues[i] = names.values[std::size_t(names.current[i])];
            }
            // Good cells, too few of them, or cells that moved since.
            cells.count = generator.pick(3) ? 8 : 7;
            // Two rounds in three keep the number seen. The other value, `version + 1`, cannot
            // match, so no cell is readable then, whatever the count is. A count of 7 takes away
            // "h" alone and leaves cell 6, that is "g".
            cells.seen  = generator.pick(3) ? version : version + 1;
            cells.viewReads = generator.pick(2) ? &viewReads : nullptr;
            viewReads       = 0;
            names.log.clear();
            // The interpreter calls the reader for each variable it meets, so its log lists the
            // reads in the order the threaded code has to keep.
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            names.log.clear();
            // Set to zero as late as possible, so that only the threaded run counts.
            reads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << text;
            // The reads in place are the reader's calls that went missing.
            std::string expected;
            std::int64_t inPlace = 0;
            // Splits the reference log into calls that must still happen and reads that must not.
            // With a count of 7 and good cells, "gch" leaves "ch" and one read in place, because
            // cell 6 is readable and cell 7 is not.
            for (char c : plainLog) {
                const int index = c - 'a';
                if ((index == 6 || index == 7) && cells.readable(index)) {
                    ++inPlace;
                }
                else {
                    expected += c;
                }
            }
            EXPECT_EQ(expected, names.log) << text;
            EXPECT_EQ(inPlace, reads) << text;
            // Without a second counter the variable has to stay at the zero set above.
            EXPECT_EQ(cells.viewReads ? inPlace : 0, viewReads) << text;
            totalInPlace += inPlace;
            // The remaining letters are at most 'e' here, so comparing with 'g' counts the calls
            // for "g" and "h" alone.
            totalCalled += std::int64_t(std::count_if(names.log.begin(), names.log.end(),
                                                      [](char c) { return c >= 'g'; }));
            evaluator.arena().release();
        }
    }
    // Both ways were taken.
    EXPECT_LT(0, totalInPlace);
    EXPECT_LT(0, totalCalled);
}

TEST(ThreadedCodeTest, ReadsAColumnNamedAloneInPlaceOnlyWhileItsCellIsGood)
{
    // A program that only names one variable is read without its steps
    // when the variable's cell is good; otherwise (too few cells, cells
    // moved, no cells at all) the reader is called.  Every way gives the
    // bytecode's value, its reader calls and its read counts, whichever
    // value the cell holds and whether a view counts the reads too.
    Names              names;
    // Filled with one value per round, so that the index of the cell read is checked by `onlyCell`
    // and not by the value.
    std::vector<Datum> cellValues(8);
    std::uint64_t      version   = 0;
    std::int64_t       reads     = 0;
    std::int64_t       viewReads = 0;
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    // `count` and `moved` decide whether the cell is good, `inPlace` says what the run has to do
    // about it, and `onlyCell` what the code reports without looking at the cells. An entry can
    // have a cell of its own and still call its reader.
    struct Case {
        int         line;
        const char *text;
        int         count;     // cells readable in place
        bool        moved;     // the cells moved since their address was taken
        bool        view;      // a second counter
        bool        inPlace;   // the cell read without the reader
        int         onlyCell;  // the cell the code answers alone, or -1
    };
    // "h" with a count of 7 shows the difference: the code still names cell 7, but 7 is past the
    // last readable index, 6, so the reader is called.
    const Case cases[] = {
        {__LINE__, "g", 8, false, false, true, 6},
        {__LINE__, "h", 8, false, true, true, 7},
        {__LINE__, "G", 8, false, false, true, 6},   // names in any case
        {__LINE__, "(h)", 8, false, true, true, 7},  // parentheses compile away
        {__LINE__, "h", 7, false, false, false, 7},  // past the cells given
        {__LINE__, "g", 0, false, true, false, 6},   // no cells at all
        {__LINE__, "g", 8, true, false, false, 6},
        {__LINE__, "h", 8, true, true, false, 7},
        {__LINE__, "e", 8, false, false, false, -1},  // a reader naming no cells
        {__LINE__, "a", 8, false, true, false, -1},   // a getter of its own
    };
    kyrma::TestAllocator allocator;
    for (const Case &test : cases) {
        Evaluator evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(test.text)) << test.line;
        // Between `compile` and `bind` there are no steps, as the getters are not known yet.
        EXPECT_EQ(-1, evaluator.onlyCell()) << test.line;  // nothing built yet
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << test.line;
        // Told by the code alone, whether the cell is good now or not.
        EXPECT_EQ(test.onlyCell, evaluator.onlyCell()) << test.line;
        // Each kind of value passes through the short way once, errors, null and the datum that
        // holds a pointer among them.
        for (std::size_t value = 0; value < names.values.size(); ++value) {
            for (int &current : names.current) {
                // One value for all variables, so the fixture need not know which of them the text
                // names.
                current = int(value);
            }
            std::fill(cellValues.begin(), cellValues.end(), names.values[value]);
            cells.count     = test.count;
            cells.seen      = test.moved ? version + 1 : version;
            cells.viewReads = test.view ? &viewReads : nullptr;
            names.log.clear();
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            // A single call in the reference makes the expectations below exact: either that one
            // letter or an empty log.
            ASSERT_EQ(1u, plainLog.size()) << test.line;
            names.log.clear();
            reads     = 0;
            viewReads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << test.line;
            EXPECT_EQ(test.inPlace ? "" : plainLog, names.log) << test.line;
            // A read in place counts once; a run that called the reader must not count at all.
            EXPECT_EQ(test.inPlace ? 1 : 0, reads) << test.line;
            EXPECT_EQ(test.inPlace && test.view ? 1 : 0, viewReads) << test.line;
            evaluator.arena().release();
        }
    }
}

// A random expression without jumps or locals: operators, negation, calls
// and operands, nested from `depth` down, now and then deeper than the
// stack straight code runs in.
std::string straightExpression(std::mt19937 *random, int depth)
{
    const auto pick = [random](int n) { return int((*random)() % unsigned(n)); };
    static const char *const k_LEAVES[] = {"a", "b", "c", "e", "g", "h", "f()",
                                           "2", "0", "2.5", "1e308", "TRUE", "7"};
    if (depth == 0 || pick(5) == 0) {
        // Thirteen leaves; "g" and "h" are the ones a test may back with cells.
        return k_LEAVES[pick(13)];
    }
    // Ten operators, without "&" and the second spellings of the comparisons. The bound of the
    // picks below must follow this table.
    static const char *const k_BINARY[] = {"+", "-", "*", "/", "<", "<=",
                                           "=", ">", ">=", "<>"};
    switch (pick(6)) {
      case 0:
        return "-(" + straightExpression(random, depth - 1) + ")";
      case 1:
        return "abs(" + straightExpression(random, depth - 1) + ")";
      case 2:
        // Right-nested: the left operands wait on the stack.
        return "(" + std::string(k_LEAVES[pick(13)]) + " " + k_BINARY[pick(10)] + " "
               + straightExpression(random, depth + pick(3)) + ")";
      default:
        return "(" + straightExpression(random, depth - 1) + " " + k_BINARY[pick(10)] + " "
               + straightExpression(random, depth - 1) + ")";
    }
}

TEST(ThreadedCodeTest, StraightCodeAgreesWithTheBytecode)
{
    // "g" and "h" are cells read in place while they are good, as above.
    Names              names;
    std::vector<Datum> cellValues(8);
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    kyrma::TestAllocator allocator;
    std::mt19937         random(20270101);
    // `other` collects the programs that have no straight code, such as one variable alone or a
    // stack of more than eight values.
    int                  straight = 0, other = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::string text = straightExpression(&random, 1 + trial % 6);
        Evaluator         evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        // Tested first, since a program run as bytecode would count as "other" and hide a
        // translation that failed.
        ASSERT_TRUE(evaluator.runsThreadedCode()) << text;
        (evaluator.runsStraightCode() ? straight : other) += 1;
        for (int round = 0; round < 4; ++round) {
            for (int &value : names.current) {
                // Draws from the engine that also writes the texts, so the whole test hangs on one
                // seed.
                value = int(random() % unsigned(names.values.size()));
            }
            for (std::size_t i = 0; i < cellValues.size(); ++i) {
                cellValues[i] = names.values[std::size_t(names.current[i])];
            }
            // Good cells, a row one cell short and cells that moved are mixed per round, so one
            // translation has to decide anew in each run.
            cells.count = random() % 3 ? 8 : 7;
            cells.seen  = random() % 3 ? version : version + 1;
            names.log.clear();
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            names.log.clear();
            reads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << text;
            // The calls made, and the reads in place in place of the rest.
            std::string  expected;
            std::int64_t inPlace = 0;
            // Replays the reference log as the test of good cells above does: a readable cell
            // turns its letter into a count, any other letter stays where it was.
            for (char c : plainLog) {
                const int index = c - 'a';
                if ((index == 6 || index == 7) && cells.readable(index)) {
                    ++inPlace;
                }
                else {
                    expected += c;
                }
            }
            EXPECT_EQ(expected, names.log) << text;
            EXPECT_EQ(inPlace, reads) << text;
            evaluator.arena().release();
        }
    }
    // Both ways were taken, most of them straight.
    EXPECT_LT(other, straight);
    EXPECT_LT(0, other);
}

TEST(ThreadedCodeTest, TellsStraightCodeFromTheRest)
{
    struct Case {
        int         line;
        const char *text;
        bool        straight;
    };
    // The limit is met exactly. In the first nested sum seven left operands wait when "a" is
    // pushed, which makes eight; the second has one more. The last three entries fail for a jump,
    // a local slot and a literal made at run time.
    const Case k_CASES[] = {
        {__LINE__, "a * 2 + b", true},
        {__LINE__, "(a + b) * (a - b)", true},
        {__LINE__, "-abs(a) / f()", true},
        // Eight values on the stack at most, then nine.
        {__LINE__, "1 + (2 + (3 + (4 + (5 + (6 + (7 + a))))))", true},
        {__LINE__, "1 + (2 + (3 + (4 + (5 + (6 + (7 + (8 + a)))))))", false},
        {__LINE__, "a", false},  // one variable alone has its own way
        {__LINE__, "IF(a, b, c)", false},
        {__LINE__, "x := a; x + x", false},
        {__LINE__, "a & 'text'", false},
    };
    Names names;
    for (const Case &c : k_CASES) {
        Evaluator evaluator;
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << c.line;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << c.line;
        // Both answers are checked, so code wrongly taken for straight fails here even if its
        // value is right.
        EXPECT_EQ(c.straight, evaluator.runsStraightCode()) << c.line;
        names.log.clear();
        const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
        const std::string plainLog = names.log;
        names.log.clear();
        EXPECT_TRUE(same(plain, evaluator.evaluate(&evaluator.arena()))) << c.line;
        // No variable has cells in this test, so the two logs must be equal without any
        // correction.
        EXPECT_EQ(plainLog, names.log) << c.line;
        evaluator.arena().release();
    }
}

// A random expression of cells and number literals under "+", "-", "*",
// "/" and negation, nested from `depth` down, now and then deeper than
// the stack straight code runs in.
const char *const k_CELL_LEAVES[] = {"g", "h", "k", "g", "h", "2", "0", "2.5",
                                     "1e308", "1e-300", "3"};

// A random expression of "+", "-", "*", "/" and negation over `leaves`.
std::string arithmeticExpression(std::mt19937                 *random,
                                 int                           depth,
                                 std::span<const char *const> leaves = k_CELL_LEAVES)
{
    const auto pick = [random](int n) { return int((*random)() % unsigned(n)); };
    // The bound comes from the span, so a table can grow or be replaced without a change here.
    const int  count = int(leaves.size());
    // Leaves may be as long as a whole subscript such as "s[p()]", since they are only pasted
    // between spaces or brackets.
    if (depth == 0 || pick(5) == 0) {
        return leaves[std::size_t(pick(count))];
    }
    static const char *const k_BINARY[] = {"+", "-", "*", "/"};
    switch (pick(5)) {
      case 0:
        return "-(" + arithmeticExpression(random, depth - 1, leaves) + ")";
      case 1:
        // Adds waiting left operands, and the depth passed on is not smaller, so some texts need
        // more than eight stack values and do not become arithmetic code.
        return "(" + std::string(leaves[std::size_t(pick(count))]) + " " + k_BINARY[pick(4)]
               + " " + arithmeticExpression(random, depth + pick(3), leaves) + ")";
      default:
        return "(" + arithmeticExpression(random, depth - 1, leaves) + " " + k_BINARY[pick(4)]
               + " " + arithmeticExpression(random, depth - 1, leaves) + ")";
    }
}

TEST(ThreadedCodeTest, ArithmeticCodeAgreesWithTheBytecode)
{
    // "g", "h" and "k" are cells read in place while they are good; their
    // values are every kind of operand, plain numbers most of the time.
    Names              names;
    std::vector<Datum> cellValues(8);
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    std::int64_t       viewReads = 0;
    // The sixth field is the second counter, set for the whole test, so both counters must show
    // the same number.
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads, &viewReads};
    names.current.resize(8, 0);
    // Registered with indices 5, 6 and 7, the names "g", "h" and "k" log 'f', 'g' and 'h'. The
    // texts do not call "f()", so 'f' in the log can only be the first of them.
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 5, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("k", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    kyrma::TestAllocator allocator;
    std::mt19937         random(20270102);
    // Draws below this index give infinities, NaN and zeros of both signs, doubles that lead to
    // the edges of the arithmetic without being another kind of value.
    const std::size_t    numbers = 9;  // the doubles come first
    // Taken before anything is appended, 17, so the copies of the three cells always lie at 17, 18
    // and 19.
    const std::size_t    base    = names.values.size();
    int                  arithmetic = 0, other = 0, allPlain = 0, notAll = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::string text = arithmeticExpression(&random, 1 + trial % 6);
        Evaluator         evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << text;
        (evaluator.runsArithmeticCode() ? arithmetic : other) += 1;
        for (int round = 0; round < 6; ++round) {
            // Tells whether all three cells hold doubles, so that the counters at the end prove
            // that rounds of both sorts took place.
            bool plain = true;
            for (std::size_t i = 5; i < cellValues.size(); ++i) {
                // A whole number from -1000 to 1000 times a power of two from -20 to 19: 500 with
                // the exponent 3 is 4000. The scaling is exact, and the range brings large and
                // small operands together.
                const double draw = std::ldexp(double(random() % 2001) - 1000.0,
                                               int(random() % 40) - 20);
                const unsigned choice = random() % 8;
                // Five draws in eight are such numbers, two are one of the nine doubles and one is
                // any kind. With more of the others, few runs on doubles would reach their end.
                cellValues[i] = choice < 5 ? Datum::createDouble(draw)
                                : choice < 7
                                    ? names.values[random() % numbers]
                                    : names.values[random() % names.values.size()];
                plain = plain && cellValues[i].isOwnCopy()
                        && cellValues[i].type() == Datum::e_DOUBLE;
            }
            // The cells read through the getter answer the same values.
            names.values.resize(base + 3);
            for (std::size_t i = 5; i < cellValues.size(); ++i) {
                // Cell 5 goes to entry 17, cell 6 to 18 and cell 7 to 19, and `current` points the
                // readers there. The reference run therefore sees exactly what the cells hold.
                names.values[base + i - 5] = cellValues[i];
                names.current[i]           = int(base + i - 5);
            }
            // Seven cells leave "k" unreadable while "g" and "h" stay, so a run on doubles may
            // have read good cells before it meets the one it cannot read.
            cells.count = random() % 4 ? 8 : 7;
            cells.seen  = random() % 4 ? version : version + 1;
            (plain && cells.readable(7) ? allPlain : notAll) += 1;
            names.log.clear();
            const Datum       bytecode = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            names.log.clear();
            // The reads have to come out once each even when a run on doubles gave up and straight
            // code began again; a count left over from the first attempt would show here.
            reads     = 0;
            viewReads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(bytecode, threaded)) << text;
            // The reads in place, counted in both counters, and the getter
            // called for the rest.
            std::string  expected;
            std::int64_t inPlace = 0;
            for (char c : plainLog) {
                const int index = c - 'a';
                if (index >= 5 && index <= 7 && cells.readable(index)) {
                    ++inPlace;
                }
                else {
                    expected += c;
                }
            }
            EXPECT_EQ(expected, names.log) << text;
            EXPECT_EQ(inPlace, reads) << text;
            EXPECT_EQ(inPlace, viewReads) << text;
            // Code reading no element runs the same way called directly.
            ASSERT_EQ(evaluator.runsArithmeticCode(), evaluator.runsPlainArithmeticCode())
                << text;
            // Uses an arena of its own and sets the counters back, so the direct call is held to
            // the same value, calls and counts as `evaluate`.
            if (evaluator.runsPlainArithmeticCode()) {
                names.log.clear();
                reads     = 0;
                viewReads = 0;
                jatx::Arena direct(&allocator);
                EXPECT_TRUE(same(bytecode, evaluator.evaluateArithmetic(&direct))) << text;
                EXPECT_EQ(expected, names.log) << text;
                EXPECT_EQ(inPlace, reads) << text;
                EXPECT_EQ(inPlace, viewReads) << text;
            }
            evaluator.arena().release();
        }
    }
    // Most of the code is arithmetic, and both ways of running it were
    // taken.
    EXPECT_LT(other, arithmetic);
    EXPECT_LT(0, allPlain);
    EXPECT_LT(0, notAll);
}

TEST(ThreadedCodeTest, TellsArithmeticCodeFromTheRest)
{
    struct Case {
        int         line;
        const char *text;
        bool        arithmetic;
    };
    // All cells hold 1.5, so the first text gives 1.5 * 2 + 1.5 = 4.5 and needs no handler. The
    // texts that are not arithmetic fail for their form, whatever the cells hold.
    const Case k_CASES[] = {
        {__LINE__, "g * 2 + h", true},
        {__LINE__, "(g + h) * (g - h)", true},
        {__LINE__, "g / h + 1", true},
        {__LINE__, "-(g - 2.5)", true},
        {__LINE__, "2 - (g * (h / (3 + g)))", true},
        {__LINE__, "g", false},          // one cell alone has its own way
        {__LINE__, "g < h", false},      // a comparison's value is no number
        {__LINE__, "g * 2 + a", false},  // a variable read through its getter
        {__LINE__, "abs(g) + 1", false},
        {__LINE__, "g + TRUE", false},
        {__LINE__, "g + 7i", false},
        {__LINE__, "IF(g, h, 1) + 1", false},
        {__LINE__, "1 + (2 + (3 + (4 + (5 + (6 + (7 + (8 + g)))))))", false},
    };
    Names              names;
    std::vector<Datum> cellValues(8, Datum::createDouble(1.5));
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    for (const Case &c : k_CASES) {
        Evaluator evaluator;
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << c.line;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << c.line;
        EXPECT_EQ(c.arithmetic, evaluator.runsArithmeticCode()) << c.line;
        // Equal to the line before because none of these texts reads an element.
        EXPECT_EQ(c.arithmetic, evaluator.runsPlainArithmeticCode()) << c.line;
        const Datum plain = evaluator.evaluateBytecode(&evaluator.arena());
        EXPECT_TRUE(same(plain, evaluator.evaluate(&evaluator.arena()))) << c.line;
        evaluator.arena().release();
    }
    // Plain arithmetic only while the code is built: compiling again or a
    // failed binding takes it away.
    Evaluator evaluator;
    ASSERT_EQ(0, evaluator.compile("g * 2 + h"));
    EXPECT_FALSE(evaluator.runsPlainArithmeticCode());
    ASSERT_EQ(0, evaluator.bind(&names.stack));
    EXPECT_TRUE(evaluator.runsPlainArithmeticCode());
    // An unknown name passes `compile`, as names are looked up only by `bind`, which then reports
    // the failure.
    ASSERT_EQ(0, evaluator.compile("g * 2 + nowhere"));
    EXPECT_FALSE(evaluator.runsPlainArithmeticCode());
    EXPECT_NE(0, evaluator.bind(&names.stack));
    EXPECT_FALSE(evaluator.runsPlainArithmeticCode());
}

TEST(ThreadedCodeTest, ReadsACellBeforeALiteralOperandAsTheBytecodeDoes)
{
    // A cell read in place, then a literal and an operator: every operator,
    // every kind of cell value (those the operator leaves to its handler
    // too), the cells good or not, the pair at the start, inside and as a
    // branch of larger expressions, after other constants.
    Names              names;
    std::vector<Datum> cellValues(8);
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    static const char *const k_OPERATORS[] = {"+", "-", "*", "/", "<",
                                              "<=", "=", ">", ">=", "<>"};
    static const char *const k_LITERALS[] = {"2", "0", "2.5", "1e308", "TRUE",
                                             "FALSE", "7i", "'t'"};
    // Each "%" stands for the pair, and a shape with two of them gets the same pair twice. The
    // pair goes in without brackets, so the operators around it decide how the text groups. Seven
    // shapes match the `pick(7)` below.
    static const char *const k_SHAPES[] = {"%", "(% * h)", "(h - %)", "1 + 2 + %",
                                           "IF(h > 1, %, % + 1)", "-(%)",
                                           "x := %; x + x"};
    kyrma::TestAllocator allocator;
    Generator            generator(20270101);
    std::int64_t         totalInPlace = 0, totalCalled = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // "g" is drawn three times in four. It stays readable when the count is 7, so the step
        // that reads cell and literal together is used often.
        const std::string pair = std::string(generator.pick(4) ? "g" : "h") + " "
                                 + k_OPERATORS[generator.pick(10)] + " "
                                 + k_LITERALS[generator.pick(8)];
        std::string text = k_SHAPES[generator.pick(7)];
        for (std::size_t at; (at = text.find('%')) != std::string::npos;) {
            // The loop ends because no pair contains a "%".
            text.replace(at, 1, pair);
        }
        Evaluator evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << text;
        for (int round = 0; round < 6; ++round) {
            for (int &value : names.current) {
                value = generator.pick(int(names.values.size()));
            }
            for (std::size_t i = 0; i < cellValues.size(); ++i) {
                cellValues[i] = names.values[std::size_t(names.current[i])];
            }
            cells.count = generator.pick(3) ? 8 : 7;
            cells.seen  = generator.pick(3) ? version : version + 1;
            names.log.clear();
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            names.log.clear();
            reads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << text;
            std::string  expected;
            std::int64_t inPlace = 0;
            for (char c : plainLog) {
                // The letter is the variable's name again here, as "g" and "h" are registered with
                // the indices 6 and 7.
                if ((c == 'g' || c == 'h') && cells.readable(c - 'a')) {
                    ++inPlace;
                }
                else {
                    expected += c;
                }
            }
            EXPECT_EQ(expected, names.log) << text;
            EXPECT_EQ(inPlace, reads) << text;
            totalInPlace += inPlace;
            // The texts name no other variable and no function that logs, so each letter left is a
            // call of one of the two readers.
            totalCalled += std::int64_t(names.log.size());
            evaluator.arena().release();
        }
    }
    EXPECT_LT(0, totalInPlace);
    EXPECT_LT(0, totalCalled);
}

TEST(ThreadedCodeTest, ReadsCellsAsTheyAreAfterACallThatMovesThem)
{
    // "m()" and the variable "k" change the cells during the run (they
    // move, fewer stay readable, or the record's cells lie elsewhere, with
    // the readers answering the new values): each read of "g" or "h" after
    // the change is in place only while its cell still is readable then,
    // and a read elsewhere takes the new place.
    Names              names;
    // Two places for the same row. The readers do not look at them; `current` has to be changed
    // together with `cells.cells` to keep both answers equal.
    std::vector<Datum> first(8), second(8);
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    jatx::RowCells     cells{first.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 7, &cells});
    enum Change { e_MOVED, e_FEWER, e_ELSEWHERE, e_NONE };
    // Read when "m()" or "k" is called and not when they are registered, so one binding serves all
    // four changes.
    Change change = e_NONE;
    // The cells and the readers as at the start, and as after the change.
    const auto start = [&] {
        // Takes the present version as the one seen, so the cells are good again although an
        // earlier round raised it. Assigning to the object keeps its address, which the readers
        // hold.
        cells       = jatx::RowCells{first.data(), 8, &version, version, &reads};
        names.current[6] = 0;
        names.current[7] = 8;
    };
    // Raising the version spoils both cells; a count of 7 spoils only "h"; the other place leaves
    // both readable with new values, -2.25 for "g" and the integer 7 for "h". The last is not a
    // double, so the operator that takes it goes to its handler.
    const auto apply = [&] {
        switch (change) {
          case e_MOVED: ++version; break;
          case e_FEWER: cells.count = 7; break;
          case e_ELSEWHERE:
            cells.cells      = second.data();
            names.current[6] = 1;
            names.current[7] = 9;
            break;
          case e_NONE: break;
        }
    };
    // The change happens inside the call, so a check of the cells made once at the start of the
    // run would be out of date afterwards.
    names.own.addFunction("m", 0, [&](Datum *args, int, kyrma::Allocator *) {
        names.log += 'm';
        apply();
        args[0] = Datum::createDouble(2);
    });
    // A getter that is no reader, so a variable can also be what changes the cells in the middle
    // of a run.
    names.own.addVariable("k", [&](kyrma::Allocator *) {
        names.log += 'k';
        apply();
        return Datum::createDouble(3);
    });
    for (int i = 0; i < 8; ++i) {
        // Matches the entries `start` and `apply` choose: 1.5 and 3 in the first place, -2.25 and
        // 7 in the second.
        first[std::size_t(i)]  = names.values[i == 7 ? 8 : 0];
        second[std::size_t(i)] = names.values[i == 7 ? 9 : 1];
    }
    struct Case {
        int         line;
        const char *text;
        bool        straight;
    };
    // Take the first text with fewer cells: "g" in place gives 1.5 * 2 = 3, "m()" adds 2, and "h"
    // comes from its reader as 3, together 8 with the log "mh" and one read. With the cells
    // elsewhere "h" is read in place as 7, and the sum is 12.
    const Case k_CASES[] = {
        {__LINE__, "g * 2 + m() + h", true},
        {__LINE__, "(g + h) * (m() - h)", true},
        {__LINE__, "g / h + m() * g", true},
        {__LINE__, "h - m() + (g * h)", true},
        {__LINE__, "g * k + h", true},
        {__LINE__, "k + h * g", true},
        {__LINE__, "-(m()) + g - h", true},
        {__LINE__, "abs(g) + m() + h", true},
        {__LINE__, "IF(m() > 0, g, h) + h", false},
    };
    kyrma::TestAllocator allocator;
    std::int64_t         totalInPlace = 0, totalCalled = 0;
    for (const Case &c : k_CASES) {
        Evaluator evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << c.line;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << c.line;
        EXPECT_EQ(c.straight, evaluator.runsStraightCode()) << c.line;
        for (Change each : {e_MOVED, e_FEWER, e_ELSEWHERE, e_NONE}) {
            change = each;
            // The state is set back three times, before the reference, before the replay of its
            // log and before the threaded run, because each of them applies the change.
            start();
            names.log.clear();
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            // Which reads the threaded code takes in place: those its
            // cells allow before the change, then those they allow after.
            start();
            std::string  expected;
            std::int64_t inPlace = 0;
            // Walks through the calls in order and applies the change at the letter where it
            // happened. "m" and "k" stay in the expected log, since they are calls in both ways of
            // running.
            for (char ch : plainLog) {
                if (ch == 'm' || ch == 'k') {
                    apply();
                }
                if ((ch == 'g' || ch == 'h') && cells.readable(ch - 'a')) {
                    ++inPlace;
                }
                else {
                    expected += ch;
                }
            }
            start();
            names.log.clear();
            reads = 0;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << c.line << " change " << each;
            EXPECT_EQ(expected, names.log) << c.line << " change " << each;
            EXPECT_EQ(inPlace, reads) << c.line << " change " << each;
            totalInPlace += inPlace;
            // Counts "g" and "h" only, as "m" and "k" are logged even when both cells were read in
            // place.
            totalCalled += std::int64_t(std::count_if(names.log.begin(), names.log.end(),
                                                      [](char ch) {
                                                          return ch == 'g' || ch == 'h';
                                                      }));
            evaluator.arena().release();
        }
    }
    // Reads were taken in place and through the readers after a change.
    EXPECT_LT(0, totalInPlace);
    EXPECT_LT(0, totalCalled);
}

}  // close unnamed namespace

namespace {

// Sequence variables "s" and "t" over the variable values, read through
// readers naming their element function, "u" through one naming none;
// "p()" a position function, "q()" a plain handler of the same value.
// Every getter, element read and handler call is logged.
struct Sequences {
    // A view of a vector it does not own; the vector has to outlive it and may change between
    // runs.
    class Elements : public jatx::Sequence {
      public:
        explicit Elements(const std::vector<Datum> *values)
        : d_values_p(values)
        {}
        int size() const override { return int(d_values_p->size()); }
        // Does not check the index, so the caller has to stay within `size()`.
        Datum *at(Datum *result, int index, kyrma::Allocator *) const override
        {
            *result = (*d_values_p)[std::size_t(index)];
            return result;
        }

      private:
        const std::vector<Datum> *d_values_p;
    };

    Names            names;
    // One count for each of "s", "t" and "u". Written with round brackets, it makes three zeros;
    // braces would make a vector of the two numbers 3 and 0.
    std::vector<int> elementCalls = std::vector<int>(3, 0);
    // What both "p()" and "q()" answer; a test may set it outside the sequence on purpose.
    int              position     = 0;
    Elements         elements{&names.values};
    std::vector<Datum> reversed;
    Elements         backwards{&reversed};

    static Sequences &of(const void *context)
    {
        return *static_cast<Sequences *>(const_cast<void *>(context));
    }
    // "t" runs backwards over the values, so reading the wrong sequence at a position shows in the
    // value. "s" and "u" share the other one.
    const Elements &sequence(int index) const { return index == 1 ? backwards : elements; }
    // The datum only points to a member of this object, which therefore has to outlive the
    // results.
    static Datum readSequence(const void *context, int index, kyrma::Allocator *)
    {
        Sequences &self = of(context);
        self.names.log += char('s' + index);
        return Datum::createUdt(const_cast<Elements *>(&self.sequence(index)),
                                Value::e_SEQUENCE);
    }
    // Has to answer what the built-in subscript would answer for the same sequence, including the
    // error for a position outside it. It counts instead of logging, so the log shows only the
    // calls that an element read leaves out or keeps.
    static Datum readElement(const void *context, int index, int at, kyrma::Allocator *a)
    {
        Sequences &self = of(context);
        ++self.elementCalls[std::size_t(index)];
        Datum result;
        if (at >= 0 && at < self.sequence(index).size()) {
            self.sequence(index).at(&result, at, a);
        }
        else {
            result = ValueUtil::makeError(Value::e_NA);
        }
        return result;
    }
    // Gives the plain number and takes no arguments, so the code can ask for the position without
    // a stack slot.
    static int readPosition(const void *context)
    {
        Sequences &self = of(context);
        self.names.log += 'p';
        return self.position;
    }

    Sequences()
    : reversed(names.values.rbegin(), names.values.rend())
    {
        // No cells are named, so the only short way to this variable is its element function.
        names.own.addVariable("s", jatx::VariableReader{&readSequence, this, 0, nullptr,
                                                        &readElement});
        names.own.addVariable("t", jatx::VariableReader{&readSequence, this, 1, nullptr,
                                                        &readElement});
        // Without an element function the subscript must go through the getter and the operator,
        // even with "p()" as its index.
        names.own.addVariable("u", jatx::VariableReader{&readSequence, this, 2});
        names.own.addFunction("p", 0, jatx::PositionFunction{&readPosition, this});
        // The same value as "p()" but as an ordinary handler, which the translation may not take
        // for a position.
        names.own.addFunction("q", 0, [this](Datum *args, int, kyrma::Allocator *) {
            names.log += 'q';
            args[0] = Datum::createInteger(position);
        });
    }

    int totalElementCalls() const
    {
        return elementCalls[0] + elementCalls[1] + elementCalls[2];
    }
};

// `log` without the calls a read of an element stands for.
std::string withoutElementReads(const std::string &log)
{
    std::string kept;
    for (char c : log) {
        if (c != 's' && c != 't' && c != 'p') {
            kept += c;
        }
    }
    return kept;
}

TEST(ThreadedCodeTest, ReadsSubscriptsByAPositionAsTheBytecodeDoes)
{
    // The generator's expressions with some leaves replaced by subscripts:
    // by the position function (read as one element), by other
    // expressions, of a sequence whose reader names no element function.
    Sequences            sequences;
    kyrma::TestAllocator allocator;
    Generator            generator(20270101);
    // The first two are the ones read as one element. The others differ in one respect each or
    // combine such a read with another step; "x[p()]" needs the local assigned below.
    const char *const    k_SUBSCRIPTS[] = {"s[p()]", "t[p()]",     "u[p()]",
                                           "s[q()]", "t[p() + 1]", "s[(p())]",
                                           "x[p()]", "s[p()][p()]", "-t[p()]"};
    int read = 0;
    for (int trial = 0; trial < 1200; ++trial) {
        std::string text = generator.expression(1 + trial % 4);
        for (std::size_t at; (at = text.find("f()")) != std::string::npos;) {
            text.replace(at, 3, k_SUBSCRIPTS[generator.pick(9)]);
        }
        // Prefixed only where the text uses the local, since "x" is no variable of the resolver.
        if (text.find("x[") != std::string::npos) {
            text = "x := t; " + text;
        }
        else if (trial % 3 == 0) {
            // Every third of these trials surely contains an element read, whatever the generator
            // drew.
            text = std::string(k_SUBSCRIPTS[generator.pick(2)]) + " * 2 + " + text;
        }
        Evaluator evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&sequences.names.stack)) << text;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << text;
        for (int round = 0; round < 4; ++round) {
            for (int &value : sequences.names.current) {
                value = generator.pick(int(sequences.names.values.size()));
            }
            // In range, at either end, past either end.
            sequences.position = generator.pick(int(sequences.names.values.size()) + 4) - 2;
            sequences.names.log.clear();
            const Datum       plain    = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = sequences.names.log;
            sequences.names.log.clear();
            // Taken after the reference run, so the difference counts the threaded run alone.
            const int   before = sequences.totalElementCalls();
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(plain, threaded)) << text << " at " << sequences.position;
            EXPECT_EQ(withoutElementReads(plainLog), withoutElementReads(sequences.names.log))
                << text;
            read += sequences.totalElementCalls() - before;
            evaluator.arena().release();
        }
    }
    EXPECT_LT(0, read);
    // Only the readers that name an element function are read so.
    EXPECT_EQ(0, sequences.elementCalls[2]);
}

TEST(ThreadedCodeTest, ReadsAnElementOnlyForTheBuiltInSubscriptByAPosition)
{
    struct Case {
        int         line;
        const char *text;
        int         elementReads;  // per evaluation
        const char *log;           // of the threaded run
    };
    // "s[p() + 0]" has the same position as "s[p()]" but is an expression, so getter and function
    // are both called, "sp". In the IF only the branch taken reads an element, and the log holds a
    // single "p".
    const Case k_CASES[] = {
        {__LINE__, "s[p()]", 1, "p"},
        {__LINE__, "t[p()] * 2 + s[p()]", 2, "pp"},
        {__LINE__, "s[p() + 0]", 0, "sp"},
        {__LINE__, "s[q()]", 0, "sq"},
        {__LINE__, "u[p()]", 0, "up"},
        {__LINE__, "x := s; x[p()]", 0, "sp"},
        {__LINE__, "IF(FALSE, s[p()], t[p()])", 1, "p"},
    };
    for (const Case &c : k_CASES) {
        // Made anew for each case, so the counts start at zero. They cover the reference run as
        // well, which must not add an element read.
        Sequences sequences;
        sequences.position = 3;
        Evaluator evaluator;
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&sequences.names.stack)) << c.line;
        const Datum plain = evaluator.evaluateBytecode(&evaluator.arena());
        sequences.names.log.clear();
        const Datum threaded = evaluator.evaluate(&evaluator.arena());
        EXPECT_TRUE(same(plain, threaded)) << c.line;
        EXPECT_EQ(c.elementReads, sequences.totalElementCalls()) << c.line;
        EXPECT_EQ(c.log, sequences.names.log) << c.line;
        evaluator.arena().release();
    }

    // A subscript operator of the resolver's own is called, never bypassed.
    Sequences            sequences;
    int                  calls = 0;
    jatx::SimpleResolver index;
    // The name under which a subscript calls its operator. Appended after the others, it replaces
    // the built-in one.
    index.addFunction("__INDEX", 2, [&calls](Datum *args, int, kyrma::Allocator *) {
        ++calls;
        args[0] = Datum::createDouble(42);
    });
    jatx::StackResolver resolver;
    resolver.append(&sequences.names.stack);
    resolver.append(&index);
    Evaluator evaluator;
    ASSERT_EQ(0, evaluator.compile("s[p()]"));
    ASSERT_EQ(0, evaluator.bind(&resolver));
    EXPECT_EQ(42, evaluator.evaluate(&evaluator.arena()).theDouble());
    EXPECT_EQ(1, calls);
    // The element function must not run even once, because a foreign operator may give the
    // subscript another meaning.
    EXPECT_EQ(0, sequences.totalElementCalls());
}

// Sequences "s", "t" and "v" whose readers name where their plain numbers
// are ("s" and "t" counting those reads in one counter, "v" in another),
// "w" one whose reader names only its element function; "p()" the position
// function.  The sequences read through their getters log their letter.
struct NumberSequences {
    Names                            names;
    // Four inner vectors, one per sequence. The views below keep their addresses, so these vectors
    // have to stay where they are, while their contents may change.
    std::vector<std::vector<Datum>>  elements = std::vector<std::vector<Datum>>(4);
    std::vector<int>                 elementCalls = std::vector<int>(4, 0);
    // Shared by two readers, so a test can only check the sum of their number reads.
    std::int64_t                     sharedReads = 0;  // of "s" and "t"
    std::int64_t                     ownReads    = 0;  // of "v"
    int                              position    = 0;

    // The same kind of view as in the fixture above: no ownership and no check of the index.
    class Elements : public jatx::Sequence {
      public:
        explicit Elements(const std::vector<Datum> *values)
        : d_values_p(values)
        {}
        int size() const override { return int(d_values_p->size()); }
        Datum *at(Datum *result, int index, kyrma::Allocator *) const override
        {
            *result = (*d_values_p)[std::size_t(index)];
            return result;
        }

      private:
        const std::vector<Datum> *d_values_p;
    };
    // Declared after `elements` because it takes the addresses of its members.
    std::vector<Elements> sequences{Elements(&elements[0]), Elements(&elements[1]),
                                    Elements(&elements[2]), Elements(&elements[3])};

    static NumberSequences &of(const void *context)
    {
        return *static_cast<NumberSequences *>(const_cast<void *>(context));
    }
    static Datum readSequence(const void *context, int index, kyrma::Allocator *)
    {
        NumberSequences &self = of(context);
        // The index picks the letter: 0 is "s", 3 is "w".
        self.names.log += "stvw"[index];
        return Datum::createUdt(&self.sequences[std::size_t(index)], Value::e_SEQUENCE);
    }
    static Datum readElement(const void *context, int index, int at, kyrma::Allocator *)
    {
        NumberSequences          &self   = of(context);
        const std::vector<Datum> &values = self.elements[std::size_t(index)];
        ++self.elementCalls[std::size_t(index)];
        // As an unsigned number a negative position becomes very large, so one comparison rejects
        // both ends: -1 turns into 4294967295 where `unsigned` has 32 bits.
        return unsigned(at) < values.size() ? values[std::size_t(at)]
                                            : ValueUtil::makeError(Value::e_NA);
    }
    // Answers false, without touching `*value`, for a position outside the vector or a tagged
    // datum. That sends the run back to straight code, where the element function gives the error
    // or the other kind of value. It counts nothing itself: the code adds to the reader's counter.
    static bool readNumber(const void *context, int index, int at, double *value)
    {
        const std::vector<Datum> &values = of(context).elements[std::size_t(index)];
        if (unsigned(at) >= values.size() || values[std::size_t(at)].isTagged()) {
            return false;
        }
        *value = std::bit_cast<double>(values[std::size_t(at)].word());
        return true;
    }
    // Not logged, as a run on doubles that gives up asks for the position again and the number of
    // calls is therefore not fixed.
    static int readPosition(const void *context) { return of(context).position; }

    NumberSequences()
    {
        const char *const   k_NAMES[]    = {"s", "t", "v"};
        // Pointers to members, so the object must not be copied or moved once it is built.
        std::int64_t *const k_COUNTERS[] = {&sharedReads, &sharedReads, &ownReads};
        for (int i = 0; i < 3; ++i) {
            names.own.addVariable(k_NAMES[i],
                                  jatx::VariableReader{&readSequence, this, i, nullptr,
                                                       &readElement, &readNumber,
                                                       k_COUNTERS[i]});
        }
        // The counterpart without numbers: code that reads it by a position can be threaded but
        // not arithmetic.
        names.own.addVariable("w", jatx::VariableReader{&readSequence, this, 3, nullptr,
                                                        &readElement});
        names.own.addFunction("p", 0, jatx::PositionFunction{&readPosition, this});
    }
};

TEST(ThreadedCodeTest, TellsArithmeticCodeOfElementsFromTheRest)
{
    struct Case {
        int         line;
        const char *text;
        bool        arithmetic;
    };
    // "s[p()]" alone and "s[p()] * 2 + t[p()]" use the same reads; only the second ends in an
    // operator. A single "w[p()]" in a larger text is enough to rule out the run on doubles.
    const Case k_CASES[] = {
        {__LINE__, "s[p()] * 2 + t[p()]", true},
        {__LINE__, "-v[p()]", true},
        {__LINE__, "(s[p()] - 1) / (v[p()] + w[p()])", false},  // "w" names no numbers
        {__LINE__, "s[p()]", false},          // one element alone is no operator's value
        {__LINE__, "s[p() + 1] * 2", false},  // a subscript by an expression
        {__LINE__, "s[p()] < 2", false},
    };
    for (const Case &c : k_CASES) {
        NumberSequences sequences;
        sequences.elements.assign(4, std::vector<Datum>(3, Datum::createDouble(1.5)));
        sequences.position = 1;
        Evaluator evaluator;
        ASSERT_EQ(0, evaluator.compile(c.text)) << c.line;
        ASSERT_EQ(0, evaluator.bind(&sequences.names.stack)) << c.line;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << c.line;
        EXPECT_EQ(c.arithmetic, evaluator.runsArithmeticCode()) << c.line;
        EXPECT_FALSE(evaluator.runsPlainArithmeticCode()) << c.line;  // it reads elements
        const Datum plain = evaluator.evaluateBytecode(&evaluator.arena());
        EXPECT_TRUE(same(plain, evaluator.evaluate(&evaluator.arena()))) << c.line;
        evaluator.arena().release();
    }
}

TEST(ThreadedCodeTest, ArithmeticCodeReadsElementsAsTheBytecodeDoes)
{
    // Elements by the position, in range or past either end, cells read in
    // place or not, and every kind of value, plain numbers most of the
    // time: the same value as the bytecode's, every element it reads taken
    // either through the element function or as a number counted once,
    // and a number counted only by a run that gives its value.
    NumberSequences    sequences;
    Names             &names = sequences.names;
    std::vector<Datum> cellValues(8);
    std::uint64_t      version = 0;
    std::int64_t       reads   = 0;
    jatx::RowCells     cells{cellValues.data(), 8, &version, 0, &reads};
    names.current.resize(8, 0);
    // The indices 5 and 6 make these two log 'f' and 'g', letters the sequences do not use.
    names.own.addVariable("g", jatx::VariableReader{&Names::readValue, &names, 5, &cells});
    names.own.addVariable("h", jatx::VariableReader{&Names::readValue, &names, 6, &cells});
    const char *const k_LEAVES[] = {"s[p()]", "t[p()]", "v[p()]", "s[p()]", "t[p()]",
                                    "w[p()]", "g",      "h",      "2",      "0",
                                    "2.5",    "1e308"};
    const std::vector<Datum> kinds = variableValues();
    kyrma::TestAllocator     allocator;
    std::mt19937             random(20270103);
    // Six draws in eight are plain numbers and two are any of the 17 kinds, so that whole runs on
    // doubles and runs given up are both frequent.
    const auto               draw = [&random, &kinds] {
        const unsigned choice = random() % 8;
        return choice < 6 ? Datum::createDouble(std::ldexp(double(random() % 2001) - 1000.0,
                                                           int(random() % 40) - 20))
                          : kinds[random() % kinds.size()];
    };
    int arithmetic = 0, taken = 0, handedOver = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::string text = arithmeticExpression(&random, 1 + trial % 5, k_LEAVES);
        Evaluator         evaluator(&allocator);
        ASSERT_EQ(0, evaluator.compile(text)) << text;
        ASSERT_EQ(0, evaluator.bind(&names.stack)) << text;
        ASSERT_TRUE(evaluator.runsThreadedCode()) << text;
        arithmetic += evaluator.runsArithmeticCode();
        for (int round = 0; round < 6; ++round) {
            for (std::vector<Datum> &values : sequences.elements) {
                values.resize(4);
                std::generate(values.begin(), values.end(), draw);
            }
            for (std::size_t i = 5; i < cellValues.size(); ++i) {
                cellValues[i] = draw();
            }
            // Cuts off the copies of the round before, so the cells' values are appended at 17
            // again and the two indices below stay right.
            names.values.resize(kinds.size());
            names.values.insert(names.values.end(), cellValues.begin() + 5, cellValues.end());
            names.current[5] = int(kinds.size());
            names.current[6] = int(kinds.size()) + 1;
            // Only the version varies here; the count stays 8, so both cells are good or neither
            // is.
            cells.seen       = random() % 4 ? version : version + 1;
            // From -1 to 4 for sequences of four elements, one step past either end.
            sequences.position = int(random() % 6) - 1;
            names.log.clear();
            const Datum       bytecode = evaluator.evaluateBytecode(&evaluator.arena());
            const std::string plainLog = names.log;
            // Snapshots taken after the reference run, so what is added later belongs to the
            // threaded run.
            std::vector<int> calls = sequences.elementCalls;
            const std::int64_t shared = sequences.sharedReads, own = sequences.ownReads;
            jatx::Arena arena(&allocator);
            const Datum threaded = evaluator.evaluate(&arena);
            EXPECT_TRUE(same(bytecode, threaded)) << text << " at " << sequences.position;
            // The interpreter calls the getter once per subscript, so its letters tell how many
            // elements the program reads.
            const auto read = [&](int index) {
                return std::count(plainLog.begin(), plainLog.end(), "stvw"[index]);
            };
            // Turns the snapshot into the number of calls made by the threaded run.
            for (int i = 0; i < 4; ++i) {
                calls[std::size_t(i)] = sequences.elementCalls[std::size_t(i)]
                                        - calls[std::size_t(i)];
            }
            // "s" and "t" are added up because they share a counter. Three reads may appear as
            // three numbers or as three calls, but a number counted by a run that was handed over
            // and then read again by a call would make the sum too large.
            EXPECT_EQ(read(0) + read(1), calls[0] + calls[1] + sequences.sharedReads - shared)
                << text;
            EXPECT_EQ(read(2), calls[2] + sequences.ownReads - own) << text;
            // "w" has no number function, so each of its reads must be a call.
            EXPECT_EQ(read(3), calls[3]) << text;
            // Numbers are taken all or none: a run handed over reads every
            // element through the function.
            const std::int64_t numbers = sequences.sharedReads - shared + sequences.ownReads - own;
            EXPECT_TRUE(numbers == 0 || calls[0] + calls[1] + calls[2] == 0) << text;
            taken += numbers > 0;
            // Counts the runs that could have used numbers, as the code is arithmetic and read
            // elements, and yet took none: they were handed over to straight code.
            handedOver += evaluator.runsArithmeticCode() && numbers == 0
                          && read(0) + read(1) + read(2) > 0;
            evaluator.arena().release();
        }
    }
    // Most of the code is arithmetic, and both ways of running it were
    // taken.
    EXPECT_LT(500, arithmetic);
    EXPECT_LT(0, taken);
    EXPECT_LT(0, handedOver);
}

}  // close unnamed namespace
