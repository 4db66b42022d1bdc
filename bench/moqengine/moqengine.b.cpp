// Update fan-out, the data-model hot path: one publisher's updates of one
// model go through moqr::Engine::onUpdate to the model's partition, whose
// model hands each update to every counting subscriber.  Beside it a oneTBB
// flow graph: a broadcast node per model whose successors are serial
// function nodes doing the same count.  Reported as paired ratios ours /
// TBB of the time per run (below 1: ours is faster), goal at most 1.5 on
// every row (its verdict printed beside it), and the time per delivered
// update, which should be flat in the number of updates and in the number
// of subscribers.  Both sides run in one process, so a pinned run pins
// oneTBB's workers to the same cores as the engine's threads.
//
// Arguments: model queues (1 or 4; with 4 the subscribers are split over 4
// models, one per queue, and the updates go round robin), subscribers,
// updates.
//
// Run pinned and short, e.g.
//   taskset -c 0-3 build/bench/bench/moqengine/moqengine.b --benchmark_min_time=0.01

#include <moqr_engine.h>
#include <moqr_enginemodelrouter.h>
#include <moqr_model.h>
#include <moqr_router.h>

#include <moqip_publisher2.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>
#include <kemmt_threadpool.h>
#include <kyrmt_threadattributes.h>

#include <benchsupport_pairedratios.h>

#include <oneapi/tbb/flow_graph.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace bench_moqengine {
namespace {

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}

// A counting subscriber: what every delivery does.
struct DeliveryCounter {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    void take(const moqit::SubscriberData &data)
    {
        ++count;
        bytes += data.modelId;
    }
};

// Counts updates done; the last wakes the producer.
struct Completion {
    std::atomic<long> d_left{0};
    void expect(long n) { d_left.store(n, std::memory_order_relaxed); }
    void done()
    {
        if (d_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            d_left.notify_all();
        }
    }
    void wait()
    {
        for (long left; (left = d_left.load(std::memory_order_acquire)) != 0;) {
            d_left.wait(left, std::memory_order_acquire);
        }
    }
};

struct FanOutModel : moqr::Model {
    int routeUpdate(const moqit::SubscriberData &data) override
    {
        for (DeliveryCounter *c : subscribers) {
            c->take(data);
        }
        completion->done();
        return 0;
    }
    int routeRecap(const moqit::SubscriberData &) override { return 0; }

    std::vector<DeliveryCounter *> subscribers;
    Completion            *completion = nullptr;
};

// The engine needs routers; updates never reach them.
struct IdleRouter : moqr::Router {
    int subscribe(const moqit::PublisherRequest &) override { return 1; }
    int resubscribe(const moqit::PublisherRequest &) override { return 1; }
    int unsubscribe(moqip::Subscriber2 *, std::uint64_t) override { return 1; }
    int requestRecap(const moqit::PublisherRequest &) override { return 1; }
    int updateSubscription(const moqit::PublisherRequest &) override { return 1; }
    void setBatchMode(bool) override {}
    int onSubscriptionEvent(const moqit::SubscriberEvent &) override { return 1; }
    int onSubscribeResponse(const moqit::SubscriberResponse &) override { return 1; }
    int onResubscribeResponse(const moqit::SubscriberResponse &) override { return 1; }
    int onResolveResponse(const moqit::ResolveResponse &) override { return 1; }
    int onRecap(const std::shared_ptr<const moqit::SubscriberData> &) override { return 1; }
    void onPublisherLogoff(moqip::Publisher2 *, bool) override {}
    int subscriberLogoff(moqip::Subscriber2 *) override { return 0; }
    void onNewPublisher(const moxu::Symbol &) override {}
    int cancelSubscription(std::int64_t) override { return 1; }
    void stopPublisherModels(moqip::Publisher2 *, const moxu::Symbol &) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override {}
    int runIsolationMaintenance() override { return 0; }
    int checkResponseTimeouts() override { return 0; }
};

struct Publisher : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "bench"; }
    bool isBroker() const override { return false; }
};

