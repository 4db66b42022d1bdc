// The publisher's hot path: one update of one record with 10 fields (two
// 32-bit and two 64-bit integers, three doubles, three strings of 8 to 32
// bytes), beside libbson, in one run.
//   ours     a DefaultPublishingContext per update on a running model of a
//            ModelNameManager (unthrottled): fields looked up by name,
//            record added, values set, sent on destruction; the model hands
//            the update to its subscriber, an engine stand-in that passes
//            it to each of the K subscriptions' counting subscribers
//   libbson  the same record as one document built into a reused bson_t
//            (bson_reinit), handed to the same K counting subscribers
// K is 1 or 100; N updates per run from 10^3 to 10^6, so that the cost per
// update shows how it grows.  Benchmarks:
//   publish/ours/K/N, publish/libbson/K/N, publish/pair/K/N (both sides back
//   to back, alternating order, for the ratio)
// The median ratios ours / libbson are printed at the end beside the goal
// (<= 1.5 per update).

#include <moqsdk_defaultpublishingcontext.h>
#include <moqsdk_modelnamemanager.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchsupport_fieldrecord.h>
#include <benchsupport_pairedratios.h>

#include <bson/bson.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_moqpublish {
namespace {

const int   k_NUM_FIELDS = 10;
const char *k_FIELDS[k_NUM_FIELDS] = {"f1", "f2", "f3", "f4", "f5",
                                      "f6", "f7", "f8", "f9", "f10"};

using Record = benchsupport::FieldRecord;

std::vector<Record> makeRecords(int count)
{
    std::mt19937        rng(11);
    std::vector<Record> records(std::size_t(count > 4096 ? 4096 : count));
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = Record::random(int(i), &rng);
    }
    return records;
}

// What a subscription's subscriber does with an update: count it and its
// bytes.
struct Counter {
    std::int64_t updates = 0;
    std::int64_t bytes   = 0;
};

// The engine's place: it takes the model's update and hands it on to every
// subscription of the model.
class FanOut : public moqip::Subscriber2 {
  public:
    explicit FanOut(std::vector<Counter> *counters) : d_counters(counters) {}
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        const int length = data->message.length();
        for (Counter &c : *d_counters) {
            ++c.updates;
            c.bytes += length;
        }
    }
    void        onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "Engine"; }

  private:
    std::vector<Counter> *d_counters;
};

struct Ours {
    explicit Ours(int subscriptions)
    : counters(std::size_t(subscriptions))
    , engine(&counters)
    , publisher(std::make_shared<moqsdk::TestPublisher>())
    , manager(1, nullptr, &factory)
    {
        manager.registerModelName("bench.model", moqsdk::PublisherSettings(), publisher);
        for (int i = 0; i < subscriptions; ++i) {
            auto request            = requests.getObject();
            request->type           = moqit::PublisherRequest::e_SUBSCRIBE;
            request->subscriber     = &engine;
            request->subscriptionId = std::uint64_t(i + 1);
            request->model.name     = moxu::Symbol("bench.model");
            for (const char *field : k_FIELDS) {
                request->fields.insert(moxu::Symbol(field));
            }
            manager.processRequest(std::move(request));
        }
        if (publisher->models.size() != 1 || manager.numSubscriptions() != std::size_t(subscriptions)) {
            std::fprintf(stderr, "the model did not start\n");
            std::abort();
        }
        model = publisher->models[0];
    }

    void publish(const Record &r)
    {
        moqsdk::DefaultPublishingContext context(model);
        int                              index[k_NUM_FIELDS];
        for (int f = 0; f < k_NUM_FIELDS; ++f) {
            index[f] = context.fieldIndex(k_FIELDS[f]);
        }
        context.addRecord(std::int32_t(r.id));
        context.setInt(index[0], r.ints[0]);
        context.setInt(index[1], r.ints[1]);
        context.setInt64(index[2], r.longs[0]);
        context.setInt64(index[3], r.longs[1]);
        context.setDouble(index[4], r.doubles[0]);
        context.setDouble(index[5], r.doubles[1]);
        context.setDouble(index[6], r.doubles[2]);
        context.setString(index[7], r.strings[0]);
        context.setString(index[8], r.strings[1]);
        context.setString(index[9], r.strings[2]);
    }

    kuwb::PooledBlobBufferFactory              factory{8192};
    moqit::RecordPool<moqit::PublisherRequest> requests;
    std::vector<Counter>                       counters;
    FanOut                                     engine;
    std::shared_ptr<moqsdk::TestPublisher>     publisher;
    moqsdk::ModelNameManager                   manager;
    std::shared_ptr<moqsdk::Model>             model;
};

