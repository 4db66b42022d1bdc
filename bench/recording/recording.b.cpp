// The cost of recording one data-layer call on the recording (script)
// thread, beside spdlog's asynchronous logger, in one run.  One call is
// begin, one argument writer with three values (an int, a double, a
// string), end, through tuca::XsdArchive; spdlog's is one record with the
// same three values formatted into its text, through an async_logger over
// a basic_file_sink_mt whose queue is large enough never to block.  Both
// hand the work to one background thread that writes a file.
//
// The archive and the logger are made once and serve every run; a run
// records N calls, then waits until the background thread has written
// them.  Benchmarks, for N = 10^3 to 10^6 calls per run (manual time: the
// recording thread's time for the N calls):
//   record/ours/N     the archive; its writer thread writes every item
//                     through a compact binary stand-in of an encoding
//   record/spdlog/N   the async logger
//   record/pair/N     the two back to back, alternating, for the ratio
// Counters: ns/call (CPU) and wall/call on the recording thread, and
// calls/s through the whole
// pipeline (recording, then the background thread draining everything to
// the file), the writer thread's throughput.
// The median ratio ours / spdlog per N is printed at the end beside its
// goal (<= 1.0).

#include <tuca_xsdarchive.h>

#include <tucp_archivewriter.h>
#include <tucp_argumentwriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_functiontype.h>
#include <nyqt_value.h>

#include <kems_fdstreambuf.h>
#include <kems_filesystemutil.h>
#include <kemt_datetime.h>
#include <kyrma_managedptr.h>

#include <benchsupport_pairedratios.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace bench_recording {
namespace {

typedef std::chrono::steady_clock Clock;

benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

const std::string &directory()
{
    static const std::string s_dir = [] {
        char pattern[] = "/tmp/recording.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return std::string(pattern);
    }();
    return s_dir;
}

// A compact binary form of the items, standing in for an encoding: the
// selection, then the fields as raw 4- and 8-byte values and texts with
// their length.
class BinaryWriter : public tucp::ArchiveWriter {
  public:
    explicit BinaryWriter(const std::string &path)
    : d_buffer(kems::FilesystemUtil::open(path,
                                          kems::FilesystemUtil::e_OPEN_OR_CREATE,
                                          kems::FilesystemUtil::e_WRITE_ONLY,
                                          kems::FilesystemUtil::e_TRUNCATE),
               true, true, true)
    {
    }

    int write(const nyqt::ArchiveItem &item) override
    {
        put(item.selectionId());
        switch (item.selectionId()) {
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_CALL:
            put(item.functionCall().instanceCookie());
            put(item.functionCall().functionCookie());
            put(item.functionCall().startTimestamp());
            break;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_RETURN:
            put(item.functionReturn().finishTimestamp());
            d_returns.fetch_add(1, std::memory_order_release);
            break;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_DATA:
            for (const nyqt::Argument &argument : item.functionData().args()) {
                put(argument.cookie());
                putValue(argument.value().value());
            }
            break;
          case nyqt::ArchiveItem::e_SELECTION_ID_FUNCTION_REGISTRATION:
            put(item.functionRegistration().functionCookie());
            putText(item.functionRegistration().functionName());
            break;
          case nyqt::ArchiveItem::e_SELECTION_ID_ARGUMENT_REGISTRATION:
            put(item.argumentRegistration().cookie());
            putText(item.argumentRegistration().name());
            break;
          default:
            break;
        }
        return 0;
    }

    // The number of returns written: calls done.
    long returns() const { return d_returns.load(std::memory_order_acquire); }

  private:
    template <class T>
    void put(T value)
    {
        d_buffer.sputn(reinterpret_cast<const char *>(&value), sizeof value);
    }
    void putText(std::string_view text)
    {
        put(int(text.size()));
        d_buffer.sputn(text.data(), std::streamsize(text.size()));
    }
    void putValue(const nyqt::Value &value)
    {
        put(value.selectionId());
        switch (value.selectionId()) {
          case nyqt::Value::e_SELECTION_ID_INTEGER:
            put(value.integer());
            break;
          case nyqt::Value::e_SELECTION_ID_REAL:
            put(value.real());
            break;
          case nyqt::Value::e_SELECTION_ID_STRING:
            putText(value.string());
            break;
          default:
            break;
        }
    }

    kems::FdStreamBuf d_buffer;
    std::atomic<long> d_returns{0};
};

struct Times {
    double recordNs;   // the recording thread's CPU time for the calls
    double wallNs;     // the wall time of the same
    double totalNs;    // until the background thread has written them all
};

// The calling thread's CPU time: what recording costs the script thread,
// whoever else shares its core on a busy machine.
double threadNanoseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// Runs `record` (N calls), then `drain` (waits for the background thread).
template <class RECORD, class DRAIN>
Times measure(RECORD &&record, DRAIN &&drain)
{
    const Clock::time_point start = Clock::now();
    const double            cpu   = threadNanoseconds();
    record();
    const double            recordCpu = threadNanoseconds() - cpu;
    const Clock::time_point recorded  = Clock::now();
    drain();
    const Clock::time_point written = Clock::now();
    return Times{recordCpu,
                 std::chrono::duration<double, std::nano>(recorded - start).count(),
                 std::chrono::duration<double, std::nano>(written - start).count()};
}

// The archive, made once like spdlog's logger, over the stand-in writer.
struct Ours {
    BinaryWriter                     *writer;
    std::unique_ptr<tuca::XsdArchive> archive;

