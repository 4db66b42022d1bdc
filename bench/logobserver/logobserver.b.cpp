// Records per second written to a log file, beside spdlog's basic file
// sink, in one run.  Both write the same messages with a similar line
// (timestamp, pid:tid, severity, file:line, category, message) and flush
// after every record, as a log file that must survive a crash needs.
// Benchmarks (throughput in records):
//   write/ours     ephm::FileObserver, default format, into a file
//   write/spdlog   spdlog::logger over a basic_file_sink_mt, flush_on(trace)
//   write/pair     the two back to back (alternating order), for the ratio
// The median ratio ours / spdlog is printed at the end beside its goal
// (within 1.5x).

#include <ephm_fileobserver.h>

#include <kivl_context.h>
#include <kivl_record.h>
#include <kivl_severity.h>

#include <kemt_currenttime.h>

#include <benchsupport_pairedratios.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_logobserver {
namespace {

const int k_BATCH = 64;   // records per timed step

// Made on first use, not at start-up: a program holding several
// benchmarks would make it for every one of them.
benchsupport::PairedRatios &table()
{
    static benchsupport::PairedRatios s_table;
    return s_table;
}

struct Fixture {
    std::string                        dir;
    std::vector<std::string>           messages;
    std::vector<kivl_RecordHandle>     records;
    std::unique_ptr<ephm::FileObserver> ours;
    std::shared_ptr<spdlog::logger>    theirs;

    Fixture()
    {
        char pattern[] = "/tmp/logobserver.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        for (int i = 0; i < k_BATCH; ++i) {
            messages.push_back("request " + std::to_string(i * 7919) +
                               " served in " + std::to_string(i % 13) +
                               " ms from cache shard " +
                               std::to_string(i % 4));
            auto r = std::make_shared<kivl_Record>();
            kivl_RecordAttributes &f = r->fixedFields();
            f.setMessage(messages.back().c_str());
            f.setTimestamp(kemt::CurrentTime::utc());
            f.setProcessID(::getpid());
            f.setThreadID(1);
            f.setSeverity(kivl_Severity::e_INFO);
            f.setCategory("BENCH.LOG");
            f.setFileName("logobserver.b.cpp");
            f.setLineNumber(42);
            records.push_back(r);
        }
        ours = std::make_unique<ephm::FileObserver>();
        if (ours->enableFileLogging(dir + "/ours.log") != 0) {
            std::exit(1);
        }
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(
            dir + "/spdlog.log", true);
        theirs = std::make_shared<spdlog::logger>("bench", sink);
        theirs->set_pattern("\n%d%b%Y_%H:%M:%S.%f %P:%t %l %s:%# BENCH.LOG %v ");
        theirs->set_level(spdlog::level::trace);
        theirs->flush_on(spdlog::level::trace);
    }

    ~Fixture()
    {
        ours.reset();
        theirs.reset();
        std::remove((dir + "/ours.log").c_str());
        std::remove((dir + "/spdlog.log").c_str());
        ::rmdir(dir.c_str());
    }

    void writeOurs()
    {
        for (const kivl_RecordHandle &r : records) {
            ours->publish(r, kivl_Context());
        }
    }

    void writeTheirs()
    {
        const spdlog::source_loc where{"logobserver.b.cpp", 42, "bench"};
        for (const std::string &m : messages) {
            theirs->log(where, spdlog::level::info, m);
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void writeOurs(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.writeOurs();
    }
    state.SetItemsProcessed(state.iterations() * k_BATCH);
}

void writeTheirs(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.writeTheirs();
    }
    state.SetItemsProcessed(state.iterations() * k_BATCH);
}

void writePair(benchmark::State &state, std::vector<double> *ratios)
{
    Fixture &f = fixture();
    benchsupport::runPairs(state, ratios, [&] { f.writeOurs(); },
                           [&] { f.writeTheirs(); });
    state.SetItemsProcessed(state.iterations() * 2 * k_BATCH);
}

}  // close unnamed namespace
}  // namespace bench_logobserver

int main(int argc, char **argv)
{
    using namespace bench_logobserver;
    benchmark::RegisterBenchmark("write/ours", writeOurs);
    benchmark::RegisterBenchmark("write/spdlog", writeTheirs);
    benchmark::RegisterBenchmark("write/pair", writePair,
                                 &table().row("write"));
    table().setGoal("write", 1.5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    table().print("ours / spdlog", 16);
    return 0;
}
