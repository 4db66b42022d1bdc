// Real-time ticks reaching the formulas that read them: one batch of 1000
// events, each a MAP of 10 fields (doubles) for one topic, with L = 1 to
// 10^4 listeners on each field.
//
// Ours: a service thread hands the batch to the second-generation "mon"
// manager's event callback, which copies it and posts it; the script
// thread (the benchmark's) runs the posted delivery, which stores each
// field and tells its listeners.  Zmq: the service thread writes each event
// of the same batch as one message (per field: name length, name, value)
// into an inproc PUSH socket; the script thread receives the messages,
// finds each field by name and tells the same listeners.  Counter
// ns_per_call: the cost of one listener call (events x fields x L calls
// per batch), which should stay flat as L grows.

#include <tuzz_v2rtdsubscriptionmanager.h>

#include <ryhqiv_functionvariable.h>

#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <zmq.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_rtdfanout {
namespace {

constexpr int k_EVENTS = 1000;
constexpr int k_FIELDS = 10;

// The formula side's callback: kept out of line so that both paths pay
// one real call per listener.
struct Listener final : ryhqiv::FunctionParametricVariable_ChangeListener {
    __attribute__((noinline)) void valueChanged(const kemd::Datum &value) override
    {
        sum += value.theDouble();
    }
    void gone() override {}
    double sum = 0;
};

std::string fieldName(int i)
{
    return "FIELD_" + std::to_string(i);
}

// The events of one batch, for subscription `id`.
mefp::SubscriptionManager::Events makeBatch(std::int64_t id)
{
    mefp::SubscriptionManager::Events events;
    for (int e = 0; e < k_EVENTS; ++e) {
        std::string json = "{";
        for (int f = 0; f < k_FIELDS; ++f) {
            json += (f ? ", \"" : "\"") + fieldName(f)
                    + "\": " + std::to_string(e + f * 0.5);
        }
        json += "}";
        kemd::ManagedDatum value(nullptr);
        kemd::DatumJsonUtil::decodeFromString(&value, json);
        meft::SubscriptionEvent &event = events.emplace_back();
        event.setSubscriptionId(id);
        event.setValue(value.datum());
    }
    return events;
}

// Runs a function on its own thread each time it is released.
class ServiceThread {
  public:
    explicit ServiceThread(std::function<void()> work)
    : d_work(std::move(work))
    , d_thread([this] { loop(); })
    {
    }
    ~ServiceThread()
    {
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_stop = true;
        }
        d_wake.notify_one();
        d_thread.join();
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            ++d_pending;
        }
        d_wake.notify_one();
    }

  private:
    void loop()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(d_mutex);
                d_wake.wait(lock, [this] { return d_stop || d_pending > 0; });
                if (d_stop) {
                    return;
                }
                --d_pending;
            }
            d_work();
        }
    }

    std::function<void()>   d_work;
    std::mutex              d_mutex;
    std::condition_variable d_wake;
    int                     d_pending = 0;
    bool                    d_stop    = false;
    std::thread             d_thread;
};

// The script thread's dispatcher: tasks wait until `runOne` takes one.
class BlockingDispatcher : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override
    {
        {
            std::lock_guard<std::mutex> lock(d_mutex);
            d_queue.push_back(event);
        }
        d_ready.notify_one();
    }
    void runOne()
    {
        Event event;
        {
            std::unique_lock<std::mutex> lock(d_mutex);
            d_ready.wait(lock, [this] { return !d_queue.empty(); });
            event = std::move(d_queue.front());
            d_queue.pop_front();
        }
        event();
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_ready;
    std::deque<Event>       d_queue;
};

class Service : public mefp::SubscriptionManager {
  public:
    void subscribe(const Identities &request) override
    {
        id = request.front().subscriptionId;
    }
    int  resubscribe(const Identities &) override { return 0; }
    int  cancel(const Ids &) override { return 0; }
    int  cancelAll() override { return 0; }
    void setEventHandler(const EventHandler &h) override { handler = h; }

    EventHandler handler;
    std::int64_t id = 0;
};

