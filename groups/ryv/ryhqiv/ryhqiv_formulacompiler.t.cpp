/*
 * Runs FormulaCompiler through CompilerFixture: a formula's text is compiled for the fixture's
 * owner, then the test looks at the node's kind, the error's message and columns, the edges of the
 * runtime's global graph, or the value the node evaluates to. Names beyond the fixture's own are
 * put into fx.resolver.d_names, and an overrider into fx.environment, before the formula that
 * needs them is compiled. A fresh fixture per test keeps edges, listeners and dirty counts apart.
 * Where a message ends with the formula's text, rfind(prefix, 0) == 0 compares its beginning
 * alone.
 */
#include <ryhqiv_formulacompiler.h>

#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_constant.h>
#include <ryhqiv_singlesource.h>

#include <ryhzx_globalgraph.h>

#include <rywqiv_propertycontainer.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace ryhqiv_formulacompiler_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::Value;

// A single source holding a number.
class TestSingle : public rywqiv::Variable, public SingleSource {
  public:
    void value(Value *result) override { *result = d_value; }
    // Keeps just the latest listener, and removal clears it whichever one is passed, so one source
    // serves one listening node at a time.
    void addListener(SingleSource_ChangeListener *l) override { d_listener = l; }
    void removeListener(SingleSource_ChangeListener *) override { d_listener = nullptr; }

    Value                        d_value = number(42);
    SingleSource_ChangeListener *d_listener = nullptr;
};

// A container of one property "price".
class TestContainer : public rywqiv::PropertyContainer {
  public:
    // Null stands for a property that cannot be found; PropertyAccess relies on it for prop.cost.
    rywqiv::Variable *variable(std::string_view property) override
    {
        return property == "price" ? d_price : nullptr;
    }
    // Not owned. While it is null, even "price" answers null.
    rywqiv::Variable *d_price = nullptr;
};

// Takes over every variable named x (1, the value 99) or y (-1).
class TestOverrider : public CompilerOverrider {
  public:
    // Returns 1 with the output filled, -1 with the message set, 0 for what is no variable and 2
    // for other variables. OverriderComesFirst shows that 2 leaves the variable to normal
    // compilation.
    int override(CompiledExpression       *output,
                 CompileError             *error,
                 const syntax::Expression &expression,
                 const CompileEnvironment &,
                 bool inPrevious) override
    {
        // Sticky over all calls: a later call outside a previous-value context must not wipe out
        // an earlier one inside.
        d_sawPrevious = d_sawPrevious || inPrevious;
        const auto *variable = std::get_if<syntax::Variable>(&expression.data);
        if (!variable) {
            return 0;
        }
        if (variable->id.view() == "ovx") {
            output->makeValue(number(99));
            return 1;
        }
        if (variable->id.view() == "ovy") {
            error->message = "no ovy here";
            return -1;
        }
        return 2;
    }
    bool d_sawPrevious = false;
};

// Whether `value` stands exactly once under `key`. Comparing the count with 1, not with "at least
// 1", makes a doubled edge fail the test.
bool listed(const ryhzx::GlobalGraph::Map &map, ryhzx::Global *key,
            ryhzx::Global *value)
{
    auto found = map.find(key);
    return found != map.end()
        && std::count(found->second.begin(), found->second.end(), value) == 1;
}

TEST(FormulaCompiler, LiteralsAndUnsetCompileToValues)
{
    CompilerFixture fx;
    CompiledExpression node;
    CompileError       error;
    // An expression nobody has parsed, so it goes to FormulaCompiler directly and not through the
    // fixture's compile, which takes text.
    const syntax::Expression unset;
    ASSERT_TRUE(FormulaCompiler::compile(&node, &error, fx.environment, unset, false));
    ASSERT_EQ(node.kind(), CompiledExpression::e_VALUE);
    EXPECT_TRUE(node.value().isNil());

    ASSERT_TRUE(fx.compile("2.5", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_EQ(node.value().number(), 2.5);
    EXPECT_TRUE(fx.runtime.globalGraph()->dependsOn().empty());
}

TEST(FormulaCompiler, ConstantIsCopiedWithoutListening)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // The fixture's "limit" is 7. The node holds that number right after compilation, with no
    // evaluation, which is why no edge is needed to keep it up to date.
    ASSERT_TRUE(fx.compile("limit", &node, &error));
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_NUMBER));
    EXPECT_EQ(node.value().number(), 7);
    EXPECT_TRUE(fx.runtime.globalGraph()->dependsOn().empty());
}

