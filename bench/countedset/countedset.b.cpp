// Counted field-name sets beside absl::btree_map<std::string, int> used as a
// counted map, on the same strings, as pairs in one run.  One operation is
// a whole round over n distinct names A and n other names B: add A to an
// empty set, add B, add A again (counts only), remove A (counts only),
// remove A and remove B (the set is empty again).  The set takes each list
// in one call, as the subscription code hands it over; the map takes the
// values one by one.
//
// After the run: the paired median ratio ours / btree per size (goal
// <= 1.5) and ours in ns per n log2 n, which stays flat when the cost grows
// as n log n.

#include <moqi_countedset.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <absl/container/btree_map.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench_countedset {
namespace {

typedef std::vector<std::string> Names;

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

struct Inputs {
    Names a;
    Names b;
};

// n names for A and n for B, shuffled: field names of some length.
const Inputs &inputs(int n)
{
    static std::map<int, Inputs> s_inputs;
    Inputs &in = s_inputs[n];
    if (in.a.empty()) {
        std::mt19937_64 random(std::uint64_t(n) * 7919);
        for (int i = 0; i < 2 * n; ++i) {
            std::string name = "field." + std::to_string(random() % 100000) + "."
                             + std::to_string(i);
            (i % 2 ? in.b : in.a).push_back(std::move(name));
        }
    }
    return in;
}

std::size_t oursRound(const Inputs &in)
{
    moqi::CountedSet<std::string> set;
    set.add(nullptr, in.a);
    set.add(nullptr, in.b);
    set.add(nullptr, in.a);
    const std::size_t size = set.values.size();
    set.remove(nullptr, in.a);
    set.remove(nullptr, in.a);
    set.remove(nullptr, in.b);
    return size + set.values.size();
}

void addAll(absl::btree_map<std::string, int> *map, const Names &names)
{
    for (const std::string &name : names) {
        ++(*map)[name];
    }
}

void removeAll(absl::btree_map<std::string, int> *map, const Names &names)
{
    for (const std::string &name : names) {
        auto found = map->find(name);
        if (found != map->end() && --found->second == 0) {
            map->erase(found);
        }
    }
}

std::size_t theirsRound(const Inputs &in)
{
    absl::btree_map<std::string, int> map;
    addAll(&map, in.a);
    addAll(&map, in.b);
    addAll(&map, in.a);
    const std::size_t size = map.size();
    removeAll(&map, in.a);
    removeAll(&map, in.a);
    removeAll(&map, in.b);
    return size + map.size();
}

// The ratios, and our times of a round by n for the growth table.
benchsupport::TimedRounds<int> &rounds()
{
    static benchsupport::TimedRounds<int> s_rounds;
    return s_rounds;
}

void registerBenchmarks()
{
    benchsupport::registerSizedRounds<inputs, oursRound, theirsRound>(&rounds(), "round/", 1.5,
                                                                      6, k_SIZES);
}

void printTables()
{
    rounds().printRatios("counted set / btree_map, paired", 16);
    std::printf("\n%9s %12s %14s\n", "n", "ours ms", "ns/(n log2 n)");
    benchsupport::forEachMedian(rounds().oursTimes, [](int size, double median) {
        const double n = size;
        std::printf("%9d %12.3f %14.3f\n", size, median / 1e6,
                    median / (n * std::log2(n)));
    });
}

// Both sides must agree on what a round leaves before anything is timed.
bool sidesAgree()
{
    const Inputs &in = inputs(1000);
    return oursRound(in) == theirsRound(in);
}

}  // namespace
}  // namespace bench_countedset

int main(int argc, char **argv)
{
    using namespace bench_countedset;
    return benchsupport::Runner::runChecked(argc, argv, "countedset", sidesAgree, registerBenchmarks,
                                            printTables);
}
