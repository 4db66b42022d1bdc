/*
 * Compiles formula texts against a `CompilerFixture`, evaluates the nodes and checks values, the
 * foreign function chosen, the marks left on the owner and the error messages. The expected
 * numbers rest on the fixture's column 1, read as A and colA, where row n holds n up to the last
 * row, 5; `form` is a computed object whose value and previous value the tests set. Many tests
 * compile once and then change the source, to show what a node follows without a new compile.
 * Where formula text cannot express a case, the syntax tree is built by hand.
 */
#include <ryhqiv_rangeintrinsics.h>

#include <ryhqiv_arrayrange.h>
#include <ryhqiv_compilertest.t.h>
#include <ryhqiv_constant.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_intrinsictable.h>

#include <ryhzx_globalgraph.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ryhqiv_rangeintrinsics_t {
namespace {

using namespace ryhqiv;
using namespace ryhqiv::compilertest;
using ryhzee::CompiledExpression;
using ryhzx::Value;

// The foreign function a call node calls, as `TYPE`, or null.
template <class TYPE>
TYPE *calleeAs(const CompiledExpression &node)
{
    // Null stands for several cases: no call node, a callee that is no foreign function, or one of
    // another type. A check for null therefore does not tell which function is called instead.
    if (node.kind() != CompiledExpression::e_CALL
        || !node.call().callee.holdsValueOfKind(Value::e_FOREIGN_FUNCTION)) {
        return nullptr;
    }
    return dynamic_cast<TYPE *>(node.call().callee.value().foreignFunction().get());
}

TEST(RangeIntrinsics, StaticIndexes)
{
    struct Case {
        double        number;
        bool          isIndex;
        std::uint32_t index;
    } cases[] = {
        {0, true, 0},
        {3, true, 3},
        {4294967295.0, true, 4294967295u},
        {4294967296.0, false, 0},
        {2.5, false, 0},
        {-1, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
    };
    for (const Case &c : cases) {
        // None of the expected indexes is 7, so a success that forgot to write the index would
        // show.
        std::uint32_t index = 7;
        EXPECT_EQ(RangeIntrinsics::toIndex(c.number, &index), c.isIndex) << c.number;
        if (c.isIndex) {
            EXPECT_EQ(index, c.index);
        }
    }
}

TEST(RangeIntrinsics, CellRanges)
{
    CompilerFixture fx;
    // Rows 1 to 3: 1 + 2 + 3 = 6.
    EXPECT_EQ(fx.evaluateNumber("sum(A1:A3)"), 6);
    EXPECT_EQ(fx.evaluateNumber("count(A2:A2)"), 1);
    EXPECT_EQ(fx.evaluateNumber("sum(t!B1:B2)"), 30)
        << printed(fx.evaluate("sum(t!B1:B2)"));
    // Rows in the wrong order, two different columns, and a column that gives no array source all
    // share one message.
    const char *bad[] = {"sum(A3:A1)", "sum(A1:B2)", "sum(t!Q1:Q2)"};
    for (const char *text : bad) {
        const std::string message = fx.compileMessage(text);
        EXPECT_NE(message.find("invalid cell range arguments in "), std::string::npos)
            << text << ": " << message;
    }
    // A range read whole, outside an aggregate, is one array.
    const Value array = fx.evaluate("flatten(A1:A3)");
    ASSERT_EQ(array.kind(), Value::e_SEQUENCE);
    EXPECT_EQ(array.sequence()->size(), 3u);
}

TEST(RangeIntrinsics, CellRangeIsStickyAndMarksOwner)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("sum(A1:A3)", &node, &error));
    // Changes the middle of the three rows: 1 + 100 + 3 = 104, and the owner is marked through the
    // compiled range.
    fx.column(1).setNumber(2, 100);
    EXPECT_EQ(fx.owner.d_dirty, 1);
    EXPECT_EQ(fx.evaluateNode(node).number(), 104);
    // A window fixed to rows 1 to 3 would now take in the old row 0 and lose the 3.
    fx.column(1).insert(0, 1);   // the window moves down with its rows
    EXPECT_EQ(fx.evaluateNode(node).number(), 104);
}

