// Update fan-out of one published model, the publisher's hot path: one
// update of about 200 bytes routed by moqr::Model::routeUpdate to K
// subscribers spread over P partitions (one rewrite per partition, then a
// pooled record with a copy of the rewrite per subscriber, handed to its
// virtual onUpdate).  Beside it the anchor: the same bytes copied K times
// with memcpy into pooled buffers, each handed to a virtual sink.  Reported
// as paired ratios ours / anchor of the time per update, goal at most 2.0
// for P = 1; the time per delivery should grow with P (rewrites) and stay
// flat in K (copies), never with K x P.
//
// Arguments: subscribers K, partitions P (P <= K).
//
// Run pinned and short, e.g.
//   taskset -c 2 build/bench/bench/modelfanout/modelfanout.b --benchmark_min_time=0.05

#include <moqr_model.h>
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqip_subscriber2.h>
#include <moqit_recordpool.h>
#include <moqit_subscriberdata.h>
#include <moqmsg_messagewriter.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench_modelfanout {
namespace {

const int k_FIELDS = 8;

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios table;
    return table;
}

class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

struct Engine : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "engine"; }
    bool isBroker() const override { return true; }
};

struct Subscriber : moqip::Subscriber2 {
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        bytes += std::uint64_t(data->message.length());
    }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "s"; }
    std::uint64_t bytes = 0;
};

// The anchor's receiver.
struct Sink {
    virtual ~Sink() = default;
    virtual void take(const kuwb::BlobBuffer &buffer, int length) = 0;
};

struct CountingSink : Sink {
    void take(const kuwb::BlobBuffer &buffer, int length) override
    {
        bytes += std::uint64_t(length) + std::uint64_t(buffer.data()[0] != 0);
    }
    std::uint64_t bytes = 0;
};

// One record of k_FIELDS string fields, about 200 bytes in all.
kuwb::Blob makeUpdate(kuwb::BlobBufferFactory *factory)
{
    moqmsg::MessageWriter w(factory, 3, 0, 1);
    w.setGroup(0);
    const int row = w.addRecord("IBM.N");
    for (int f = 0; f < k_FIELDS; ++f) {
        w.setString(row, w.fieldIndex(f), "px-" + std::to_string(f));
    }
    w.updateHeader().sequenceId = 1;
    w.finish();
    return w.message();
}

void BM_FanOut(benchmark::State &state)
{
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              manager(&observer, configuration);

    const int K = static_cast<int>(state.range(0));
    const int P = static_cast<int>(state.range(1));

    kuwb::PooledBlobBufferFactory            factory(256);
    moqit::RecordPool<moqit::SubscriberData> dataPool;
    moqr::Model_SubscriberInfoPool           infoPool;
    moqr::ModelRecapInfoPool                 recapPool;
    moqr::RouterLogger                       logger{moqr::RouterLoggerConfig()};
    Engine                                   engine;
    moqr::ModelContext                       context;
    context.subscriberDataPool = &dataPool;
    context.subscriberInfoPool = &infoPool;
    context.recapInfoPool      = &recapPool;
    context.engine             = &engine;
    context.routerLogger       = &logger;
    context.blobBufferFactory  = &factory;

    moqr::Model model(&context);
    model.instance = 1;
    std::vector<Subscriber> subscribers(static_cast<std::size_t>(K));
    for (int i = 0; i < K; ++i) {
        // Every partition asks for all fields, plus one id of its own that
        // the message does not carry: P distinct sets, full rewrites.
        std::vector<std::uint32_t> fields;
        for (int f = 0; f < k_FIELDS; ++f) {
            fields.push_back(std::uint32_t(f));
        }
        fields.push_back(std::uint32_t(1000 + i % P));
        model.addSubscriber(&subscribers[std::size_t(i)], fields, {0});
    }

    moqit::SubscriberData update;
    update.type      = moqit::SubscriberData::e_UPDATE;
    update.publisher = &engine;
    update.message   = makeUpdate(&factory);
    const int length = update.message.length();
    std::string flat;
    kuwb::BlobUtil::copyToString(&flat, update.message);

    kuwb::BlobBuffer probe;
    factory.allocate(&probe);
    if (flat.size() > std::size_t(probe.size())) {
        state.SkipWithError("the update does not fit one pooled buffer");
        return;
    }

    CountingSink  countingSink;
    Sink         *sink = &countingSink;
    const int     rounds = std::max(4, 20000 / K);

    std::vector<double> *ratios =
        &pairedRatios().row("K" + std::to_string(K) + "/P" + std::to_string(P));
    int failures = 0;
    benchsupport::runPairs(
        state, ratios,
        [&] {
            for (int r = 0; r < rounds; ++r) {
                failures += model.routeUpdate(update) != 0;
            }
        },
        [&] {
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < K; ++k) {
                    kuwb::BlobBuffer buffer;
                    factory.allocate(&buffer);
                    std::memcpy(buffer.data(), flat.data(), flat.size());
                    sink->take(buffer, length);
                }
            }
        });
    if (failures) {
        state.SkipWithError("an update was not routed");
    }
    const double deliveries = double(rounds) * K;
    state.counters["bytes"]      = length;
    state.counters["deliveries"] = deliveries;
    state.counters["ns/delivery(ours+anchor)"] = benchmark::Counter(
        deliveries * double(state.iterations()) * 2,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(countingSink.bytes);
}

void registerBenchmarks()
{
    auto *b = benchmark::RegisterBenchmark("BM_FanOut", BM_FanOut);
    for (int K : {1, 10, 100, 1000}) {
        for (int P : {1, 10, 100}) {
            if (P <= K) {
                b->Args({K, P});
                const std::string label = "K" + std::to_string(K) + "/P" + std::to_string(P);
                pairedRatios().row(label);
                if (P == 1) {
                    pairedRatios().setGoal(label, 2.0);
                }
            }
        }
    }
    b->Iterations(15)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // close unnamed namespace
}  // namespace bench_modelfanout

int main(int argc, char **argv)
{
    using namespace bench_modelfanout;
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ours / anchor (time)", 16);
    benchmark::Shutdown();
    return 0;
}
