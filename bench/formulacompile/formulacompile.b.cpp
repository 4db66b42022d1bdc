// Worksheet formula compilation beside libixion's on the texts both
// languages share: arithmetic, comparisons, and sum and if over cell
// ranges of one column.  Ours is the whole step from text to what runs:
// parse, convert into the worksheet's tree, compile (names resolved, cells
// connected, ranges made, constants folded); libixion's is its formula
// parse into tokens with an A1 name resolver.
//
//   ours/<n>       parse and compile n formulas, the compiled expressions
//                  kept until all n are done (a sheet loading n cells):
//                  cost per formula for n = 10^3 .. 10^6 (linear growth:
//                  flat per formula)
//   compile/<n>    the compile step alone, over trees parsed beforehand
//   ixion/<n>      libixion parsing the same n texts into tokens
//   pair           both on 10^4 formulas, alternately: median ratio ours /
//                  ixion, goal <= 2
//
// The sheet's columns are array sources that only count their listeners,
// so that the figures are the compiler's and not those of one column
// holding a million listeners.

#include <ryhqiv_arraysource.h>
#include <ryhqiv_arrayvariable.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_formulaparser.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_syntax.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzx_global.h>

#include <ryhzx_value.h>

#include <rywqiv_compilerresolver.h>
#include <rywqiv_variable.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <ixion/address.hpp>
#include <ixion/formula.hpp>
#include <ixion/formula_name_resolver.hpp>
#include <ixion/formula_tokens.hpp>
#include <ixion/model_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_formulacompile {
namespace {

namespace syntax = ryhqiv::syntax;
using ryhzee::CompiledExpression;

const char *const k_SHAPES[] = {
    "A%d+B%d*%d",
    "(A%d-B%d)/%d",
    "SUM(A1:A%d)+%d",
    "IF(A%d>B%d,A%d,B%d)",
    "IF(SUM(B1:B%d)>=%d,1,0)",
    "A%d<=B%d",
};

// `n` distinct formulas of the shapes above.
std::vector<std::string> formulas(int n)
{
    std::vector<std::string> texts;
    texts.reserve(std::size_t(n));
    char buffer[96];
    for (int i = 0; i < n; ++i) {
        const char *shape = k_SHAPES[i % (sizeof k_SHAPES / sizeof *k_SHAPES)];
        const int   a     = i % 997 + 1;
        const int   b     = i % 89 + 2;
        std::snprintf(buffer, sizeof buffer, shape, a, b, a + 1, b + 3);
        texts.emplace_back(buffer);
    }
    return texts;
}

// A column of nils that counts its listeners (it never notifies: no
// change is made while compiling).
class Column : public rywqiv::Variable, public ryhqiv::ArraySource {
  public:
    std::uint32_t size() const override { return 1000; }
    void value(ryhzx::Value *result, kyrma::Allocator *, std::uint32_t, bool) override
    {
        result->reset();
    }
    void addListener(ryhqiv::ArraySource_Listener *) override { ++d_listeners; }
    void removeListener(ryhqiv::ArraySource_Listener *) override { --d_listeners; }

  private:
    std::size_t d_listeners = 0;
};

// The formula's own sheet: columns A and B.
class Sheet : public rywqiv::CompilerResolver {
  public:
    rywqiv::Variable *resolveName(std::string_view) override { return nullptr; }
    rywqiv::Variable *resolveColumn(const syntax::Variable &, std::uint32_t c) override
    {
        return c == 1 ? &d_a : c == 2 ? &d_b : nullptr;
    }

  private:
    Column d_a;
    Column d_b;
};

// The owner of every formula compiled.
class Owner : public ryhzx::Global {
  public:
    void         markDirty() override {}
    ryhzx::Value value(kyrma::Allocator *) override { return ryhzx::Value(); }
    ryhzx::Value previousValue(kyrma::Allocator *) override { return ryhzx::Value(); }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override
    {
        return nullptr;
    }
};

struct Ours {
    ryhqiv::Neighborhood       runtime;
    Sheet                      sheet;
    Owner                      owner;
    ryhqiv::CompileEnvironment environment{&runtime, &runtime.namespaces(),
                                           runtime.rootNamespaceId(), &owner,
                                           nullptr, &sheet, nullptr, nullptr};
    std::vector<CompiledExpression> compiled;