TEST(RangeIntrinsics, SlippyRanges)
{
    CompilerFixture fx;
    // Both ends count: 2 + 3 + 4 + 5 = 14.
    EXPECT_EQ(fx.evaluateNumber("sum(A[2]:A[5])"), 14);
    EXPECT_EQ(fx.evaluateNumber("count(a[1]:a[2])"), 2);   // by name, via resolver

    fx.resolver.d_names["a"] = &fx.column(1);
    EXPECT_EQ(fx.evaluateNumber("count(a[1]:a[2])"), 2);

    // A computed end: open, up to the last element, following growth.
    fx.formula.d_value = number(1);
    CompiledExpression node;
    CompileError       error;
    // `form` is 1, below the begin of 2. As a constant end that would be refused; as a computed
    // end it is ignored, and the range runs up to row 5.
    ASSERT_TRUE(fx.compile("sum(A[2]:A[form])", &node, &error));
    EXPECT_EQ(fx.evaluateNode(node).number(), 14);
    // Adds row 6 behind the last one. The same node then gives 14 + 6 = 20.
    fx.column(1).insert(6, 1);
    fx.column(1).setNumber(6, 6);
    EXPECT_EQ(fx.evaluateNode(node).number(), 20);

    // The last case fails while the begin offset is compiled, so its message comes from that
    // nested compile and not from the range rules.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"sum(A[form]:A[3])", "slippy cell begin of range not static in "},
        {"sum(A[5]:A[3])", "invalid slippy cell range arguments:  begin = 5 end = 3 in "},
        {"sum(A[1]:B[3])", "slippy range: variable resolve failed: lv = "},
        {"sum(A[foo]:A[3])", "sum: arg #0: Couldn't resolve: $(foo)"},
    };
    for (const Case &c : cases) {
        const std::string message = fx.compileMessage(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
    }
}

TEST(RangeIntrinsics, SlippyRangeEndsGivenAsCells)
{
    CompilerFixture fx;
    // A hand-made tree: slippy ranges from the parser never hold cells.
    syntax::Expression call;
    auto &sum = call.data.emplace<9>(call.get_allocator());
    sum.id    = IntrinsicTable::e_SUM;
    sum.args.emplace_back();
    // Alternative 3 of an argument is the slippy range, and 9 above is the intrinsic call. The
    // numbers have to follow the order of the variants in the syntax header.
    auto &slippy = sum.args.back().data.emplace<3>(call.get_allocator());
    syntax::CellId cell;
    cell.row    = 1;
    cell.column = 1;
    syntax::ColumnId column;
    column.index    = 1;
    slippy.begin.id = cell;
    slippy.end.id   = column;
    slippy.beginOffset = syntax::makeExpression(nullptr);
    slippy.beginOffset->data.emplace<1>().value = number(1);
    // Both offsets share one constant expression of 1. The offsets have to be valid, as they are
    // compiled before the ends are looked at.
    slippy.endOffset = slippy.beginOffset;
    CompiledExpression node;
    CompileError       error;
    EXPECT_FALSE(FormulaCompiler::compile(&node, &error, fx.environment, call, false));
    EXPECT_NE(error.message.find("slippy range - begin cannot be a CellId"),
              std::string::npos) << error.message;
    // Now the begin is a column that resolves, so the check gets as far as the cell in the end.
    std::swap(slippy.begin.id, slippy.end.id);
    EXPECT_FALSE(FormulaCompiler::compile(&node, &error, fx.environment, call, false));
    EXPECT_NE(error.message.find("slippy range - end cannot be a CellId"),
              std::string::npos) << error.message;

    // Both ends one variable that is no array source.
    Constant limit(number(1));
    fx.resolver.d_names["lim"] = &limit;
    slippy.begin.id = syntax::String(fx.runtime.createString("lim"));
    // The same name twice gives the same variable, which is not null, so the ends match and just
    // the cast to an array source can fail.
    slippy.end.id   = slippy.begin.id;
    EXPECT_FALSE(FormulaCompiler::compile(&node, &error, fx.environment, call, false));
    EXPECT_NE(error.message.find("slippy range: dynamic cast failed"),
              std::string::npos) << error.message;
}

