#ifndef INCLUDED_BENCHSUPPORT_RUNNER
#define INCLUDED_BENCHSUPPORT_RUNNER

// The whole main of a benchmark that needs nothing but its benchmarks run:
// registers them (from main rather than at start-up, so that a program
// holding several benchmarks registers only the one it runs), reads the
// library's options, refuses unknown ones and runs them.  (Not named main:
// the test build's one program renames every benchmark's main.)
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