    Ours()
    {
        kyrma::ManagedPtr<BinaryWriter> owned =
            kyrma::ManagedPtrUtil::make<BinaryWriter>(nullptr,
                                                      directory() + "/ours.bin");
        writer  = owned.get();
        archive = std::make_unique<tuca::XsdArchive>(std::move(owned));
        archive->writeHeader("MEJ.1.1", kemt::Datetime(2024, 1, 1));
    }
};

Ours &ours()
{
    static Ours s_ours;
    return s_ours;
}

Times runOurs(int calls)
{
    Ours             &o       = ours();
    tuca::XsdArchive &archive = *o.archive;
    const long        target  = o.writer->returns() + calls;
    return measure(
        [&] {
            for (int i = 0; i < calls; ++i) {
                archive.begin(i, "insertRows", nyqt::FunctionType::e_PROFILER);
                archive.argumentWriter()
                    ->writeInt("row", i)
                    .writeDouble("price", 100.25)
                    .writeString("symbol", "VOD.L");
                archive.end();
            }
        },
        [&] {
            while (o.writer->returns() < target) {
                std::this_thread::yield();
            }
        });
}

// Counts the records spdlog's worker has handed to the sinks, so that a
// run can wait until everything it logged is written.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::atomic<long> d_count{0};

  protected:
    void sink_it_(const spdlog::details::log_msg &) override { ++d_count; }
    void flush_() override {}
};

// spdlog's standard asynchronous set-up, made once: its default queue
// (8192 records, the producer waits when it is full) and one worker, over
// a file sink; the counting sink only tells when the worker is done.
struct Theirs {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<CountingSink>                 counter;
    std::shared_ptr<spdlog::async_logger>         logger;

    Theirs()
    : pool(std::make_shared<spdlog::details::thread_pool>(
                                   spdlog::details::default_async_q_size, 1))
    , counter(std::make_shared<CountingSink>())
    {
        spdlog::sinks_init_list sinks = {
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                                          directory() + "/spdlog.log", true),
            counter};
        logger = std::make_shared<spdlog::async_logger>(
            "recording", sinks, pool, spdlog::async_overflow_policy::block);
    }
};

Theirs &theirs()
{
    static Theirs s_theirs;
    return s_theirs;
}

Times runTheirs(int calls)
{
    Theirs    &t      = theirs();
    const long target = t.counter->d_count.load() + calls;
    return measure(
        [&] {
            for (int i = 0; i < calls; ++i) {
                t.logger->info("insertRows row={} price={} symbol={}", i,
                               100.25, "VOD.L");
            }
        },
        [&] {
            while (t.counter->d_count.load() < target) {
                std::this_thread::yield();
            }
        });
}

template <Times (*RUN)(int)>
void record(benchmark::State &state)
{
    const int calls    = int(state.range(0));
    double    recordNs = 0, wallNs = 0, totalNs = 0;
    for (auto _ : state) {
        const Times times = RUN(calls);
        state.SetIterationTime(times.recordNs / 1e9);
        recordNs += times.recordNs;
        wallNs += times.wallNs;
        totalNs += times.totalNs;
    }
    const double all = double(state.iterations()) * calls;
    state.counters["ns/call"]   = benchmark::Counter(recordNs / all);
    state.counters["wall/call"] = benchmark::Counter(wallNs / all);
    state.counters["calls/s"]   = benchmark::Counter(all * 1e9 / totalNs);
}

void recordPair(benchmark::State &state)
{
    const int calls = int(state.range(0));
    std::vector<double> &ratios =
                       table().row("record/" + std::to_string(calls));
    bool oursFirst = true;
    for (auto _ : state) {
        Times ours, theirs;
        if (oursFirst) {
            ours   = runOurs(calls);
            theirs = runTheirs(calls);
        }
        else {
            theirs = runTheirs(calls);
            ours   = runOurs(calls);
        }
        oursFirst = !oursFirst;
        ratios.push_back(ours.recordNs / theirs.recordNs);
        state.SetIterationTime((ours.recordNs + theirs.recordNs) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * 2 * calls);
}

}  // namespace
}  // namespace bench_recording

int main(int argc, char **argv)
{
    using namespace bench_recording;
    benchmark::RegisterBenchmark("record/ours", record<&runOurs>)
        ->RangeMultiplier(10)->Range(1000, 1000000)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record/spdlog", record<&runTheirs>)
        ->RangeMultiplier(10)->Range(1000, 1000000)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record/pair", recordPair)
        ->RangeMultiplier(10)->Range(1000, 1000000)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    for (int calls = 1000; calls <= 1000000; calls *= 10) {
        const std::string row = "record/" + std::to_string(calls);
        table().row(row);
        table().setGoal(row, 1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("ours / spdlog", 16);
    ours().archive.reset();
    std::remove((directory() + "/ours.bin").c_str());
    std::remove((directory() + "/spdlog.log").c_str());
    ::rmdir(directory().c_str());
    return 0;
}
