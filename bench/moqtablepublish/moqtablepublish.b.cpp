// The publishing table observer's hot path and its key cache.
//   Ours/N     N cell updates of a table of 1000 rows (key, two integer
//              columns), each its own table event, published by an
//              a_moqme::PublishingTableObserver as N update messages into a
//              model whose subscriber counts them in process
//   Zmq/N      N messages of the same size (one update's bytes) sent over
//              ZeroMQ PUB/SUB on loopback TCP and counted by a receiving
//              thread
//   MovesOnePass/N   N/2 dense row moves of an N-row table in one event:
//                    the key cache is rebuilt in one pass
//   MovesEach/N      the same moves one event each, each a rotation
// N from 10^3 to 10^6 (moves to 5 * 10^4); "ns_per_msg" / "ns_per_move" show how the cost grows.

#include <a_moqme_publishingtableobserver.h>

#include <moqsdk_model.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukt_indexmove.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventutil.h>

#include <kemd_datum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <benchmark/benchmark.h>

#ifdef SORVEL_BENCH_WITH_ZMQ
#include <zmq.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bench_moqtablepublish {
namespace {

// Drives a table observer in two ways: cell writes on a table, which reach it as table events, and
// row-move events handed straight to processEvent while the table's own rows stay put. Setup holds
// what a run needs, and the observer is created after the table is filled, so the timed loops
// start from a known state. The ZeroMQ run first pushes one update through the same Setup to learn
// its payload size, then waits for delivery in each iteration. The runs report their cost per item
// through inverted rate counters.
const int k_ROWS = 1000;

// Counts what reaches it and remembers the size of the last message.
class CountingSubscriber : public moqip::Subscriber2 {
  public:
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    // The fields are plain and Ours reads them right after its loop without waiting, so the
    // figures rely on an update being delivered by the time setValue returns.
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override
    {
        ++count;
        bytes = data->message.length();
    }
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "counter"; }

    long count = 0;
    int  bytes = 0;
};

// Members are destroyed in reverse order. The model is given raw pointers to the buffers, the pool
// and the subscriber, so these must stay declared above it to outlive it.
struct Setup {
    kivl_TestObserver                        logs;
    kivl_LoggerManager                       logging{&logs, kivl_LoggerManagerConfiguration()};
    kuwb::PooledBlobBufferFactory            buffers{8192};
    moqit::RecordPool<moqit::SubscriberData> pool;
    moqsdk::TestClock                        clock;
    CountingSubscriber                       subscriber;
    std::shared_ptr<moqsdk::Model>           model;
    std::shared_ptr<tukb::BasicTable>        table = std::make_shared<tukb::BasicTable>();

    explicit Setup(int rows)
    {
        // Raised for the whole life of a Setup and lowered again in the destructor. Being a count
        // rather than a flag, it lets Setups overlap.
        ++moqsdk::SdkUtil::warningSuppressionCount;
        moqsdk::ModelParameters p;
        p.modelId           = 1;
        p.descriptor.name   = moxu::Symbol("app.bench");
        p.fields            = {"a", "b"};
        p.blobBufferFactory = &buffers;
        p.messageVersion    = 1;
        p.dataPool          = &pool;
        p.clock             = clock.modelClock();
        model               = std::make_shared<moqsdk::Model>(std::move(p));
        model->setSubscriber(&subscriber);
        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("b", tukp::ColumnType::e_ANY)};
        table->insertCols(0, columns, 3);
        // No observer is attached yet, so neither the append nor the fill is published.
        table->beginTransaction();
        table->appendRows(rows);
        for (int row = 0; row < rows; ++row) {
            // The key is the row number, so keys are distinct: row 3 holds 3, 3 and -3.
            table->setValue(row, 0, kemd::Datum::createInteger(row));
            table->setValue(row, 1, kemd::Datum::createInteger(row));
            table->setValue(row, 2, kemd::Datum::createInteger(-row));
        }
        table->endTransaction();
    }
    ~Setup()
    {
        // Runs before any member is destroyed, so the model is stopped while its subscriber and
        // buffers still exist.
        model->setStopped();
        --moqsdk::SdkUtil::warningSuppressionCount;
    }

    // The caller owns the observer and must drop it before the Setup. Declaring it as a local
    // after the Setup, as the callers here do, gives that order.
    std::unique_ptr<a_moqme::PublishingTableObserver> observe()
    {
        return std::make_unique<a_moqme::PublishingTableObserver>(
            table, model, "id", a_moqme::PublishingTableObserver::Fields{{10, "a"}, {11, "b"}});
    }
};

