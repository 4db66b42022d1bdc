// A subscribe storm as at start-up: n subscriptions from ten subscribers
// over n/100 models (at least 10) through one router with one publisher
// that never answers (a fake clock), then as many unsubscriptions; beside
// the same keys (descriptor text and subscription) inserted into and
// erased from an absl::flat_hash_map.  The router does far more per
// request (records, groups, field sets, requests to the publisher); the
// ratio is watched, and its cost should grow linearly with n.
//
// Counters: ours / theirs per size (paired), and ours in ns per request.

#include <moqr_model.h>
#include <moqr_modelpool.h>
#include <moqr_router.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>
#include <moqit_publisherrequest.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <absl/container/flat_hash_map.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench_moqrouter {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

struct Publisher : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override { ++requests; }
    const char *name() const override { return "publisher"; }
    bool        isBroker() const override { return false; }
    long        requests = 0;
};

struct Properties : moqip::PublisherDispenserPublisherProperties {
    bool addOutstanding() override { return false; }
    bool removeOutstanding() override { return false; }
    const moxu::Symbol &pattern() const override { return key; }
    std::int32_t        distance() const override { return 0; }
    moxu::Symbol        key{"bench*"};
};

struct Dispenser : moqip::PublisherDispenser {
    std::int32_t dispensePublisher(moqip::PublisherDispenserRequest &r) override
    {
        r.publisher  = &publisher;
        r.properties = properties;
        r.modelName  = r.requestedModelName;
        return 0;
    }
    Publisher                   publisher;
    std::shared_ptr<Properties> properties = std::make_shared<Properties>();
};

struct Subscriber : moqip::Subscriber2 {
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "subscriber"; }
};

struct NoModels : moqr::ModelPool {
    moqr::Model *getModel(const moqr::ModelKey &, const moqit::ModelDescriptor &,
                          std::int64_t) override
    {
        return nullptr;
    }
    void releaseModel(moqr::Model *) override {}
};

Subscriber s_subscribers[10];

struct Inputs {
    std::vector<moqit::PublisherRequest> requests;
    std::vector<std::string>             keys;
};

const Inputs &inputs(int n)
{
    static std::map<int, Inputs> s_inputs;
    Inputs &in = s_inputs[n];
    if (!in.requests.empty()) {
        return in;
    }
    const int models = std::max(10, n / 100);
    in.requests.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        moqit::PublisherRequest &r = in.requests[std::size_t(i)];
        r.type           = moqit::PublisherRequest::e_SUBSCRIBE;
        r.subscriber     = &s_subscribers[i % 10];
        r.subscriptionId = std::uint64_t(i);
        r.requestId      = std::uint32_t(i);
        r.model.name     = moxu::Symbol("bench.model." + std::to_string(i % models));
        r.model.setTag("market", "x");
        r.fields.insert(moxu::Symbol(i % 2 ? "bid" : "ask"));
        std::ostringstream key;
        key << r.model << '/' << i % 10 << '/' << i;
        in.keys.push_back(key.str());
    }
    return in;
}

long oursRound(const Inputs &in)
{
    Dispenser          dispenser;
    NoModels           pool;
    std::int64_t       now = 0;
    moqr::RouterConfig config;
    config.modelPool          = &pool;
    config.publisherDispenser = &dispenser;
    config.clock              = [&now] { return now; };
    moqr::Router router(config);
    for (const moqit::PublisherRequest &r : in.requests) {
        router.subscribe(r);
    }
    const long held = router.numSubscriptions();
    for (const moqit::PublisherRequest &r : in.requests) {
        router.unsubscribe(r.subscriber, r.subscriptionId);
    }
    return held + router.numSubscriptions();
}

long theirsRound(const Inputs &in)
{
    absl::flat_hash_map<std::string, int> map;
    int                                   i = 0;
    for (const std::string &key : in.keys) {
        map.emplace(key, i++);
    }
    const long held = long(map.size());
    for (const std::string &key : in.keys) {
        map.erase(key);
    }
    return held + long(map.size());
}

// The ratios, and our times of a storm by n.
benchsupport::TimedRounds<int> &rounds()
{
    static benchsupport::TimedRounds<int> s_rounds;
    return s_rounds;
}

void registerBenchmarks()
{
    // A storm: n subscriptions, then as many unsubscriptions.
    benchsupport::registerSizedRounds<inputs, oursRound, theirsRound>(&rounds(), "storm/", 4.0,
                                                                      2, k_SIZES);
}

void printTables()
{
    rounds().printRatios("router / flat_hash_map, paired", 16);
    std::printf("\n%9s %12s %16s\n", "n", "ours ms", "ns per request");
    benchsupport::forEachMedian(rounds().oursTimes, [](int n, double median) {
        std::printf("%9d %12.3f %16.1f\n", n, median / 1e6, median / (2.0 * n));
    });
}

// Both sides must hold every subscription once and none afterwards.
bool sidesAgree()
{
    const Inputs &in = inputs(1000);
    return oursRound(in) == 1000 && theirsRound(in) == 1000;
}

}  // namespace
}  // namespace bench_moqrouter

int main(int argc, char **argv)
{
    using namespace bench_moqrouter;
    return benchsupport::Runner::runChecked(argc, argv, "moqrouter", sidesAgree, registerBenchmarks,
                                            printTables);
}