void BM_FanOut(benchmark::State &state)
{
    const int  queues      = static_cast<int>(state.range(0));
    const int  subscribers = static_cast<int>(state.range(1));
    const long updates     = state.range(2);

    std::vector<DeliveryCounter> ourCounters(static_cast<std::size_t>(subscribers));
    std::vector<DeliveryCounter> tbbCounters(static_cast<std::size_t>(subscribers));
    Completion           completion;

    kemmt::ThreadPool threads(kyrmt::ThreadAttributes(), 0, 1 + queues, INT_MAX);
    threads.start();
    moqr::EngineConfig config;
    config.threadPool            = &threads;
    config.numModelQueues        = queues;
    config.routerFactory = [](const moqr::RouterConfig &, kyrma::Allocator *) {
        return std::unique_ptr<moqr::Router>(new IdleRouter());
    };
    config.modelFactory = [](const moqr::ModelConfig &, kyrma::Allocator *) {
        return std::unique_ptr<moqr::Model>(new FanOutModel());
    };
    Publisher publisher;
    std::vector<moqr::Model *> models;
    {
        moqr::Engine engine(config);
        if (engine.start() != 0) {
            state.SkipWithError("the engine did not start");
            return;
        }
        for (int q = 0; q < queues; ++q) {
            moqr::Model *m = engine.modelPool().getModel(
                {&publisher, static_cast<std::uint32_t>(q)}, moqit::ModelDescriptor(), 0);
            auto *fan       = static_cast<FanOutModel *>(m);
            fan->completion = &completion;
            models.push_back(m);
        }
        for (int s = 0; s < subscribers; ++s) {
            static_cast<FanOutModel *>(models[s % queues])->subscribers.push_back(&ourCounters[s]);
        }

        // The same fan-out as a flow graph.
        tbb::flow::graph graph;
        std::vector<std::unique_ptr<tbb::flow::broadcast_node<const moqit::SubscriberData *>>>
            heads;
        std::vector<std::unique_ptr<tbb::flow::function_node<const moqit::SubscriberData *>>>
            receivers;
        for (int q = 0; q < queues; ++q) {
            heads.emplace_back(
                new tbb::flow::broadcast_node<const moqit::SubscriberData *>(graph));
        }
        for (int s = 0; s < subscribers; ++s) {
            DeliveryCounter *c = &tbbCounters[s];
            receivers.emplace_back(new tbb::flow::function_node<const moqit::SubscriberData *>(
                graph, tbb::flow::serial, [c](const moqit::SubscriberData *d) {
                    c->take(*d);
                    return tbb::flow::continue_msg();
                }));
            tbb::flow::make_edge(*heads[s % queues], *receivers.back());
        }

        moqit::RecordPool<moqit::SubscriberData> pool;
        std::vector<moqit::SubscriberData>       tbbData(static_cast<std::size_t>(queues));
        for (int q = 0; q < queues; ++q) {
            tbbData[q].publisher = &publisher;
            tbbData[q].modelId   = static_cast<std::uint32_t>(q);
        }

        const std::string label = "Q" + std::to_string(queues) + "/S"
                                  + std::to_string(subscribers) + "/U" + std::to_string(updates);
        std::vector<double> *ratios = &pairedRatios().row(label);
        pairedRatios().setGoal(label, 1.5);
        benchsupport::runPairs(
            state, ratios,
            [&] {
                completion.expect(updates);
                for (long u = 0; u < updates; ++u) {
                    auto d       = pool.getObject();
                    d->type      = moqit::SubscriberData::e_UPDATE;
                    d->publisher = &publisher;
                    d->modelId   = static_cast<std::uint32_t>(u % queues);
                    engine.onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>(std::move(d)));
                }
                completion.wait();
            },
            [&] {
                for (long u = 0; u < updates; ++u) {
                    heads[u % queues]->try_put(&tbbData[u % queues]);
                }
                graph.wait_for_all();
            });
        for (moqr::Model *m : models) {
            engine.modelPool().releaseModel(m);
        }
    }
    threads.stop();
    const double deliveries = static_cast<double>(updates) * subscribers;
    state.counters["deliveries"] = deliveries;
    state.counters["ns/delivery(ours+tbb)"] = benchmark::Counter(
        deliveries * state.iterations() * 2,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (ourCounters[0].count != tbbCounters[0].count) {
        state.SkipWithError("the two sides delivered different counts");
    }
}

void registerBenchmarks()
{
    auto *b = benchmark::RegisterBenchmark("BM_FanOut", BM_FanOut);
    for (int queues : {1, 4}) {
        for (long updates : {1000L, 10000L, 100000L, 1000000L}) {
            b->Args({queues, 1, updates});
        }
        for (long updates : {1000L, 10000L, 100000L}) {
            b->Args({queues, 100, updates});
        }
        b->Args({queues, 10000, 1000L});
        b->Args({queues, 10000, 10000L});
    }
    b->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // close unnamed namespace
}  // namespace bench_moqengine

int main(int argc, char **argv)
{
    using namespace bench_moqengine;
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / TBB (time)", 24);
    benchmark::Shutdown();
    return 0;
}
