#include <ryhqiv_arithmeticparser.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_syntax.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_expressionutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ryhqiv_arithmeticparser_t {
namespace {

using ryhqiv::compilertest::CompilerFixture;
using ryhqiv::syntax::ArithmeticParser;
using ryhqiv::syntax::Converter;
using ryhqiv::syntax::ExpressionPtr;

// A tree and its messages as far as any reader of them can tell: the datum
// form of the tree (every node's kind, ids, values and positions) and each
// message with its position.
std::string describe(const ExpressionPtr &root, const Converter &converter)
{
    std::ostringstream out;
    if (root) {
        kemd::ManagedDatum form;
        ryhqiv::syntax::toDatum(*root, &form);
        out << form.datum();
    }
    else {
        out << "null";
    }
    for (const ryhqiv::syntax::ParseError &error : converter.errors()) {
        out << " | " << error.message.view() << '@' << error.position.columnStart << '-'
            << error.position.columnEnd;
    }
    return out.str();
}

// Both ways of reading a text into our tree over one runtime: this reader,
// and the general parser's tree converted; each tree, its messages and
// what it compiles to, side by side.
class BothWays {
  public:
    explicit BothWays(const std::string &text)
    : d_text(text)
    , d_plainConverter(d_text.c_str(), &fx().runtime, nullptr)
    , d_generalConverter(d_text.c_str(), &fx().runtime, nullptr)
    {
        d_plain = ArithmeticParser::parse(d_text, &d_plainConverter);
        d_general =
            ryhqiv::syntax::parseAndConvert(&d_generalConverter, d_text.c_str(), &fx().runtime);
    }

    bool        taken() const { return d_plain != nullptr; }
    std::string plain() const { return describe(d_plain, d_plainConverter); }
    std::string general() const { return describe(d_general, d_generalConverter); }
    bool        plainRecordedNothing() const { return !d_plainConverter.hasErrors(); }

    // Compiles both trees in the compiler tests' neighbourhood and checks
    // that the programs, their compile errors and their values agree.
    void expectSameProgram() const
    {
        CompilerFixture           &env = fx();
        ryhzee::CompiledExpression plainNode;
        ryhzee::CompiledExpression generalNode;
        ryhqiv::CompileError       plainError;
        ryhqiv::CompileError       generalError;
        const bool plainOk = ryhqiv::FormulaCompiler::compile(&plainNode, &plainError,
                                                              env.environment, *d_plain, false);
        const bool generalOk = ryhqiv::FormulaCompiler::compile(
            &generalNode, &generalError, env.environment, *d_general, false);
        ASSERT_EQ(generalOk, plainOk);
        EXPECT_EQ(generalError.message, plainError.message);
        EXPECT_EQ(generalError.columnStart, plainError.columnStart);
        EXPECT_EQ(generalError.columnEnd, plainError.columnEnd);
        if (!plainOk) {
            ryhqiv::FormulaCompiler::makeErrorNode(plainError, &plainNode);
            ryhqiv::FormulaCompiler::makeErrorNode(generalError, &generalNode);
        }
        EXPECT_EQ(program(generalNode), program(plainNode));
        EXPECT_EQ(ryhqiv::compilertest::printed(env.evaluateNode(generalNode)),
                  ryhqiv::compilertest::printed(env.evaluateNode(plainNode)));
    }

    // The text form of a compiled program, the addresses of the objects
    // each compile makes for itself (a source's reader, a variable's
    // reference) numbered in their order of appearance: the same program
    // has the same shape and sharing; primitives keep their addresses.
    static std::string program(const ryhzee::CompiledExpression &node)
    {
        std::ostringstream out;
        ryhzee::ExpressionUtil::print(out, node);
        const std::string        text = out.str();
        std::vector<std::string> seen;
        std::string              result;
        for (std::size_t i = 0; i < text.size();) {
            const bool primitive = i >= 5 && text.compare(i - 5, 5, "prim ") == 0;
            if (text.compare(i, 2, "0x") != 0 || primitive) {
                result += text[i++];
                continue;
            }
            std::size_t end = i + 2;
            while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            const std::string address = text.substr(i, end - i);
            std::size_t       k       = 0;
            while (k < seen.size() && seen[k] != address) {
                ++k;
            }
            if (k == seen.size()) {
                seen.push_back(address);
            }
            result += '@' + std::to_string(k);
            i = end;
        }
        return result;
    }

    // The neighbourhood of sheet "t" (columns a, b, c), "colA", "limit"...
    static CompilerFixture &fx()
    {
        static CompilerFixture *s_fixture = new CompilerFixture;
        return *s_fixture;
    }

