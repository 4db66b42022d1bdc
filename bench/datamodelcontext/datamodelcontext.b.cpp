// The data-model context's graph beside plain standard containers doing
// the same work, in one run.
//
// graph/<side>/<n>: a fresh graph, then n nodes, each created and linked
// from a node made earlier (drawn at random, the same for both sides), then
// the graph torn down.  Ours: a `mejm::DatamodelContext` (its three service
// nodes included) with `createNode` and `link`, then `dispose`.  Anchor: a
// std::unordered_map<int, Node> whose nodes hold two
// std::unordered_set<Node *> (dependents, dependencies), maximum load
// factor 1.0 everywhere, with the same inserts.  Goal: ours / anchor <= 2,
// the time per node flat in n (linear growth).
// The table after the run gives the ratios and the growth.

#include <mejm_datamodelcontext.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bench_datamodelcontext {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

std::string name(const char *side, int n)
{
    return std::string("graph/") + side + "/" + std::to_string(n);
}

// For node i (0-based among the n), the index of the earlier node it is
// linked from; node 0 is linked from the context's own node.
std::vector<int> parents(int n)
{
    std::mt19937     rng(211 + n);
    std::vector<int> result(std::size_t(n), -1);
    for (int i = 1; i < n; ++i) {
        result[std::size_t(i)] = int(rng() % unsigned(i));
    }
    return result;
}

struct Node {
    explicit Node(int id)
    : d_id(id)
    {
        d_dependents.max_load_factor(1.0f);
        d_dependencies.max_load_factor(1.0f);
    }
    int                      d_id;
    void                    *d_object = nullptr;
    std::unordered_set<Node *> d_dependents;
    std::unordered_set<Node *> d_dependencies;
};

void runOurs(benchmark::State &state, int n)
{
    const std::vector<int> from = parents(n);
    std::vector<int>       ids(static_cast<std::size_t>(n));
    for (auto _ : state) {
        mejm::DatamodelContext context(
            nullptr, {}, {}, [] { return std::int64_t(0); },
            [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr,
            nullptr, std::nullopt);
        for (int i = 0; i < n; ++i) {
            const int id = context.createNode();
            ids[std::size_t(i)] = id;
            context.link(i ? ids[std::size_t(from[std::size_t(i)])]
                           : context.contextNodeId(),
                         id);
        }
        benchmark::DoNotOptimize(context.numNodes());
        context.dispose();
    }
}

void runAnchor(benchmark::State &state, int n)
{
    const std::vector<int> from = parents(n);
    for (auto _ : state) {
        std::unordered_map<int, Node> nodes;
        nodes.max_load_factor(1.0f);
        int next = 1;
        for (int service = 0; service < 3; ++service, ++next) {
            nodes.emplace(next, Node(next));
        }
        for (int i = 0; i < n; ++i, ++next) {
            Node *node   = &nodes.emplace(next, Node(next)).first->second;
            Node *source = &nodes.find(i ? 4 + from[std::size_t(i)] : 1)->second;
            source->d_dependents.insert(node);
            node->d_dependencies.insert(source);
        }
        benchmark::DoNotOptimize(nodes.size());
    }
}

void registerGraphs()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("ours", n).c_str(),
                                     [n](benchmark::State &state) {
                                         runOurs(state, n);
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("anchor", n).c_str(),
                                     [n](benchmark::State &state) {
                                         runAnchor(state, n);
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\ncreateNode + link: ours / unordered_map (goal <= 2), ours "
                "in ns per node\n");
    std::printf("%9s %12s %12s %8s %10s\n", "n", "ours us", "anchor us",
                "ratio", "ns/node");
    for (const int n : k_SIZES) {
        if (const auto pair = reporter.pair(name("ours", n), name("anchor", n))) {
            std::printf("%9d %12.1f %12.1f %8.2f %10.1f\n", n, pair->ours,
                        pair->theirs, pair->ratio(), pair->ours * 1000 / n);
        }
    }
}

}  // namespace
}  // namespace bench_datamodelcontext

int main(int argc, char **argv)
{
    using namespace bench_datamodelcontext;
    return benchsupport::Runner::runReported(argc, argv, registerGraphs, printTable);
}
