// Worksheet formulas: parsing with conversion into the worksheet's parse
// tree beside the bare expression-language parse of the same texts (the
// conversion's cost on top of the parser it builds on), and evaluating a
// compiled formula beside the same native functions called directly (the
// evaluation machine's cost on top of the work it dispatches).
//
//   parse/<n>      parse and convert n short formulas, the trees kept until
//                  all n are done (as a worksheet loading n cells), in a
//                  runtime's pooled node memory: cost per formula as n goes
//                  from 10^3 to 10^6 (linear growth: flat per formula)
//   jatx/<n>       the expression-language parse alone of the same texts
//   parse/pair     both on 10^4 formulas, alternately: median ratio ours /
//                  jatx, what the conversion adds (it stores every text
//                  and builds a second, larger tree: no goal)
//   evaluate/<n>   n evaluations of let x = add(a, b) in if(positive(x),
//                  mul(x, 2), 0) with changing a, b; allocations from the
//                  call's allocator per evaluation reported ("allocs/eval",
//                  0 expected)
//   evaluate/pair  10^4 evaluations beside the same functions called
//                  directly: median ratio machine / direct, the cost of
//                  interpreting the tree (no goal: the direct side is a
//                  few inlined additions)

#include <ryhqiv_formulaparser.h>
#include <ryhqiv_syntax.h>

#include <ryhzee_compiledexpression.h>
#include <ryhzee_evaluationmachine.h>
#include <ryhzx_runtime.h>

#include <ryhzx_foreignfunction.h>
#include <ryhzx_value.h>

#include <jatx_parser.h>
#include <jatx_parsetree.h>

#include <kyrma_testallocator.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench_formulaparse {
namespace {

namespace syntax = ryhqiv::syntax;
using ryhzee::CompiledExpression;
using ryhzx::Value;

const char *const k_SHAPES[] = {
    "A%d + B%d * %d",
    "sum(A1:B%d) / count(C%d:C#)",
    "IF(x%d > 1, t!$C$%d, 'no')",
    "foo(abc, [1, %d], ns::v.p) - %d",
    "-xyz %% 2 ^ y%d + AA%d",
    "max(sheet!A%d, SUM(B1[row]:B%d[#]), 0.5)",
};

// `n` distinct short formulas.
std::vector<std::string> formulas(int n)
{
    std::vector<std::string> texts;
    texts.reserve(std::size_t(n));
    char buffer[96];
    for (int i = 0; i < n; ++i) {
        const char *shape = k_SHAPES[i % (sizeof k_SHAPES / sizeof *k_SHAPES)];
        std::snprintf(buffer, sizeof buffer, shape, i % 9973 + 1, i % 101 + 2,
                      i % 7 + 3);
        texts.emplace_back(buffer);
    }
    return texts;
}

// `n` unset trees in `runtime`'s node memory, as a worksheet keeps the
// parsed formulas of its cells: the converted tree moves into them.
std::vector<syntax::Expression> outputs(ryhzx::Runtime *runtime, std::size_t n)
{
    std::vector<syntax::Expression> trees;
    trees.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        trees.emplace_back(syntax::allocator_type(runtime->nodeResource()));
    }
    return trees;
}

// Parses and converts every text, keeping the trees until the end.
void parseAll(ryhzx::Runtime *runtime, const std::vector<std::string> &texts,
              std::vector<syntax::Expression> *trees)
{
    syntax::ParseErrors errors;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (0 != syntax::parse(&(*trees)[i], &errors, texts[i].c_str(), runtime)) {
            std::fprintf(stderr, "parse failed: %s\n", texts[i].c_str());
            std::abort();
        }
    }
    benchmark::DoNotOptimize(trees->data());
    for (syntax::Expression &tree : *trees) {
        tree.reset();
    }
}

