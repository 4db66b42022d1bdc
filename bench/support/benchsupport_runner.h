#ifndef INCLUDED_BENCHSUPPORT_RUNNER
#define INCLUDED_BENCHSUPPORT_RUNNER

// The main of a benchmark, as far as running its benchmarks: registers them
// (from main rather than at start-up, so that a program holding several
// benchmarks registers only the one it runs), reads the library's options,
// refuses unknown ones and runs them.  A main that reports after the run
// (ratios of pairs) does so once it returned 0.  (Not named main: the test
// build's one program renames every benchmark's main.)
//
//   int main(int argc, char **argv)
//   {
//       return benchsupport::Runner::run(argc, argv, bench_x::registerBenchmarks);
//   }
//
// `runChecked` is that main for a benchmark comparing two sides: it first
// checks that they agree (else it says so, under the benchmark's name, and
// returns 1) and prints its tables after a run that returned 0.
//
// `runReported` is the main of a benchmark that prints its tables from the
// times a `RatioReporter` kept: it reads the library's options first,
// refuses unknown ones, checks the sides agree when given a check (which
// says itself what differs), registers, runs through the reporter and
// prints:
//
//   return benchsupport::Runner::runReported(argc, argv, registerAll,
//                                            printTables, sidesAgree);
//
// `runPaired` is the main of a benchmark that times its sides in pairs: it
// reads the library's options first, refuses unknown ones, registers (the
// place for checks that stop the program themselves), runs and prints the
// median ratios of the pairs under `title`:
//
//   return benchsupport::Runner::runPaired(argc, argv, registerAll,
//                                          pairedRatios(), "ours / x", 8);
//
// `runAndPrint` is the same frame for a benchmark that prints more than one
// set of ratios: after the run, `printResults` prints what it kept.

#include <string_view>

namespace benchsupport {

class PairedRatios;
class RatioReporter;

struct Runner {
    // Returns 1 when an argument is not one of the library's, else 0.
    static int run(int argc, char **argv, void (*registerBenchmarks)());

    // Returns 1 when the sides disagree or an argument is not the library's.
    static int runChecked(int         argc,
                          char      **argv,
                          const char *name,
                          bool (*sidesAgree)(),
                          void (*registerBenchmarks)(),
                          void (*printTables)());

    // Returns 1 when an argument is not the library's or `sidesAgree`, when
    // given, finds the sides disagree (saying `disagreement`, when given, on
    // a line of the standard error); else 0.
    static int runReported(int         argc,
                           char      **argv,
                           void (*registerBenchmarks)(),
                           void (*printTables)(const RatioReporter &),
                           bool (*sidesAgree)()     = nullptr,
                           const char *disagreement = nullptr);

    // Returns 1 when an argument is not the library's, else 0.
    static int runAndPrint(int    argc,
                           char **argv,
                           void (*registerBenchmarks)(),
                           void (*printResults)());

    // Returns 1 when an argument is not the library's, else 0.
    static int runPaired(int                 argc,
                         char              **argv,
                         void (*registerBenchmarks)(),
                         const PairedRatios &ratios,
                         std::string_view    title,
                         int                 labelWidth);
};

}  // close namespace benchsupport

#endif