TEST(FormulaCompiler, UnresolvedNameIsPositionedErrorNode)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    // -1 marks an error that has no position yet; FunctionsByName uses the same mark for a failure
    // that sets none.
    EXPECT_EQ(error.columnStart, -1);
    ASSERT_FALSE(fx.compile("foo", &node, &error));
    EXPECT_EQ(error.message, "Couldn't resolve: $(foo) in $(foo)");
    // Columns count from 0 and the end is exclusive: foo fills columns 0 to 2, giving 0 and 3.
    EXPECT_EQ(error.columnStart, 0);
    EXPECT_EQ(error.columnEnd, 3);

    FormulaCompiler::makeErrorNode(error, &node);
    ASSERT_TRUE(node.holdsValueOfKind(Value::e_ERROR));
    // The column in the error value is the end column, 3, not the start.
    EXPECT_EQ(errorFunction(node.value()), "line: 0, col: 3");
    EXPECT_EQ(errorMessage(node.value()), "Couldn't resolve: $(foo) in $(foo)");

    // The position is the name's, not the whole formula's.
    ASSERT_FALSE(fx.compile("1 + foo", &node, &error));
    // "1 + " fills columns 0 to 3, so foo starts at 4 and ends at 7.
    EXPECT_EQ(error.columnStart, 4);
    EXPECT_EQ(error.columnEnd, 7);
    // Each operand's failure is wrapped with the operator's name and the operand's number from 0,
    // so the right-hand foo is arg #1.
    EXPECT_EQ(error.message.rfind("##plus: arg #1: Couldn't resolve: $(foo) in ", 0),
              0u)
        << error.message;
}

TEST(FormulaCompiler, ResolverAnswersRelativeNamesFirst)
{
    CompilerFixture fx;
    // The resolver's "limit" (5) now hides the fixture's constant of the same name (7), so the
    // number tells which of the two answered.
    fx.formula.d_value          = number(5);
    fx.resolver.d_names["limit"] = &fx.formula;
    EXPECT_EQ(fx.evaluateNumber("limit"), 5);
    ASSERT_FALSE(fx.resolver.d_asked.empty());
    EXPECT_EQ(fx.resolver.d_asked.back(), "limit");

    // Cleared so that the emptiness checks below speak for the later compilations alone.
    fx.resolver.d_asked.clear();
    EXPECT_EQ(fx.evaluateNumber("::limit"), 7);
    EXPECT_TRUE(fx.resolver.d_asked.empty());

    // A name with a path skips the resolver as well.
    EXPECT_EQ(fx.compileMessage("ns::limit").rfind("Couldn't resolve: ", 0), 0u);
    EXPECT_TRUE(fx.resolver.d_asked.empty());
}

TEST(FormulaCompiler, ComputedObjectAddsOneEdgeAndReadsValue)
{
    CompilerFixture fx;
    fx.formula.d_value = number(3);
    CompiledExpression node;
    CompileError       error;
    // Two mentions of one object must share one edge, which the exact count in listed() checks in
    // both directions; evaluation still reads it twice, 3 + 3 = 6.
    ASSERT_TRUE(fx.compile("form + form", &node, &error));
    ryhzx::GlobalGraph &graph = *fx.runtime.globalGraph();
    EXPECT_TRUE(listed(graph.dependsOn(), &fx.owner, &fx.formula));
    EXPECT_TRUE(listed(graph.dependants(), &fx.formula, &fx.owner));
    EXPECT_EQ(fx.evaluateNode(node).number(), 6);

    graph.notifyDependants(&fx.formula);
    EXPECT_EQ(fx.owner.d_dirty, 1);
}

TEST(FormulaCompiler, SelfReferenceAddsNoEdge)
{
    CompilerFixture fx;
    // The owner is the object the formula is compiled for. An edge here would make it its own
    // dependant.
    fx.resolver.d_names["self"] = &fx.owner;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("self", &node, &error));
    EXPECT_TRUE(fx.runtime.globalGraph()->dependsOn().empty());
    EXPECT_TRUE(fx.runtime.globalGraph()->dependants().empty());
}

