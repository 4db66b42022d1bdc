// The archive reader's loading (objects, events, call lists) beside the
// bare read loop of the trace-archive reader on the same TLA recording:
// one constructor, then n top-level calls each with one nested call and
// an argument.  Reports the ratio and the cost per event, 10^3 to 10^6.

#include <mejarc_archiveopener.h>
#include <mejarc_archivereader.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>
#include <nyqt_value.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace bench_archivereader {
namespace {

// For each size, main has writeArchive record a temporary file and registers two benchmarks on it:
// loading constructs a whole mejarc::ArchiveReader, while bareLoop pulls items one by one. The
// recordings are all written before the first benchmark runs, and each is removed only after its
// row of the final table. Writer, readers and cleanup find a file solely through pathFor, and
// results are looked up by the text from name, so both must give the same answer for the same n
// throughout a run.
const int k_SIZES[] = {1000, 10000, 100000, 1000000};

// The process id keeps concurrent runs apart, and n keeps the sizes of one run apart.
std::string pathFor(int n)
{
    return "/tmp/sorvel_bench_archivereader_" + std::to_string(::getpid()) + "_"
           + std::to_string(n) + ".merecord";
}

// Writes 7 + 5n items: header, three functions, one argument, the constructor's call and return,
// then five per iteration. For n = 1000 that is 5007.
void writeArchive(int n)
{
    auto writer = mejarc::openArchiveWriter("tla:" + pathFor(n));
    nyqt::ArchiveItem item;
    item.makeArchiveHeader().version() = "MEJ.1.1";
    writer->write(item);
    const char *names[][2] = {{"BasicTable", "CONSTRUCTOR"}, {"setValue", "FUNCTION"},
                              {"emitProcessEvent", "PROFILER"}};
    for (int i = 0; i < 3; ++i) {
        nyqt::FunctionRegistration &r = item.makeFunctionRegistration();
        // Cookies run from 1 to 3 in the order of names; the call(1), call(2) and call(3) below
        // rely on that.
        r.functionCookie() = i + 1;
        r.functionName()   = names[i][0];
        r.functionType()   = names[i][1];
        writer->write(item);
    }
    nyqt::ArgumentRegistration &a = item.makeArgumentRegistration();
    a.cookie() = 0;
    a.name()   = "row";
    writer->write(item);
    // A counter stands in for the clock, so recordings repeat exactly: the constructor takes 1 and
    // 2, the first iteration 3 to 6.
    std::int64_t t = 0;
    auto call = [&](int function) {
        nyqt::FunctionCall &c = item.makeFunctionCall();
        c.instanceCookie() = 7;
        c.functionCookie() = function;
        c.startTimestamp() = ++t;
        writer->write(item);
    };
    auto ret = [&] {
        item.makeFunctionReturn().finishTimestamp() = ++t;
        writer->write(item);
    };
    call(1);
    ret();
    for (int i = 0; i < n; ++i) {
        call(2);
        // The argument data must directly follow call(2), before the nested call. Returns name no
        // function, so their order alone closes call(3) first, then call(2).
        nyqt::FunctionData &d = item.makeFunctionData();
        d.args().emplace_back();
        d.args().back().cookie() = 0;
        d.args().back().value().makeValue().makeInteger() = i;
        writer->write(item);
        call(3);
        ret();
        ret();
    }
}

void bareLoop(benchmark::State &state, int n)
{
    for (auto _ : state) {
        auto reader = mejarc::openArchiveReader("file:" + pathFor(n));
        const std::int64_t end = reader->seek(0, tucp::ArchiveReader::e_END);
        reader->seek(0, tucp::ArchiveReader::e_BEGINNING);
        nyqt::ArchiveItem item;
        std::int64_t      current = 0;
        while (current != end && current >= 0) {
            current = reader->read(&item);
            // Zero would pass the loop condition and keep the loop going, so it needs its own
            // exit.
            if (current == 0) {
                break;
            }
        }
        benchmark::DoNotOptimize(current);
    }
}

void loading(benchmark::State &state, int n)
{
    for (auto _ : state) {
        // Construction and destruction both fall inside the timed iteration, as opening the file
        // does in bareLoop.
        mejarc::ArchiveReader reader(nullptr, nullptr, "file:" + pathFor(n), nullptr,
                                     nullptr, nullptr,
                                     mejarc::ArchiveReader::e_SYNCHRONOUS);
        benchmark::DoNotOptimize(reader.eventPositions().size());
    }
}

std::string name(const char *side, int n)
{
    return std::string("load/") + side + "/" + std::to_string(n);
}

}  // namespace
}  // namespace bench_archivereader

int main(int argc, char **argv)
{
    using namespace bench_archivereader;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const int n : k_SIZES) {
        writeArchive(n);
        // n is captured by value because the lambda runs later, from RunSpecifiedBenchmarks, when
        // this loop is over.
        benchmark::RegisterBenchmark(name("ours", n).c_str(), [n](benchmark::State &s) {
            loading(s, n);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("bare", n).c_str(), [n](benchmark::State &s) {
            bareLoop(s, n);
        })->Unit(benchmark::kMicrosecond);
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%9s %12s %12s %8s %10s\n", "events", "ours us", "bare us", "ratio",
                "ns/event");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(name("ours", n), name("bare", n));
        if (pair) {
            // Microseconds times 1000 over n gives nanoseconds per event: 500 us for n = 1000 is
            // 500 ns.
            std::printf("%9d %12.1f %12.1f %8.2f %10.1f\n", n, pair->ours, pair->theirs,
                        pair->ratio(), pair->ours * 1000 / n);
        }
        std::remove(pathFor(n).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