// The size of one published cell update, as Ours sends it.
int updateBytes()
{
    Setup setup(k_ROWS);
    auto  observer = setup.observe();
    // The observer must exist by now for this write to be published. The cell held 1, so its value
    // really changes.
    setup.table->setValue(1, 1, kemd::Datum::createInteger(123456));
    return setup.subscriber.bytes;
}

void Ours(benchmark::State &state)
{
    const long numUpdates = state.range(0);
    Setup      setup(k_ROWS);
    auto       observer = setup.observe();
    long       total    = 0;
    // Keeps growing across iterations so that a write changes its cell: row 5 goes from 5 to 6 in
    // the first pass, and to 1006 a thousand writes later.
    int        value    = 0;
    for (auto _ : state) {
        for (long i = 0; i < numUpdates; ++i) {
            setup.table->setValue(int(i % k_ROWS), 1, kemd::Datum::createInteger(++value));
        }
        total += numUpdates;
    }
    // Only a shortfall is an error; messages beyond the timed updates, such as ones sent when the
    // observer was set up, do not fail the run.
    if (setup.subscriber.count < total) {
        state.SkipWithError("updates were lost");
    }
    // The rate is items per second and the inversion makes it seconds per item: two million
    // messages in one second give 0.0000005, which is 500 ns.
    state.counters["ns_per_msg"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_msg"] = setup.subscriber.bytes;
}

#ifdef SORVEL_BENCH_WITH_ZMQ
// Counts messages and lets the sender wait for a number.
class Counter {
  public:
    void add()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // Below the expected number a message costs just the lock and the increment. From that
        // number on every message notifies, so an expectation higher than the number waited for
        // would delay the wake-up.
        if (++d_count >= d_expected) {
            d_done.notify_all();
        }
    }
    void expect(long n)
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_expected = n;
    }
    long count()
    {
        std::lock_guard<std::mutex> guard(d_lock);
        return d_count;
    }
    void wait(long n)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        // The count is tested before blocking, so a number already reached returns at once.
        d_done.wait(guard, [&] { return d_count >= n; });
    }

  private:
    std::mutex              d_lock;
    std::condition_variable d_done;
    long                    d_count    = 0;
    long                    d_expected = 0;
};