    // Parses and compiles every text, keeping the results until the end.
    void compileAll(const std::vector<std::string> &texts)
    {
        compiled.resize(texts.size());
        syntax::ParseErrors errors;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            syntax::Expression tree(syntax::allocator_type(runtime.nodeResource()));
            if (0 != syntax::parse(&tree, &errors, texts[i].c_str(), &runtime)) {
                std::fprintf(stderr, "parse failed: %s\n", texts[i].c_str());
                std::abort();
            }
            compileOne(tree, &compiled[i], texts[i]);
        }
        benchmark::DoNotOptimize(compiled.data());
        clear();
    }

    void compileOne(const syntax::Expression &tree, CompiledExpression *node,
                    const std::string &text)
    {
        ryhqiv::CompileError error;
        if (!ryhqiv::FormulaCompiler::compile(node, &error, environment, tree, false)) {
            std::fprintf(stderr, "compile failed: %s: %s\n", text.c_str(),
                         error.message.c_str());
            std::abort();
        }
    }

    void clear()
    {
        for (CompiledExpression &node : compiled) {
            node.reset();
        }
    }
};

struct Ixion {
    ixion::model_context                           context;
    std::unique_ptr<ixion::formula_name_resolver>  resolver;
    std::vector<ixion::formula_tokens_t>           tokens;

    Ixion()
    {
        context.append_sheet("s");
        resolver = ixion::formula_name_resolver::get(
            ixion::formula_name_resolver_t::excel_a1, &context);
    }

    void parseAll(const std::vector<std::string> &texts)
    {
        tokens.resize(texts.size());
        const ixion::abs_address_t origin(0, 0, 0);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            tokens[i] = ixion::parse_formula_string(context, origin, *resolver, texts[i]);
        }
        benchmark::DoNotOptimize(tokens.data());
        for (ixion::formula_tokens_t &t : tokens) {
            t.clear();
        }
    }
};

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        const std::string size = std::to_string(n);
        benchmark::RegisterBenchmark(("ours/" + size).c_str(),
                                     [n](benchmark::State &state) {
                                         auto       ours  = std::make_unique<Ours>();
                                         const auto texts = formulas(n);
                                         for (auto _ : state) {
                                             ours->compileAll(texts);
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("compile/" + size).c_str(),
                                     [n](benchmark::State &state) {
                                         auto       ours  = std::make_unique<Ours>();
                                         const auto texts = formulas(n);
                                         std::vector<syntax::Expression> trees;
                                         trees.reserve(texts.size());
                                         syntax::ParseErrors errors;
                                         for (const std::string &text : texts) {
                                             trees.emplace_back(nullptr);
                                             syntax::parse(&trees.back(), &errors,
                                                           text.c_str(), &ours->runtime);
                                         }
                                         ours->compiled.resize(texts.size());
                                         for (auto _ : state) {
                                             for (std::size_t i = 0; i < trees.size(); ++i) {
                                                 ours->compileOne(trees[i],
                                                                  &ours->compiled[i],
                                                                  texts[i]);
                                             }
                                             ours->clear();
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ixion/" + size).c_str(),
                                     [n](benchmark::State &state) {
                                         Ixion      ixion;
                                         const auto texts = formulas(n);
                                         for (auto _ : state) {
                                             ixion.parseAll(texts);
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    benchsupport::registerPaired(
        &pairedRatios(), "pair", 2,
        [](benchmark::State &state, std::vector<double> *ratios) {
            auto       ours  = std::make_unique<Ours>();
            Ixion      ixion;
            const auto texts = formulas(10000);
            benchsupport::runPairs(
                state, ratios, [&] { ours->compileAll(texts); },
                [&] { ixion.parseAll(texts); });
        });
}

}  // namespace
}  // namespace bench_formulacompile

int main(int argc, char **argv)
{
    using namespace bench_formulacompile;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / ixion (median of pairs)", 20);
}
