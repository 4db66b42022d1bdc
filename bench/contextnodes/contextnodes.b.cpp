// The data-model context's node registry under churn, beside a graph kept
// in absl::flat_hash_map<int, Node *> with absl::flat_hash_set<Node *> edge
// sets (the same work on the other library's containers), as pairs in one
// run.  One round over n nodes: create n nodes, link each node to the one
// before it and to the one n/2 before it (when there is one), unlink the
// first of those links again, then remove every node.
//
// Then timer firings of the context's timer service adapter, at recording
// level 0 (no record), 2 (FUNCTION record with five arguments) and 3
// (PROFILER record), beside calling the same callback directly: the cost a
// firing adds, and what recording adds on top.  The session hands out a
// writer that keeps nothing, so the figures are the adapter's own (bracket,
// clocks, argument calls), without an archive's encoding.
//
// After the run: the paired median ratio ours / absl per size (goal <=
// 1.5), ours in ns per node (flat when the cost grows linearly), and ns
// per firing.

#include <meji_nodesregistry.h>
#include <meji_timerserviceadapter.h>

#include <mefp_timerservice.h>

#include <tuca_nullargumentwriter.h>
#include <tucp_session.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench_contextnodes {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

// ---- node churn

std::size_t oursRound(int n)
{
    meji::NodesRegistry registry;
    std::vector<int>    ids;
    ids.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        ids.push_back(registry.createNode()->id());
    }
    for (int i = 1; i < n; ++i) {
        registry.link(ids[i - 1], ids[i]);
        if (i >= n / 2) {
            registry.link(ids[i - n / 2], ids[i]);
        }
    }
    for (int i = 1; i < n; ++i) {
        registry.unlink(ids[i - 1], ids[i]);
    }
    const std::size_t size = std::size_t(registry.numNodes());
    for (int id : ids) {
        registry.removeNode(id);
    }
    return size + std::size_t(registry.numNodes());
}

struct Node {
    int                        d_id;
    absl::flat_hash_set<Node *> d_children;
    absl::flat_hash_set<Node *> d_parents;
};

class AbslGraph {
  public:
    ~AbslGraph()
    {
        for (auto &entry : d_nodes) {
            delete entry.second;
        }
    }
    int createNode()
    {
        const int id = d_next++;
        d_nodes.emplace(id, new Node{id, {}, {}});
        return id;
    }
    void link(int parent, int child)
    {
        Node *p = find(parent);
        Node *c = find(child);
        if (p && c) {
            p->d_children.insert(c);
            c->d_parents.insert(p);
        }
    }
    void unlink(int parent, int child)
    {
        Node *p = find(parent);
        Node *c = find(child);
        if (p && c) {
            p->d_children.erase(c);
            c->d_parents.erase(p);
        }
    }
    void removeNode(int id)
    {
        auto found = d_nodes.find(id);
        if (found == d_nodes.end()) {
            return;
        }
        Node *node = found->second;
        for (Node *child : node->d_children) {
            child->d_parents.erase(node);
        }
        for (Node *parent : node->d_parents) {
            parent->d_children.erase(node);
        }
        d_nodes.erase(found);
        delete node;
    }
    std::size_t size() const { return d_nodes.size(); }

  private:
    Node *find(int id)
    {
        auto found = d_nodes.find(id);
        return found == d_nodes.end() ? nullptr : found->second;
    }
    absl::flat_hash_map<int, Node *> d_nodes;
    int                              d_next = 1;
};

std::size_t theirsRound(int n)
{
    AbslGraph        graph;
    std::vector<int> ids;
    ids.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        ids.push_back(graph.createNode());
    }
    for (int i = 1; i < n; ++i) {
        graph.link(ids[i - 1], ids[i]);
        if (i >= n / 2) {
            graph.link(ids[i - n / 2], ids[i]);
        }
    }
    for (int i = 1; i < n; ++i) {
        graph.unlink(ids[i - 1], ids[i]);
    }
    const std::size_t size = graph.size();
    for (int id : ids) {
        graph.removeNode(id);
    }
    return size + graph.size();
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

std::map<int, std::vector<double>> &oursTimes()
{
    static std::map<int, std::vector<double>> s_times;
    return s_times;
}

// ---- timer firings

// A session that keeps nothing: what remains is the adapter's own work.
class NullSession : public tucp::Session {
  public:
    void begin(int, const char *, int) override { ++d_records; }
    kyrma::ManagedPtr<tucp::ArgumentWriter> argumentWriter() override
    {
        return tuca::NullArgumentWriter::handle();
    }
    void end() override {}
    std::int64_t d_records = 0;
};

// Holds the one callback the adapter sets, for the benchmark to fire.
class HeldTimers : public mefp::TimerService {
  public:
    void cancel(int) override {}
    int  setInterval(const Callback &callback, int) override
    {
        d_callback = callback;
        return 1;
    }
    int setTimeout(const Callback &callback, int) override
    {
        d_callback = callback;
        return 2;
    }
    Callback d_callback;
};

std::int64_t g_ticks = 0;

void firingAt(benchmark::State &state, int level)
{
    HeldTimers                host;
    auto                      session = std::make_shared<NullSession>();
    meji::TimerServiceAdapter adapter(
        2, &host, [] { return std::int64_t(1700000000); },
        [] { return kemt::Datetime(2024, 5, 6, 7, 8, 9); },
        [] { return kyrs::TimeInterval(5, 1999); });
    adapter.attachDebugSession(session, level);
    adapter.setInterval(7, [] { ++g_ticks; }, 250);
    for (auto _ : state) {
        host.d_callback();
    }
    benchmark::DoNotOptimize(g_ticks);
    state.SetItemsProcessed(state.iterations());
    adapter.shutdown();
}

void plainFiring(benchmark::State &state)
{
    std::function<void()> callback = [] { ++g_ticks; };
    for (auto _ : state) {
        callback();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(g_ticks);
    state.SetItemsProcessed(state.iterations());
}

void registerBenchmarks()
{
    for (const int n : k_SIZES) {
        benchsupport::registerTimedRounds(
            &pairedRatios(), "churn/" + std::to_string(n), 1.5, &oursTimes()[n], n,
            [n] { return n; }, [](int size) { return oursRound(size); },
            [](int size) { return theirsRound(size); });
    }
    benchmark::RegisterBenchmark("firing/plain", plainFiring);
    benchmark::RegisterBenchmark("firing/level0", firingAt, 0);
    benchmark::RegisterBenchmark("firing/level2", firingAt, 2);
    benchmark::RegisterBenchmark("firing/level3", firingAt, 3);
}

void printTables()
{
    std::printf("\n");
    pairedRatios().print("node registry / absl flat_hash_map, paired", 16);
    std::printf("\n%9s %12s %12s\n", "n", "ours ms", "ns/node");
    benchsupport::forEachMedian(oursTimes(), [](int n, double median) {
        std::printf("%9d %12.3f %12.1f\n", n, median / 1e6, median / n);
    });
}

bool sidesAgree()
{
    return oursRound(1000) == theirsRound(1000);
}

}  // namespace
}  // namespace bench_contextnodes

int main(int argc, char **argv)
{
    using namespace bench_contextnodes;
    if (!sidesAgree()) {
        std::fprintf(stderr, "contextnodes: the two sides disagree\n");
        return 1;
    }
    const int rc = benchsupport::Runner::run(argc, argv, registerBenchmarks);
    if (rc == 0) {
        printTables();
    }
    return rc;
}