TEST(FormulaCompiler, DestroyedObjectReadsAsErrorWithoutDetails)
{
    CompilerFixture fx;
    // On the heap, so that the object can die while the compiled node that refers to it lives on.
    auto gone = std::make_unique<TestFormula>();
    gone->d_value = number(1);
    fx.resolver.d_names["gone"] = gone.get();
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("gone", &node, &error));
    EXPECT_EQ(fx.evaluateNode(node).number(), 1);
    // The graph lets go of the object first, while the pointer is still valid; after reset() the
    // node must notice the loss without reading the object.
    fx.runtime.globalGraph()->remove(gone.get());
    gone.reset();
    const Value result = fx.evaluateNode(node);
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
}

TEST(FormulaCompiler, SingleSourceAndArraySourceConnections)
{
    CompilerFixture fx;
    TestSingle      single;
    fx.resolver.d_names["single"] = &single;
    EXPECT_EQ(fx.evaluateNumber("single + 1"), 43);

    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("single", &node, &error));
    // The listener is in place once the formula is compiled; this node has not been evaluated. One
    // change then marks the owner dirty once.
    ASSERT_NE(single.d_listener, nullptr);
    single.d_listener->changed();
    EXPECT_EQ(fx.owner.d_dirty, 1);

    // A whole source evaluates to the array of its elements.
    const Value all = fx.evaluate("colA");
    ASSERT_EQ(all.kind(), Value::e_SEQUENCE);
    ASSERT_EQ(all.sequence()->size(), 6u);
    EXPECT_EQ((*all.sequence())[4].number(), 4);
}

TEST(FormulaCompiler, UnusableVariableFails)
{
    CompilerFixture fx;
    TestContainer   container;
    fx.resolver.d_names["prop"] = &container;
    EXPECT_EQ(fx.compileMessage("prop"),
              "variable cannot be used in expression in $(prop)");
}

TEST(FormulaCompiler, PropertyAccess)
{
    CompilerFixture fx;
    TestContainer   container;
    Constant        price(number(12));
    // Set before compiling, because the property is looked up during compilation: a null price
    // would fail there. 12 * 2 = 24.
    container.d_price        = &price;
    fx.resolver.d_names["prop"] = &container;
    EXPECT_EQ(fx.evaluateNumber("prop.price * 2"), 24);
    const std::string missing = fx.compileMessage("prop.cost");
    EXPECT_EQ(missing.rfind("Couldn't resolve property: cost in: $(prop) in ", 0), 0u)
        << missing;
    // The object is resolved before its property, so the message names quux and says nothing of
    // cost.
    EXPECT_EQ(fx.compileMessage("quux.cost").rfind("Couldn't resolve: $(quux) in ", 0), 0u);
}

TEST(FormulaCompiler, CellAndColumnReferences)
{
    CompilerFixture fx;
    EXPECT_EQ(fx.evaluateNumber("A3"), 3);
    EXPECT_EQ(fx.evaluateNumber("t!B2"), 20);
    // The lower-case and the upper-case spelling lead to the same column, hence the equal sums.
    EXPECT_EQ(fx.evaluateNumber("sum(t!b)"), 150);
    EXPECT_EQ(fx.evaluateNumber("sum(t!B)"), 150);

    struct Case {
        const char *text;
        const char *prefix;
    } cases[] = {
        {"t!Q1", "couldn't resolve column index from cell id: Q1 in "},
        {"t!B", "cannot use column id as an expression in "},
        {"t!nope", "cannot use column alias as an expression in "},
        {"limit!price", "cannot use column alias as an expression in "},
    };
    for (const Case &c : cases) {
        const std::string message = fx.compileMessage(c.text);
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.text << ": " << message;
    }
}

TEST(FormulaCompiler, StaticSubscriptsOfWorksheets)
{
    CompilerFixture fx;
    // tab[2] is column B of t, found without compiling: a range argument.
    EXPECT_EQ(fx.evaluateNumber("sum(tab[2])"), 150);
    EXPECT_EQ(fx.evaluateNumber("sum(tab[2.5])"), 150);   // the fraction dropped
    // Indexes that name no column are never cast: no static variable, and
    // the worksheet itself cannot be read.
    const char *none[] = {"sum(tab[-1])", "sum(tab[4])", "sum(tab[4294967298])",
                          "sum(tab[1e300])", "sum(tab[-4294967294])"};
    // A narrowing cast would let some of these through: 4294967298 is 2^32 + 2 and -4294967294 is
    // 2 - 2^32, and both become 2, column B, when cut to 32 bits. 1e300 fits no integer type, so
    // its conversion would be undefined.
    for (const char *text : none) {
        const std::string message = fx.compileMessage(text);
        EXPECT_NE(message.find("variable cannot be used in expression"),
                  std::string::npos) << text << ": " << message;
    }
}

