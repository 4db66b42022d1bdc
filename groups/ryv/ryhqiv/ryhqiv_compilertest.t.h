#ifndef INCLUDED_RYHQIV_COMPILERTEST_T
#define INCLUDED_RYHQIV_COMPILERTEST_T

// What the tests of the formula compiler and the intrinsic compilers share:
// a neighbourhood with a small worksheet "t" (also "tab") of three array-source columns
// (a, b, c; also A, B, C by number), a computed object "form" and the owner of
// the formulas compiled, a function variable "total" (the sum of its
// arguments), a resolver for bare names and cells of "t", and
// `compile` / `evaluate` of formula text.
//
//   CompilerFixture fx;
//   EXPECT_EQ(fx.evaluateNumber("sum(A1:A3)"), 6);

#include <ryhqiv_arrayvariable.h>
#include <ryhqiv_columncontainer.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_testarraysource.t.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_global.h>

#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <rywqiv_compilerresolver.h>
#include <rywqiv_variable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ryhqiv {
namespace compilertest {

inline ryhzx::Value number(double x)
{
    ryhzx::Value v;
    v.setNumber(x);
    return v;
}

inline std::string printed(const ryhzx::Value &value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// The first frame's message of an error value, or "" .
inline std::string errorMessage(const ryhzx::Value &value)
{
    if (!value.isError() || !value.error().frame()) {
        return "";
    }
    return std::string(value.error().frame()->message);
}

inline std::string errorFunction(const ryhzx::Value &value)
{
    if (!value.isError() || !value.error().frame()) {
        return "";
    }
    return std::string(value.error().frame()->function);
}

// A column: an array source that is also a variable.
class TestColumn : public rywqiv::Variable, public TestArraySource {
};

// A worksheet of columns by number and by name.
class TestSheet : public rywqiv::Variable,
                  public ArrayVariable,
                  public ColumnContainer {
  public:
    std::uint32_t columnCount() const override
    {
        return std::uint32_t(d_columns.size());
    }
    rywqiv::Variable *column(std::uint32_t index) override
    {
        return d_columns[index];
    }
    rywqiv::Variable *column(std::string_view name) override
    {
        auto found = d_names.find(std::string(name));
        return found == d_names.end() ? nullptr : found->second;
    }

    std::vector<rywqiv::Variable *>           d_columns;
    std::map<std::string, rywqiv::Variable *> d_names;
};

// A computed object with a set value and previous value.
class TestFormula : public rywqiv::Variable, public ryhzx::Global {
  public:
    TestFormula()
    : d_weak(std::make_shared<ryhzx::WeakReferenceTombstone<ryhzx::Global>>(
          this))
    {
    }
    ~TestFormula() override { d_weak->clear(); }

    void markDirty() override { ++d_dirty; }
    ryhzx::Value value(kyrma::Allocator *) override { return d_value; }
    ryhzx::Value previousValue(kyrma::Allocator *) override { return d_previous; }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override
    {
        return d_weak;
    }

    ryhzx::Value d_value;
    ryhzx::Value d_previous;
    int          d_dirty = 0;

  private:
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>> d_weak;
};

// Answers bare names from a map and cells of the formula's own worksheet
// from its sheet; counts what it was asked.
class TestResolver : public rywqiv::CompilerResolver {
  public:
    rywqiv::Variable *resolveName(std::string_view name) override
    {
        d_asked.push_back(std::string(name));
        auto found = d_names.find(std::string(name));
        return found == d_names.end() ? nullptr : found->second;
    }
    rywqiv::Variable *resolveColumn(const syntax::Variable &,
                                    std::uint32_t           column) override
    {
        return d_sheet && column < d_sheet->columnCount() ? d_sheet->column(column)
                                                          : nullptr;
    }

    std::map<std::string, rywqiv::Variable *> d_names;
    std::vector<std::string>                  d_asked;
    TestSheet                                *d_sheet = nullptr;
};

// A pure function variable: the sum of its number arguments.
class TestFunction : public rywqiv::Variable, public FunctionVariable {
  public:
    int  arity() const override { return -1; }
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override
    {
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (arguments[i].type() == kemd::Datum::e_DOUBLE) {
                sum += arguments[i].theDouble();
            }
        }
        result->adopt(kemd::Datum::createDouble(sum));
        return true;
    }
};

class CompilerFixture {
  public:
    CompilerFixture()
    {
        // Columns @, A, B, C of "t": 0 unused, A = 0 1 2 3 4 5, B = 10
        // times that, C = texts.
        for (int c = 0; c < 4; ++c) {
            d_columns.push_back(std::make_unique<TestColumn>());
            TestColumn &column = *d_columns.back();
            column.insert(0, 6);
            for (std::uint32_t r = 0; r < 6; ++r) {
                if (c == 3) {
                    std::string text = "x" + std::to_string(r);
                    ryhzx::Value v;
                    v.setText(ryhzx::string(runtime.createString(text.c_str())));
                    column.set(r, v);
                }
                else {
                    column.setNumber(r, c == 2 ? 10.0 * r : double(r));
                }
            }
            d_sheet.d_columns.push_back(&column);
        }
        d_sheet.d_names["a"] = d_columns[1].get();
        d_sheet.d_names["b"] = d_columns[2].get();
        d_sheet.d_names["c"] = d_columns[3].get();
        const rywqiv::Namespace::Id root = runtime.rootNamespaceId();
        runtime.namespaces().addVariable(root, "t", &d_sheet);
        runtime.namespaces().addVariable(root, "tab", &d_sheet);   // t alone is T
        runtime.namespaces().addVariable(root, "form", &formula);
        runtime.namespaces().addVariable(root, "colA", d_columns[1].get());
        runtime.namespaces().addVariable(root, "total", &function);
        runtime.addConstant(root, "limit", number(7));
        resolver.d_sheet = &d_sheet;
        environment = CompileEnvironment{&runtime,
                                         &runtime.namespaces(),
                                         root,
                                         &owner,
                                         nullptr,
                                         &resolver,
                                         nullptr,
                                         nullptr};
    }