TEST(RangeIntrinsics, ArraySubscripts)
{
    CompilerFixture    fx;
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("colA[2]", &node, &error));
    EXPECT_EQ(fx.evaluateNode(node).number(), 2);
    // A constant index has to connect to the element directly, without the subscript function.
    EXPECT_EQ(calleeAs<CompilerFunctionRangeSubscript>(node), nullptr);

    ASSERT_TRUE(fx.compile("colA[form]", &node, &error));
    ASSERT_NE(calleeAs<CompilerFunctionRangeSubscript>(node), nullptr);
    // The fraction is dropped, so 2.7 reads row 2. Written as a constant in the formula, 2.7 would
    // be no static index.
    fx.formula.d_value = number(2.7);
    EXPECT_EQ(fx.evaluateNode(node).number(), 2);

    ryhzx::Value text;
    text.setText(ryhzx::string(fx.runtime.createString("ovx")));
    // 6 is the first index past the end, the next ones do not fit an unsigned 32-bit index, and
    // the text is no number at all.
    const Value wrong[] = {number(6), number(-1), number(-0.5e10), number(1e20),
                           number(std::numeric_limits<double>::quiet_NaN()), text};
    for (const Value &index : wrong) {
        // The node is not compiled again: the index is read from `form` at each evaluation.
        fx.formula.d_value = index;
        const Value result = fx.evaluateNode(node);
        ASSERT_TRUE(result.isError()) << printed(index);
        EXPECT_FALSE(result.error().hasDetails());
    }
}

TEST(RangeIntrinsics, PreviousValues)
{
    CompilerFixture fx;
    fx.formula.d_value    = number(5);
    fx.formula.d_previous = number(4);
    EXPECT_EQ(fx.evaluateNumber("prev(form)"), 4);
    // The previous mode ends with the argument of previous: 4 + 5 = 9.
    EXPECT_EQ(fx.evaluateNumber("previous(form) + form"), 9);
    // foo resolves to nothing, which does not matter, as just the first argument is compiled.
    EXPECT_EQ(fx.evaluateNumber("prev(form, foo)"), 4);
    fx.column(1).setNumber(1, 50);   // its previous value is 1
    EXPECT_EQ(fx.evaluateNumber("A1"), 50);
    EXPECT_EQ(fx.evaluateNumber("prev(A1)"), 1);
    // The mode also reaches a range inside an aggregate within the argument.
    EXPECT_EQ(fx.evaluateNumber("prev(sum(A1:A1))"), 1);

    // A result of 0 from rfind with position 0 means that the message starts with this text.
    EXPECT_EQ(fx.compileMessage("prev(prev(form))").rfind("double prev in ", 0), 0u);
    EXPECT_EQ(fx.compileMessage("prev()"), "no arg prev in prev()");
    EXPECT_FALSE(fx.compileMessage("prev(A1:A2)").empty());
    EXPECT_FALSE(fx.compileMessage("snapshot()").empty());
    EXPECT_FALSE(fx.compileMessage("snapshot(A1:A2)").empty());
}