struct Libbson {
    explicit Libbson(int subscriptions) : counters(std::size_t(subscriptions)) { bson_init(&doc); }
    ~Libbson() { bson_destroy(&doc); }

    void publish(const Record &r)
    {
        bson_reinit(&doc);
        bson_append_int32(&doc, "id", 2, r.id);
        bson_append_int32(&doc, k_FIELDS[0], 2, r.ints[0]);
        bson_append_int32(&doc, k_FIELDS[1], 2, r.ints[1]);
        bson_append_int64(&doc, k_FIELDS[2], 2, r.longs[0]);
        bson_append_int64(&doc, k_FIELDS[3], 2, r.longs[1]);
        bson_append_double(&doc, k_FIELDS[4], 2, r.doubles[0]);
        bson_append_double(&doc, k_FIELDS[5], 2, r.doubles[1]);
        bson_append_double(&doc, k_FIELDS[6], 2, r.doubles[2]);
        bson_append_utf8(&doc, k_FIELDS[7], 2, r.strings[0].data(), int(r.strings[0].size()));
        bson_append_utf8(&doc, k_FIELDS[8], 2, r.strings[1].data(), int(r.strings[1].size()));
        bson_append_utf8(&doc, k_FIELDS[9], 3, r.strings[2].data(), int(r.strings[2].size()));
        const std::int64_t length = doc.len;
        for (Counter &c : counters) {
            ++c.updates;
            c.bytes += length;
        }
    }

    std::vector<Counter> counters;
    bson_t               doc;
};

struct Data {
    int                      subscriptions = 0;
    std::vector<Record>      records;
    std::unique_ptr<Ours>    ours;
    std::unique_ptr<Libbson> libbson;
};

Data &dataFor(int subscriptions)
{
    static Data s_data;
    if (s_data.subscriptions != subscriptions) {
        s_data.ours.reset();
        s_data.ours          = std::make_unique<Ours>(subscriptions);
        s_data.libbson       = std::make_unique<Libbson>(subscriptions);
        s_data.records       = makeRecords(4096);
        s_data.subscriptions = subscriptions;
    }
    return s_data;
}

// The model's manager and subscribers go before the logger manager.
void releaseData()
{
    Data &data = dataFor(1);
    data.ours.reset();
    data.libbson.reset();
}

template <class SIDE>
void run(SIDE &side, const std::vector<Record> &records, int n)
{
    const std::size_t size = records.size();
    for (int i = 0; i < n; ++i) {
        side.publish(records[std::size_t(i) % size]);
    }
}

benchsupport::PairedRatios &ratios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void finish(benchmark::State &state, int n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns/update"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll()
{
    for (int k : {1, 100}) {
        for (int n : {1000, 10000, 100000, 1000000}) {
            const std::string name = "/" + std::to_string(k) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("publish/ours" + name).c_str(),
                                         [k, n](benchmark::State &state) {
                Data &data = dataFor(k);
                for (auto _ : state) {
                    run(*data.ours, data.records, n);
                }
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("publish/libbson" + name).c_str(),
                                         [k, n](benchmark::State &state) {
                Data &data = dataFor(k);
                for (auto _ : state) {
                    run(*data.libbson, data.records, n);
                }
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
            char label[64];
            std::snprintf(label, sizeof label, "K=%-3d N=%-7d", k, n);
            std::vector<double> *pairs = &ratios().row(label);
            ratios().setGoal(label, 1.5);
            benchmark::RegisterBenchmark(("publish/pair" + name).c_str(),
                                         [k, n, pairs](benchmark::State &state) {
                Data &data = dataFor(k);
                benchsupport::runPairs(
                    state, pairs, [&] { run(*data.ours, data.records, n); },
                    [&] { run(*data.libbson, data.records, n); });
                finish(state, n);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace bench_moqpublish

int main(int argc, char **argv)
{
    using namespace bench_moqpublish;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Only errors would be kept; the SDK's trace and debug texts stay off.
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_ERROR, kivl_Severity::e_ERROR, 0, 0);
    kivl_LoggerManager logging(&observer, configuration);
    ++moqsdk::SdkUtil::warningSuppressionCount;   // as a script publisher would
    {
        // Both sides hand every update to every subscription.
        Data &data = dataFor(100);
        run(*data.ours, data.records, 10);
        run(*data.libbson, data.records, 10);
        if (data.ours->counters[99].updates != 10 || data.libbson->counters[99].updates != 10
            || data.ours->model->sequenceId() != 10) {
            std::fprintf(stderr, "the two sides delivered differently\n");
            std::abort();
        }
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    ratios().print("ours / libbson", 20);
    releaseData();
    benchmark::Shutdown();
    return 0;
}
