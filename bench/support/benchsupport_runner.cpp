/*
 * Takes a benchmark program from its arguments to its exit code, calling back for registration,
 * checks and printing. Initialize strips the flags it knows from argv, so whatever is left beyond
 * the program name is refused with 1 before a benchmark runs. runChecked goes through run, so its
 * tables are printed after Shutdown; the frames that print for themselves do so before it.
 */
#include <benchsupport_runner.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace benchsupport {

int Runner::run(int argc, char **argv, void (*registerBenchmarks)())
{
    // Registration precedes the reading of the options here, so the callback runs even when an
    // argument is then refused.
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int Runner::runChecked(int         argc,
                       char      **argv,
                       const char *name,
                       bool (*sidesAgree)(),
                       void (*registerBenchmarks)(),
                       void (*printTables)())
{
    // Checked before anything else, so a disagreement returns 1 with nothing registered and no
    // option read.
    if (!sidesAgree()) {
        std::fprintf(stderr, "%s: the two sides disagree\n", name);
        return 1;
    }
    const int rc = run(argc, argv, registerBenchmarks);
    if (rc == 0) {
        printTables();
    }
    return rc;
}

int Runner::runReported(int         argc,
                        char      **argv,
                        void (*registerBenchmarks)(),
                        void (*printTables)(const RatioReporter &),
                        bool (*sidesAgree)(),
                        const char *disagreement)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // A null `sidesAgree` skips the check.
    if (sidesAgree && !sidesAgree()) {
        if (disagreement) {
            std::fprintf(stderr, "%s\n", disagreement);
        }
        return 1;
    }
    registerBenchmarks();
    // With the defaults the times are medians per whole iteration. The reporter ends with this
    // call, so `printTables` must not keep a reference to it.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTables(reporter);
    benchmark::Shutdown();
    return 0;
}

int Runner::runAndPrint(int    argc,
                        char **argv,
                        void (*registerBenchmarks)(),
                        void (*printResults)())
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    printResults();
    benchmark::Shutdown();
    return 0;
}

int Runner::runPaired(int                 argc,
                      char              **argv,
                      void (*registerBenchmarks)(),
                      const PairedRatios &ratios,
                      std::string_view    title,
                      int                 labelWidth)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    // Read only after the run, so `ratios` must be the object the registered benchmarks fill.
    ratios.print(title, labelWidth);
    benchmark::Shutdown();
    return 0;
}

}  // close namespace benchsupport