void Zmq(benchmark::State &state)
{
    const long        numUpdates = state.range(0);
    // Measured before the timing loop. The length must differ from 1, because the receiver takes a
    // one-byte message as the end marker.
    const std::string bytes(std::size_t(updateBytes()), 'u');
    void             *context = zmq_ctx_new();
    void             *pub     = zmq_socket(context, ZMQ_PUB);
    void             *sub     = zmq_socket(context, ZMQ_SUB);
    int               hwm     = 0;   // unbounded: nothing is dropped
    // Set before bind and connect, since ZeroMQ applies high-water marks to connections made
    // afterwards.
    zmq_setsockopt(pub, ZMQ_SNDHWM, &hwm, sizeof hwm);
    zmq_setsockopt(sub, ZMQ_RCVHWM, &hwm, sizeof hwm);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    zmq_bind(sub, "tcp://127.0.0.1:*");
    char   endpoint[256];
    size_t length = sizeof endpoint;
    // The bind let the system choose a port, so the actual address is read back for the publisher
    // to connect to.
    zmq_getsockopt(sub, ZMQ_LAST_ENDPOINT, endpoint, &length);
    zmq_connect(pub, endpoint);
    Counter     counter;
    // ZeroMQ sockets must not be shared between threads: from here until the join only this thread
    // uses sub.
    std::thread consumer([&] {
        std::vector<char> buffer(bytes.size() + 64);
        for (;;) {
            const int n = zmq_recv(sub, buffer.data(), buffer.size(), 0);
            if (n < 0 || n == 1) {
                return;   // closed, or the end marker
            }
            counter.add();
        }
    });
    // The subscription must reach the publisher before anything counts.
    counter.expect(1);
    std::atomic<bool> joined{false};
    // Turns the blocking wait into a flag, because the main thread has to go on sending meanwhile.
    std::thread       probe([&] {
        counter.wait(1);
        joined = true;
    });
    while (!joined) {
        // A PUB socket discards messages while no subscription has arrived, so probes are repeated
        // until one gets through.
        zmq_send(pub, bytes.data(), bytes.size(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    probe.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // the probes arrive
    // The baseline that keeps probes out of the figures: after 3 probes, a first batch of 1000 is
    // complete at 1003.
    const long sent = counter.count();
    long total = 0;
    for (auto _ : state) {
        total += numUpdates;
        // Raised before sending, or the old, already reached target would make each message
        // notify.
        counter.expect(sent + total);
        for (long i = 0; i < numUpdates; ++i) {
            zmq_send(pub, bytes.data(), bytes.size(), 0);
        }
        counter.wait(sent + total);
    }
    state.counters["ns_per_msg"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_msg"] = double(bytes.size());
    zmq_send(pub, "x", 1, 0);
    // The marker is the last message sent, so the consumer has left sub before it is closed here.
    // Both sockets must be closed before the context, whose destruction would otherwise block.
    consumer.join();
    zmq_close(pub);
    zmq_close(sub);
    zmq_ctx_destroy(context);
}
#endif

// N/2 moves of single rows from the last quarter to the first: dense.
std::vector<tukt::IndexMove> denseMoves(int rows)
{
    // The fixed seed yields the same moves in every run, so both move benchmarks do the same work
    // for a given size.
    std::mt19937                 random(7);
    std::vector<tukt::IndexMove> moves;
    const std::uint32_t quarter = std::uint32_t(rows / 4);
    for (int i = 0; i < rows / 2; ++i) {
        // With 1000 rows the quarter is 250: 500 moves take a row from 750 to 999 to a place from
        // 0 to 249. At least 4 rows are needed, or the modulo would divide by zero.
        const int from = rows - 1 - int(random() % quarter);
        moves.push_back(tukt::IndexMove{int(random() % quarter), from, 1});
    }
    return moves;
}

void Moves(benchmark::State &state, bool onePass)
{
    const int rows     = int(state.range(0));
    Setup     setup(rows);
    auto      observer = setup.observe();
    auto      moves    = denseMoves(rows);
    // Checked before timing: a batch within the budget would not stand for the dense case that the
    // one-pass figure is meant to show.
    if (!tukt::TableEventUtil::exceedsMoveBudget(
            rows, tukt::Span<tukt::IndexMove>(moves.data(), moves.size()))) {
        state.SkipWithError("the moves are not dense");
        return;
    }
    long      total    = 0;
    for (auto _ : state) {
        if (onePass) {
            tukt::TableEvent event;
            // The event only views the vector, which must therefore stay unchanged during the
            // call.
            event.rowMoves = tukt::Span<tukt::IndexMove>(moves.data(), moves.size());
            observer->processEvent(setup.table.get(), event);
        }
        else {
            for (tukt::IndexMove &move : moves) {
                tukt::TableEvent event;
                event.rowMoves = tukt::Span<tukt::IndexMove>(&move, 1);
                observer->processEvent(setup.table.get(), event);
            }
        }
        // Both modes count moves, not events, which makes their per-move costs comparable.
        total += long(moves.size());
    }
    state.counters["ns_per_move"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MovesOnePass(benchmark::State &state) { Moves(state, true); }
void MovesEach(benchmark::State &state) { Moves(state, false); }

void registerBenchmarks()
{
    for (long size : {1000L, 10000L, 100000L, 1000000L}) {
        // Wall time matters here: in the ZeroMQ run the main thread sleeps while the consumer
        // works, and its CPU time would miss that.
        benchmark::RegisterBenchmark("Ours", Ours)->Arg(size)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef SORVEL_BENCH_WITH_ZMQ
        benchmark::RegisterBenchmark("Zmq", Zmq)->Arg(size)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
    }
    for (long size : {1000L, 10000L, 50000L}) {
        benchmark::RegisterBenchmark("MovesOnePass", MovesOnePass)->Arg(size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("MovesEach", MovesEach)->Arg(size)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace bench_moqtablepublish

int main(int argc, char **argv)
{
    bench_moqtablepublish::registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