  private:
    std::string   d_text;
    Converter     d_plainConverter;
    Converter     d_generalConverter;
    ExpressionPtr d_plain;
    ExpressionPtr d_general;
};

TEST(ArithmeticParserTest, TakesPlainArithmeticAndLeavesTheRest)
{
    const struct {
        const char *text;
        bool        taken;
    } k_CASES[] = {
        {"c_a[row] * 2 + c_b[row]", true},
        {"c_b[row] + c_a[row] * 2", true},
        {"a - b - c", true},
        {"a / b * c", true},
        {" x[ i - 1 ]/2 ", true},
        {"0", true},
        {"_x1 + A2", true},
        {"nilly + trues", true},
        {"A1 * 2 + B", true},  // a cell and a column of the sheet
        {"a[2] - colA[1 + 1] / limit", true},
        {"c / 0 + unknown", true},
        {"", false},          {"   ", false},         {"=a", false},
        {"-a", false},        {"a + -b", false},      {"(a)", false},
        {"a(1)", false},      {"a (1)", false},       {"f()", false},
        {"a#", false},        {"a$b", false},         {"@a", false},
        {"a.b", false},       {"a!b", false},         {"ns::a", false},
        {"a:b", false},       {"a[1][2]", false},     {"2[1]", false},
        {"1.5", false},       {"2e3", false},         {"2i", false},
        {"5L", false},        {"0x1f", false},        {"012", false},
        {"5d", false},        {"a %", false},         {"a % b", false},
        {"a ^ b", false},     {"a & b", false},       {"a < b", false},
        {"a /* c */ + b", false}, {"a\t+ b", false},  {"nil", false},
        {"TRUE + 1", false},  {"a + false", false},   {"'a'", false},
        {"r'x'", false},      {"a +", false},         {"a b", false},
        {"a[1", false},       {"a]", false},          {"x := 1; x", false},
    };
    for (const auto &c : k_CASES) {
        SCOPED_TRACE(c.text);
        const BothWays both(c.text);
        EXPECT_EQ(c.taken, both.taken());
        if (c.taken) {
            EXPECT_EQ(both.general(), both.plain());
            both.expectSameProgram();
        }
        else {
            EXPECT_TRUE(both.plainRecordedNothing());
        }
    }
    // Long texts are left to the general parser.
    std::string longText = "a";
    while (longText.size() < 256) {
        longText += " + a";
    }
    EXPECT_FALSE(BothWays(longText).taken());
    EXPECT_TRUE(BothWays(longText.substr(0, 253)).taken());
}

TEST(ArithmeticParserTest, ParseGivesTheTreeOfEitherWay)
{
    // The formula parser's own entry takes this reader for plain texts:
    // its result is the general way's tree, for a plain text and another.
    CompilerFixture &fx = BothWays::fx();
    for (const char *text : {"c_a[row] * 2 + c_b[row]", "c_a[row] * 2.0 + c_b[row]"}) {
        SCOPED_TRACE(text);
        ryhqiv::syntax::Expression  tree(nullptr);
        ryhqiv::syntax::ParseErrors errors;
        ASSERT_EQ(0, ryhqiv::syntax::parse(&tree, &errors, text, &fx.runtime));
        EXPECT_FALSE(errors);
        Converter          converter(text, &fx.runtime, nullptr);
        kemd::ManagedDatum form;
        ryhqiv::syntax::toDatum(tree, &form);
        std::ostringstream out;
        out << form.datum();
        EXPECT_EQ(describe(ryhqiv::syntax::parseAndConvert(&converter, text, &fx.runtime),
                           converter),
                  out.str());
    }
}

// Random texts from the pieces of the shapes and of their neighbours: any
// text this reader takes has the tree of the general way, node by node, the
// same messages, and compiles to the same program of the same value.
std::string randomText(std::mt19937 &random, int depth)
{
    static const char *const k_PLAIN_OPERANDS[] = {"a",    "c_a", "row", "X1",   "_b",
                                                   "7",    "0",   "42",  "nilx", "b",
                                                   "colA", "A1",  "B",   "limit"};
    static const char *const k_OTHER_OPERANDS[] = {"nil", "True", "1.5", "0x2", "3L",
                                                   "a#", "f(1)", "(a)", "-a", "a!b",
                                                   "$(q)", "ab@", "07"};
    static const char *const k_PLAIN_OPERATORS[] = {"+", "-", "*", "/"};
    static const char *const k_OTHER_OPERATORS[] = {"%", "^", "<", "&", ":", "//",
                                                    "/*x*/", "(", "]"};
    static const char *const k_SPACES[] = {"", "", " ", "  ", "\t"};
    const auto pick = [&random](auto &array) {
        return array[random() % (sizeof(array) / sizeof(array[0]))];
    };
    std::string text = pick(k_SPACES);
    if (depth > 0 && random() % 4 == 0) {
        text += std::string(pick(k_PLAIN_OPERANDS)) + pick(k_SPACES) + "[" +
                randomText(random, depth - 1) + "]";
    }
    else {
        text += random() % 4 ? pick(k_PLAIN_OPERANDS) : pick(k_OTHER_OPERANDS);
    }
    const int operations = int(random() % 4);
    for (int i = 0; i < operations; ++i) {
        text += pick(k_SPACES);
        text += random() % 4 ? pick(k_PLAIN_OPERATORS) : pick(k_OTHER_OPERATORS);
        text += pick(k_SPACES);
        text += depth > 0 && random() % 3 == 0 ? randomText(random, depth - 1)
                                               : std::string(pick(k_PLAIN_OPERANDS));
    }
    return text + pick(k_SPACES);
}

TEST(ArithmeticParserTest, RandomTextsGiveTheGeneralWaysTreeAndProgram)
{
    std::mt19937 random(20270103);
    int          taken = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = randomText(random, 3);
        // Plain shapes are rare among random pieces: half the texts keep
        // only their names, numbers, '+', '-', '*', '/', brackets and spaces.
        if (i % 2) {
            std::string plain;
            for (char c : text) {
                if (c == '%' || c == '^' || c == '<' || c == '&' || c == ':' || c == '#'
                    || c == '!' || c == '@' || c == '.' || c == '\t') {
                    continue;
                }
                plain += c;
            }
            text = plain;
        }
        const BothWays both(text);
        if (!both.taken()) {
            ASSERT_TRUE(both.plainRecordedNothing()) << text;
            continue;
        }
        ++taken;
        ASSERT_EQ(both.general(), both.plain()) << text;
        SCOPED_TRACE(text);
        both.expectSameProgram();
    }
    EXPECT_GT(taken, 2000);
}

}  // close unnamed namespace
}  // namespace ryhqiv_arithmeticparser_t