void Ours(benchmark::State &state)
{
    const int             perField = int(state.range(0));
    std::vector<Listener> listeners(std::size_t(perField) * k_FIELDS);  // outlive the manager
    BlockingDispatcher   *queue    = nullptr;
    Service            *service  = nullptr;
    auto ownedQueue   = kyrma::ManagedPtrUtil::make<BlockingDispatcher>(nullptr);
    auto ownedService = kyrma::ManagedPtrUtil::make<Service>(nullptr);
    queue             = ownedQueue.get();
    service           = ownedService.get();
    tuzz::v2::RtdSubscriptionManager manager(std::move(ownedService),
                                             std::move(ownedQueue));
    for (int f = 0; f < k_FIELDS; ++f) {
        const std::string name = fieldName(f);
        const kemd::Datum args[] = {
            kemd::Datum::createStringRef("TOPIC", nullptr),
            kemd::Datum::createStringRef(name, nullptr)};
        for (int l = 0; l < perField; ++l) {
            kemd::ManagedDatum result(nullptr);
            manager.evaluate(&result, args, 2,
                             &listeners[std::size_t(f * perField + l)]);
        }
    }
    mefp::SubscriptionManager::Events started;
    started.emplace_back().setEventType(meft::SubscriptionEvent::e_STARTED);
    service->handler(started);
    queue->runOne();
    const mefp::SubscriptionManager::Events batch = makeBatch(service->id);

    ServiceThread thread([service, &batch] { service->handler(batch); });
    for (auto _ : state) {
        thread.release();
        queue->runOne();
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()) * k_EVENTS * k_FIELDS * perField,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (listeners.front().sum == 0) {
        state.SkipWithError("no listener was told");
    }
}

#ifdef SORVEL_BENCH_WITH_ZMQ
// One event as bytes: per field, a length byte, the name, the double.
std::string encode(const meft::SubscriptionEvent &event)
{
    std::string bytes;
    for (const kemd::DatumMapEntry &entry : event.value().theMap()) {
        const std::string_view key   = entry.key();
        const double           value = entry.value().theDouble();
        bytes.push_back(char(key.size()));
        bytes.append(key);
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    return bytes;
}

void Zmq(benchmark::State &state)
{
    const int perField = int(state.range(0));
    std::vector<Listener>    listeners(std::size_t(perField) * k_FIELDS);
    // The listeners of each field, as a subscriber table holds them.
    std::vector<ryhqiv::FunctionParametricVariable_ChangeListener *> table;
    for (Listener &listener : listeners) {
        table.push_back(&listener);
    }
    benchmark::DoNotOptimize(table.data());
    std::vector<std::string> names;
    for (int f = 0; f < k_FIELDS; ++f) {
        names.push_back(fieldName(f));
    }
    std::sort(names.begin(), names.end());
    const mefp::SubscriptionManager::Events batch = makeBatch(1);

    void *context = zmq_ctx_new();
    void *push    = zmq_socket(context, ZMQ_PUSH);
    void *pull    = zmq_socket(context, ZMQ_PULL);
    int   hwm     = 0;
    zmq_setsockopt(push, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(pull, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_bind(pull, "inproc://rtdfanout");
    zmq_connect(push, "inproc://rtdfanout");
    {
        ServiceThread thread([push, &batch] {
            for (const meft::SubscriptionEvent &event : batch) {
                const std::string bytes = encode(event);
                zmq_send(push, bytes.data(), bytes.size(), 0);
            }
        });
        std::vector<char> buffer(4096);
        for (auto _ : state) {
            thread.release();
            for (int e = 0; e < k_EVENTS; ++e) {
                const int n = zmq_recv(pull, buffer.data(), buffer.size(), 0);
                for (int at = 0; at < n;) {
                    const std::size_t length = std::size_t(buffer[std::size_t(at)]);
                    const std::string_view key(&buffer[std::size_t(at) + 1], length);
                    double value;
                    std::memcpy(&value, &buffer[std::size_t(at) + 1 + length],
                                sizeof value);
                    at += int(1 + length + sizeof value);
                    const auto found =
                        std::lower_bound(names.begin(), names.end(), key);
                    if (found == names.end() || *found != key) {
                        continue;
                    }
                    const std::size_t field = std::size_t(found - names.begin());
                    const kemd::Datum datum = kemd::Datum::createDouble(value);
                    auto *const *listener =
                        table.data() + field * std::size_t(perField);
                    for (int l = 0; l < perField; ++l) {
                        listener[l]->valueChanged(datum);
                    }
                }
            }
        }
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        double(state.iterations()) * k_EVENTS * k_FIELDS * perField,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    zmq_close(push);
    zmq_close(pull);
    zmq_ctx_term(context);
}
#endif

void registerBenchmarks()
{
    for (long perField : {1L, 10L, 100L, 1000L, 10000L}) {
        benchmark::RegisterBenchmark("Ours", Ours)
            ->Arg(perField)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
        benchmark::RegisterBenchmark("Zmq", Zmq)
            ->Arg(perField)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
#endif
    }
}

}  // namespace
}  // namespace bench_rtdfanout

int main(int argc, char **argv)
{
    bench_rtdfanout::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