    ~CompilerFixture()
    {
        const rywqiv::Namespace::Id root = runtime.rootNamespaceId();
        runtime.namespaces().removeVariable(root, "t");
        runtime.namespaces().removeVariable(root, "tab");
        runtime.namespaces().removeVariable(root, "form");
        runtime.namespaces().removeVariable(root, "colA");
        runtime.namespaces().removeVariable(root, "total");
    }

    // The parse tree of `text` (kept alive with its text).
    const syntax::Expression &parse(const std::string &text)
    {
        d_texts.push_back(text);
        d_trees.emplace_back(nullptr);
        syntax::parseFormula(&d_trees.back(), d_texts.back().c_str(), &runtime);
        return d_trees.back();
    }

    // Compiles `text` into `*node`; `*error` holds the failure.
    bool compile(const std::string          &text,
                 ryhzee::CompiledExpression *node,
                 CompileError               *error)
    {
        return FormulaCompiler::compile(node, error, environment, parse(text), false);
    }

    // The message of compiling `text` ("" when it compiles).
    std::string compileMessage(const std::string &text)
    {
        ryhzee::CompiledExpression node;
        CompileError               error;
        if (compile(text, &node, &error)) {
            return "";
        }
        return std::string(error.message);
    }

    // Compiles `text` (a failure as its error node) and evaluates it once.
    ryhzx::Value evaluate(const std::string &text)
    {
        ryhzee::CompiledExpression node;
        CompileError               error;
        if (!compile(text, &node, &error)) {
            FormulaCompiler::makeErrorNode(error, &node);
        }
        return evaluateNode(node);
    }

    ryhzx::Value evaluateNode(const ryhzee::CompiledExpression &node)
    {
        ryhzx::Value result;
        ryhzee::EvaluationMachine::evaluateOnce(&result, node, &runtime);
        return result;
    }

    // The number `text` evaluates to (NaN for anything else).
    double evaluateNumber(const std::string &text)
    {
        const ryhzx::Value v = evaluate(text);
        return v.kind() == ryhzx::Value::e_NUMBER ? v.number()
                                                  : std::numeric_limits<double>::quiet_NaN();
    }

    TestColumn &column(int c) { return *d_columns[c]; }

    Neighborhood       runtime;
    TestResolver       resolver;
    TestFormula        owner;
    TestFormula        formula;
    TestFunction       function;
    CompileEnvironment environment{};

  private:
    std::vector<std::unique_ptr<TestColumn>> d_columns;
    TestSheet                                d_sheet;
    std::deque<std::string>                  d_texts;
    std::deque<syntax::Expression>           d_trees;
};

}  // namespace compilertest
}  // namespace ryhqiv

#endif