TEST(FormulaCompiler, TuplesAndSubscripts)
{
    CompilerFixture fx;
    const Value tuple = fx.evaluate("[1, 2, 3]");
    ASSERT_EQ(tuple.kind(), Value::e_SEQUENCE);
    EXPECT_EQ(tuple.sequence()->size(), 3u);
    // Subscripts of a tuple count from 0, so [1] is the second element.
    EXPECT_EQ(fx.evaluateNumber("[1, 2, 3][1]"), 2);

    const std::string bad = fx.compileMessage("[1, foo]");
    // The two spaces are meant: nothing stands between the colon and "in", as the element's own
    // message is not carried along.
    EXPECT_EQ(bad.rfind("bad tuple:  in [", 0), 0u) << bad;

    // The offset compiles first: its message stands.
    const std::string both = fx.compileMessage("foo[bar]");
    EXPECT_EQ(both, "Couldn't resolve: $(bar) in $(bar)");
}

TEST(FormulaCompiler, FunctionsByName)
{
    CompilerFixture fx;
    EXPECT_EQ(fx.compileMessage("gone(1)"), "couldn't resolve $(gone) in $(gone)(1)");
    // A name that is no function fails without a message of its own.
    EXPECT_EQ(fx.compileMessage("limit(1)"), "");
    CompiledExpression node;
    CompileError       error;
    // Compiled once more because compileMessage gives the text alone; the fresh error shows that
    // no position was set either.
    EXPECT_FALSE(fx.compile("limit(1)", &node, &error));
    EXPECT_EQ(error.columnStart, -1);

    EXPECT_EQ(fx.evaluateNumber("total(1, 2, A3)"), 6);
    CompiledExpression call;
    ASSERT_TRUE(fx.compile("total(1)", &call, &error));
    // A call of a named function stays a call node even when its one argument is a literal.
    EXPECT_EQ(call.kind(), CompiledExpression::e_CALL);

    // Unlike sum, which takes t!B whole, this function refuses a range while compiling.
    const std::string range = fx.compileMessage("total(A1:A2)");
    EXPECT_EQ(range.rfind("cannot use ranges with this function in ", 0), 0u) << range;
}

TEST(FormulaCompiler, IntrinsicArgumentFailures)
{
    CompilerFixture fx;
    // A nested call that left an error value is reported by that value.
    const std::string nested = fx.compileMessage("1 + sqrt(1, 2)");
    EXPECT_EQ(nested.rfind("##plus: ", 0), 0u) << nested;
    EXPECT_NE(nested.find("expected 1 arguments but got 2"), std::string::npos)
        << nested;

    const std::string second = fx.compileMessage("sum(1, foo)");
    // Arguments are numbered from 0 here as well: foo, the second, is arg #1.
    EXPECT_EQ(second.rfind("sum: arg #1: Couldn't resolve: $(foo)", 0), 0u) << second;
}

TEST(FormulaCompiler, OverriderComesFirst)
{
    CompilerFixture fx;
    TestOverrider   overrider;
    fx.environment.overrider = &overrider;
    // ovx becomes the value 99 without being resolved, and 99 + 1 = 100.
    EXPECT_EQ(fx.evaluateNumber("ovx + 1"), 100);
    CompiledExpression node;
    CompileError       error;
    EXPECT_FALSE(fx.compile("1 + ovy", &node, &error));
    // Searched for anywhere in the text, since the enclosing plus may put its own words in front.
    EXPECT_NE(std::string(error.message).find("no ovy here"), std::string::npos);
    EXPECT_EQ(fx.evaluateNumber("limit"), 7);   // 2: not handled
    // The previous value is held apart from the current one, so 1 can only come from reading form
    // inside prev(). The overrider has to be told of that context too.
    fx.formula.d_previous = number(1);
    EXPECT_EQ(fx.evaluateNumber("prev(form)"), 1);
    EXPECT_TRUE(overrider.d_sawPrevious);
}

}  // close unnamed namespace
}  // namespace ryhqiv_formulacompiler_t