void parseAllBare(const std::vector<std::string> &texts)
{
    jatx::ParseErrors errors;
    for (const std::string &text : texts) {
        const kyrma::ManagedPtr<jatx::ParseTree> tree =
            jatx::Parser::parse(&errors, text);
        benchmark::DoNotOptimize(tree.get());
    }
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerParsing()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        const std::string size = std::to_string(n);
        benchmark::RegisterBenchmark(("parse/" + size).c_str(),
                                     [n](benchmark::State &state) {
                                         ryhzx::Runtime runtime;
                                         const auto texts = formulas(n);
                                         std::vector<syntax::Expression> trees =
                                             outputs(&runtime, std::size_t(n));
                                         for (auto _ : state) {
                                             parseAll(&runtime, texts, &trees);
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("jatx/" + size).c_str(),
                                     [n](benchmark::State &state) {
                                         const auto texts = formulas(n);
                                         for (auto _ : state) {
                                             parseAllBare(texts);
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    benchsupport::registerPaired(
        &pairedRatios(), "parse/pair", 0,
        [](benchmark::State &state, std::vector<double> *ratios) {
            ryhzx::Runtime runtime;
            const auto      texts = formulas(10000);
            std::vector<syntax::Expression> trees = outputs(&runtime, texts.size());
            benchsupport::runPairs(
                state, ratios, [&] { parseAll(&runtime, texts, &trees); },
                [&] { parseAllBare(texts); });
        });
}

// ---- evaluation

int add(Value *result, const char *, bool, const Value *arguments, unsigned,
        ryhzx::Runtime *, kyrma::Allocator *)
{
    result->setNumber(arguments[0].number() + arguments[1].number());
    return 0;
}

int mul(Value *result, const char *, bool, const Value *arguments, unsigned,
        ryhzx::Runtime *, kyrma::Allocator *)
{
    result->setNumber(arguments[0].number() * arguments[1].number());
    return 0;
}

int positive(Value *result, const char *, bool, const Value *arguments, unsigned,
             ryhzx::Runtime *, kyrma::Allocator *)
{
    result->setLogical(arguments[0].number() > 0);
    return 0;
}

CompiledExpression callOf(ryhzx::Prim function, std::vector<CompiledExpression> args)
{
    CompiledExpression    node;
    ryhzee::CompiledCall &call = node.makeCall();
    call.callee.makeValue().setPrimitive(function);
    call.arguments.assign(args.begin(), args.end());
    return node;
}

CompiledExpression slot(int id)
{
    CompiledExpression node;
    node.makeSlot(id);
    return node;
}

CompiledExpression number(double x)
{
    CompiledExpression node;
    node.makeValue().setNumber(x);
    return node;
}

// let 3 = add(slot 1, slot 2) in if(positive(slot 3), mul(slot 3, 2), 0),
// slots 1 and 2 the evaluator's parameters.
CompiledExpression formula()
{
    CompiledExpression   node;
    ryhzee::CompiledLet &let = node.makeLet();
    let.slots.assign({3});
    let.values.push_back(callOf(&add, {slot(1), slot(2)}));
    ryhzee::CompiledIf &branch = let.body.makeIf();
    branch.condition           = callOf(&positive, {slot(3)});
    branch.then                = callOf(&mul, {slot(3), number(2)});
    branch.otherwise           = number(0);
    return node;
}

// What the formula computes, by the same functions called directly.
double direct(ryhzx::Runtime *runtime, const Value *arguments)
{
    Value sum, test, result;
    add(&sum, "", true, arguments, 2, runtime, nullptr);
    positive(&test, "", true, &sum, 1, runtime, nullptr);
    if (!test.logical()) {
        return 0;
    }
    const Value product[] = {sum, [] {
                                 Value two;
                                 two.setNumber(2);
                                 return two;
                             }()};
    mul(&result, "", true, product, 2, runtime, nullptr);
    return result.number();
}

void registerEvaluation()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        benchmark::RegisterBenchmark(
            ("evaluate/" + std::to_string(n)).c_str(),
            [n](benchmark::State &state) {
                ryhzx::Runtime     runtime;
                const std::int32_t parameters[] = {1, 2};
                const auto         evaluator =
                    ryhzee::EvaluationMachine::makeEvaluatorWithParameters(
                        parameters, 2, formula(), &runtime);
                kyrma::TestAllocator scratch;
                Value                arguments[2], result;
                for (auto _ : state) {
                    for (int i = 0; i < n; ++i) {
                        arguments[0].setNumber(i & 1023);
                        arguments[1].setNumber(-(i & 511));
                        const ryhzx::CallContext context{true,    &runtime, arguments,
                                                         2,       &result,  &scratch};
                        evaluator->call(&result, context);
                    }
                    benchmark::DoNotOptimize(result);
                }
                state.SetItemsProcessed(state.iterations() * n);
                state.counters["allocs/eval"] =
                    double(scratch.numAllocations())
                    / double(state.iterations() * std::uint64_t(n));
            })
            ->Unit(benchmark::kMillisecond);
    }
    benchsupport::registerPaired(
        &pairedRatios(), "evaluate/pair", 0,
        [](benchmark::State &state, std::vector<double> *ratios) {
            ryhzx::Runtime     runtime;
            const std::int32_t parameters[] = {1, 2};
            const auto         evaluator =
                ryhzee::EvaluationMachine::makeEvaluatorWithParameters(
                    parameters, 2, formula(), &runtime);
            Value  arguments[2], result;
            double total = 0;
            benchsupport::runPairs(
                state, ratios,
                [&] {
                    for (int i = 0; i < 10000; ++i) {
                        arguments[0].setNumber(i & 1023);
                        arguments[1].setNumber(-(i & 511));
                        const ryhzx::CallContext context{true,    &runtime, arguments,
                                                         2,       &result,  nullptr};
                        evaluator->call(&result, context);
                        total += result.number();
                    }
                },
                [&] {
                    for (int i = 0; i < 10000; ++i) {
                        arguments[0].setNumber(i & 1023);
                        arguments[1].setNumber(-(i & 511));
                        total += direct(&runtime, arguments);
                    }
                });
            benchmark::DoNotOptimize(total);
        });
}

}  // namespace
}  // namespace bench_formulaparse

int main(int argc, char **argv)
{
    using namespace bench_formulaparse;
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            registerParsing();
            registerEvaluation();
        },
        pairedRatios(), "ours / theirs (median of pairs)", 20);
}
