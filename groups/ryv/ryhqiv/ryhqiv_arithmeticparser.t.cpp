#include <ryhqiv_arithmeticparser.h>

#include <jatx_parser.h>
#include <jatx_parsetree.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace ryhqiv_arithmeticparser_t {
namespace {

using ryhqiv::syntax::ArithmeticParser;

// Every field the conversion may read, node by node: kinds, heights, end
// positions, start positions, tokens (kind, text, position) and forms.
void describe(std::ostream &out, const jatx::Node &node)
{
    out << '{' << node.kind() << ' ' << node.height() << ' ' << node.endPosition() << ' '
        << jatx::Node::position(node) << ' ';
    const auto token = [&out](const jatx::Token &t) {
        out << '<' << t.kind << ':' << t.text() << '@' << t.position << '>';
    };
    switch (node.kind()) {
      case jatx::NodeKind::e_NAME:
        for (const jatx::Token &t : node.name().tokens) {
            token(t);
        }
        break;
      case jatx::NodeKind::e_CALL:
        token(node.call().token);
        out << node.call().form << ' ' << node.call().arguments.count();
        for (const jatx::Node *argument : node.call().arguments) {
            describe(out, *argument);
        }
        break;
      case jatx::NodeKind::e_LITERAL:
        token(node.literal().token);
        break;
      case jatx::NodeKind::e_SUBSCRIPT:
        describe(out, *node.subscript().object);
        describe(out, *node.subscript().index);
        break;
      default:
        out << "other";
        break;
    }
    out << '}';
}

// The general parser's tree of `text`, described; "none" when it fails.
std::string generalTree(const std::string &text)
{
    kyrma::Allocator *global = kyrma::DefaultAllocator::orGlobal(nullptr);
    jatx::ParseErrors errors(global);
    const kyrma::ManagedPtr<jatx::ParseTree> tree = jatx::Parser::parse(&errors, text, global);
    if (!tree) {
        return "none";
    }
    std::ostringstream out;
    describe(out, *tree->root());
    return out.str();
}

// This parser's tree of `text`, described; "none" when it leaves the text.
std::string arithmeticTree(const std::string &text)
{
    kemma::LocalSequentialAllocator<512> arena(kyrma::DefaultAllocator::orGlobal(nullptr));
    const jatx::Node *root = ArithmeticParser::parse(text, &arena);
    if (!root) {
        return "none";
    }
    std::ostringstream out;
    describe(out, *root);
    return out.str();
}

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
        const std::string mine = arithmeticTree(c.text);
        EXPECT_EQ(c.taken, mine != "none");
        if (c.taken) {
            EXPECT_EQ(generalTree(c.text), mine);
        }
    }
    // Long texts are left to the general parser.
    std::string longText = "a";
    while (longText.size() < 256) {
        longText += " + a";
    }
    EXPECT_EQ("none", arithmeticTree(longText));
    EXPECT_NE("none", arithmeticTree(longText.substr(0, 253)));
}

// Random texts from the pieces of the shapes and of their neighbours: any
// text this parser takes has the general parser's tree, node by node.
std::string randomText(std::mt19937 &random, int depth)
{
    static const char *const k_PLAIN_OPERANDS[] = {"a", "c_a", "row", "X1", "_b", "7", "0",
                                                   "42", "nilx"};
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

TEST(ArithmeticParserTest, RandomTextsGiveTheGeneralParsersTree)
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
        const std::string mine = arithmeticTree(text);
        if (mine != "none") {
            ++taken;
            ASSERT_EQ(generalTree(text), mine) << text;
        }
    }
    EXPECT_GT(taken, 2000);
}

}  // close unnamed namespace
}  // namespace ryhqiv_arithmeticparser_t
