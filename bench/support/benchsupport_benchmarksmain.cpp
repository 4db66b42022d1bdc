// The main of sorvel_benchmarks, the test build's one program holding every
// benchmark, which it compiles so that they never rot:
//
//   sorvel_benchmarks <benchmark> [benchmark options]
//   sorvel_benchmarks --list
//
// runs the named benchmark's own main, which sees the benchmark's name as
// the program's and the options after it, and registers and runs its own
// benchmarks only; --list names the benchmarks and runs none.  Timings
// belong to scripts/bench, which runs each benchmark as a program of its
// own in a Release build.  A program started under a benchmark's name (a
// benchmark that starts itself again as a second process) runs that
// benchmark.  No name, or one that is not a benchmark, is an error.

#include <benchsupport_benchmarkstable.h>

#include <cstdio>
#include <cstring>

namespace {

const BenchmarkEntry *findBenchmark(const char *name)
{
    for (std::size_t i = 0; i < g_benchmarkCount; ++i) {
        if (0 == std::strcmp(g_benchmarks[i].name, name)) {
            return &g_benchmarks[i];
        }
    }
    return nullptr;
}

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s <benchmark> [benchmark options] | --list\n"
                 "  Runs one benchmark of the test build, which holds them all only to prove\n"
                 "  they build; scripts/bench times them, each a program of its own.\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 0) {
        if (const BenchmarkEntry *self = findBenchmark(baseName(argv[0]))) {
            return self->main(argc, argv);
        }
    }
    const char *program = argc > 0 ? argv[0] : "sorvel_benchmarks";
    if (argc < 2) {
        return usage(program);
    }
    if (0 == std::strcmp(argv[1], "--list")) {
        for (std::size_t i = 0; i < g_benchmarkCount; ++i) {
            std::printf("%s\n", g_benchmarks[i].name);
        }
        return 0;
    }
    const BenchmarkEntry *benchmark = findBenchmark(argv[1]);
    if (!benchmark) {
        std::fprintf(stderr, "%s: no benchmark '%s' (--list names them)\n", program, argv[1]);
        return 2;
    }
    return benchmark->main(argc - 1, argv + 1);
}
