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

namespace benchsupport {

struct Runner {
    // Returns 1 when an argument is not one of the library's, else 0.
    static int run(int argc, char **argv, void (*registerBenchmarks)());
};

}  // close namespace benchsupport

#endif