TEST(RangeIntrinsics, SnapshotHasNoOwner)
{
    CompilerFixture    fx;
    fx.formula.d_value = number(8);
    CompiledExpression node;
    CompileError       error;
    ASSERT_TRUE(fx.compile("snapshot(form + A1)", &node, &error));
    // 8 from `form` and 1 from row 1.
    EXPECT_EQ(fx.evaluateNode(node).number(), 9);
    ryhzx::GlobalGraph &graph = *fx.runtime.globalGraph();
    // Uses count, since operator[] would itself create the entry looked for.
    EXPECT_EQ(graph.dependsOn().count(&fx.owner), 0u);
    // The null owner's edge is tolerated: nothing is marked.
    graph.notifyDependants(&fx.formula);
    fx.column(1).setNumber(1, 3);
    EXPECT_EQ(fx.owner.d_dirty, 0);
    // Not being marked does not freeze the value: evaluated again, the node reads the present
    // ones, 8 + 3 = 11.
    EXPECT_EQ(fx.evaluateNode(node).number(), 11);
}

TEST(RangeIntrinsics, ClockIntrinsics)
{
    CompilerFixture fx;
    // The forms with and without a name of their own go in pairs, such as now() and datetime().
    // The argument 1 of nowtime and today shows that these two ignore arguments.
    struct Case {
        const char        *text;
        ryhzx::Value::Kind kind;
    } cases[] = {
        {"now()", Value::e_DATETIME},      {"datetime()", Value::e_DATETIME},
        {"nowtime(1)", Value::e_INTERVAL}, {"time()", Value::e_INTERVAL},
        {"today(1)", Value::e_DATE},       {"date()", Value::e_DATE},
    };
    for (const Case &c : cases) {
        const Value v = fx.evaluate(c.text);
        EXPECT_EQ(v.kind(), c.kind) << c.text << ": " << printed(v);
    }
    // The two '@' rows have no spelling in formula text.
    const std::pair<unsigned, ryhzx::Value::Kind> at[] = {
        {IntrinsicTable::e_AT_UTC, Value::e_DATETIME},
        {IntrinsicTable::e_AT_POSIX_TIME, Value::e_NUMBER}};
    for (const auto &[id, kind] : at) {
        syntax::Expression call;
        // Just the id is set; the argument list stays empty, which suffices because these two rows
        // do not read it.
        call.data.emplace<9>(call.get_allocator()).id = std::int32_t(id);
        CompiledExpression node;
        CompileError       error;
        ASSERT_TRUE(FormulaCompiler::compile(&node, &error, fx.environment, call, false));
        const Value v = fx.evaluateNode(node);
        EXPECT_EQ(v.kind(), kind) << id << ": " << printed(v);
    }
    EXPECT_EQ(fx.compileMessage("now(1)"), "now() takes no arguments in now(1)");

    // date of one argument is datevalue of it; of three, the date function.
    const Value one   = fx.evaluate("date(\"2020-03-04\")");
    const Value value = fx.evaluate("datevalue(\"2020-03-04\")");
    EXPECT_TRUE(one == value) << printed(one) << " " << printed(value);
    // Three arguments skip the datevalue rewrite and go to the ordinary call.
    const Value three = fx.evaluate("date(2020, 3, 4)");
    EXPECT_EQ(three.kind(), Value::e_DATE) << printed(three);
}

TEST(RangeIntrinsics, RangeFunctionOfEmptyRange)
{
    CompilerFixture fx;
    ryhzx::Value    result;
    // Starts at row 6, one past the last, with no count: an open range that holds nothing at
    // present.
    auto            range = std::make_shared<ArrayRange>(
        &fx.column(1), 6, std::nullopt, false, nullptr, false);
    CompilerFunctionRange function(&fx.runtime, range);
    const ryhzx::CallContext context{true, &fx.runtime, nullptr, 0, nullptr, nullptr};
    // An empty range is a success with an empty array, not an error.
    ASSERT_TRUE(function.call(&result, context));
    ASSERT_EQ(result.kind(), Value::e_SEQUENCE);
    EXPECT_TRUE(result.sequence()->empty());
}

}  // close unnamed namespace
}  // namespace ryhqiv_rangeintrinsics_t
