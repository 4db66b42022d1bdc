#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

namespace benchsupport {

int Runner::run(int argc, char **argv, void (*registerBenchmarks)())
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // close namespace benchsupport
